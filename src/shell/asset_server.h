// The answer to a request for an address of the application origin: the
// embedded file with its content type, and the headers every answer carries.
#pragma once

#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

#include "shell/assets.h"

namespace quillark::shell {

// Our pages load nothing from anywhere but their own origin: a script injected
// into a page can't send what it reads (fetch, images, fonts, media, frames,
// WebSockets). Inline handler attributes and style attributes stay allowed, as
// the wizard's pages are built on them.
inline constexpr std::string_view kContentSecurityPolicy =
    "default-src 'none'; script-src 'self' 'unsafe-inline'; style-src 'self' 'unsafe-inline'; "
    "img-src 'self'; font-src 'self'; connect-src 'self'; media-src 'self'; frame-src 'self'; "
    "worker-src 'self'; manifest-src 'self'; object-src 'none'; base-uri 'self'; "
    "form-action 'self'";

struct AssetResponse {
  int status = 200;
  std::string_view reason;  // "OK", "Not Found", ...
  std::string_view content_type;
  std::vector<std::uint8_t> body;

  // Content-Type first, then the Content-Security-Policy.
  std::vector<std::pair<std::string_view, std::string_view>> headers() const;
};

// The embedded file that `uri` names under `origin`: 200 with its bytes, 404
// when there is no such file (or the address is of another origin), 500 when
// its stream is damaged.
AssetResponse serve_asset(const AssetTable& assets, std::string_view origin, std::string_view uri);

}  // namespace quillark::shell
