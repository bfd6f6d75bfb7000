/*
 * Builds the application's GTK shell in the test process and drives its "main" web view as a user
 * would. Snapshot owns a cairo image surface from the view and reads its pixels. WizardWindow sets
 * `failure_` and stops as soon as GTK, the configuration or the shell cannot be set up; otherwise
 * it counts context menus and load starts and waits for the first page. Page access goes through
 * eval, which each query (wait_for, box, opened_by_click) builds on. click and opened_by_click
 * turn element boxes into synthesised GDK events through click_at. Every async call writes into a
 * struct on the calling method's stack and is awaited with await_callback.
 */
#include "shell/wizard_window.h"

#include <algorithm>
#include <cstdio>
#include <nlohmann/json.hpp>

#include "main/app_config.h"
#include "main/dispatch.h"
#include "main/embedded_assets.h"
#include "shell/web.h"

namespace quillark::e2e {

// For example kHeaderBlue gives "#1790f4".
std::string to_string(const Rgb& colour) {
  char text[16];
  std::snprintf(text, sizeof text, "#%02x%02x%02x", colour.r, colour.g, colour.b);
  return text;
}

// --- Snapshot ----------------------------------------------------------------

Snapshot::Snapshot(cairo_surface_t* surface) : surface_(surface) {}

Snapshot::~Snapshot() {
  if (surface_ != nullptr) cairo_surface_destroy(surface_);
}

// The moved-from object is left null, so only one destructor destroys the surface.
Snapshot::Snapshot(Snapshot&& other) noexcept : surface_(other.surface_) {
  other.surface_ = nullptr;
}

int Snapshot::width() const {
  // An empty snapshot has size 0, so at() treats every point as outside.
  return surface_ != nullptr ? cairo_image_surface_get_width(surface_) : 0;
}

int Snapshot::height() const {
  return surface_ != nullptr ? cairo_image_surface_get_height(surface_) : 0;
}

Rgb Snapshot::at(int x, int y) const {
  // Outside points give -1 components, which no real pixel equals, so count() ignores them.
  if (surface_ == nullptr || x < 0 || y < 0 || x >= width() || y >= height()) return {-1, -1, -1};
  // Flushing makes pending drawing reach memory before the data is read directly.
  cairo_surface_flush(surface_);
  const unsigned char* row =
      cairo_image_surface_get_data(surface_) + y * cairo_image_surface_get_stride(surface_);
  std::uint32_t pixel = reinterpret_cast<const std::uint32_t*>(row)[x];  // ARGB32, native order
  // Alpha is dropped and the channels are premultiplied, so only opaque pixels give their exact
  // colour; pixel 0xff1790f4 gives {0x17, 0x90, 0xf4}.
  return {int((pixel >> 16) & 0xff), int((pixel >> 8) & 0xff), int(pixel & 0xff)};
}

int Snapshot::count(Rgb colour, int x, int y, int w, int h) const {
  int found = 0;
  // The rectangle is half-open; parts lying outside the surface count nothing.
  for (int j = y; j < y + h; ++j) {
    for (int i = x; i < x + w; ++i) {
      if (at(i, j) == colour) ++found;
    }
  }
  return found;
}

bool Snapshot::save_png(const std::filesystem::path& path) const {
  if (surface_ == nullptr) return false;
  std::filesystem::create_directories(path.parent_path());
  return cairo_surface_write_to_png(surface_, path.c_str()) == CAIRO_STATUS_SUCCESS;
}

// --- WizardWindow --------------------------------------------------------------

WizardWindow::WizardWindow(std::chrono::milliseconds timeout)
    : opened_(std::make_shared<std::vector<std::string>>()) {
  // On any failure here `shell_` stays empty, so view() returns null.
  if (!gtk_init_check(nullptr, nullptr)) {
    failure_ = "no display";
    return;
  }
  auto config = make_app_config();
  if (!config) {
    failure_ = config.error().text;
    return;
  }
  shell::ShellOptions options;
  // Recorded instead of starting a browser or file manager on the test machine.
  options.open_external = [this, opened = opened_](const std::string& target) {
    // The lambda holds its own share of the list, and opened() reads it under the same mutex.
    std::lock_guard lock(mutex_);
    opened->push_back(target);
    return std::optional<std::string>();
  };
  auto built = shell::GtkShell::build(config.value(), embedded_assets(), dispatch_command, options);
  if (!built) {
    failure_ = built.error().text;
    return;
  }
  shell_ = std::move(built.value());
  g_signal_connect(view(), "context-menu",
                   G_CALLBACK(+[](WebKitWebView*, WebKitContextMenu*, GdkEvent*,
                                  WebKitHitTestResult*, gpointer data) -> gboolean {
                     ++static_cast<WizardWindow*>(data)->context_menus_;
                     // TRUE makes the view treat the request as handled.
                     return TRUE;  // never actually shown
                   }),
                   this);
  g_signal_connect(view(), "load-changed",
                   G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer data) {
                     if (event == WEBKIT_LOAD_STARTED)
                       ++static_cast<WizardWindow*>(data)->loads_started_;
                   }),
                   this);
  // Ready means the page script has defined `wizzard` and the version label exists.
  if (!wait_for("typeof wizzard === 'object' && !!document.getElementById('version-label')",
                timeout)) {
    failure_ = "the wizard did not show its first page";
  }
}

