#include "webview.h"

#include <algorithm>
#include <cwctype>

namespace standin {
namespace {

// Class of the child window that each controller puts inside the program's parent window; it is
// registered once, on first use.
constexpr wchar_t kViewClass[] = L"QuillarkStandInView";
// What the page's bridge posts back after taking a batch; deliver_to_page sends it only when the
// program has added scripts.
constexpr char kBatchDone[] = R"({"kind":"batch-done"})";

// The view's window draws and handles nothing itself: every message gets default processing.
LRESULT CALLBACK view_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  return DefWindowProcW(hwnd, message, wparam, lparam);
}

// The registration result is kept in a static, so a registration that failed is not tried again
// and every later call returns nullptr. The window starts at zero size; put_Bounds sizes it.
HWND create_view_window(HWND parent) {
  static const bool registered = [] {
    WNDCLASSEXW window_class{};
    window_class.cbSize = sizeof window_class;
    window_class.lpfnWndProc = view_proc;
    window_class.hInstance = GetModuleHandleW(nullptr);
    window_class.lpszClassName = kViewClass;
    return RegisterClassExW(&window_class) != 0;
  }();
  if (!registered) return nullptr;
  return CreateWindowExW(0, kViewClass, L"", WS_CHILD | WS_VISIBLE, 0, 0, 0, 0, parent, nullptr,
                         GetModuleHandleW(nullptr), nullptr);
}

// A filter's wildcard match: '*' stands for any run of characters.
bool matches(const wchar_t* pattern, const wchar_t* text) {
  // An exhausted pattern matches only an exhausted text, so the match covers the whole address,
  // not a prefix.
  if (*pattern == L'\0') return *text == L'\0';
  if (*pattern == L'*')
    return matches(pattern + 1, text) || (*text != L'\0' && matches(pattern, text + 1));
  return *text != L'\0' && std::towlower(*pattern) == std::towlower(*text) &&
         matches(pattern + 1, text + 1);
}

// True when any of the view's filters has this context (or ALL) and a pattern matching the whole
// address. Filters are tried in the order they were added; duplicates change nothing.
bool filtered(const View& view, const std::string& uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context) {
  std::wstring wide = widen(uri);
  for (const auto& [pattern, kind] : view.filters) {
    if ((kind == COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL || kind == context) &&
        matches(pattern.c_str(), wide.c_str())) {
      return true;
    }
  }
  return false;
}

// What the page asks for, by the address's file type.
COREWEBVIEW2_WEB_RESOURCE_CONTEXT context_of(const std::string& uri) {
  // The query and fragment are cut first, so "app.js?v=2" is checked as "app.js" and comes out as
  // SCRIPT. The suffix test is case-sensitive ("APP.JS" is FETCH), and ".woff2" needs its own test
  // because it does not end in ".woff". Documents never come from here: start_navigation gives
  // that context itself.
  std::string path = uri.substr(0, uri.find_first_of("?#"));
  auto ends = [&](const char* suffix) {
    std::string s = suffix;
    return path.size() >= s.size() && path.compare(path.size() - s.size(), s.size(), s) == 0;
  };
  if (ends(".js")) return COREWEBVIEW2_WEB_RESOURCE_CONTEXT_SCRIPT;
  if (ends(".css")) return COREWEBVIEW2_WEB_RESOURCE_CONTEXT_STYLESHEET;
  if (ends(".svg") || ends(".png")) return COREWEBVIEW2_WEB_RESOURCE_CONTEXT_IMAGE;
  if (ends(".woff") || ends(".woff2") || ends(".ttf") || ends(".eot")) {
    return COREWEBVIEW2_WEB_RESOURCE_CONTEXT_FONT;
  }
  return COREWEBVIEW2_WEB_RESOURCE_CONTEXT_FETCH;
}

// Asks the program for `uri` through the filter and records its answer; the
// status, 0 when it gave none.
int serve(const std::shared_ptr<View>& view, const std::string& uri,
          COREWEBVIEW2_WEB_RESOURCE_CONTEXT context) {
  // One "resource" line is recorded either way; a request that no filter catches never reaches the
  // program's handlers and gives 0.
  json line = {{"action", "resource"},
               {"view", view->index},
               {"uri", uri},
               {"context", static_cast<int>(context)}};
  if (!filtered(*view, uri, context)) {
    line["filtered"] = false;
    record(line);
    return 0;
  }
  // All handlers get the same arguments object, so the response read below is whatever it holds
  // once every handler has run.
  auto args = make<WebResourceRequestedArgs>(uri, context);
  view->webview->web_resource_requested.raise(
      "WebResourceRequested", [&](ICoreWebView2WebResourceRequestedEventHandler* handler) {
        handler->Invoke(view->webview, args.Get());
      });
  line["filtered"] = true;
  int status = 0;
  // The status comes from the response's own description. No response leaves 0, which
  // start_navigation takes as a failed document, since 0 is outside 200 to 299.
  if (auto* response = static_cast<WebResourceResponse*>(args->response())) {
    line["response"] = response->describe();
    status = line["response"]["status"].get<int>();
  } else {
    line["response"] = nullptr;
  }
  record(line);
  return status;
}

// Only a success changes the document and source and raises SourceChanged and ContentLoading;
// NavigationCompleted is raised either way. `loaded` is set after the handlers have returned, so a
// wait_page step sees it only then, and poke_scenario has the scenario look again.
void complete_navigation(const std::shared_ptr<View>& view, const std::string& uri,
                         std::uint64_t id, bool success, COREWEBVIEW2_WEB_ERROR_STATUS status) {
  if (view->closed || view->webview == nullptr) return;
  WebView* webview = view->webview;
  if (success) {
    // The new document replaces the old one: what was posted to that is lost.
    ++view->document;
    view->source = uri;
    auto changed = make<SourceChangedArgs>();
    webview->source_changed.raise("SourceChanged", [&](ICoreWebView2SourceChangedEventHandler* h) {
      h->Invoke(webview, changed.Get());
    });
    auto loading = make<ContentLoadingArgs>(id);
    webview->content_loading.raise(
        "ContentLoading",
        [&](ICoreWebView2ContentLoadingEventHandler* h) { h->Invoke(webview, loading.Get()); });
  }
  auto completed = make<NavigationCompletedArgs>(success, status, id);
  webview->navigation_completed.raise("NavigationCompleted",
                                      [&](ICoreWebView2NavigationCompletedEventHandler* h) {
                                        h->Invoke(webview, completed.Get());
                                      });
  // A failed or cancelled navigation leaves the view not loaded, as start_navigation already set
  // it.
  view->loaded = success;
  record({{"action", "page"}, {"view", view->index}, {"uri", uri}, {"success", success}});
  poke_scenario();
}

// A batch that the program posted reaches the page: unless the document it
// was posted to is gone, or the page's script is still busy (then it waits).
void deliver_to_page(const std::shared_ptr<View>& view, const json& messages, int batch,
                     std::uint64_t document) {
  // A batch for a closed view disappears without a record line.
  if (view->closed) return;
  // The document it was posted to has been replaced, by a committed navigation or a process
  // failure.
  if (document != view->document) {
    record({{"action", "batch_lost"}, {"view", view->index}, {"batch", batch}});
    poke_scenario();
    return;
  }
  // The closure keeps the original document number: when a navigation commits before the `idle`
  // step, its rerun records batch_lost instead.
  if (view->busy) {
    view->waiting.push_back(
        [view, messages, batch, document] { deliver_to_page(view, messages, batch, document); });
    poke_scenario();
    return;
  }
  // Each message is recorded on its own and appended to `received`, where the scenario's
  // wait_answer looks for its id.
  for (const auto& one : messages) {
    record({{"action", "page_receives"},
            {"view", view->index},
            {"batch", batch},
            {"source", view->source},
            {"message", one}});
    view->received.push_back(one);
  }
  // Having run it, the bridge says so.
  if (!view->scripts.empty()) post_from_page(view, kBatchDone);
  poke_scenario();
}

}  // namespace

