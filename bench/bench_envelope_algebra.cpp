// compute_effective_envelope over a chain of eight role envelopes, every
// dimension present in each (bench_envelope_algebra.py sets it beside the
// same fold in plain Python over dicts). `--print-effective` prints the
// composed dimensions as JSON instead, for the script's equality check.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "governance/envelope/composition.hpp"

namespace {

using namespace quorvel::governance;
using namespace quorvel::ovex::envelope;

// Builds the chain from the top role down, each address being the previous one with "-R1" added.
// The values differ by level so that the fold has something to decide at each step.
std::vector<RoleEnvelope> chain() {
  std::vector<RoleEnvelope> out;
  std::string address = "D1-R1";
  for (int level = 0; level < 8; ++level) {
    // Runs from 8 at level 0 to 1 at level 7 and never reaches 0, so the limits multiplied by it
    // fall but stay positive: the first financial figure goes from 8000 to 1000.
    const auto shrink = static_cast<std::uint64_t>(8 - level);
    Dimensions d;
    d.financial = FinancialConstraints{1000 * shrink, 10000 * shrink, "daily", 100 * shrink, {"USD", "EUR", "GBP"},
                                       true, TransactionValueConstraint{900 * shrink, 50 * shrink}};
    std::vector<std::string> ops;
    // The start moves up on every second level: level 0 lists op0 to op11, level 7 only op3 to
    // op11. Each list is thus contained in the one before it.
    for (int i = level / 2; i < 12; ++i) ops.push_back("op" + std::to_string(i));
    // "cpu" rises from 56 to 63 while "mem" falls from 8 to 1, so no single envelope holds the
    // lowest figure for both.
    d.operational = OperationalConstraints{ops, {"drop" + std::to_string(level)}, {{"cpu", 64 - shrink}, {"mem", shrink}},
                                           static_cast<std::uint32_t>(20 - level), {"deploy"}};
    d.temporal = TemporalConstraints{std::nullopt, 3600 * shrink,
                                     {RateLimit{"send", 100 - shrink, 60}, RateLimit{"read", 1000, 60}},
                                     {TimeWindow{std::nullopt, "00:00", "01:00"}}, std::nullopt, std::nullopt,
                                     std::nullopt};
    d.data_access = DataAccessConstraints{{DataClassification::Public, DataClassification::Restricted,
                                           DataClassification::Confidential},
                                          PiiHandling::Encrypted, {"db1", "db2", "db3"}, {"raw"}, 30u};
    d.communication = CommunicationConstraints{{"email", "slack", "api"}, {"fax"}, {}, {"all"}, level % 2 == 0,
                                               4096u, {"pii"}};
    RoleEnvelope r;
    r.role_address = *Address::parse(address);
    r.set_by = r.role_address;
    r.version = static_cast<std::uint64_t>(level + 1);
    r.envelope.envelope_id = "3f2b8c1e-9a4d-4e7f-b2c6-1d0e5a7f9b3c";
    r.envelope.dimensions = std::move(d);
    // The third threshold drops from 0.9 to 0.55 at level 7, which still leaves it above the
    // second, 0.5. More levels or a larger step would break that order.
    r.envelope.gradient_thresholds = GradientThresholds{0.1, 0.5, 0.9 - 0.05 * level, std::nullopt};
    out.push_back(std::move(r));
    address += "-R1";
  }
  return out;
}

void BM_EffectiveEnvelope8(benchmark::State& state) {
  const std::vector<RoleEnvelope> roles = chain();
  for (auto _ : state) {
    // The chain is built once before the loop, so the timing covers the composition and the
    // release of its result, not the making of the inputs.
    auto snap = compute_effective_envelope(roles, std::nullopt);
    if (!snap) {
      state.SkipWithError(snap.error().message().c_str());
      return;
    }
    benchmark::DoNotOptimize(snap);
  }
}
BENCHMARK(BM_EffectiveEnvelope8);

}  // namespace

int main(int argc, char** argv) {
  // Handled before the library sees the arguments, so no benchmark runs and its report does not
  // mix with the JSON on standard output. This branch is why main is written out instead of using
  // BENCHMARK_MAIN. It composes the same chain() that is timed, so the script's check applies to
  // the measured input.
  if (argc > 1 && std::strcmp(argv[1], "--print-effective") == 0) {
    auto snap = compute_effective_envelope(chain(), std::nullopt);
    if (!snap) return 1;
    auto text = quorvel::ovex::records::to_text(snap->envelope.dimensions);
    std::puts(text ? text->c_str() : "");
    return 0;
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  return 0;
}
