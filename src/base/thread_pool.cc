#include "base/thread_pool.h"

#include <system_error>
#include <utility>

#include "base/format.h"

namespace velmarine {

Result<std::unique_ptr<ThreadPool>> ThreadPool::Create(int workers) {
  if (workers < 1) return Fail(Sprintf("thread pool needs at least one worker, not %d", workers));
  std::unique_ptr<ThreadPool> pool(new ThreadPool());
  pool->threads_.reserve(static_cast<size_t>(workers));
  for (int i = 0; i < workers; ++i) {
    try {
      pool->threads_.emplace_back([raw = pool.get()] { raw->WorkerLoop(); });
    } catch (const std::system_error& e) {
      pool->Shutdown();
      return Fail(Sprintf("start thread pool: %s", e.what()));
    }
  }
  return pool;
}

ThreadPool::~ThreadPool() {
  Shutdown();
}

Status ThreadPool::Submit(std::function<void()> task) {
  {
    std::lock_guard lock(mu_);
    if (stopping_) return Fail("thread pool is shut down");
    queue_.push_back(std::move(task));
  }
  cv_.notify_one();
  return Ok();
}

void ThreadPool::Shutdown() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
  }
  cv_.notify_all();
  std::lock_guard join(join_mu_);
  for (std::thread& thread : threads_) {
    if (thread.joinable()) thread.join();
  }
}

void ThreadPool::WorkerLoop() {
  while (true) {
    std::function<void()> task;
    {
      std::unique_lock lock(mu_);
      cv_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
      // Once stopping, the queue is still drained before the worker leaves.
      if (queue_.empty()) return;
      task = std::move(queue_.front());
      queue_.pop_front();
    }
    task();
  }
}

}  // namespace velmarine
