// What the engine needs of the application shell: the invoking window (to send
// events to its page) and the application (resource folder, further windows).
// The shell implements these; tests hand the engine recording fakes.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace quillark {

class Window {
 public:
  virtual ~Window() = default;
  // Sends a named event with a JSON text as payload to this window's page.
  // Callable from any thread; events reach the page in the order sent, before
  // the answer of the command that sent them.
  virtual void emit(std::string_view event, std::string payload_json) = 0;
};

struct WindowRequest {
  std::string label;
  std::string url;  // an external address (not one of the embedded pages)
  std::string title;
  double width = 0;
  double height = 0;
};

enum class OpenWindowResult { opened, label_taken, failed };

class Application {
 public:
  virtual ~Application() = default;
  // The resource path of a relative text ("bin", "log", "bin/x.savf"): the
  // executable's canonical folder joined with the text's non-empty, non-"."
  // components. Empty when the executable's folder can't be determined.
  virtual std::optional<std::filesystem::path> resolve_resource(
      std::string_view relative) const = 0;
  // Opens a further window; refuses a label that an open window already has.
  // Blocks until the window is built or refused.
  virtual OpenWindowResult open_window(const WindowRequest& request) = 0;
  // Shows `request.url` with `request.title` in the open window of that label
  // and brings it to the front; false when no such window is open.
  virtual bool present_window(const WindowRequest& request) = 0;
};

}  // namespace quillark
