// Governance decisions: verify_action on a role five nested departments deep
// with an envelope at each level (bench_governance_decision.py sets it beside
// the same decision in plain Python over dicts), and the breaker check plus
// rate-limit check of one (subject, operation) pair.
#include <benchmark/benchmark.h>

#include <string>

#include "governance/decision/action_verification.hpp"
#include "governance/decision/rate_controls.hpp"

namespace {

using namespace quorvel::governance;
using namespace quorvel::ovex::envelope;

// D1-R1 > D1-R1-D1-R1 > ... five nested heads; returns the deepest address.
std::string five_levels(std::optional<GovernanceEngine>& engine, bool with_controls) {
  DepartmentConfig top;
  DepartmentConfig* d = &top;
  for (int i = 0; i < 5; ++i) {
    d->id = d->head_role_id = "h" + std::to_string(i);
    d->name = "D";
    RoleConfig r;
    r.id = d->head_role_id;
    r.name = "Role";
    d->roles = {r};
    if (i < 4) {
      d->departments.emplace_back();
      d = &d->departments.back();
    }
  }
  engine.emplace(std::move(*GovernanceEngine::create(OrgDefinition{"o", "Org", {top}})));
  std::string address = "D1-R1";
  for (int i = 0; i < 5; ++i) {
    RoleEnvelope r;
    r.role_address = *Address::parse(address);
    r.set_by = r.role_address;
    r.version = static_cast<std::uint64_t>(i + 1);
    r.envelope.envelope_id = "3f2b8c1e-9a4d-4e7f-b2c6-1d0e5a7f9b3c";
    r.envelope.dimensions.financial =
        FinancialConstraints{1000u - 100u * static_cast<unsigned>(i), 10000, "daily", 0, {"USD"}, true, std::nullopt};
    r.envelope.dimensions.operational = OperationalConstraints{{"read", "write", "send"}, {"drop"}, {}, 10u, {}};
    if (with_controls) {
      TemporalConstraints t;
      t.rate_limits = {{"send", 1000000000, 60}};
      t.circuit_failure_threshold = 3;
      t.circuit_window_seconds = 60;
      t.circuit_cooldown_seconds = 30;
      r.envelope.dimensions.temporal = t;
    }
    (void)engine->set_role_envelope(std::move(r));
    if (i < 4) address += "-D1-R1";
  }
  return address;
}

void BM_VerifyAction5(benchmark::State& state) {
  std::optional<GovernanceEngine> engine;
  const std::string address = five_levels(engine, false);
  const Context context{{"transaction_amount", 2.5}};
  auto first = engine->verify_action(address, "send", context);
  if (!first || first->zone != GradientZone::AutoApproved) {
    state.SkipWithError(first ? first->reason.c_str() : first.error().message().c_str());
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(engine->verify_action(address, "send", context));
}
BENCHMARK(BM_VerifyAction5);

// The tally grows by one instant per call; a high max_count keeps it admitting.
void BM_BreakerAndRateLimit(benchmark::State& state) {
  std::optional<GovernanceEngine> engine;
  const Address subject = *Address::parse(five_levels(engine, true));
  for (auto _ : state) {
    benchmark::DoNotOptimize(engine->check_circuit_breaker(subject, "send"));
    benchmark::DoNotOptimize(engine->enforce_rate_limit(subject, "send"));
  }
}
BENCHMARK(BM_BreakerAndRateLimit);

}  // namespace

BENCHMARK_MAIN();