// --- navigation, as the runtime runs it ------------------------------------

void start_navigation(const std::shared_ptr<View>& view, const std::string& uri, bool by_page,
                      bool user) {
  // Each navigation gets a new id; only the newest passes the id check before the document fetch,
  // so a later navigation cuts off the fetch of an earlier one. Its NavigationStarting, and a
  // cancelled completion, are still raised.
  std::uint64_t id = ++view->navigation;
  // Cleared at once, so a wait_page step stops being satisfied from the moment a navigation
  // starts.
  view->loaded = false;
  // Only the page's own navigations are recorded here; Navigate and Reload record theirs
  // themselves.
  if (by_page) {
    record({{"action", "page_navigates"}, {"view", view->index}, {"uri", uri}, {"user", user}});
  }
  // Three posted hops (starting, document, completion) let callbacks queued meanwhile run in
  // between, one at a time, as the runtime's events come.
  Runtime::get().post([view, uri, user, id] {
    if (view->closed || view->webview == nullptr) return;
    WebView* webview = view->webview;
    auto args = make<NavigationStartingArgs>(uri, user, id);
    webview->navigation_starting.raise(
        "NavigationStarting",
        [&](ICoreWebView2NavigationStartingEventHandler* h) { h->Invoke(webview, args.Get()); });
    record({{"action", "navigation_starting"},
            {"view", view->index},
            {"uri", uri},
            {"user", user},
            {"cancel", args->cancelled()}});
    // A cancel completes as OPERATION_CANCELED, in its own later task and without the id check, so
    // it is raised even when a newer navigation has begun.
    if (args->cancelled()) {
      Runtime::get().post([view, uri, id] {
        complete_navigation(view, uri, id, false, COREWEBVIEW2_WEB_ERROR_STATUS_OPERATION_CANCELED);
      });
      return;
    }
    Runtime::get().post([view, uri, id] {
      if (view->closed || view->webview == nullptr || id != view->navigation) return;
      // Our origin's document comes from the program's filter; other
      // addresses are taken as found.
      int status = 200;
      // When the program's filter catches the document, its answer decides: a 404 or no response
      // at all (0) fails the navigation with CONNECTION_ABORTED. Addresses that no filter catches
      // succeed with 200.
      if (filtered(*view, uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT_DOCUMENT)) {
        status = serve(view, uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT_DOCUMENT);
      }
      bool success = status >= 200 && status < 300;
      Runtime::get().post([view, uri, id, success] {
        complete_navigation(view, uri, id, success,
                            success ? COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN
                                    : COREWEBVIEW2_WEB_ERROR_STATUS_CONNECTION_ABORTED);
      });
    });
  });
}

