#include <windows.h>

#include "shell/shell.h"
#include "shell/startup.h"
#include "shell/win/win_shell.h"

namespace quillark::shell {

void run_application(const AppConfig& config, const AssetTable& assets, CommandHandler handler) {
  // A failure is reported on standard error only: no system dialog either
  // (a loader DLL that can't be loaded, for instance).
  SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
  auto shell = win::WinShell::build(config, assets, std::move(handler));
  auto status = shell ? shell.value()->run() : Result<int>(shell.error());
  if (!status) {
    report_startup_failure(status.error().text);
    end_process(101);
  }
  end_process(status.value());
}

}  // namespace quillark::shell
