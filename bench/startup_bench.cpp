// Start-up benchmark: time from process start to the first painted frame of
// the root page, and peak memory (summed RSS) of the whole process tree (UI,
// web and network processes), for the installer's shell and for a reference
// measured in the same run: a bare GTK window with a plain web view.
//
//   startup_bench [RUNS]     (default 7; the first run of each is reported
//                             apart, as caches start empty)
#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "shell/display.h"
#include "shell/process.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A /proc file's text; empty when the process has gone meanwhile.
std::string read_proc(const std::string& path) {
  std::string text;
  if (FILE* file = std::fopen(path.c_str(), "r")) {
    char buf[1024];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, file)) > 0;) text.append(buf, n);
    std::fclose(file);
  }
  return text;
}

// Summed resident memory of `root` and all its descendants, in bytes.
long tree_rss(pid_t root) {
  std::multimap<pid_t, pid_t> children;
  if (DIR* proc = opendir("/proc")) {
    while (dirent* entry = readdir(proc)) {
      pid_t pid = static_cast<pid_t>(std::atoi(entry->d_name));
      if (pid <= 0) continue;
      std::string text = read_proc("/proc/" + std::string(entry->d_name) + "/stat");
      auto close = text.rfind(')');
      if (close == std::string::npos) continue;
      std::istringstream rest(text.substr(close + 2));
      char state;
      pid_t parent;
      rest >> state >> parent;
      children.emplace(parent, pid);
    }
    closedir(proc);
  }
  long pages = 0;
  std::vector<pid_t> todo{root};
  std::set<pid_t> seen;
  while (!todo.empty()) {
    pid_t pid = todo.back();
    todo.pop_back();
    if (!seen.insert(pid).second) continue;
    std::istringstream statm(read_proc("/proc/" + std::to_string(pid) + "/statm"));
    long size = 0, resident = 0;
    if (statm >> size >> resident) pages += resident;
    auto [from, to] = children.equal_range(pid);
    for (auto it = from; it != to; ++it) todo.push_back(it->second);
  }
  return pages * sysconf(_SC_PAGESIZE);
}

struct Sample {
  double paint_ms = -1;
  double peak_mib = 0;
  std::string page;
};

Sample measure(const std::string& target, const std::string& mode, const std::string& data_home) {
  Sample sample;
  auto start = Clock::now();
  quillark::testing::ChildProcess child({target, mode}, {{"XDG_DATA_HOME", data_home}});
  long peak = 0;
  Clock::time_point settle_until = Clock::time_point::max();
  while (Clock::now() < settle_until && Clock::now() - start < 60s) {
    if (sample.paint_ms < 0) {
      if (auto line = child.wait_for_line("painted ", 5ms)) {
        sample.paint_ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        sample.page = line->substr(8);
        // Keep sampling while the wizard loads behind the root page.
        settle_until = Clock::now() + 3s;
      }
    } else {
      std::this_thread::sleep_for(5ms);
    }
    peak = std::max(peak, tree_rss(child.pid()));
  }
  child.send("quit");
  child.wait_exit(10s);
  sample.peak_mib = static_cast<double>(peak) / (1024.0 * 1024.0);
  return sample;
}

double median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  auto n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
  int runs = argc > 1 ? std::max(2, std::atoi(argv[1])) : 7;
  quillark::testing::PrivateDisplay display;
  std::map<std::string, std::vector<Sample>> samples;
  for (int run = 0; run < runs; ++run) {
    for (const std::string mode : {"bare", "app"}) {
      Sample s = measure(STARTUP_TARGET, mode, (display.home() / ("data-" + mode)).string());
      std::printf("run %d %-4s paint %7.1f ms  peak %6.1f MiB  (%s)\n", run + 1, mode.c_str(),
                  s.paint_ms, s.peak_mib, s.page.c_str());
      std::fflush(stdout);
      samples[mode].push_back(s);
    }
  }
  std::printf("\n%-6s %14s %14s %16s %16s\n", "", "first paint", "peak memory", "cold paint",
              "cold peak");
  std::map<std::string, std::pair<double, double>> medians;
  for (const std::string mode : {"bare", "app"}) {
    std::vector<double> paint, peak;
    for (std::size_t i = 1; i < samples[mode].size(); ++i) {
      paint.push_back(samples[mode][i].paint_ms);
      peak.push_back(samples[mode][i].peak_mib);
    }
    medians[mode] = {median(paint), median(peak)};
    std::printf("%-6s %11.1f ms %10.1f MiB %13.1f ms %12.1f MiB\n", mode.c_str(), median(paint),
                median(peak), samples[mode][0].paint_ms, samples[mode][0].peak_mib);
  }
  std::printf("app / bare: first paint %.2f, peak memory %.2f (medians of %d warm runs)\n",
              medians["app"].first / medians["bare"].first,
              medians["app"].second / medians["bare"].second, runs - 1);
  return 0;
}
