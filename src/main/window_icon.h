// The 32 x 32 window icon, the same picture as the executable's 32-pixel
// icon; generated at build time from resources/icons.
#pragma once

#include <cstdint>
#include <span>

namespace quillark {

inline constexpr int kWindowIconSize = 32;

// 32 x 32 RGBA, rows from the top: 4,096 bytes.
std::span<const std::uint8_t> window_icon_rgba();

}  // namespace quillark