// The handlers' answers are only recorded: nothing opens either way, whether Handled or NewWindow
// was set.
void request_new_window(const std::shared_ptr<View>& view, const std::string& uri, bool user) {
  Runtime::get().post([view, uri, user] {
    if (view->closed || view->webview == nullptr) return;
    WebView* webview = view->webview;
    auto args = make<NewWindowArgs>(uri, user);
    webview->new_window_requested.raise(
        "NewWindowRequested",
        [&](ICoreWebView2NewWindowRequestedEventHandler* h) { h->Invoke(webview, args.Get()); });
    // Neither handled nor given a web view: the runtime would open a popup.
    record({{"action", "new_window"},
            {"view", view->index},
            {"uri", uri},
            {"user", user},
            {"handled", args->handled()},
            {"new_window", args->new_window()}});
  });
}

// The resource context is guessed from the address's file type; only filtered requests reach the
// program.
void request_resource(const std::shared_ptr<View>& view, const std::string& uri) {
  Runtime::get().post([view, uri] {
    if (view->closed || view->webview == nullptr) return;
    serve(view, uri, context_of(uri));
  });
}

// The document is taken when the page posts, not when the message arrives: a navigation committed
// in between makes it "page_post_lost".
void post_from_page(const std::shared_ptr<View>& view, const std::string& text) {
  Runtime::get().post([view, text, document = view->document] {
    if (view->closed || view->webview == nullptr) return;
    // A message of a document that has gone meanwhile reaches nobody.
    if (document != view->document) {
      record({{"action", "page_post_lost"}, {"view", view->index}, {"message", text}});
      return;
    }
    WebView* webview = view->webview;
    record({{"action", "page_posts"}, {"view", view->index}, {"message", text}});
    // The message's source is the page shown when it is delivered.
    auto args = make<WebMessageArgs>(view->source, text);
    webview->web_message_received.raise(
        "WebMessageReceived", [&](ICoreWebView2WebMessageReceivedEventHandler* h) {
          // Here the handler's result is checked, and recorded when it is a failure.
          record_failed_handler("WebMessageReceived", h->Invoke(webview, args.Get()));
        });
  });
}

// Only the ends of the render and browser processes raise the document number; other kinds leave
// the page, and messages still on their way arrive. `loaded` is not changed.
void fail_process(const std::shared_ptr<View>& view, COREWEBVIEW2_PROCESS_FAILED_KIND kind) {
  Runtime::get().post([view, kind] {
    if (view->closed || view->webview == nullptr) return;
    WebView* webview = view->webview;
    record({{"action", "process_failed"}, {"view", view->index}, {"kind", static_cast<int>(kind)}});
    // The renderer is gone with its document; the browser's end takes every
    // document along.
    if (kind == COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED ||
        kind == COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED) {
      ++view->document;
    }
    auto args = make<ProcessFailedArgs>(kind);
    webview->process_failed.raise("ProcessFailed", [&](ICoreWebView2ProcessFailedEventHandler* h) {
      h->Invoke(webview, args.Get());
    });
  });
}

// --- the web view ---------------------------------------------------------

