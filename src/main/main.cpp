#include <cstdio>

#include "main/app_config.h"
#include "main/dispatch.h"
#include "main/embedded_assets.h"
#include "shell/shell.h"

int main() {
  auto config = quillark::make_app_config();
  if (!config) {
    std::fprintf(stderr, "%s: %s\n", quillark::shell::kStartupFailure, config.error().text.c_str());
    return 101;
  }
  quillark::shell::run_application(config.value(), quillark::embedded_assets(),
                                   quillark::dispatch_command);
}
