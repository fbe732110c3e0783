/*
 * Copies message envelopes, decides when they have expired and turns a time-to-live in
 * floating-point seconds into whole seconds and nanoseconds. Copying is written by hand because a
 * delegation payload sits behind a unique_ptr. Times are compared and converted in 128-bit
 * integers, so neither overflow nor repeated rounding can shift an expiry.
 */
#include "tamrix/l3/message_envelope.hpp"

#include <array>
#include <cmath>
#include <type_traits>

namespace quorvel::tamrix {
namespace {

using namespace std::string_view_literals;

// The three tables are indexed by enum value or variant index, so their order must follow the
// declarations; a reordered enumerator would silently get another's name.
constexpr std::array kPriorityNames = {"Low"sv, "Normal"sv, "High"sv, "Critical"sv};
constexpr std::array kSeverityNames = {"Blocked"sv, "Warning"sv, "BudgetAlert"sv, "Critical"sv};
constexpr std::array kPayloadLabels = {"Delegation"sv, "Status"sv,     "Clarification"sv,
                                       "Completion"sv, "Escalation"sv, "System"sv};

constexpr __int128 kNanosPerSecond = 1'000'000'000;

// The pointed-to delegation is cloned, so two envelopes never share one; the pointer must not be
// null. The explicit return type gives all branches the single type std::visit requires.
MessagePayload copy_payload(const MessagePayload& payload) {
  return std::visit(
      [](const auto& p) -> MessagePayload {
        using P = std::decay_t<decltype(p)>;
        if constexpr (std::is_same_v<P, std::unique_ptr<DelegationPayload>>) {
          return std::make_unique<DelegationPayload>(*p);
        } else {
          return p;
        }
      },
      payload);
}

}  // namespace

std::string_view priority_name(Priority p) noexcept { return kPriorityNames[static_cast<std::size_t>(p)]; }
std::string_view severity_name(EscalationSeverity s) noexcept { return kSeverityNames[static_cast<std::size_t>(s)]; }
std::string_view payload_label(const MessagePayload& payload) noexcept { return kPayloadLabels[payload.index()]; }

// A member added to the envelope must be added here too, or copies would silently lose it.
MessageEnvelope::MessageEnvelope(const MessageEnvelope& other)
    : message_id(other.message_id),
      from(other.from),
      to(other.to),
      correlation_id(other.correlation_id),
      payload(copy_payload(other.payload)),
      sent_at(other.sent_at),
      ttl(other.ttl) {}

MessageEnvelope& MessageEnvelope::operator=(const MessageEnvelope& other) {
  // The copy is complete before anything is replaced, so a throw while copying leaves this
  // envelope as it was. The temporary selects move assignment; without one this line would call
  // itself.
  if (this != &other) *this = MessageEnvelope(other);
  return *this;
}

bool MessageEnvelope::is_expired(common::time::UtcDateTime now) const noexcept {
  if (!ttl) return false;
  // now - sent_at > ttl, in 128 bits so that no sum wraps: a time-to-live
  // past the end of time simply never elapses.
  const __int128 lifetime = static_cast<__int128>(ttl->secs) * kNanosPerSecond + ttl->nanos;
  // The comparison is strict: with a time-to-live of 5 seconds, a message exactly 5 seconds old is
  // still live.
  return common::time::nanoseconds_between(now, sent_at) > lifetime;
}

bool MessageEnvelope::is_expired() const noexcept {
  return is_expired(common::time::UtcDateTime::from_system(std::chrono::system_clock::now()));
}

std::optional<Ttl> ttl_from_secs(double secs, std::string& error) {
  // NaN compares false here and falls to the next test; negative infinity is refused here.
  if (secs < 0) {
    error = "cannot convert float seconds to Duration: value is negative";
    return std::nullopt;
  }
  if (!(secs < 18446744073709551616.0)) {  // NaN, the infinities, 2^64 and more
    error = "cannot convert float seconds to Duration: value is either too big or NaN";
    return std::nullopt;
  }
  // secs = mantissa * 2^exponent exactly; the nanoseconds are that times
  // 1e9, rounded half to even once, in integers (below 2^94).
  int exponent = 0;
  // The fraction is 0 or in [0.5, 1), and a double has 53 significant bits, so scaling by 2^53
  // gives an exact integer. For 1.5 the fraction is 0.75 and the final exponent is -52.
  const double fraction = std::frexp(secs, &exponent);
  const auto mantissa = static_cast<__int128>(std::ldexp(fraction, 53));
  exponent -= 53;
  const __int128 scaled = mantissa * kNanosPerSecond;
  __int128 nanos = 0;
  if (exponent >= 0) {
    // Only values of 2^52 or more get here; they are whole numbers, so nothing needs rounding.
    nanos = scaled << exponent;
  } else if (-exponent < 100) {
    // The shift is 1 to 99, valid for 128 bits. From 100 on, the value is far below half a
    // nanosecond and nanos stays 0.
    const int shift = -exponent;
    const __int128 quotient = scaled >> shift;
    const __int128 remainder = scaled - (quotient << shift);
    const __int128 half = static_cast<__int128>(1) << (shift - 1);
    // 1/1024 second is 976562.5 ns and stays at the even 976562; 3/1024 is 2929687.5 and goes up
    // to 2929688.
    nanos = quotient + ((remainder > half || (remainder == half && (quotient & 1) != 0)) ? 1 : 0);
  }
  Ttl ttl;
  // Splitting after rounding lets a carry reach the seconds: 0.9999999999 rounds to 1,000,000,000
  // ns and becomes 1 second and 0 nanoseconds.
  ttl.secs = static_cast<std::uint64_t>(nanos / kNanosPerSecond);
  ttl.nanos = static_cast<std::uint32_t>(nanos % kNanosPerSecond);
  return ttl;
}

}  // namespace quorvel::tamrix
