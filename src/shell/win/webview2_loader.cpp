/*
 * Loads WebView2Loader.dll from a given folder, resolves two of its exports, and calls through
 * them for the runtime's version and to begin creating an environment. The other two methods call
 * the stored pointers directly, so they need a loader that load returned.
 */
#include "shell/win/webview2_loader.h"

#include "shell/win/text.h"

namespace quillark::shell::win {

Result<WebView2Loader> WebView2Loader::load(const std::filesystem::path& folder) {
  auto path = folder / L"WebView2Loader.dll";
  // Only that file: no search of other folders for a DLL of that name.
  HMODULE module = LoadLibraryExW(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  if (module == nullptr) {
    return Error{"no usable WebView2 runtime: cannot load " + narrow(path.wstring()) + ": " +
                 error_text(HRESULT_FROM_WIN32(GetLastError()))};
  }
  WebView2Loader loader;
  // The FARPROC goes through void* to become the typed function pointer.
  loader.create_ = reinterpret_cast<CreateEnvironment>(
      reinterpret_cast<void*>(GetProcAddress(module, "CreateCoreWebView2EnvironmentWithOptions")));
  loader.version_ = reinterpret_cast<GetVersion>(reinterpret_cast<void*>(
      GetProcAddress(module, "GetAvailableCoreWebView2BrowserVersionString")));
  // A DLL of that name lacking either export is rejected.
  if (loader.create_ == nullptr || loader.version_ == nullptr) {
    return Error{"no usable WebView2 runtime: " + narrow(path.wstring()) +
                 " is not the WebView2 loader"};
  }
  return loader;
}

Result<std::string> WebView2Loader::runtime_version() const {
  CoTaskText version;
  HRESULT hr = version_(nullptr, version.out());
  std::string text = version.utf8();
  if (FAILED(hr)) return Error{"no usable WebView2 runtime: " + error_text(hr)};
  // A call that succeeds but gives an empty version counts as no runtime installed.
  if (text.empty()) return Error{"no usable WebView2 runtime is installed"};
  return text;
}

HRESULT WebView2Loader::create_environment(
    PCWSTR user_data_folder, ICoreWebView2EnvironmentOptions* options,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* done) const {
  // The null first argument leaves the choice of browser folder to the loader.
  return create_(nullptr, user_data_folder, options, done);
}

}  // namespace quillark::shell::win
