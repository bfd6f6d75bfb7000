#include "shell/win/win_shell.h"

// windows.h before the other system headers.
#include "shell/win/webview2_sdk.h"

#include <shlwapi.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "os/os.h"
#include "shell/asset_server.h"
#include "shell/bridge_script.h"
#include "shell/navigation.h"
#include "shell/origin.h"
#include "shell/shell_core.h"
#include "shell/win/com_handler.h"
#include "shell/win/environment_options.h"
#include "shell/win/text.h"
#include "shell/win/webview2_loader.h"
#include "shell/window_map.h"

namespace quillark::shell::win {
namespace {

namespace fs = std::filesystem;

// Posted to the queue window: drain the core's queue.
constexpr UINT kDrainMessage = WM_APP + 1;
constexpr wchar_t kWindowClass[] = L"QuillarkWindow";
constexpr wchar_t kQueueClass[] = L"QuillarkQueue";

std::optional<std::string> open_with_os(const std::string& target) {
  auto opened = os::open_with_system_handler(target);
  if (opened) return std::nullopt;
  return opened.error().text;
}

// A window icon from 32-bit RGBA pixels, rows from the top; null when the
// pixels don't fit the size.
HICON make_icon(const WindowIcon& icon) {
  if (icon.width <= 0 || icon.height <= 0 ||
      icon.rgba.size() != static_cast<std::size_t>(icon.width) * icon.height * 4) {
    return nullptr;
  }
  BITMAPV5HEADER header{};
  header.bV5Size = sizeof header;
  header.bV5Width = icon.width;
  header.bV5Height = -icon.height;  // top-down
  header.bV5Planes = 1;
  header.bV5BitCount = 32;
  header.bV5Compression = BI_BITFIELDS;
  header.bV5RedMask = 0x00FF0000;
  header.bV5GreenMask = 0x0000FF00;
  header.bV5BlueMask = 0x000000FF;
  header.bV5AlphaMask = 0xFF000000;
  void* bits = nullptr;
  HDC screen = GetDC(nullptr);
  HBITMAP color = CreateDIBSection(screen, reinterpret_cast<BITMAPINFO*>(&header), DIB_RGB_COLORS,
                                   &bits, nullptr, 0);
  ReleaseDC(nullptr, screen);
  if (color == nullptr) return nullptr;
  auto* out = static_cast<std::uint8_t*>(bits);
  for (std::size_t i = 0; i < icon.rgba.size(); i += 4) {
    out[i] = icon.rgba[i + 2];
    out[i + 1] = icon.rgba[i + 1];
    out[i + 2] = icon.rgba[i];
    out[i + 3] = icon.rgba[i + 3];
  }
  std::vector<std::uint8_t> mask_bits(
      static_cast<std::size_t>((icon.width + 15) / 16 * 2) * icon.height, 0);
  HBITMAP mask = CreateBitmap(icon.width, icon.height, 1, 1, mask_bits.data());
  ICONINFO info{TRUE, 0, 0, mask, color};
  HICON result = mask != nullptr ? CreateIconIndirect(&info) : nullptr;
  if (mask != nullptr) DeleteObject(mask);
  DeleteObject(color);
  return result;
}

// Runs the message loop until `done` holds. False when the loop was told to
// quit first; the quit is posted again for the outer loop.
bool pump_until(const std::function<bool()>& done) {
  MSG message;
  while (!done()) {
    BOOL got = GetMessageW(&message, nullptr, 0, 0);
    if (got == 0) {
      PostQuitMessage(static_cast<int>(message.wParam));
      return false;
    }
    if (got == -1) return false;
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  return true;
}

}  // namespace

struct WindowState {
  std::uint64_t id = 0;
  std::string label;
  HWND hwnd = nullptr;
  bool bridged = false;
  ComPtr<ICoreWebView2Controller> controller;
  ComPtr<ICoreWebView2> view;
  bool settled = false;  // the web view was built, or could not be
  std::string error;     // why it could not be
};

struct WinShell::Impl final : Backend {
  std::shared_ptr<ShellCore> core;
  const AssetTable* assets = nullptr;
  std::optional<WebView2Loader> loader;
  ComPtr<ICoreWebView2Environment> environment;
  HICON icon = nullptr;
  HWND queue_window = nullptr;
  WindowMap<WindowState> windows;
  std::uint64_t next_window_id = 1;

  ~Impl() override;

