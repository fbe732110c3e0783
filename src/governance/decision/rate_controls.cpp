/*
 * Decides whether a call by one subject for one operation may go ahead, and keeps the counts those
 * decisions rest on. Both controls first resolve the subject's temporal constraints, from the
 * envelope cache or by computing the effective envelope, then work on a table entry for the pair.
 * A caller checks the breaker, enforces the rate limit and records the outcome under the same
 * subject and operation. Locks are taken in one order: the engine's shared lock, the table's
 * mutex, then the limiter's own.
 */
#include "governance/decision/rate_controls.hpp"

#include <cmath>
#include <cstdio>
#include <shared_mutex>

#include "common/log.hpp"
#include "governance/engine/engine_state.hpp"

namespace quorvel::governance {

namespace {

constexpr std::string_view kEngineTarget = "quorvel_governance::engine";

// Seconds as whole milliseconds, rounded half away from zero, in nanoseconds;
// a positive value that rounds to 0 is 1 ms. Configurations reaching here are
// finite and positive.
__int128 nanoseconds_of(double seconds) {
  // The product can pass 64 bits, hence the wide type. For example, 0.0004 s gives 0.4, rounds to
  // 0 and is raised to 1 ms, so 1000000 ns comes back.
  long long ms = std::llround(seconds * 1000.0);
  if (ms == 0 && seconds > 0) ms = 1;
  return static_cast<__int128>(ms) * 1000000;
}

std::string three_decimals(double seconds) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.3f", seconds);
  return buf;
}

}  // namespace

std::string_view state_text(CircuitState state) noexcept {
  switch (state) {
    case CircuitState::Closed: return "CLOSED";
    case CircuitState::Open: return "OPEN";
    case CircuitState::HalfOpen: break;
  }
  return "HALF_OPEN";
}

// --- limiter ----------------------------------------------------------------------

RateLimiter::RateLimiter(const std::vector<RateLimit>& limits, OnExceed on_exceed, Clock clock)
    : on_exceed_(on_exceed), clock_(std::move(clock)) {
  // Grouping keeps the given order, which is the order of testing. The map is not changed after
  // this, so the check methods look it up without the mutex.
  for (const RateLimit& limit : limits) limits_[limit.operation].push_back(limit);
}

RateLimiter::Check RateLimiter::check_and_record(std::string_view operation) {
  auto it = limits_.find(operation);
  if (it == limits_.end()) return {};
  return check_and_record_at(operation, clock_());
}

RateLimiter::Check RateLimiter::check_and_record_at(std::string_view operation, UtcDateTime now) {
  auto it = limits_.find(operation);
  if (it == limits_.end()) return {};
  std::lock_guard lock(mutex_);
  // Checking and recording are two separate passes under one lock. If each limit were tallied as
  // it passed, a call refused by the second limit would still use up a place under the first.
  for (const RateLimit& limit : it->second) {
    auto& tally = tallies_[{limit.operation, limit.window_seconds}];
    // Widened before multiplying so that a large window cannot overflow. The comparison below is
    // strict: with a 60 second window, an entry exactly 60 s old still counts.
    const __int128 window = static_cast<__int128>(limit.window_seconds) * 1000000000;
    while (!tally.empty() && common::time::nanoseconds_between(now, tally.front()) > window) tally.pop_front();
    // Expired entries must be gone before this count. With a single limit of max_count 2, three
    // quick calls find 0, 1 and 2 entries, so the third is refused.
    if (tally.size() >= limit.max_count) {
      Check refused;
      refused.kind = on_exceed_ == OnExceed::Exceeded ? Check::Kind::Exceeded : Check::Kind::RequiresApproval;
      refused.message = "rate limit exceeded for operation '" + std::string(operation) + "': " +
                        std::to_string(tally.size()) + " invocations in the last " +
                        std::to_string(limit.window_seconds) + " seconds meets or exceeds max_count " +
                        std::to_string(limit.max_count);
      refused.dimension = "temporal";
      return refused;
    }
  }
  for (const RateLimit& limit : it->second) tallies_[{limit.operation, limit.window_seconds}].push_back(now);
  return {};
}

// --- engine -----------------------------------------------------------------------

