// COM objects for WebView2's completion and event handlers. Each handler
// interface has one method, Invoke; a handler here forwards it to a callable.
// (mingw-w64 has no WRL Callback/Make.)
#pragma once

#include <windows.h>
#include <wrl/client.h>

#include <atomic>
#include <cstdio>
#include <exception>
#include <functional>
#include <string>
#include <utility>

namespace quillark::shell::win {

using Microsoft::WRL::ComPtr;

// Reference counting and QueryInterface for an object of one interface.
template <class Interface>
class ComObject : public Interface {
 public:
  ComObject() = default;
  ComObject(const ComObject&) = delete;
  ComObject& operator=(const ComObject&) = delete;
  virtual ~ComObject() = default;

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    if (out == nullptr) return E_POINTER;
    if (riid == __uuidof(Interface) || riid == __uuidof(IUnknown)) {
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

 private:
  std::atomic<ULONG> references_{1};
};

// Takes over the reference that a new COM object starts with. (mingw-w64's
// ComPtr::Attach adds one more, unlike Microsoft's: the object would leak.)
template <class T>
ComPtr<T> adopt(T* object) {
  ComPtr<T> out(object);
  if (object != nullptr) object->Release();
  return out;
}

// Told what an exception that a handler's callable let out said, once it has
// been reported on standard error.
using HandlerFault = std::function<void(const std::string& what)>;

// The runtime calls Invoke through COM, which knows no C++ exceptions: one
// that got out would unwind through the runtime's frames. It stops here,
// is reported, and the runtime gets a failing HRESULT.
template <class Interface, class... Args>
class ComHandler final : public ComObject<Interface> {
 public:
  ComHandler(std::function<HRESULT(Args...)> call, HandlerFault fault)
      : call_(std::move(call)), fault_(std::move(fault)) {}
  HRESULT STDMETHODCALLTYPE Invoke(Args... args) override {
    try {
      return call_(args...);
    } catch (const std::exception& error) {
      return failed(error.what());
    } catch (...) {
      return failed("an exception of an unknown type");
    }
  }

 private:
  HRESULT failed(const char* what) noexcept {
    std::fprintf(stderr, "quillark shell: a handler of the web view failed: %s\n", what);
    std::fflush(stderr);
    try {
      if (fault_) fault_(what);
    } catch (...) {
      // Reported above; nothing more can be done from here.
    }
    return E_UNEXPECTED;
  }

  std::function<HRESULT(Args...)> call_;
  HandlerFault fault_;
};

template <class Interface, class Method>
struct HandlerFor;
template <class Interface, class Class, class... Args>
struct HandlerFor<Interface, HRESULT (STDMETHODCALLTYPE Class::*)(Args...)> {
  using type = ComHandler<Interface, Args...>;
};

// A handler of `Interface` that calls `call` with Invoke's arguments; `fault`
// hears of an exception that `call` let out.
template <class Interface, class Call>
ComPtr<Interface> handler(Call&& call, HandlerFault fault = {}) {
  return adopt<Interface>(new typename HandlerFor<Interface, decltype(&Interface::Invoke)>::type(
      std::forward<Call>(call), std::move(fault)));
}

}  // namespace quillark::shell::win
