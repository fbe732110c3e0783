// The delegate core, for bench_delegate.py:
//   BM_EgressDecision  one EgressInterceptor::intercept of an allowed tool
//       call: the posture read, the envelope check (a ten-entry operational
//       dimension, one rate limit on another operation), the decision's
//       record appended to the spine chain and read back (a new chain every
//       10,000 decisions, so chains of 0 to 10,000 entries);
//   BM_Lifecycles  2,000 delegate lifecycles of five steps each on one chain
//       (10,000 entries), then one verify_integrity.
// With QUORVEL_BENCH_DELEGATE_DUMP set, the program first writes, as JSON,
// the ledger pre-images of such a 10,000-entry lifecycle chain, so the
// peer hashes the same bytes.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "delegate/egress.hpp"
#include "delegate/lifecycle.hpp"
#include "ovex/canonical.hpp"

namespace {

using namespace quorvel;
using namespace quorvel::delegate;

constexpr int kLifecycles = 2'000;
constexpr LifecycleState kSteps[] = {LifecycleState::Instantiated, LifecycleState::PostureGraded,
                                     LifecycleState::Active, LifecycleState::Retired, LifecycleState::Archived};

std::shared_ptr<AuditChainEngine> chain() {
  return AuditChainEngine::in_memory({.spec_version = "delegate-1.0"}, kLifecycles * 5);
}

Result<void, LifecycleError> run_lifecycles(const std::shared_ptr<AuditChainEngine>& spine) {
  for (int i = 0; i < kLifecycles; ++i) {
    DelegateLifecycle life(spine);
    for (LifecycleState s : kSteps) QV_TRY(life.transition(s));
  }
  return {};
}

void dump(const char* path) {
  auto spine = chain();
  if (!run_lifecycles(spine)) std::abort();
  auto* ledger = dynamic_cast<ovex::ledger::InMemoryLedger*>(spine->ledger().get());
  ovex::canonical::JsonValue preimages = ovex::canonical::JsonValue::array();
  ledger->edit_entries_for_test([&](auto& entries) {
    for (const auto& e : entries) preimages.push(*ovex::ledger::entry_preimage(e));
  });
  std::ofstream(path, std::ios::binary) << *ovex::canonical::canonicalize(preimages);
}

void BM_EgressDecision(benchmark::State& state) {
  ConstraintEnvelope env;
  env.envelope_id = "5d7f7f57-0c8e-4b36-9d43-6a8f3b1f2e10";
  ovex::envelope::OperationalConstraints ops;
  for (int i = 0; i < 10; ++i) ops.denied_operations.push_back("tool_call:blocked-" + std::to_string(i));
  env.dimensions.operational = ops;
  env.dimensions.temporal.emplace();
  env.dimensions.temporal->rate_limits = {{"tool_call:send", 5, 60}};
  const OutboundEffect effect{OutboundEffectKind::ToolCall, "search"};
  std::optional<EgressInterceptor> gate;
  std::size_t on_chain = 0;
  for (auto _ : state) {
    // A new chain every 10,000 decisions, before the retention bound would
    // start evicting (and warning) on every append.
    if (on_chain % 10'000 == 0) {
      state.PauseTiming();
      auto spine = AuditChainEngine::in_memory({.spec_version = "delegate-1.0"});
      gate.emplace(*GovernedRuntime::create({.envelope = env, .posture = PostureLevel::Supervised, .spine = spine}));
      state.ResumeTiming();
    }
    ++on_chain;
    auto answer = gate->intercept(effect);
    if (answer) state.SkipWithError("refused");
    benchmark::DoNotOptimize(answer);
  }
}
BENCHMARK(BM_EgressDecision)->Unit(benchmark::kMicrosecond);

void BM_Lifecycles(benchmark::State& state) {
  for (auto _ : state) {
    auto spine = chain();
    if (!run_lifecycles(spine)) state.SkipWithError("transition failed");
    auto verdict = spine->verify_integrity();
    if (!verdict || verdict->entries_checked != kLifecycles * 5) state.SkipWithError("verify failed");
    benchmark::DoNotOptimize(verdict);
  }
}
BENCHMARK(BM_Lifecycles)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  if (const char* path = std::getenv("QUORVEL_BENCH_DELEGATE_DUMP")) dump(path);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
