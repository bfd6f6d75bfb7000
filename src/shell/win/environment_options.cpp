/*
 * Implements WebView2's environment options as a COM object holding strings and a flag. create
 * fills in the browser arguments and the target version. Each getter hands out a CoTaskMemAlloc
 * copy that its caller owns, and each setter copies the caller's text in. Every accessor reports
 * failure only through its HRESULT, never by throwing.
 */
#include "shell/win/environment_options.h"

#include <cstring>

namespace quillark::shell::win {
namespace {

// The caller frees the copy with CoTaskMemFree.
HRESULT copy_out(const std::wstring& text, LPWSTR* value) {
  if (value == nullptr) return E_POINTER;
  // The size counts the terminating null, so a 3-character text takes 4 wide characters, 8 bytes
  // with Windows' 2-byte wchar_t.
  std::size_t bytes = (text.size() + 1) * sizeof(wchar_t);
  *value = static_cast<LPWSTR>(CoTaskMemAlloc(bytes));
  if (*value == nullptr) return E_OUTOFMEMORY;
  std::memcpy(*value, text.c_str(), bytes);
  return S_OK;
}

// No exception goes back through COM: a copy that can't be made is a
// failing HRESULT.
HRESULT copy_in(LPCWSTR value, std::wstring& field) noexcept {
  try {
    // A null pointer empties the field instead of failing.
    field = value != nullptr ? std::wstring(value) : std::wstring();
    return S_OK;
  } catch (...) {
    return E_OUTOFMEMORY;
  }
}

}  // namespace

ComPtr<ICoreWebView2EnvironmentOptions> EnvironmentOptions::create() {
  auto* object = new EnvironmentOptions();
  object->arguments_ = kBrowserArguments;
  object->target_version_ = kWebView2TargetVersion;
  // adopt takes over the reference the new object starts with, so the returned pointer holds the
  // only one.
  return adopt<ICoreWebView2EnvironmentOptions>(object);
}

HRESULT EnvironmentOptions::get_AdditionalBrowserArguments(LPWSTR* value) {
  return copy_out(arguments_, value);
}
HRESULT EnvironmentOptions::put_AdditionalBrowserArguments(LPCWSTR value) {
  return copy_in(value, arguments_);
}
HRESULT EnvironmentOptions::get_Language(LPWSTR* value) {
  return copy_out(language_, value);
}
HRESULT EnvironmentOptions::put_Language(LPCWSTR value) {
  return copy_in(value, language_);
}
HRESULT EnvironmentOptions::get_TargetCompatibleBrowserVersion(LPWSTR* value) {
  return copy_out(target_version_, value);
}
HRESULT EnvironmentOptions::put_TargetCompatibleBrowserVersion(LPCWSTR value) {
  return copy_in(value, target_version_);
}
HRESULT EnvironmentOptions::get_AllowSingleSignOnUsingOSPrimaryAccount(BOOL* value) {
  if (value == nullptr) return E_POINTER;
  *value = single_sign_on_;
  return S_OK;
}
HRESULT EnvironmentOptions::put_AllowSingleSignOnUsingOSPrimaryAccount(BOOL value) {
  single_sign_on_ = value;
  return S_OK;
}

}  // namespace quillark::shell::win
