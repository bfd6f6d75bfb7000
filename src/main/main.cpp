#include <cstdio>

int main() {
  std::fputs("quillark-installer: the window is not available in this build yet\n", stderr);
  return 101;
}
