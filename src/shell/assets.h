// The front end compiled into the executable: one Brotli stream per file,
// found by its exact path and decompressed each time it is served.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace quillark::shell {

struct EmbeddedAsset {
  std::string_view key;  // the file's path from the front-end folder, with a leading "/"
  std::span<const std::uint8_t> brotli;
  std::size_t decoded_size = 0;
};

class AssetTable {
 public:
  constexpr explicit AssetTable(std::span<const EmbeddedAsset> entries) : entries_(entries) {}

  // Exact match: same length, same bytes, no normalisation.
  const EmbeddedAsset* find(std::string_view key) const;
  std::span<const EmbeddedAsset> entries() const { return entries_; }

 private:
  std::span<const EmbeddedAsset> entries_;
};

// The asset's bytes; nullopt when the stream does not decode to its recorded size.
std::optional<std::vector<std::uint8_t>> decode(const EmbeddedAsset& asset);

// The content type that fits a path, by its extension.
std::string_view content_type_for(std::string_view path);

}  // namespace quillark::shell
