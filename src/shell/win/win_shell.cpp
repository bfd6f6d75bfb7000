#include "shell/win/win_shell.h"

// windows.h before the other system headers.
#include "shell/win/webview2_sdk.h"

#include <shlwapi.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "os/os.h"
#include "shell/asset_server.h"
#include "shell/bridge_message.h"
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
// The queue window's timer that bounds each wait of start-up for an answer of
// the web view (environment, controller, bridge script). Generous: a first
// start of the runtime on a slow, busy machine takes seconds.
constexpr UINT_PTR kStartupTimer = 1;
constexpr UINT kStartupStepLimitMs = 30'000;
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

LRESULT CALLBACK window_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);
LRESULT CALLBACK queue_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);

// `what` failed with `hr`, as an error; Ok when it didn't.
Outcome check(HRESULT hr, std::string_view what) {
  if (SUCCEEDED(hr)) return Ok{};
  return Error{std::string(what) + ": " + error_text(hr)};
}

// Both window classes, registered once for the process.
Outcome register_classes(HINSTANCE instance) {
  static bool registered = false;
  if (registered) return Ok{};
  WNDCLASSEXW window_class{};
  window_class.cbSize = sizeof window_class;
  window_class.lpfnWndProc = window_proc;
  window_class.hInstance = instance;
  window_class.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
  window_class.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
  window_class.lpszClassName = kWindowClass;
  WNDCLASSEXW queue_class{};
  queue_class.cbSize = sizeof queue_class;
  queue_class.lpfnWndProc = queue_proc;
  queue_class.hInstance = instance;
  queue_class.lpszClassName = kQueueClass;
  for (const WNDCLASSEXW* each : {&window_class, &queue_class}) {
    if (RegisterClassExW(each) == 0 && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
      return Error{"cannot register the window class: " +
                   error_text(HRESULT_FROM_WIN32(GetLastError()))};
    }
  }
  registered = true;
  return Ok{};
}

}  // namespace

struct WindowState {
  std::uint64_t id = 0;
  std::string label;
  HWND hwnd = nullptr;
  bool bridged = false;
  bool visible = true;
  bool focus = true;
  bool at_startup = false;  // a configured window: start-up waits for it
  bool minimised = false;   // its web view was told it is not visible
  std::string uri;          // what its web view shows once built
  std::string awaiting;     // the answer of the web view it waits for; "" once built
  ComPtr<ICoreWebView2Controller> controller;
  ComPtr<ICoreWebView2> view;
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

  // Start-up: the configured windows are built once the environment is
  // there; it ends when each has its page requested.
  std::vector<WindowConfig> startup_windows;
  bool inject_bridge = false;
  bool starting = true;
  std::optional<std::string> failure;  // why start-up failed
  bool ended = false;                  // the last window has closed

  ~Impl() override;

  WindowState* find(std::uint64_t id) const { return find_window(windows, id); }
  WindowState* find(std::string_view label) const { return find_window(windows, label); }

  // A handler of the web view whose exceptions, if any got out of `call`,
  // end start-up while it runs.
  template <class Interface, class Call>
  ComPtr<Interface> on(Call&& call) {
    return handler<Interface>(std::forward<Call>(call),
                              [this](const std::string& what) { handler_failed(what); });
  }
  void handler_failed(const std::string& what);

  void on_environment(HRESULT result, ICoreWebView2Environment* created);
  // Creates the window, shown at once when configured so, and asks for its
  // web view, which shows `uri` (with the bridge when `bridged`) once built.
  Outcome create_window(const WindowConfig& settings, const std::string& uri, bool bridged,
                        bool at_startup);
  void on_controller(std::uint64_t id, HRESULT result, ICoreWebView2Controller* controller);
  Outcome set_up_view(WindowState& window);
  void on_bridge_script(std::uint64_t id, HRESULT result);
  Outcome request_page(WindowState& window);
  // The web view of the window could not be built: start-up fails, or a
  // later window is reported and closed.
  void view_failed(WindowState& window, const std::string& reason);
  void view_built(WindowState& window);
  void fail_startup(const std::string& reason);
  void startup_progressed();
  void on_startup_timeout();

