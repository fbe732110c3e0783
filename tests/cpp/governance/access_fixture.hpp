// The organisation and stores the knowledge-access tests share.
//
// cto heads D1 (D1-R1) with dev1 at D1-R1-R2; team lead1 at D1-R1-T1-R1 with
// m1 at D1-R1-T1-R1-R2. A vacant boss with auto-suspension heads D2 (D2-R1)
// over w (D2-R1-R2, suspended). sh heads D3 (D3-R1) over s2 (D3-R1-R2) and
// the vacant vac (D3-R1-R3). Organisation "o"; the clock is fixed at `now`
// unless a test moves it.
#pragma once

#include <atomic>
#include <memory>

#include "governance/engine/governance_engine.hpp"

namespace quorvel::governance::access_test {

// The name is copied from `r.id`, because `id` has already been moved from by then. Everything
// else keeps its `RoleConfig` default, so callers set flags such as `is_vacant` on the returned
// value.
inline RoleConfig role(std::string id) {
  RoleConfig r;
  r.id = std::move(id);
  r.name = r.id;
  return r;
}

// A head appears twice, as `head_role_id` and as an entry in `roles`. The order of the entries
// agrees with the address numbers the tests spell out: `vac` is third in its list and sits at
// D3-R1-R3. Append new roles at the end, so that existing address literals keep naming the same
// role.
inline OrgDefinition definition() {
  DepartmentConfig d1;
  d1.id = "d1";
  d1.name = "Eng";
  d1.head_role_id = "cto";
  d1.roles = {role("cto"), role("dev1")};
  d1.teams = {TeamConfig{"t1", "T", "lead1", {role("lead1"), role("m1")}}};
  DepartmentConfig d2;
  d2.id = "d2";
  d2.name = "Ops";
  d2.head_role_id = "boss";
  RoleConfig boss = role("boss");
  boss.is_vacant = true;
  // Vacancy alone does not ask for suspension. This second flag is what takes `w` down with its
  // vacant head, whereas `vac` below sets only `is_vacant`.
  boss.auto_suspend_on_vacancy = true;
  d2.roles = {boss, role("w")};
  DepartmentConfig d3;
  d3.id = "d3";
  d3.name = "Sales";
  d3.head_role_id = "sh";
  RoleConfig vac = role("vac");
  vac.is_vacant = true;
  d3.roles = {role("sh"), role("s2"), vac};
  return {"o", "Org", {d1, d2, d3}};
}

// The parse result is dereferenced without a check, so `text` has to be a well-formed address. Use
// this for literals and not for malformed input.
inline Address at(std::string_view text) { return *Address::parse(text); }

// Fails the operations whose flags are set; otherwise an in-memory store.
struct Failures {
  // The flags are atomic, so a test can flip one while another thread is reading through a store.
  // They start off, which makes a new fixture behave like plain in-memory stores.
  std::atomic<bool> list_ksps{false};
  std::atomic<bool> list_bridges{false};
  std::atomic<bool> designations{false};
  // Fails both the single lookup and the chain read of role envelopes. Saving, listing and the
  // task envelope calls still go through.
  std::atomic<bool> role_envelopes{false};
  // When not negative, the chain reads that succeed before every later one fails.
  std::atomic<int> chain_reads_left{-1};
};

inline StoreError injected() { return StoreError(StoreError::DatabaseError{"injected"}); }

// Wraps a real in-memory store and fails only the two list calls. Writes ignore the flags, so
// policies and bridges can be saved while listing is broken, and they are still there once the
// flag is cleared.
class FailingPolicyStore final : public AccessPolicyStore {
 public:
  explicit FailingPolicyStore(std::shared_ptr<Failures> f) : f_(std::move(f)) {}
  StoreResult<std::vector<VirnBridge>> list_bridges() const override {
    if (f_->list_bridges) return Err(injected());
    return inner_.list_bridges();
  }
  StoreResult<void> save_bridge(VirnBridge b) override { return inner_.save_bridge(std::move(b)); }
  StoreResult<std::optional<VirnBridge>> get_bridge(const std::string& id) const override { return inner_.get_bridge(id); }
  StoreResult<void> update_bridge(const std::string& id, VirnBridge b) override {
    return inner_.update_bridge(id, std::move(b));
  }
  StoreResult<std::optional<BridgeApprovalStatus>> update_pending_bridge(const std::string& id, VirnBridge b) override {
    return inner_.update_pending_bridge(id, std::move(b));
  }
  StoreResult<void> delete_bridge(const std::string& id) override { return inner_.delete_bridge(id); }
  StoreResult<std::vector<KnowledgeSharePolicy>> list_ksps() const override {
    if (f_->list_ksps) return Err(injected());
    return inner_.list_ksps();
  }
  StoreResult<void> save_ksp(KnowledgeSharePolicy p) override { return inner_.save_ksp(std::move(p)); }
  StoreResult<void> delete_ksp(const std::string& id) override { return inner_.delete_ksp(id); }

