/*
 * Runs the shell on GTK and WebKitGTK. build prepares the data folder, a ShellCore, the
 * GApplication and a web context whose custom scheme serves the embedded assets, then creates the
 * configured windows. Impl keeps one WindowState per window in a map and passes raw pointers to
 * those records as signal data. Pages post bridge messages through WebKit's script message handler
 * into the core. The core hands batches back through deliver, which runs each one as a page script
 * and reports batch_done when it finishes. The core's waker schedules drain on the GLib main loop.
 */
#include "shell/gtk/gtk_shell.h"

#include <filesystem>
#include <utility>
#include <vector>

#include "os/os.h"
#include "shell/asset_server.h"
#include "shell/bridge_script.h"
#include "shell/navigation.h"
#include "shell/origin.h"
#include "shell/shell_core.h"
#include "shell/window_map.h"

namespace quillark::shell {

bool is_app_uri(std::string_view uri) {
  return shell::is_app_uri(kAppOrigin, uri);
}

namespace {

// Adapts the os call to the form ShellOptions uses: nullopt on success, otherwise the error's
// text. build falls back to this when no open_external is given.
std::optional<std::string> open_with_os(const std::string& target) {
  auto opened = os::open_with_system_handler(target);
  if (opened) return std::nullopt;
  return opened.error().text;
}

// Asks the main loop to drain the core's queue; the source keeps the core
// alive until it has run.
void wake_main_loop(const std::weak_ptr<ShellCore>& weak) {
  // When the core is already gone there is nothing to drain, so no source is added.
  auto core = weak.lock();
  if (!core) return;
  // The idle source owns this heap copy. The callback runs drain once and returns G_SOURCE_REMOVE,
  // then the destroy notify deletes the copy, which releases that hold on the core.
  auto* self = new std::shared_ptr<ShellCore>(std::move(core));
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::shared_ptr<ShellCore>*>(data))->drain();
        return G_SOURCE_REMOVE;
      },
      self, [](gpointer data) { delete static_cast<std::shared_ptr<ShellCore>*>(data); });
}

}  // namespace

// One record per open window, owned by Impl's map and given to each signal handler as its data
// pointer, so it must stay valid until on_window_destroy erases it. content stays null for windows
// without the bridge.
struct WindowState {
  GtkShell::Impl* shell = nullptr;
  std::uint64_t id = 0;
  std::string label;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  WebKitUserContentManager* content = nullptr;
  bool bridged = false;
};

// The backend the core is attached to. assets is borrowed from build's caller and read on every
// scheme request. The core is shared, and the waker holds it only weakly.
struct GtkShell::Impl final : Backend {
  std::shared_ptr<ShellCore> core;
  const AssetTable* assets = nullptr;
  GtkApplication* application = nullptr;
  WebKitWebContext* context = nullptr;
  GdkPixbuf* icon = nullptr;
  WindowMap<WindowState> windows;
  std::uint64_t next_window_id = 1;

  ~Impl() override;

  WindowState* find(std::uint64_t id) const { return find_window(windows, id); }
  WindowState* find(std::string_view label) const { return find_window(windows, label); }

  // Builds a window showing `uri`, with the bridge when `bridged`.
  void create_window(const WindowConfig& settings, const std::string& uri, bool bridged);
  OpenWindowResult open_window(const WindowRequest& request) override;
  bool present_window(const WindowRequest& request) override;
  Delivery deliver(std::uint64_t window_id, const std::string& messages) override;
  void on_message(WindowState& window, const char* text);
};