  WindowState* find(std::uint64_t id) const { return find_window(windows, id); }
  WindowState* find(std::string_view label) const { return find_window(windows, label); }

  // Builds a window with its web view showing `uri`, with the bridge when
  // `bridged`; returns once the web view is built or has failed.
  Outcome create_window(const WindowConfig& settings, const std::string& uri, bool bridged);
  void set_up_view(WindowState& window, ICoreWebView2Controller* controller,
                   const std::string& uri);
  void serve(ICoreWebView2WebResourceRequestedEventArgs* args);
  // The navigation policy for a page of that window going to the address of
  // `args`; hands the address to the system's handler where the policy says
  // so. Whether the web view may go ahead.
  template <class Args>
  bool navigate(std::uint64_t window_id, Args* args, NavigationKind kind);
  void on_destroyed(HWND hwnd);

  OpenWindowResult open_window(const WindowRequest& request) override;
  bool present_window(const WindowRequest& request) override;
  Delivery deliver(std::uint64_t window_id, const std::string& messages) override;
};

namespace {

LRESULT CALLBACK window_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_NCCREATE) {
    auto* create = reinterpret_cast<CREATESTRUCTW*>(lparam);
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
  }
  auto* shell = reinterpret_cast<WinShell::Impl*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  if (shell != nullptr) {
    WindowState* window = nullptr;
    for (auto& [id, state] : shell->windows) {
      if (state->hwnd == hwnd) window = state.get();
    }
    switch (message) {
      case WM_SIZE:
        if (window != nullptr && window->controller) {
          RECT bounds;
          GetClientRect(hwnd, &bounds);
          window->controller->put_Bounds(bounds);
        }
        return 0;
      case WM_SETFOCUS:
        if (window != nullptr && window->controller) {
          window->controller->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
        }
        return 0;
      case WM_DESTROY:
        SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
        shell->on_destroyed(hwnd);
        return 0;
      default:
        break;
    }
  }
  return DefWindowProcW(hwnd, message, wparam, lparam);
}

LRESULT CALLBACK queue_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == kDrainMessage) {
    auto* shell = reinterpret_cast<WinShell::Impl*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (shell != nullptr) shell->core->drain();
    return 0;
  }
  return DefWindowProcW(hwnd, message, wparam, lparam);
}

}  // namespace

// --- main-thread state -----------------------------------------------------

WinShell::Impl::~Impl() {
  if (core) core->attach(nullptr);
  while (!windows.empty()) {
    HWND hwnd = windows.begin()->second->hwnd;
    if (hwnd == nullptr || !DestroyWindow(hwnd)) windows.erase(windows.begin());
  }
  if (queue_window != nullptr) {
    SetWindowLongPtrW(queue_window, GWLP_USERDATA, 0);
    DestroyWindow(queue_window);
  }
  if (icon != nullptr) DestroyIcon(icon);
}

Outcome WinShell::Impl::create_window(const WindowConfig& settings, const std::string& uri,
                                      bool bridged) {
  auto owned = std::make_unique<WindowState>();
  WindowState* state = owned.get();
  state->id = next_window_id++;
  state->label = settings.label;
  state->bridged = bridged;
  std::uint64_t id = state->id;

  DWORD style = settings.decorated ? WS_OVERLAPPEDWINDOW : (WS_POPUP | WS_SYSMENU | WS_MINIMIZEBOX);
  if (!settings.resizable) style &= ~static_cast<DWORD>(WS_THICKFRAME | WS_MAXIMIZEBOX);
  // The configured size is the inner size.
  RECT frame{0, 0, static_cast<LONG>(settings.width), static_cast<LONG>(settings.height)};
  AdjustWindowRectEx(&frame, style, FALSE, 0);
  windows.emplace(id, std::move(owned));
  state->hwnd =
      CreateWindowExW(0, kWindowClass, widen(settings.title).c_str(), style, CW_USEDEFAULT,
                      CW_USEDEFAULT, frame.right - frame.left, frame.bottom - frame.top, nullptr,
                      nullptr, GetModuleHandleW(nullptr), this);
  if (state->hwnd == nullptr) {
    std::string error = error_text(HRESULT_FROM_WIN32(GetLastError()));
    windows.erase(id);
    return Error{"cannot create the window " + settings.label + ": " + error};
  }
  if (icon != nullptr) {
    SendMessageW(state->hwnd, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(icon));
    SendMessageW(state->hwnd, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(icon));
  }
  if (settings.visible) ShowWindow(state->hwnd, settings.focus ? SW_SHOWNORMAL : SW_SHOWNOACTIVATE);

  HRESULT hr = environment->CreateCoreWebView2Controller(
      state->hwnd,
      handler<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>(
          [this, id, uri](HRESULT result, ICoreWebView2Controller* controller) -> HRESULT {
            WindowState* window = find(id);
            if (window == nullptr) return S_OK;  // closed meanwhile
            if (FAILED(result) || controller == nullptr) {
              window->error = error_text(FAILED(result) ? result : E_FAIL);
              window->settled = true;
              return S_OK;
            }
            set_up_view(*window, controller, uri);
            return S_OK;
          })
          .Get());
  if (FAILED(hr)) {
    state->error = error_text(hr);
    state->settled = true;
  }
  // The window may close while the loop runs: look it up each time.
  pump_until([this, id] {
    WindowState* window = find(id);
    return window == nullptr || window->settled;
  });
  WindowState* window = find(id);
  if (window == nullptr) return Error{"the window " + settings.label + " was closed"};
  if (!window->view) {
    std::string error = window->error.empty() ? "not built" : window->error;
    DestroyWindow(window->hwnd);
    return Error{"cannot create the web view of the window " + settings.label + ": " + error};
  }
  return Ok{};
}

