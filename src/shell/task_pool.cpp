#include "shell/task_pool.h"

#include <thread>
#include <utility>

namespace quillark::shell {

TaskPool::~TaskPool() {
  std::lock_guard lock(state_->mutex);
  state_->stopping = true;
  state_->wake.notify_all();
}

void TaskPool::spawn(std::function<void()> task) {
  bool start_worker = false;
  {
    std::lock_guard lock(state_->mutex);
    state_->queue.push_back(std::move(task));
    // Every queued task needs a worker of its own: start one unless an idle
    // worker is left over after the tasks already waiting.
    start_worker = state_->idle < static_cast<int>(state_->queue.size());
    if (!start_worker) state_->wake.notify_one();
  }
  if (start_worker) std::thread(work, state_).detach();
}

int TaskPool::idle_workers() const {
  std::lock_guard lock(state_->mutex);
  return state_->idle;
}

void TaskPool::work(std::shared_ptr<State> state) {
  std::unique_lock lock(state->mutex);
  for (;;) {
    if (!state->queue.empty()) {
      auto task = std::move(state->queue.front());
      state->queue.pop_front();
      lock.unlock();
      task();  // tasks catch their own errors
      task = nullptr;
      lock.lock();
      continue;
    }
    if (state->stopping) return;
    ++state->idle;
    state->wake.wait(lock, [&] { return !state->queue.empty() || state->stopping; });
    --state->idle;
  }
}

}  // namespace quillark::shell