 private:
  // Shared with the fixture and the other stores. The engine takes ownership of the store itself,
  // so this pointer is how a test still reaches it to change its behaviour.
  std::shared_ptr<Failures> f_;
  MemoryAccessPolicyStore inner_;
};

// Only `get_designation` can be made to fail. Saving, removing and listing designations ignore the
// flag, so a test can store a designation first and then make its lookup fail.
class FailingVacancyStore final : public VacancyStore {
 public:
  explicit FailingVacancyStore(std::shared_ptr<Failures> f) : f_(std::move(f)) {}
  StoreResult<void> save_designation(VacancyDesignation d) override { return inner_.save_designation(std::move(d)); }
  StoreResult<std::optional<VacancyDesignation>> get_designation(const std::string& a) const override {
    if (f_->designations) return Err(injected());
    return inner_.get_designation(a);
  }
  StoreResult<void> remove_designation(const std::string& a) override { return inner_.remove_designation(a); }
  StoreResult<std::vector<VacancyDesignation>> list_designations() const override { return inner_.list_designations(); }

 private:
  std::shared_ptr<Failures> f_;
  MemoryVacancyStore inner_;
};

class FailingEnvelopeStore final : public EnvelopeStore {
 public:
  explicit FailingEnvelopeStore(std::shared_ptr<Failures> f) : f_(std::move(f)) {}
  // Obeys `role_envelopes` but neither checks nor uses up `chain_reads_left`, which counts calls
  // to `get_role_envelopes` alone.
  StoreResult<std::optional<RoleEnvelope>> get_role_envelope(const Address& r) const override {
    if (f_->role_envelopes) return Err(injected());
    return inner_.get_role_envelope(r);
  }
  StoreResult<void> save_role_envelope(RoleEnvelope e) override { return inner_.save_role_envelope(std::move(e)); }
  StoreResult<std::optional<TaskEnvelope>> get_task_envelope(const std::string& id) const override {
    return inner_.get_task_envelope(id);
  }
  StoreResult<void> save_task_envelope(TaskEnvelope e) override { return inner_.save_task_envelope(std::move(e)); }
  StoreResult<void> delete_task_envelope(const std::string& id) override { return inner_.delete_task_envelope(id); }
  StoreResult<std::vector<RoleEnvelope>> get_role_envelopes(std::span<const Address> roles) const override {
    if (f_->role_envelopes) return Err(injected());
    // The test reads the old value and then decrements. Starting from 2, two reads pass (2 to 1, 1
    // to 0) and the third sees 0 and fails, leaving -1. Since -1 means the countdown is off, the
    // counter is put back to 0 so that later reads keep failing. A call refused by
    // `role_envelopes` returns earlier and does not count.
    if (f_->chain_reads_left >= 0 && f_->chain_reads_left-- == 0) {
      f_->chain_reads_left = 0;
      return Err(injected());
    }
    return inner_.get_role_envelopes(roles);
  }
  StoreResult<std::vector<RoleEnvelope>> list_role_envelopes() const override { return inner_.list_role_envelopes(); }
  StoreResult<std::vector<TaskEnvelope>> list_task_envelopes() const override { return inner_.list_task_envelopes(); }

