// The command tasks' worker threads: a task that blocks (a whole installation)
// never holds back the ones after it.
#include "shell/task_pool.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace quillark::shell {
namespace {

// Tasks that block until released; counts how many have started.
class Gate {
 public:
  void enter() {
    std::unique_lock lock(mutex_);
    ++entered_;
    changed_.notify_all();
    changed_.wait(lock, [&] { return open_; });
  }
  // Whether `count` tasks are inside; waits up to a minute, so that a pool
  // that queues a task behind a blocked one fails instead of hanging.
  bool wait_for_entered(int count) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::minutes{1}, [&] { return entered_ >= count; });
  }
  void open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int entered_ = 0;
  bool open_ = false;
};

TEST(TaskPool, EveryTaskRunsWhileTheOnesBeforeItBlock) {
  Gate gate;
  int finished = 0;
  std::mutex finished_mutex;
  std::condition_variable all_finished;
  constexpr int kTasks = 4;
  {
    TaskPool pool;
    for (int i = 0; i < kTasks; ++i) {
      pool.spawn([&] {
        gate.enter();
        std::lock_guard lock(finished_mutex);
        ++finished;
        all_finished.notify_all();
      });
    }
    EXPECT_TRUE(gate.wait_for_entered(kTasks));
    // Released whatever happened, so that no worker is left waiting on this
    // test's frame.
    gate.open();
  }
  // The pool is gone; its workers still finish the tasks they hold.
  std::unique_lock lock(finished_mutex);
  all_finished.wait(lock, [&] { return finished == kTasks; });
}

TEST(TaskPool, AnIdleWorkerTakesTheNextTask) {
  TaskPool pool;
  std::mutex mutex;
  std::condition_variable changed;
  int done = 0;
  // One after another: each waits for the one before it to end, so an idle
  // worker is there for every task after the first.
  for (int i = 1; i <= 20; ++i) {
    pool.spawn([&] {
      std::lock_guard lock(mutex);
      ++done;
      changed.notify_all();
    });
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return done == i; });
  }
}

}  // namespace
}  // namespace quillark::shell
