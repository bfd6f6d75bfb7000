// The program's shell with its real configuration, front end and dispatcher,
// steered line by line from standard input, for tests that watch the whole
// process (its exit status, its windows):
//   open URL      opens the document window "label" showing URL
//   close LABEL   closes that window as its close button would
//   eval SCRIPT   runs SCRIPT in the main window's page
//   has LABEL     answers "has LABEL 1" while that window is open, else "has LABEL 0"
// It reports "loaded URI" for every finished load of the main window and
// "opened N" for the result of `open`.
#include <unistd.h>

#include <cstdio>
#include <string>

#include "main/app_config.h"
#include "main/dispatch.h"
#include "main/embedded_assets.h"
#include "shell/gtk/gtk_shell.h"
#include "shell/shell.h"
#include "shell/startup.h"

namespace {

quillark::shell::GtkShell* g_shell = nullptr;

void say(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

void on_line(const std::string& line) {
  auto space = line.find(' ');
  std::string verb = line.substr(0, space);
  std::string rest = space == std::string::npos ? "" : line.substr(space + 1);
  if (verb == "open") {
    auto result = g_shell->app().open_window({"label", rest, "joblog", 1024.0, 800.0});
    say("opened " + std::to_string(static_cast<int>(result)));
  } else if (verb == "close") {
    if (GtkWindow* window = g_shell->window(rest)) gtk_window_close(window);
    say("closing " + rest);
  } else if (verb == "has") {
    say("has " + rest + (g_shell->window(rest) != nullptr ? " 1" : " 0"));
  } else if (verb == "eval") {
    webkit_web_view_evaluate_javascript(g_shell->web_view("main"), rest.c_str(), -1, nullptr,
                                        nullptr, nullptr, nullptr, nullptr);
  }
}

gboolean on_stdin(GIOChannel* channel, GIOCondition, gpointer) {
  gchar* text = nullptr;
  gsize length = 0;
  GIOStatus status = g_io_channel_read_line(channel, &text, &length, nullptr, nullptr);
  if (status == G_IO_STATUS_NORMAL && text != nullptr) {
    std::string line(text);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    on_line(line);
  }
  g_free(text);
  return status == G_IO_STATUS_NORMAL || status == G_IO_STATUS_AGAIN;
}

}  // namespace

int main() {
  auto config = quillark::make_app_config();
  auto shell = quillark::shell::GtkShell::build(config.value(), quillark::embedded_assets(),
                                                quillark::dispatch_command);
  if (!shell) {
    quillark::shell::report_startup_failure(shell.error().text);
    return 101;
  }
  g_shell = shell.value().get();
  g_signal_connect(g_shell->web_view("main"), "load-changed",
                   G_CALLBACK(+[](WebKitWebView* view, WebKitLoadEvent event, gpointer) {
                     if (event == WEBKIT_LOAD_FINISHED) {
                       say(std::string("loaded ") + webkit_web_view_get_uri(view));
                     }
                   }),
                   nullptr);
  GIOChannel* input = g_io_channel_unix_new(0);
  g_io_add_watch(input, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP), on_stdin, nullptr);
  int status = g_shell->run();
  say("exit " + std::to_string(status));
  _exit(status);
}
