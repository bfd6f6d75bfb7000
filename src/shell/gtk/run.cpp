#include <unistd.h>

#include <cstdio>

#include "shell/gtk/gtk_shell.h"
#include "shell/shell.h"

namespace quillark::shell {

void run_application(const AppConfig& config, const AssetTable& assets, CommandHandler handler) {
  auto shell = GtkShell::build(config, assets, std::move(handler));
  int status = 101;
  if (shell) {
    status = shell.value()->run();
  } else {
    std::fprintf(stderr, "%s: %s\n", kStartupFailure, shell.error().text.c_str());
  }
  // Worker threads may be in the middle of a task: end without running exit
  // handlers or destructors under them.
  std::fflush(nullptr);
  _exit(status);
}

}  // namespace quillark::shell
