// The scenario: the runtime's version, the steps that fail, and what the page
// and the user do, step by step. A file of JSON:
//   {"version": "120.0.0.0",
//    "fail": {"<step>": "call:0x80004005" | "completion:0x80004005" | "never" | "held" |
//                       "close"},
//    "throw": {"<call>": "text"},
//    "steps": [{"do": "...", ...}, ...]}
// Steps that fail: version, environment, controller, script, filter,
// navigate, add_<event>; "held" ones (controller, script) complete when
// released. A call named under "throw" (put_Bounds, message_source: the
// Source of a web message) throws the first time. The steps, in order; a
// "wait_*" step holds the following ones until what it waits for has
// happened (with "within": seconds, a fault when it hasn't by then):
//   wait_views    {count}: that many web views are made
//   wait_page     {view, uri}: the view shows that page (any without `uri`), loaded
//   wait_answer   {view, id}: the page has the answer to its call `id`
//   wait_closed   {view}: the web view is closed
//   wait_file     {path}: a file matching the path exists (the test's go-ahead;
//                 wildcards in the last part)
//   wait_held     {step}: a completion of that step is held back
//   wait_waiting  {view}: a message waits for the busy page
//   release       {step}: the held completions of that step come now
//   busy          {view}: the page's script runs on: messages wait for it
//   idle          {view}: the script is done: the waiting messages arrive
//                 (those for a document that has gone since are lost)
//   load          {view, uris}: the page requests these (scripts, styles ...)
//   navigate      {view, uri, user}: the page goes there (a link, a script)
//   new_window    {view, uri, user}: the page asks for a window showing it
//   post          {view, message}: the page's bridge posts this text
//   post_file     {view, path}: ... the text that file holds
//   process_failed {view, kind}: a process of the browser ends
//   close_window  {view}: the user closes the view's window
//   wait_visible  {view, value}: the controller's IsVisible was set to that
//   wait_moved    {view, x, y}: the web view was told of a move of its
//                 window, which was there then
//   describe      {view}: records the window as it is now, and the focus
//   release       {step}: the held completion of that step comes now
//   take_foreground: another program's window comes to the front (the user
//                 went there)
//   show          {view, how}: the user minimises ("minimize") or restores
//                 ("restore") the view's window
//   move          {view, x, y}: the user moves the view's window there
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "webview.h"

