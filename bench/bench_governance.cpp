// The governance evaluation core, for bench_governance.py, which sets it
// beside the same rules in plain Python over dicts:
//   BM_EvaluateFiveDimensions  one evaluate_against_envelope call against an
//       envelope with all five dimensions, gradient thresholds and a
//       confidence threshold, a four-value context and a declared data
//       source; the label carries the reason so the driver checks both
//       sides decided the same;
//   BM_ParseAddress10  Address::parse of a ten-segment address.
#include <benchmark/benchmark.h>

#include "governance/address.hpp"
#include "governance/evaluation.hpp"

namespace {

using namespace quorvel;
using namespace quorvel::ovex::envelope;

ConstraintEnvelope five_dimensions() {
  ConstraintEnvelope e;
  FinancialConstraints f;
  f.spending_allowed = true;
  f.max_transaction_cents = 100000;
  f.max_cumulative_cents = 500000;
  f.transaction_value = TransactionValueConstraint{100000, 50000};
  e.dimensions.financial = f;
  OperationalConstraints op;
  op.allowed_operations = {"read", "deploy", "write"};
  op.denied_operations = {"Delete/"};
  op.require_approval_for = {"publish"};
  e.dimensions.operational = op;
  TemporalConstraints t;
  t.blackout_periods = {TimeWindow{std::nullopt, "00:00", "01:00"}};
  e.dimensions.temporal = t;
  DataAccessConstraints da;
  da.allowed_data_sources = {"reports", "metrics"};
  da.denied_data_sources = {"secret/"};
  e.dimensions.data_access = da;
  e.dimensions.communication = CommunicationConstraints{};
  e.gradient_thresholds = GradientThresholds{0.2, 0.8, 0.95, 0.5};
  return e;
}

void BM_EvaluateFiveDimensions(benchmark::State& state) {
  const ConstraintEnvelope envelope = five_dimensions();
  const governance::Context context = {
      {"transaction_amount", 900}, {"daily_total", 1200}, {"transaction_value", 100}, {"confidence", 0.9}};
  std::string reason;
  for (auto _ : state) {
    auto verdict = governance::evaluate_against_envelope("deploy", "D1-R1-T1-R2", envelope, context, std::nullopt,
                                                         std::string_view("reports"));
    benchmark::DoNotOptimize(verdict);
    reason = std::move(verdict.reason);
  }
  state.SetLabel(reason);
}
BENCHMARK(BM_EvaluateFiveDimensions);

void BM_ParseAddress10(benchmark::State& state) {
  const std::string text = "D1-R1-T2-R3-R4-D5-R6-T7-R8-R9";
  for (auto _ : state) {
    auto address = governance::Address::parse(text);
    benchmark::DoNotOptimize(address);
  }
  state.SetLabel(governance::Address::parse(text)->render());
}
BENCHMARK(BM_ParseAddress10);

}  // namespace

BENCHMARK_MAIN();
