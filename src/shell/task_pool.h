// Worker threads for command tasks. A task may block for minutes (a whole
// installation), so an idle worker is reused when there is one and a new
// thread is started when every worker is busy: no task waits behind another.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

namespace quillark::shell {

class TaskPool {
 public:
  TaskPool() = default;
  TaskPool(const TaskPool&) = delete;
  TaskPool& operator=(const TaskPool&) = delete;
  // Workers are detached and keep the shared state alive; they end when the
  // pool is gone and the queue is empty.
  ~TaskPool();

  void spawn(std::function<void()> task);

  // How many workers wait for a task right now (a test waits for a worker to
  // be idle again before it gives the next task).
  int idle_workers() const;

 private:
  struct State {
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<std::function<void()>> queue;
    int idle = 0;
    bool stopping = false;
  };
  static void work(std::shared_ptr<State> state);

  std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace quillark::shell
