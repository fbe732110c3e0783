// RetryPolicy: whether a failed task attempt is tried again, and after what delay.
//
// The task queue stores a policy as JSON text in the task row, and when a
// claimed attempt fails asks should_retry(n, error) and next_delay(n).
//
// JSON form, written without whitespace and in field order:
//   {"max_retries":3,
//    "backoff":{"kind":"exponential","base":{"secs":1,"nanos":0},"cap":{"secs":60,"nanos":0}},
//    "retry_on":{"kind":"on_substring","needle":"timeout"}}
// Reading also takes keys in any order, skips unknown keys (except inside a
// duration), and takes the positional forms: [max_retries, backoff, retry_on],
// [secs, nanos] and ["kind", field...]. Every field is required.
//
// Plain value types; all operations are pure and safe from any thread.
#pragma once

#include <chrono>
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "common/result.hpp"
#include "core/value/json.hpp"
#include "core/value/json_record.hpp"

namespace quorvel::core {

// A non-negative span of whole seconds and nanoseconds, wide enough for any
// `secs` a stored policy may hold (beyond what std::chrono::nanoseconds spans).
struct RetryDuration {
  std::uint64_t secs = 0;
  std::uint32_t nanos = 0;  // below 1,000,000,000 once normalised

  static constexpr RetryDuration zero() noexcept { return {}; }
  static constexpr RetryDuration seconds(std::uint64_t s) noexcept { return {s, 0}; }
  // Negative counts as zero.
  static RetryDuration from_chrono(std::chrono::nanoseconds d) noexcept;
  // Whole nanoseconds; secs * 1e9 + nanos always fits 128 bits.
  unsigned __int128 total_nanos() const noexcept;
  // From whole nanoseconds; saturates at the largest representable span.
  static RetryDuration from_total_nanos(unsigned __int128 ns) noexcept;
  // `nanos` carried into `secs`, saturating.
  RetryDuration normalized() const noexcept { return from_total_nanos(total_nanos()); }
  // As std::chrono::nanoseconds, saturating at nanoseconds::max(), so adding
  // it to a deadline with common::async::saturating_add never wraps.
  std::chrono::nanoseconds to_chrono() const noexcept;

  friend bool operator==(const RetryDuration& a, const RetryDuration& b) noexcept {
    return a.total_nanos() == b.total_nanos();
  }
};

// The duration form {"secs":S,"nanos":N} or [S,N], nanos of a second or more
// carried into the seconds ("overflow deserializing Duration" past u64). The
// policy refuses other keys inside it; records whose Parts skip unknown keys
// pass UnknownFields::Skip.
Result<RetryDuration, json::Error> read_duration(json::Reader& r,
                                                 json::UnknownFields unknown = json::UnknownFields::Deny);
// Writes the normalised duration in that order, without whitespace.
void write_duration(std::string& out, RetryDuration d);

// The delay before the next attempt.
struct Backoff {
  enum class Kind : std::uint8_t { Fixed, Exponential, Linear };

  Kind kind = Kind::Fixed;
  RetryDuration delay;      // Fixed
  RetryDuration base;       // Exponential
  RetryDuration increment;  // Linear
  RetryDuration cap;        // Exponential, Linear

  static Backoff fixed(RetryDuration delay) { return Backoff{Kind::Fixed, delay, {}, {}, {}}; }
  static Backoff exponential(RetryDuration base, RetryDuration cap) {
    return Backoff{Kind::Exponential, {}, base, {}, cap};
  }
  static Backoff linear(RetryDuration increment, RetryDuration cap) {
    return Backoff{Kind::Linear, {}, {}, increment, cap};
  }

  // Compares the kind and that kind's fields only.
  friend bool operator==(const Backoff& a, const Backoff& b) noexcept;
};

// "fixed", "exponential", "linear".
std::string_view to_string(Backoff::Kind kind) noexcept;

// Which failures are retried.
struct RetryFilter {
  enum class Kind : std::uint8_t { Any, Never, OnSubstring };

  Kind kind = Kind::Any;
  std::string needle;  // OnSubstring

  static RetryFilter any() { return {}; }
  static RetryFilter never() { return RetryFilter{Kind::Never, {}}; }
  // Case-sensitive byte match; an empty needle matches every text.
  static RetryFilter on_substring(std::string needle) { return RetryFilter{Kind::OnSubstring, std::move(needle)}; }

  // Compares the kind and, for OnSubstring, the needle.
  friend bool operator==(const RetryFilter& a, const RetryFilter& b) noexcept;
};

// "any", "never", "on_substring".
std::string_view to_string(RetryFilter::Kind kind) noexcept;

// What the retry rule decided for one failure that is retried.
struct RetryStep {
  std::uint32_t next_attempt = 0;  // attempt + 1, held at the largest u32
  RetryDuration delay;             // before the task may be claimed again
};

struct RetryPolicy {
  // Attempts 1..max_retries may be followed by another; 0 never retries.
  std::uint32_t max_retries = 0;
  Backoff backoff;
  RetryFilter retry_on;

  // Whether the failure of attempt `attempt` (1-based) with `error` is
  // followed by another attempt.
  bool should_retry(std::uint32_t attempt, std::string_view error) const noexcept;

  // The wait before the attempt after `attempt`: zero for attempt 0; Fixed
  // gives `delay`; Exponential min(base * 2^min(attempt-1, 31), cap); Linear
  // min(increment * attempt, cap). Computed on whole nanoseconds in 128 bits,
  // so no attempt number overflows. No jitter.
  RetryDuration next_delay(std::uint32_t attempt) const noexcept;

  // The retry rule of the task queues: the step after the failure of
  // `attempt` with `error`, or nullopt when that failure is final.
  std::optional<RetryStep> on_failure(std::uint32_t attempt, std::string_view error) const noexcept;

  // The JSON text shown in the header comment.
  std::string to_json() const;
  // Reads either JSON form; errors carry the JSON reader's texts (e.g.
  // "missing field `retry_on`", "unknown variant `sometimes`, expected one of
  // `any`, `never`, `on_substring`", "invalid value: integer `-1`, expected
  // u32") with their position.
  static Result<RetryPolicy, json::Error> read_json(std::string_view text);

  friend bool operator==(const RetryPolicy&, const RetryPolicy&) = default;
};

}  // namespace quorvel::core
