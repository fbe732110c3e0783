/*
 * Gates spending per period with a BudgetTracker that is thrown away and rebuilt when the period
 * changes. The operations of BudgetWindow share one path: read the time, lock the mutex, let
 * roll_if_due replace the ledger if a new period has begun, then act on the current ledger.
 * Reservations must also pass the active span before they reach the ledger. Calendar starts are
 * worked out in whole UTC days since the Unix epoch, with floor division so that earlier dates
 * land on the right day.
 */
#include "tamrix/budget/budget_window.hpp"

#include <chrono>
#include <ctime>
#include <limits>
#include <utility>

namespace quorvel::tamrix {
namespace {

using common::time::UtcDateTime;
constexpr std::int64_t kSecondsPerDay = 86'400;

// Rounds down for b > 0, where plain division goes towards zero: -1 second over 86400 gives day
// -1, not day 0.
std::int64_t floor_div(std::int64_t a, std::int64_t b) { return a / b - (a % b < 0 ? 1 : 0); }

std::int64_t unix_micros(const UtcDateTime& t) {
  const __int128 us = static_cast<__int128>(t.seconds) * 1'000'000 + t.nanos / 1000;
  constexpr __int128 kMax = std::numeric_limits<std::int64_t>::max();
  constexpr __int128 kMin = std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(us > kMax ? kMax : us < kMin ? kMin : us);
}

std::string bound(const std::optional<std::int64_t>& us) {
  return us ? "Some(" + std::to_string(*us) + ")" : std::string("None");
}

}  // namespace

bool BudgetClock::in_range(std::int64_t epoch_secs) noexcept {
  static const std::int64_t kFirst = UtcDateTime::from_civil(UtcDateTime::kMinYear, 1, 1)->seconds;
  static const std::int64_t kLast = UtcDateTime::from_civil(UtcDateTime::kMaxYear, 12, 31, 23, 59, 59)->seconds;
  return epoch_secs >= kFirst && epoch_secs <= kLast;
}

bool BudgetClock::advance(std::uint64_t secs) noexcept {
  std::int64_t current = secs_.load();
  for (;;) {
    const __int128 next = static_cast<__int128>(current) + secs;
    // The upper limit is tested first, as the cast keeps the value only if it fits. A failed
    // exchange reloads `current`, so the new sum is checked again.
    if (next > std::numeric_limits<std::int64_t>::max() || !in_range(static_cast<std::int64_t>(next))) return false;
    if (secs_.compare_exchange_weak(current, static_cast<std::int64_t>(next))) return true;
  }
}

std::string BudgetWindowRefusal::to_string() const {
  constexpr std::string_view kPrefix = "budget window reservation denied: ";
  if (const Cap* c = std::get_if<Cap>(&detail)) {
    return std::string(kPrefix) + "cannot reserve " + std::to_string(c->requested) +
           " microdollars (window cap=" + std::to_string(c->cap) + ", used=" + std::to_string(c->used) +
           ", remaining=" + std::to_string(c->remaining) + ")";
  }
  const Span& s = std::get<Span>(detail);
  return std::string(kPrefix) + "now (" + std::to_string(s.now_micros) +
         "us) is outside the active window span (from=" + bound(s.from_micros) + ", until=" + bound(s.until_micros) +
         ")";
}

UtcDateTime calendar_start(CalendarUnit unit, UtcDateTime now) noexcept {
  const std::int64_t days = floor_div(now.seconds, kSecondsPerDay);
  switch (unit) {
    case CalendarUnit::Day:
      return UtcDateTime{days * kSecondsPerDay, 0};
    case CalendarUnit::Week: {
      // 1970-01-01 was a Thursday: weekday 3 counting Monday as 0.
      const std::int64_t weekday = days + 3 - floor_div(days + 3, 7) * 7;
      // Day 0 has weekday 3, so its week starts on day -3, Monday 1969-12-29.
      return UtcDateTime{(days - weekday) * kSecondsPerDay, 0};
    }
    case CalendarUnit::Month: {
      const std::time_t t = static_cast<std::time_t>(days * kSecondsPerDay);
      std::tm civil{};
      if (::gmtime_r(&t, &civil) == nullptr) return UtcDateTime{days * kSecondsPerDay, 0};
      // tm_mday counts from 1: 31 January 1970 is day 30, and 30 - (31 - 1) gives day 0.
      return UtcDateTime{(days - (civil.tm_mday - 1)) * kSecondsPerDay, 0};
    }
  }
  return now;
}

BudgetWindow::BudgetWindow(BudgetPeriod period, std::uint64_t cap_microdollars, ActiveSpan span,
                           std::shared_ptr<BudgetClock> clock)
    : period_(period),
      cap_(cap_microdollars),
      span_(std::move(span)),
      clock_(std::move(clock)),
      ledger_(std::make_unique<BudgetTracker>(cap_microdollars)) {
  const UtcDateTime t = now();
  const CalendarUnit* unit = std::get_if<CalendarUnit>(&period_.kind);
  window_start_ = unit ? calendar_start(*unit, t) : t;
}

UtcDateTime BudgetWindow::now() const {
  if (clock_) return UtcDateTime{clock_->now_epoch_secs(), 0};
  return UtcDateTime::from_system(std::chrono::system_clock::now());
}

void BudgetWindow::roll_if_due(UtcDateTime t) {
  if (const CalendarUnit* unit = std::get_if<CalendarUnit>(&period_.kind)) {
    const UtcDateTime start = calendar_start(*unit, t);
    // A clock that steps back, or a reading taken before another thread rolled the window, keeps
    // the present ledger.
    if (!(start > window_start_)) return;
    window_start_ = start;
  } else {
    const std::uint64_t duration = std::get<BudgetPeriod::Rolling>(period_.kind).duration_secs;
    const __int128 ns = common::time::nanoseconds_between(t, window_start_);
    // Whole seconds, taken downwards.
    const __int128 elapsed = ns / 1'000'000'000 - (ns % 1'000'000'000 < 0 ? 1 : 0);
    // The comparison is signed, so a negative elapsed time counts as not yet due instead of
    // wrapping to a huge value.
    if (elapsed < static_cast<__int128>(duration)) return;
    if (duration > 0) {
      // With a duration of 3600 and 7300 seconds gone the step is 7200, so now lies 100 seconds
      // into the new window and the starts stay on one grid.
      const __int128 step = elapsed - elapsed % static_cast<__int128>(duration);
      // In seconds, not nanoseconds: a clock centuries past the start would
      // overflow a nanosecond count.
      window_start_.seconds += static_cast<std::int64_t>(step);
    }
  }
  // A BudgetTracker cannot be assigned to, so a reset means a new object; the mutex keeps other
  // operations off the one destroyed here.
  ledger_ = std::make_unique<BudgetTracker>(cap_);
}

