// Page 1 as the X server shows it after fresh launches of the program itself:
// the web view must have drawn the whole page, its button bar included,
// without any input. WebKit's own snapshot paints the page afresh and cannot
// show what is missing on the screen.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "e2e/x_screen.h"
#include "shell/process.h"

namespace quillark::e2e {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// How many launches, and how long each may take to show page 1 and then its
// bar: the build sets them, together with the test's time limit.
constexpr int kLaunches = QUILLARK_FIRST_PAINT_LAUNCHES;
constexpr std::chrono::seconds kFirstPaintLimit{QUILLARK_FIRST_PAINT_LAUNCH_SECONDS};
constexpr std::chrono::seconds kBarLimit{QUILLARK_FIRST_PAINT_BAR_SECONDS};

fs::path artifacts() {
  const char* dir = std::getenv("QUILLARK_E2E_ARTIFACTS");
  return fs::path(dir != nullptr ? dir : fs::temp_directory_path().string()) / "FirstPaint";
}

// The header's text is drawn: the page has had its first paint.
bool header_drawn(const Snapshot& picture) {
  return picture.count(kHeaderBlue, 0, 0, picture.width(), 150) > 100;
}

// The bar at the bottom: the page's grey beside the button, and the black
// NEXT button near the right edge (at least 150 x 50 pixels, rounded).
std::string bar_fault(const Snapshot& picture) {
  const int w = picture.width(), h = picture.height();
  if (w != 1024 || h != 800) return "window is " + std::to_string(w) + "x" + std::to_string(h);
  for (int x : {5, w / 2}) {
    if (picture.at(x, h - 40) != kPageGrey) {
      return "bar at x " + std::to_string(x) + " is " + to_string(picture.at(x, h - 40));
    }
  }
  const int black = picture.count(kBlack, w - 240, h - 80, 220, 80);
  if (black < 3000) return "NEXT not drawn (" + std::to_string(black) + " black pixels)";
  return "";
}

TEST(FirstPaintTest, PageOneShowsItsButtonBarInEveryLaunch) {
  // Beside the test program, where its run folder holds bin/ and log/.
  const fs::path program = fs::canonical("/proc/self/exe").parent_path() / "quillark-installer";
  fs::copy_file(QUILLARK_INSTALLER, program, fs::copy_options::overwrite_existing);
  XScreen screen;
  ASSERT_TRUE(screen.connected());

  std::vector<std::string> faults;
  for (int launch = 1; launch <= kLaunches; ++launch) {
    testing::ChildProcess child({program.string()}, {});
    const std::string name = "launch " + std::to_string(launch);
    std::optional<unsigned long> window;
    std::optional<Snapshot> picture;
    std::string fault = "the window did not show page 1";
    auto deadline = Clock::now() + kFirstPaintLimit;
    // The first paint; then the bar gets a few seconds more, with no input.
    while (Clock::now() < deadline && child.running()) {
      if (!window) window = screen.window_of(child.pid());
      if (window) {
        picture.reset();
        if (auto now = screen.picture(*window)) picture.emplace(std::move(*now));
      }
      if (picture && header_drawn(*picture)) {
        if (fault == "the window did not show page 1") deadline = Clock::now() + kBarLimit;
        fault = bar_fault(*picture);
        if (fault.empty()) break;
      }
      std::this_thread::sleep_for(100ms);
    }
    if (picture) picture->save_png(artifacts() / ("launch-" + std::to_string(launch) + ".png"));
    if (!fault.empty()) faults.push_back(name + ": " + fault);
  }
  EXPECT_TRUE(faults.empty()) << [&] {
    std::string all;
    for (const auto& f : faults) all += f + "\n";
    return all;
  }();
}

}  // namespace
}  // namespace quillark::e2e