namespace {

// --- signal handlers -------------------------------------------------------

G_GNUC_BEGIN_IGNORE_DEPRECATIONS
void on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
  // Values that are not strings are ignored, since the bridge posts JSON texts. text is freed when
  // this handler returns.
  auto* window = static_cast<WindowState*>(data);
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  if (!jsc_value_is_string(value)) return;
  g_autofree char* text = jsc_value_to_string(value);
  window->shell->on_message(*window, text);
}
G_GNUC_END_IGNORE_DEPRECATIONS

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer data) {
  auto* window = static_cast<WindowState*>(data);
  // Only navigation and new-window decisions are judged here. Returning FALSE leaves response and
  // other decisions to WebKit's default handling.
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
      type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    return FALSE;
  }
  auto* action = webkit_navigation_policy_decision_get_navigation_action(
      WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri_c = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  std::string uri = uri_c != nullptr ? uri_c : "";
  bool link =
      webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED;
  auto kind = type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION ? NavigationKind::same_view
                                                                    : NavigationKind::new_window;
  auto decided = decide_navigation(kAppOrigin, window->bridged, kind, link, uri);
  // FALSE lets WebKit go ahead. Past this point the decision is ignored, and TRUE marks it as
  // handled.
  if (decided.allow) return FALSE;
  webkit_policy_decision_ignore(decision);
  // For example, an https link clicked in a bridged window leaves the page where it is and passes
  // the address to the core's open_external. An error text it returns is only logged.
  if (decided.open_externally) {
    if (auto error = window->shell->core->open_external(uri)) {
      g_warning("could not open %s: %s", uri.c_str(), error->c_str());
    }
  }
  return TRUE;
}

// Returning null refuses every new web view a page asks for, in addition to the new-window policy
// above.
GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) {
  return nullptr;
}

// The text that marks a page as the window's document `number`.
std::string document_mark(std::uint64_t number) {
  return "window.__QUILLARK_DOCUMENT__ = " + std::to_string(number) + ";";
}

// A new document in a window with the bridge: answers to the calls of the
// one before go nowhere from now on. The document is marked with its number
// as well: a batch already on its way to the old one runs only where the
// number matches (the web process may have committed the new document
// before the script of that batch reaches it, and the scripts that the view
// sends it run in the order sent).
void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  // Only a committed load starts a new document. The core's count is advanced before it is read,
  // so the mark carries the new document's number.
  if (event != WEBKIT_LOAD_COMMITTED) return;
  auto* window = static_cast<WindowState*>(data);
  auto& core = *window->shell->core;
  core.document_committed(window->id);
  std::string mark = document_mark(core.document(window->id));
  webkit_web_view_evaluate_javascript(view, mark.data(), static_cast<gssize>(mark.size()), nullptr,
                                      nullptr, nullptr, nullptr, nullptr);
}

void on_window_destroy(GtkWidget*, gpointer data) {
  auto* window = static_cast<WindowState*>(data);
  // Handlers are disconnected first so that no later signal from the view or content manager
  // reaches this record after it is freed. content is null for windows without the bridge.
  if (window->content != nullptr) g_signal_handlers_disconnect_by_data(window->content, window);
  g_signal_handlers_disconnect_by_data(window->view, window);
  // Erasing frees `window`: nothing may touch it afterwards.
  window->shell->windows.erase(window->id);
}

void on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
  auto* shell = static_cast<GtkShell::Impl*>(data);
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  // The response lives on the heap so the body bytes can be wrapped without a copy. The GBytes
  // free function deletes the response when the last reference to the bytes goes.
  auto* served = new AssetResponse(serve_asset(*shell->assets, kAppOrigin, uri ? uri : ""));
  GBytes* body = g_bytes_new_with_free_func(
      served->body.data(), served->body.size(),
      [](gpointer p) { delete static_cast<AssetResponse*>(p); }, served);
  gsize size = g_bytes_get_size(body);
  int status = served->status;
  std::string content_type(served->content_type);
  // Pages see every header (fetch reads the type there too).
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [name, value] : served->headers()) {
    soup_message_headers_append(headers, std::string(name).c_str(), std::string(value).c_str());
  }
  g_autoptr(GInputStream) stream = g_memory_input_stream_new_from_bytes(body);
  g_bytes_unref(body);  // the stream holds it, and with it `served`
  g_autoptr(WebKitURISchemeResponse) response = webkit_uri_scheme_response_new(stream, size);
  webkit_uri_scheme_response_set_status(response, status, nullptr);
  webkit_uri_scheme_response_set_content_type(response, content_type.c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
}

}  // namespace

