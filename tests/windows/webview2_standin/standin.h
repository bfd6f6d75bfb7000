// A stand-in for the WebView2 runtime, for the tests of the Windows program
// under Wine (which has no runtime). It is loaded as WebView2Loader.dll from a
// test folder beside a copy of the program, never shipped. It behaves as
// Microsoft's documentation says the runtime does, as far as the program uses
// it: completions and events come later, on the UI thread, one callback at a
// time; a navigation runs its course through the resource filter. A scenario
// (a JSON file named by QUILLARK_STANDIN_SCENARIO) plays the page and the user;
// every action of the program is written to a JSON-lines record (the file
// named by QUILLARK_STANDIN_RECORD), one line at a time, flushed per line.
#pragma once

#include <windows.h>
// IUnknown, IStream, CoTaskMemAlloc
#include <objbase.h>
#include <wrl/client.h>

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "webview2_uuids.h"

namespace standin {

using Microsoft::WRL::ComPtr;
using nlohmann::json;

std::string narrow(const wchar_t* text);
std::wstring widen(const std::string& text);
// A CoTaskMemAlloc copy, as the runtime hands out texts.
HRESULT copy_out(const std::string& text, LPWSTR* out);
// A property's plain value into the caller's out parameter.
template <class T, class V>
HRESULT value_out(T* out, V value) {
  if (out == nullptr) return E_POINTER;
  *out = value;
  return S_OK;
}
std::string hresult_text(HRESULT hr);

// Appends one JSON line to the record and flushes it.
void record(json line);
// A fault of the program that the stand-in saw (a callback re-entered, a call
// from another thread, a call on a closed web view): recorded with "action":
// "fault".
void record_fault(const std::string& what, json details = json::object());

// How the scenario makes one step of the runtime fail: the call itself
// returns `hr`, its completion brings `hr`, its completion never comes, its
// completion waits for the scenario's `release` step (held), or (the
// controller) the user closes the window meanwhile.
struct Failure {
  enum class How { call, completion, never, held, close_window } how = How::call;
  HRESULT hr = E_FAIL;
};
std::optional<Failure> failure_for(const std::string& step);

// A completion of `step` that the scenario holds back: it runs when the
// scenario releases that step (or never, when the process ends first).
void hold_completion(const std::string& step, std::function<void()> completion);
bool holds_completion(const std::string& step);
void release_completions(const std::string& step);
void drop_held_completions();

// Throws the text that the scenario gives for `call` ("throw": {"<call>":
// "text"}), the first time only: what a runtime would never do, here to
// bring an exception into a handler of the program.
void throw_if_asked(const std::string& call);

// A handler of the program answered `hr`: recorded when it is a failure.
void record_failed_handler(const char* handler, HRESULT hr);

// Objects of the stand-in that are still alive, by kind; written at the end.
void count_live(const char* kind, int change);
json live_objects();

// Every COM object of the stand-in: reference counting, QueryInterface for
// the interfaces it answers to, and its count among the live objects.
template <class Interface>
class Object : public Interface {
 public:
  explicit Object(const char* kind) : kind_(kind) { count_live(kind_, 1); }
  Object(const Object&) = delete;
  Object& operator=(const Object&) = delete;
  virtual ~Object() { count_live(kind_, -1); }

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    if (out == nullptr) return E_POINTER;
    if (riid == __uuidof(IUnknown) || answers(riid)) {
      *out = static_cast<Interface*>(this);
      this->AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
  ULONG STDMETHODCALLTYPE Release() override {
    ULONG left = --references_;
    if (left == 0) delete this;
    return left;
  }

 protected:
  virtual bool answers(REFIID riid) const { return riid == __uuidof(Interface); }

 private:
  const char* kind_;
  std::atomic<ULONG> references_{1};
};

// A new object, its first reference taken over. (mingw-w64's ComPtr::Attach
// adds a reference, unlike Microsoft's: not used for that.)
template <class T, class... Args>
ComPtr<T> make(Args&&... args) {
  T* object = new T(std::forward<Args>(args)...);
  ComPtr<T> out(object);
  object->Release();
  return out;
}

// A reference to one of the program's objects (a handler) that the stand-in
// holds; how many are held is written at the end, and how many of those it
// let go were still alive then (nobody else should hold a handler).
void count_held(int change);
void count_left_alive();
template <class Interface>
class Held {
 public:
  Held() = default;
  explicit Held(Interface* object) : object_(object) {
    if (object_) count_held(1);
  }
  Held(Held&& other) noexcept : object_(std::move(other.object_)) {}
  Held& operator=(Held&& other) noexcept {
    reset();
    object_ = std::move(other.object_);
    return *this;
  }
  ~Held() { reset(); }
  void reset() {
    if (!object_) return;
    count_held(-1);
    if (object_.Reset() != 0) count_left_alive();
  }
  Interface* get() const { return object_.Get(); }
  explicit operator bool() const { return static_cast<bool>(object_); }

