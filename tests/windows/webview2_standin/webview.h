// The controller and the web view of one window.
#pragma once

#include "objects.h"

namespace standin {

// The runtime's answer to a call on a closed web view.
inline const HRESULT kClosedView = HRESULT_FROM_WIN32(ERROR_INVALID_STATE);

// Implements ICoreWebView2 over a shared View. Each add_/remove_ pair funnels into the private add
// and remove templates, passing the event's name and the matching public EventList. Many small
// methods first call closed(__func__); on a closed view they answer kClosedView, and otherwise
// they succeed without doing more. A group of methods returns E_NOTIMPL at once, before any such
// check.
class WebView final : public Object<ICoreWebView2> {
 public:
  // explicit, so a shared_ptr<View> never turns into a web view by implicit conversion.
  explicit WebView(std::shared_ptr<View> view);
  ~WebView() override;

  HRESULT STDMETHODCALLTYPE get_Settings(ICoreWebView2Settings** settings) override;
  HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* uri) override;
  HRESULT STDMETHODCALLTYPE Navigate(LPCWSTR uri) override;
  // NavigateToString answers E_NOTIMPL whatever the state: unlike the methods guarded by closed,
  // it records nothing on a closed view.
  HRESULT STDMETHODCALLTYPE NavigateToString(LPCWSTR) override { return E_NOTIMPL; }
  // add and remove receive the literal name here, not __func__, so add_NavigationStarting and
  // remove_NavigationStarting both pass the same name, "NavigationStarting"; every other event
  // pair below follows this pattern.
  HRESULT STDMETHODCALLTYPE add_NavigationStarting(ICoreWebView2NavigationStartingEventHandler* h,
                                                   EventRegistrationToken* t) override {
    return add("NavigationStarting", navigation_starting, h, t);
  }
  HRESULT STDMETHODCALLTYPE remove_NavigationStarting(EventRegistrationToken t) override {
    return remove("NavigationStarting", navigation_starting, t);
  }
  HRESULT STDMETHODCALLTYPE add_ContentLoading(ICoreWebView2ContentLoadingEventHandler* h,
                                               EventRegistrationToken* t) override {
    return add("ContentLoading", content_loading, h, t);
  }
  HRESULT STDMETHODCALLTYPE remove_ContentLoading(EventRegistrationToken t) override {
    return remove("ContentLoading", content_loading, t);
  }
  HRESULT STDMETHODCALLTYPE add_SourceChanged(ICoreWebView2SourceChangedEventHandler* h,
                                              EventRegistrationToken* t) override {
    return add("SourceChanged", source_changed, h, t);
  }
  HRESULT STDMETHODCALLTYPE remove_SourceChanged(EventRegistrationToken t) override {
    return remove("SourceChanged", source_changed, t);
  }
  HRESULT STDMETHODCALLTYPE add_HistoryChanged(ICoreWebView2HistoryChangedEventHandler* h,
                                               EventRegistrationToken* t) override {
    return add("HistoryChanged", history_changed, h, t);
  }
  HRESULT STDMETHODCALLTYPE remove_HistoryChanged(EventRegistrationToken t) override {
    return remove("HistoryChanged", history_changed, t);
  }
  HRESULT STDMETHODCALLTYPE add_NavigationCompleted(ICoreWebView2NavigationCompletedEventHandler* h,
                                                    EventRegistrationToken* t) override {
    return add("NavigationCompleted", navigation_completed, h, t);
  }
  HRESULT STDMETHODCALLTYPE remove_NavigationCompleted(EventRegistrationToken t) override {
    return remove("NavigationCompleted", navigation_completed, t);
  }
  HRESULT STDMETHODCALLTYPE add_FrameNavigationStarting(
      ICoreWebView2NavigationStartingEventHandler* h, EventRegistrationToken* t) override {
    return add("FrameNavigationStarting", frame_navigation_starting, h, t);
  }
  HRESULT STDMETHODCALLTYPE remove_FrameNavigationStarting(EventRegistrationToken t) override {
    return remove("FrameNavigationStarting", frame_navigation_starting, t);
  }
  HRESULT STDMETHODCALLTYPE add_FrameNavigationCompleted(
      ICoreWebView2NavigationCompletedEventHandler* h, EventRegistrationToken* t) override {
    return add("FrameNavigationCompleted", frame_navigation_completed, h, t);
  }
  HRESULT STDMETHODCALLTYPE remove_FrameNavigationCompleted(EventRegistrationToken t) override {
    return remove("FrameNavigationCompleted", frame_navigation_completed, t);
  }
  HRESULT STDMETHODCALLTYPE add_ScriptDialogOpening(ICoreWebView2ScriptDialogOpeningEventHandler* h,
                                                    EventRegistrationToken* t) override {
    return add("ScriptDialogOpening", script_dialog_opening, h, t);
  }
  HRESULT STDMETHODCALLTYPE remove_ScriptDialogOpening(EventRegistrationToken t) override {
    return remove("ScriptDialogOpening", script_dialog_opening, t);
  }
  HRESULT STDMETHODCALLTYPE add_PermissionRequested(ICoreWebView2PermissionRequestedEventHandler* h,
                                                    EventRegistrationToken* t) override {
    return add("PermissionRequested", permission_requested, h, t);
  }
  HRESULT STDMETHODCALLTYPE remove_PermissionRequested(EventRegistrationToken t) override {
    return remove("PermissionRequested", permission_requested, t);
  }
  HRESULT STDMETHODCALLTYPE add_ProcessFailed(ICoreWebView2ProcessFailedEventHandler* h,
                                              EventRegistrationToken* t) override {
    return add("ProcessFailed", process_failed, h, t);
  }
  HRESULT STDMETHODCALLTYPE remove_ProcessFailed(EventRegistrationToken t) override {
    return remove("ProcessFailed", process_failed, t);
  }
  HRESULT STDMETHODCALLTYPE AddScriptToExecuteOnDocumentCreated(
      LPCWSTR script,
      ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* done) override;
  // Succeeds with S_OK and keeps nothing: the id string is not looked up, so on an open view any
  // string is accepted, including one that AddScriptToExecuteOnDocumentCreated never returned.
  HRESULT STDMETHODCALLTYPE RemoveScriptToExecuteOnDocumentCreated(LPCWSTR) override {
    return closed(__func__) ? kClosedView : S_OK;
  }
  // ExecuteScript and CapturePreview fail with E_NOTIMPL and never call their completion handlers,
  // so a caller waiting on the handler must rely on the returned code instead.
  HRESULT STDMETHODCALLTYPE ExecuteScript(LPCWSTR,
                                          ICoreWebView2ExecuteScriptCompletedHandler*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE CapturePreview(COREWEBVIEW2_CAPTURE_PREVIEW_IMAGE_FORMAT, IStream*,
                                           ICoreWebView2CapturePreviewCompletedHandler*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE Reload() override;
  HRESULT STDMETHODCALLTYPE PostWebMessageAsJson(LPCWSTR message) override;
  HRESULT STDMETHODCALLTYPE PostWebMessageAsString(LPCWSTR message) override;
  HRESULT STDMETHODCALLTYPE add_WebMessageReceived(ICoreWebView2WebMessageReceivedEventHandler* h,
                                                   EventRegistrationToken* t) override {
    return add("WebMessageReceived", web_message_received, h, t);
  }
  HRESULT STDMETHODCALLTYPE remove_WebMessageReceived(EventRegistrationToken t) override {
    return remove("WebMessageReceived", web_message_received, t);
  }
  HRESULT STDMETHODCALLTYPE CallDevToolsProtocolMethod(
      LPCWSTR, LPCWSTR, ICoreWebView2CallDevToolsProtocolMethodCompletedHandler*) override {
    return E_NOTIMPL;
  }
  // The reported browser process id is the calling process's own, from GetCurrentProcessId, passed
  // through value_out; on a closed view value_out is not reached, so *value is left unwritten.
  HRESULT STDMETHODCALLTYPE get_BrowserProcessId(UINT32* value) override {
    return closed(__func__) ? kClosedView : value_out(value, GetCurrentProcessId());
  }
  // CanGoBack and CanGoForward take their answer from no, with __func__ naming the call.
  HRESULT STDMETHODCALLTYPE get_CanGoBack(BOOL* value) override { return no(__func__, value); }
  HRESULT STDMETHODCALLTYPE get_CanGoForward(BOOL* value) override { return no(__func__, value); }
  // Only the closed check runs: on an open view GoBack and GoForward return S_OK, change no
  // history and invoke no HistoryChanged handler here.
  HRESULT STDMETHODCALLTYPE GoBack() override { return closed(__func__) ? kClosedView : S_OK; }
  HRESULT STDMETHODCALLTYPE GoForward() override { return closed(__func__) ? kClosedView : S_OK; }
  HRESULT STDMETHODCALLTYPE
  GetDevToolsProtocolEventReceiver(LPCWSTR, ICoreWebView2DevToolsProtocolEventReceiver**) override {
    return E_NOTIMPL;
  }
  // Stop behaves like GoBack: kClosedView when closed, otherwise S_OK with nothing stopped.
  HRESULT STDMETHODCALLTYPE Stop() override { return closed(__func__) ? kClosedView : S_OK; }
  HRESULT STDMETHODCALLTYPE add_NewWindowRequested(ICoreWebView2NewWindowRequestedEventHandler* h,
                                                   EventRegistrationToken* t) override {
    return add("NewWindowRequested", new_window_requested, h, t);
  }
  HRESULT STDMETHODCALLTYPE remove_NewWindowRequested(EventRegistrationToken t) override {
    return remove("NewWindowRequested", new_window_requested, t);
  }
  HRESULT STDMETHODCALLTYPE add_DocumentTitleChanged(
      ICoreWebView2DocumentTitleChangedEventHandler* h, EventRegistrationToken* t) override {
    return add("DocumentTitleChanged", document_title_changed, h, t);
  }
  HRESULT STDMETHODCALLTYPE remove_DocumentTitleChanged(EventRegistrationToken t) override {
    return remove("DocumentTitleChanged", document_title_changed, t);
  }
  // The title handed out through copy_out is the same fixed literal on every call, whatever has
  // been navigated; on a closed view the out pointer is left unwritten.
  HRESULT STDMETHODCALLTYPE get_DocumentTitle(LPWSTR* title) override {
    return closed(__func__) ? kClosedView : copy_out("", title);
  }
  // Host objects are not supported: both calls return E_NOTIMPL before any thread or closed check,
  // and the VARIANT is not read.
  HRESULT STDMETHODCALLTYPE AddHostObjectToScript(LPCWSTR, VARIANT*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE RemoveHostObjectFromScript(LPCWSTR) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE OpenDevToolsWindow() override;
  HRESULT STDMETHODCALLTYPE
  add_ContainsFullScreenElementChanged(ICoreWebView2ContainsFullScreenElementChangedEventHandler* h,
                                       EventRegistrationToken* t) override {
    // The event is ContainsFullScreenElementChanged, but its list is named full_screen_changed;
    // keep the two matched when renaming.
    return add("ContainsFullScreenElementChanged", full_screen_changed, h, t);
  }
  HRESULT STDMETHODCALLTYPE
  remove_ContainsFullScreenElementChanged(EventRegistrationToken t) override {
    return remove("ContainsFullScreenElementChanged", full_screen_changed, t);
  }
  // Shares no with CanGoBack and CanGoForward; __func__ names the call.
  HRESULT STDMETHODCALLTYPE get_ContainsFullScreenElement(BOOL* value) override {
    return no(__func__, value);
  }
  HRESULT STDMETHODCALLTYPE add_WebResourceRequested(
      ICoreWebView2WebResourceRequestedEventHandler* h, EventRegistrationToken* t) override {
    return add("WebResourceRequested", web_resource_requested, h, t);
  }
  HRESULT STDMETHODCALLTYPE remove_WebResourceRequested(EventRegistrationToken t) override {
    return remove("WebResourceRequested", web_resource_requested, t);
  }
  HRESULT STDMETHODCALLTYPE
  AddWebResourceRequestedFilter(LPCWSTR uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context) override;
  HRESULT STDMETHODCALLTYPE
  RemoveWebResourceRequestedFilter(LPCWSTR uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context) override;
  HRESULT STDMETHODCALLTYPE add_WindowCloseRequested(
      ICoreWebView2WindowCloseRequestedEventHandler* h, EventRegistrationToken* t) override {
    return add("WindowCloseRequested", window_close_requested, h, t);
  }
  HRESULT STDMETHODCALLTYPE remove_WindowCloseRequested(EventRegistrationToken t) override {
    return remove("WindowCloseRequested", window_close_requested, t);
  }

  // Drops every handler: the web view is closed.
  void release_handlers();

  // The lists are public, so code outside the class can reach them directly; each list holds the
  // handlers for one event only.
  EventList<ICoreWebView2NavigationStartingEventHandler> navigation_starting;
  EventList<ICoreWebView2ContentLoadingEventHandler> content_loading;
  EventList<ICoreWebView2SourceChangedEventHandler> source_changed;
  EventList<ICoreWebView2HistoryChangedEventHandler> history_changed;
  EventList<ICoreWebView2NavigationCompletedEventHandler> navigation_completed;
  // These use the same handler types as navigation_starting and navigation_completed but are
  // separate lists, so frame events and top-level events are registered and removed independently.
  EventList<ICoreWebView2NavigationStartingEventHandler> frame_navigation_starting;
  EventList<ICoreWebView2NavigationCompletedEventHandler> frame_navigation_completed;
  EventList<ICoreWebView2ScriptDialogOpeningEventHandler> script_dialog_opening;
  EventList<ICoreWebView2PermissionRequestedEventHandler> permission_requested;
  EventList<ICoreWebView2ProcessFailedEventHandler> process_failed;
  EventList<ICoreWebView2WebMessageReceivedEventHandler> web_message_received;
  EventList<ICoreWebView2NewWindowRequestedEventHandler> new_window_requested;
  EventList<ICoreWebView2DocumentTitleChangedEventHandler> document_title_changed;
  EventList<ICoreWebView2ContainsFullScreenElementChangedEventHandler> full_screen_changed;
  EventList<ICoreWebView2WebResourceRequestedEventHandler> web_resource_requested;
  EventList<ICoreWebView2WindowCloseRequestedEventHandler> window_close_requested;

 private:
  // Called by every add_ method of the web view with the event's name, its list, and the caller's
  // handler and token.
  template <class Handler>
  HRESULT add(const char* event, EventList<Handler>& list, Handler* handler,
              EventRegistrationToken* token);
  // Counterpart of add: takes the token that registration filled in, together with the same event
  // name and list.
  template <class Handler>
  HRESULT remove(const char* event, EventList<Handler>& list, EventRegistrationToken token);
  // Declared const and called with the method name from __func__; the getters that use it return
  // its result unchanged.
  HRESULT no(const char* call, BOOL* value) const;
  // Checks the thread; true (a fault recorded) when the web view is closed:
  // the call fails then, as the runtime answers it.
  bool closed(const char* call) const;

  // Shared ownership: other holders of the same View keep it alive alongside the web view.
  std::shared_ptr<View> view_;
  ComPtr<ICoreWebView2Settings> settings_;
};

// Implements ICoreWebView2Controller for the same window. It keeps the View and a typed
// ComPtr<WebView>, and has its own bounds_ and zoom_ fields. Every add_/remove_ pair goes through
// inline templates that consult closed with the event's name and answer kClosedView without
// touching the list once the view is closed. put_ParentWindow is not supported.
class Controller final : public Object<ICoreWebView2Controller> {
 public:
  // Takes the web view as the concrete WebView rather than ICoreWebView2, so the controller can
  // use its public members, such as the event lists and release_handlers.
  Controller(std::shared_ptr<View> view, ComPtr<WebView> webview);
  ~Controller() override;

  HRESULT STDMETHODCALLTYPE get_IsVisible(BOOL* visible) override;
  HRESULT STDMETHODCALLTYPE put_IsVisible(BOOL visible) override;
  HRESULT STDMETHODCALLTYPE get_Bounds(RECT* bounds) override;
  HRESULT STDMETHODCALLTYPE put_Bounds(RECT bounds) override;
  HRESULT STDMETHODCALLTYPE get_ZoomFactor(double* zoom) override;
  HRESULT STDMETHODCALLTYPE put_ZoomFactor(double zoom) override;
  HRESULT STDMETHODCALLTYPE add_ZoomFactorChanged(ICoreWebView2ZoomFactorChangedEventHandler* h,
                                                  EventRegistrationToken* t) override {
    return add("ZoomFactorChanged", zoom_changed_, h, t);
  }
  HRESULT STDMETHODCALLTYPE remove_ZoomFactorChanged(EventRegistrationToken t) override {
    return remove("ZoomFactorChanged", zoom_changed_, t);
  }
  HRESULT STDMETHODCALLTYPE SetBoundsAndZoomFactor(RECT bounds, double zoom) override;
  HRESULT STDMETHODCALLTYPE MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON reason) override;
  HRESULT STDMETHODCALLTYPE add_MoveFocusRequested(ICoreWebView2MoveFocusRequestedEventHandler* h,
                                                   EventRegistrationToken* t) override {
    return add("MoveFocusRequested", move_focus_requested_, h, t);
  }
  HRESULT STDMETHODCALLTYPE remove_MoveFocusRequested(EventRegistrationToken t) override {
    return remove("MoveFocusRequested", move_focus_requested_, t);
  }
  // GotFocus and LostFocus share the handler type ICoreWebView2FocusChangedEventHandler but keep
  // separate lists, got_focus_ and lost_focus_.
  HRESULT STDMETHODCALLTYPE add_GotFocus(ICoreWebView2FocusChangedEventHandler* h,
                                         EventRegistrationToken* t) override {
    return add("GotFocus", got_focus_, h, t);
  }
  HRESULT STDMETHODCALLTYPE remove_GotFocus(EventRegistrationToken t) override {
    return remove("GotFocus", got_focus_, t);
  }
  HRESULT STDMETHODCALLTYPE add_LostFocus(ICoreWebView2FocusChangedEventHandler* h,
                                          EventRegistrationToken* t) override {
    return add("LostFocus", lost_focus_, h, t);
  }
  HRESULT STDMETHODCALLTYPE remove_LostFocus(EventRegistrationToken t) override {
    return remove("LostFocus", lost_focus_, t);
  }
  HRESULT STDMETHODCALLTYPE add_AcceleratorKeyPressed(
      ICoreWebView2AcceleratorKeyPressedEventHandler* h, EventRegistrationToken* t) override {
    return add("AcceleratorKeyPressed", accelerator_key_pressed_, h, t);
  }
  HRESULT STDMETHODCALLTYPE remove_AcceleratorKeyPressed(EventRegistrationToken t) override {
    return remove("AcceleratorKeyPressed", accelerator_key_pressed_, t);
  }
  HRESULT STDMETHODCALLTYPE get_ParentWindow(HWND* parent) override;
  // The parent window cannot be changed: put_ParentWindow returns E_NOTIMPL with no closed check,
  // while get_ParentWindow is declared above.
  HRESULT STDMETHODCALLTYPE put_ParentWindow(HWND) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE NotifyParentWindowPositionChanged() override;
  HRESULT STDMETHODCALLTYPE Close() override;
  HRESULT STDMETHODCALLTYPE get_CoreWebView2(ICoreWebView2** webview) override;

 private:
  // Example: after the view is closed, add_GotFocus(h, &t) calls closed("GotFocus"), gets true and
  // returns kClosedView, that is HRESULT_FROM_WIN32(ERROR_INVALID_STATE); got_focus_ is not
  // touched, and t keeps whatever the caller put there. On an open view, the list's own add result
  // is returned as it is.
  template <class Handler>
  HRESULT add(const char* event, EventList<Handler>& list, Handler* handler,
              EventRegistrationToken* token) {
    return closed(event) ? kClosedView : list.add(handler, token);
  }
  // Removal follows the same rule: on a closed view the answer is kClosedView and the token is not
  // looked up in the list.
  template <class Handler>
  HRESULT remove(const char* event, EventList<Handler>& list, EventRegistrationToken token) {
    return closed(event) ? kClosedView : list.remove(token);
  }
  // As the web view's.
  bool closed(const char* call) const;
  // The private close is a separate member from the public COM method Close; the names differ only
  // in case, so check which one a change is meant for.
  void close();

  std::shared_ptr<View> view_;
  // A ComPtr holds a COM reference, so the web view cannot be destroyed while this controller
  // still holds it.
  ComPtr<WebView> webview_;
  // All zero until bounds are set, so a controller whose bounds were never set holds an empty
  // rectangle here.
  RECT bounds_{};
  // 1.0 is 100 percent, the zoom factor the controller starts from.
  double zoom_ = 1.0;
  EventList<ICoreWebView2ZoomFactorChangedEventHandler> zoom_changed_;
  EventList<ICoreWebView2MoveFocusRequestedEventHandler> move_focus_requested_;
  EventList<ICoreWebView2FocusChangedEventHandler> got_focus_;
  EventList<ICoreWebView2FocusChangedEventHandler> lost_focus_;
  EventList<ICoreWebView2AcceleratorKeyPressedEventHandler> accelerator_key_pressed_;
};

// What a window shows of itself: title, class, client size, visibility,
// frame, and its icons' pixels.
json describe_window(HWND window);

}  // namespace standin
