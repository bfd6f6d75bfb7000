/*
 * Looks up embedded assets by their exact key, decompresses one Brotli stream into a buffer of its
 * recorded size, and picks a content type from a path's extension.
 */
#include "shell/assets.h"

#include <brotli/decode.h>

#include <array>
#include <utility>

namespace quillark::shell {

const EmbeddedAsset* AssetTable::find(std::string_view key) const {
  // Some twenty entries: a scan is as fast as any map and needs no set-up.
  for (const auto& entry : entries_) {
    if (entry.key == key) return &entry;
  }
  return nullptr;
}

std::optional<std::vector<std::uint8_t>> decode(const EmbeddedAsset& asset) {
  std::vector<std::uint8_t> out(asset.decoded_size);
  std::size_t size = out.size();
  // `size` goes in as the buffer's capacity and comes back as the count written. A stream longer
  // than the buffer fails to decode, and a shorter one is caught by the size check.
  auto rc = BrotliDecoderDecompress(asset.brotli.size(), asset.brotli.data(), &size, out.data());
  if (rc != BROTLI_DECODER_RESULT_SUCCESS || size != asset.decoded_size) return std::nullopt;
  return out;
}

std::string_view content_type_for(std::string_view path) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 13> kTypes{{
      {".html", "text/html; charset=utf-8"},
      {".htm", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".json", "application/json"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".ico", "image/x-icon"},
      {".woff2", "font/woff2"},
      {".woff", "font/woff"},
      {".ttf", "font/ttf"},
      {".eot", "application/vnd.ms-fontobject"},
  }};
  // Only the last path component is searched for an extension, so a dot in a folder name doesn't
  // count: "/v1.2/readme" has no extension and gets application/octet-stream, while "/f/a.b.woff2"
  // gives ".woff2". Matching is case-sensitive.
  auto slash = path.rfind('/');
  auto name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  auto dot = name.rfind('.');
  if (dot != std::string_view::npos) {
    auto ext = name.substr(dot);
    for (const auto& [suffix, type] : kTypes) {
      if (ext == suffix) return type;
    }
  }
  return "application/octet-stream";
}

}  // namespace quillark::shell
