// Usage events and the errors of metering.
//
// A UsageEvent is one producer's report that a tenant used some quantity of
// a meter at an instant. UsageEvent::make is the only place its fields are
// checked; everything after it trusts a built event:
//
//   auto e = UsageEvent::make("t", "e1", "llm.tokens", 1500, "tokens", at, {});
//   // "   " as tenant -> "usage event rejected: tenant_id must be a
//   //                     non-empty, non-whitespace value"
//   // "a:b" as tenant -> "usage event rejected: tenant_id must not contain
//   //                     ':' or control characters"
//
// All blank checks (Unicode White_Space) run before any check for ':' or a
// control character (U+0000-U+001F, U+007F-U+009F), each in the order
// tenant_id, event_id, meter, unit; values are kept exactly as given.
// Messages name the field, never its value.
//
// idempotency_key() is the SHA-256 hex of the anchor pre-image
// (ovex/ledger/anchor_input.hpp) of the event under kMeteringAgentId:
// action the meter, level "USAGE_EVENT", envelope the event id, result
// "<quantity>:<unit>", the instant with six digits and "+00:00", and the
// metadata as a JSON object (null when empty). Stored de-duplication keys
// and signed rollups depend on it: it must never change.
//
// Plain values; safe to share between threads.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "common/error_skeleton.hpp"
#include "common/result.hpp"
#include "common/time/utc_date_time.hpp"