void WinShell::Impl::set_up_view(WindowState& window, ICoreWebView2Controller* controller,
                                 const std::string& uri) {
  window.controller = controller;
  HRESULT hr = controller->get_CoreWebView2(&window.view);
  if (FAILED(hr) || !window.view) {
    window.error = error_text(FAILED(hr) ? hr : E_FAIL);
    window.view.Reset();
    window.settled = true;
    return;
  }
  RECT bounds;
  GetClientRect(window.hwnd, &bounds);
  controller->put_Bounds(bounds);
  // The browser's own keys (F5, Ctrl+R) and context menu stay on: the page
  // turns them off itself where it wants them off.
  std::uint64_t id = window.id;
  ICoreWebView2* view = window.view.Get();
  EventRegistrationToken token;

  std::wstring filter = widen(std::string(kAppOrigin) + "/*");
  view->AddWebResourceRequestedFilter(filter.c_str(), COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL);
  view->add_WebResourceRequested(
      handler<ICoreWebView2WebResourceRequestedEventHandler>(
          [this](ICoreWebView2*, ICoreWebView2WebResourceRequestedEventArgs* args) -> HRESULT {
            serve(args);
            return S_OK;
          })
          .Get(),
      &token);

  view->add_NavigationStarting(
      handler<ICoreWebView2NavigationStartingEventHandler>(
          [this, id](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args) -> HRESULT {
            if (!navigate(id, args, NavigationKind::same_view)) args->put_Cancel(TRUE);
            return S_OK;
          })
          .Get(),
      &token);
  view->add_NewWindowRequested(
      handler<ICoreWebView2NewWindowRequestedEventHandler>(
          [this, id](ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs* args) -> HRESULT {
            // Handled without a new window: no page opens one.
            args->put_Handled(TRUE);
            navigate(id, args, NavigationKind::new_window);
            return S_OK;
          })
          .Get(),
      &token);

  std::wstring address = widen(uri);
  if (!window.bridged) {
    // A document window: its page never reaches the program.
    view->Navigate(address.c_str());
    window.settled = true;
    return;
  }
  view->add_WebMessageReceived(
      handler<ICoreWebView2WebMessageReceivedEventHandler>(
          [this, id](ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs* args) -> HRESULT {
            WindowState* window = find(id);
            if (window == nullptr) return S_OK;
            CoTaskText source;
            args->get_Source(source.out());
            if (!is_app_uri(kAppOrigin, source.utf8())) return S_OK;  // only our pages
            CoTaskText text;
            if (FAILED(args->TryGetWebMessageAsString(text.out()))) return S_OK;
            core->on_bridge_message(id, window->label, text.utf8());
            return S_OK;
          })
          .Get(),
      &token);
  // The page is requested once the bridge script is in place for it.
  std::wstring script = widen(kBridgeScript);
  hr = view->AddScriptToExecuteOnDocumentCreated(
      script.c_str(), handler<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler>(
                          [this, id, address](HRESULT result, LPCWSTR) -> HRESULT {
                            WindowState* window = find(id);
                            if (window == nullptr) return S_OK;
                            if (FAILED(result)) {
                              window->error = "cannot add the bridge script: " + error_text(result);
                              window->view.Reset();
                            } else {
                              window->view->Navigate(address.c_str());
                            }
                            window->settled = true;
                            return S_OK;
                          })
                          .Get());
  if (FAILED(hr)) {
    window.error = "cannot add the bridge script: " + error_text(hr);
    window.view.Reset();
    window.settled = true;
  }
}

