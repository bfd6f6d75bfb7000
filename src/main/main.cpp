#include "main/app_config.h"
#include "main/dispatch.h"
#include "main/embedded_assets.h"
#include "shell/shell.h"
#include "shell/startup.h"

namespace {

int start() {
  auto config = quillark::make_app_config();
  if (!config) {
    quillark::shell::report_startup_failure(config.error().text);
    return 101;
  }
  quillark::shell::run_application(config.value(), quillark::embedded_assets(),
                                   quillark::dispatch_command);
}

}  // namespace

int main() {
  return start();
}

#ifdef _WIN32
// The Windows program is built with -municode, whose entry point is wmain.
extern "C" int wmain(int, wchar_t**) {
  return start();
}
#endif