Result<void, BudgetWindowRefusal> BudgetWindow::try_reserve(std::uint64_t amount) {
  const UtcDateTime t = now();
  std::lock_guard lock(mutex_);
  roll_if_due(t);
  // `from` itself is admitted and `until` is not. The roll has already taken place, so even a call
  // refused here can start a new window.
  if ((span_.from && t < *span_.from) || (span_.until && t >= *span_.until)) {
    BudgetWindowRefusal::Span refused{unix_micros(t), std::nullopt, std::nullopt};
    if (span_.from) refused.from_micros = unix_micros(*span_.from);
    if (span_.until) refused.until_micros = unix_micros(*span_.until);
    return Err(BudgetWindowRefusal{refused});
  }
  auto reserved = ledger_->try_reserve(amount);
  if (!reserved) {
    const BudgetReservationRefusal& r = reserved.error();
    const std::uint64_t used =
        r.reserved > std::numeric_limits<std::uint64_t>::max() - r.committed ? std::numeric_limits<std::uint64_t>::max()
                                                                              : r.reserved + r.committed;
    return Err(BudgetWindowRefusal{BudgetWindowRefusal::Cap{amount, cap_, used, r.remaining}});
  }
  return {};
}

void BudgetWindow::record(std::uint64_t reserved_amount, std::uint64_t actual_amount) {
  const UtcDateTime t = now();
  std::lock_guard lock(mutex_);
  roll_if_due(t);
  // The span is not checked, so spending that ends after `until` still counts. If 500 was reserved
  // before a roll, record(500, 300) on the empty new ledger leaves reserved 0 and committed 300.
  ledger_->record(reserved_amount, actual_amount);
}

std::uint64_t BudgetWindow::remaining_microdollars() {
  const UtcDateTime t = now();
  std::lock_guard lock(mutex_);
  roll_if_due(t);
  return ledger_->remaining();
}

WindowSnapshot BudgetWindow::snapshot() {
  const UtcDateTime t = now();
  std::lock_guard lock(mutex_);
  roll_if_due(t);
  const BudgetSnapshot s = ledger_->snapshot();
  // The two ledger reads agree because the ledger is changed only under the mutex held here.
  return WindowSnapshot{cap_, s.reserved, s.committed, ledger_->remaining(), unix_micros(window_start_)};
}

}  // namespace quorvel::tamrix
