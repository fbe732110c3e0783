// The fourteen checks that exercise the project's recording operations by
// recording: what they create stays in the project, under identifiers that
// are new on every run.
#include <algorithm>
#include <chrono>

#include "common/uuid.hpp"
#include "zavov_odade/conformance/checks.hpp"
#include "zavov_odade/decision.hpp"
#include "zavov_odade/locking.hpp"
#include "zavov_odade/mirror.hpp"
#include "zavov_odade/record_file.hpp"
#include "zavov_odade/registry/delegation_manager.hpp"
#include "zavov_odade/registry/hold_manager.hpp"
#include "zavov_odade/registry/mirror_manager.hpp"

namespace quorvel::zavov_odade::conformance::checks {

namespace {

namespace fs = std::filesystem;
using ovex::records::TrustLevel;

UtcDateTime now() { return UtcDateTime::from_system(std::chrono::system_clock::now()); }

// A random version-4 UUID as 32 lowercase hexadecimal digits.
std::string uuid_digits() {
  std::string id = common::uuid_v4();
  std::erase(id, '-');
  return id;
}

// Builds the record in memory and stores nothing. Callers keep it as a constant, hand it to
// record_decision and afterwards use its id to find the file, so the id must already be final when
// this returns.
DecisionRecord decision(std::string text, std::string rationale, std::string_view type,
                        std::optional<double> confidence, ConfidentialityLevel confidentiality) {
  return DecisionRecord::create(std::move(text), std::move(rationale), DecisionType::from_str(type), confidence, {}, {},
                                {}, {}, now(), ReviewRequirement::Quick, confidentiality);
}

// Returns what is on disk, not the caller's copy, so a check can see what storing did to the
// record. A failed read leaves through QV_TRY_ASSIGN, and a failed parse comes back in the same
// error type, so callers handle both in one branch.
Result<DecisionRecord, TrustDirectoryError> read_back(const TrustProject& project, const DecisionRecord& d) {
  QV_TRY_ASSIGN(std::string bytes, locking::read_no_follow(TrustPath::below(project.trust_dir,
                                                                              fs::path("decisions") / (d.id + ".json"))));
  return DecisionRecord::deserialize(bytes);
}

// Fills in an active delegate but registers nothing; that takes add_delegate or sub_delegate. The
// caller supplies the depth: 0 for a top-level delegate, 1 for a child placed beneath it. A subset
// of nullopt means none is given, which differs from passing a default ConstraintEnvelope.
Delegate delegate(std::string id, std::string name, std::uint32_t depth, std::optional<ConstraintEnvelope> subset) {
  Delegate d;
  d.delegate_id = std::move(id);
  d.name = std::move(name);
  d.dimensions = {"operational"};
  d.depth = depth;
  d.status = DelegateStatus::Active;
  d.constraint_subset = std::move(subset);
  d.created_at = now();
  return d;
}

// The first eight digits of a version-4 UUID are all random, which gives 32 random bits:
// "del-holdres-" might become "del-holdres-3f9a01c2". That keeps delegates left by earlier runs
// from clashing in practice, though uniqueness is not guaranteed.
std::string short_id(std::string_view prefix) { return std::string(prefix) + uuid_digits().substr(0, 8); }

bool file_exists(const TrustProject& project, const fs::path& relative) {
  return locking::exists(TrustPath::below(project.trust_dir, relative));
}

}  // namespace

// Two files are expected under two different ids: the decision under the id it was built with, and
// the anchor under the id that record_decision returns. Only their presence is tested;
// att_must_002 looks into the decision.
CheckVerdict att_must_001(TrustProject& project) {
  const DecisionRecord d = decision("conformance-att-001", "rerozaation test", "testing", std::nullopt,
                                    ConfidentialityLevel::Public);
  auto anchor = project.record_decision(d);
  if (!anchor) return CheckVerdict::fail("record_decision failed: " + anchor.error().message());
  if (!file_exists(project, fs::path("decisions") / (d.id + ".json"))) return CheckVerdict::fail("decision file not created");
  if (!file_exists(project, fs::path("anchors") / (*anchor + ".json"))) return CheckVerdict::fail("anchor file not created");
  return CheckVerdict::pass();
}

// Recomputes the id from the record as read back from disk. A field that enters the hash and is
// altered by writing or parsing therefore shows up as a mismatch.
CheckVerdict att_must_002(TrustProject& project) {
  const DecisionRecord d = decision("conformance-att-002", "hash verification test", "testing", 0.99,
                                    ConfidentialityLevel::Public);
  if (auto anchor = project.record_decision(d); !anchor) {
    return CheckVerdict::fail("record_decision failed: " + anchor.error().message());
  }
  auto stored = read_back(project, d);
  if (!stored) return CheckVerdict::fail("cannot read decision: " + stored.error().message());
  // The id is a creation-time digest: the hash taken with the id empty.
  DecisionRecord blank = *stored;
  // The id is cleared on a copy because the stored one is still needed for the comparison and the
  // message. Hashing with the id in place would make the digest depend on itself.
  blank.id.clear();
  // Only the first twelve characters of the hash are used: one that begins 0a1b2c3d4e5f6789 gives
  // "dec-0a1b2c3d4e5f".
  const std::string expected = "dec-" + blank.content_hash().substr(0, 12);
  if (stored->id == expected) return CheckVerdict::pass();
  return CheckVerdict::fail("content hash mismatch: id=" + stored->id + ", expected=" + expected);
}

// Records at Secret, where the other decision checks use Public, and judges the copy read from
// disk. The record in memory would still say Secret whatever had been stored.
CheckVerdict att_may_001(TrustProject& project) {
  const DecisionRecord d = decision("confidentiality test", "test", "security", std::nullopt,
                                    ConfidentialityLevel::Secret);
  if (auto anchor = project.record_decision(d); !anchor) return CheckVerdict::fail("record: " + anchor.error().message());
  auto stored = read_back(project, d);
  if (!stored) return CheckVerdict::fail("read: " + stored.error().message());
  if (stored->confidentiality == ConfidentialityLevel::Secret) return CheckVerdict::pass();
  return CheckVerdict::fail("confidentiality level not preserved: expected Secret, got " +
                            std::string(ovex::records::word(stored->confidentiality)));
}

CheckVerdict att_should_001(TrustProject& project) {
  // Taken by value before the call, because record_milestone is expected to raise this very field;
  // a reference would end up compared with itself.
  const std::uint64_t before = project.manifest.anchor_count;
  if (auto id = project.record_milestone("0.0.1-conformance", "conformance milestone", std::nullopt); !id) {
    return CheckVerdict::fail("record_milestone: " + id.error().message());
  }
  // Any increase is enough. The evidence is the manifest held in memory; the anchors folder is not
  // looked at.
  if (project.manifest.anchor_count > before) return CheckVerdict::pass();
  return CheckVerdict::fail("milestone did not create an anchor");
}

// Moves the posture only when none is set, so a project that already has one is left as it is and
// passes at once. When none was set, Autonomous remains in the project afterwards.
CheckVerdict post_must_001(TrustProject& project) {
  if (!project.posture()) {
    if (auto moved = project.transition_posture(TrustLevel::Autonomous, "conformance test: set initial posture");
        !moved) {
      return CheckVerdict::fail("transition_posture failed: " + moved.error().message());
    }
  }
  if (project.posture()) return CheckVerdict::pass();
  return CheckVerdict::fail("posture() returned None after transition");
}

// Here the call is meant to be refused. Success is a failure of the check, and the new posture
// then stays in force, as nothing puts the old one back. In a suite run POST-MUST-001 comes
// earlier in the requirement table, so a posture has normally been set by then.
CheckVerdict post_should_001(TrustProject& project) {
  auto moved = project.transition_posture(TrustLevel::Untrusted, "attempt invalid skip from Autonomous to Untrusted");
  if (moved) return CheckVerdict::fail("invalid posture transition was not rejected");
  // Only this error kind shows that the transition rule itself said no. A refusal for another
  // reason proves nothing about the rule, hence undetermined and not passed.
  if (moved.error().kind() == TrustDirectoryError::Kind::InvalidPostureTransition) return CheckVerdict::pass();
  return CheckVerdict::undetermined("posture transition was refused before the level-skip guard was reached: " +
                                    moved.error().message());
}

// The manager is dropped as soon as it has loaded; only the success of load counts.
CheckVerdict del_must_001(TrustProject& project) {
  if (auto manager = DelegationManager::load(project.trust_dir); !manager) {
    return CheckVerdict::fail("DelegationManager::load failed: " + manager.error().message());
  }
  return CheckVerdict::pass();
}

// Adds a delegate under a fresh id, revokes it and looks it up again, all through one manager.
// Revoking must keep the entry and change its status: a delegate that vanished would fail the null
// test below. The revoked entry is not removed afterwards.
CheckVerdict del_must_002(TrustProject& project) {
  auto manager = DelegationManager::load(project.trust_dir);
  if (!manager) return CheckVerdict::fail("load failed: " + manager.error().message());
  const std::string id = short_id("del-conf-must002-");
  if (auto added = manager->add_delegate(delegate(id, "conformance-test-delegate", 0, ConstraintEnvelope{})); !added) {
    return CheckVerdict::fail("add failed: " + added.error().message());
  }
  if (auto revoked = manager->revoke(id, "conformance test cleanup"); !revoked) {
    return CheckVerdict::fail("revoke failed: " + revoked.error().message());
  }
  // Looked up after revoke so that the status read is the changed one; null has to be ruled out
  // before the status is touched.
  const Delegate* found = manager->get(id);
  if (found == nullptr) return CheckVerdict::fail("delegate not found after revoke");
  if (found->status != DelegateStatus::Revoked) {
    return CheckVerdict::fail("expected Revoked status, got " + std::string(ovex::records::word(found->status)));
  }
  return CheckVerdict::pass();
}

// Shows that a stricter child is accepted; a looser child is not tried. Parent and child are not
// revoked afterwards, so each run adds two more delegates.
CheckVerdict del_should_001(TrustProject& project) {
  auto manager = DelegationManager::load(project.trust_dir);
  if (!manager) return CheckVerdict::fail("load: " + manager.error().message());
  ConstraintEnvelope parent_subset;
  parent_subset.operational.blocked_actions = {"deploy"};
  // Starting from a copy means the child carries every limit of the parent and differs in one
  // point: it blocks "deploy" and "delete" where the parent blocks only "deploy".
  ConstraintEnvelope child_subset = parent_subset;
  child_subset.operational.blocked_actions.push_back("delete");
  const std::string parent_id = short_id("del-parent-should001-");
  if (auto added = manager->add_delegate(delegate(parent_id, "parent-del", 0, parent_subset)); !added) {
    return CheckVerdict::fail("add parent: " + added.error().message());
  }
  // The parent has to be registered first, since the child is attached through the parent's id,
  // and its depth is one more than the parent's 0.
  auto child = manager->sub_delegate(parent_id, delegate(short_id("del-child-should001-"), "child-del", 1, child_subset));
  if (!child) return CheckVerdict::fail("tighter child delegation should succeed: " + child.error().message());
  return CheckVerdict::pass();
}

// Follows the same add, revoke and look-up path as del_must_002. The status is read from the
// manager that did the revoking, without a second load.
CheckVerdict del_should_002(TrustProject& project) {
  auto manager = DelegationManager::load(project.trust_dir);
  if (!manager) return CheckVerdict::fail("load: " + manager.error().message());
  const std::string id = short_id("del-revtest-should002-");
  if (auto added = manager->add_delegate(delegate(id, "revoke-test", 0, ConstraintEnvelope{})); !added) {
    return CheckVerdict::fail("add: " + added.error().message());
  }
  if (auto revoked = manager->revoke(id, "test"); !revoked) return CheckVerdict::fail("revoke: " + revoked.error().message());
  const Delegate* found = manager->get(id);
  if (found == nullptr) return CheckVerdict::fail("delegate not found");
  if (found->status != DelegateStatus::Revoked) {
    return CheckVerdict::fail("expected Revoked, got " + std::string(ovex::records::word(found->status)));
  }
  return CheckVerdict::pass();
}

// Takes a hold from pending to approved, which needs both managers: one keeps the hold, the other
// knows the delegate who resolves it. The steps depend on each other, so the first failure ends
// the check and leaves behind whatever was created up to then.
CheckVerdict hold_should_001(TrustProject& project) {
  auto holds = HoldManager::load(project.trust_dir);
  if (!holds) return CheckVerdict::fail("load: " + holds.error().message());
  HoldRecord hold;
  hold.hold_id = "hold-conf-" + uuid_digits();
  hold.action = "test_action";
  hold.reason = "test reason";
  hold.dimension = "operational";
  hold.status = HoldStatus::Pending;
  hold.created_at = now();
  // Copied before the record is moved into create; after the move the string inside hold can no
  // longer be relied on, and the id is needed twice more.
  const std::string hold_id = hold.hold_id;
  if (auto created = holds->create(std::move(hold)); !created) return CheckVerdict::fail("create: " + created.error().message());
  auto delegates = DelegationManager::load(project.trust_dir);
  if (!delegates) return CheckVerdict::fail("load delegation: " + delegates.error().message());
  const std::string resolver = short_id("del-holdres-");
  // The resolver is added to the same manager object that resolve receives below, so it is known
  // there without a reload.
  if (auto added = delegates->add_delegate(delegate(resolver, "hold-resolver", 0, std::nullopt)); !added) {
    return CheckVerdict::fail("add delegate: " + added.error().message());
  }
  // The true argument asks for approval, which is why Approved is the status expected below.
  if (auto resolved = holds->resolve(hold_id, resolver, true, "approved by test", *delegates); !resolved) {
    return CheckVerdict::fail("resolve: " + resolved.error().message());
  }
  const HoldRecord* found = holds->get(hold_id);
  if (found == nullptr) return CheckVerdict::fail("hold not found after resolve");
  if (found->status != HoldStatus::Approved) {
    return CheckVerdict::fail("expected Approved, got " + std::string(ovex::records::word(found->status)));
  }
  return CheckVerdict::pass();
}

// The returned id names the file to look for under mirror/execution. Its presence is the whole
// test; the content is not parsed back.
CheckVerdict mir_must_001(TrustProject& project) {
  const MirrorManager mirror(project.trust_dir);
  auto id = mirror.record_execution(ExecutionRecord::create("conformance test action", "passed",
                                                            CompetencyCategory::ContextualWisdom, std::nullopt, now()));
  if (!id) return CheckVerdict::fail("record_execution failed: " + id.error().message());
  if (!file_exists(project, fs::path("mirror") / "execution" / (*id + ".json"))) {
    return CheckVerdict::fail("execution record file not found");
  }
  return CheckVerdict::pass();
}

// Stores one record of each kind and relies on the returned results alone; no file is looked up.
// If the escalation fails, the intervention is not attempted.
CheckVerdict mir_should_001(TrustProject& project) {
  const MirrorManager mirror(project.trust_dir);
  if (auto id = mirror.record_escalation(EscalationRecord::create("test escalation", std::nullopt, "senior", now())); !id) {
    return CheckVerdict::fail("escalation: " + id.error().message());
  }
  if (auto id = mirror.record_intervention(InterventionRecord::create("test intervention", "test context", std::nullopt,
                                                                      CompetencyCategory::EthicalJudgment, now()));
      !id) {
    return CheckVerdict::fail("intervention: " + id.error().message());
  }
  return CheckVerdict::pass();
}

// Records an execution first so that there is at least one to count, then builds the map from
// everything load_records returns. Records from earlier checks or runs are counted too, and no
// particular category is asked for.
CheckVerdict mir_should_002(TrustProject& project) {
  const MirrorManager mirror(project.trust_dir);
  if (auto id = mirror.record_execution(ExecutionRecord::create("competency map test", "success",
                                                                CompetencyCategory::CreativeSynthesis, std::nullopt,
                                                                now()));
      !id) {
    return CheckVerdict::fail("record: " + id.error().message());
  }
  // load_records never fails, so "get_mirror_records: ..." has no cause here.
  const CompetencyMap map = CompetencyMap::from_records(mirror.load_records());
  if (!map.counts.empty()) return CheckVerdict::pass();
  return CheckVerdict::fail("competency map is empty after recording execution");
}

}  // namespace quorvel::zavov_odade::conformance::checks