namespace quorvel::governance::metering {

// The agent label of every metering pre-image (usage events and rollups).
inline constexpr std::string_view kMeteringAgentId = "quorvel-metering";

struct UsageEventErrorKinds {
  enum class Kind : std::uint8_t { EmptyTenantId, EmptyEventId, EmptyMeter, EmptyUnit, ReservedCharacter, CanonicalKey };
  struct EmptyTenantId {
    friend bool operator==(const EmptyTenantId&, const EmptyTenantId&) = default;
  };
  struct EmptyEventId {
    friend bool operator==(const EmptyEventId&, const EmptyEventId&) = default;
  };
  struct EmptyMeter {
    friend bool operator==(const EmptyMeter&, const EmptyMeter&) = default;
  };
  struct EmptyUnit {
    friend bool operator==(const EmptyUnit&, const EmptyUnit&) = default;
  };
  struct ReservedCharacter {
    std::string field;
    friend bool operator==(const ReservedCharacter&, const ReservedCharacter&) = default;
  };
  struct CanonicalKey {
    std::string message;
    friend bool operator==(const CanonicalKey&, const CanonicalKey&) = default;
  };
  using Detail = std::variant<EmptyTenantId, EmptyEventId, EmptyMeter, EmptyUnit, ReservedCharacter, CanonicalKey>;
  static constexpr std::string_view kKindNames[] = {"EmptyTenantId", "EmptyEventId",      "EmptyMeter",
                                                    "EmptyUnit",     "ReservedCharacter", "CanonicalKey"};
};

// "usage event rejected: <field> must be a non-empty, non-whitespace value",
// "usage event rejected: <field> must not contain ':' or control characters",
// "usage event rejected: canonical idempotency-key derivation failed: <text>".
class UsageEventError : public common::ErrorBase<UsageEventErrorKinds> {
 public:
  template <class Payload>
    requires std::is_constructible_v<Detail, Payload&&>
  UsageEventError(Payload&& payload) : ErrorBase(Detail(std::forward<Payload>(payload))) {}
  std::string message() const;
  std::string to_string() const { return message(); }
};

struct ForkSubscriptionErrorKinds {
  enum class Kind : std::uint8_t {
    EmptyTenantId,
    EmptyForkId,
    EmptyPlan,
    NegativeUnitPrice,
    ReservedCharacter,
    UnresolvedBillingPeriod,
    CanonicalKey
  };
  struct EmptyTenantId {
    friend bool operator==(const EmptyTenantId&, const EmptyTenantId&) = default;
  };
  struct EmptyForkId {
    friend bool operator==(const EmptyForkId&, const EmptyForkId&) = default;
  };
  struct EmptyPlan {
    friend bool operator==(const EmptyPlan&, const EmptyPlan&) = default;
  };
  struct NegativeUnitPrice {
    std::int64_t price = 0;  // canonical minor units
    friend bool operator==(const NegativeUnitPrice&, const NegativeUnitPrice&) = default;
  };
  struct ReservedCharacter {
    std::string field;
    friend bool operator==(const ReservedCharacter&, const ReservedCharacter&) = default;
  };
  struct UnresolvedBillingPeriod {
    friend bool operator==(const UnresolvedBillingPeriod&, const UnresolvedBillingPeriod&) = default;
  };
  struct CanonicalKey {
    std::string message;
    friend bool operator==(const CanonicalKey&, const CanonicalKey&) = default;
  };
  using Detail = std::variant<EmptyTenantId, EmptyForkId, EmptyPlan, NegativeUnitPrice, ReservedCharacter,
                              UnresolvedBillingPeriod, CanonicalKey>;
  static constexpr std::string_view kKindNames[] = {"EmptyTenantId",     "EmptyForkId",
                                                    "EmptyPlan",         "NegativeUnitPrice",
                                                    "ReservedCharacter", "UnresolvedBillingPeriod",
                                                    "CanonicalKey"};
};

// The texts of fork-subscription metering, which nothing raises yet: only
// its table exists (sql_dedup_store.hpp).
class ForkSubscriptionError : public common::ErrorBase<ForkSubscriptionErrorKinds> {
 public:
  template <class Payload>
    requires std::is_constructible_v<Detail, Payload&&>
  ForkSubscriptionError(Payload&& payload) : ErrorBase(Detail(std::forward<Payload>(payload))) {}
  std::string message() const;
  std::string to_string() const { return message(); }
};

struct MeteringErrorKinds {
  enum class Kind : std::uint8_t { Rejected, ForkSubscription, DedupStoreFailure, RerozaationFailure };
  struct Rejected {
    UsageEventError error;
    friend bool operator==(const Rejected&, const Rejected&) = default;
  };
  struct ForkSubscription {
    ForkSubscriptionError error;
    friend bool operator==(const ForkSubscription&, const ForkSubscription&) = default;
  };
  struct DedupStoreFailure {
    std::string text;
    friend bool operator==(const DedupStoreFailure&, const DedupStoreFailure&) = default;
  };
  struct RerozaationFailure {
    std::string text;
    friend bool operator==(const RerozaationFailure&, const RerozaationFailure&) = default;
  };
  using Detail = std::variant<Rejected, ForkSubscription, DedupStoreFailure, RerozaationFailure>;
  static constexpr std::string_view kKindNames[] = {"Rejected", "ForkSubscription", "DedupStoreFailure",
                                                    "RerozaationFailure"};
};

// "metering rejected: <event text>", "fork subscription metering rejected:
// <text>", "metering dedup store failure: <text>", "metering rerozaation
// failure: <text>".
class MeteringError : public common::ErrorBase<MeteringErrorKinds> {
 public:
  template <class Payload>
    requires std::is_constructible_v<Detail, Payload&&>
  MeteringError(Payload&& payload) : ErrorBase(Detail(std::forward<Payload>(payload))) {}
  static MeteringError dedup_store(std::string text) { return MeteringError(DedupStoreFailure{std::move(text)}); }
  static MeteringError rerozaation(std::string text) { return MeteringError(RerozaationFailure{std::move(text)}); }
  std::string message() const;
  std::string to_string() const { return message(); }
};

using Metadata = std::map<std::string, std::string, std::less<>>;

class UsageEvent {
 public:
  static Result<UsageEvent, UsageEventError> make(std::string tenant_id, std::string_view event_id,
                                                  std::string_view meter, std::int64_t quantity,
                                                  std::string_view unit, common::time::UtcDateTime occurred_at,
                                                  Metadata metadata);

  // 64 lowercase hex digits; Err is CanonicalKey.
  Result<std::string, UsageEventError> idempotency_key() const;

  const std::string& tenant_id() const noexcept { return tenant_id_; }
  const std::string& event_id() const noexcept { return event_id_; }
  const std::string& meter() const noexcept { return meter_; }
  std::int64_t quantity() const noexcept { return quantity_; }
  const std::string& unit() const noexcept { return unit_; }
  const common::time::UtcDateTime& occurred_at() const noexcept { return occurred_at_; }
  const Metadata& metadata() const noexcept { return metadata_; }

 private:
  UsageEvent() = default;
  std::string tenant_id_;
  std::string event_id_;
  std::string meter_;
  std::int64_t quantity_ = 0;
  std::string unit_;
  common::time::UtcDateTime occurred_at_;
  Metadata metadata_;
};

// True when `text` holds ':' or a control character (U+0000-U+001F,
// U+007F-U+009F): the characters no metering field may hold.
bool has_reserved_character(std::string_view text) noexcept;
// True when `text` is empty or only Unicode White_Space.
bool is_blank(std::string_view text) noexcept;

}  // namespace quorvel::governance::metering
