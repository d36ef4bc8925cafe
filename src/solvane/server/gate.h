#pragma once
// A one-holder lock that coroutines wait for without blocking a thread: waiters queue up and
// are resumed, one at a time, on their own executors.
#include <deque>
#include <functional>
#include <mutex>
#include <utility>

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/post.hpp>

namespace solvane_server {

class AsyncGate {
 public:
  // Completes once the gate is held by the caller; pair every completion with `release`.
  template <typename Token>
  auto async_acquire(Token&& token) {
    return boost::asio::async_initiate<Token, void()>(
        [this](auto handler) {
          auto resume = [h = std::move(handler)]() mutable {
            auto executor = boost::asio::get_associated_executor(h);
            boost::asio::post(executor, std::move(h));
          };
          std::unique_lock lock(mutex_);
          if (held_) {
            waiters_.emplace_back(std::move(resume));
            return;
          }
          held_ = true;
          lock.unlock();
          resume();
        },
        token);
  }

  // Hands the gate to the next waiter, or frees it.
  void release() {
    std::unique_lock lock(mutex_);
    if (waiters_.empty()) {
      held_ = false;
      return;
    }
    auto next = std::move(waiters_.front());
    waiters_.pop_front();
    lock.unlock();
    next();
  }

  // Waiters not yet resumed (for tests and diagnostics).
  std::size_t waiting() const {
    std::lock_guard lock(mutex_);
    return waiters_.size();
  }

 private:
  mutable std::mutex mutex_;
  bool held_ = false;
  std::deque<std::move_only_function<void()>> waiters_;
};

}  // namespace solvane_server
