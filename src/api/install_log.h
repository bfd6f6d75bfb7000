// The page's install log: every event that the install job, its transfers and
// commands, and the manual path send to it, each written by what it means. The
// event names stand here and nowhere else in the engine.
#pragma once

#include <string>
#include <string_view>

#include "api/host.h"

namespace quillark {

// The event that carries a Status (its event form, records.h).
inline constexpr const char* kInstallStatusEvent = "install-status";

// The job's phases: the page ticks a spinner block or names the step. Each
// event carries the empty text as its payload.
enum class InstallPhase { started, prepared, command_ended };
const char* phase_event(InstallPhase phase);

enum class Stream { standard_output, standard_error };

// Writes to the install log of one window. Callable from any thread, as the
// window's emit is.
class InstallLog {
 public:
  explicit InstallLog(Window& window) : window_(window) {}

  // A text of the engine's own, appended as it is, markup kept: the waiting
  // notices, the manual-install instructions.
  void line(std::string text);
  // Markup or text of the engine's own sent while the job's steps run: the
  // spinner blocks, the command line, the closing line.
  void block(std::string markup);
  // The red "Error: " line; `message` is outside text, shown as text.
  void error(std::string_view message);
  // A chunk of a remote command's output, shown as text; red when it came
  // from standard error.
  void output(std::string_view chunk, Stream stream);
  // The first progress line of a transfer, then each new one, which
  // overwrites the last line of the log (`previous` is the line for one step
  // less). The lines are the engine's own, outside text already escaped.
  void first_progress(std::string line);
  void progress(std::string line, std::string previous);
  // The job's last line: `text`, red when the install command wrote to
  // standard error.
  void final_status(std::string text, bool had_error);
  void phase(InstallPhase phase);

 private:
  Window& window_;
};

}  // namespace quillark
