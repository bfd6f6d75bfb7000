/*
 * Turns a resource response into JSON for the record. The CRLF-separated header text is split into
 * name/value pairs in order. The body stream is read from its start and base64-encoded, so binary
 * bodies survive in the JSON text.
 */
#include "objects.h"

namespace standin {
namespace {

// Encodes three bytes per step into four digits and pads a short last group with '='. For 4 bytes:
// (4 + 2) / 3 * 4 = 8 characters, the second group being one byte plus "==".
std::string base64(const std::string& bytes) {
  static const char digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    unsigned value = static_cast<unsigned char>(bytes[i]) << 16;
    if (i + 1 < bytes.size()) value |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    if (i + 2 < bytes.size()) value |= static_cast<unsigned char>(bytes[i + 2]);
    out += digits[(value >> 18) & 63];
    out += digits[(value >> 12) & 63];
    out += i + 1 < bytes.size() ? digits[(value >> 6) & 63] : '=';
    out += i + 2 < bytes.size() ? digits[value & 63] : '=';
  }
  return out;
}

}  // namespace

json WebResourceResponse::describe() {
  json headers = json::array();
  std::size_t at = 0;
  // A last line without CRLF runs to the end of the text, and empty lines, such as one after a
  // trailing CRLF, are skipped.
  while (at < headers_.size()) {
    std::size_t end = headers_.find("\r\n", at);
    if (end == std::string::npos) end = headers_.size();
    std::string line = headers_.substr(at, end - at);
    at = end + 2;
    if (line.empty()) continue;
    std::size_t colon = line.find(':');
    // A line without a colon becomes a name with an empty value. Only leading spaces of the value
    // are trimmed, so "A:  b" gives ["A", "b"].
    std::string name = line.substr(0, colon);
    std::string value = colon == std::string::npos ? "" : line.substr(colon + 1);
    while (!value.empty() && value.front() == ' ') value.erase(0, 1);
    headers.push_back({name, value});
  }
  // The runtime reads the body from the stream as it is at this moment.
  std::string body;
  if (content_) {
    LARGE_INTEGER start{};
    // The stream is rewound first, so a position the program left does not shorten the body.
    // Reading stops at a failed or zero-byte read and leaves the stream where reading ended.
    content_->Seek(start, STREAM_SEEK_SET, nullptr);
    char buffer[16384];
    ULONG read = 0;
    while (SUCCEEDED(content_->Read(buffer, sizeof buffer, &read)) && read > 0) {
      body.append(buffer, read);
    }
  }
  return {{"status", status_},
          {"reason", reason_},
          {"headers", headers},
          {"body", base64(body)},
          {"stream", static_cast<bool>(content_)}};
}

}  // namespace standin
