// The environment and the two entry points that the program loads.
#include "webview.h"

namespace standin {
namespace {

// The object given to the environment-completed handler: it creates controllers, builds resource
// responses and reports the scenario's version.
class Environment final : public Object<ICoreWebView2Environment> {
 public:
  Environment() : Object("Environment") {}

  HRESULT STDMETHODCALLTYPE CreateCoreWebView2Controller(
      HWND parent, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* done) override {
    // Arguments are checked before the scenario is consulted: a null handler gives E_POINTER and a
    // parent that is not a window gives E_INVALIDARG. A "controller" failure of kind call is
    // recorded and returned at once, with nothing created; every other case goes to
    // create_controller and returns S_OK.
    STANDIN_UI_THREAD();
    if (done == nullptr) return E_POINTER;
    if (!IsWindow(parent)) return E_INVALIDARG;
    auto failure = failure_for("controller");
    if (failure && failure->how == Failure::How::call) {
      record({{"action", "create_controller"}, {"result", hresult_text(failure->hr)}});
      return failure->hr;
    }
    create_controller(parent, done);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE
  CreateWebResourceResponse(IStream* content, int status, LPCWSTR reason, LPCWSTR headers,
                            ICoreWebView2WebResourceResponse** out) override {
    STANDIN_UI_THREAD();
    if (out == nullptr) return E_POINTER;
    // CopyTo hands the caller its own reference; reason and headers are narrowed to std::string
    // here, once.
    make<WebResourceResponse>(content, status, narrow(reason), narrow(headers)).CopyTo(out);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_BrowserVersionString(LPWSTR* version) override {
    STANDIN_UI_THREAD();
    // The same scenario version that GetAvailableCoreWebView2BrowserVersionString hands out.
    return copy_out(scenario_version(), version);
  }
  HRESULT STDMETHODCALLTYPE add_NewBrowserVersionAvailable(
      ICoreWebView2NewBrowserVersionAvailableEventHandler* h, EventRegistrationToken* t) override {
    STANDIN_UI_THREAD();
    // Handlers are only kept here; nothing in this file raises the event.
    return new_version_.add(h, t);
  }
  HRESULT STDMETHODCALLTYPE remove_NewBrowserVersionAvailable(EventRegistrationToken t) override {
    STANDIN_UI_THREAD();
    return new_version_.remove(t);
  }

 private:
  // Handlers for the new-version event, held until removed.
  EventList<ICoreWebView2NewBrowserVersionAvailableEventHandler> new_version_;
};

// Reads one string option through a member-function pointer. A null options object or a failing
// getter gives "(failed)" in the record, and the returned text is freed with CoTaskMemFree after
// narrowing.
std::string option(ICoreWebView2EnvironmentOptions* options,
                   HRESULT (STDMETHODCALLTYPE ICoreWebView2EnvironmentOptions::*get)(LPWSTR*)) {
  LPWSTR text = nullptr;
  if (options == nullptr || FAILED((options->*get)(&text))) return "(failed)";
  std::string out = narrow(text);
  CoTaskMemFree(text);
  return out;
}

// Written last, whichever thread ends the process: by then another thread may
// have been stopped inside the record, so the end does without its lock.
void record_end() {
  // Queued tasks are dropped before the final record. Held completions are dropped only when this
  // is the UI thread.
  Runtime::get().drop_tasks();
  if (Runtime::get().on_ui_thread()) drop_held_completions();
  json views_left = json::array();
  // Each view still known is listed with its index and whether it was closed.
  for (const auto& view : views()) {
    views_left.push_back({{"view", view->index}, {"closed", view->closed}});
  }
  record({{"action", "end"}, {"live", live_objects()}, {"views", views_left}});
}

}  // namespace

}  // namespace standin

using namespace standin;

extern "C" __declspec(dllexport) HRESULT STDAPICALLTYPE CreateCoreWebView2EnvironmentWithOptions(
    PCWSTR browser_folder, PCWSTR data_folder, ICoreWebView2EnvironmentOptions* options,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* done) {
  // The scenario is loaded and the runtime started before anything else; a failed start is
  // returned as the Win32 last error in HRESULT form.
  load_scenario();
  if (!Runtime::get().start()) return HRESULT_FROM_WIN32(GetLastError());
  // Stays FALSE when there are no options or the getter fails.
  BOOL single_sign_on = FALSE;
  if (options != nullptr) options->get_AllowSingleSignOnUsingOSPrimaryAccount(&single_sign_on);
  DWORD attributes =
      data_folder != nullptr ? GetFileAttributesW(data_folder) : INVALID_FILE_ATTRIBUTES;
  // The call is recorded before the null-handler check, so even a call with no handler appears.
  // Null folders are recorded as JSON null.
  record(
      {{"action", "create_environment"},
       {"browser_folder", browser_folder != nullptr ? json(narrow(browser_folder)) : json(nullptr)},
       {"data_folder", data_folder != nullptr ? json(narrow(data_folder)) : json(nullptr)},
       {"data_folder_is_folder",
        attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0},
       {"options",
        {{"arguments",
          option(options, &ICoreWebView2EnvironmentOptions::get_AdditionalBrowserArguments)},
         {"language", option(options, &ICoreWebView2EnvironmentOptions::get_Language)},
         {"target_version",
          option(options, &ICoreWebView2EnvironmentOptions::get_TargetCompatibleBrowserVersion)},
         {"single_sign_on", single_sign_on != FALSE}}}});
  if (done == nullptr) return E_POINTER;
  auto failure = failure_for("environment");
  // A failure of kind call returns its HRESULT at once. A failure of kind never posts a task that
  // keeps the handler and never invokes it. Any other failure reaches the handler as its HRESULT.
  if (failure && failure->how == Failure::How::call) return failure->hr;
  auto handler =
      std::make_shared<Held<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>>(done);
  Runtime::get().post([handler, failure] {
    if (failure && failure->how == Failure::How::never) {
      // The vector is allocated once and never freed, so the kept handlers are never released, not
      // even at static destruction.
      static auto& kept = *new std::vector<
          std::shared_ptr<Held<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>>>;
      kept.push_back(handler);
      return;
    }
    // An environment is made only on success; on a failure HRESULT the handler gets null.
    HRESULT result = failure ? failure->hr : S_OK;
    ComPtr<ICoreWebView2Environment> environment;
    if (SUCCEEDED(result)) environment = make<Environment>();
    record({{"action", "environment_created"}, {"result", hresult_text(result)}});
    Runtime::get().call_handler("CreateCoreWebView2EnvironmentCompleted",
                                [&] { handler->get()->Invoke(result, environment.Get()); });
    // After the handler has run, the held reference is reset and the scenario is poked.
    handler->reset();
    poke_scenario();
  });
  // Returns before the completion runs, because the completion is posted to the runtime.
  return S_OK;
}

extern "C" __declspec(dllexport) HRESULT STDAPICALLTYPE
    GetAvailableCoreWebView2BrowserVersionString(PCWSTR, LPWSTR* version) {
  // *version is set to null first, so every failing path below leaves it null.
  if (version == nullptr) return E_POINTER;
  *version = nullptr;
  load_scenario();
  auto failure = failure_for("version");
  // The result is recorded as the failure's HRESULT text, or all zeros when there is no failure.
  record({{"action", "version"}, {"result", failure ? hresult_text(failure->hr) : "0x00000000"}});
  if (failure) return failure->hr;
  std::string text = scenario_version();
  // No runtime installed: no version and the file-not-found code.
  if (text.empty()) return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
  return copy_out(text, version);
}

BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
  // Only process detach writes the end record; every other reason just returns TRUE.
  if (reason == DLL_PROCESS_DETACH) record_end();
  return TRUE;
}
