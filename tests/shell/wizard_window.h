// The program's own window, built in the test process exactly as start-up
// builds it (configuration, embedded front end, dispatcher), and the means to
// drive it: script evaluated in the page, real pointer and key events,
// snapshots of what the window shows.
#pragma once

#include <cairo.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "shell/gtk/gtk_shell.h"

namespace quillark::e2e {

using namespace std::chrono_literals;

struct Rgb {
  int r = 0, g = 0, b = 0;
  bool operator==(const Rgb&) const = default;
};
std::string to_string(const Rgb& colour);

// The page's flat colours: the header's text, the page, the buttons and
// their captions.
inline constexpr Rgb kHeaderBlue{0x17, 0x90, 0xf4};
inline constexpr Rgb kPageGrey{0xf7, 0xf7, 0xf7};
inline constexpr Rgb kBlack{0, 0, 0};
inline constexpr Rgb kWhite{0xff, 0xff, 0xff};

// A picture of the window's page.
class Snapshot {
 public:
  explicit Snapshot(cairo_surface_t* surface);
  ~Snapshot();
  Snapshot(Snapshot&& other) noexcept;
  Snapshot(const Snapshot&) = delete;
  Snapshot& operator=(const Snapshot&) = delete;

  int width() const;
  int height() const;
  Rgb at(int x, int y) const;
  // How many pixels of the rectangle have exactly this colour.
  int count(Rgb colour, int x, int y, int w, int h) const;
  bool save_png(const std::filesystem::path& path) const;

 private:
  cairo_surface_t* surface_;
};

struct Box {
  double x = 0, y = 0, width = 0, height = 0;
  bool empty() const { return width <= 0 || height <= 0; }
};

class WizardWindow {
 public:
  // Builds the application and waits (up to `timeout`) until the wizard shows
  // its first page. failure() says why when it could not.
  explicit WizardWindow(std::chrono::milliseconds timeout = 20s);
  ~WizardWindow();

  const std::string& failure() const { return failure_; }
  WebKitWebView* view() const;

  // Runs `body` (a function body that returns a JSON-able value) in the page;
  // the value as JSON text, or "!" and the error.
  std::string eval(const std::string& body);
  // Evaluates `expression` until it is true; false after the timeout.
  bool wait_for(const std::string& expression, std::chrono::milliseconds timeout = 10s);
  // Lets the main loop run for a while.
  void pump(std::chrono::milliseconds duration);

  // The element's box in window coordinates (empty when there is none).
  Box box(const std::string& selector);
  // A real click (press and release of the left button) in the middle of the element.
  bool click(const std::string& selector);
  void click_at(double x, double y, unsigned button = 1);
  // A real key press and release, with modifiers.
  void key(unsigned keyval, GdkModifierType modifiers = GdkModifierType(0));

  Snapshot snapshot();
  // Waits until the page's fonts have loaded and it has drawn a frame since
  // the call, so that a snapshot shows its last change; false after the bound.
  bool drawn();

  // What the page asked the system's handler to open.
  std::vector<std::string> opened() const;
  // Clicks `selector`, then a link of the test's own that the shell hands to
  // the system's handler. Clicks reach the page one after the other, so once
  // that marker has been opened, so has whatever the first click asked for:
  // what was opened since the call, the marker left out; nullopt when the
  // element or the marker's opening could not be found within `timeout`.
  std::optional<std::vector<std::string>> opened_by_click(const std::string& selector,
                                                          std::chrono::milliseconds timeout = 20s);
  // Context menus the web view was asked to show.
  int context_menus() const { return context_menus_; }
  // Page loads started since the window was built.
  int loads_started() const { return loads_started_; }

 private:
  std::unique_ptr<shell::GtkShell> shell_;
  std::string failure_;
  mutable std::mutex mutex_;
  std::shared_ptr<std::vector<std::string>> opened_;
  int context_menus_ = 0;
  int loads_started_ = 0;
  int markers_ = 0;
};

}  // namespace quillark::e2e