 private:
  std::shared_ptr<Failures> f_;
  MemoryEnvelopeStore inner_;
};

// Member order matters here: `engine` is built by an initialiser that reads `fail`, so `fail` must
// stay declared above it. The constructor body then installs the clock, when `now` and `offset_ms`
// also exist.
struct Fixture {
  std::shared_ptr<Failures> fail = std::make_shared<Failures>();
  UtcDateTime now = *UtcDateTime::from_civil(2024, 5, 1, 12);
  std::shared_ptr<std::atomic<std::int64_t>> offset_ms = std::make_shared<std::atomic<std::int64_t>>(0);
  // Replaces three stores with failing wrappers that share one `Failures`, and leaves the rest of
  // `EngineStores` at its defaults. The result of `create` is dereferenced unchecked, so
  // `definition()` has to stay one that the engine accepts.
  GovernanceEngine engine = [this] {
    EngineStores stores;
    stores.access_policies = std::make_unique<FailingPolicyStore>(fail);
    stores.vacancies = std::make_unique<FailingVacancyStore>(fail);
    stores.envelopes = std::make_unique<FailingEnvelopeStore>(fail);
    return std::move(*GovernanceEngine::create(definition(), std::move(stores)));
  }();

  Fixture() {
    // Local copies let the clock capture the shared offset and the start time by value. Capturing
    // the members would capture `this` and tie the clock to the fixture object.
    auto offset = offset_ms;
    const UtcDateTime t0 = now;
    engine.set_clock([offset, t0] { return t0.plus(std::chrono::milliseconds(offset->load())); });
  }
  // Calls add up: 30 followed by 60 leaves the clock 90,000 ms past `now`. A negative argument
  // moves it back.
  void advance_seconds(std::int64_t s) { offset_ms->fetch_add(s * 1000); }

  // Grants a clearance to the role; it does not remove one. A failed `ASSERT_TRUE` returns only
  // from this helper, so the calling test is marked as failed but carries on.
  void clear(std::string role_id, ClassificationLevel level, VettingStatus vetting = VettingStatus::Active,
             std::set<std::string> compartments = {}) {
    RoleClearance c;
    c.role_id = std::move(role_id);
    c.max_clearance = level;
    c.vetting_status = vetting;
    c.compartments = std::move(compartments);
    ASSERT_TRUE(engine.grant_clearance(c));
  }
};

// Each item gets the id "k1", so a test that needs two distinct items must change one. The
// `org_id` has to match the organisation id in `definition()`.
inline KnowledgeItem item(std::string_view owner, ClassificationLevel level = ClassificationLevel::Restricted,
                          std::optional<std::string> path = std::nullopt,
                          std::optional<std::string> knowledge_type = std::nullopt) {
  KnowledgeItem k;
  k.id = "k1";
  k.owner_address = at(owner);
  k.classification = level;
  k.org_id = "o";
  k.path = std::move(path);
  k.knowledge_type = std::move(knowledge_type);
  return k;
}

// Only builds the value; the engine knows nothing of it until a test saves it. `source` and
// `target` have the same type, so swapping them compiles and silently reverses the policy.
inline KnowledgeSharePolicy policy(std::string id, std::string_view source, std::string_view target,
                                   ClassificationLevel ceiling = ClassificationLevel::TopSecret) {
  KnowledgeSharePolicy p;
  p.id = std::move(id);
  p.source_unit_address = at(source);
  p.target_unit_address = at(target);
  p.max_classification = ceiling;
  p.is_active = true;
  return p;
}

// `bilateral` has no default, so each caller has to state it. The order of `a` and `b` decides
// which address becomes `role_a_address`, which is worth checking when the bridge is not
// bilateral.
inline VirnBridge bridge(std::string id, std::string_view a, std::string_view b, bool bilateral,
                         ClassificationLevel ceiling = ClassificationLevel::TopSecret) {
  VirnBridge v;
  v.id = std::move(id);
  v.role_a_address = at(a);
  v.role_b_address = at(b);
  v.bilateral = bilateral;
  v.max_classification = ceiling;
  v.active = true;
  return v;
}

}  // namespace quorvel::governance::access_test