namespace standin {
namespace {

struct Scenario {
  bool loaded = false;
  std::string version = "120.0.2210.91";
  std::map<std::string, Failure> failures;
  json steps = json::array();
  std::size_t next = 0;
  bool scheduled = false;
  std::size_t waiting = SIZE_MAX;  // the wait step whose bound runs, since when
  ULONGLONG waiting_since = 0;
  std::vector<std::pair<std::string, std::function<void()>>> held;
  std::map<std::string, std::string> throws;
};

LRESULT CALLBACK other_program_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  return DefWindowProcW(hwnd, message, wparam, lparam);
}

// A window of "another program" that the user goes to; it stays until the
// process ends.
HWND other_program_window() {
  static const HWND window = [] {
    WNDCLASSEXW window_class{};
    window_class.cbSize = sizeof window_class;
    window_class.lpfnWndProc = other_program_proc;
    window_class.hInstance = GetModuleHandleW(nullptr);
    window_class.lpszClassName = L"QuillarkStandInOtherProgram";
    RegisterClassExW(&window_class);
    return CreateWindowExW(0, window_class.lpszClassName, L"Another program", WS_OVERLAPPEDWINDOW,
                           40, 40, 320, 200, nullptr, nullptr, window_class.hInstance, nullptr);
  }();
  return window;
}

Scenario& scenario() {
  static auto& instance = *new Scenario;
  return instance;
}

Failure parse_failure(const std::string& text) {
  Failure failure;
  auto hr_of = [&](std::size_t at) {
    return static_cast<HRESULT>(std::stoul(text.substr(at), nullptr, 16));
  };
  if (text == "never") {
    failure.how = Failure::How::never;
  } else if (text == "held") {
    failure.how = Failure::How::held;
  } else if (text == "close") {
    failure.how = Failure::How::close_window;
  } else if (text.rfind("completion:", 0) == 0) {
    failure.how = Failure::How::completion;
    failure.hr = hr_of(11);
  } else if (text.rfind("call:", 0) == 0) {
    failure.how = Failure::How::call;
    failure.hr = hr_of(5);
  }
  return failure;
}

bool has_answer(const View& view, int id) {
  for (const auto& message : view.received) {
    if (message.is_object() && message.contains("id") && message["id"] == id &&
        !message.contains("event")) {
      return true;
    }
  }
  return false;
}

int made_views() {
  int count = 0;
  for (const auto& view : views()) {
    if (view->controller != nullptr || view->closed) ++count;
  }
  return count;
}

bool satisfied(const json& step) {
  const std::string what = step.at("do");
  if (what == "wait_views") return made_views() >= step.at("count").get<int>();
  if (what == "wait_file") {
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW(widen(step.at("path")).c_str(), &found);
    if (search != INVALID_HANDLE_VALUE) {
      FindClose(search);
      return true;
    }
    // Nothing of the program tells: look again shortly.
    Runtime::get().poke_later();
    return false;
  }
  if (what == "wait_held") return holds_completion(step.at("step"));
  auto view = view_at(step.value("view", 0));
  if (!view) return false;
  if (what == "wait_page") {
    return view->loaded &&
           (!step.contains("uri") || view->source == step["uri"].get<std::string>());
  }
  if (what == "wait_answer") return has_answer(*view, step.at("id").get<int>());
  if (what == "wait_closed") return view->closed;
  if (what == "wait_visible") return view->visible == step.at("value").get<bool>();
  if (what == "wait_moved") {
    return view->told_position.x == step.at("x").get<LONG>() &&
           view->told_position.y == step.at("y").get<LONG>();
  }
  if (what == "wait_waiting") return !view->waiting.empty();
  return true;
}

void take_foreground() {
  HWND other = other_program_window();
  if (other != nullptr) {
    ShowWindow(other, SW_SHOWNORMAL);
    SetForegroundWindow(other);
  }
  record({{"action", "foreground_taken"},
          {"window", other != nullptr},
          {"foreground", other != nullptr && GetForegroundWindow() == other}});
}

void perform(const json& step) {
  const std::string what = step.at("do");
  if (what == "release") {
    release_completions(step.at("step"));
    return;
  }
  if (what == "take_foreground") {
    take_foreground();
    return;
  }
  auto view = view_at(step.value("view", 0));
  if (!view) {
    record_fault("the scenario names no such view", {{"step", step}});
    return;
  }
  if (what == "load") {
    for (const auto& uri : step.at("uris")) request_resource(view, uri.get<std::string>());
  } else if (what == "navigate") {
    start_navigation(view, step.at("uri"), true, step.value("user", false));
  } else if (what == "new_window") {
    request_new_window(view, step.at("uri"), step.value("user", false));
  } else if (what == "post") {
    post_from_page(view, step.at("message"));
  } else if (what == "post_file") {
    std::ifstream file(widen(step.at("path")).c_str());
    std::stringstream text;
    text << file.rdbuf();
    post_from_page(view, text.str());
  } else if (what == "process_failed") {
    fail_process(view, static_cast<COREWEBVIEW2_PROCESS_FAILED_KIND>(step.at("kind").get<int>()));
  } else if (what == "busy") {
    view->busy = true;
  } else if (what == "idle") {
    view->busy = false;
    std::vector<std::function<void()>> arrivals;
    arrivals.swap(view->waiting);
    for (auto& arrive : arrivals) arrive();
  } else if (what == "close_window") {
    PostMessageW(view->parent, WM_CLOSE, 0, 0);
  } else if (what == "show") {
    // As the caption's buttons do it; done when the step is.
    const std::string how = step.at("how");
    SendMessageW(view->parent, WM_SYSCOMMAND, how == "minimize" ? SC_MINIMIZE : SC_RESTORE, 0);
  } else if (what == "move") {
    SetWindowPos(view->parent, nullptr, step.at("x").get<int>(), step.at("y").get<int>(), 0, 0,
                 SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  } else if (what == "describe") {
    RECT outer{};
    GetWindowRect(view->parent, &outer);
    record({{"action", "describe"},
            {"view", view->index},
            {"window", IsWindow(view->parent) ? describe_window(view->parent) : json(nullptr)},
            {"focused", view->child != nullptr && GetFocus() == view->child},
            {"foreground", GetForegroundWindow() == view->parent},
            {"iconic", IsIconic(view->parent) != FALSE},
            {"position", {outer.left, outer.top}},
            {"view_shown", view->child != nullptr && IsWindowVisible(view->child) != FALSE}});
  } else {
    record_fault("unknown scenario step", {{"step", step}});
  }
}

// A wait with a bound ("within": seconds) that has passed is a fault: the
// program never did what the step waits for.
void expire_wait(const json& step) {
  Scenario& s = scenario();
  const ULONGLONG now = GetTickCount64();
  if (s.waiting != s.next) {
    s.waiting = s.next;
    s.waiting_since = now;
  }
  if (now - s.waiting_since > step.at("within").get<ULONGLONG>() * 1000) {
    record_fault("what the scenario waited for did not happen", {{"step", step}});
    s.next = s.steps.size();
    return;
  }
  Runtime::get().poke_later();
}

void run_steps() {
  Scenario& s = scenario();
  s.scheduled = false;
  while (s.next < s.steps.size()) {
    const json& step = s.steps[s.next];
    const std::string what = step.at("do");
    if (what.rfind("wait_", 0) == 0) {
      if (!satisfied(step)) {
        if (step.contains("within")) expire_wait(step);
        return;
      }
      record({{"action", "step"}, {"step", s.next}, {"do", what}});
      ++s.next;
      continue;
    }
    record({{"action", "step"}, {"step", s.next}, {"do", what}});
    ++s.next;
    perform(step);
    // What the step started runs first.
    poke_scenario();
    return;
  }
}

}  // namespace

std::vector<std::shared_ptr<View>>& views() {
  static auto& all = *new std::vector<std::shared_ptr<View>>;
  return all;
}

std::shared_ptr<View> view_at(int index) {
  if (index < 0 || index >= static_cast<int>(views().size())) return nullptr;
  return views()[index];
}

void load_scenario() {
  Scenario& s = scenario();
  if (s.loaded) return;
  s.loaded = true;
  const wchar_t* path = _wgetenv(L"QUILLARK_STANDIN_SCENARIO");
  if (path == nullptr) return;
  std::ifstream file(path);
  std::stringstream text;
  text << file.rdbuf();
  json parsed = json::parse(text.str(), nullptr, false);
  if (parsed.is_discarded() || !parsed.is_object()) {
    record_fault("the scenario is not a JSON object", {{"path", narrow(path)}});
    return;
  }
  s.version = parsed.value("version", s.version);
  const json failures = parsed.value("fail", json::object());
  for (const auto& [step, how] : failures.items()) {
    s.failures[step] = parse_failure(how.get<std::string>());
  }
  s.steps = parsed.value("steps", json::array());
  const json throws = parsed.value("throw", json::object());
  for (const auto& [call, text] : throws.items()) s.throws[call] = text.get<std::string>();
}

void throw_if_asked(const std::string& call) {
  auto& throws = scenario().throws;
  auto it = throws.find(call);
  if (it == throws.end()) return;
  std::string text = std::move(it->second);
  throws.erase(it);
  record({{"action", "throws"}, {"call", call}, {"text", text}});
  throw std::runtime_error(text);
}

std::optional<Failure> failure_for(const std::string& step) {
  const auto& failures = scenario().failures;
  auto it = failures.find(step);
  if (it == failures.end()) return std::nullopt;
  return it->second;
}

void hold_completion(const std::string& step, std::function<void()> completion) {
  scenario().held.emplace_back(step, std::move(completion));
  record({{"action", "held"}, {"step", step}});
  poke_scenario();
}

bool holds_completion(const std::string& step) {
  for (const auto& [name, completion] : scenario().held) {
    if (name == step) return true;
  }
  return false;
}

void release_completions(const std::string& step) {
  auto& held = scenario().held;
  for (auto it = held.begin(); it != held.end();) {
    if (it->first == step) {
      Runtime::get().post(std::move(it->second));
      it = held.erase(it);
    } else {
      ++it;
    }
  }
}

void drop_held_completions() {
  std::vector<std::pair<std::string, std::function<void()>>> held;
  held.swap(scenario().held);
}

std::string scenario_version() {
  return scenario().version;
}

void poke_scenario() {
  Scenario& s = scenario();
  if (s.scheduled || s.next >= s.steps.size()) return;
  s.scheduled = true;
  Runtime::get().post(run_steps);
}

}  // namespace standin