WizardWindow::~WizardWindow() {
  // The shell goes first, then the loop runs for 100 ms.
  shell_.reset();
  // Let the web processes see their views go.
  pump(100ms);
}

WebKitWebView* WizardWindow::view() const {
  return shell_ ? shell_->web_view("main") : nullptr;
}

std::string WizardWindow::eval(const std::string& body) {
  struct Call {
    bool done = false;
    std::string result;
  } call;
  // The body runs in a plain (not async) function, so it cannot await; run_js covers that.
  // Exceptions come back as "!" and the error, for example "!Error: x" for `throw new Error('x')`.
  std::string script = "(() => { try { return JSON.stringify((() => {" + body +
                       "})() ?? null); } catch (e) { return '!' + e; } })()";
  webkit_web_view_evaluate_javascript(
      view(), script.c_str(), -1, nullptr, nullptr, nullptr,
      [](GObject* object, GAsyncResult* result, gpointer data) {
        auto* call = static_cast<Call*>(data);
        g_autoptr(GError) error = nullptr;
        JSCValue* value =
            webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(object), result, &error);
        if (value == nullptr) {
          // Failures outside the page's own try, such as a syntax error in `body`, arrive here.
          call->result = std::string("!") + (error ? error->message : "no value");
        } else {
          g_autofree char* text = jsc_value_to_string(value);
          call->result = text != nullptr ? text : "";
          g_object_unref(value);
        }
        call->done = true;
      },
      &call);
  // The result is whatever the callback wrote, even when it came after the 10 s bound.
  testing::await_callback(call.done, 10s);
  return call.result;
}

bool WizardWindow::wait_for(const std::string& expression, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (true) {
    // `!!` makes the answer exactly "true" or "false"; an exception gives "!…" and counts as not
    // yet, so polling goes on to the deadline.
    if (eval("return !!(" + expression + ");") == "true") return true;
    // The clock is checked after each try, so a zero timeout still evaluates once.
    if (std::chrono::steady_clock::now() >= deadline) return false;
    pump(30ms);
  }
}

void WizardWindow::pump(std::chrono::milliseconds duration) {
  testing::spin_for(duration);
}

Box WizardWindow::box(const std::string& selector) {
  // Dumping the selector as JSON makes it a JavaScript string literal, quotes and backslashes
  // escaped.
  auto text = eval("const e = document.querySelector(" + nlohmann::json(selector).dump() +
                   "); if (!e) return null; const r = e.getBoundingClientRect();"
                   " return [r.x, r.y, r.width, r.height];");
  auto value = nlohmann::json::parse(text, nullptr, false);
  // No element, an error text or a malformed answer all give the default, empty Box.
  if (!value.is_array() || value.size() != 4) return {};
  return {value[0].get<double>(), value[1].get<double>(), value[2].get<double>(),
          value[3].get<double>()};
}

bool WizardWindow::click(const std::string& selector) {
  Box b = box(selector);
  if (b.empty()) return false;
  // Box {10, 20, 100, 40} is clicked at (60, 40).
  click_at(b.x + b.width / 2, b.y + b.height / 2);
  return true;
}

void WizardWindow::click_at(double x, double y, unsigned button) {
  GtkWidget* widget = GTK_WIDGET(view());
  GdkWindow* window = gtk_widget_get_window(widget);
  GdkDevice* pointer =
      gdk_seat_get_pointer(gdk_display_get_default_seat(gdk_window_get_display(window)));
  int origin_x = 0, origin_y = 0;
  gdk_window_get_origin(window, &origin_x, &origin_y);

  // A motion event first, so the page sees the pointer at the point before the press.
  GdkEvent* motion = gdk_event_new(GDK_MOTION_NOTIFY);
  // The event takes its own reference to the window, which gdk_event_free releases.
  motion->motion.window = GDK_WINDOW(g_object_ref(window));
  motion->motion.send_event = TRUE;
  motion->motion.time = GDK_CURRENT_TIME;
  motion->motion.x = x;
  motion->motion.y = y;
  // Root coordinates are the window's screen origin plus the point.
  motion->motion.x_root = origin_x + x;
  motion->motion.y_root = origin_y + y;
  gdk_event_set_device(motion, pointer);
  gtk_main_do_event(motion);
  gdk_event_free(motion);

  for (GdkEventType type : {GDK_BUTTON_PRESS, GDK_BUTTON_RELEASE}) {
    GdkEvent* event = gdk_event_new(type);
    event->button.window = GDK_WINDOW(g_object_ref(window));
    event->button.send_event = TRUE;
    event->button.time = GDK_CURRENT_TIME;
    event->button.x = x;
    event->button.y = y;
    event->button.x_root = origin_x + x;
    event->button.y_root = origin_y + y;
    event->button.button = button;
    // A release reports the button as held, as a real one does; a press reports no state.
    event->button.state = type == GDK_BUTTON_RELEASE
                              ? GdkModifierType(button == 1 ? GDK_BUTTON1_MASK : GDK_BUTTON3_MASK)
                              : GdkModifierType(0);
    gdk_event_set_device(event, pointer);
    gtk_main_do_event(event);
    gdk_event_free(event);
    // The loop runs after each event so the press is handled before the release.
    pump(30ms);
  }
}