WebView::WebView(std::shared_ptr<View> view) : Object("WebView"), view_(std::move(view)) {
  // The View keeps a pointer it does not own; the destructor clears it, so queued tasks that check
  // `webview == nullptr` stop using the object once it is freed.
  view_->webview = this;
}

WebView::~WebView() {
  view_->webview = nullptr;
}

// The thread check runs first and only records; the call goes on from another thread all the same.
bool WebView::closed(const char* call) const {
  Runtime::get().check_thread(call);
  if (!view_->closed) return false;
  // After Close every method fails: a program that still calls one has lost
  // track of its web view.
  record_fault("called after Close", {{"view", view_->index}, {"call", call}});
  return true;
}

// A failure named "add_<event>" (for example "add_WebMessageReceived") returns its hr whatever
// kind it is. The record comes before the list's own checks, so a null handler is recorded too and
// then answered E_POINTER.
template <class Handler>
HRESULT WebView::add(const char* event, EventList<Handler>& list, Handler* handler,
                     EventRegistrationToken* token) {
  if (closed(event)) return kClosedView;
  if (auto failure = failure_for(std::string("add_") + event)) return failure->hr;
  record({{"action", "add_handler"}, {"view", view_->index}, {"event", event}});
  return list.add(handler, token);
}

template <class Handler>
HRESULT WebView::remove(const char* event, EventList<Handler>& list, EventRegistrationToken token) {
  if (closed(event)) return kClosedView;
  return list.remove(token);
}

HRESULT WebView::no(const char* call, BOOL* value) const {
  if (closed(call)) return kClosedView;
  return value_out(value, FALSE);
}

// The null check comes before the closed check, so a null pointer is not recorded as a call after
// Close. The settings object is made once and shared; CopyTo gives the caller its own reference.
HRESULT WebView::get_Settings(ICoreWebView2Settings** settings) {
  if (settings == nullptr) return E_POINTER;
  if (closed("get_Settings")) return kClosedView;
  if (!settings_) settings_ = make<Settings>(view_->index);
  return settings_.CopyTo(settings);
}

HRESULT WebView::get_Source(LPWSTR* uri) {
  if (closed("get_Source")) return kClosedView;
  return copy_out(view_->source, uri);
}

// The record comes before the failure check, so a failed Navigate is in the record too.
HRESULT WebView::Navigate(LPCWSTR uri) {
  if (uri == nullptr) return E_INVALIDARG;
  if (closed("Navigate")) return kClosedView;
  std::string address = narrow(uri);
  record({{"action", "navigate"}, {"view", view_->index}, {"uri", address}});
  if (auto failure = failure_for("navigate")) return failure->hr;
  start_navigation(view_, address, false, false);
  return S_OK;
}

// A "call" failure returns its hr right away and keeps no handler. A "held" one completes on
// release with S_OK. "never" keeps the handler for good, and any other kind completes later with
// its hr and without the script.
HRESULT WebView::AddScriptToExecuteOnDocumentCreated(
    LPCWSTR script, ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* done) {
  if (script == nullptr) return E_INVALIDARG;
  if (closed("AddScriptToExecuteOnDocumentCreated")) return kClosedView;
  std::string text = narrow(script);
  record({{"action", "add_script"}, {"view", view_->index}, {"length", text.size()}});
  auto failure = failure_for("script");
  if (failure && failure->how == Failure::How::call) return failure->hr;
  // The Held lives in a shared_ptr because a std::function must be copyable and Held can only be
  // moved.
  auto handler =
      std::make_shared<Held<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler>>(
          done);
  auto complete = [view = view_, text, handler, failure] {
    HRESULT result = failure && failure->how != Failure::How::held ? failure->hr : S_OK;
    if (SUCCEEDED(result)) view->scripts.push_back(text);
    record({{"action", "script_added"}, {"view", view->index}, {"result", hresult_text(result)}});
    // With no handler the script is still added; nothing is called.
    if (!*handler) return;
    // The id is the number of scripts after adding: "1" for the first. A failed completion passes
    // no id.
    std::wstring id = std::to_wstring(view->scripts.size());
    Runtime::get().call_handler("AddScriptToExecuteOnDocumentCreatedCompleted", [&] {
      handler->get()->Invoke(result, SUCCEEDED(result) ? id.c_str() : nullptr);
    });
    // Lets go of the handler right after the one call; if the program still holds it, that counts
    // as left alive.
    handler->reset();
  };
  if (failure && failure->how == Failure::How::never) {
    // Kept, never called: what the end's count shows.
    static auto& kept = *new std::vector<
        std::shared_ptr<Held<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler>>>;
    kept.push_back(handler);
  } else if (failure && failure->how == Failure::How::held) {
    hold_completion("script", std::move(complete));
  } else {
    Runtime::get().post(std::move(complete));
  }
  return S_OK;
}

