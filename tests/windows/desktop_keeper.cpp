// Keeps Wine's desktop up while a group of the stand-in tests runs. Wine
// starts its desktop process with the first window of a prefix and closes it
// a moment after the last program that used it has ended; a program started
// while it is not there (yet), or while a desktop started without a display
// lingers, can make no top-level window. This program makes a hidden
// top-level window, says "up" on standard output once it has one, and then
// stays, one more user of the desktop, until its standard input ends. When
// the desktop can take no window, it ends with status 3.
#include <windows.h>

#include <cstdio>

int wmain() {
  HWND window = CreateWindowExW(WS_EX_TOOLWINDOW, L"STATIC", L"", WS_POPUP, 0, 0, 1, 1, nullptr,
                                nullptr, GetModuleHandleW(nullptr), nullptr);
  if (window == nullptr) {
    DWORD error = GetLastError();
    // ERROR_INVALID_WINDOW_HANDLE, or no error at all from a desktop that was
    // started without a display.
    std::fprintf(stderr, "no window: error %lu\n", static_cast<unsigned long>(error));
    return 3;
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
