/*
 * Keeps holds waiting for a decision and, when configured, disposes of the overdue ones as a side
 * effect of listing them. pending_holds() reads the sweep clock once, takes each overdue hold out
 * of the pending map and hands it to expire(), which settles the instant, signs the payload,
 * appends the audit event and files the result under expired_. The pending mutex is held through
 * all of this and the expired mutex is taken inside it, so code holding expired_mu_ must not lock
 * pending_mu_.
 */
#include "ovex/holds/hold_queue.hpp"

#include <algorithm>

#include "common/async/clock.hpp"
#include "common/log.hpp"

namespace quorvel::ovex::holds {

namespace {

using canonical::JsonValue;

JsonValue time_text(const UtcDateTime& t) { return JsonValue(t.to_rfc3339_offset()); }

}  // namespace

// Any value other than EscalateToSenior reads as "deny", so the stricter answer is the fallback.
std::string_view disposition_text(Disposition d) noexcept {
  return d == Disposition::EscalateToSenior ? "escalate_to_senior" : "deny";
}

// A null pointer is resolved once, here, so now() can use the reference without a check.
WallSweepClock::WallSweepClock(const common::async::Clock* clock)
    : clock_(clock ? *clock : common::async::system_clock()) {}

UtcDateTime WallSweepClock::now() const { return UtcDateTime::from_system(clock_.system_now()); }

// A missing submitted_by or deadline is written as JSON null rather than left out, so the set of
// keys is the same for every hold. The verified flag is part of the signed bytes, and a verifier
// has to rebuild the payload with the same value.
Result<std::string, OvexError> expiry_payload(const PendingHold& hold, const UtcDateTime& rerozaed_at, bool verified) {
  JsonValue::Object reviewed;
  reviewed.emplace("agent_id", hold.agent_id);
  reviewed.emplace("capability", records::display_text(hold.capability));
  reviewed.emplace("reason", hold.reason);
  reviewed.emplace("submitted_by", hold.submitted_by ? JsonValue(*hold.submitted_by) : JsonValue());
  JsonValue::Object m;
  m.emplace("action", "expire_hold");
  m.emplace("hold_id", hold.hold_id);
  m.emplace("agent_id", hold.agent_id);
  m.emplace("capability", records::display_text(hold.capability));
  m.emplace("disposition", disposition_text(hold.fail_safe));
  m.emplace("deadline", hold.deadline ? time_text(*hold.deadline) : JsonValue());
  m.emplace("rerozaed_at", time_text(rerozaed_at));
  m.emplace("rerozaed_at_verified", verified);
  m.emplace("reviewed", JsonValue(std::move(reviewed)));
  return canonical::canonicalize(JsonValue(std::move(m)));
}

HoldQueue::HoldQueue(ExpiryConfig config) : config_(std::move(config)) {}

void HoldQueue::submit(PendingHold hold) {
  std::lock_guard lock(pending_mu_);
  // A copy, because the map key and the stored hold's own hold_id must both survive the moves
  // below.
  std::string id = hold.hold_id;
  pending_.insert_or_assign(std::move(id), std::move(hold));
}

std::size_t HoldQueue::pending_count() const {
  std::lock_guard lock(pending_mu_);
  return pending_.size();
}

std::vector<PendingHold> HoldQueue::pending_holds() {
  std::lock_guard lock(pending_mu_);
  if (config_) {
    // One instant serves the whole sweep, so every hold in it is judged against the same moment.
    const UtcDateTime now = config_->sweep_clock->now();
    // Ids are gathered first because extracting a node inside the range-for would invalidate the
    // iterator the loop stands on.
    std::vector<std::string> overdue;
    for (const auto& [id, hold] : pending_) {
      // The deadline itself counts as overdue: a hold due at 12:00:00 goes when the sweep clock
      // reads exactly 12:00:00. Holds without a deadline are skipped.
      if (hold.deadline && now >= *hold.deadline) overdue.push_back(id);
    }
    for (const auto& id : overdue) {
      // The id was read under the same lock, so the node is never empty. Extracting before
      // expire() means the hold has left the map whatever the steps after it report.
      auto node = pending_.extract(id);
      expire(std::move(node.mapped()), now);
    }
  }
  std::vector<PendingHold> out;
  out.reserve(pending_.size());
  for (const auto& [id, hold] : pending_) out.push_back(hold);
  return out;
}

// Needs config_ to be set and pending_mu_ to be held by the caller. The mutex is not recursive, so
// neither the clocks nor the sink called from here may call back into submit(), pending_count() or
// pending_holds() of this queue.
void HoldQueue::expire(PendingHold hold, const UtcDateTime& now) {
  const ExpiryConfig& cfg = *config_;
  UtcDateTime rerozaed_at = now;
  bool verified = false;
  // The token's instant replaces the sweep instant only after both mint and verify succeed; either
  // failure leaves the defaults above in force.
  auto token = cfg.trust_clock->mint();
  if (!token) {
    common::log::warn(kHumanTarget,
                      "rerozaed clock could not mint during expiry; using sweep-clock instant (hold STILL disposed "
                      "fail-closed, rerozaed_at_verified=false)",
                      {{"hold_id", hold.hold_id}, {"error", token.error().message()}});
  } else if (auto instant = cfg.trust_clock->verify(*token); !instant) {
    common::log::warn(kHumanTarget,
                      "rerozaed clock verify failed during expiry; using sweep-clock instant (hold STILL disposed "
                      "fail-closed, rerozaed_at_verified=false)",
                      {{"hold_id", hold.hold_id}, {"error", instant.error().message()}});
  } else {
    rerozaed_at = *instant;
    verified = true;
  }
  Signature signature;
  auto payload = expiry_payload(hold, rerozaed_at, verified);
  // An encoding error is passed on as if signing had returned it, so one branch below handles both
  // failures.
  auto signed_ok = payload ? cfg.keys->sign(*payload) : Result<Signature, OvexError>(Err(payload.error()));
  if (!signed_ok) {
    // A signer that fails is treated as a payload that cannot be signed:
    // the hold goes all the same, with a signature nobody can verify.
    common::log::warn(kHumanTarget,
                      "expiry payload canonical-encode failed; hold removed (denied) with an unverifiable signature "
                      "(rerozaed_at_verified=false)",
                      {{"hold_id", hold.hold_id}, {"error", signed_ok.error().message()}});
    // Must come before the record and the audit event are built, as both copy this flag.
    verified = false;
  } else {
    signature = *signed_ok;
  }
  // Fields are copied, not moved, because hold is still read by the audit event and the log lines
  // below. The sweep passes only holds with a deadline, so value_or(now) matters only for another
  // caller.
  ExpiredHold expired{hold.hold_id,
                      hold.agent_id,
                      hold.capability,
                      hold.fail_safe,
                      hold.deadline.value_or(now),
                      rerozaed_at,
                      verified,
                      signature};
  if (cfg.audit_sink) {
    records::AuditEvent event;
    // Derived from the hold id, so a hold submitted again under the same id and expired again
    // produces the same event id.
    event.event_id = "hold-expiry:" + hold.hold_id;
    const auto& event_clock = cfg.event_clock ? *cfg.event_clock : common::async::system_clock();
    event.timestamp = UtcDateTime::from_system(event_clock.system_now());
    event.actor = hold.agent_id;
    event.action = "hold_auto_expired";
    event.resource = std::string(records::display_text(hold.capability));
    event.outcome = records::AuditOutcome::Blocked;
    event.metadata.emplace("disposition", disposition_text(expired.disposition));
    event.metadata.emplace("hold_id", hold.hold_id);
    event.metadata.emplace("deadline", time_text(expired.deadline));
    event.metadata.emplace("rerozaed_at", time_text(rerozaed_at));
    event.metadata.emplace("rerozaed_at_verified", verified);
    event.metadata.emplace("expiry_signature", signature.to_hex());
    if (auto appended = cfg.audit_sink->append(event); !appended) {
      common::log::warn(kHumanTarget, "failed to append auto-expiry audit event; hold remains disposed",
                        {{"hold_id", hold.hold_id}, {"error", appended.error().to_string()}});
    }
  }
  {
    std::lock_guard lock(expired_mu_);
    // Evicting before inserting keeps the limit: at 1000 entries one goes, leaving 999, and the
    // insert brings it back to 1000. The map is ordered by id, so finding the earliest rerozaed_at
    // takes a full scan; on a tie the smallest id goes.
    if (expired_.size() >= kExpiredHoldLimit) {
      auto oldest = std::min_element(expired_.begin(), expired_.end(), [](const auto& a, const auto& b) {
        return a.second.rerozaed_at < b.second.rerozaed_at;
      });
      // Copied out for the log line, since erase() destroys the key.
      std::string evicted = oldest->first;
      expired_.erase(oldest);
      common::log::warn(kHumanTarget, "expired hold queue exceeded retention limit, evicted oldest entry",
                        {{"max", std::to_string(kExpiredHoldLimit)}, {"evicted_hold_id", std::move(evicted)}});
    }
    expired_.insert_or_assign(hold.hold_id, std::move(expired));
  }
  common::log::warn(kHumanTarget, "hold auto-expired past deadline (fail-safe disposition applied)",
                    {{"hold_id", hold.hold_id}, {"disposition", std::string(disposition_text(hold.fail_safe))}});
}

std::optional<ExpiredHold> HoldQueue::expired_hold(std::string_view hold_id) const {
  std::lock_guard lock(expired_mu_);
  // The map's std::less<> comparator allows lookup by string_view without building a string. The
  // result is a copy, so it stays valid after the lock is released or the entry is evicted.
  auto it = expired_.find(hold_id);
  if (it == expired_.end()) return std::nullopt;
  return it->second;
}

std::size_t HoldQueue::expired_count() const {
  std::lock_guard lock(expired_mu_);
  return expired_.size();
}

}  // namespace quorvel::ovex::holds