// --- main-thread state -----------------------------------------------------

GtkShell::Impl::~Impl() {
  // Detaching first stops the core, which a pending idle source may still hold, from calling into
  // this backend after it is gone.
  if (core) core->attach(nullptr);
  while (!windows.empty()) gtk_widget_destroy(windows.begin()->second->window);
  if (icon != nullptr) g_object_unref(icon);
  if (context != nullptr) g_object_unref(context);
  if (application != nullptr) g_object_unref(application);
}

void GtkShell::Impl::create_window(const WindowConfig& settings, const std::string& uri,
                                   bool bridged) {
  auto state = std::make_unique<WindowState>();
  state->shell = this;
  // Ids start at 1 and only grow, so a stale id held by the core or by a pending script never
  // matches a later window.
  state->id = next_window_id++;
  state->label = settings.label;
  state->bridged = bridged;

  // Every window gets its own content manager, but only bridged windows get the script, the
  // message handler and state->content.
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  if (bridged) {
    // Only pages of the application origin get the bridge.
    static const char* const kAllow[] = {"quillark://localhost/*", nullptr};
    WebKitUserScript* script =
        webkit_user_script_new(kBridgeScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, kAllow, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
    webkit_user_content_manager_register_script_message_handler(content, kBridgeHandlerName);
    // The signal detail must match kBridgeHandlerName.
    g_signal_connect(content, "script-message-received::quillark", G_CALLBACK(on_script_message),
                     state.get());
    state->content = content;
  }
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                            "user-content-manager", content, nullptr));
  g_object_unref(content);  // the view holds it
  state->view = view;
  // Only bridged windows count documents, because deliver drops batches for every other window.
  if (bridged) g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), state.get());
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), state.get());
  g_signal_connect(view, "create", G_CALLBACK(on_create), state.get());

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  state->window = window;
  gtk_window_set_application(GTK_WINDOW(window), application);
  gtk_window_set_title(GTK_WINDOW(window), settings.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(window), static_cast<int>(settings.width),
                              static_cast<int>(settings.height));
  gtk_window_set_resizable(GTK_WINDOW(window), settings.resizable);
  gtk_window_set_decorated(GTK_WINDOW(window), settings.decorated);
  if (icon != nullptr) gtk_window_set_icon(GTK_WINDOW(window), icon);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  g_signal_connect(window, "destroy", G_CALLBACK(on_window_destroy), state.get());

  windows.emplace(state->id, std::move(state));
  webkit_web_view_load_uri(view, uri.c_str());
  // A hidden window is neither shown nor presented, so focus applies only to a visible window.
  if (settings.visible) {
    gtk_widget_show_all(window);
    if (settings.focus) gtk_window_present(GTK_WINDOW(window));
  }
}

OpenWindowResult GtkShell::Impl::open_window(const WindowRequest& request) {
  if (find(request.label) != nullptr) return OpenWindowResult::label_taken;
  // Only label, title and size come from the request. The rest keep WindowConfig's defaults:
  // resizable, decorated, visible and focused.
  WindowConfig settings;
  settings.label = request.label;
  settings.title = request.title;
  settings.width = request.width;
  settings.height = request.height;
  // A document window: its page never reaches the program.
  create_window(settings, request.url, false);
  return OpenWindowResult::opened;
}

bool GtkShell::Impl::present_window(const WindowRequest& request) {
  WindowState* window = find(request.label);
  if (window == nullptr) return false;
  // An empty title or url leaves that part unchanged. The window is brought forward either way.
  if (!request.title.empty())
    gtk_window_set_title(GTK_WINDOW(window->window), request.title.c_str());
  if (!request.url.empty()) webkit_web_view_load_uri(window->view, request.url.c_str());
  gtk_window_present(GTK_WINDOW(window->window));
  return true;
}

