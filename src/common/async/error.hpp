// The error kinds of the async primitives.
//
// Every wait, send and try-operation in quorvel::common::async reports failure
// as one of these values; nothing here throws for a closed, cancelled, full or
// timed-out operation.
#pragma once

#include <cstdint>
#include <string_view>

namespace quorvel::common::async {

enum class AsyncError : std::uint8_t {
  Closed,        // the primitive was closed, or the other side is gone
  Cancelled,     // the wait was cancelled through its asio cancellation slot
  TimedOut,      // a timeout() deadline passed first
  Full,          // a non-blocking send found the channel at capacity
  Empty,         // a non-blocking receive found nothing queued
  NoPermits,     // a non-blocking acquire found too few permits (or queued waiters)
  ZeroCapacity,  // a channel was asked for capacity 0
  ZeroPeriod,    // a periodic timer was asked for a period of 0 (or less)
};

// Fixed message text of each kind, e.g. "channel full".
std::string_view message(AsyncError error) noexcept;

}  // namespace quorvel::common::async
