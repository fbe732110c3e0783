/*
 * Issues, stores, revokes and validates signed delegation records that name their parent by id.
 * Issuing checks a request against its parent in the map, signs the record and inserts it last,
 * while accept stores a record unchecked and leaves judgement to validation. Validation proves the
 * parent links free of cycles, then checks the records on the worker pool and repeats the first
 * failing check to get its error. Revocation builds a short-lived index from parent id to children
 * and marks whole subtrees.
 */
#include "ovex/chain/delegation_chain.hpp"

#include <chrono>
#include <unordered_map>

#include "common/uuid.hpp"
#include "common/worker_pool.hpp"
#include "ovex/canonical.hpp"
#include "ovex/delegation/multi_sig.hpp"
#include "ovex/delegation/signing.hpp"
#include "ovex/delegation/tightening.hpp"

namespace quorvel::ovex::chain {

namespace {

using records::SigningPayloadVersion;
using records::UtcDateTime;

UtcDateTime now_utc() { return UtcDateTime::from_system(std::chrono::system_clock::now()); }

bool expired_at(const DelegationRecord& r, const UtcDateTime& now) { return r.expires_at && *r.expires_at < now; }


OvexError chain_fault(const std::string& id, std::string_view text) {
  return OvexError::ChainIntegrity{"delegation " + id + " " + std::string(text)};
}

// Pass 1: following parent links from any record must end at a root or at
// a parent outside the map. Each walk stops at a record an earlier walk
// proved to end well, so the pass is linear however deep the chain.
Result<void, OvexError> check_cycles(const DelegationChain::RecordMap& records) {
  enum class Mark : std::uint8_t { InWalk, Ends };
  // Keyed by the address of the map's own records, which stays fixed because the map is not
  // changed during the pass.
  std::unordered_map<const DelegationRecord*, Mark> marks;
  std::vector<const DelegationRecord*> walk;
  for (const auto& [id, start] : records) {
    walk.clear();
    const DelegationRecord* at = &start;
    for (;;) {
      auto mark = marks.find(at);
      if (mark != marks.end()) {
        // InWalk means this very walk has passed here before. With a and b naming each other as
        // parent, the walk from a marks a, then b, then meets a again and reports a.
        if (mark->second == Mark::InWalk) {
          return Err(OvexError(OvexError::ChainIntegrity{"cycle detected at delegation " + at->delegation_id}));
        }
        break;
      }
      marks.emplace(at, Mark::InWalk);
      walk.push_back(at);
      if (!at->parent_delegation_id) break;
      auto parent = records.find(*at->parent_delegation_id);
      if (parent == records.end()) break;
      at = &parent->second;
    }
    // Marks turn to Ends only once the walk is over. Left at InWalk, a root shared by two children
    // would look like a cycle to the second child's walk.
    for (const DelegationRecord* r : walk) marks[r] = Mark::Ends;
  }
  return {};
}

// The key a record's own signature must verify under.
PublicKey verifying_key_of(const DelegationRecord& r, const PublicKey& root) {
  return r.delegator_public_key ? *r.delegator_public_key : root;
}

// Returns the first fault in a fixed order of checks, reading shared data and changing none, so
// many calls may run at once. The parent's signature is not verified here but in the parent's own
// call, so one record passing means little until all have passed.
Result<void, OvexError> check_record(const DelegationChain::RecordMap& records, const DelegationRecord& r,
                                     const PublicKey& root, const UtcDateTime& now) {
  const std::string& id = r.delegation_id;
  if (r.signing_payload_version == SigningPayloadVersion::V1Legacy) {
    return Err(chain_fault(id,
                           "carries legacy signing-payload version (V1Legacy) whose constraints/resource_limits/scope "
                           "are not signature-covered; re-sign as V2Complete required"));
  }
  QV_TRY(records::check_digest_bounds_of(r));
  QV_TRY_ASSIGN(std::string payload, delegation::signing_payload(r));

  PublicKey key = root;
  std::string_view label;
  if (r.delegator_public_key) {
    // A root has no parent to vouch for an embedded key, so the key must equal the chain's root
    // key. A child's embedded key is compared further down, once its parent is found.
    if (!r.parent_delegation_id && *r.delegator_public_key != root) {
      return Err(chain_fault(id,
                             "is a ROOT record carrying an embedded delegator public key that is not the chain root "
                             "key; an un-anchored root key permits re-homed verification — reject"));
    }
    key = *r.delegator_public_key;
    label = " (delegator key)";
  }
  if (!verify_strict(r.signature, key, payload)) {
    // Verification has already failed; the key is parsed only to choose the more exact message,
    // which keeps this cost off records that pass.
    if (r.delegator_public_key && !VerifyingKey::from_bytes(key)) {
      return Err(chain_fault(id, "has invalid delegator public key"));
    }
    return Err(chain_fault(id, "has invalid signature" + std::string(label)));
  }
  if (auto binding = delegation::check_reasoning_binding(r, key); !binding) return Err(chain_fault(id, binding.error()));

  if (r.multi_sig_policy) {
    // The version is tested before the bundle is counted, since a tally means nothing against a
    // threshold the record's signature does not cover.
    if (r.signing_payload_version != SigningPayloadVersion::V3Complete) {
      return Err(chain_fault(id,
                             "carries a multi-sig policy but is not signed V3Complete; its threshold/authorized_signers "
                             "are not signature-covered (#1795 HOLE#2) — re-sign as V3Complete required"));
    }
    if (!r.multi_sig_bundle) return Err(chain_fault(id, "has multi-sig policy but no bundle"));
    QV_TRY_ASSIGN(auto policy, delegation::MultiSigPolicy::from_raw(*r.multi_sig_policy));
    QV_TRY_ASSIGN(auto tally, delegation::verify_bundle(policy, *r.multi_sig_bundle, payload));
    if (!tally.threshold_met) {
      return Err(chain_fault(id, "multi-sig threshold not met: " + std::to_string(tally.valid_count) + " of " +
                                     std::to_string(policy.threshold()) + " required"));
    }
  }

  // Revoked records skip this test, so a chain that keeps old revoked entries still validates
  // after their expiry has passed.
  if (!r.revoked && expired_at(r, now)) return Err(OvexError(OvexError::DelegationExpired{id}));

  if (!r.parent_delegation_id) return {};
  const std::string& parent_id = *r.parent_delegation_id;
  auto found = records.find(parent_id);
  if (found == records.end()) return Err(chain_fault(id, "references missing parent " + parent_id));
  const DelegationRecord& parent = found->second;
  if (r.delegator != parent.delegate) {
    return Err(chain_fault(id, "delegator does not match parent " + parent_id + " delegatee (chain link broken)"));
  }
  // The parent's own embedded key is held to the same rule in its own check, so in a chain that
  // validates every embedded key leads back link by link to the root key.
  if (r.delegator_public_key && *r.delegator_public_key != verifying_key_of(parent, root)) {
    return Err(chain_fault(id, "carries a non-root embedded delegator key not anchored to its parent " + parent_id +
                                   "'s verifying key (re-homing refused)"));
  }
  if (r.revoked || parent.revoked) return {};
  QV_TRY(delegation::check_tightening(r.capabilities, r.constraints, r.resource_limits, r.scope, parent));
  QV_TRY(delegation::check_dimension_scope_tightening(r.dimension_scope, parent.dimension_scope));
  if (r.multi_sig_policy && parent.multi_sig_policy) {
    QV_TRY_ASSIGN(auto child_policy, delegation::MultiSigPolicy::from_raw(*r.multi_sig_policy));
    QV_TRY_ASSIGN(auto parent_policy, delegation::MultiSigPolicy::from_raw(*parent.multi_sig_policy));
    if (!delegation::is_tightening_of(parent_policy, child_policy)) {
      return Err(OvexError(OvexError::DelegationConstraintViolation{
          "delegation " + id + " multi-sig policy is not a tightening of parent's policy"}));
    }
  }
  return {};
}

}  // namespace

// The cycle pass is needed because check_record looks just one link up: two records naming each
// other could each have a well-formed link. One `now` serves every check, so the repeated check at
// the end sees the same expiry results as the first.
Result<void, OvexError> validate_delegation_chain(const DelegationChain& chain) {
  const auto& records = chain.records();
  if (records.empty()) return {};
  QV_TRY(check_cycles(records));
  const UtcDateTime now = now_utc();
  // Each record checks against the map alone, so the records are checked
  // at once on the pool, and the first failing one in id order gives its
  // fault here, as the walk in order would have.
  std::vector<const DelegationRecord*> order;
  order.reserve(records.size());
  for (const auto& [id, r] : records) order.push_back(&r);
  // The pool only learns pass or fail, so the failing check is run again below to recover its
  // error. An index equal to order.size() means that no record failed.
  const std::size_t bad = common::first_failure(order.size(), kSignatureBatch, [&](std::size_t i) {
    return static_cast<bool>(check_record(records, *order[i], chain.root_key(), now));
  });
  if (bad < order.size()) return check_record(records, *order[bad], chain.root_key(), now);
  return {};
}

Result<DelegationRecord, OvexError> DelegationChain::delegate_record(const DelegationRequest& request) {
  const UtcDateTime now = now_utc();
  if (request.parent_delegation_id) {
    const std::string& parent_id = *request.parent_delegation_id;
    auto found = records_.find(parent_id);
    if (found == records_.end()) return Err(OvexError(OvexError::DelegationNotFound{parent_id}));
    const DelegationRecord& parent = found->second;
    if (request.delegator != parent.delegate) {
      return Err(OvexError(OvexError::DelegationConstraintViolation{"delegator " + request.delegator +
                                                                    " is not the delegate of parent delegation " +
                                                                    parent_id + " (expected " + parent.delegate + ")"}));
    }
    if (parent.revoked) return Err(OvexError(OvexError::DelegationRevoked{parent_id}));
    if (expired_at(parent, now)) return Err(OvexError(OvexError::DelegationExpired{parent_id}));
    QV_TRY(delegation::check_tightening(request.capabilities, request.constraints, request.resource_limits,
                                        request.scope, parent));
  } else if (auto required = org_hierarchy_.find(request.delegator); required != org_hierarchy_.end()) {
    return Err(OvexError(OvexError::DelegationNotFound{
        "org hierarchy requires parent delegation from '" + required->second + "' for delegator '" +
        request.delegator + "', but no parent_delegation_id was provided (fetch failure = DENY)"}));
  }
  DelegationRecord r;
  r.delegation_id = common::uuid_v4();
  r.delegator = request.delegator;
  r.delegate = request.delegate;
  r.capabilities = request.capabilities;
  r.constraints = request.constraints;
  r.resource_limits = request.resource_limits;
  r.scope = request.scope;
  r.created_at = now;
  r.expires_at = request.expires_at;
  r.parent_delegation_id = request.parent_delegation_id;
  // The version must be in place before signing_payload reads the record. A request has no field
  // for a multi-signature policy, the one thing validation wants V3Complete for.
  r.signing_payload_version = SigningPayloadVersion::V2Complete;
  const KeyPair& signer = request.signing_key ? *request.signing_key : root_;
  if (request.signing_key) r.delegator_public_key = signer.public_key();
  QV_TRY_ASSIGN(std::string payload, delegation::signing_payload(r));
  QV_TRY_ASSIGN(r.signature, signer.sign(payload));
  // No error is returned after this point, so every earlier return leaves the chain unchanged.
  records_.insert_or_assign(r.delegation_id, r);
  return r;
}

void DelegationChain::accept(DelegationRecord record) {
  // Copied first, because the record that holds the id is moved into the map by the next call.
  std::string id = record.delegation_id;
  records_.insert_or_assign(std::move(id), std::move(record));
}

namespace {

using ChildIndex = std::unordered_map<std::string_view, std::vector<DelegationRecord*>>;

// Children per parent, in id order (the map's).
ChildIndex child_index(DelegationChain::RecordMap& records) {
  // The keys are views of the parent ids inside the records and the values point at the records,
  // so the index is good only while no record is added, replaced or removed. Setting `revoked`
  // does not disturb it.
  ChildIndex children;
  for (auto& [id, r] : records) {
    if (r.parent_delegation_id) children[*r.parent_delegation_id].push_back(&r);
  }
  return children;
}

// Walks depth first with its own stack. For R with children A and B, and C below A: popping R
// pushes B then A, popping A pushes C, then C and B follow, giving R, A, C, B.
void revoke_subtree(DelegationRecord& start, const ChildIndex& children, std::vector<std::string>& revoked) {
  std::vector<DelegationRecord*> pending{&start};
  while (!pending.empty()) {
    DelegationRecord* r = pending.back();
    pending.pop_back();
    if (!r->revoked) {
      r->revoked = true;
      revoked.push_back(r->delegation_id);
    }
    auto kids = children.find(r->delegation_id);
    if (kids == children.end()) continue;
    // Reversed onto the stack, so the first child's subtree is done first.
    for (auto it = kids->second.rbegin(); it != kids->second.rend(); ++it) {
      // Skipping marked children also ends the walk when accepted records form a loop: if a and b
      // are each other's parent, starting at a marks a, then b, and a is not pushed again.
      if (!(*it)->revoked) pending.push_back(*it);
    }
  }
}

}  // namespace

Result<std::vector<std::string>, OvexError> DelegationChain::revoke(const std::string& delegation_id) {
  auto start = records_.find(delegation_id);
  if (start == records_.end()) return Err(OvexError(OvexError::DelegationNotFound{delegation_id}));
  std::vector<std::string> revoked;
  revoke_subtree(start->second, child_index(records_), revoked);
  return revoked;
}

std::vector<std::string> DelegationChain::revoke_each(const std::vector<std::string>& ids,
                                                      const std::function<bool(const DelegationRecord&)>& still_wanted) {
  std::vector<std::string> revoked;
  if (ids.empty()) return revoked;
  const ChildIndex children = child_index(records_);
  for (const auto& id : ids) {
    auto it = records_.find(id);
    // Tested at each id's turn, not up front. If C descends from A and both are listed in that
    // order, A's cascade takes C, and C is then skipped and appears once in the result.
    if (it == records_.end() || it->second.revoked || !still_wanted(it->second)) continue;
    revoke_subtree(it->second, children, revoked);
  }
  return revoked;
}

std::vector<std::string> DelegationChain::revoke_issued_by(std::string_view delegator,
                                                           const std::function<UtcDateTime()>& now) {
  // Asks the clock afresh for each unrevoked record that has an expiry, both while selecting and
  // again in revoke_each, so a record that expires in between does not start a cascade. An expiry
  // equal to now still counts as active.
  const auto active = [&](const DelegationRecord& r) { return !r.revoked && (!r.expires_at || *r.expires_at >= now()); };
  std::vector<std::string> selected;
  for (const auto& [id, r] : records_) {
    if (r.delegator == delegator && active(r)) selected.push_back(id);
  }
  return revoke_each(selected, active);
}

std::vector<DelegationRecord> DelegationChain::delegations_for(std::string_view agent) const {
  std::vector<DelegationRecord> out;
  visit_delegations_for(agent, [&](const DelegationRecord& r) { out.push_back(r); });
  return out;
}

void DelegationChain::visit_delegations_for(std::string_view agent,
                                            const std::function<void(const DelegationRecord&)>& visit) const {
  // Taken once, so every record in a visit is judged at the same instant.
  const UtcDateTime now = now_utc();
  for (const auto& [id, r] : records_) {
    if (r.delegate == agent && is_active(r, now)) visit(r);
  }
}

std::optional<records::ConstraintDimensions> DelegationChain::effective_constraints(
    const std::string& delegation_id) const {
  auto found = records_.find(delegation_id);
  if (found == records_.end() || !is_active(found->second, now_utc())) return std::nullopt;
  return found->second.constraints;
}

bool is_active(const DelegationRecord& record, const UtcDateTime& now) noexcept {
  return !record.revoked && !expired_at(record, now);
}

}  // namespace quorvel::ovex::chain
