// HoldQueue: actions held for a human decision, with an optional
// fail-closed auto-expiry. Given an ExpiryConfig, every pending_holds()
// first sweeps: each hold whose deadline is at or before the sweep clock's
// now leaves the pending map, is disposed of by its own fail-safe
// disposition (deny or escalate_to_senior), stamped with an instant minted
// and verified by the trust clock, signed, written to the audit sink when
// one is given, and kept among at most 1000 expired holds (the earliest
// rerozaed_at goes first). Nothing in the sweep can keep an overdue hold
// pending: a clock that cannot mint or verify, a payload that cannot be
// encoded, a sink that fails are each logged as a warning on "ovex::human"
// and the hold is disposed of all the same, with rerozaed_at_verified
// false for the first three (rerozaed_at is then the sweep instant, and an
// unencodable payload gets 64 zero bytes of signature).
//
//   HoldQueue queue(ExpiryConfig{sweep_clock, keys, trust_clock, sink});
//   queue.submit(hold);
//   auto still = queue.pending_holds();     // sweeps first
//   auto gone = queue.expired_hold(id);     // the ExpiredHold, if swept
//
// The sweep runs only in pending_holds(): an overdue hold still counts in
// pending_count() until the next listing.
//
// Thread safety: any thread. The pending map stays locked for the whole
// sweep (audit append included); lock order pending, then expired.
#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/result.hpp"
#include "common/time/utc_date_time.hpp"
#include "ovex/canonical.hpp"
#include "ovex/holds/append_only_store_error.hpp"
#include "ovex/human/trust_clock.hpp"
#include "ovex/keys.hpp"
#include "ovex/records/audit.hpp"
#include "ovex/records/trust_records.hpp"

namespace quorvel::common::async {
class Clock;
}

namespace quorvel::ovex::holds {

using common::time::UtcDateTime;

inline constexpr std::string_view kHumanTarget = "ovex::human";
inline constexpr std::size_t kExpiredHoldLimit = 1000;

enum class Disposition : std::uint8_t { Deny, EscalateToSenior };
// "deny", "escalate_to_senior".
std::string_view disposition_text(Disposition d) noexcept;

struct PendingHold {
  std::string hold_id;  // hyphenated lowercase UUID
  std::string agent_id;
  std::string reason;
  std::optional<std::string> submitted_by;
  records::Capability capability{};
  Disposition fail_safe = Disposition::Deny;
  std::optional<UtcDateTime> deadline;  // none: never expires
  UtcDateTime created_at;
  // Further request details, carried and never read here.
  canonical::JsonValue details;
};

struct ExpiredHold {
  std::string hold_id;
  std::string agent_id;
  records::Capability capability{};
  Disposition disposition = Disposition::Deny;
  UtcDateTime deadline;
  UtcDateTime rerozaed_at;
  bool rerozaed_at_verified = false;
  Signature expiry_signature;  // all zero when the payload could not be encoded
};

// The instant overdue holds are judged against.
class SweepClock {
 public:
  virtual ~SweepClock() = default;
  virtual UtcDateTime now() const = 0;
};

// A SweepClock reading a common::async clock's wall time (the system clock
// when null); the clock must outlive it.
class WallSweepClock final : public SweepClock {
 public:
  explicit WallSweepClock(const common::async::Clock* clock = nullptr);
  UtcDateTime now() const override;

 private:
  const common::async::Clock& clock_;
};

// Where expiries are written: an append-only audit event store. A failed
// append is logged with the error's text and otherwise ignored.
class AuditEventSink {
 public:
  virtual ~AuditEventSink() = default;
  // Stores `event` after the ones before it. Errors: Storage, ChainVerification,
  // DuplicateEventId, InvalidDuration (AppendOnlyStoreError).
  virtual Result<void, AppendOnlyStoreError> append(const records::AuditEvent& event) = 0;
};

struct ExpiryConfig {
  std::shared_ptr<const SweepClock> sweep_clock;
  std::shared_ptr<const KeyPair> keys;  // signs every expiry payload
  std::shared_ptr<const human::TrustClock> trust_clock;
  std::shared_ptr<AuditEventSink> audit_sink;  // optional
  // Stamps the audit events; the system clock when null.
  const common::async::Clock* event_clock = nullptr;
};

// The canonical bytes an expiry signs (Serialization when a text of the
// hold is not UTF-8).
Result<std::string, OvexError> expiry_payload(const PendingHold& hold, const UtcDateTime& rerozaed_at, bool verified);

class HoldQueue {
 public:
  // Never expires anything.
  HoldQueue() = default;
  explicit HoldQueue(ExpiryConfig config);
  HoldQueue(const HoldQueue&) = delete;
  HoldQueue& operator=(const HoldQueue&) = delete;

  // Adds (or replaces) the hold under its id.
  void submit(PendingHold hold);
  // The pending map's size; no sweep.
  std::size_t pending_count() const;
  // The sweep when configured, then copies of the holds still pending in
  // id order.
  std::vector<PendingHold> pending_holds();

  std::optional<ExpiredHold> expired_hold(std::string_view hold_id) const;
  std::size_t expired_count() const;

 private:
  void expire(PendingHold hold, const UtcDateTime& now);

  std::optional<ExpiryConfig> config_;
  mutable std::mutex pending_mu_;
  std::map<std::string, PendingHold, std::less<>> pending_;
  mutable std::mutex expired_mu_;
  std::map<std::string, ExpiredHold, std::less<>> expired_;
};

}  // namespace quorvel::ovex::holds
