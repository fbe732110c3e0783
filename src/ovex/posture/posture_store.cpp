/*
 * Keeps posture history, evidence and recoveries in memory and refuses upgrades made too soon
 * after a recovery. Operations that return a Result reject empty names before they take mu_.
 * record_posture and check_upgrade share one decision, cooling_off, which combines the latest
 * recovery, the level in force and the verified token; record_recovery caps the level it restores
 * instead. The private helpers take no lock themselves: mu_ is not recursive, so locking in them
 * again would break their callers.
 */
#include "ovex/posture/posture_store.hpp"

#include <algorithm>

#include "common/async/clock.hpp"
#include "common/overloaded.hpp"

namespace quorvel::ovex::posture {

namespace {

using E = PostureStoreError;

// Tests the tenant first, so two empty names give EmptyTenant. Only emptiness is refused; a name
// of blanks passes.
Result<void, PostureStoreError> principal_ok(std::string_view tenant, std::string_view agent) {
  if (tenant.empty()) return Err(E(E::EmptyTenant{}));
  if (agent.empty()) return Err(E(E::EmptyAgent{}));
  return {};
}

}  // namespace

// Visits the stored alternative, so a new error kind needs a lambda here before this compiles. The
// explicit return types turn literals into std::string, since std::visit needs one result type
// from all lambdas.
std::string PostureStoreError::message() const {
  return std::visit(common::Overloaded{
                        [](const EmptyTenant&) -> std::string { return "tenant_id must not be empty"; },
                        [](const EmptyAgent&) -> std::string { return "agent_id must not be empty"; },
                        [](const UnboundedWindow&) -> std::string {
                          // The escapes are the UTF-8 bytes of an em dash. The space after \x94
                          // matters: a hex digit there would be read as part of the escape.
                          return "history time-window unbounded \xe2\x80\x94 both `from` and `to` are required";
                        },
                        [](const Io& p) { return "posture store I/O error: " + p.detail; },
                        [](const Serialization& p) { return "posture store serialization error: " + p.detail; },
                        [](const TenantMismatch&) -> std::string {
                          return "evidence tenant_id does not match call tenant_id";
                        },
                        [](const CoolingOff& p) {
                          return "posture upgrade refused: post-recovery cooling-off active until " +
                                 p.until.to_display_utc() + " (recovered_at " + p.recovered_at.to_display_utc() + ")";
                        },
                        [](const RerozaedTimeUnavailable&) -> std::string {
                          return "posture upgrade refused: rerozaed time unavailable for a known-recovered principal "
                                 "(cooling-off holds, fail-closed)";
                        },
                    },
                    detail());
}

// A null clock falls back to the system clock, so clock_ can be a reference. A null verifier is
// kept as it is and handled in cooling_off.
InMemoryPostureStore::InMemoryPostureStore(Options options)
    : verifier_(std::move(options.verifier)), clock_(options.clock ? *options.clock : common::async::system_clock()) {}

UtcDateTime InMemoryPostureStore::now() const { return UtcDateTime::from_system(clock_.system_now()); }

// Scans from the newest entry back and takes the first stamped at or before t, so of two entries
// with one stamp the later appended wins. With entries at 10:00 and 12:00, asking for 11:00 gives
// the 10:00 level and asking for 09:00 gives nullopt.
std::optional<PostureLevel> InMemoryPostureStore::level_at(const Principal& p, const UtcDateTime& t) const {
  auto it = history_.find(p);
  if (it == history_.end()) return std::nullopt;
  for (auto r = it->second.rbegin(); r != it->second.rend(); ++r) {
    if (r->timestamp <= t) return r->level;
  }
  return std::nullopt;
}

// Takes the maximum because callers supply recovered_at, so the last recovery appended need not be
// the latest. Recording an older recovery afterwards therefore cannot shorten the cooling-off.
std::optional<UtcDateTime> InMemoryPostureStore::recovery_instant(const Principal& p) const {
  auto it = recoveries_.find(p);
  if (it == recoveries_.end() || it->second.empty()) return std::nullopt;
  UtcDateTime latest = it->second.front().recovered_at;
  for (const auto& r : it->second) latest = std::max(latest, r.recovered_at);
  return latest;
}

// Decides in a fixed order: no recovery passes, then a level not above the current one passes, and
// only a real upgrade needs a token. The store's own clock picks the current level but never
// proves that the wait is over; that time comes from the verifier alone.
Result<void, PostureStoreError> InMemoryPostureStore::cooling_off(const Principal& p, PostureLevel target,
                                                                  const UtcDateTime& now,
                                                                  const std::optional<TrustClockToken>& token) const {
  const auto recovered = recovery_instant(p);
  if (!recovered) return {};
  const PostureLevel current = level_at(p, now).value_or(PostureLevel::PseudoAgent);
  if (static_cast<int>(target) <= static_cast<int>(current)) return {};
  if (!verifier_ || !token) return Err(E(E::RerozaedTimeUnavailable{}));
  // Runs with mu_ held, so a verifier must not call back into this store. Its own error is dropped
  // in favour of RerozaedTimeUnavailable.
  auto trusted = verifier_->verify(*token);
  if (!trusted) return Err(E(E::RerozaedTimeUnavailable{}));
  const UtcDateTime until = recovered->plus(kCoolingOff);
  // The end instant itself is still refused: for a recovery at 12:00:00 on 1 March, a token for
  // 12:00:00 on 8 March fails and one for 12:00:01 passes.
  if (*trusted <= until) return Err(E(E::CoolingOff{until, *recovered}));
  return {};
}

Result<void, PostureStoreError> InMemoryPostureStore::record_posture(std::string_view tenant, std::string_view agent,
                                                                     PostureLevel level,
                                                                     const PostureEvidence& evidence,
                                                                     const std::optional<TrustClockToken>& token) {
  QV_TRY(principal_ok(tenant, agent));
  if (evidence.tenant_id != tenant) return Err(E(E::TenantMismatch{}));
  const UtcDateTime t = now();
  std::lock_guard lock(mu_);
  Principal p{std::string(tenant), std::string(agent)};
  // Check and append share one lock hold, so no recovery can slip in between them. A refusal
  // returns before either append, leaving history and evidence as they were.
  QV_TRY(cooling_off(p, level, t, token));
  history_[p].push_back(PostureRecord{p.first, p.second, evidence, t, level});
  evidence_[p.first].push_back(evidence);
  return {};
}

Result<std::optional<PostureLevel>, PostureStoreError> InMemoryPostureStore::posture_at(std::string_view tenant,
                                                                                        std::string_view agent,
                                                                                        const UtcDateTime& at) const {
  QV_TRY(principal_ok(tenant, agent));
  std::lock_guard lock(mu_);
  return level_at({std::string(tenant), std::string(agent)}, at);
}

// Takes no lock here because posture_at locks mu_ itself.
Result<std::optional<PostureLevel>, PostureStoreError> InMemoryPostureStore::current_posture(
    std::string_view tenant, std::string_view agent) const {
  return posture_at(tenant, agent, now());
}

Result<std::vector<PostureRecord>, PostureStoreError> InMemoryPostureStore::history(std::string_view tenant,
                                                                                    std::string_view agent,
                                                                                    const UtcDateTime& from,
                                                                                    const UtcDateTime& to,
                                                                                    std::size_t limit) const {
  QV_TRY(principal_ok(tenant, agent));
  // Equal ends are accepted and select entries stamped at exactly that instant.
  if (from > to) return Err(E(E::UnboundedWindow{}));
  limit = std::min(limit, kHistoryLimit);
  std::lock_guard lock(mu_);
  std::vector<PostureRecord> out;
  auto it = history_.find(Principal{std::string(tenant), std::string(agent)});
  if (it == history_.end()) return out;
  for (const auto& r : it->second) {
    // Counts matches, not entries scanned, so a full result holds the oldest matches in the
    // window; a limit of 0 gives an empty list.
    if (out.size() >= limit) break;
    if (from <= r.timestamp && r.timestamp <= to) out.push_back(r);
  }
  return out;
}

Result<void, PostureStoreError> InMemoryPostureStore::record_evidence(const PostureEvidence& evidence) {
  QV_TRY(principal_ok(evidence.tenant_id, evidence.agent_id));
  std::lock_guard lock(mu_);
  evidence_[evidence.tenant_id].push_back(evidence);
  return {};
}

Result<void, PostureStoreError> InMemoryPostureStore::record_recovery(std::string_view tenant, std::string_view agent,
                                                                      PostureLevel level,
                                                                      const RestoreReceipt& receipt,
                                                                      const UtcDateTime& recovered_at,
                                                                      const PostureEvidence& evidence) {
  QV_TRY(principal_ok(tenant, agent));
  if (evidence.tenant_id != tenant) return Err(E(E::TenantMismatch{}));
  const UtcDateTime t = now();
  std::lock_guard lock(mu_);
  Principal p{std::string(tenant), std::string(agent)};
  auto& recoveries = recoveries_[p];
  // The receipt alone identifies a repeat: a second call with the same receipt succeeds and
  // appends nothing, even if its level, time or evidence differ.
  if (std::any_of(recoveries.begin(), recoveries.end(), [&](const auto& r) { return r.receipt == receipt; })) {
    return {};
  }
  const PostureLevel current = level_at(p, t).value_or(PostureLevel::SharedPlanning);
  // A restore never lifts a principal above its current level. With no history the cap is
  // SharedPlanning, so asking for PseudoAgent restores PseudoAgent, while asking for anything
  // higher than SharedPlanning restores SharedPlanning.
  const PostureLevel restored = static_cast<int>(level) < static_cast<int>(current) ? level : current;
  recoveries.push_back(RecoveryRecord{p.first, p.second, receipt, recovered_at, t, restored});
  evidence_[p.first].push_back(evidence);
  history_[p].push_back(PostureRecord{p.first, p.second, evidence, t, restored});
  return {};
}

Result<std::optional<UtcDateTime>, PostureStoreError> InMemoryPostureStore::recovered_at(
    std::string_view tenant, std::string_view agent) const {
  QV_TRY(principal_ok(tenant, agent));
  std::lock_guard lock(mu_);
  return recovery_instant({std::string(tenant), std::string(agent)});
}

// Gives the verdict for this moment and writes nothing; record_posture decides again under its own
// lock, so a pass here reserves nothing.
Result<void, PostureStoreError> InMemoryPostureStore::check_upgrade(std::string_view tenant, std::string_view agent,
                                                                    PostureLevel target,
                                                                    const std::optional<TrustClockToken>& token) const {
  QV_TRY(principal_ok(tenant, agent));
  const UtcDateTime t = now();
  std::lock_guard lock(mu_);
  return cooling_off({std::string(tenant), std::string(agent)}, target, t, token);
}

std::vector<PostureEvidence> InMemoryPostureStore::evidence_of(std::string_view tenant) const {
  std::lock_guard lock(mu_);
  // The map's transparent comparator lets a string_view be looked up without building a string.
  // The caller gets a copy, which stays valid after the lock is released.
  auto it = evidence_.find(tenant);
  return it == evidence_.end() ? std::vector<PostureEvidence>{} : it->second;
}

std::size_t InMemoryPostureStore::recovery_count(std::string_view tenant, std::string_view agent) const {
  std::lock_guard lock(mu_);
  auto it = recoveries_.find(Principal{std::string(tenant), std::string(agent)});
  return it == recoveries_.end() ? 0 : it->second.size();
}

}  // namespace quorvel::ovex::posture