HRESULT WebView::Reload() {
  if (closed("Reload")) return kClosedView;
  record({{"action", "reload"}, {"view", view_->index}});
  // The current source is navigated to again as the program's own navigation: no page_navigates
  // line, with a new navigation id.
  start_navigation(view_, view_->source, false, false);
  return S_OK;
}

HRESULT WebView::PostWebMessageAsJson(LPCWSTR message) {
  if (message == nullptr) return E_INVALIDARG;
  if (closed("PostWebMessageAsJson")) return kClosedView;
  // Parsed without exceptions: text that is not JSON gives a discarded value.
  json parsed = json::parse(narrow(message), nullptr, false);
  if (parsed.is_discarded()) {
    record_fault("not JSON posted to the page",
                 {{"view", view_->index}, {"text", narrow(message)}});
    return E_INVALIDARG;
  }
  // Batches are counted per view, from 1, and only for text that was JSON.
  int batch = ++view_->batches;
  // The page's bridge takes a batch, an array of messages, in order.
  json messages = parsed.is_array() ? parsed : json::array({parsed});
  record({{"action", "post_json"},
          {"view", view_->index},
          {"batch", batch},
          {"messages", messages.size()}});
  // The message arrives later, at the document shown now: when a navigation
  // has replaced that by then, it is lost (as documented).
  Runtime::get().post(
      [view = view_, messages = std::move(messages), batch, document = view_->document] {
        deliver_to_page(view, messages, batch, document);
      });
  return S_OK;
}

// String messages are only recorded: they never enter `received`, so no wait_answer step sees
// them.
HRESULT WebView::PostWebMessageAsString(LPCWSTR message) {
  if (message == nullptr) return E_INVALIDARG;
  if (closed("PostWebMessageAsString")) return kClosedView;
  record({{"action", "page_receives_string"}, {"view", view_->index}, {"text", narrow(message)}});
  return S_OK;
}

HRESULT WebView::OpenDevToolsWindow() {
  if (closed("OpenDevToolsWindow")) return kClosedView;
  record({{"action", "open_devtools"}, {"view", view_->index}});
  return S_OK;
}

// The filter is recorded before the failure check; a "filter" failure returns its hr and adds
// nothing.
HRESULT WebView::AddWebResourceRequestedFilter(LPCWSTR uri,
                                               COREWEBVIEW2_WEB_RESOURCE_CONTEXT context) {
  if (uri == nullptr) return E_INVALIDARG;
  if (closed("AddWebResourceRequestedFilter")) return kClosedView;
  record({{"action", "filter"},
          {"view", view_->index},
          {"uri", narrow(uri)},
          {"context", static_cast<int>(context)}});
  if (auto failure = failure_for("filter")) return failure->hr;
  view_->filters.emplace_back(uri, context);
  return S_OK;
}

HRESULT WebView::RemoveWebResourceRequestedFilter(LPCWSTR uri,
                                                  COREWEBVIEW2_WEB_RESOURCE_CONTEXT context) {
  if (closed(__func__)) return kClosedView;
  if (uri == nullptr) return E_INVALIDARG;
  auto& filters = view_->filters;
  // Only the exact text and context of an added filter are removed (no wildcard matching);
  // E_INVALIDARG when none is there.
  auto it = std::find(filters.begin(), filters.end(), std::make_pair(std::wstring(uri), context));
  if (it == filters.end()) return E_INVALIDARG;
  filters.erase(it);
  return S_OK;
}

// Clearing each list drops the Held references: each one lowers the held count and counts as left
// alive when the program still holds that handler.
void WebView::release_handlers() {
  navigation_starting.clear();
  content_loading.clear();
  source_changed.clear();
  history_changed.clear();
  navigation_completed.clear();
  frame_navigation_starting.clear();
  frame_navigation_completed.clear();
  script_dialog_opening.clear();
  permission_requested.clear();
  process_failed.clear();
  web_message_received.clear();
  new_window_requested.clear();
  document_title_changed.clear();
  full_screen_changed.clear();
  web_resource_requested.clear();
  window_close_requested.clear();
}

// --- the controller -------------------------------------------------------

Controller::Controller(std::shared_ptr<View> view, ComPtr<WebView> webview)
    : Object("Controller"), view_(std::move(view)), webview_(std::move(webview)) {
  // From now on the scenario's wait_views counts this view as made; it stays counted once closed.
  view_->controller = this;
}

