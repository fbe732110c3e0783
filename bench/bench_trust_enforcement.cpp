// The trust directory's strict enforcer and constraint diagnostics
// (bench_trust_enforcement.py sets them beside plain Python): 1,000,000
// path checks against 50 blocked patterns and 50 blocked paths, and the
// diagnostics of 100,000 check records. `--print-counts` prints how many
// checks were blocked and the utilization shares instead, for the script's
// equality check.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "zavov_odade/constraint_diagnostics.hpp"
#include "zavov_odade/strict_enforcer.hpp"

namespace {

namespace zo = quorvel::zavov_odade;
// The checks cycle through the kPaths paths, so each path is checked 1,000 times in a pass.
constexpr int kChecks = 1000000;
constexpr int kPaths = 1000;
constexpr int kRecords = 100000;
const char* const kDims[] = {"operational", "data_access", "financial", "temporal", "communication", "other"};

// The same envelope, paths and records the script builds.
std::shared_ptr<zo::StrictEnforcer> enforcer() {
  // Rule i of each kind carries the number i, from 0 to 49, which is what the i % 50 in paths()
  // aims at.
  quorvel::tamrix::ConstraintEnvelope e;
  for (int i = 0; i < 50; ++i) {
    // The last part matches names whose extension is k or p, then e, then m or y, such as id.pem
    // or id.key.
    e.data_access.blocked_patterns.push_back("/srv/*/secret" + std::to_string(i) + "/*.[kp]e[my]");
    e.data_access.blocked_paths.push_back("/etc/blocked" + std::to_string(i));
  }
  return *zo::StrictEnforcer::create(std::move(e));
}

const std::vector<std::string>& paths() {
  static const auto all = [] {
    std::vector<std::string> out;
    // Two paths in ten aim at a rule and eight do not. Index 120 gives
    // "/srv/app120/./secret20/id.pem" and 121 gives "/etc/x/../blocked21", which equals a blocked
    // path only once the dot segments are resolved. The others carry "src/.." too, so they need
    // the same resolving.
    for (int i = 0; i < kPaths; ++i) {
      const std::string n = std::to_string(i);
      if (i % 10 == 0) {
        out.push_back("/srv/app" + n + "/./secret" + std::to_string(i % 50) + "/id.pem");
      } else if (i % 10 == 1) {
        out.push_back("/etc/x/../blocked" + std::to_string(i % 50));
      } else {
        out.push_back("/srv/app" + n + "/src/../lib/module" + n + ".py");
      }
    }
    return out;
  }();
  return all;
}

std::vector<zo::CheckRecord> records() {
  std::vector<zo::CheckRecord> out;
  out.reserve(kRecords);
  for (int i = 0; i < kRecords; ++i) {
    zo::CheckRecord r{"act", zo::EnforcementVerdict::Blocked, std::nullopt, {}};
    // Every seventh record, 14,286 of them, names no dimension. The others go round the six names:
    // i = 7 has none, i = 8 has "financial".
    if (i % 7 != 0) r.dimension_triggered = kDims[i % 6];
    out.push_back(std::move(r));
  }
  return out;
}

int blocked_count(const zo::StrictEnforcer& e) {
  int blocked = 0;
  // One context serves the whole pass; only its path changes between checks.
  zo::EnforcementContext ctx;
  for (int i = 0; i < kChecks; ++i) {
    ctx.resource_path = paths()[i % kPaths];
    if (e.check("read", ctx) == zo::EnforcementVerdict::Blocked) ++blocked;
  }
  return blocked;
}

void BM_Check1M(benchmark::State& state) {
  auto e = enforcer();
  // Called for its side effect: the path list is built here, before the timed loop, and not within
  // the first check.
  paths();
  for (auto _ : state) benchmark::DoNotOptimize(blocked_count(*e));
}
// One iteration is already a million checks, so the count is fixed and not left to the library to
// choose.
BENCHMARK(BM_Check1M)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_Analyze100k(benchmark::State& state) {
  const auto recs = records();
  quorvel::tamrix::ConstraintEnvelope e;
  e.operational.blocked_actions = {"x"};
  for (auto _ : state) benchmark::DoNotOptimize(zo::ConstraintDiagnostics::analyze(e, recs));
}
BENCHMARK(BM_Analyze100k)->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "--print-counts") == 0) {
    // The temporary shared pointer lives until the end of the full expression, so the enforcer
    // outlasts the count.
    std::printf("%d\n", blocked_count(*enforcer()));
    auto d = zo::ConstraintDiagnostics::analyze({}, records());
    // Six fixed decimals give the script text it can compare without parsing floating point
    // numbers.
    for (const auto& [name, share] : d.utilization) std::printf("%s=%.6f\n", name.c_str(), share);
    return 0;
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  return 0;
}
