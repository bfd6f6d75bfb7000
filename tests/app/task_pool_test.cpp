// The command tasks' worker threads: a task that blocks (a whole installation)
// never holds back the ones after it.
#include "shell/task_pool.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>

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

// Polls `done` until it holds or a minute has passed; whether it held.
template <class Condition>
bool eventually(Condition done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes{1};
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds{1});
  }
  return true;
}

TEST(TaskPool, AnIdleWorkerTakesTheNextTask) {
  TaskPool pool;
  std::mutex mutex;
  std::condition_variable changed;
  int done = 0;
  std::set<std::thread::id> workers;
  // One after another: each is given once the one before it has ended and
  // its worker waits for work again, so that one worker runs them all.
  for (int i = 1; i <= 20; ++i) {
    pool.spawn([&] {
      std::lock_guard lock(mutex);
      workers.insert(std::this_thread::get_id());
      ++done;
      changed.notify_all();
    });
    std::unique_lock lock(mutex);
    ASSERT_TRUE(changed.wait_for(lock, std::chrono::minutes{1}, [&] { return done == i; })) << i;
    lock.unlock();
    ASSERT_TRUE(eventually([&] { return pool.idle_workers() >= 1; })) << i;
  }
  EXPECT_EQ(workers.size(), 1u);
  EXPECT_EQ(pool.idle_workers(), 1);
}

}  // namespace
}  // namespace quillark::shell
