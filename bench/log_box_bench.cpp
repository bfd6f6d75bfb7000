// Install output through the program's real window: the time from INSTALL to
// "Complete" against the engine alone streaming the same output to a window
// that only records it, both against the SSH test host in the same run (needs
// root, like the integration tests). While the window runs, a small script is
// evaluated in its page over and over; its round trip shows whether the
// window still answers.
//
//   log_box_bench [MiB ...]      (default: 5 50)
#include <gtk/gtk.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <vector>

#include "api/connection.h"
#include "api/install.h"
#include "shell/display.h"
#include "shell/wizard_window.h"
#include "support/connected_host.h"
#include "support/fake_application.h"
#include "support/page_args.h"
#include "support/recording_window.h"
#include "support/test_host.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using quillark::e2e::WizardWindow;
using quillark::testing::TestHost;

// Uses the steady clock, so a wall-clock change during a long install can't skew the measured
// seconds.
double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// The program finds its package in bin/ beside itself, and saves job logs in log/.
fs::path prepare_program_folder() {
  // Resolved through /proc/self/exe, so the folders sit beside the running binary wherever it was
  // started from.
  const fs::path folder = fs::canonical("/proc/self/exe").parent_path();
  fs::create_directories(folder / "log");
  fs::create_directories(folder / "bin");
  const fs::path package = folder / "bin" / "QUILLARK-7.6.1.savf";
  // An existing package is kept, so only the first run writes one and later runs reuse it.
  if (!fs::exists(package)) {
    // The fixed seed makes the 300 KiB of random bytes the same on every run.
    std::mt19937 random(42);
    std::string bytes(300 * 1024, '\0');
    for (char& c : bytes) c = static_cast<char>(random());
    std::ofstream(package, std::ios::binary) << bytes;
  }
  return folder;
}

void large_output(const TestHost& host, std::size_t bytes) {
  std::ofstream(host.state() / "control.json")
      << nlohmann::json{{"interval", 0}, {"lines", 1}, {"large", bytes}}.dump();
}

// The engine alone: install() from the connection check's session, its events
// recorded. Seconds, or a negative value when it failed.
double engine_run(const fs::path& folder, std::size_t bytes, std::size_t& shown) {
  quillark::testing::ScopedDataHome known_hosts;  // each host has a new key
  TestHost host;
  if (!host.failure().empty()) return -1;
  large_output(host, bytes);
  // An error here returns -1 before the clock starts, so only install() itself is timed.
  if (quillark::testing::check_connection(host).error) return -1;
  quillark::testing::FakeApplication app(folder);
  quillark::testing::RecordingWindow window;
  const auto start = Clock::now();
  auto result = quillark::install(
      app, window, quillark::InstallRequest::read("quillark", quillark::testing::kPageArgs));
  const double took = seconds_since(start);
  // Sums the message lengths of every status the recording window kept; for example, statuses of
  // 10 and 6 characters give 16. main prints this beside the log box's length.
  shown = 0;
  for (const auto& s : window.statuses()) shown += s["message"].get<std::string>().size();
  return result.ok() ? took : -1;
}

// Results of one run through the window. seconds stays -1 unless Complete or Error was seen, and
// failure stays empty on success, which main checks.
struct WindowRun {
  static WindowRun failed(std::string why) {
    WindowRun run;
    run.failure = std::move(why);
    return run;
  }
  double seconds = -1;
  std::vector<double> round_trips_ms;
  // log_chars and at_bottom keep these defaults when the final listbox query doesn't give a
  // two-element array.
  long long log_chars = 0;
  bool at_bottom = false;
  std::string failure;
};

// JSON-encodes text so it can be spliced into a script as a quoted, escaped JavaScript string; for
// example, a"b becomes "a\"b".
std::string js(const std::string& text) {
  return nlohmann::json(text).dump();
}

// Sets the field's value and then fires a bubbling input event, as typing would, because setting
// value alone fires no event for the page's listeners.
void type(WizardWindow& w, const std::string& name, const std::string& text) {
  w.eval("const i = document.getElementsByName(" + js(name) + ")[0]; i.value = " + js(text) +
         "; i.dispatchEvent(new Event('input', {bubbles: true}));");
}

// Waits up to 30 seconds for the header text and a next button together, so a click isn't sent
// before the page's button exists.
bool shows(WizardWindow& w, const std::string& header) {
  return w.wait_for("document.querySelector('.header')?.textContent === " + js(header) +
                        " && !!document.getElementById('button-next')",
                    30s);
}

