// Keeps Wine's desktop up while a group of the stand-in tests runs. Wine
// starts its desktop process with the first window of a prefix and closes it
// a moment after the last program that used it has ended; a program started
// while it is not there (yet) can make no window at all. This program makes a
// message-only window, which needs the desktop, says "up" on standard output
// once it has one, and then stays, one more user of the desktop, until its
// standard input ends. When the desktop is not there, it ends with status 3.
#include <windows.h>

#include <cstdio>

int wmain() {
  HWND window = CreateWindowExW(0, L"STATIC", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                GetModuleHandleW(nullptr), nullptr);
  if (window == nullptr) {
    DWORD error = GetLastError();
    std::fprintf(stderr, "no window: error %lu\n", static_cast<unsigned long>(error));
    return error == ERROR_INVALID_WINDOW_HANDLE ? 3 : 2;
  }
  std::printf("up\n");
  std::fflush(stdout);
  char buffer[64];
  DWORD read = 0;
  HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
  while (ReadFile(input, buffer, sizeof buffer, &read, nullptr) && read > 0) {
  }
  DestroyWindow(window);
  return 0;
}
