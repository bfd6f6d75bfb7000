/*
 * Builds the engine's Error for SSH failures and maps libssh2 error codes to fixed descriptions.
 * ssh_error keeps the code and the bare message as the Error's short form, while its whole text
 * carries a "[Session(code)] " prefix. ssh_error_description is a plain table lookup that needs no
 * session.
 */
#include "api/ssh_error.h"

#include <string>
#include <utility>

namespace quillark {

Error ssh_error(int code, std::string message) {
  // For code -18 and message "authentication failed", the text becomes "[Session(-18)]
  // authentication failed", and the message stays without the prefix.
  std::string text = "[Session(" + std::to_string(code) + ")] " + message;
  return Error{std::move(text), std::move(message), code};
}

std::string ssh_error_description(int code) {
  // Entry i describes code -(i + 2): the table starts at -2 and runs without gaps down to -51.
  static constexpr const char* kDescriptions[] = {
      "banner recv failure",         // -2
      "banner send failure",         // -3
      "invalid mac",                 // -4
      "kex failure",                 // -5
      "alloc failure",               // -6
      "socket send failure",         // -7
      "key exchange failure",        // -8
      "timed out",                   // -9
      "hostkey init error",          // -10
      "hostkey sign error",          // -11
      "decrypt error",               // -12
      "socket disconnected",         // -13
      "protocol error",              // -14
      "password expired",            // -15
      "file error",                  // -16
      "bad method name",             // -17
      "authentication failed",       // -18
      "public key unverified",       // -19
      "channel out of order",        // -20
      "channel failure",             // -21
      "request denied",              // -22
      "unknown channel error",       // -23
      "window exceeded",             // -24
      "packet exceeded",             // -25
      "closed channel",              // -26
      "eof sent",                    // -27
      "scp protocol error",          // -28
      "zlib error",                  // -29
      "socket timeout",              // -30
      "sftp protocol error",         // -31
      "request denied",              // -32
      "method not supported",        // -33
      "invalid",                     // -34
      "invalid poll type",           // -35
      "public key protocol error",   // -36
      "operation would block",       // -37
      "buffer too small",            // -38
      "bad use error",               // -39
      "compression error",           // -40
      "out of bounds",               // -41
      "invalid agent protocol",      // -42
      "error receiving on socket",   // -43
      "bad encrypt",                 // -44
      "bad socket",                  // -45
      "known hosts error",           // -46
      "channel window full",         // -47
      "keyfile auth failed",         // -48
      "unable to get random bytes",  // -49
      "missing userauth banner",     // -50
      "algorithm unsupported",       // -51
  };
  constexpr int kCount = static_cast<int>(sizeof kDescriptions / sizeof kDescriptions[0]);
  // Code -2 gives index 0 and code -9 gives 7 ("timed out"); code -1, 0 or any positive code gives
  // a negative index.
  const int index = -code - 2;
  // Codes below -51 reach index 50 or more, past the table's 50 entries; both out-of-range ends
  // fall back to the same text.
  if (index < 0 || index >= kCount) return "unknown error";
  return kDescriptions[index];
}

}  // namespace quillark
