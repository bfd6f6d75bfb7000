/*
 * Checks the host key that an SSH session received against an OpenSSH-style known_hosts file in
 * the application's data folder, and records the key on first contact. check_host_key reads the
 * file whole and passes each line through load_known_hosts into two libssh2 collections, one for
 * accepted keys and one for @revoked keys. It consults the revoked set before the accepted set. A
 * key that the file doesn't name is appended as a new line, while a changed key or an unreadable
 * line stops the connection with an Error meant for the page.
 */
#include "api/ssh_known_hosts.h"

#include <cctype>
#include <fstream>
#include <memory>
#include <optional>
#include <string_view>
#include <system_error>

#include "api/ssh_error.h"
#include "os/os.h"
#include "project/version.h"

namespace quillark {
namespace {

namespace fs = std::filesystem;

// Beside the web view's data, in the folder named after the application.
constexpr const char* kDataFolder = kIdentifier;

struct KnownHostsFree {
  void operator()(LIBSSH2_KNOWNHOSTS* hosts) const { libssh2_knownhost_free(hosts); }
};

// Maps the session's host key type to the known-hosts key bits; any other type gives 0, and
// check_host_key then refuses the key.
int known_host_key_type(int hostkey_type) {
  switch (hostkey_type) {
    case LIBSSH2_HOSTKEY_TYPE_RSA:
      return LIBSSH2_KNOWNHOST_KEY_SSHRSA;
    case LIBSSH2_HOSTKEY_TYPE_DSS:
      return LIBSSH2_KNOWNHOST_KEY_SSHDSS;
    case LIBSSH2_HOSTKEY_TYPE_ECDSA_256:
      return LIBSSH2_KNOWNHOST_KEY_ECDSA_256;
    case LIBSSH2_HOSTKEY_TYPE_ECDSA_384:
      return LIBSSH2_KNOWNHOST_KEY_ECDSA_384;
    case LIBSSH2_HOSTKEY_TYPE_ECDSA_521:
      return LIBSSH2_KNOWNHOST_KEY_ECDSA_521;
    case LIBSSH2_HOSTKEY_TYPE_ED25519:
      return LIBSSH2_KNOWNHOST_KEY_ED25519;
    default:
      return 0;
  }
}

// The name under which the host is recorded: as OpenSSH writes it, without
// the brackets of an IPv6 literal and in lower case.
std::string host_entry_name(const std::string& host) {
  // "[FE80::1]" becomes "fe80::1"; a name with only one bracket keeps it and only has its case
  // changed.
  std::string name = host;
  if (name.size() >= 2 && name.front() == '[' && name.back() == ']') {
    name = name.substr(1, name.size() - 2);
  }
  for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return name;
}

// The key type name that opens the key blob (an SSH string).
std::optional<std::string> key_type_name(const char* key, size_t length) {
  // The first four bytes are a big-endian length: 00 00 00 07 followed by seven name bytes gives a
  // name of length 7.
  if (length < 4) return std::nullopt;
  const auto* p = reinterpret_cast<const unsigned char*>(key);
  const size_t name_length =
      (size_t{p[0]} << 24) | (size_t{p[1]} << 16) | (size_t{p[2]} << 8) | p[3];
  // A zero length, or a length running past the blob, yields no name rather than reading beyond
  // `length`.
  if (name_length == 0 || name_length > length - 4) return std::nullopt;
  return std::string(key + 4, name_length);
}

std::string library_message(LIBSSH2_SESSION* session) {
  char* message = nullptr;
  int length = 0;
  libssh2_session_last_error(session, &message, &length, 0);
  if (!message || length <= 0) return "unknown error";
  return std::string(message, static_cast<size_t>(length));
}

// Appends one line, starting it on a line of its own.
Outcome append_line(const fs::path& file, const std::string& line) {
  os::File out = os::File::open_append(file);
  if (!out.is_open()) return Error{os_error_text(out.open_error())};
  std::string text = line;
  // When the file's last byte isn't a line feed, a line feed goes in front so that the new entry
  // doesn't join the last line.
  if (const auto last = out.last_byte(); last && *last != '\n') text.insert(0, "\n");
  if (const int error = out.write_all(text.data(), text.size()); error != 0) {
    return Error{os_error_text(error)};
  }
  if (const int error = out.close(); error != 0) return Error{os_error_text(error)};
  return Ok{};
}

// The whole text of a regular file; the empty text when there is no file.
// Anything else in its place (a FIFO, a device, a folder) is refused before
// it is read, since reading it could block for ever.
Result<std::string> read_regular_file(const fs::path& file) {
  os::File in = os::File::open_read_no_wait(file);
  if (!in.is_open()) {
    // A missing file reads as empty: every host is then unknown, and its key is recorded on first
    // contact.
    if (os::is_not_found(in.open_error())) return std::string();
    return Error{os_error_text(in.open_error())};
  }
  bool regular = false;
  bool directory = false;
  std::uint64_t size = 0;
  if (const int error = in.describe(regular, directory, size); error != 0) {
    return Error{os_error_text(error)};
  }
  if (!regular) return Error{"it is not a regular file"};
  std::string text;
  char block[8192];
  for (;;) {
    const long long n = in.read(block, sizeof block);
    if (n < 0) return Error{os_error_text(os::last_error())};
    text.append(block, static_cast<size_t>(n));
    // A short read ends the loop: a 10000-byte file reads 8192 and then 1808 bytes, and a file of
    // exactly 8192 bytes needs one more read that returns 0.
    if (n < static_cast<long long>(sizeof block)) break;
  }
  return text;
}

// The key that the host showed, and how it is looked up.
struct ShownKey {
  const std::string& name;
  const char* key;
  size_t length;
  int key_type;

