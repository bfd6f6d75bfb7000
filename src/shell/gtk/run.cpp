/*
 * Builds the GTK shell and runs it until the process ends, exiting with 101 when start-up fails.
 */
#include "shell/gtk/gtk_shell.h"
#include "shell/shell.h"
#include "shell/startup.h"

namespace quillark::shell {

void run_application(const AppConfig& config, const AssetTable& assets, CommandHandler handler) {
  auto shell = GtkShell::build(config, assets, std::move(handler));
  if (!shell) {
    report_startup_failure(shell.error().text);
    end_process(101);
  }
  end_process(shell.value()->run());
}

}  // namespace quillark::shell