  void serve(ICoreWebView2WebResourceRequestedEventArgs* args);
  // The navigation policy for a page of that window going to the address of
  // `args`; hands the address to the system's handler where the policy says
  // so. Whether the web view may go ahead.
  template <class Args>
  bool navigate(std::uint64_t window_id, Args* args, NavigationKind kind);
  void on_web_message(std::uint64_t window_id, ICoreWebView2WebMessageReceivedEventArgs* args);
  void on_process_failed(std::uint64_t window_id, COREWEBVIEW2_PROCESS_FAILED_KIND kind);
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
          // A minimised window's web view stops drawing and lowers its
          // priority; it keeps the size it had.
          const bool minimised = wparam == SIZE_MINIMIZED;
          if (minimised != window->minimised) {
            window->minimised = minimised;
            window->controller->put_IsVisible(minimised ? FALSE : TRUE);
          }
          if (!minimised) {
            RECT bounds;
            GetClientRect(hwnd, &bounds);
            window->controller->put_Bounds(bounds);
          }
        }
        return 0;
      case WM_MOVE:
        // For the runtime's own popups (menus, dialogs) and accessibility,
        // which place themselves by the window.
        if (window != nullptr && window->controller) {
          window->controller->NotifyParentWindowPositionChanged();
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
  auto* shell = reinterpret_cast<WinShell::Impl*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  if (message == kDrainMessage) {
    if (shell != nullptr) shell->core->drain();
    return 0;
  }
  if (message == WM_TIMER && wparam == kStartupTimer) {
    KillTimer(hwnd, kStartupTimer);
    if (shell != nullptr) shell->on_startup_timeout();
    return 0;
  }
  return DefWindowProcW(hwnd, message, wparam, lparam);
}

}  // namespace

// --- main-thread state -----------------------------------------------------
//
// Every answer of the web view arrives as a call of a handler from the message
// loop. No handler waits for anything or runs a message loop of its own: what
// would (building a window, opening with the system's handler, a command) is
// posted to the core's queue and runs once the handler has returned.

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

void WinShell::Impl::on_environment(HRESULT result, ICoreWebView2Environment* created) {
  if (!starting || failure || ended) return;
  if (FAILED(result) || created == nullptr) {
    fail_startup("cannot create the web view environment: " +
                 error_text(FAILED(result) ? result : E_FAIL));
    return;
  }
  environment = created;
  startup_progressed();
  for (const auto& settings : startup_windows) {
    if (find(settings.label) != nullptr) {
      fail_startup("cannot create the window " + settings.label + ": the label is taken");
      return;
    }
    auto built =
        create_window(settings, std::string(kAppOrigin) + "/" + settings.page, inject_bridge, true);
    if (!built) {
      fail_startup(built.error().text);
      return;
    }
  }
  if (startup_windows.empty()) {
    starting = false;
    KillTimer(queue_window, kStartupTimer);
  }
}

Outcome WinShell::Impl::create_window(const WindowConfig& settings, const std::string& uri,
                                      bool bridged, bool at_startup) {
  if (!environment) return Error{"cannot create the window " + settings.label + ": no web view"};
  auto owned = std::make_unique<WindowState>();
  WindowState* state = owned.get();
  state->id = next_window_id++;
  state->label = settings.label;
  state->bridged = bridged;
  state->visible = settings.visible;
  state->focus = settings.focus;
  state->at_startup = at_startup;
  state->uri = uri;
  state->awaiting = "the web view";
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
  // Shown at once: a first start of the runtime takes seconds, and a program
  // that shows nothing meanwhile gets started a second time. The web view
  // takes the focus once it is there.
  if (settings.visible) {
    ShowWindow(state->hwnd, settings.focus ? SW_SHOWNORMAL : SW_SHOWNOACTIVATE);
    UpdateWindow(state->hwnd);
  }
  HRESULT hr = environment->CreateCoreWebView2Controller(
      state->hwnd, on<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>(
                       [this, id](HRESULT result, ICoreWebView2Controller* controller) -> HRESULT {
                         on_controller(id, result, controller);
                         return S_OK;
                       })
                       .Get());
  if (FAILED(hr)) {
    std::string error = error_text(hr);
    // Gone before it is destroyed: that is no window the user closed.
    HWND hwnd = state->hwnd;
    windows.erase(id);
    DestroyWindow(hwnd);
    return Error{"cannot create the web view of the window " + settings.label + ": " + error};
  }
  return Ok{};
}

