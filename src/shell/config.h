// What the program fixes at build time and hands to the shell: identity, the
// front-end settings and the windows to build at start-up.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "shell/open_scope.h"

namespace quillark::shell {

struct SemVer {
  unsigned major = 0;
  unsigned minor = 0;
  unsigned patch = 0;
};

// "MAJOR.MINOR.PATCH" with decimal numbers and no leading zeros; nullopt otherwise.
std::optional<SemVer> parse_semver(std::string_view text);

// Raw RGBA pixels, 8 bits per channel, rows from the top.
struct WindowIcon {
  int width = 0;
  int height = 0;
  std::span<const std::uint8_t> rgba;
};

struct WindowConfig {
  std::string label;
  std::string page;  // an embedded page, relative to the application origin
  std::string title;
  double width = 0;
  double height = 0;
  bool resizable = true;
  bool decorated = true;
  bool visible = true;
  bool focus = true;
};

struct AppConfig {
  // The application's identity. Of these the backends read only the
  // identifier; the Windows version block carries the same facts from
  // project/version.h.
  std::string product_name;
  SemVer version;
  std::string identifier;  // names the web view's data folder
  std::string description;
  bool inject_global_bridge = true;
  OpenScope shell_open_scope;  // what a page may open with the system's handler
  WindowIcon window_icon;      // for every window that names no icon of its own
  std::vector<WindowConfig> windows;
};

}  // namespace quillark::shell
