// Files each audit event in the store of its posture tier.
//
//   auto router = TieredAuditRouter::in_memory();           // a memory store per tier
//   QV_TRY(router->append(event));                          // the store of event.tier
//   router->dropped_count();                                // events no store took
//   auto chain = router->events_for_envelope("env-1");
//
// Four slots, one per PostureTier in order, each a shared store or none,
// fixed at construction. An event whose slot is empty is not stored: the
// dropped counter grows by one, ERROR "virn.audit" "virn.audit.drop
// no_store_for_tier" (tier) is logged and NoStoreForTier is returned
// ("no store configured for tier zone4_delegated"). Otherwise INFO
// "virn.audit" "virn.audit.append" (tier, event_id, action, role_address,
// zone) and the store's own result.
//
// The file-backed form has FileAuditStores "zone1-pseudo.jsonl",
// "zone2-guardian.jsonl" and "zone3-cognate.jsonl" in a directory and, as
// built, no store for zone 4: a delegated agent's decisions cannot be
// recorded there and are refused by their callers.
//
// events_for_envelope reads every store in slot order (the first read
// error ends it), keeps events whose envelope_id equals the id byte for
// byte, and drops repeats of an event_id already kept.
//
// Thread-safe: the slots never change, the counter is atomic and each store
// serialises itself.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "virn/audit/audit_store.hpp"

namespace quorvel::virn {

using AuditStoreSlots = std::array<std::shared_ptr<AuditStore>, kPostureTierCount>;

// "zone1-pseudo.jsonl", "zone2-guardian.jsonl", "zone3-cognate.jsonl"; none
// for zone 4.
std::optional<std::string_view> audit_file_name(PostureTier tier) noexcept;

class TieredAuditRouter {
 public:
  explicit TieredAuditRouter(AuditStoreSlots stores) : stores_(std::move(stores)) {}

  static std::shared_ptr<TieredAuditRouter> in_memory();
  // The three files under `audit_dir` (which must exist), each created 0600
  // when missing and tightened; zone 4 empty. Err: "failed to open audit
  // file '{path}': audit I/O error: ..." for the first file that fails.
  static Result<std::shared_ptr<TieredAuditRouter>, std::string> file_backed(const std::string& audit_dir);

  Result<void, AuditError> append(const TieredAuditEvent& event);
  Result<std::vector<TieredAuditEvent>, AuditError> events_for_envelope(std::string_view envelope_id) const;

  std::uint64_t dropped_count() const noexcept { return dropped_.load(std::memory_order_relaxed); }
  // The store of a slot, or null.
  const std::shared_ptr<AuditStore>& store(PostureTier tier) const noexcept {
    return stores_[static_cast<std::size_t>(tier)];
  }

 private:
  AuditStoreSlots stores_;
  std::atomic<std::uint64_t> dropped_{0};
};

}  // namespace quorvel::virn