Delivery GtkShell::Impl::deliver(std::uint64_t window_id, const std::string& messages) {
  WindowState* window = find(window_id);
  if (window == nullptr || !window->bridged) return Delivery::dropped;
  // Events and answers are for the application's own pages only.
  const char* uri = webkit_web_view_get_uri(window->view);
  // A view that has no URI yet counts as off the origin.
  if (uri == nullptr || !is_app_uri(uri)) return Delivery::dropped;
  // For the document that the core cut the batch for, and no other.
  std::string script =
      "if (window.__QUILLARK_DOCUMENT__ === " + std::to_string(core->document(window_id)) +
      ") window.__QUILLARK_IPC__.receive(" + messages + ");";
  // The next batch waits until the page has run this one, so the page never
  // has more than one batch queued ahead of its input; whatever arrives
  // meanwhile joins that next batch. The view completes the call also when it
  // goes away.
  struct Done {
    // Held weakly, so a script still running does not keep the core alive.
    std::weak_ptr<ShellCore> core;
    std::uint64_t window_id;
  };
  auto* done = new Done{core, window_id};
  webkit_web_view_evaluate_javascript(
      window->view, script.data(), static_cast<gssize>(script.size()), nullptr, nullptr, nullptr,
      [](GObject* view, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Done> done(static_cast<Done*>(data));
        g_autoptr(GError) error = nullptr;
        g_autoptr(JSCValue) value =
            webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, &error);
        // batch_done runs whether the script succeeded, failed or skipped another document, so
        // later batches are never held back. The error and value are taken only to free them.
        if (auto core = done->core.lock()) core->batch_done(done->window_id);
      },
      done);
  // For example, with document number 3 the page gets if (window.__QUILLARK_DOCUMENT__ === 3)
  // window.__QUILLARK_IPC__.receive(messages);, which a page marked 4 skips while batch_done still
  // follows.
  return Delivery::pending;
}

void GtkShell::Impl::on_message(WindowState& window, const char* text) {
  // The origin is checked against the view's URI at the moment the message arrives.
  const char* uri = webkit_web_view_get_uri(window.view);
  if (uri == nullptr || !is_app_uri(uri)) return;  // only the application's pages
  core->on_bridge_message(window.id, window.label, text);
}

// --- GtkShell --------------------------------------------------------------

