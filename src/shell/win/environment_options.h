// Our ICoreWebView2EnvironmentOptions: the SDK's own implementation needs WRL,
// which mingw-w64 lacks.
#pragma once

#include <string>

#include "shell/win/com_handler.h"
#include "shell/win/webview2_sdk.h"

namespace quillark::shell::win {

// The browser features that the shell switches off in every web view.
inline constexpr const wchar_t* kBrowserArguments =
    L"--disable-features=msWebOOUI,msPdfOOUI,msSmartScreenProtection";

class EnvironmentOptions final : public ComObject<ICoreWebView2EnvironmentOptions> {
 public:
  // With the shell's browser arguments and the SDK's target browser version.
  static ComPtr<ICoreWebView2EnvironmentOptions> create();

  HRESULT STDMETHODCALLTYPE get_AdditionalBrowserArguments(LPWSTR* value) override;
  HRESULT STDMETHODCALLTYPE put_AdditionalBrowserArguments(LPCWSTR value) override;
  HRESULT STDMETHODCALLTYPE get_Language(LPWSTR* value) override;
  HRESULT STDMETHODCALLTYPE put_Language(LPCWSTR value) override;
  HRESULT STDMETHODCALLTYPE get_TargetCompatibleBrowserVersion(LPWSTR* value) override;
  HRESULT STDMETHODCALLTYPE put_TargetCompatibleBrowserVersion(LPCWSTR value) override;
  HRESULT STDMETHODCALLTYPE get_AllowSingleSignOnUsingOSPrimaryAccount(BOOL* value) override;
  HRESULT STDMETHODCALLTYPE put_AllowSingleSignOnUsingOSPrimaryAccount(BOOL value) override;

 private:
  std::wstring arguments_;
  std::wstring language_;
  std::wstring target_version_;
  BOOL single_sign_on_ = FALSE;
};

}  // namespace quillark::shell::win
