// BudgetWindow: a fail-closed spending gate, a microdollar ledger
// (a BudgetTracker with the window's cap) whose consumption resets at each
// rolling or calendar period and which refuses reservations outside an
// optional active span [from, until).
//
//   BudgetWindow w(BudgetPeriod::rolling(3600), 5'000'000, {}, clock);
//   w.try_reserve(5'000'000);   // ok
//   w.try_reserve(1);
//     // -> "budget window reservation denied: cannot reserve 1 microdollars
//     //     (window cap=5000000, used=5000000, remaining=0)"
//   clock->advance(3601);   w.try_reserve(1);   // ok: the start moved by 3600 s
//
// Every operation reads the clock, takes the window's mutex and applies the
// rollover first. Calendar periods start at 00:00 UTC of the day, of the
// Monday on or before the day, or of the first of the month; a calendar
// window rolls when the period start of now is later than its start. A
// rolling window rolls once the whole seconds since its start reach the
// duration, and its start advances by whole durations (a duration of 0
// rolls at every operation and never moves the start). A roll replaces the
// ledger: reserved and committed restart at 0 and the threshold slot is
// emptied, so an amount reserved in one window and recorded in the next is
// floored at 0 there.
//
// Thread-safe: operations are serialised on the mutex. BudgetClock is a
// shared, manually advanced UTC clock of whole epoch seconds for tests and
// deterministic callers; without one the system clock is read.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>

#include "common/result.hpp"
#include "common/time/utc_date_time.hpp"
#include "tamrix/budget/budget_tracker.hpp"

namespace quorvel::tamrix {

// Holds only instants UtcDateTime can represent (years kMinYear to
// kMaxYear), so every window reading it can convert and compare them.
class BudgetClock {
 public:
  // Setting a value outside that range sets the epoch (0) instead.
  explicit BudgetClock(std::int64_t epoch_secs = 0) : secs_(in_range(epoch_secs) ? epoch_secs : 0) {}
  std::int64_t now_epoch_secs() const noexcept { return secs_.load(); }
  void set(std::int64_t epoch_secs) noexcept { secs_.store(in_range(epoch_secs) ? epoch_secs : 0); }
  // Moves forward by `secs`; false, the value kept, when that would pass
  // the last representable second.
  bool advance(std::uint64_t secs) noexcept;

  static bool in_range(std::int64_t epoch_secs) noexcept;

 private:
  std::atomic<std::int64_t> secs_;
};

enum class CalendarUnit : std::uint8_t { Day, Week, Month };

struct BudgetPeriod {
  struct Rolling {
    std::uint64_t duration_secs = 0;
  };
  std::variant<Rolling, CalendarUnit> kind;

  static BudgetPeriod rolling(std::uint64_t duration_secs) { return BudgetPeriod{Rolling{duration_secs}}; }
  static BudgetPeriod calendar(CalendarUnit unit) { return BudgetPeriod{unit}; }
};

struct ActiveSpan {
  std::optional<common::time::UtcDateTime> from;
  std::optional<common::time::UtcDateTime> until;
};

struct WindowSnapshot {
  std::uint64_t cap = 0;
  std::uint64_t reserved = 0;
  std::uint64_t committed = 0;
  std::uint64_t remaining = 0;
  std::int64_t window_start_unix_micros = 0;
  friend bool operator==(const WindowSnapshot&, const WindowSnapshot&) = default;
};

struct BudgetWindowRefusal {
  struct Cap {
    std::uint64_t requested = 0;
    std::uint64_t cap = 0;
    std::uint64_t used = 0;
    std::uint64_t remaining = 0;
    friend bool operator==(const Cap&, const Cap&) = default;
  };
  struct Span {
    std::int64_t now_micros = 0;
    std::optional<std::int64_t> from_micros;
    std::optional<std::int64_t> until_micros;
    friend bool operator==(const Span&, const Span&) = default;
  };
  std::variant<Cap, Span> detail;

  // "budget window reservation denied: cannot reserve <n> microdollars
  // (window cap=<c>, used=<u>, remaining=<r>)", or "budget window
  // reservation denied: now (<n>us) is outside the active window span
  // (from=<None|Some(us)>, until=<None|Some(us)>)".
  std::string to_string() const;
  friend bool operator==(const BudgetWindowRefusal&, const BudgetWindowRefusal&) = default;
};

// The calendar period start of `now`.
common::time::UtcDateTime calendar_start(CalendarUnit unit, common::time::UtcDateTime now) noexcept;

class BudgetWindow {
 public:
  // `clock` null reads the system clock.
  BudgetWindow(BudgetPeriod period, std::uint64_t cap_microdollars, ActiveSpan span,
               std::shared_ptr<BudgetClock> clock = nullptr);

  Result<void, BudgetWindowRefusal> try_reserve(std::uint64_t amount);
  // Releases `reserved_amount` (floored at 0) and commits `actual_amount`
  // (saturating) in one update; never fails.
  void record(std::uint64_t reserved_amount, std::uint64_t actual_amount);
  std::uint64_t remaining_microdollars();
  WindowSnapshot snapshot();

 private:
  common::time::UtcDateTime now() const;
  // Under mutex_.
  void roll_if_due(common::time::UtcDateTime now);

  BudgetPeriod period_;
  std::uint64_t cap_;
  ActiveSpan span_;
  std::shared_ptr<BudgetClock> clock_;
  std::mutex mutex_;
  common::time::UtcDateTime window_start_;
  std::unique_ptr<BudgetTracker> ledger_;
};

}  // namespace quorvel::tamrix