// A close here leaves no "close" line in the record, and is a no-op when Close came first.
Controller::~Controller() {
  // The last reference gone closes the web view, as Close does.
  close();
  view_->controller = nullptr;
}

// Thread check first, then the fault for a call after Close, as on the web view.
bool Controller::closed(const char* call) const {
  Runtime::get().check_thread(call);
  if (!view_->closed) return false;
  record_fault("called after Close", {{"view", view_->index}, {"call", call}});
  return true;
}

HRESULT Controller::get_IsVisible(BOOL* visible) {
  if (closed(__func__)) return kClosedView;
  if (visible == nullptr) return E_POINTER;
  *visible = view_->child != nullptr && IsWindowVisible(view_->child);
  return S_OK;
}

HRESULT Controller::put_IsVisible(BOOL visible) {
  if (closed(__func__)) return kClosedView;
  record({{"action", "visible"}, {"view", view_->index}, {"value", visible != FALSE}});
  // SW_SHOWNA shows the web view's window without activating it.
  ShowWindow(view_->child, visible ? SW_SHOWNA : SW_HIDE);
  view_->visible = visible != FALSE;
  poke_scenario();
  return S_OK;
}

// The parent's outer top-left corner, kept for the scenario's wait_moved step.
HRESULT Controller::NotifyParentWindowPositionChanged() {
  if (closed(__func__)) return kClosedView;
  RECT outer{};
  GetWindowRect(view_->parent, &outer);
  view_->told_position = {outer.left, outer.top};
  record(
      {{"action", "parent_moved"}, {"view", view_->index}, {"position", {outer.left, outer.top}}});
  poke_scenario();
  return S_OK;
}

HRESULT Controller::get_Bounds(RECT* bounds) {
  if (closed(__func__)) return kClosedView;
  if (bounds == nullptr) return E_POINTER;
  *bounds = bounds_;
  return S_OK;
}

// The throw comes before anything changes: the first throwing call leaves the bounds as they were,
// and the exception leaves through the COM method into the program's code.
HRESULT Controller::put_Bounds(RECT bounds) {
  if (closed(__func__)) return kClosedView;
  throw_if_asked("put_Bounds");
  bounds_ = bounds;
  record({{"action", "bounds"},
          {"view", view_->index},
          {"rect", {bounds.left, bounds.top, bounds.right, bounds.bottom}}});
  // Width and height come from the rectangle's edges; the child window is repainted.
  MoveWindow(view_->child, bounds.left, bounds.top, bounds.right - bounds.left,
             bounds.bottom - bounds.top, TRUE);
  return S_OK;
}

HRESULT Controller::get_ZoomFactor(double* zoom) {
  if (closed(__func__)) return kClosedView;
  if (zoom == nullptr) return E_POINTER;
  *zoom = zoom_;
  return S_OK;
}

HRESULT Controller::put_ZoomFactor(double zoom) {
  if (closed(__func__)) return kClosedView;
  zoom_ = zoom;
  record({{"action", "zoom"}, {"view", view_->index}, {"value", zoom}});
  return S_OK;
}

// The zoom is set first, so when put_Bounds throws, the zoom has changed already.
HRESULT Controller::SetBoundsAndZoomFactor(RECT bounds, double zoom) {
  if (closed(__func__)) return kClosedView;
  put_ZoomFactor(zoom);
  return put_Bounds(bounds);
}

// The record says whether the focus really landed on the web view's window.
HRESULT Controller::MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON reason) {
  if (closed(__func__)) return kClosedView;
  // The web view's own window takes the keyboard focus.
  SetFocus(view_->child);
  record({{"action", "move_focus"},
          {"view", view_->index},
          {"reason", static_cast<int>(reason)},
          {"focused", GetFocus() == view_->child}});
  poke_scenario();
  return S_OK;
}

HRESULT Controller::get_ParentWindow(HWND* parent) {
  if (closed(__func__)) return kClosedView;
  if (parent == nullptr) return E_POINTER;
  *parent = view_->parent;
  return S_OK;
}

// A second Close finds the view closed, records the fault and returns kClosedView.
HRESULT Controller::Close() {
  // Closing twice is a call after Close too.
  if (closed(__func__)) return kClosedView;
  record({{"action", "close"}, {"view", view_->index}});
  close();
  return S_OK;
}

// Marked closed first, so tasks already queued for this view find it closed and do nothing.
void Controller::close() {
  if (view_->closed) return;
  view_->closed = true;
  // A closed web view holds none of the program's handlers.
  if (webview_) webview_->release_handlers();
  zoom_changed_.clear();
  move_focus_requested_.clear();
  got_focus_.clear();
  lost_focus_.clear();
  accelerator_key_pressed_.clear();
  if (view_->child != nullptr && IsWindow(view_->child)) DestroyWindow(view_->child);
  view_->child = nullptr;
  // Drops the controller's reference to the web view; the WebView object lives on only while the
  // program holds it, and then view->webview still points to it, which is why tasks check `closed`
  // as well.
  webview_.Reset();
  poke_scenario();
}

