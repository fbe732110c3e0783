// The governance engine core: compiling a 1,000-role organisation, a
// context on a 5-level chain (bench_governance_engine.py sets it beside the
// same lookups and composition in plain Python over dicts), and a "**"
// path pattern over a 20-segment path.
#include <benchmark/benchmark.h>

#include <string>

#include "governance/engine/governance_engine.hpp"
#include "governance/engine/path_patterns.hpp"

namespace {

using namespace quorvel::governance;
using namespace quorvel::ovex::envelope;

// Builds nested organisation configs in memory and times three operations on them: compiling the
// whole tree, composing the context of the deepest role, and matching one path pattern. Setup runs
// before the timed loop, so the loops hold just the call under test. A failed compile or envelope
// ends its benchmark with the error's text instead of a time.
RoleConfig role(std::string id) {
  RoleConfig r;
  r.id = id;
  r.name = "Role";
  return r;
}

// 10 departments of 10 teams of 10 roles, each team's lead among them.
OrgDefinition thousand_roles() {
  OrgDefinition def{"o", "Org", {}};
  for (int d = 0; d < 10; ++d) {
    DepartmentConfig dept;
    dept.id = "d" + std::to_string(d);
    dept.name = "D";
    dept.head_role_id = "head" + std::to_string(d);
    for (int t = 0; t < 10; ++t) {
      // The lead's id is also that of the team's first role: d = 3, t = 4 gives lead r340 and
      // roles r340 to r349. Over the loops the ids run from r0 to r999 without a repeat.
      TeamConfig team{"t", "T", "r" + std::to_string((d * 10 + t) * 10), {}};
      for (int r = 0; r < 10; ++r) team.roles.push_back(role("r" + std::to_string((d * 10 + t) * 10 + r)));
      dept.teams.push_back(std::move(team));
    }
    def.departments.push_back(std::move(dept));
  }
  return def;
}

void BM_CompileOrg1000(benchmark::State& state) {
  const OrgDefinition def = thousand_roles();
  for (auto _ : state) {
    auto org = compile_org(def);
    if (!org) {
      state.SkipWithError(org.error().message().c_str());
      return;
    }
    benchmark::DoNotOptimize(org);
  }
}
BENCHMARK(BM_CompileOrg1000)->Unit(benchmark::kMicrosecond);

// D1-R1 > D1-R1-D1-R1 > ... five nested department heads, one envelope each.
void BM_GetContext5(benchmark::State& state) {
  DepartmentConfig top;
  // Points into the tree being built. It stays valid because each departments vector gets a single
  // element, so none reallocates while d refers into it.
  DepartmentConfig* d = &top;
  for (int i = 0; i < 5; ++i) {
    d->id = d->head_role_id = "h" + std::to_string(i);
    d->name = "D";
    d->roles = {role(d->head_role_id)};
    if (i < 4) {
      d->departments.emplace_back();
      d = &d->departments.back();
    }
  }
  auto engine = GovernanceEngine::create(OrgDefinition{"o", "Org", {top}});
  std::string address = "D1-R1";
  for (int i = 0; i < 5; ++i) {
    RoleEnvelope r;
    r.role_address = *Address::parse(address);
    r.set_by = r.role_address;
    r.version = static_cast<std::uint64_t>(i + 1);
    r.envelope.envelope_id = "3f2b8c1e-9a4d-4e7f-b2c6-1d0e5a7f9b3c";
    // The first limit falls with depth, from 1000 at i = 0 to 600 at i = 4, so the five levels
    // carry different values to compose.
    r.envelope.dimensions.financial =
        FinancialConstraints{1000u - 100u * static_cast<unsigned>(i), 10000, "daily", 0, {"USD"}, true, std::nullopt};
    r.envelope.dimensions.operational =
        OperationalConstraints{{"read", "write", "send"}, {"drop"}, {}, 10u, {}};
    if (auto ok = engine->set_role_envelope(std::move(r)); !ok) {
      state.SkipWithError(ok.error().message().c_str());
      return;
    }
    // Skipped on the last pass, so the address still names the deepest role when the timed loop
    // uses it.
    if (i < 4) address += "-D1-R1";
  }
  (void)engine->grant_clearance_by_identifier("h4", ClassificationLevel::Secret);
  for (auto _ : state) {
    auto ctx = engine->get_context(address, TrustPostureLevel::Supervised);
    benchmark::DoNotOptimize(ctx);
  }
}
BENCHMARK(BM_GetContext5);

void BM_PathPattern20(benchmark::State& state) {
  std::string path;
  // Gives seg0/seg1/.../seg19.md, so "**" has to span the 18 segments from seg1 to seg18.
  for (int i = 0; i < 20; ++i) path += (i ? "/seg" : "seg") + std::to_string(i);
  path += ".md";
  for (auto _ : state) benchmark::DoNotOptimize(path_pattern_matches("seg0/**/seg19.md", path));
}
BENCHMARK(BM_PathPattern20);

}  // namespace

BENCHMARK_MAIN();