template <class Args>
bool WinShell::Impl::navigate(std::uint64_t window_id, Args* args, NavigationKind kind) {
  WindowState* window = find(window_id);
  CoTaskText target;
  BOOL user = FALSE;
  args->get_Uri(target.out());
  args->get_IsUserInitiated(&user);
  std::string address = target.utf8();
  // A window that is gone counts as bridged: the stricter rule.
  auto decided = decide_navigation(kAppOrigin, window == nullptr || window->bridged, kind,
                                   user != FALSE, address);
  if (decided.open_externally) core->open_external(address);
  return decided.allow;
}

void WinShell::Impl::serve(ICoreWebView2WebResourceRequestedEventArgs* args) {
  ComPtr<ICoreWebView2WebResourceRequest> request;
  if (FAILED(args->get_Request(&request)) || !request) return;
  CoTaskText uri;
  request->get_Uri(uri.out());
  AssetResponse served = serve_asset(*assets, kAppOrigin, uri.utf8());
  std::string headers;
  for (const auto& [name, value] : served.headers()) {
    headers.append(name).append(": ").append(value).append("\r\n");
  }
  // The stream holds its own copy of the bytes.
  ComPtr<IStream> stream;
  stream.Attach(SHCreateMemStream(served.body.data(), static_cast<UINT>(served.body.size())));
  ComPtr<ICoreWebView2WebResourceResponse> response;
  if (stream && SUCCEEDED(environment->CreateWebResourceResponse(
                    stream.Get(), served.status, widen(served.reason).c_str(),
                    widen(headers).c_str(), &response))) {
    args->put_Response(response.Get());
  }
}

void WinShell::Impl::on_destroyed(HWND hwnd) {
  for (auto it = windows.begin(); it != windows.end(); ++it) {
    if (it->second->hwnd != hwnd) continue;
    if (it->second->controller) it->second->controller->Close();
    windows.erase(it);
    // The last window closed: the loop ends with status 0.
    if (windows.empty()) PostQuitMessage(0);
    return;
  }
}

OpenWindowResult WinShell::Impl::open_window(const WindowRequest& request) {
  if (find(request.label) != nullptr) return OpenWindowResult::label_taken;
  WindowConfig settings;
  settings.label = request.label;
  settings.title = request.title;
  settings.width = request.width;
  settings.height = request.height;
  return create_window(settings, request.url, false) ? OpenWindowResult::opened
                                                     : OpenWindowResult::failed;
}

bool WinShell::Impl::present_window(const WindowRequest& request) {
  WindowState* window = find(request.label);
  if (window == nullptr) return false;
  if (!request.title.empty()) SetWindowTextW(window->hwnd, widen(request.title).c_str());
  if (!request.url.empty() && window->view) window->view->Navigate(widen(request.url).c_str());
  ShowWindow(window->hwnd, IsIconic(window->hwnd) ? SW_RESTORE : SW_SHOW);
  SetForegroundWindow(window->hwnd);
  return true;
}

Delivery WinShell::Impl::deliver(std::uint64_t window_id, const std::string& messages) {
  WindowState* window = find(window_id);
  if (window == nullptr || !window->bridged || !window->view) return Delivery::dropped;
  // Events and answers are for the application's own pages only.
  CoTaskText source;
  window->view->get_Source(source.out());
  if (!is_app_uri(kAppOrigin, source.utf8())) return Delivery::dropped;
  // Web messages reach the page in the order posted.
  window->view->PostWebMessageAsJson(widen(messages).c_str());
  return Delivery::delivered;
}

// --- WinShell --------------------------------------------------------------

