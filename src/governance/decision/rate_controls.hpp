// The two anti-runaway controls of one (subject, operation) pair, both
// configured by the temporal dimension of the subject's effective envelope:
// a sliding-window rate limiter over its rate_limits, and a circuit breaker
// that counts the pair's failures (the rate-limit denials) and, after
// circuit_failure_threshold of them inside circuit_window_seconds, holds
// every call for circuit_cooldown_seconds, then admits exactly one probe.
//
//   engine.check_circuit_breaker(subject, "send");  // none: admit; else the hold message
//   auto outcome = engine.enforce_rate_limit(subject, "send");
//   engine.record_circuit_outcome(subject, "send", outcome.kind == RateLimitOutcome::Kind::Exceeded);
//
//   RateLimiter limiter({{"send", 2, 60}}, RateLimiter::OnExceed::Exceeded, clock);
//   limiter.check_and_record("send");                // within, within, then exceeded
//
// Breaker: Closed admits; a failure appends now and keeps failures no older
// than the window (now - t <= window), tripping to Open at the threshold
// (WARN "BH5 circuit breaker TRIPPED to OPEN ..." on
// "quorvel_governance::engine"). Open holds ("circuit breaker OPEN — holding
// through the 30.000s cooldown before admitting a probe") until the
// cooldown has passed, then admits one probe as HalfOpen; other checks get
// the HALF_OPEN text; the probe's success closes (INFO "BH5 circuit breaker
// recovered ..."), its failure re-opens. Outcomes while Open are ignored;
// successes while Closed keep earlier failures.
//
// Limiter: per operation, each limit in order against the tally of
// (operation, window); the first one at max_count refuses with "rate limit
// exceeded for operation 'x': 2 invocations in the last 60 seconds meets or
// exceeds max_count 2", and a refused call is never tallied. Windows are
// compared in exact nanoseconds, so any whole-second window is evaluated.
//
// Keys are the subject's rendered address and the operation byte for byte;
// entries live as long as the engine. A breaker entry takes the
// configuration resolved on each call; a rate entry rebuilds its limiter
// (dropping its tallies) when the matched limits change. Every failure to
// resolve the configuration holds or denies (fail-closed).
//
// Thread safety: the breaker table and the rate table each have one mutex,
// held for the whole check or record of one pair; a limiter's tallies have
// their own, taken inside.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "governance/virn_error.hpp"
#include "ovex/envelope/constraint_envelope.hpp"

namespace quorvel::governance {

using ovex::envelope::RateLimit;

struct CircuitConfig {
  std::uint32_t threshold = 1;
  double window_seconds = 0;
  double cooldown_seconds = 0;
  friend bool operator==(const CircuitConfig&, const CircuitConfig&) = default;
};

enum class CircuitState : std::uint8_t { Closed, Open, HalfOpen };
// "CLOSED", "OPEN", "HALF_OPEN".
std::string_view state_text(CircuitState state) noexcept;

struct RateLimitOutcome {
  enum class Kind : std::uint8_t { NoLimits, WithinLimits, Exceeded, EnforcementFailed };
  Kind kind = Kind::NoLimits;
  std::string message;  // Exceeded, EnforcementFailed
};

class RateLimiter {
 public:
  enum class OnExceed : std::uint8_t { Exceeded, RequiresApproval };
  using Clock = std::function<UtcDateTime()>;
  struct Check {
    enum class Kind : std::uint8_t { WithinLimits, Exceeded, RequiresApproval };
    Kind kind = Kind::WithinLimits;
    std::string message;
    std::string_view dimension;  // "temporal" when refused
  };

  RateLimiter(const std::vector<RateLimit>& limits, OnExceed on_exceed, Clock clock);
  Check check_and_record(std::string_view operation);
  // The same at a given instant (the engine passes its own clock's reading).
  Check check_and_record_at(std::string_view operation, UtcDateTime now);

 private:
  std::map<std::string, std::vector<RateLimit>, std::less<>> limits_;
  OnExceed on_exceed_;
  Clock clock_;
  std::mutex mutex_;
  std::map<std::pair<std::string, std::uint64_t>, std::deque<UtcDateTime>> tallies_;
};

// The breaker and rate tables an engine keeps for its life.
struct RateControlTables {
  struct BreakerEntry {
    std::deque<UtcDateTime> failures;  // oldest first
    CircuitState state = CircuitState::Closed;
    bool probe_in_flight = false;
    std::optional<UtcDateTime> opened_at;
    CircuitConfig config;
  };
  struct RateEntry {
    std::vector<RateLimit> limits;
    std::unique_ptr<RateLimiter> limiter;
  };
  using Key = std::pair<std::string, std::string>;  // (subject text, operation)

  std::mutex breakers_mutex;
  std::map<Key, BreakerEntry> breakers;
  std::mutex rates_mutex;
  std::map<Key, RateEntry> rates;
};

}  // namespace quorvel::governance
