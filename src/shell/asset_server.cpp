/*
 * Answers one request for an embedded asset. app_path turns the origin and the address into a
 * table key. The table lookup and the Brotli decode give the body, and the content type follows
 * the key's extension. Failures become short plain-text bodies, and the headers of every response
 * carry the content security policy.
 */
#include "shell/asset_server.h"

#include "shell/origin.h"

namespace quillark::shell {
namespace {

constexpr std::string_view kTextType = "text/plain; charset=utf-8";

std::vector<std::uint8_t> text_body(std::string_view text) {
  return std::vector<std::uint8_t>(text.begin(), text.end());
}

}  // namespace

std::vector<std::pair<std::string_view, std::string_view>> AssetResponse::headers() const {
  return {{"Content-Type", content_type}, {"Content-Security-Policy", kContentSecurityPolicy}};
}

AssetResponse serve_asset(const AssetTable& assets, std::string_view origin, std::string_view uri) {
  auto path = app_path(origin, uri);
  const EmbeddedAsset* asset = path ? assets.find(*path) : nullptr;
  if (asset == nullptr) return {404, "Not Found", kTextType, text_body("Not Found")};
  auto bytes = decode(*asset);
  if (!bytes) return {500, "Internal Server Error", kTextType, text_body("Damaged asset")};
  return {200, "OK", content_type_for(*path), std::move(*bytes)};
}

}  // namespace quillark::shell
