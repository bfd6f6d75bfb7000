// The end-to-end tests run in the program's real window on a private X server.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>

#include "e2e/display.h"

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  auto home =
      std::filesystem::temp_directory_path() / ("quillark-e2e-" + std::to_string(::getpid()));
  int status = 1;
  {
    quillark::e2e::VirtualDisplay display(home);
    if (!display.failure().empty()) {
      std::fprintf(stderr, "no display: %s\n", display.failure().c_str());
    } else {
      status = RUN_ALL_TESTS();
    }
  }
  std::error_code ec;
  std::filesystem::remove_all(home, ec);
  // Worker threads of the program may still wait for a host: end without
  // running destructors under them, as the program itself does.
  std::fflush(nullptr);
  ::_exit(status);
}
