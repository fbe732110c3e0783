/*
 * Routes each audit event by the zone of its verdict and re-checks the hash chain of stored
 * events. Dispatch picks a tier, appends through the router and only then touches the session
 * buffer, so the router's stores hold the record and the buffer is an extra copy of flagged
 * events. Verification reads back from the router, not the buffer, so flushing or evicting has no
 * effect on it. Both public chain checks hand pointers to one shared walk, which expects its input
 * sorted and consumes it.
 */
#include "virn/audit/audit_dispatcher.hpp"

#include <openssl/crypto.h>

#include <algorithm>

#include "common/log.hpp"

namespace quorvel::virn {
namespace {

// The size test must come first: CRYPTO_memcmp reads a.size() bytes from both sides, so a shorter
// b would be read past its end. Only the content comparison is constant time; a length mismatch
// returns at once.
bool same_bytes_constant_time(std::string_view a, std::string_view b) noexcept {
  return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

// Walks events already in chain order. Each event's texts move into its
// link hash's input once the event is checked: the events are the walk's
// own copies.
Result<std::size_t, AuditError> walk_chain(std::string_view envelope_id, const std::vector<TieredAuditEvent*>& events) {
  const std::string env(envelope_id);
  std::string previous_hash;
  std::uint64_t position = 0;
  for (TieredAuditEvent* walked : events) {
    TieredAuditEvent& event = *walked;
    // Position counts from 0, so a missing event and a repeated sequence both stop here. Sequences
    // 0, 1, 3 fail with expected 2, carries 3; sequences 0, 1, 1 fail with expected 2, carries 1.
    if (event.sequence != position) {
      return Err(AuditError::chain("sequence gap in envelope '" + env + "': expected " + std::to_string(position) +
                                   ", anchor '" + event.event_id + "' carries " + std::to_string(event.sequence)));
    }
    if (position == 0) {
      if (!same_bytes_constant_time(event.prev_hash, GENESIS_PREV_HASH)) {
        return Err(AuditError::chain("genesis anchor '" + event.event_id + "' in envelope '" + env +
                                     "' has non-zero prev_hash"));
      }
    } else if (!same_bytes_constant_time(event.prev_hash, previous_hash)) {
      return Err(AuditError::chain("chain break at sequence " + std::to_string(event.sequence) + " in envelope '" +
                                   env + "': anchor '" + event.event_id +
                                   "' prev_hash does not match predecessor hash"));
    }
    // Must stay after the checks above, since they and their error texts read fields that this
    // move may empty. The hash is kept for comparison with the next event's prev_hash.
    auto link = event_chain_hash(std::move(event));
    if (!link) return Err(AuditError(AuditError::Conformance{std::move(link.error())}));
    previous_hash = std::move(*link);
    ++position;
  }
  return static_cast<std::size_t>(position);
}

}  // namespace

std::string_view persistence_tier_text(PersistenceTier tier) noexcept {
  switch (tier) {
    case PersistenceTier::Tier1Ephemeral:
      return "tier1_ephemeral";
    case PersistenceTier::Tier2SessionBuffered:
      return "tier2_session_buffered";
    case PersistenceTier::Tier3SynchronousDurable:
      return "tier3_synchronous_durable";
  }
  // Reached only by a value outside the enum; it is named as the durable tier, matching the
  // fallback of persistence_tier_for.
  return "tier3_synchronous_durable";
}

PersistenceTier persistence_tier_for(GradientZone zone) noexcept {
  switch (zone) {
    case GradientZone::AutoApproved:
      return PersistenceTier::Tier1Ephemeral;
    case GradientZone::Flagged:
      return PersistenceTier::Tier2SessionBuffered;
    case GradientZone::Held:
    case GradientZone::Blocked:
      return PersistenceTier::Tier3SynchronousDurable;
  }
  return PersistenceTier::Tier3SynchronousDurable;
}

Result<PersistenceTier, AuditError> TieredAuditDispatcher::dispatch(const TieredAuditEvent& event, GradientZone zone) {
  const PersistenceTier tier = persistence_tier_for(zone);
  if (common::log::enabled(common::log::Level::Debug)) {
    common::log::debug("virn.audit.dispatch", "virn.audit.dispatch.start",
                       {{"event_id", event.event_id},
                        {"zone", std::string(governance::zone_text(zone))},
                        {"tier", std::string(persistence_tier_text(tier))}});
  }
  // A failed append returns here, before the lock, so the buffer holds only events the router
  // accepted. The buffer mutex is not held during the store's I/O.
  QV_TRY(router_->append(event));
  if (tier != PersistenceTier::Tier2SessionBuffered) return tier;
  std::lock_guard lock(buffer_mutex_);
  // Measured before the push, so eviction starts with the event that finds 10,000 present: the
  // buffer reaches 10,001, loses the 1,000 at the front and ends at 9,001. Dropping a batch spares
  // shifting the whole vector on every later push.
  const bool full = buffer_.size() >= SESSION_BUFFER_CAP;
  buffer_.push_back(event);
  if (full) {
    buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(EVICTION_BATCH));
    evicted_ += EVICTION_BATCH;
    common::log::warn("virn.audit.dispatch", "virn.audit.dispatch.buffer_evict",
                      {{"evicted", std::to_string(EVICTION_BATCH)},
                       {"buffer_size", std::to_string(buffer_.size())},
                       {"cap", std::to_string(SESSION_BUFFER_CAP)}});
  }
  return tier;
}

std::size_t TieredAuditDispatcher::session_buffer_size() const {
  std::lock_guard lock(buffer_mutex_);
  return buffer_.size();
}

std::size_t TieredAuditDispatcher::flush_session() {
  std::vector<TieredAuditEvent> taken;
  {
    std::lock_guard lock(buffer_mutex_);
    // Swapping under the lock keeps the critical section short; logging and destroying the events
    // happen after it is released. An event dispatched meanwhile lands in the new, empty buffer
    // and waits for the next flush.
    taken.swap(buffer_);
  }
  if (!taken.empty()) {
    common::log::info("virn.audit.dispatch", "virn.audit.dispatch.flush_session",
                      {{"flushed", std::to_string(taken.size())}});
  }
  return taken.size();
}

std::uint64_t TieredAuditDispatcher::evicted_count() const {
  std::lock_guard lock(buffer_mutex_);
  return evicted_;
}

Result<std::optional<std::size_t>, AuditError> TieredAuditDispatcher::verify_envelope_chain(
    std::string_view envelope_id) const {
  QV_TRY_ASSIGN(std::vector<TieredAuditEvent> events, router_->events_for_envelope(envelope_id));
  if (events.empty()) return std::optional<std::size_t>();
  // Sorting positions rather than the events themselves: an event is
  // fourteen members, a position one word.
  std::vector<TieredAuditEvent*> order;
  order.reserve(events.size());
  for (auto& e : events) order.push_back(&e);
  // The timestamp only orders events that share a sequence, and such a pair still fails the walk
  // as a gap. The pointers refer into events, which must not be resized until the walk ends.
  std::stable_sort(order.begin(), order.end(), [](const TieredAuditEvent* a, const TieredAuditEvent* b) {
    if (a->sequence != b->sequence) return a->sequence < b->sequence;
    return a->timestamp < b->timestamp;
  });
  QV_TRY_ASSIGN(std::size_t walked, walk_chain(envelope_id, order));
  return std::optional<std::size_t>(walked);
}

// Does no sorting itself, so events out of order are reported as a sequence gap. An empty vector
// gives 0, where verify_envelope_chain gives none.
Result<std::size_t, AuditError> verify_sorted_chain(std::string_view envelope_id, std::vector<TieredAuditEvent> events) {
  std::vector<TieredAuditEvent*> order;
  order.reserve(events.size());
  for (auto& e : events) order.push_back(&e);
  return walk_chain(envelope_id, order);
}

}  // namespace quorvel::virn
