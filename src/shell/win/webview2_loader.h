// The WebView2 loader: WebView2Loader.dll from the SDK, shipped beside the
// executable and loaded at start-up. Its static library is built for MSVC and
// mingw-w64 can't link it; finding the runtime ourselves would mean copying
// the loader's undocumented ways. The DLL is the loader's documented form.
#pragma once

#include <windows.h>

#include <filesystem>
#include <string>

#include "api/result.h"
#include "shell/win/webview2_sdk.h"

namespace quillark::shell::win {

class WebView2Loader {
 public:
  // Loads `folder`\WebView2Loader.dll; an error when it is missing or isn't
  // the loader.
  static Result<WebView2Loader> load(const std::filesystem::path& folder);

  // The version of the WebView2 runtime that would be used; an error when no
  // usable runtime is installed.
  Result<std::string> runtime_version() const;

  HRESULT create_environment(
      PCWSTR user_data_folder, ICoreWebView2EnvironmentOptions* options,
      ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* done) const;

 private:
  using CreateEnvironment =
      HRESULT(STDAPICALLTYPE*)(PCWSTR, PCWSTR, ICoreWebView2EnvironmentOptions*,
                               ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler*);
  using GetVersion = HRESULT(STDAPICALLTYPE*)(PCWSTR, LPWSTR*);

  // The module stays loaded for the life of the process.
  CreateEnvironment create_ = nullptr;
  GetVersion version_ = nullptr;
};

}  // namespace quillark::shell::win
