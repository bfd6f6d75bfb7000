// COM objects for WebView2's completion and event handlers. Each handler
// interface has one method, Invoke; a handler here forwards it to a callable.
// (mingw-w64 has no WRL Callback/Make.)
#pragma once

#include <windows.h>
#include <wrl/client.h>

#include <atomic>
#include <functional>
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

template <class Interface, class... Args>
class ComHandler final : public ComObject<Interface> {
 public:
  explicit ComHandler(std::function<HRESULT(Args...)> call) : call_(std::move(call)) {}
  HRESULT STDMETHODCALLTYPE Invoke(Args... args) override { return call_(args...); }

 private:
  std::function<HRESULT(Args...)> call_;
};

template <class Interface, class Method>
struct HandlerFor;
template <class Interface, class Class, class... Args>
struct HandlerFor<Interface, HRESULT (STDMETHODCALLTYPE Class::*)(Args...)> {
  using type = ComHandler<Interface, Args...>;
};

// A handler of `Interface` that calls `call` with Invoke's arguments.
template <class Interface, class Call>
ComPtr<Interface> handler(Call&& call) {
  return adopt<Interface>(new typename HandlerFor<Interface, decltype(&Interface::Invoke)>::type(
      std::forward<Call>(call)));
}

}  // namespace quillark::shell::win
