// The shell over GTK 3 and WebKitGTK 4.1. Start-up uses it through shell.h;
// tests and tools drive it directly.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "api/result.h"
#include "shell/assets.h"
#include "shell/command.h"
#include "shell/config.h"

namespace quillark::shell {

// The application-local origin of the embedded front end.
inline constexpr std::string_view kAppScheme = "quillark";
inline constexpr std::string_view kAppOrigin = "quillark://localhost";

struct ShellOptions {
  // Opens a path or address with the system's default handler; an error text
  // when that failed. Empty: the desktop's default handler through GIO.
  std::function<std::optional<std::string>(const std::string& target)> open_external;
};

class GtkShell {
 public:
  // Needs a display. Creates the web view's data folder, the web context, the
  // configured windows with their pages requested. Main thread only.
  static Result<std::unique_ptr<GtkShell>> build(const AppConfig& config, const AssetTable& assets,
                                                 CommandHandler handler, ShellOptions options = {});
  ~GtkShell();
  GtkShell(const GtkShell&) = delete;
  GtkShell& operator=(const GtkShell&) = delete;

  // Runs the event loop until the last window has closed; its exit status.
  int run();

  AppHandle& app();
  // The open window of that label and its web view; null when none.
  GtkWindow* window(std::string_view label) const;
  WebKitWebView* web_view(std::string_view label) const;

  struct Impl;

 private:
  explicit GtkShell(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// Whether an address belongs to the application origin.
bool is_app_uri(std::string_view uri);

}  // namespace quillark::shell