void WinShell::Impl::on_controller(std::uint64_t id, HRESULT result,
                                   ICoreWebView2Controller* controller) {
  WindowState* window = find(id);
  if (window == nullptr) {
    // Closed meanwhile: the web view goes too.
    if (controller != nullptr) controller->Close();
    return;
  }
  if (FAILED(result) || controller == nullptr) {
    view_failed(*window, error_text(FAILED(result) ? result : E_FAIL));
    return;
  }
  window->controller = controller;
  if (window->at_startup) startup_progressed();
  auto set_up = set_up_view(*window);
  if (!set_up) view_failed(*window, set_up.error().text);
}

Outcome WinShell::Impl::set_up_view(WindowState& window) {
  ICoreWebView2Controller* controller = window.controller.Get();
  HRESULT hr = controller->get_CoreWebView2(&window.view);
  if (SUCCEEDED(hr) && !window.view) hr = E_FAIL;
  if (auto ok = check(hr, "no web view"); !ok) return ok;
  // A window minimised while its web view was made has no client area: its
  // web view is sized and shown once the window is restored.
  window.minimised = IsIconic(window.hwnd) != FALSE;
  if (window.minimised) {
    if (auto ok = check(controller->put_IsVisible(FALSE), "cannot hide the web view"); !ok)
      return ok;
  } else {
    RECT bounds;
    GetClientRect(window.hwnd, &bounds);
    if (auto ok = check(controller->put_Bounds(bounds), "cannot size the web view"); !ok) return ok;
  }
  ICoreWebView2* view = window.view.Get();

  // What a browser has and the Linux program doesn't: developer tools, the
  // status bubble, zoom, and saving what is typed (the password of the IBM i
  // included) into the data folder. The browser's own keys (F5, Ctrl+R) and
  // context menu stay on: the page turns them off itself where it wants.
  ComPtr<ICoreWebView2Settings> settings;
  if (auto ok = check(view->get_Settings(&settings), "no web view settings"); !ok) return ok;
  for (auto [put, what] : {
           std::pair{&ICoreWebView2Settings::put_AreDevToolsEnabled, "developer tools"},
           std::pair{&ICoreWebView2Settings::put_IsStatusBarEnabled, "the status bar"},
           std::pair{&ICoreWebView2Settings::put_IsZoomControlEnabled, "zoom"},
       }) {
    if (auto ok = check((settings.Get()->*put)(FALSE), std::string("cannot turn off ") + what); !ok)
      return ok;
  }
  // Runtimes older than these settings save nothing typed to begin with.
  ComPtr<ICoreWebView2Settings4> settings4;
  if (SUCCEEDED(settings.As(&settings4))) {
    for (auto [put, what] : {
             std::pair{&ICoreWebView2Settings4::put_IsPasswordAutosaveEnabled, "password saving"},
             std::pair{&ICoreWebView2Settings4::put_IsGeneralAutofillEnabled, "autofill"},
         }) {
      if (auto ok = check((settings4.Get()->*put)(FALSE), std::string("cannot turn off ") + what);
          !ok)
        return ok;
    }
  }

  std::uint64_t id = window.id;
  EventRegistrationToken token;
  std::wstring filter = widen(std::string(kAppOrigin) + "/*");
  hr = view->AddWebResourceRequestedFilter(filter.c_str(), COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL);
  if (auto ok = check(hr, "cannot filter the requests of the origin"); !ok) return ok;
  hr = view->add_WebResourceRequested(
      on<ICoreWebView2WebResourceRequestedEventHandler>(
          [this](ICoreWebView2*, ICoreWebView2WebResourceRequestedEventArgs* args) -> HRESULT {
            serve(args);
            return S_OK;
          })
          .Get(),
      &token);
  if (auto ok = check(hr, "cannot answer requests"); !ok) return ok;
  hr = view->add_NavigationStarting(
      on<ICoreWebView2NavigationStartingEventHandler>(
          [this, id](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args) -> HRESULT {
            if (!navigate(id, args, NavigationKind::same_view)) {
              args->put_Cancel(TRUE);
            } else {
              // The page that would have run a batch goes away.
              core->batch_done(id);
            }
            return S_OK;
          })
          .Get(),
      &token);
  if (auto ok = check(hr, "cannot watch navigations"); !ok) return ok;
  hr = view->add_NavigationCompleted(
      on<ICoreWebView2NavigationCompletedEventHandler>(
          [this, id](ICoreWebView2*, ICoreWebView2NavigationCompletedEventArgs*) -> HRESULT {
            // A batch posted while the page changed may have reached none.
            core->batch_done(id);
            return S_OK;
          })
          .Get(),
      &token);
  if (auto ok = check(hr, "cannot watch navigations"); !ok) return ok;
  hr = view->add_NewWindowRequested(
      on<ICoreWebView2NewWindowRequestedEventHandler>(
          [this, id](ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs* args) -> HRESULT {
            // Handled without a new window: no page opens one.
            args->put_Handled(TRUE);
            navigate(id, args, NavigationKind::new_window);
            return S_OK;
          })
          .Get(),
      &token);
  if (auto ok = check(hr, "cannot watch new windows"); !ok) return ok;
  hr = view->add_ProcessFailed(
      on<ICoreWebView2ProcessFailedEventHandler>(
          [this, id](ICoreWebView2*, ICoreWebView2ProcessFailedEventArgs* args) -> HRESULT {
            COREWEBVIEW2_PROCESS_FAILED_KIND kind;
            if (SUCCEEDED(args->get_ProcessFailedKind(&kind))) on_process_failed(id, kind);
            return S_OK;
          })
          .Get(),
      &token);
  if (auto ok = check(hr, "cannot watch the browser's processes"); !ok) return ok;

  // The keyboard focus into the page, unless the user has gone to another
  // window meanwhile (the focus is not taken back from there) or minimised
  // this one. (Without it the page still works, once clicked; activating the
  // window moves it in.)
  if (window.visible && window.focus && !window.minimised && GetForegroundWindow() == window.hwnd) {
    controller->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
  }

  if (!window.bridged) return request_page(window);
  hr = view->add_WebMessageReceived(
      on<ICoreWebView2WebMessageReceivedEventHandler>(
          [this, id](ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs* args) -> HRESULT {
            on_web_message(id, args);
            return S_OK;
          })
          .Get(),
      &token);
  if (auto ok = check(hr, "cannot receive the page's messages"); !ok) return ok;
  // Raised as a new document commits, before any script of it runs (the
  // bridge's too): the page that made the calls still unanswered is gone.
  hr = view->add_ContentLoading(
      on<ICoreWebView2ContentLoadingEventHandler>([this, id](ICoreWebView2*,
                                                             ICoreWebView2ContentLoadingEventArgs*)
                                                      -> HRESULT {
        core->document_committed(id);
        return S_OK;
      }).Get(),
      &token);
  if (auto ok = check(hr, "cannot watch the page's documents"); !ok) return ok;
  // The page is requested once the bridge script is in place for it.
  window.awaiting = "the bridge script";
  std::wstring script = widen(kBridgeScript);
  hr = view->AddScriptToExecuteOnDocumentCreated(
      script.c_str(),
      on<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler>([this, id](
                                                                               HRESULT result,
                                                                               LPCWSTR) -> HRESULT {
        on_bridge_script(id, result);
        return S_OK;
      }).Get());
  return check(hr, "cannot add the bridge script");
}

