/*
 * Runs the fake application's queued tasks when a test asks, and keeps only the answers from the
 * fake window's record.
 */
#include "fake_shell.h"

#include <thread>

namespace quillark::testing {

void FakeApp::run_tasks() {
  std::vector<std::function<void()>> queued;
  {
    std::lock_guard lock(mutex_);
    // Taking the list under the lock lets a task spawn new ones, which then wait for the next
    // call.
    queued.swap(tasks);
  }
  for (auto& task : queued) std::thread(std::move(task)).join();
}

std::vector<Sent> FakeWindow::answers() const {
  std::vector<Sent> out;
  for (auto& s : sent()) {
    if (s.kind != Sent::event) out.push_back(s);
  }
  return out;
}

}  // namespace quillark::testing
