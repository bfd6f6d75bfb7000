// The host-key check: the first key a host shows is recorded, and a host
// that later shows another key is refused (OpenSSH's accept-new policy).
#pragma once

#include <libssh2.h>

#include <filesystem>
#include <string>

#include "api/result.h"

namespace quillark {

// The program's known-hosts file (OpenSSH format):
// $XDG_DATA_HOME/<application identifier>/known_hosts, with
// ~/.local/share in place of an unset or relative XDG_DATA_HOME.
Result<std::filesystem::path> known_hosts_path();

// Checks the host key of `session` (handshake done) for `host` as the user
// gave it. Fails with the text of why the login must not go on: a key other
// than the one recorded, a key marked @revoked, or a file that can't be read
// whole (not a regular file, a line that can't be read, a line for this host
// with a key of a kind that can't be compared). CR LF line ends are accepted.
Outcome check_host_key(LIBSSH2_SESSION* session, const std::string& host);

// RFC 4648 base64; with `pad` false the trailing "=" are left off.
std::string base64(const unsigned char* data, size_t size, bool pad = true);

}  // namespace quillark
