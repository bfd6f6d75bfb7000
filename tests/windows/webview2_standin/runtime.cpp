// The stand-in's record, its counts of live objects and held handlers, and
// its side of the UI thread.
#include <cstdio>
#include <cstring>
#include <mutex>

#include "standin.h"

namespace standin {
namespace {

constexpr UINT kTaskMessage = WM_APP + 7;
constexpr wchar_t kWindowClass[] = L"QuillarkStandInRuntime";

std::mutex& record_mutex() {
  static std::mutex mutex;
  return mutex;
}

// The lock of the record and the counts. The process may end while another
// thread, stopped by then, holds it: after a while the end goes on without.
class RecordLock {
 public:
  RecordLock() {
    for (int i = 0; i < 200 && !locked_; ++i) {
      locked_ = record_mutex().try_lock();
      if (!locked_) Sleep(5);
    }
  }
  ~RecordLock() {
    if (locked_) record_mutex().unlock();
  }
  RecordLock(const RecordLock&) = delete;
  RecordLock& operator=(const RecordLock&) = delete;

 private:
  bool locked_ = false;
};

std::FILE* record_file() {
  static std::FILE* file = [] {
    const wchar_t* path = _wgetenv(L"QUILLARK_STANDIN_RECORD");
    return path != nullptr ? _wfopen(path, L"ab") : nullptr;
  }();
  return file;
}

// The stand-in's state is never destroyed: the process ends without it
// calling back into a program that is being torn down.
std::map<std::string, int>& live() {
  static auto& counts = *new std::map<std::string, int>;
  return counts;
}
int held = 0;
int left_alive = 0;

LRESULT CALLBACK runtime_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == kTaskMessage) {
    Runtime::get().on_task_message();
    return 0;
  }
  if (message == WM_TIMER) {
    KillTimer(hwnd, wparam);
    poke_scenario();
    return 0;
  }
  return DefWindowProcW(hwnd, message, wparam, lparam);
}

}  // namespace

std::string narrow(const wchar_t* text) {
  if (text == nullptr) return {};
  int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  std::string out(size > 0 ? size - 1 : 0, '\0');
  if (size > 1) WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), size, nullptr, nullptr);
  return out;
}

std::wstring widen(const std::string& text) {
  int size = MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, nullptr, 0);
  std::wstring out(size > 0 ? size - 1 : 0, L'\0');
  if (size > 1) MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, out.data(), size);
  return out;
}

HRESULT copy_out(const std::string& text, LPWSTR* out) {
  if (out == nullptr) return E_POINTER;
  std::wstring wide = widen(text);
  std::size_t bytes = (wide.size() + 1) * sizeof(wchar_t);
  *out = static_cast<LPWSTR>(CoTaskMemAlloc(bytes));
  if (*out == nullptr) return E_OUTOFMEMORY;
  std::memcpy(*out, wide.c_str(), bytes);
  return S_OK;
}

std::string hresult_text(HRESULT hr) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08lX", static_cast<unsigned long>(hr));
  return text;
}

void record(json line) {
  std::string text = line.dump(-1, ' ', true, json::error_handler_t::replace) + "\n";
  RecordLock lock;
  if (std::FILE* file = record_file()) {
    std::fwrite(text.data(), 1, text.size(), file);
    std::fflush(file);
  }
}

void record_fault(const std::string& what, json details) {
  details["action"] = "fault";
  details["fault"] = what;
  record(std::move(details));
}

void record_failed_handler(const char* handler, HRESULT hr) {
  if (FAILED(hr)) {
    record({{"action", "handler_failed"}, {"handler", handler}, {"result", hresult_text(hr)}});
  }
}

void count_live(const char* kind, int change) {
  RecordLock lock;
  live()[kind] += change;
}

json live_objects() {
  RecordLock lock;
  json out = json::object();
  for (const auto& [kind, count] : live()) {
    if (count != 0) out[kind] = count;
  }
  out["program handlers"] = held;
  if (left_alive != 0) out["program handlers alive after release"] = left_alive;
  return out;
}

void count_left_alive() {
  RecordLock lock;
  ++left_alive;
}

void count_held(int change) {
  RecordLock lock;
  held += change;
}

Runtime& Runtime::get() {
  static auto& runtime = *new Runtime;
  return runtime;
}

bool Runtime::start() {
  if (window_ != nullptr) return true;
  ui_thread_ = GetCurrentThreadId();
  WNDCLASSEXW window_class{};
  window_class.cbSize = sizeof window_class;
  window_class.lpfnWndProc = runtime_proc;
  window_class.hInstance = GetModuleHandleW(nullptr);
  window_class.lpszClassName = kWindowClass;
  RegisterClassExW(&window_class);
  window_ = CreateWindowExW(0, kWindowClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                            window_class.hInstance, nullptr);
  return window_ != nullptr;
}

void Runtime::check_thread(const char* call) const {
  if (!on_ui_thread()) record_fault("called from another thread", {{"call", call}});
}

void Runtime::post(std::function<void()> task) {
  tasks_.push_back(std::move(task));
  PostMessageW(window_, kTaskMessage, 0, 0);
}

void Runtime::drop_tasks() {
  if (!on_ui_thread()) return;
  std::deque<std::function<void()>> queued;
  queued.swap(tasks_);
}

void Runtime::poke_later() {
  SetTimer(window_, 1, 100, nullptr);
}

void Runtime::on_task_message() {
  if (depth_ > 0) {
    // The program pumps messages inside one of its handlers: the runtime
    // runs no other callback until that handler has returned.
    ++waiting_;
    if (!reported_) {
      reported_ = true;
      record_fault("message loop inside a handler", {{"handler", handler_}});
    }
    return;
  }
  if (tasks_.empty()) return;
  auto task = std::move(tasks_.front());
  tasks_.pop_front();
  task();
}

void Runtime::call_handler(const char* name, const std::function<void()>& call) {
  if (depth_ == 0) {
    handler_ = name;
    reported_ = false;
  }
  ++depth_;
  try {
    call();
  } catch (...) {
    // Through COM no exception may reach the runtime (the real one would
    // crash or go on in a broken state).
    record_fault("an exception left the program's handler", {{"handler", name}});
  }
  --depth_;
  if (depth_ == 0) {
    for (; waiting_ > 0; --waiting_) PostMessageW(window_, kTaskMessage, 0, 0);
  }
}

}  // namespace standin