// The user's way through pages 1 to 4 with real clicks, then INSTALL.
WindowRun window_run(std::size_t bytes) {
  WindowRun run;
  quillark::testing::ScopedDataHome known_hosts;
  TestHost host;
  if (!host.failure().empty()) return WindowRun::failed(host.failure());
  large_output(host, bytes);
  WizardWindow w;
  if (!w.failure().empty()) return WindowRun::failed(w.failure());
  // The licence page's next button is clicked only after it stops being disabled, which the wait
  // after the agreement click checks.
  if (!shows(w, "Welcome to Quillark installation") || !w.click("#button-next") ||
      !shows(w, "License information") || !w.click("#licenceAgree") ||
      !w.wait_for("!document.getElementById('button-next').disabled") || !w.click("#button-next") ||
      !shows(w, "IBM i login")) {
    return WindowRun::failed("pages 1 to 3");
  }
  type(w, "host", host.address());
  type(w, "userid", host.user());
  type(w, "password", host.password());
  if (!w.click("#button-next") || !shows(w, "Setup"))
    return WindowRun::failed("the connection check");

  // Timing starts before the INSTALL click, so the window's full reaction is included.
  const auto start = Clock::now();
  if (!w.click("#button-next")) return WindowRun::failed("INSTALL");
  // Polls for at most 1800 seconds. Each poll doubles as a round-trip sample, taken whether the
  // window is busy or not.
  while (seconds_since(start) < 1800) {
    const auto asked = Clock::now();
    const std::string status =
        w.eval("return document.getElementById('install-status')?.textContent ?? '';");
    run.round_trips_ms.push_back(seconds_since(asked) * 1000);
    // eval's result arrives JSON-encoded, so the status text is compared with its quotes included.
    if (status == "\"Complete\"" || status == "\"Error\"") {
      run.seconds = seconds_since(start);
      if (status != "\"Complete\"") run.failure = "the install failed";
      break;
    }
    // Runs the window's main loop for 20 ms between polls, so the page keeps updating while it is
    // sampled.
    w.pump(20ms);
  }
  if (run.seconds < 0) run.failure = "no answer";
  // Parsing with exceptions off yields a discarded value on bad text instead of throwing.
  // at_bottom allows one pixel of slack at the bottom of the box.
  auto box = nlohmann::json::parse(
      w.eval("const b = document.getElementById('listbox'); return [b.textContent.length,"
             " b.scrollTop + b.clientHeight >= b.scrollHeight - 1];"),
      nullptr, false);
  if (box.is_array() && box.size() == 2) {
    run.log_chars = box[0].get<long long>();
    run.at_bottom = box[1].get<bool>();
  }
  return run;
}

// Rounded index p*(n-1). For example, 10 values at p=0.9 give index round(8.1)=8, the 9th
// smallest, and p=1.0 gives the maximum. An empty list gives 0.
double percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[std::min(values.size() - 1, std::size_t(p * double(values.size() - 1) + 0.5))];
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<double> sizes;
  // atof yields 0 for an argument that isn't a number, which becomes a 0 MiB run.
  for (int i = 1; i < argc; ++i) sizes.push_back(std::atof(argv[i]));
  if (sizes.empty()) sizes = {5, 50};
  // Set up before gtk_init_check, which fails when there is no display to open.
  quillark::testing::PrivateDisplay display;
  if (!gtk_init_check(nullptr, nullptr)) {
    std::fprintf(stderr, "no display\n");
    return 1;
  }
  const fs::path folder = prepare_program_folder();
  std::printf("%8s %10s %10s %7s %14s %14s %12s %9s\n", "output", "engine", "window", "ratio",
              "round trip", "(max)", "log chars", "at end");
  for (double mib : sizes) {
    // For example, 5 MiB becomes 5,242,880 bytes.
    const auto bytes = static_cast<std::size_t>(mib * 1024 * 1024);
    std::size_t engine_chars = 0;
    const double engine = engine_run(folder, bytes, engine_chars);
    const WindowRun window = window_run(bytes);
    if (engine < 0 || !window.failure.empty()) {
      std::printf("%6.0f MiB: failed (engine %.1f s; window: %s)\n", mib, engine,
                  window.failure.c_str());
      continue;
    }
    // The ratio is window seconds over engine seconds, so 1.00 means the window added no time.
    std::printf("%6.0f MiB %8.2f s %8.2f s %7.2f %8.1f ms p50 %8.1f ms %12lld %9s\n", mib, engine,
                window.seconds, window.seconds / engine, percentile(window.round_trips_ms, 0.5),
                percentile(window.round_trips_ms, 1.0), window.log_chars,
                window.at_bottom ? "yes" : "no");
    std::printf("         round trips: %zu, p90 %.1f ms, p99 %.1f ms; engine sent %zu chars\n",
                window.round_trips_ms.size(), percentile(window.round_trips_ms, 0.9),
                percentile(window.round_trips_ms, 0.99), engine_chars);
    std::fflush(stdout);
  }
  std::fflush(nullptr);
  // _exit skips static destructors and atexit handlers, and it doesn't flush stdio, hence the
  // flush just before it.
  _exit(0);
}