GtkShell::GtkShell(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
GtkShell::~GtkShell() = default;

Result<std::unique_ptr<GtkShell>> GtkShell::build(const AppConfig& config, const AssetTable& assets,
                                                  CommandHandler handler, ShellOptions options) {
  if (!gtk_init_check(nullptr, nullptr)) return Error{"cannot open the display"};

  // The web view's data folder, named after the application, created with its
  // parents when missing.
  auto base = os::data_home();
  if (!base) return Error{"cannot find the web view's data folder: " + base.error().text};
  // The folder is the identifier under os::data_home(). Mode 0700 limits it to the user, and a
  // folder that already exists is accepted.
  std::string data_dir = os::path_text(base.value() / config.identifier);
  if (g_mkdir_with_parents(data_dir.c_str(), 0700) != 0) {
    return Error{"cannot create the web view's data folder " + data_dir + ": " +
                 os_error_text(os::last_error())};
  }

  // Every early return below destroys impl, and its destructor detaches the core and destroys any
  // windows already made.
  auto impl = std::make_unique<Impl>();
  impl->assets = &assets;
  CoreSettings settings{std::move(handler), config.shell_open_scope,
                        options.open_external ? std::move(options.open_external) : open_with_os,
                        os::executable_folder(), BatchLimits{}};
  impl->core = ShellCore::create(std::move(settings));
  // The waker captures only a weak pointer, so it never keeps the core alive.
  impl->core->set_waker([weak = std::weak_ptr<ShellCore>(impl->core)] { wake_main_loop(weak); });

  // NON_UNIQUE lets several instances run at once. A null result means GApplication rejected the
  // identifier.
  impl->application = gtk_application_new(config.identifier.c_str(), G_APPLICATION_NON_UNIQUE);
  if (impl->application == nullptr)
    return Error{"invalid application identifier " + config.identifier};
  // The handler is empty because build creates the windows. Connecting it keeps GApplication from
  // warning that activate is unhandled.
  g_signal_connect(impl->application, "activate", G_CALLBACK(+[](GApplication*, gpointer) {}),
                   nullptr);
  g_autoptr(GError) error = nullptr;
  if (!g_application_register(G_APPLICATION(impl->application), nullptr, &error)) {
    return Error{std::string("cannot register the application: ") + error->message};
  }

  std::string cache_dir = data_dir + "/cache";
  g_autoptr(WebKitWebsiteDataManager) data = webkit_website_data_manager_new(
      "base-data-directory", data_dir.c_str(), "base-cache-directory", cache_dir.c_str(), nullptr);
  impl->context = webkit_web_context_new_with_website_data_manager(data);
  if (impl->context == nullptr) return Error{"cannot create the web view"};
  // Pages render in a sandboxed web process.
  webkit_web_context_set_sandbox_enabled(impl->context, TRUE);
  // impl.get() stays valid after impl moves into GtkShell, because the Impl object itself never
  // moves.
  webkit_web_context_register_uri_scheme(impl->context, std::string(kAppScheme).c_str(),
                                         on_scheme_request, impl.get(), nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(impl->context);
  webkit_security_manager_register_uri_scheme_as_secure(security, std::string(kAppScheme).c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security,
                                                              std::string(kAppScheme).c_str());

  const WindowIcon& icon = config.window_icon;
  // A zero dimension or a size mismatch leaves windows without a pixbuf; a 32 by 32 icon, for
  // example, needs exactly 4096 bytes. Every window's default icon name is set to the identifier
  // in either case.
  if (icon.width > 0 && icon.height > 0 &&
      icon.rgba.size() == static_cast<std::size_t>(icon.width) * icon.height * 4) {
    // The pixels are not copied: the icon's bytes live for the whole process.
    impl->icon = gdk_pixbuf_new_from_data(icon.rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, icon.width,
                                          icon.height, icon.width * 4, nullptr, nullptr);
  }
  gtk_window_set_default_icon_name(config.identifier.c_str());

  // The core gets its backend before any window starts loading.
  impl->core->attach(impl.get());
  for (const auto& window : config.windows) {
    // A repeated label fails the whole build, and the windows made before it are destroyed along
    // with impl.
    if (impl->find(window.label) != nullptr) {
      return Error{"cannot create the window " + window.label + ": the label is taken"};
    }
    impl->create_window(window, std::string(kAppOrigin) + "/" + window.page,
                        config.inject_global_bridge);
  }
  return std::unique_ptr<GtkShell>(new GtkShell(std::move(impl)));
}

int GtkShell::run() {
  // Only the program name is passed, so GApplication never parses the process's own arguments.
  // name is freed once the loop returns.
  g_autofree char* name = g_strdup(g_get_prgname() != nullptr ? g_get_prgname() : "quillark");
  char* argv[] = {name, nullptr};
  return g_application_run(G_APPLICATION(impl_->application), 1, argv);
}

AppHandle& GtkShell::app() {
  return impl_->core->app();
}

GtkWindow* GtkShell::window(std::string_view label) const {
  auto* state = impl_->find(label);
  return state != nullptr ? GTK_WINDOW(state->window) : nullptr;
}

WebKitWebView* GtkShell::web_view(std::string_view label) const {
  auto* state = impl_->find(label);
  return state != nullptr ? state->view : nullptr;
}

}  // namespace quillark::shell