void WinShell::Impl::on_bridge_script(std::uint64_t id, HRESULT result) {
  WindowState* window = find(id);
  if (window == nullptr || !window->view) return;
  auto requested = check(result, "cannot add the bridge script");
  if (requested) requested = request_page(*window);
  if (!requested) view_failed(*window, requested.error().text);
}

Outcome WinShell::Impl::request_page(WindowState& window) {
  HRESULT hr = window.view->Navigate(widen(window.uri).c_str());
  if (auto ok = check(hr, "cannot open " + window.uri); !ok) return ok;
  view_built(window);
  return Ok{};
}

void WinShell::Impl::view_built(WindowState& window) {
  window.awaiting.clear();
  if (!window.at_startup || !starting) return;
  startup_progressed();
  for (const auto& [id, each] : windows) {
    if (each->at_startup && !each->awaiting.empty()) return;
  }
  starting = false;
  KillTimer(queue_window, kStartupTimer);
}

void WinShell::Impl::view_failed(WindowState& window, const std::string& reason) {
  std::string text = "cannot create the web view of the window " + window.label + ": " + reason;
  if (window.at_startup && starting) {
    fail_startup(text);
    return;
  }
  std::fprintf(stderr, "quillark shell: %s\n", text.c_str());
  DestroyWindow(window.hwnd);
}