void WizardWindow::key(unsigned keyval, GdkModifierType modifiers) {
  GtkWidget* widget = GTK_WIDGET(view());
  gtk_widget_grab_focus(widget);
  // Key events go to the toplevel's window, which hands them to the focused view.
  GdkWindow* window = gtk_widget_get_window(gtk_widget_get_toplevel(widget));
  GdkDisplay* display = gdk_window_get_display(window);
  GdkDevice* keyboard = gdk_seat_get_keyboard(gdk_display_get_default_seat(display));
  GdkKeymapKey* keys = nullptr;
  gint count = 0;
  guint16 code = 0;
  // The first keymap entry supplies the hardware code; a keyval with no entry keeps code 0.
  if (gdk_keymap_get_entries_for_keyval(gdk_keymap_get_for_display(display), keyval, &keys,
                                        &count) &&
      count > 0) {
    code = static_cast<guint16>(keys[0].keycode);
  }
  g_free(keys);
  for (GdkEventType type : {GDK_KEY_PRESS, GDK_KEY_RELEASE}) {
    GdkEvent* event = gdk_event_new(type);
    event->key.window = GDK_WINDOW(g_object_ref(window));
    event->key.send_event = TRUE;
    event->key.time = GDK_CURRENT_TIME;
    event->key.keyval = keyval;
    event->key.state = modifiers;
    event->key.hardware_keycode = code;
    gdk_event_set_device(event, keyboard);
    gtk_main_do_event(event);
    gdk_event_free(event);
    pump(30ms);
  }
}

Snapshot WizardWindow::snapshot() {
  struct Call {
    bool done = false;
    cairo_surface_t* surface = nullptr;
  } call;
  webkit_web_view_get_snapshot(
      view(), WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
      [](GObject* object, GAsyncResult* result, gpointer data) {
        auto* call = static_cast<Call*>(data);
        // The surface belongs to the caller and passes to Snapshot; on error it is null and the
        // snapshot is empty.
        call->surface =
            webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(object), result, nullptr);
        call->done = true;
      },
      &call);
  testing::await_callback(call.done);
  return Snapshot(call.surface);
}

bool WizardWindow::drawn() {
  // The second frame callback runs once the frame of the first has been drawn.
  auto done =
      testing::run_js(view(),
                      "await document.fonts.ready; await new Promise((r) => "
                      "requestAnimationFrame(() => requestAnimationFrame(r))); return true;");
  // Only a JSON true counts; an error object or timeout gives false.
  return done == true;
}

std::vector<std::string> WizardWindow::opened() const {
  std::lock_guard lock(mutex_);
  // A copy under the lock, so callers can iterate while the handler appends.
  return *opened_;
}

std::optional<std::vector<std::string>> WizardWindow::opened_by_click(
    const std::string& selector, std::chrono::milliseconds timeout) {
  // The counter gives each call a distinct marker, so one left from an earlier call cannot end
  // this wait.
  const std::string marker = "https://127.0.0.1/opened-marker-" + std::to_string(++markers_);
  // Only entries added after this count belong to this call.
  const std::size_t before = opened().size();
  // A small link in the corner, out of the way of what the test clicks.
  eval("const a = document.createElement('a'); a.id = 'quillark-test-marker'; a.href = " +
       nlohmann::json(marker).dump() +
       "; a.target = '_blank'; a.style.cssText = 'position: fixed; left: 0; top: 0; width: 4px; "
       "height: 4px; display: block; z-index: 2147483647'; document.body.appendChild(a);");
  std::optional<std::vector<std::string>> result;
  if (click(selector)) {
    // The marker link fills the top-left 4 × 4 pixels above everything, so this click lands on it.
    click_at(2, 2);
    auto marked = [&] {
      auto now = opened();
      return std::find(now.begin() + std::ptrdiff_t(before), now.end(), marker) != now.end();
    };
    if (testing::spin_until(marked, timeout)) {
      auto now = opened();
      result.emplace();
      for (auto it = now.begin() + std::ptrdiff_t(before); it != now.end(); ++it) {
        if (*it != marker) result->push_back(*it);
      }
    }
  }
  // Removal runs on every path, whether or not the clicks succeeded.
  eval("document.getElementById('quillark-test-marker')?.remove();");
  return result;
}

}  // namespace quillark::e2e
