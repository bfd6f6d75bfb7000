/*
 * Builds the shell's application configuration from the compiled-in product constants. It parses
 * the version as semver, injects the global bridge, allows opening any target, and adds the
 * 32-pixel icon and a single 1024 by 800 main window. It returns an error text if the version or
 * the open scope fails to parse.
 */
#include "main/app_config.h"

#include "main/window_icon.h"

namespace quillark {

Result<shell::AppConfig> make_app_config() {
  shell::AppConfig config;
  config.product_name = kProductName;
  auto version = shell::parse_semver(kVersion);
  if (!version) return Error{std::string("invalid version ") + kVersion};
  config.version = *version;
  config.identifier = kIdentifier;
  config.description = kDescription;
  config.inject_global_bridge = true;
  // Any path or address may be opened with the system's default handler.
  std::string error;
  auto scope = shell::OpenScope::compile(".*", &error);
  if (!scope) return Error{"invalid open scope: " + error};
  config.shell_open_scope = *scope;
  config.window_icon = shell::WindowIcon{kWindowIconSize, kWindowIconSize, window_icon_rgba()};

  // Its label "main" and page "index.html" are fixed, not taken from the product constants.
  shell::WindowConfig main;
  main.label = "main";
  main.page = "index.html";
  main.title = kMainWindowTitle;
  main.width = 1024.0;
  main.height = 800.0;
  config.windows.push_back(main);
  return config;
}

}  // namespace quillark
