/*
 * Refuses calls to an agent whose recent outcomes were bad and decides when to try it again. A
 * registry call reaches the agent's breaker through with_breaker, which makes a missing one first.
 * can_execute turns an expired Open into HalfOpen, while record_failure and record_success count
 * outcomes and call trip or close at the thresholds. Admission adds to neither outcome count, so
 * callers must report how each admitted call ended.
 */
#include "tamrix/budget/circuit_breaker.hpp"

#include <algorithm>
#include <type_traits>
#include <utility>

namespace quorvel::tamrix {
namespace {

constexpr std::uint8_t kClosed = static_cast<std::uint8_t>(CircuitState::Closed);
constexpr std::uint8_t kOpen = static_cast<std::uint8_t>(CircuitState::Open);
constexpr std::uint8_t kHalfOpen = static_cast<std::uint8_t>(CircuitState::HalfOpen);

}  // namespace

std::chrono::milliseconds open_duration_of_secs(std::uint64_t secs) noexcept {
  constexpr auto kMax = std::chrono::milliseconds::max().count();
  // Checked before multiplying, as the product could overflow. With a 64-bit count,
  // 9223372036854775 seconds still gives 9223372036854775000 ms and one second more saturates.
  if (secs > static_cast<std::uint64_t>(kMax / 1000)) return std::chrono::milliseconds::max();
  return std::chrono::milliseconds(static_cast<std::int64_t>(secs) * 1000);
}

std::string_view circuit_state_name(CircuitState state) noexcept {
  switch (state) {
    case CircuitState::Closed: return "Closed";
    case CircuitState::Open: return "Open";
    case CircuitState::HalfOpen: return "HalfOpen";
  }
  return {};
}

CircuitBreaker::CircuitBreaker(CircuitBreakerConfig config, const common::async::Clock& clock)
    : config_(config), clock_(clock), base_(clock.steady_now()) {}

std::int64_t CircuitBreaker::now_ms() const {
  return std::chrono::duration_cast<std::chrono::milliseconds>(clock_.steady_now() - base_).count();
}

CircuitAdmission CircuitBreaker::can_execute() {
  std::uint8_t s = state_.load();
  if (s == kOpen) {
    // Another thread may trip the breaker around the clock reading, so a negative gap counts as 0.
    // Opened at 1000 with a 30000 pause, a call at 11000 has elapsed 10000 and gets a retry_after
    // of 20000.
    const std::int64_t elapsed = std::max<std::int64_t>(0, now_ms() - opened_at_ms_.load());
    const std::int64_t open_ms = config_.open_duration.count();
    if (elapsed < open_ms) {
      rejected_.fetch_add(1);
      return CircuitAdmission{false, std::chrono::milliseconds(open_ms - elapsed)};
    }
    // A thread that loses this exchange gets the current state in s and falls through to the
    // checks below. The strong form matters: a spurious failure would leave s Open and admit the
    // call without changing the state.
    if (state_.compare_exchange_strong(s, kHalfOpen)) {
      consecutive_failures_.store(0);
      half_open_successes_.store(0);
      // The call that finds the pause over is the first probe.
      admitted_.fetch_add(1);
      return CircuitAdmission{true, std::nullopt};
    }
  }
  if (s == kHalfOpen &&
      std::uint64_t{half_open_successes_.load()} + consecutive_failures_.load() >= config_.half_open_max_calls) {
    rejected_.fetch_add(1);
    // No retry time is given, because what ends this refusal is a change of state and not the
    // passing of time.
    return CircuitAdmission{false, std::nullopt};
  }
  admitted_.fetch_add(1);
  return CircuitAdmission{true, std::nullopt};
}

void CircuitBreaker::trip() {
  // Stored before the state, so a thread that sees this Open does not measure the pause from an
  // earlier opening.
  opened_at_ms_.store(now_ms());
  consecutive_failures_.store(0);
  half_open_successes_.store(0);
  state_.store(kOpen);
  opened_.fetch_add(1);
}

void CircuitBreaker::close() {
  state_.store(kClosed);
  consecutive_failures_.store(0);
  half_open_successes_.store(0);
  closed_.fetch_add(1);
}

void CircuitBreaker::record_failure() {
  failures_.fetch_add(1);
  switch (state_.load()) {
    case kClosed:
      // fetch_add returns the old count: with a threshold of 5, the fifth failure in a row reads 4
      // and trips. A threshold of 0 acts like 1.
      if (consecutive_failures_.fetch_add(1) + 1 >= config_.failure_threshold) trip();
      break;
    case kHalfOpen:
      trip();
      break;
    default:
      break;
  }
}

void CircuitBreaker::record_success() {
  switch (state_.load()) {
    case kClosed:
      consecutive_failures_.store(0);
      break;
    case kHalfOpen:
      if (half_open_successes_.fetch_add(1) + 1 >= config_.success_threshold) close();
      break;
    default:
      break;
  }
}

void CircuitBreaker::reset() { close(); }

// `f(breaker)` under the read lock of the agent's shard, the breaker made
// from the defaults first when the agent has none (one insert wins a race).
template <class F>
auto CircuitBreakerRegistry::with_breaker(std::string_view agent_id, F f) {
  // An unknown agent takes two passes: the first read misses, the write inserts, and the second
  // read runs f. The read lock is enough for f because a breaker changes through its atomics.
  for (;;) {
    bool found = false;
    auto run = [&](const std::shared_ptr<CircuitBreaker>* b) {
      found = b != nullptr;
      using R = decltype(f(**b));
      if constexpr (std::is_void_v<R>) {
        if (found) f(**b);
      } else {
        // On a miss R{} only fills the return type and the loop discards it, so f's result must be
        // default-constructible.
        return found ? f(**b) : R{};
      }
    };
    if constexpr (std::is_void_v<decltype(run(nullptr))>) {
      breakers_.read(agent_id, run);
      if (found) return;
    } else {
      auto out = breakers_.read(agent_id, run);
      if (found) return out;
    }
    breakers_.write(agent_id, [&](auto& table) {
      // A null goes in first, so a thread that lost the race builds no breaker.
      auto [it, inserted] = table.try_emplace(std::string(agent_id), nullptr);
      if (inserted) it->second = std::make_shared<CircuitBreaker>(defaults_, clock_);
    });
  }
}

void CircuitBreakerRegistry::register_agent(std::string_view agent_id, CircuitBreakerConfig config) {
  breakers_.insert(std::string(agent_id), std::make_shared<CircuitBreaker>(config, clock_));
}

CircuitAdmission CircuitBreakerRegistry::can_execute(std::string_view agent_id) {
  return with_breaker(agent_id, [](CircuitBreaker& b) { return b.can_execute(); });
}

void CircuitBreakerRegistry::record_success(std::string_view agent_id) {
  with_breaker(agent_id, [](CircuitBreaker& b) { b.record_success(); });
}

void CircuitBreakerRegistry::record_failure(std::string_view agent_id) {
  with_breaker(agent_id, [](CircuitBreaker& b) { b.record_failure(); });
}

void CircuitBreakerRegistry::reset(std::string_view agent_id) {
  breakers_.read(agent_id, [](const std::shared_ptr<CircuitBreaker>* b) {
    if (b != nullptr) (*b)->reset();
  });
}

void CircuitBreakerRegistry::reset_all() {
  breakers_.for_each([](const std::string&, const std::shared_ptr<CircuitBreaker>& b) { b->reset(); });
}

CircuitState CircuitBreakerRegistry::state(std::string_view agent_id) {
  return with_breaker(agent_id, [](CircuitBreaker& b) { return b.state(); });
}

}  // namespace quorvel::tamrix