WinShell::WinShell(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
WinShell::~WinShell() = default;

Result<std::unique_ptr<WinShell>> WinShell::build(const AppConfig& config, const AssetTable& assets,
                                                  CommandHandler handler) {
  // WebView2 needs a single-threaded apartment on the UI thread.
  HRESULT hr = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  if (FAILED(hr)) return Error{"cannot initialise COM: " + error_text(hr)};

  // The canonical folder (extended-length form): resources resolve against it.
  auto folder = os::executable_folder();
  if (!folder) return Error{"cannot find the executable's folder"};
  auto loader = WebView2Loader::load(*folder);
  if (!loader) return loader.error();
  auto version = loader.value().runtime_version();
  if (!version) return version.error();

  // The web view's data folder, named after the application, created with its
  // parents when missing.
  auto base = os::data_home();
  if (!base) return base.error();
  fs::path data_dir = base.value() / widen(config.identifier);
  std::error_code ec;
  fs::create_directories(data_dir, ec);
  if (ec || !fs::is_directory(data_dir)) {
    return Error{"cannot create the web view's data folder " + narrow(data_dir.wstring()) + ": " +
                 (ec ? ec.message() : "not a folder")};
  }

  auto impl = std::make_unique<Impl>();
  impl->assets = &assets;
  impl->loader = std::move(loader.value());
  impl->icon = make_icon(config.window_icon);
  CoreSettings settings{std::move(handler), config.shell_open_scope, open_with_os, folder,
                        BatchLimits{}};
  impl->core = ShellCore::create(std::move(settings));

  HINSTANCE instance = GetModuleHandleW(nullptr);
  WNDCLASSEXW window_class{};
  window_class.cbSize = sizeof window_class;
  window_class.lpfnWndProc = window_proc;
  window_class.hInstance = instance;
  window_class.hIcon = impl->icon;
  window_class.hIconSm = impl->icon;
  window_class.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
  window_class.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
  window_class.lpszClassName = kWindowClass;
  WNDCLASSEXW queue_class{};
  queue_class.cbSize = sizeof queue_class;
  queue_class.lpfnWndProc = queue_proc;
  queue_class.hInstance = instance;
  queue_class.lpszClassName = kQueueClass;
  if (RegisterClassExW(&window_class) == 0 || RegisterClassExW(&queue_class) == 0) {
    return Error{"cannot register the window class: " +
                 error_text(HRESULT_FROM_WIN32(GetLastError()))};
  }
  // The queue's own message-only window: it outlives every visible window.
  impl->queue_window =
      CreateWindowExW(0, kQueueClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, instance, nullptr);
  if (impl->queue_window == nullptr) {
    return Error{"cannot create the message window: " +
                 error_text(HRESULT_FROM_WIN32(GetLastError()))};
  }
  SetWindowLongPtrW(impl->queue_window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(impl.get()));
  impl->core->set_waker([hwnd = impl->queue_window] { PostMessageW(hwnd, kDrainMessage, 0, 0); });

  // The environment is built asynchronously, on this thread's message loop.
  struct Created {
    bool done = false;
    HRESULT result = E_FAIL;
    ComPtr<ICoreWebView2Environment> environment;
  };
  auto created = std::make_shared<Created>();
  hr = impl->loader->create_environment(
      data_dir.c_str(), EnvironmentOptions::create().Get(),
      win::handler<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>(
          [created](HRESULT result, ICoreWebView2Environment* environment) -> HRESULT {
            created->result = result;
            created->environment = environment;
            created->done = true;
            return S_OK;
          })
          .Get());
  if (SUCCEEDED(hr)) pump_until([created] { return created->done; });
  if (FAILED(hr) || FAILED(created->result) || !created->environment) {
    return Error{"cannot create the web view environment: " + error_text(FAILED(hr) ? hr
                                                                         : FAILED(created->result)
                                                                             ? created->result
                                                                             : E_FAIL)};
  }
  impl->environment = created->environment;

  impl->core->attach(impl.get());
  for (const auto& window : config.windows) {
    if (impl->find(window.label) != nullptr) {
      return Error{"cannot create the window " + window.label + ": the label is taken"};
    }
    auto built = impl->create_window(window, std::string(kAppOrigin) + "/" + window.page,
                                     config.inject_global_bridge);
    if (!built) return built.error();
  }
  return std::unique_ptr<WinShell>(new WinShell(std::move(impl)));
}

int WinShell::run() {
  MSG message{};
  while (GetMessageW(&message, nullptr, 0, 0) > 0) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  return static_cast<int>(message.wParam);
}

AppHandle& WinShell::app() {
  return impl_->core->app();
}

}  // namespace quillark::shell::win