  int typemask() const {
    // Lookups pass the name as plain text and the key as raw bytes, restricted to the shown key's
    // type.
    return LIBSSH2_KNOWNHOST_TYPE_PLAIN | LIBSSH2_KNOWNHOST_KEYENC_RAW | key_type;
  }
  // Whether `hosts` holds any line for this host, whatever its key.
  bool named_in(LIBSSH2_KNOWNHOSTS* hosts) const {
    // The key type is left out of the mask here; MATCH and MISMATCH both mean that a line for the
    // host was found, and NOTFOUND means that none was.
    const int check = libssh2_knownhost_checkp(
        hosts, name.c_str(), 22, key, length,
        LIBSSH2_KNOWNHOST_TYPE_PLAIN | LIBSSH2_KNOWNHOST_KEYENC_RAW, nullptr);
    return check == LIBSSH2_KNOWNHOST_CHECK_MATCH || check == LIBSSH2_KNOWNHOST_CHECK_MISMATCH;
  }
};

using KnownHostsPtr = std::unique_ptr<LIBSSH2_KNOWNHOSTS, KnownHostsFree>;

// The file's keys: those to accept, and those marked @revoked.
struct KnownHosts {
  // Both collections come from the session and may be null; load_known_hosts checks them before
  // any use.
  explicit KnownHosts(LIBSSH2_SESSION* s)
      : session(s), hosts(libssh2_knownhost_init(s)), revoked(libssh2_knownhost_init(s)) {}
  LIBSSH2_SESSION* session;
  KnownHostsPtr hosts;
  KnownHostsPtr revoked;
};

bool has_unknown_key_type(LIBSSH2_KNOWNHOSTS* hosts) {
  libssh2_knownhost* entry = nullptr;
  while (libssh2_knownhost_get(hosts, &entry, entry) == 0) {
    if ((entry->typemask & LIBSSH2_KNOWNHOST_KEY_MASK) == LIBSSH2_KNOWNHOST_KEY_UNKNOWN) {
      return true;
    }
  }
  return false;
}

// Reads the file's lines into `known`. A line that can't be read, or a line
// for this host whose key is of a kind that can't be compared, fails the check
// closed: skipping it would record a new key beside the one it holds.
Outcome load_known_hosts(KnownHosts& known, const std::string& text, const ShownKey& shown,
                         const fs::path& file) {
  // A failed init leaves a null collection, and the library's last message says why.
  if (!known.hosts || !known.revoked) {
    return Error{"could not check the host key: " + library_message(known.session)};
  }
  const auto damaged = [&](size_t number, const std::string& why) {
    return Error{"could not read the known hosts file " + file.string() + ": line " +
                 std::to_string(number) + " " + why +
                 ". The host key can't be checked: repair or remove the line and connect again."};
  };
  // Every physical line is counted, comments and blanks included, so the number in an error
  // matches what an editor shows.
  size_t number = 0;
  for (size_t begin = 0; begin < text.size();) {
    size_t end = text.find('\n', begin);
    if (end == std::string::npos) end = text.size();
    std::string_view view(text.data() + begin, end - begin);
    // When `text` ends in a line feed, `begin` reaches its size and no extra empty line is
    // counted.
    begin = end + 1;
    ++number;
    // Files edited on Windows end their lines with CR LF.
    if (!view.empty() && view.back() == '\r') view.remove_suffix(1);
    const size_t first = view.find_first_not_of(" \t");
    // Blank lines, and lines whose first non-blank character is #, are skipped.
    if (first == std::string_view::npos || view[first] == '#') continue;
    view.remove_prefix(first);

    LIBSSH2_KNOWNHOSTS* target = known.hosts.get();
    constexpr std::string_view kRevoked = "@revoked";
    // "@revoked" counts as a marker only when a space or tab follows it; the rest of the line then
    // goes to the revoked set.
    if (view.starts_with(kRevoked) && view.size() > kRevoked.size() &&
        (view[kRevoked.size()] == ' ' || view[kRevoked.size()] == '\t')) {
      view.remove_prefix(kRevoked.size());
      target = known.revoked.get();
    }
    // The library reads each line with its line feed.
    const std::string line = std::string(view) + "\n";
    // Each line first alone, to see what it says about this host.
    KnownHostsPtr alone(libssh2_knownhost_init(known.session));
    if (!alone) return Error{"could not check the host key: " + library_message(known.session)};
    // Reading the line into its own collection first lets the check below see only this line's
    // entries, apart from the rest of the file.
    if (libssh2_knownhost_readline(alone.get(), line.data(), line.size(),
                                   LIBSSH2_KNOWNHOST_FILE_OPENSSH) != 0) {
      return damaged(number, "can't be read (" + library_message(known.session) + ")");
    }
    // A line that names this host with a key of an unknown kind can't be compared with the shown
    // key, so the check fails instead of treating the host as new.
    if (has_unknown_key_type(alone.get()) && shown.named_in(alone.get())) {
      return damaged(number, "names " + shown.name + " with a key of a kind that can't be checked");
    }
    if (libssh2_knownhost_readline(target, line.data(), line.size(),
                                   LIBSSH2_KNOWNHOST_FILE_OPENSSH) != 0) {
      return damaged(number, "can't be read (" + library_message(known.session) + ")");
    }
  }
  return Ok{};
}

}  // namespace

// The file lives at <data home>/<kIdentifier>/known_hosts; a failure to find the data home is
// passed on with its text.
Result<fs::path> known_hosts_path() {
  auto base = os::data_home();
  if (!base)
    return Error{"could not find the folder for the known hosts file: " + base.error().text};
  return base.value() / kDataFolder / "known_hosts";
}

Outcome check_host_key(LIBSSH2_SESSION* session, const std::string& host) {
  size_t key_length = 0;
  int hostkey_type = 0;
  const char* key = libssh2_session_hostkey(session, &key_length, &hostkey_type);
  const int key_type = known_host_key_type(hostkey_type);
  // The type name is needed for the line to be recorded, so a key whose blob doesn't open with a
  // readable name is refused like a key of an unknown type.
  const auto type_name = key ? key_type_name(key, key_length) : std::nullopt;
  if (!key || key_type == 0 || !type_name) {
    return Error{"the host presented a host key of a kind that can't be checked"};
  }
  const auto* hash = reinterpret_cast<const unsigned char*>(
      libssh2_hostkey_hash(session, LIBSSH2_HOSTKEY_HASH_SHA256));
  if (!hash) return Error{"could not compute the fingerprint of the host key"};
  // 32 hash bytes give 43 base64 characters without padding, the same form as the fingerprint that
  // OpenSSH prints.
  const std::string fingerprint = "SHA256:" + base64(hash, 32, false);

  auto path = known_hosts_path();
  if (!path) return path.error();
  const fs::path& file = path.value();
  std::error_code ec;
  fs::create_directories(file.parent_path(), ec);
  if (ec) {
    return Error{"could not create the folder " + file.parent_path().string() +
                 " for the known hosts file: " + ec.message()};
  }

  auto text = read_regular_file(file);
  if (!text) {
    return Error{"could not read the known hosts file " + file.string() + ": " + text.error().text +
                 ". The host key can't be checked: repair or remove the file and connect again."};
  }
  const std::string name = host_entry_name(host);
  const ShownKey shown{name, key, key_length, key_type};
  KnownHosts known(session);
  // Any unreadable or uncomparable line ends the check here, before any lookup.
  if (Outcome loaded = load_known_hosts(known, text.value(), shown, file); !loaded) return loaded;

  // Revoked keys are looked up first, so a key listed as both revoked and accepted is refused.
  if (libssh2_knownhost_checkp(known.revoked.get(), name.c_str(), 22, key, key_length,
                               shown.typemask(), nullptr) == LIBSSH2_KNOWNHOST_CHECK_MATCH) {
    return Error{"The host key " + fingerprint + " of " + name + " is marked as revoked in " +
                 file.string() + ": the connection is refused."};
  }
  const int check = libssh2_knownhost_checkp(known.hosts.get(), name.c_str(), 22, key, key_length,
                                             shown.typemask(), nullptr);
  switch (check) {
    case LIBSSH2_KNOWNHOST_CHECK_MATCH:
      return Ok{};
    // First contact: the key is accepted and recorded as "<name> <type name> <padded base64 key>",
    // so later connections are compared against it.
    case LIBSSH2_KNOWNHOST_CHECK_NOTFOUND: {
      const std::string line = name + " " + *type_name + " " +
                               base64(reinterpret_cast<const unsigned char*>(key), key_length) +
                               "\n";
      if (Outcome recorded = append_line(file, line); !recorded) {
        return Error{"could not record the host key of " + name + " in " + file.string() + ": " +
                     recorded.error().text};
      }
      return Ok{};
    }
    case LIBSSH2_KNOWNHOST_CHECK_MISMATCH:
      return Error{"The host key of " + name + " has changed: the host now presents the key " +
                   fingerprint +
                   ". This can mean that someone is intercepting the connection. If you expect "
                   "the change, remove the line of " +
                   name + " from " + file.string() + " and connect again."};
    // Any other result, such as a library failure, rejects the connection with the library's
    // message.
    default:
      return Error{"could not check the host key of " + name + " against " + file.string() + ": " +
                   library_message(session)};
  }
}

std::string base64(const unsigned char* data, size_t size, bool pad) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((size + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 3 <= size; i += 3) {
    const unsigned v = (unsigned{data[i]} << 16) | (unsigned{data[i + 1]} << 8) | data[i + 2];
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  if (const size_t rest = size - i; rest > 0) {
    // A final 1 or 2 bytes go into the top of a 24-bit group: "Ma" gives v = 0x4D6100 and the
    // characters "TWE", followed by "=" when padding is on.
    const unsigned v = (unsigned{data[i]} << 16) | (rest == 2 ? unsigned{data[i + 1]} << 8 : 0u);
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    if (rest == 2) out += kAlphabet[(v >> 6) & 63];
    // One leftover byte needs two = signs, and two leftover bytes need one.
    if (pad) out.append(rest == 1 ? 2 : 1, '=');
  }
  return out;
}

}  // namespace quillark
