// The delegation chain: the delegation records a chain owner has issued or
// accepted, keyed by delegation_id, with the owner's key pair (its public
// key is the chain's root key) and an organisation hierarchy naming, per
// delegator, the identity its authority must descend from.
//
//   DelegationChain chain(std::move(owner_keys));
//   auto root = chain.delegate_record({.delegator = "org", .delegate = "alice", ...});
//   auto sub = chain.delegate_record({.delegator = "alice", ..., .parent_delegation_id = root->delegation_id});
//   auto ok = validate_delegation_chain(chain);   // fail-closed, first fault
//   auto gone = chain.revoke(root->delegation_id);  // the root and every descendant
//
// Records are visited in byte order of their delegation_id text, so the
// fault validation reports and the order of revoked ids are the same on
// every run. Parent walks and the revocation cascade keep their work lists
// on the heap, so a chain 100,000 records deep validates and revokes
// without exhausting the call stack, in time linear in its size.
//
// Validation, per record after a cycle pass: no legacy pre-image, the
// signature under the right key (the embedded delegator key, which a root
// record may only carry when it is the root key and a child only when it is
// its parent's verifying key, else the root key), the reasoning binding, a
// multi-signature policy signed V3Complete with a bundle meeting its
// threshold, no expiry in the past (revoked records are never reported
// expired), a well-formed link to the parent and, unless either is revoked,
// a child no wider than its parent.
//
// Validation checks the records in parallel on the shared worker pool
// (common/worker_pool.hpp) and still reports the first fault in id order.
// A DelegationChain is a plain value owned by one thread at a time;
// validation only reads it, so many threads may validate one at once.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "common/result.hpp"
#include "ovex/error.hpp"
#include "ovex/keys.hpp"
#include "ovex/records/trust_records.hpp"

namespace quorvel::ovex::chain {

using records::Capability;
using records::DelegationRecord;
using records::DelegationScope;
using records::ResourceLimits;

struct DelegationRequest {
  std::string delegator;
  std::string delegate;
  std::vector<Capability> capabilities;
  records::ConstraintDimensions constraints;
  ResourceLimits resource_limits;
  DelegationScope scope;
  std::optional<records::UtcDateTime> expires_at;
  std::optional<std::string> parent_delegation_id;
  // Signs instead of the root key pair and is embedded as the record's
  // delegator_public_key, so the record re-verifies on its own. Must
  // outlive the call only.
  const KeyPair* signing_key = nullptr;
};

class DelegationChain {
 public:
  using RecordMap = std::map<std::string, DelegationRecord>;  // byte order of the ids

  explicit DelegationChain(KeyPair root) : root_(std::move(root)) {}

  // Delegator -> the identity whose delegation it must descend from.
  void set_org_parent(std::string delegator, std::string required_parent) {
    org_hierarchy_.insert_or_assign(std::move(delegator), std::move(required_parent));
  }

  // Issues a signed V2Complete record with a fresh id. With a parent, in
  // order: DelegationNotFound (the parent id), DelegationConstraintViolation
  // "delegator X is not the delegate of parent delegation P (expected Y)",
  // DelegationRevoked, DelegationExpired, then the tightening check's
  // violation. Without one, a delegator the organisation hierarchy lists
  // fails with DelegationNotFound "org hierarchy requires parent delegation
  // from 'Y' for delegator 'X', but no parent_delegation_id was provided
  // (fetch failure = DENY)". Nothing changes on failure.
  Result<DelegationRecord, OvexError> delegate_record(const DelegationRequest& request);

  // Takes a record as it is (a stored or received one); validation decides
  // whether it can be trusted. A record with the same id is replaced.
  void accept(DelegationRecord record);

  // Revokes the record and every descendant not yet revoked, depth first,
  // siblings in id order; returns the ids this call revoked (none when all
  // already were). DelegationNotFound for an unknown id.
  Result<std::vector<std::string>, OvexError> revoke(const std::string& delegation_id);
  // revoke for each id in turn that is still held, not yet revoked (an
  // earlier cascade may have reached it) and accepted by `still_wanted`;
  // the ids revoked, in order. One child index serves every cascade, so a
  // withdrawal of n records costs O(n log n), not O(n^2).
  std::vector<std::string> revoke_each(const std::vector<std::string>& ids,
                                       const std::function<bool(const DelegationRecord&)>& still_wanted);

  // Revokes, each with its descendants, every active record `delegator`
  // issued (roots and sub-delegations alike): selected in id order at
  // `now()`, each looked at again when its turn comes (an earlier cascade
  // may have revoked it, or it may have expired since). The ids revoked, in
  // order.
  std::vector<std::string> revoke_issued_by(std::string_view delegator,
                                            const std::function<records::UtcDateTime()>& now);

  // The active records (not revoked, expiry absent or not yet past) held by
  // `agent`, in id order.
  std::vector<DelegationRecord> delegations_for(std::string_view agent) const;
  // `visit` for each record delegations_for selects, in the same order,
  // without copying it; the chain must not change meanwhile.
  void visit_delegations_for(std::string_view agent, const std::function<void(const DelegationRecord&)>& visit) const;

  // A copy of the record's constraints; none when the id is unknown, the
  // record is revoked or it has expired.
  std::optional<records::ConstraintDimensions> effective_constraints(const std::string& delegation_id) const;

  const PublicKey& root_key() const noexcept { return root_.public_key(); }
  const RecordMap& records() const noexcept { return records_; }

 private:
  KeyPair root_;
  RecordMap records_;
  std::map<std::string, std::string> org_hierarchy_;
};

// Not revoked, and no expiry or one not earlier than `now` (a record whose
// expiry is now is still active): the one test of every active view.
bool is_active(const DelegationRecord& record, const records::UtcDateTime& now) noexcept;

// The whole chain at once; the first fault found (see the front comment):
// ChainIntegrity, DelegationExpired, DelegationConstraintViolation,
// Serialization, or the digest bounds' and multi-signature checks' own
// errors. An empty chain is valid.
Result<void, OvexError> validate_delegation_chain(const DelegationChain& chain);

}  // namespace quorvel::ovex::chain