// The out pointer is cleared first, so a failing call still leaves it null.
HRESULT Controller::get_CoreWebView2(ICoreWebView2** webview) {
  if (webview == nullptr) return E_POINTER;
  *webview = nullptr;
  if (closed(__func__) || !webview_) return kClosedView;
  return webview_.CopyTo(webview);
}

// --- creating a controller --------------------------------------------------

void create_controller(HWND parent,
                       ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* done) {
  // View records are never removed: the index is the position in views(), 0 for the first window
  // made.
  auto view = std::make_shared<View>();
  view->index = static_cast<int>(views().size());
  view->parent = parent;
  view->source = "about:blank";
  views().push_back(view);
  record({{"action", "create_controller"},
          {"view", view->index},
          {"window", describe_window(parent)}});
  auto failure = failure_for("controller");
  // The user closes the window while its web view is being made.
  if (failure && failure->how == Failure::How::close_window) PostMessageW(parent, WM_CLOSE, 0, 0);
  auto handler =
      std::make_shared<Held<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>>(done);
  // The result is decided in order: a "completion" failure's hr, E_ABORT when the parent has gone,
  // then a failure to make the child window.
  auto complete = [view, handler, failure] {
    HRESULT result = S_OK;
    if (failure && failure->how == Failure::How::completion) result = failure->hr;
    if (!IsWindow(view->parent)) result = E_ABORT;
    ComPtr<Controller> controller;
    if (SUCCEEDED(result)) {
      view->child = create_view_window(view->parent);
      if (view->child == nullptr) result = HRESULT_FROM_WIN32(GetLastError());
    }
    // The Controller gets its own WebView. Once this task ends, its local reference goes; if the
    // program kept none, the Controller's destructor closes the view at once.
    if (SUCCEEDED(result)) controller = make<Controller>(view, make<WebView>(view));
    record({{"action", "controller_created"},
            {"view", view->index},
            {"result", hresult_text(result)},
            {"window", IsWindow(view->parent) ? describe_window(view->parent) : json(nullptr)}});
    // The handler is called on failure too, with no controller; its own failing result is
    // recorded.
    Runtime::get().call_handler("CreateCoreWebView2ControllerCompleted", [&] {
      record_failed_handler("CreateCoreWebView2ControllerCompleted",
                            handler->get()->Invoke(result, controller.Get()));
    });
    handler->reset();
    poke_scenario();
  };
  // Kept for good and never called, so the end's count of held handlers shows it.
  if (failure && failure->how == Failure::How::never) {
    static auto& kept = *new std::vector<
        std::shared_ptr<Held<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>>>;
    kept.push_back(handler);
  } else if (failure && failure->how == Failure::How::held) {
    hold_completion("controller", std::move(complete));
  } else {
    Runtime::get().post(std::move(complete));
  }
}

// --- what a window shows ----------------------------------------------------

namespace {

// Null when there is no icon or no colour bitmap. The bitmaps GetIconInfo gives belong to the
// caller and are deleted at the end.
json icon_pixels(HICON icon) {
  if (icon == nullptr) return nullptr;
  ICONINFO info{};
  if (!GetIconInfo(icon, &info)) return nullptr;
  json out = nullptr;
  BITMAP bitmap{};
  if (info.hbmColor != nullptr && GetObjectW(info.hbmColor, sizeof bitmap, &bitmap) != 0) {
    BITMAPINFO format{};
    format.bmiHeader.biSize = sizeof format.bmiHeader;
    format.bmiHeader.biWidth = bitmap.bmWidth;
    // A negative height asks for rows from the top down.
    format.bmiHeader.biHeight = -bitmap.bmHeight;  // top-down
    format.bmiHeader.biPlanes = 1;
    format.bmiHeader.biBitCount = 32;
    format.bmiHeader.biCompression = BI_RGB;
    // Four bytes for each pixel of a 32-bit copy.
    std::string pixels(static_cast<std::size_t>(bitmap.bmWidth) * bitmap.bmHeight * 4, '\0');
    HDC screen = GetDC(nullptr);
    int rows = GetDIBits(screen, info.hbmColor, 0, bitmap.bmHeight, pixels.data(), &format,
                         DIB_RGB_COLORS);
    ReleaseDC(nullptr, screen);
    // Pixels are reported only when every row was copied.
    if (rows == bitmap.bmHeight) {
      // BGRA to RGBA, as hex.
      static const char digits[] = "0123456789abcdef";
      std::string hex;
      hex.reserve(pixels.size() * 2);
      for (std::size_t i = 0; i < pixels.size(); i += 4) {
        // In memory a pixel is B, G, R, A; taking bytes 2, 1, 0, 3 writes R, G, B, A. Bytes 10 20
        // 30 ff give "302010ff".
        for (std::size_t k : {i + 2, i + 1, i, i + 3}) {
          auto byte = static_cast<unsigned char>(pixels[k]);
          hex += digits[byte >> 4];
          hex += digits[byte & 15];
        }
      }
      out = {{"width", bitmap.bmWidth}, {"height", bitmap.bmHeight}, {"rgba", hex}};
    }
  }
  if (info.hbmColor != nullptr) DeleteObject(info.hbmColor);
  if (info.hbmMask != nullptr) DeleteObject(info.hbmMask);
  return out;
}

}  // namespace

