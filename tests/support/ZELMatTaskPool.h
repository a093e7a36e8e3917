// TaskPool: threads that run the tasks of one queue, for the tests that hand
// work across threads. A task may submit more, to its own pool or another.
//
//   zelmat::test::TaskPool pool(8);
//   pool.submit([link] { ZELMatTaskScope scope(link); ... });
//   pool.waitIdle();   // every task submitted, and every task those submitted, has run
//
// `betweenTasks`, when given, runs on the pool's thread after each task,
// outside it (a test that opens a frame there, which no task linked).
// Header-only.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace zelmat::test {

class TaskPool {
 public:
  explicit TaskPool(int threads, std::function<void()> betweenTasks = {}) : _betweenTasks(std::move(betweenTasks)) {
    for (int i = 0; i < threads; ++i) _threads.emplace_back([this] { run(); });
  }
  ~TaskPool() {
    {
      const std::lock_guard<std::mutex> lock(_mutex);
      _stopping = true;
    }
    _changed.notify_all();
    for (std::thread& thread : _threads) thread.join();
  }
  TaskPool(const TaskPool&) = delete;
  TaskPool& operator=(const TaskPool&) = delete;

  void submit(std::function<void()> task) {
    {
      const std::lock_guard<std::mutex> lock(_mutex);
      _queue.push_back(std::move(task));
      ++_unfinished;
    }
    _changed.notify_all();
  }

  // Returns once every task submitted, and every task those submitted, has run.
  void waitIdle() {
    std::unique_lock<std::mutex> lock(_mutex);
    _changed.wait(lock, [this] { return _unfinished == 0; });
  }

 private:
  void run() {
    for (;;) {
      std::function<void()> task;
      {
        std::unique_lock<std::mutex> lock(_mutex);
        _changed.wait(lock, [this] { return _stopping || !_queue.empty(); });
        if (_queue.empty()) return;
        task = std::move(_queue.front());
        _queue.pop_front();
      }
      task();
      if (_betweenTasks) _betweenTasks();
      {
        const std::lock_guard<std::mutex> lock(_mutex);
        --_unfinished;
      }
      _changed.notify_all();
    }
  }

  std::function<void()> _betweenTasks;
  std::mutex _mutex;
  std::condition_variable _changed;
  std::deque<std::function<void()>> _queue;
  int _unfinished = 0;
  bool _stopping = false;
  std::vector<std::thread> _threads;
};

}  // namespace zelmat::test