 private:
  ComPtr<Interface> object_;
};

// The runtime's side of the UI thread: its own message-only window, through
// which every completion and event arrives, in order, one callback at a time.
class Runtime {
 public:
  static Runtime& get();
  // On the thread that creates the environment: the UI thread from then on.
  bool start();
  bool on_ui_thread() const { return GetCurrentThreadId() == ui_thread_; }
  // Records a fault when `call` is made from another thread. Every method of
  // the stand-in's objects that does anything starts with it
  // (STANDIN_UI_THREAD): the runtime's objects may be used on the UI thread
  // only.
  void check_thread(const char* call) const;

  // Runs `task` later on the UI thread, after the tasks posted before it.
  void post(std::function<void()> task);
  // Calls one of the program's handlers. Tasks that come due while it runs
  // (the program ran a message loop inside it) wait until it has returned,
  // as the runtime leaves them: that is recorded as a fault.
  void call_handler(const char* name, const std::function<void()>& call);

  // Makes the scenario look again in a little while.
  void poke_later();

  void on_task_message();
  // The process ends: callbacks still queued never run. Dropping them lets
  // go of what they hold, so that what is left held at the end is the
  // program's. On the UI thread only: elsewhere it may be inside one.
  void drop_tasks();

 private:
  DWORD ui_thread_ = 0;
  HWND window_ = nullptr;
  std::deque<std::function<void()>> tasks_;
  int depth_ = 0;             // handlers of the program on the stack
  const char* handler_ = "";  // the outermost of them
  int waiting_ = 0;           // task messages that came while one ran
  bool reported_ = false;     // the fault of this handler is recorded
};

#define STANDIN_UI_THREAD() ::standin::Runtime::get().check_thread(__func__)

// A list of event handlers of one event, as add_/remove_ keep them.
template <class Handler>
class EventList {
 public:
  HRESULT add(Handler* handler, EventRegistrationToken* token) {
    if (handler == nullptr || token == nullptr) return E_POINTER;
    token->value = ++next_;
    entries_.emplace_back(token->value, Held<Handler>(handler));
    return S_OK;
  }
  HRESULT remove(EventRegistrationToken token) {
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
      if (it->first == token.value) {
        entries_.erase(it);
        return S_OK;
      }
    }
    return S_OK;
  }
  void clear() { entries_.clear(); }
  bool empty() const { return entries_.empty(); }
  std::size_t size() const { return entries_.size(); }
  // Invokes every handler with `invoke(handler)`, each as one callback.
  template <class Invoke>
  void raise(const char* name, Invoke invoke) {
    std::vector<ComPtr<Handler>> now;
    for (auto& entry : entries_) now.emplace_back(entry.second.get());
    for (auto& handler : now) {
      Runtime::get().call_handler(name, [&] { invoke(handler.Get()); });
    }
  }

 private:
  std::int64_t next_ = 0;
  std::vector<std::pair<std::int64_t, Held<Handler>>> entries_;
};

class WebView;
class Controller;

// One web view as the scenario sees it.
struct View {
  int index = 0;  // in the order of creation: 0 is the first window
  HWND parent = nullptr;
  HWND child = nullptr;  // the web view's own window inside the parent
  bool closed = false;
  WebView* webview = nullptr;        // not owned
  Controller* controller = nullptr;  // not owned
  std::string source;                // the page shown
  bool loaded = false;               // its navigation has completed
  std::uint64_t navigation = 0;
  // The document shown: a new one with each navigation that commits, and
  // none while its renderer is gone. A message for an earlier one is lost.
  std::uint64_t document = 0;
  int batches = 0;
  // The page's script is busy (the scenario's `busy` step): messages posted
  // to it wait here until it is idle again.
  bool busy = false;
  std::vector<std::function<void()>> waiting;
  std::vector<std::string> scripts;  // added to run on every new document
  std::vector<std::pair<std::wstring, COREWEBVIEW2_WEB_RESOURCE_CONTEXT>> filters;
  std::vector<json> received;   // every message the page took, in order
  bool visible = true;          // as the controller's IsVisible was last set
  POINT told_position{-1, -1};  // where the window was at the last
                                // NotifyParentWindowPositionChanged
};
std::vector<std::shared_ptr<View>>& views();
std::shared_ptr<View> view_at(int index);

// Starts the view's navigation to `uri`; `by_page` when the page itself goes
// there (a link, a script), else the program's Navigate.
void start_navigation(const std::shared_ptr<View>& view, const std::string& uri, bool by_page,
                      bool user);
// The page asks for a window of its own.
void request_new_window(const std::shared_ptr<View>& view, const std::string& uri, bool user);
// The page requests `uri` (an image, a script, a fetch ...).
void request_resource(const std::shared_ptr<View>& view, const std::string& uri);
// The page's bridge posts `text` through chrome.webview.postMessage.
void post_from_page(const std::shared_ptr<View>& view, const std::string& text);
void fail_process(const std::shared_ptr<View>& view, COREWEBVIEW2_PROCESS_FAILED_KIND kind);

// The environment's pieces that the views need.
HRESULT create_response(IStream* content, int status, LPCWSTR reason, LPCWSTR headers,
                        ICoreWebView2WebResourceResponse** out);
void create_controller(HWND parent,
                       ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* done);

// The scenario: loaded once; `poke` makes it look again at what it waits for.
void load_scenario();
void poke_scenario();
// The browser version the scenario gives (empty: none installed).
std::string scenario_version();

}  // namespace standin
