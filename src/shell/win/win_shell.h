// The shell over Win32 windows and the Microsoft Edge WebView2 web view.
// Start-up uses it through shell.h.
#pragma once

#include <memory>
#include <string_view>

#include "api/result.h"
#include "shell/assets.h"
#include "shell/command.h"
#include "shell/config.h"

namespace quillark::shell::win {

// The application origin of the embedded front end: a host name that never
// resolves (RFC 6761), answered by the shell's resource-request handler, so a
// request that got past it still reaches nothing.
inline constexpr std::string_view kAppOrigin = "https://quillark.invalid";

class WinShell {
 public:
  // Main thread. Needs the WebView2 loader beside the executable and an
  // installed WebView2 runtime; creates the web view's data folder and asks
  // for the web view environment. run() builds the rest.
  static Result<std::unique_ptr<WinShell>> build(const AppConfig& config, const AssetTable& assets,
                                                 CommandHandler handler);
  ~WinShell();
  WinShell(const WinShell&) = delete;
  WinShell& operator=(const WinShell&) = delete;

  // Runs the message loop: start-up goes on there (the environment, then
  // each configured window's web view, each answer awaited for a bounded
  // time). The exit status once the last window has closed (also during
  // start-up); an error when start-up failed.
  Result<int> run();
  AppHandle& app();

  struct Impl;

 private:
  explicit WinShell(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace quillark::shell::win