// The client area that a window of `style` gets here when sized for 1024 x 800
// the documented way (AdjustWindowRectEx): Wine's frame can take more.
json reference_client(DWORD style) {
  // A throwaway window of the same style, sized for a 1024 x 800 client area as AdjustWindowRectEx
  // says, then destroyed: its client area is what this system really gives.
  static const bool registered = [] {
    WNDCLASSEXW window_class{};
    window_class.cbSize = sizeof window_class;
    window_class.lpfnWndProc = DefWindowProcW;
    window_class.hInstance = GetModuleHandleW(nullptr);
    window_class.lpszClassName = L"QuillarkStandInReference";
    return RegisterClassExW(&window_class) != 0;
  }();
  if (!registered) return nullptr;
  // Sized for no menu and no extended style.
  RECT frame{0, 0, 1024, 800};
  AdjustWindowRectEx(&frame, style, FALSE, 0);
  HWND reference =
      CreateWindowExW(0, L"QuillarkStandInReference", L"", style, CW_USEDEFAULT, CW_USEDEFAULT,
                      frame.right - frame.left, frame.bottom - frame.top, nullptr, nullptr,
                      GetModuleHandleW(nullptr), nullptr);
  if (reference == nullptr) return nullptr;
  RECT client{};
  GetClientRect(reference, &client);
  DestroyWindow(reference);
  // Answered as [width, height].
  return {client.right - client.left, client.bottom - client.top};
}

json describe_window(HWND window) {
  wchar_t title[512] = L"";
  GetWindowTextW(window, title, 512);
  wchar_t class_name[256] = L"";
  GetClassNameW(window, class_name, 256);
  RECT client{};
  GetClientRect(window, &client);
  LONG_PTR style = GetWindowLongPtrW(window, GWL_STYLE);
  // The inner size that the window's outer size stands for by the system's
  // own frame measure (what a program sizes its window by).
  RECT outer{};
  GetWindowRect(window, &outer);
  // Adjusting an empty rectangle gives the frame alone, so the outer size minus it is the inner
  // size a program would size by. An outer width of 1040 with a frame of 16 gives 1024.
  RECT frame{0, 0, 0, 0};
  AdjustWindowRectEx(&frame, static_cast<DWORD>(style), FALSE,
                     static_cast<DWORD>(GetWindowLongPtrW(window, GWL_EXSTYLE)));
  // Only the big icon is reported pixel by pixel; for the small one, whether it is set.
  auto big = reinterpret_cast<HICON>(SendMessageW(window, WM_GETICON, ICON_BIG, 0));
  auto small = reinterpret_cast<HICON>(SendMessageW(window, WM_GETICON, ICON_SMALL, 0));
  return {{"title", narrow(title)},
          {"class", narrow(class_name)},
          {"client", {client.right - client.left, client.bottom - client.top}},
          {"reference_client",
           reference_client(static_cast<DWORD>(style) & ~static_cast<DWORD>(WS_VISIBLE))},
          {"inner_by_frame",
           {(outer.right - outer.left) - (frame.right - frame.left),
            (outer.bottom - outer.top) - (frame.bottom - frame.top)}},
          {"visible", IsWindowVisible(window) != FALSE},
          {"caption", (style & WS_CAPTION) == WS_CAPTION},
          {"sizable", (style & WS_THICKFRAME) != 0},
          {"minimize_box", (style & WS_MINIMIZEBOX) != 0},
          {"maximize_box", (style & WS_MAXIMIZEBOX) != 0},
          {"icon_big", icon_pixels(big)},
          {"icon_small", small != nullptr}};
}

}  // namespace standin