Result<std::optional<ovex::envelope::TemporalConstraints>, std::string> GovernanceEngine::State::effective_temporal(
    const Address& a) const {
  // An error and an empty optional must stay apart: the breaker check and the rate limit hold or
  // deny on the error, but let the call through when there are no role envelopes.
  std::string key = a.render();
  const UtcDateTime now = clock();
  if (auto hit = cache.get(key, now)) return hit->dimensions.temporal;
  // Read before the envelopes are fetched, so that put_if_unchanged gets a value from before the
  // computation; one read afterwards could not reveal a change made in between.
  const std::uint64_t generation = cache.generation();
  auto roles = envelopes->get_role_envelopes(chain_of(a));
  if (!roles) return Err("ancestor envelope fetch failed: " + VirnError(roles.error()).message());
  if (roles->empty()) return std::optional<ovex::envelope::TemporalConstraints>();
  auto snap = compute_effective_envelope(*roles, std::nullopt);
  if (!snap) return Err("effective-envelope computation failed: " + VirnError(snap.error()).message());
  // Copied out first, because the next statement moves the envelope away.
  auto temporal = snap->envelope.dimensions.temporal;
  cache.put_if_unchanged(std::move(key), std::move(snap->envelope), now, generation);
  return temporal;
}

Result<std::optional<CircuitConfig>, std::string> GovernanceEngine::resolve_circuit_config(
    const Address& subject) const {
  // Callers must not hold this lock already, since a thread may not lock a std::shared_mutex it
  // owns. Both breaker methods therefore call this first and lock afterwards.
  std::shared_lock lock(state_->mutex);
  QV_TRY_ASSIGN(auto temporal, state_->effective_temporal(subject));
  if (!temporal) return std::optional<CircuitConfig>();
  const auto classed = ovex::envelope::classify_circuit_breaker(*temporal);
  using Kind = ovex::envelope::CircuitBreakerClass::Kind;
  if (classed.kind == Kind::NotConfigured) return std::optional<CircuitConfig>();
  if (classed.kind == Kind::Defective) {
    return Err("circuit breaker config error: " + std::string(ovex::envelope::display_text(classed.defect)));
  }
  return std::optional<CircuitConfig>(CircuitConfig{*temporal->circuit_failure_threshold,
                                                    *temporal->circuit_window_seconds,
                                                    *temporal->circuit_cooldown_seconds});
}

std::optional<std::string> GovernanceEngine::check_circuit_breaker(const Address& subject,
                                                                   std::string_view operation) const {
  auto config = resolve_circuit_config(subject);
  if (!config) return "circuit-breaker config/resolution failed (fail-closed) — " + config.error();
  // Returns without creating an entry; one left from an earlier configuration does not hold the
  // call either.
  if (!*config) return std::nullopt;
  std::shared_lock lock(state_->mutex);
  const UtcDateTime now = state_->clock();
  RateControlTables& tables = state_->controls;
  std::lock_guard guard(tables.breakers_mutex);
  auto& entry = tables.breakers[{subject.render(), std::string(operation)}];
  entry.config = **config;
  switch (entry.state) {
    case CircuitState::Closed: return std::nullopt;
    case CircuitState::Open:
      // No timer runs; the change waits for a check to arrive. With a 30 s cooldown, a check at
      // 29.999 s is held, and one at exactly 30 s becomes the probe itself.
      if (entry.opened_at &&
          common::time::nanoseconds_between(now, *entry.opened_at) >= nanoseconds_of(entry.config.cooldown_seconds)) {
        entry.state = CircuitState::HalfOpen;
        // Set in the same locked step as the state, so a concurrent check finds the probe taken.
        // Only record_circuit_outcome clears it, so each admitted probe must report its outcome.
        entry.probe_in_flight = true;
        return std::nullopt;
      }
      return "circuit breaker OPEN — holding through the " + three_decimals(entry.config.cooldown_seconds) +
             "s cooldown before admitting a probe";
    case CircuitState::HalfOpen:
      if (entry.probe_in_flight) {
        return std::string("circuit breaker HALF_OPEN — a recovery probe is already in flight; holding all other calls");
      }
      entry.probe_in_flight = true;
      return std::nullopt;
  }
  return std::nullopt;
}

