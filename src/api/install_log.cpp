/*
 * Turns each kind of install-log entry into an event on the window. Each method except phase()
 * builds a Status with only the flags its entry needs and hands it to send(). Outside text (error
 * messages, command output) is HTML-escaped here, while the engine's own markup passes through
 * unchanged. Progress lines pair the new line with the line it overwrites.
 */
#include "api/install_log.h"

#include <utility>

#include "api/output_text.h"
#include "api/records.h"

namespace quillark {
namespace {

// Every Status names its texts, the empty previous line included; flags not
// named are false.
void send(Window& window, const Status& status) {
  window.emit(kInstallStatusEvent, status.to_event_json());
}

}  // namespace

const char* phase_event(InstallPhase phase) {
  switch (phase) {
    case InstallPhase::started:
      return "install-start";
    case InstallPhase::prepared:
      return "install-prepare-end";
    case InstallPhase::command_ended:
      return "install-command-end";
  }
  // Reached only for a value outside the three named phases, which then gives an empty event name.
  return "";
}

void InstallLog::line(std::string text) {
  send(window_, Status{.message = std::move(text), .prevmessage = ""});
}

void InstallLog::block(std::string markup) {
  send(window_, Status{.update = true, .message = std::move(markup), .prevmessage = ""});
}

void InstallLog::error(std::string_view message) {
  send(window_,
       Status{.error = true, .message = "Error: " + html_escape(message), .prevmessage = ""});
}

void InstallLog::output(std::string_view chunk, Stream stream) {
  send(window_, Status{.update = true,
                       .error = stream == Stream::standard_error,
                       .message = html_escape(chunk),
                       .prevmessage = ""});
}

void InstallLog::first_progress(std::string line) {
  // The copy is taken before `line` is moved. The first line has no earlier line, so it names
  // itself as the previous one.
  std::string same = line;
  send(window_, Status{.update = true, .message = std::move(line), .prevmessage = std::move(same)});
}

void InstallLog::progress(std::string line, std::string previous) {
  send(window_,
       Status{.replace = true, .message = std::move(line), .prevmessage = std::move(previous)});
}

void InstallLog::final_status(std::string text, bool had_error) {
  send(window_, Status{.error = had_error, .message = std::move(text), .prevmessage = ""});
}

void InstallLog::phase(InstallPhase phase) {
  // The payload is the JSON form of the empty string.
  window_.emit(phase_event(phase), "\"\"");
}

}  // namespace quillark
