// The small objects of the stand-in: event arguments, the resource request
// and response, the settings. They keep what the program sets on them, for
// the record.
#pragma once

#include "standin.h"

namespace standin {

// The URI, user flag and navigation id are fixed at construction. The only changeable state is
// cancel_, which a handler sets through put_Cancel and the caller reads back with cancelled().
class NavigationStartingArgs final : public Object<ICoreWebView2NavigationStartingEventArgs> {
 public:
  NavigationStartingArgs(std::string uri, bool user, std::uint64_t id)
      : Object("NavigationStartingEventArgs"), uri_(std::move(uri)), user_(user), id_(id) {}
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override {
    STANDIN_UI_THREAD();
    return copy_out(uri_, uri);
  }
  HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* value) override {
    STANDIN_UI_THREAD();
    return value_out(value, user_);
  }
  HRESULT STDMETHODCALLTYPE get_IsRedirected(BOOL* value) override {
    STANDIN_UI_THREAD();
    // Every navigation reports itself as not redirected.
    return value_out(value, FALSE);
  }
  HRESULT STDMETHODCALLTYPE get_RequestHeaders(ICoreWebView2HttpRequestHeaders**) override {
    // Returns E_NOTIMPL without the UI-thread check that the other getters make.
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE get_Cancel(BOOL* value) override {
    STANDIN_UI_THREAD();
    return value_out(value, cancel_);
  }
  HRESULT STDMETHODCALLTYPE put_Cancel(BOOL value) override {
    STANDIN_UI_THREAD();
    cancel_ = value;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_NavigationId(UINT64* value) override {
    STANDIN_UI_THREAD();
    return value_out(value, id_);
  }
  // Any nonzero BOOL put through put_Cancel counts as cancelled.
  bool cancelled() const { return cancel_ != FALSE; }

 private:
  std::string uri_;
  BOOL user_;
  std::uint64_t id_;
  BOOL cancel_ = FALSE;
};

// Keeps only whether a window was supplied and whether Handled was set; the window object itself
// is never kept.
class NewWindowArgs final : public Object<ICoreWebView2NewWindowRequestedEventArgs> {
 public:
  NewWindowArgs(std::string uri, bool user)
      : Object("NewWindowRequestedEventArgs"), uri_(std::move(uri)), user_(user) {}
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override {
    STANDIN_UI_THREAD();
    return copy_out(uri_, uri);
  }
  HRESULT STDMETHODCALLTYPE put_NewWindow(ICoreWebView2* window) override {
    STANDIN_UI_THREAD();
    // No reference to the window is taken, so get_NewWindow always answers null even after a put.
    new_window_ = window != nullptr;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_NewWindow(ICoreWebView2** window) override {
    STANDIN_UI_THREAD();
    return value_out(window, nullptr);
  }
  HRESULT STDMETHODCALLTYPE put_Handled(BOOL value) override {
    STANDIN_UI_THREAD();
    handled_ = value;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Handled(BOOL* value) override {
    STANDIN_UI_THREAD();
    return value_out(value, handled_);
  }
  HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* value) override {
    STANDIN_UI_THREAD();
    return value_out(value, user_);
  }
  // Deferrals and window features are not supported and answer E_NOTIMPL.
  HRESULT STDMETHODCALLTYPE GetDeferral(ICoreWebView2Deferral**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_WindowFeatures(ICoreWebView2WindowFeatures**) override {
    return E_NOTIMPL;
  }
  bool handled() const { return handled_ != FALSE; }
  bool new_window() const { return new_window_; }

 private:
  std::string uri_;
  BOOL user_;
  BOOL handled_ = FALSE;
  bool new_window_ = false;
};

// The source and the message text are fixed at construction.
class WebMessageArgs final : public Object<ICoreWebView2WebMessageReceivedEventArgs> {
 public:
  WebMessageArgs(std::string source, std::string text)
      : Object("WebMessageReceivedEventArgs"), source_(std::move(source)), text_(std::move(text)) {}
  HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* value) override {
    STANDIN_UI_THREAD();
    // Only this getter consults the scenario's "message_source" entry, before anything is copied
    // out.
    throw_if_asked("message_source");
    return copy_out(source_, value);
  }
  // A text posted by the page arrives as a JSON string.
  HRESULT STDMETHODCALLTYPE get_WebMessageAsJson(LPWSTR* value) override {
    STANDIN_UI_THREAD();
    // dump quotes and escapes the text, so hi "x" becomes "hi \"x\"".
    return copy_out(json(text_).dump(), value);
  }
  HRESULT STDMETHODCALLTYPE TryGetWebMessageAsString(LPWSTR* value) override {
    STANDIN_UI_THREAD();
    // The raw text, without JSON quoting.
    return copy_out(text_, value);
  }

 private:
  std::string source_, text_;
};

// Holds only the failure kind given at construction.
class ProcessFailedArgs final : public Object<ICoreWebView2ProcessFailedEventArgs> {
 public:
  explicit ProcessFailedArgs(COREWEBVIEW2_PROCESS_FAILED_KIND kind)
      : Object("ProcessFailedEventArgs"), kind_(kind) {}
  HRESULT STDMETHODCALLTYPE
  get_ProcessFailedKind(COREWEBVIEW2_PROCESS_FAILED_KIND* value) override {
    STANDIN_UI_THREAD();
    return value_out(value, kind_);
  }

 private:
  COREWEBVIEW2_PROCESS_FAILED_KIND kind_;
};

// The bool success is stored as a BOOL, together with the error status and navigation id.
class NavigationCompletedArgs final : public Object<ICoreWebView2NavigationCompletedEventArgs> {
 public:
  NavigationCompletedArgs(bool success, COREWEBVIEW2_WEB_ERROR_STATUS status, std::uint64_t id)
      : Object("NavigationCompletedEventArgs"), success_(success), status_(status), id_(id) {}
  HRESULT STDMETHODCALLTYPE get_IsSuccess(BOOL* value) override {
    STANDIN_UI_THREAD();
    return value_out(value, success_);
  }
  HRESULT STDMETHODCALLTYPE get_WebErrorStatus(COREWEBVIEW2_WEB_ERROR_STATUS* value) override {
    STANDIN_UI_THREAD();
    return value_out(value, status_);
  }
  HRESULT STDMETHODCALLTYPE get_NavigationId(UINT64* value) override {
    STANDIN_UI_THREAD();
    return value_out(value, id_);
  }

 private:
  BOOL success_;
  COREWEBVIEW2_WEB_ERROR_STATUS status_;
  std::uint64_t id_;
};

class SourceChangedArgs final : public Object<ICoreWebView2SourceChangedEventArgs> {
 public:
  SourceChangedArgs() : Object("SourceChangedEventArgs") {}
  HRESULT STDMETHODCALLTYPE get_IsNewDocument(BOOL* value) override {
    STANDIN_UI_THREAD();
    // Every source change reports a new document.
    return value_out(value, TRUE);
  }
};

// Never reports an error page; carries only the navigation id.
class ContentLoadingArgs final : public Object<ICoreWebView2ContentLoadingEventArgs> {
 public:
  explicit ContentLoadingArgs(std::uint64_t id) : Object("ContentLoadingEventArgs"), id_(id) {}
  HRESULT STDMETHODCALLTYPE get_IsErrorPage(BOOL* value) override {
    STANDIN_UI_THREAD();
    return value_out(value, FALSE);
  }
  HRESULT STDMETHODCALLTYPE get_NavigationId(UINT64* value) override {
    STANDIN_UI_THREAD();
    return value_out(value, id_);
  }

 private:
  std::uint64_t id_;
};

// A read-only request: the URI is set at construction, the method is always "GET" and the content
// is null. Setters and headers answer E_NOTIMPL.
class WebResourceRequest final : public Object<ICoreWebView2WebResourceRequest> {
 public:
  explicit WebResourceRequest(std::string uri)
      : Object("WebResourceRequest"), uri_(std::move(uri)) {}
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override {
    STANDIN_UI_THREAD();
    return copy_out(uri_, uri);
  }
  HRESULT STDMETHODCALLTYPE put_Uri(LPCWSTR) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_Method(LPWSTR* method) override {
    STANDIN_UI_THREAD();
    return copy_out("GET", method);
  }
  HRESULT STDMETHODCALLTYPE put_Method(LPCWSTR) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_Content(IStream** content) override {
    STANDIN_UI_THREAD();
    return value_out(content, nullptr);
  }
  HRESULT STDMETHODCALLTYPE put_Content(IStream*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_Headers(ICoreWebView2HttpRequestHeaders**) override {
    return E_NOTIMPL;
  }

 private:
  std::string uri_;
};

// Holds a reference to the program's stream, plus the status, the reason and the raw header text.
// Status, reason and stream can be changed later, the headers cannot.
class WebResourceResponse final : public Object<ICoreWebView2WebResourceResponse> {
 public:
  WebResourceResponse(IStream* content, int status, std::string reason, std::string headers)
      : Object("WebResourceResponse"),
        content_(content),
        status_(status),
        reason_(std::move(reason)),
        headers_(std::move(headers)) {}
  HRESULT STDMETHODCALLTYPE get_Content(IStream** content) override {
    STANDIN_UI_THREAD();
    if (content == nullptr) return E_POINTER;
    *content = content_.Get();
    if (*content != nullptr) (*content)->AddRef();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Content(IStream* content) override {
    STANDIN_UI_THREAD();
    // ComPtr assignment releases the previous stream and takes a reference to the new one.
    content_ = content;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Headers(ICoreWebView2HttpResponseHeaders**) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE get_StatusCode(int* status) override {
    STANDIN_UI_THREAD();
    return value_out(status, status_);
  }
  HRESULT STDMETHODCALLTYPE put_StatusCode(int status) override {
    STANDIN_UI_THREAD();
    status_ = status;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_ReasonPhrase(LPWSTR* reason) override {
    STANDIN_UI_THREAD();
    return copy_out(reason_, reason);
  }
  HRESULT STDMETHODCALLTYPE put_ReasonPhrase(LPCWSTR reason) override {
    STANDIN_UI_THREAD();
    reason_ = narrow(reason);
    return S_OK;
  }

  // What the page gets: status, reason, headers (by name, in order) and the
  // body's bytes as read from the stream.
  json describe();

 private:
  ComPtr<IStream> content_;
  int status_;
  std::string reason_;
  // Raw header text as given, lines separated by CRLF; only describe parses it.
  std::string headers_;
};

// The request object is created at construction. The response starts null until a handler calls
// put_Response, and the caller reads it back through response().
class WebResourceRequestedArgs final : public Object<ICoreWebView2WebResourceRequestedEventArgs> {
 public:
  WebResourceRequestedArgs(std::string uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context)
      : Object("WebResourceRequestedEventArgs"),
        request_(make<WebResourceRequest>(std::move(uri))),
        context_(context) {}
  HRESULT STDMETHODCALLTYPE get_Request(ICoreWebView2WebResourceRequest** request) override {
    STANDIN_UI_THREAD();
    if (request == nullptr) return E_POINTER;
    // CopyTo adds the caller's reference.
    return request_.CopyTo(request);
  }
  HRESULT STDMETHODCALLTYPE get_Response(ICoreWebView2WebResourceResponse** response) override {
    STANDIN_UI_THREAD();
    if (response == nullptr) return E_POINTER;
    *response = response_.Get();
    if (*response != nullptr) (*response)->AddRef();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Response(ICoreWebView2WebResourceResponse* response) override {
    STANDIN_UI_THREAD();
    response_ = response;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetDeferral(ICoreWebView2Deferral**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_ResourceContext(COREWEBVIEW2_WEB_RESOURCE_CONTEXT* value) override {
    STANDIN_UI_THREAD();
    return value_out(value, context_);
  }
  // No reference is added, so the pointer is valid only while this object still holds the
  // response.
  ICoreWebView2WebResourceResponse* response() const { return response_.Get(); }

 private:
  ComPtr<ICoreWebView2WebResourceRequest> request_;
  ComPtr<ICoreWebView2WebResourceResponse> response_;
  COREWEBVIEW2_WEB_RESOURCE_CONTEXT context_;
};

// All the settings up to ICoreWebView2Settings9; every change is recorded.
class Settings final : public Object<ICoreWebView2Settings9> {
 public:
  // view_ is the view index written with every recorded change.
  explicit Settings(int view) : Object("Settings"), view_(view) {}

// Writes a getter and a setter for one BOOL setting. The getter answers the stored value, or the
// given initial value when the setting was never put. The setter stores the value and records a
// "setting" entry under the setting's name.
#define STANDIN_SETTING(Name, initial)                         \
  HRESULT STDMETHODCALLTYPE get_##Name(BOOL* value) override { \
    STANDIN_UI_THREAD();                                       \
    if (value == nullptr) return E_POINTER;                    \
    *value = flag(#Name, initial);                             \
    return S_OK;                                               \
  }                                                            \
  HRESULT STDMETHODCALLTYPE put_##Name(BOOL value) override {  \
    STANDIN_UI_THREAD();                                       \
    set(#Name, value != FALSE);                                \
    return S_OK;                                               \
  }
  // Initial values apply until a put. For example, IsPasswordAutosaveEnabled reads FALSE until the
  // program sets it.
  STANDIN_SETTING(IsScriptEnabled, true)
  STANDIN_SETTING(IsWebMessageEnabled, true)
  STANDIN_SETTING(AreDefaultScriptDialogsEnabled, true)
  STANDIN_SETTING(IsStatusBarEnabled, true)
  STANDIN_SETTING(AreDevToolsEnabled, true)
  STANDIN_SETTING(AreDefaultContextMenusEnabled, true)
  STANDIN_SETTING(AreHostObjectsAllowed, true)
  STANDIN_SETTING(IsZoomControlEnabled, true)
  STANDIN_SETTING(IsBuiltInErrorPageEnabled, true)
  STANDIN_SETTING(AreBrowserAcceleratorKeysEnabled, true)
  STANDIN_SETTING(IsPasswordAutosaveEnabled, false)
  STANDIN_SETTING(IsGeneralAutofillEnabled, true)
  STANDIN_SETTING(IsPinchZoomEnabled, true)
  STANDIN_SETTING(IsSwipeNavigationEnabled, true)
  STANDIN_SETTING(IsReputationCheckingRequired, true)
  STANDIN_SETTING(IsNonClientRegionSupportEnabled, false)
#undef STANDIN_SETTING

  HRESULT STDMETHODCALLTYPE get_UserAgent(LPWSTR* value) override {
    STANDIN_UI_THREAD();
    return copy_out("Mozilla/5.0 (Windows NT 10.0; Win64; x64) Stand-in", value);
  }
  HRESULT STDMETHODCALLTYPE put_UserAgent(LPCWSTR value) override {
    STANDIN_UI_THREAD();
    // The user agent is recorded but not stored, so get_UserAgent keeps answering the fixed text
    // after a put.
    record(
        {{"action", "setting"}, {"view", view_}, {"name", "UserAgent"}, {"value", narrow(value)}});
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE
  get_HiddenPdfToolbarItems(COREWEBVIEW2_PDF_TOOLBAR_ITEMS* value) override {
    STANDIN_UI_THREAD();
    return value_out(value, pdf_items_);
  }
  HRESULT STDMETHODCALLTYPE
  put_HiddenPdfToolbarItems(COREWEBVIEW2_PDF_TOOLBAR_ITEMS value) override {
    STANDIN_UI_THREAD();
    pdf_items_ = value;
    // Unlike the user agent, the PDF items are stored as well as recorded, written to the record
    // as an int.
    record({{"action", "setting"},
            {"view", view_},
            {"name", "HiddenPdfToolbarItems"},
            {"value", static_cast<int>(value)}});
    return S_OK;
  }

 protected:
  bool answers(REFIID riid) const override {
    // Accepts every settings interface from ICoreWebView2Settings through ICoreWebView2Settings9,
    // since the ninth derives from each earlier one and this object implements it.
    return riid == __uuidof(ICoreWebView2Settings) || riid == __uuidof(ICoreWebView2Settings2) ||
           riid == __uuidof(ICoreWebView2Settings3) || riid == __uuidof(ICoreWebView2Settings4) ||
           riid == __uuidof(ICoreWebView2Settings5) || riid == __uuidof(ICoreWebView2Settings6) ||
           riid == __uuidof(ICoreWebView2Settings7) || riid == __uuidof(ICoreWebView2Settings8) ||
           riid == __uuidof(ICoreWebView2Settings9);
  }

 private:
  BOOL flag(const char* name, bool initial) const {
    auto it = values_.find(name);
    // Looks the name up in values_ and falls back to the initial value when it is absent.
    return (it != values_.end() ? it->second : initial) ? TRUE : FALSE;
  }
  void set(const char* name, bool value) {
    // Stores and records even when the value is unchanged, so each repeated put appears in the
    // record.
    values_[name] = value;
    record({{"action", "setting"}, {"view", view_}, {"name", name}, {"value", value}});
  }

  int view_;
  // Only settings that were put appear here; absent names read as their initial value.
  std::map<std::string, bool> values_;
  // No PDF toolbar items are hidden until the program puts some.
  COREWEBVIEW2_PDF_TOOLBAR_ITEMS pdf_items_ = COREWEBVIEW2_PDF_TOOLBAR_ITEMS_NONE;
};

}  // namespace standin
