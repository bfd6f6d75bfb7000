// The end-to-end tests run in the program's real window on a private X server.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <exception>

#include "shell/display.h"

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  int status = 1;
  try {
    quillark::testing::PrivateDisplay display;
    status = RUN_ALL_TESTS();
  } catch (const std::exception& error) {
    std::fprintf(stderr, "no display: %s\n", error.what());
  }
  // Worker threads of the program may still wait for a host: end without
  // running destructors under them, as the program itself does.
  std::fflush(nullptr);
  ::_exit(status);
}
