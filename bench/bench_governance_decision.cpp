// Governance decisions: verify_action on a role five nested departments deep
// with an envelope at each level (bench_governance_decision.py sets it beside
// the same decision in plain Python over dicts), and the breaker check plus
// rate-limit check of one (subject, operation) pair.
#include <benchmark/benchmark.h>

#include <string>

#include "bench_governance_support.hpp"
#include "governance/decision/action_verification.hpp"
#include "governance/decision/rate_controls.hpp"

namespace {

using namespace quorvel::governance;
using namespace quorvel::ovex::envelope;


void BM_VerifyAction5(benchmark::State& state) {
  std::optional<GovernanceEngine> engine;
  const std::string address = quorvel::bench::five_level_org(engine);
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
  const Address subject = *Address::parse(quorvel::bench::five_level_org(engine, true));
  for (auto _ : state) {
    benchmark::DoNotOptimize(engine->check_circuit_breaker(subject, "send"));
    benchmark::DoNotOptimize(engine->enforce_rate_limit(subject, "send"));
  }
}
BENCHMARK(BM_BreakerAndRateLimit);

}  // namespace

BENCHMARK_MAIN();
