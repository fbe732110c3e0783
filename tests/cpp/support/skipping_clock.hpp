// SkippingClock: a clock for tests of code that sleeps on an injectable
// clock. Its sleeps return at once after moving its time to their deadline,
// and it keeps the length each sleep asked for, so a test sees a backoff or
// a poll's intervals without waiting for them.
//
// Thread safety: every member locks; sleeps may come from several threads.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <mutex>
#include <vector>

#include "common/async/clock.hpp"

namespace quorvel::testing {

class SkippingClock final : public common::async::Clock {
 public:
  common::async::SteadyTime steady_now() const override {
    std::lock_guard lock(mu_);
    return now_;
  }
  common::async::SystemTime system_now() const override { return {}; }
  boost::asio::awaitable<void> sleep_until(common::async::SteadyTime deadline) override {
    {
      std::lock_guard lock(mu_);
      sleeps_.push_back(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now_));
      if (deadline > now_) now_ = deadline;
    }
    co_return;
  }
  std::vector<std::chrono::milliseconds> sleeps() const {
    std::lock_guard lock(mu_);
    return sleeps_;
  }

 private:
  mutable std::mutex mu_;
  common::async::SteadyTime now_{};
  std::vector<std::chrono::milliseconds> sleeps_;
};

}  // namespace quorvel::testing
