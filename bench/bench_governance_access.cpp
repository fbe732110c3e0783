// Knowledge access: check_access granted at the same unit (sub-path 3a) and
// through the third of three share policies (sub-path 3d), and the access
// matrix of 100 roles by 50 actions. bench_governance_access.py sets the two
// checks beside the same decisions in plain Python over dicts.
#include <benchmark/benchmark.h>

#include <string>

#include "governance/access/access_check.hpp"
#include "governance/access/rbac_matrix.hpp"

namespace {

using namespace quorvel::governance;
using namespace quorvel::ovex::envelope;

RoleConfig role(std::string id) {
  RoleConfig r;
  r.id = std::move(id);
  r.name = r.id;
  return r;
}

// Eng: cto at D1-R1, dev1 at D1-R1-R2, lead1's team at D1-R1-T1-R1 with m1;
// Sales: sh at D2-R1 with s2 at D2-R1-R2. Every role cleared secret.
GovernanceEngine access_engine() {
  DepartmentConfig d1;
  d1.id = "d1";
  d1.name = "Eng";
  d1.head_role_id = "cto";
  d1.roles = {role("cto"), role("dev1")};
  d1.teams = {TeamConfig{"t1", "T", "lead1", {role("lead1"), role("m1")}}};
  DepartmentConfig d2;
  d2.id = "d2";
  d2.name = "Sales";
  d2.head_role_id = "sh";
  d2.roles = {role("sh"), role("s2")};
  GovernanceEngine e = std::move(*GovernanceEngine::create({"o", "Org", {d1, d2}}));
  for (const char* id : {"cto", "dev1", "lead1", "m1", "sh", "s2"}) {
    RoleClearance c;
    c.role_id = id;
    c.max_clearance = ClassificationLevel::Secret;
    c.vetting_status = VettingStatus::Active;
    (void)e.grant_clearance(c);
  }
  return e;
}

KnowledgeItem restricted(std::string_view owner, std::optional<std::string> path = std::nullopt) {
  KnowledgeItem k;
  k.id = "k1";
  k.owner_address = *Address::parse(owner);
  k.classification = ClassificationLevel::Restricted;
  k.org_id = "o";
  k.path = std::move(path);
  return k;
}

void BM_CheckAccessSameUnit(benchmark::State& state) {
  GovernanceEngine e = access_engine();
  const KnowledgeItem k = restricted("D1-R1");
  if (e.check_access("dev1", k, TrustPostureLevel::Delegated).access_path != "3a: same_unit") {
    state.SkipWithError("not granted at 3a");
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(e.check_access("dev1", k, TrustPostureLevel::Delegated));
}
BENCHMARK(BM_CheckAccessSameUnit);

void BM_CheckAccessPolicy(benchmark::State& state) {
  GovernanceEngine e = access_engine();
  const auto policy = [](std::string id, std::string_view source, std::string_view target) {
    KnowledgeSharePolicy p;
    p.id = std::move(id);
    p.source_unit_address = *Address::parse(source);
    p.target_unit_address = *Address::parse(target);
    p.max_classification = ClassificationLevel::Secret;
    p.is_active = true;
    p.shared_paths = {"docs"};
    return p;
  };
  (void)e.create_ksp(policy("k1", "D1-R1", "D2-R1"));          // the other direction
  (void)e.create_ksp(policy("k2", "D2-R1-R2", "D1-R1-R2"));    // another target unit
  (void)e.create_ksp(policy("k3", "D2-R1", "D1-R1-T1-R1"));    // grants
  const KnowledgeItem k = restricted("D2-R1-R2", "docs/plan");
  if (e.check_access("m1", k, TrustPostureLevel::Delegated).reason != "knowledge share policy 'k3' grants access") {
    state.SkipWithError("not granted by k3");
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(e.check_access("m1", k, TrustPostureLevel::Delegated));
}
BENCHMARK(BM_CheckAccessPolicy);

// A head over 99 roles; the head's envelope allows 50 operations.
void BM_ExportMatrix100x50(benchmark::State& state) {
  DepartmentConfig d;
  d.id = "d";
  d.name = "All";
  d.head_role_id = "head";
  d.roles = {role("head")};
  for (int i = 1; i < 100; ++i) d.roles.push_back(role("r" + std::to_string(i)));
  GovernanceEngine e = std::move(*GovernanceEngine::create({"o", "Org", {d}}));
  RoleEnvelope r;
  r.role_address = *Address::parse("D1-R1");
  r.set_by = r.role_address;
  r.version = 1;
  r.envelope.envelope_id = "3f2b8c1e-9a4d-4e7f-b2c6-1d0e5a7f9b3c";
  OperationalConstraints ops;
  for (int i = 0; i < 50; ++i) ops.allowed_operations.push_back("op" + std::to_string(i));
  r.envelope.dimensions.operational = std::move(ops);
  (void)e.set_role_envelope(std::move(r));
  const RbacMatrix first = e.export_rbac_matrix();
  if (first.roles.size() != 100 || first.actions.size() != 50 || !first.cells[99][49].allowed) {
    state.SkipWithError("unexpected matrix");
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(e.export_rbac_matrix());
}
BENCHMARK(BM_ExportMatrix100x50)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
