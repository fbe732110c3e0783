/*
 * Maps posture tiers to store slots, files each event in the slot of its own tier and gathers one
 * envelope's events back from the slots in use. The factories fill the slots by index and append
 * looks them up by the same cast, so the enum's order ties the two together. An empty slot is a
 * valid state: appending to it is an error, while reading skips it.
 */
#include "virn/audit/audit_router.hpp"

#include <unordered_set>

#include "common/log.hpp"
#include "virn/audit/json_lines_file.hpp"

namespace quorvel::virn {

std::optional<std::string_view> audit_file_name(PostureTier tier) noexcept {
  switch (tier) {
    case PostureTier::Zone1Pseudo:
      return "zone1-pseudo.jsonl";
    case PostureTier::Zone2Guardian:
      return "zone2-guardian.jsonl";
    case PostureTier::Zone3Cognate:
      return "zone3-cognate.jsonl";
    case PostureTier::Zone4Delegated:
      return std::nullopt;
  }
  return std::nullopt;
}

std::shared_ptr<TieredAuditRouter> TieredAuditRouter::in_memory() {
  AuditStoreSlots slots;
  for (std::size_t i = 0; i < kPostureTierCount; ++i) {
    slots[i] = std::make_shared<MemoryAuditStore>(static_cast<PostureTier>(i));
  }
  return std::make_shared<TieredAuditRouter>(std::move(slots));
}

Result<std::shared_ptr<TieredAuditRouter>, std::string> TieredAuditRouter::file_backed(const std::string& audit_dir) {
  AuditStoreSlots slots;
  for (std::size_t i = 0; i < kPostureTierCount; ++i) {
    const auto tier = static_cast<PostureTier>(i);
    const auto name = audit_file_name(tier);
    // A tier without a file name keeps a null slot, which append later reports as NoStoreForTier.
    if (!name) continue;
    std::string path = audit_dir + "/" + std::string(*name);
    // The first failure ends construction with no router, though files created for earlier tiers
    // stay on disk.
    if (auto made = touch_private_file(path); !made) {
      return Err("failed to open audit file '" + path + "': " + AuditError::io_errno(made.error()).message());
    }
    tighten_audit_file_permissions(path);
    slots[i] = std::make_shared<FileAuditStore>(tier, std::move(path));
  }
  return std::make_shared<TieredAuditRouter>(std::move(slots));
}

Result<void, AuditError> TieredAuditRouter::append(const TieredAuditEvent& event) {
  const auto& store = stores_[static_cast<std::size_t>(event.tier)];
  if (!store) {
    // Relaxed order is enough because the counter guards no other data.
    dropped_.fetch_add(1, std::memory_order_relaxed);
    common::log::error("virn.audit", "virn.audit.drop no_store_for_tier", {{"tier", std::string(tier_text(event.tier))}});
    return Err(AuditError::no_store(event.tier));
  }
  if (common::log::enabled(common::log::Level::Info)) {
    common::log::info("virn.audit", "virn.audit.append",
                      {{"tier", std::string(tier_text(event.tier))},
                       {"event_id", event.event_id},
                       {"action", event.action},
                       {"role_address", event.role_address},
                       {"zone", std::string(governance::zone_text(event.zone))}});
  }
  return store->append(event);
}

Result<std::vector<TieredAuditEvent>, AuditError> TieredAuditRouter::events_for_envelope(
    std::string_view envelope_id) const {
  std::vector<std::vector<TieredAuditEvent>> read;
  std::size_t total = 0;
  for (const auto& store : stores_) {
    if (!store) continue;
    // One unreadable store fails the whole query, so a caller does not mistake a partial set of
    // events for the full chain.
    QV_TRY_ASSIGN(std::vector<TieredAuditEvent> events, store->read_all());
    total += events.size();
    read.push_back(std::move(events));
  }
  // Reserved up front, so the views of kept ids stay valid while it fills.
  std::vector<TieredAuditEvent> kept;
  kept.reserve(total);
  std::unordered_set<std::string_view> seen;
  for (auto& events : read) {
    for (auto& event : events) {
      // Slot order decides which copy of a repeated event_id is kept: one in the zone 1 store wins
      // over one in zone 3.
      if (event.envelope_id != envelope_id || seen.contains(event.event_id)) continue;
      kept.push_back(std::move(event));
      // The view must come from the kept copy, not from event, whose string was just moved from.
      // Growing kept past its reserve would leave these views dangling, as short strings live
      // inside the event itself.
      seen.insert(kept.back().event_id);
    }
  }
  return kept;
}

}  // namespace quorvel::virn
