// Decides how an audit event flows by the zone of its verdict, and walks
// the hash chain of one envelope's events.
//
//   TieredAuditDispatcher d(TieredAuditRouter::in_memory());
//   d.dispatch(event, GradientZone::Flagged);  // Tier2SessionBuffered
//   d.flush_session();                         // 1
//   d.verify_envelope_chain("env-1");          // none, or the events walked
//
// auto_approved goes to Tier1Ephemeral, flagged to Tier2SessionBuffered,
// held and blocked to Tier3SynchronousDurable; every tier is appended
// through the router first (DEBUG "virn.audit.dispatch"
// "virn.audit.dispatch.start": event_id, zone, tier), and a router error
// comes back with nothing buffered. A flagged event is then copied into the
// session buffer; a push that finds SESSION_BUFFER_CAP (10,000) events
// already there drops the EVICTION_BATCH (1,000) oldest at once, counts them
// in evicted_count and logs WARN "virn.audit.dispatch.buffer_evict"
// (evicted, buffer_size, cap). The buffer never holds more than 10,001
// events; evicted events are still in their store. flush_session empties
// it (INFO "virn.audit.dispatch.flush_session", flushed, when it held any).
//
// verify_envelope_chain: the router's events_for_envelope, sorted stably
// by sequence then timestamp text; none when empty; else each event's
// sequence must equal its position ("sequence gap in envelope '{env}':
// expected {pos}, anchor '{id}' carries {seq}"), the first's prev_hash the
// genesis hash ("genesis anchor '{id}' in envelope '{env}' has non-zero
// prev_hash") and every later one's its predecessor's link hash ("chain
// break at sequence {seq} in envelope '{env}': anchor '{id}' prev_hash does
// not match predecessor hash"), hashes compared in constant time; failures
// are ChainVerification, a link-hash failure Conformance. Gives the number
// of events walked.
//
// Thread-safe: dispatch may run on many threads; the buffer and the
// counter have one mutex, taken after the router append.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "virn/audit/audit_router.hpp"

namespace quorvel::virn {

enum class PersistenceTier : std::uint8_t { Tier1Ephemeral, Tier2SessionBuffered, Tier3SynchronousDurable };
// "tier1_ephemeral", "tier2_session_buffered", "tier3_synchronous_durable".
std::string_view persistence_tier_text(PersistenceTier tier) noexcept;
PersistenceTier persistence_tier_for(GradientZone zone) noexcept;

inline constexpr std::size_t SESSION_BUFFER_CAP = 10000;
inline constexpr std::size_t EVICTION_BATCH = 1000;

class TieredAuditDispatcher {
 public:
  explicit TieredAuditDispatcher(std::shared_ptr<TieredAuditRouter> router) : router_(std::move(router)) {}
  // An in-memory router, an empty buffer.
  static TieredAuditDispatcher in_memory() { return TieredAuditDispatcher(TieredAuditRouter::in_memory()); }

  Result<PersistenceTier, AuditError> dispatch(const TieredAuditEvent& event, GradientZone zone);
  std::size_t session_buffer_size() const;
  std::size_t flush_session();
  std::uint64_t evicted_count() const;
  Result<std::optional<std::size_t>, AuditError> verify_envelope_chain(std::string_view envelope_id) const;

  const std::shared_ptr<TieredAuditRouter>& router() const noexcept { return router_; }

 private:
  std::shared_ptr<TieredAuditRouter> router_;
  mutable std::mutex buffer_mutex_;
  std::vector<TieredAuditEvent> buffer_;  // oldest first
  std::uint64_t evicted_ = 0;             // under buffer_mutex_
};

// The chain walk over events already sorted as verify_envelope_chain sorts
// them (for callers holding events of their own).
Result<std::size_t, AuditError> verify_sorted_chain(std::string_view envelope_id, std::vector<TieredAuditEvent> events);

}  // namespace quorvel::virn