void WinShell::Impl::handler_failed(const std::string& what) {
  // The handler has reported it; later on the program goes on without what
  // that handler would have done.
  fail_startup("a handler of the web view failed: " + what);
}

void WinShell::Impl::fail_startup(const std::string& reason) {
  if (!starting || failure || ended) return;
  failure = reason;
  KillTimer(queue_window, kStartupTimer);
  // run() reports it; the process ends there.
  PostQuitMessage(101);
}

void WinShell::Impl::startup_progressed() {
  if (starting && !failure) SetTimer(queue_window, kStartupTimer, kStartupStepLimitMs, nullptr);
}

void WinShell::Impl::on_startup_timeout() {
  std::string limit = " within " + std::to_string(kStartupStepLimitMs / 1000) + " s";
  if (!environment) {
    fail_startup("cannot create the web view environment: no answer" + limit);
    return;
  }
  for (const auto& [id, window] : windows) {
    if (window->at_startup && !window->awaiting.empty()) {
      fail_startup("cannot create the web view of the window " + window->label + ": no answer of " +
                   window->awaiting + limit);
      return;
    }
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
  if (decided.open_externally) {
    // The system's handler may take its time or show windows of its own:
    // never from inside the web view's handler. A failure goes to standard
    // error, as on Linux.
    core->post([this, address](Backend&) {
      if (auto error = core->open_external(address)) {
        std::fprintf(stderr, "quillark shell: could not open %s: %s\n", address.c_str(),
                     error->c_str());
      }
    });
  }
  return decided.allow;
}

void WinShell::Impl::on_web_message(std::uint64_t window_id,
                                    ICoreWebView2WebMessageReceivedEventArgs* args) {
  WindowState* window = find(window_id);
  if (window == nullptr) return;
  CoTaskText source;
  args->get_Source(source.out());
  if (!is_app_uri(kAppOrigin, source.utf8())) return;  // only our pages
  CoTaskText text;
  if (FAILED(args->TryGetWebMessageAsString(text.out()))) return;
  std::string message = text.utf8();
  if (message == kBatchDoneMessage) {
    core->batch_done(window_id);
    return;
  }
  // A command may build a window or start the system's handler: it runs once
  // this handler has returned, in order with everything else queued, as a
  // call of the document that sent it, even if another has committed by then.
  core->post([this, window_id, label = window->label, message = std::move(message),
              document = core->document(window_id)](Backend&) {
    core->on_bridge_message(window_id, label, message, document);
  });
}

void WinShell::Impl::on_process_failed(std::uint64_t window_id,
                                       COREWEBVIEW2_PROCESS_FAILED_KIND kind) {
  WindowState* window = find(window_id);
  if (window == nullptr || !window->view) return;
  // The page that would have run a batch is gone.
  core->batch_done(window_id);
  switch (kind) {
    case COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED:
      // The page died and the window shows nothing: load it again. The
      // wizard starts over at its first page; an install under way goes on
      // and its job slot keeps a second one from starting.
      std::fprintf(stderr, "quillark shell: the page of the window %s stopped; loading it again\n",
                   window->label.c_str());
      window->view->Reload();
      break;
    case COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED:
      if (starting) {
        fail_startup("the web view's browser process ended");
        break;
      }
      // Every web view of the environment is gone, and what the windows
      // show can't be had back (the wizard's state was in its page): close
      // them, so the program ends as if the user had.
      std::fprintf(stderr, "quillark shell: the web view's browser process ended; closing\n");
      core->post([this](Backend&) {
        std::vector<HWND> open;
        for (const auto& [id, each] : windows) open.push_back(each->hwnd);
        for (HWND hwnd : open) DestroyWindow(hwnd);
      });
      break;
    default:
      // A renderer that stopped answering may recover, and reloading would
      // throw away the output the user is reading; anything else (a frame,
      // the GPU or a helper process) the browser restarts itself.
      break;
  }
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
  ComPtr<IStream> stream =
      adopt(SHCreateMemStream(served.body.data(), static_cast<UINT>(served.body.size())));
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
    std::uint64_t id = it->first;
    if (it->second->controller) it->second->controller->Close();
    windows.erase(it);
    core->batch_done(id);
    if (windows.empty()) {
      // The last window closed, also during start-up: the loop ends with
      // status 0, and nothing of the web view is held any longer.
      ended = true;
      KillTimer(queue_window, kStartupTimer);
      environment.Reset();
      PostQuitMessage(0);
    }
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
  // Opened once the window is there: its web view follows without anyone
  // waiting (a failure then is reported and closes the window).
  auto built = create_window(settings, request.url, false, false);
  if (!built) {
    std::fprintf(stderr, "quillark shell: %s\n", built.error().text.c_str());
    return OpenWindowResult::failed;
  }
  return OpenWindowResult::opened;
}

bool WinShell::Impl::present_window(const WindowRequest& request) {
  WindowState* window = find(request.label);
  if (window == nullptr) return false;
  if (!request.title.empty()) SetWindowTextW(window->hwnd, widen(request.title).c_str());
  if (!request.url.empty()) {
    window->uri = request.url;
    // A web view still being built goes to the new address once it is.
    if (window->view && window->awaiting.empty()) {
      HRESULT hr = window->view->Navigate(widen(request.url).c_str());
      if (FAILED(hr)) {
        std::fprintf(stderr, "quillark shell: cannot open %s: %s\n", request.url.c_str(),
                     error_text(hr).c_str());
      }
    }
  }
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
  // Web messages reach the page in the order posted. The bridge script says
  // when it has run this batch; a navigation, a dead page or the window
  // closing settle it too.
  if (FAILED(window->view->PostWebMessageAsJson(widen(messages).c_str()))) {
    return Delivery::dropped;
  }
  return Delivery::pending;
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
  impl->startup_windows = config.windows;
  impl->inject_bridge = config.inject_global_bridge;
  // An address of our own host resolves nowhere: the system's handler never
  // gets one, whatever the scope allows.
  Opener opener = [](const std::string& target) -> std::optional<std::string> {
    if (names_origin_host(kAppOrigin, target)) return "not allowed to open " + target;
    return open_with_os(target);
  };
  CoreSettings settings{std::move(handler), config.shell_open_scope, std::move(opener), folder,
                        BatchLimits{}};
  impl->core = ShellCore::create(std::move(settings));

  HINSTANCE instance = GetModuleHandleW(nullptr);
  if (auto registered = register_classes(instance); !registered) return registered.error();
  // The queue's own message-only window: it outlives every visible window.
  impl->queue_window =
      CreateWindowExW(0, kQueueClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, instance, nullptr);
  if (impl->queue_window == nullptr) {
    return Error{"cannot create the message window: " +
                 error_text(HRESULT_FROM_WIN32(GetLastError()))};
  }
  SetWindowLongPtrW(impl->queue_window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(impl.get()));
  impl->core->set_waker([hwnd = impl->queue_window] { PostMessageW(hwnd, kDrainMessage, 0, 0); });
  impl->core->attach(impl.get());

  // The environment, and after it each configured window, is built on the
  // message loop that run() runs.
  Impl* shell = impl.get();
  hr = impl->loader->create_environment(
      data_dir.c_str(), EnvironmentOptions::create().Get(),
      shell
          ->on<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>(
              [shell](HRESULT result, ICoreWebView2Environment* environment) -> HRESULT {
                shell->on_environment(result, environment);
                return S_OK;
              })
          .Get());
  if (FAILED(hr)) return Error{"cannot create the web view environment: " + error_text(hr)};
  impl->startup_progressed();
  return std::unique_ptr<WinShell>(new WinShell(std::move(impl)));
}

Result<int> WinShell::run() {
  MSG message{};
  while (GetMessageW(&message, nullptr, 0, 0) > 0) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  if (impl_->failure) return Error{*impl_->failure};
  return static_cast<int>(message.wParam);
}

AppHandle& WinShell::app() {
  return impl_->core->app();
}

}  // namespace quillark::shell::win