void GovernanceEngine::record_circuit_outcome(const Address& subject, std::string_view operation, bool failed) const {
  auto config = resolve_circuit_config(subject);
  std::shared_lock lock(state_->mutex);
  const UtcDateTime now = state_->clock();
  const std::string subject_text = subject.render();
  RateControlTables& tables = state_->controls;
  std::lock_guard guard(tables.breakers_mutex);
  RateControlTables::Key key{subject_text, std::string(operation)};
  RateControlTables::BreakerEntry* entry = nullptr;
  // A failed resolution and an absent configuration are treated alike here. An existing entry
  // carries on, so a probe in flight can still finish; without an entry there is nothing to
  // update.
  if (config && *config) {
    entry = &tables.breakers[key];
    entry->config = **config;
  } else if (auto it = tables.breakers.find(key); it != tables.breakers.end()) {
    entry = &it->second;  // runs on with the configuration it last had
  } else {
    return;
  }
  // Shared by the threshold and the failed probe. Clearing the failures makes the count start from
  // zero after a recovery, and a failed probe begins a full new cooldown.
  const auto trip = [&] {
    entry->state = CircuitState::Open;
    entry->opened_at = now;
    entry->failures.clear();
    entry->probe_in_flight = false;
    common::log::warn(kEngineTarget,
                      "BH5 circuit breaker TRIPPED to OPEN — holding the (subject, operation) through cooldown "
                      "(anti-runaway)",
                      {{"subject", subject_text},
                       {"operation", std::string(operation)},
                       {"threshold", std::to_string(entry->config.threshold)},
                       {"cooldown_seconds", three_decimals(entry->config.cooldown_seconds)}});
  };
  switch (entry->state) {
    // A call admitted while Closed may report after another has tripped the breaker; returning
    // here keeps that late outcome from moving opened_at and lengthening the cooldown.
    case CircuitState::Open: return;
    case CircuitState::HalfOpen:
      entry->probe_in_flight = false;
      if (failed) {
        trip();
      } else {
        entry->state = CircuitState::Closed;
        entry->failures.clear();
        entry->opened_at.reset();
        common::log::info(kEngineTarget, "BH5 circuit breaker recovered (HALF_OPEN probe succeeded) — CLOSED",
                          {{"subject", subject_text}, {"operation", std::string(operation)}});
      }
      return;
    case CircuitState::Closed:
      if (!failed) return;
      // The new failure has age zero, so pruning never removes it. With threshold 3 and a 60 s
      // window, failures at 0, 30 and 70 s leave two entries, as the first is 70 s old; another at
      // 80 s makes three and trips.
      entry->failures.push_back(now);
      const __int128 window = nanoseconds_of(entry->config.window_seconds);
      while (!entry->failures.empty() && common::time::nanoseconds_between(now, entry->failures.front()) > window) {
        entry->failures.pop_front();
      }
      if (entry->failures.size() >= entry->config.threshold) trip();
      return;
  }
}

RateLimitOutcome GovernanceEngine::enforce_rate_limit(const Address& subject, std::string_view operation) const {
  std::shared_lock lock(state_->mutex);
  auto temporal = state_->effective_temporal(subject);
  if (!temporal) return {RateLimitOutcome::Kind::EnforcementFailed, "envelope resolution failed (" + temporal.error() + ")"};
  if (!*temporal) return {};
  std::vector<RateLimit> matched;
  for (const RateLimit& limit : (*temporal)->rate_limits) {
    if (limit.operation == operation) matched.push_back(limit);
  }
  if (matched.empty()) return {};
  const UtcDateTime now = state_->clock();
  RateControlTables& tables = state_->controls;
  std::lock_guard guard(tables.rates_mutex);
  auto& entry = tables.rates[{subject.render(), std::string(operation)}];
  // The tallies live inside the limiter, so it must survive while the limits are equal, or every
  // call would start from an empty count. The vectors compare in order, so reordered limits also
  // cause a rebuild.
  if (!entry.limiter || entry.limits != matched) {
    entry.limits = matched;
    // The engine passes its clock's reading on every check; this clock is never consulted.
    entry.limiter = std::make_unique<RateLimiter>(matched, RateLimiter::OnExceed::Exceeded,
                                                  [] { return system_envelope_clock(); });
  }
  auto check = entry.limiter->check_and_record_at(operation, now);
  // The limiter was built with OnExceed::Exceeded, so RequiresApproval cannot come back and any
  // other kind is a refusal.
  if (check.kind == RateLimiter::Check::Kind::WithinLimits) return {RateLimitOutcome::Kind::WithinLimits, {}};
  return {RateLimitOutcome::Kind::Exceeded, std::move(check.message)};
}

std::optional<std::string> GovernanceEngine::circuit_breaker_check(std::string_view subject,
                                                                   std::string_view operation) const {
  auto parsed = Address::parse(subject);
  if (!parsed) {
    return "subject address '" + std::string(subject) + "' is unparseable (" + VirnError(parsed.error()).message() +
           ") — failing closed";
  }
  return check_circuit_breaker(*parsed, operation);
}

RateLimitOutcome GovernanceEngine::enforce_rate_limit_for_text(std::string_view subject,
                                                               std::string_view operation) const {
  auto parsed = Address::parse(subject);
  if (!parsed) {
    return {RateLimitOutcome::Kind::EnforcementFailed,
            "subject address '" + std::string(subject) + "' is unparseable (" + VirnError(parsed.error()).message() + ")"};
  }
  return enforce_rate_limit(*parsed, operation);
}

void GovernanceEngine::record_circuit_breaker_outcome(std::string_view subject, std::string_view operation,
                                                      bool failed) const {
  // Text that does not parse is dropped silently. No entry can exist for it, since keys are
  // rendered from parsed addresses.
  if (auto parsed = Address::parse(subject)) record_circuit_outcome(*parsed, operation, failed);
}

}  // namespace quorvel::governance
