// The program measured by startup_bench, in one of two forms:
//   startup_target app   the installer's shell with its real configuration,
//                        front end and dispatcher
//   startup_target bare  the reference: one GTK window with a plain web view
//                        showing a small inline page, nothing else
// Both print "painted <url>" once a page has produced its first frame (two
// animation frames after it started), and end when stdin says "quit".
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "main/app_config.h"
#include "main/dispatch.h"
#include "main/embedded_assets.h"
#include "shell/gtk/gtk_shell.h"

namespace {

// Posts location.href through the handler named bench, which watch_paint registers; the name must
// match on both sides.
constexpr const char* kPaintProbe =
    "requestAnimationFrame(() => requestAnimationFrame(() =>"
    " window.webkit.messageHandlers.bench.postMessage(location.href)));";

// Guards the single print, because the probe is injected at every document start and later pages
// loaded in the view post again.
bool g_painted = false;

void on_painted(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer) {
  if (g_painted) return;
  g_painted = true;
  // webkit_javascript_result_get_js_value is deprecated; the macros silence only this call.
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  char* url = jsc_value_to_string(webkit_javascript_result_get_js_value(result));
  G_GNUC_END_IGNORE_DEPRECATIONS
  std::printf("painted %s\n", url);
  // Flushed at once because startup_bench waits for this line on the pipe, and buffered output
  // would arrive late and inflate the time.
  std::fflush(stdout);
  g_free(url);
}

// Installed before any page loads, so the first page already runs the probe from its document
// start.
void watch_paint(WebKitWebView* view) {
  WebKitUserContentManager* content = webkit_web_view_get_user_content_manager(view);
  WebKitUserScript* script =
      webkit_user_script_new(kPaintProbe, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
  webkit_user_content_manager_register_script_message_handler(content, "bench");
  g_signal_connect(content, "script-message-received::bench", G_CALLBACK(on_painted), nullptr);
}

void quit_on_stdin(GApplication* application) {
  // Watches fd 0. Any input or hang-up quits, whatever the text, so "quit" or a closed pipe both
  // end the program. G_SOURCE_REMOVE makes the watch fire once.
  GIOChannel* input = g_io_channel_unix_new(0);
  g_io_add_watch(
      input, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP),
      [](GIOChannel*, GIOCondition, gpointer app) -> gboolean {
        g_application_quit(G_APPLICATION(app));
        return G_SOURCE_REMOVE;
      },
      application);
}

int run_app() {
  auto config = quillark::make_app_config();
  auto shell = quillark::shell::GtkShell::build(config.value(), quillark::embedded_assets(),
                                                quillark::dispatch_command);
  // 101 marks a shell that couldn't be built.
  if (!shell) return 101;
  watch_paint(shell.value()->web_view("main"));
  GApplication* application = g_application_get_default();
  quit_on_stdin(application);
  return shell.value()->run();
}

int run_bare() {
  if (!gtk_init_check(nullptr, nullptr)) return 101;
  GtkApplication* application = gtk_application_new("bench.bare.webview", G_APPLICATION_NON_UNIQUE);
  g_signal_connect(application, "activate", G_CALLBACK(+[](GtkApplication* app, gpointer) {
                     WebKitWebContext* context = webkit_web_context_get_default();
                     webkit_web_context_set_sandbox_enabled(context, TRUE);
                     GtkWidget* window = gtk_application_window_new(app);
                     gtk_window_set_default_size(GTK_WINDOW(window), 1024, 800);
                     GtkWidget* view = webkit_web_view_new();
                     watch_paint(WEBKIT_WEB_VIEW(view));
                     gtk_container_add(GTK_CONTAINER(window), view);
                     webkit_web_view_load_html(
                         WEBKIT_WEB_VIEW(view),
                         "<!DOCTYPE html><html><body><div>bare</div></body></html>", "about:blank");
                     gtk_widget_show_all(window);
                   }),
                   nullptr);
  quit_on_stdin(G_APPLICATION(application));
  // A fixed argv holding only a name keeps the mode word away from GApplication's own argument
  // handling.
  char name[] = "startup_target";
  char* argv[] = {name, nullptr};
  return g_application_run(G_APPLICATION(application), 1, argv);
}

}  // namespace

int main(int argc, char** argv) {
  // Any argument other than bare, or none, runs the shell.
  int status = argc > 1 && std::strcmp(argv[1], "bare") == 0 ? run_bare() : run_app();
  std::fflush(nullptr);
  // _exit doesn't flush stdio, hence the flush just before it.
  _exit(status);
}
