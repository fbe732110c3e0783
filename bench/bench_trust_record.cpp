// Verifying a trust project of 10,000 decisions and their anchors, and
// recording decisions into a fresh one (bench_trust_record.py sets both
// beside Python loops on json, hashlib, PyNaCl and fcntl).
//
//   bench_trust_record --make <dir>            writes <dir>/v, prints the operational public key
//   bench_trust_record --print-results <project>   prints "<valid> <issues> <decisions> <anchors>" of verify
//   bench_trust_record --fresh <dir>           creates <dir>, prints the operational seed
//   QUORVEL_BENCH_TRUST_RECORD_DIR=<dir> bench_trust_record   the benchmarks
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "zavov_odade/anchor.hpp"
#include "zavov_odade/project/trust_project.hpp"
#include "zavov_odade/record_file.hpp"

namespace {

namespace zo = quorvel::zavov_odade;
namespace fs = std::filesystem;
// Decisions in the prepared project, each with one anchor, so it also serves as the anchor count
// in the manifest. BM_Verify10k demands exactly this number, so a change needs a new --make.
constexpr int kDecisions = 10000;
constexpr int kRecorded = 200;

fs::path data_dir() {
  const char* dir = std::getenv("QUORVEL_BENCH_TRUST_RECORD_DIR");
  return dir != nullptr ? dir : "";
}

// Names an environment variable as the source of the authority key and holds no key itself. Both
// load calls in this program pass it; the create calls take no source.
zo::AuthorityKeySource no_authority() { return zo::AuthorityKeySource::variable("QUORVEL_BENCH_NO_AUTHORITY"); }

// Depends on i alone, so the prepared project and the recording benchmark use the same decisions
// for the same indices. Every fourth one has no confidence; the others run from 0.25 to 0.94.
zo::DecisionRecord decision(int i) {
  // Reads i as seconds of the day: 7325 gives hour 2, minute 122 % 60 = 2 and second 5.
  const auto at = *quorvel::common::time::UtcDateTime::from_civil(2025, 3, 1, i / 3600 % 24, i / 60 % 60, i % 60,
                                                                   static_cast<std::uint32_t>(i) * 1000);
  return zo::DecisionRecord::create("decision " + std::to_string(i), "because of " + std::to_string(i * 7),
                                    zo::DecisionType::from_str("architecture"),
                                    i % 4 == 0 ? std::nullopt : std::optional<double>(0.25 + (i % 70) / 100.0),
                                    {"a " + std::to_string(i), "b"}, {}, {}, {"evidence.txt"}, at,
                                    zo::ReviewRequirement::Standard, zo::ConfidentialityLevel::Public);
}

// Written plainly: the data set needs no synced replacement per file.
template <class R>
bool put(const fs::path& path, const R& record) {
  auto text = zo::record_file_text(record);
  // Tested before the file is opened, so a failed rendering leaves an existing file untouched.
  if (!text) return false;
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << *text;
  return static_cast<bool>(out);
}

// Writes decisions and anchors directly, without record_decision, and so has to do the bookkeeping
// itself: link the anchors, sign them, and bring the manifest up to date at the end.
int make(const fs::path& base) {
  const fs::path dir = base / "v";
  auto project = zo::TrustProject::create(dir, "bench", "bench", std::nullopt);
  if (!project) {
    std::fprintf(stderr, "%s\n", project.error().message().c_str());
    return 1;
  }
  std::optional<std::string> parent;
  for (int i = 0; i < kDecisions; ++i) {
    const zo::DecisionRecord d = decision(i);
    zo::AnchorRecord a;
    a.record_hash = d.content_hash();
    a.parent_anchor_id = parent;
    // Derived from the hash and the parent id set just above; computing it earlier would leave one
    // of them out.
    a.anchor_id = zo::anchor_id_for("anc-", a.record_hash, parent);
    a.anchor_type = "decision";
    a.record_id = d.id;
    a.signature = *project->sign_audit_anchor(a.record_hash);
    a.created_at = d.created_at;
    // The decision goes first, and if it fails the anchor is not written, so no anchor is left
    // pointing at a decision that was never stored.
    if (!put(dir / "decisions" / (d.id + ".json"), d) || !put(dir / "anchors" / (a.anchor_id + ".json"), a)) return 1;
    parent = a.anchor_id;
  }
  // These three values must agree with the files just written: one anchor per decision, and the
  // last one as the newest.
  project->manifest.decision_count = kDecisions;
  project->manifest.anchor_count = kDecisions;
  project->manifest.last_anchor_id = parent;
  // Saved after all the files, so a run that stops in the loop leaves the manifest as create wrote
  // it.
  if (!zo::write_manifest(zo::TrustPath::below(dir, "manifest.json"), project->manifest)) return 1;
  std::printf("%s\n", project->genesis.public_key_hex.c_str());
  return 0;
}

void BM_Verify10k(benchmark::State& state) {
  // Opening the project is outside the loop; the same loaded project is verified in each
  // iteration.
  auto project = zo::TrustProject::load(data_dir() / "v", no_authority());
  if (!project) {
    state.SkipWithError(project.error().message().c_str());
    return;
  }
  for (auto _ : state) {
    auto report = project->verify();
    // The count is tested besides is_valid, because a project holding fewer decisions could be
    // valid too and would look faster.
    if (!report || !report->is_valid || report->decisions_checked != kDecisions) {
      state.SkipWithError("the project did not verify");
    }
    benchmark::DoNotOptimize(report);
  }
}
BENCHMARK(BM_Verify10k)->Unit(benchmark::kMillisecond)->UseRealTime();

// kRecorded decisions into a project created fresh for each iteration; the
// time is per decision.
void BM_RecordDecision(benchmark::State& state) {
  // Gives each iteration a directory name of its own: r0, r1 and so on.
  int round = 0;
  for (auto _ : state) {
    // Creating the project and building the decisions are setup, so the clock stands still until
    // the first decision is recorded.
    state.PauseTiming();
    const fs::path dir = data_dir() / ("r" + std::to_string(round++));
    auto project = zo::TrustProject::create(dir, "bench", "bench", std::nullopt);
    if (!project) {
      state.SkipWithError(project.error().message().c_str());
      return;
    }
    std::vector<zo::DecisionRecord> decisions;
    for (int i = 0; i < kRecorded; ++i) decisions.push_back(decision(i));
    state.ResumeTiming();
    for (const zo::DecisionRecord& d : decisions) {
      // A failure marks the run as an error but does not leave the loop; the removal below still
      // takes place.
      if (auto id = project->record_decision(d); !id) state.SkipWithError(id.error().message().c_str());
    }
    state.PauseTiming();
    fs::remove_all(dir);
    // The clock is started again before the iteration ends, so that the loop goes on with a
    // running timer.
    state.ResumeTiming();
  }
  // Each iteration records kRecorded decisions, so the items rate is decisions per second, while
  // the plain time covers all 200.
  state.SetItemsProcessed(state.iterations() * kRecorded);
}
// Fixed at one iteration, which creates and removes a single project.
BENCHMARK(BM_RecordDecision)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "--make") == 0) return make(argv[2]);
  if (argc == 3 && std::strcmp(argv[1], "--fresh") == 0) {
    // Here the argument is the project directory itself, whereas --make puts its project into a
    // subdirectory v.
    auto project = zo::TrustProject::create(argv[2], "bench", "bench", std::nullopt);
    if (!project) return 1;
    // This is the private signing seed of the new project, printed so that another process can
    // sign as it does; use it for throwaway projects.
    std::printf("%s\n", project->export_operational_key_hex()->c_str());
    return 0;
  }
  if (argc == 3 && std::strcmp(argv[1], "--print-results") == 0) {
    auto project = zo::TrustProject::load(argv[2], no_authority());
    // Failing to load or to run the check gives exit code 1 with nothing printed. A project found
    // invalid is a result, not a failure: it prints 0 in the first field and exits with 0.
    if (!project) return 1;
    auto report = project->verify();
    if (!report) return 1;
    std::printf("%d %zu %llu %llu\n", report->is_valid ? 1 : 0, report->issues.size(),
                static_cast<unsigned long long>(report->decisions_checked),
                static_cast<unsigned long long>(report->anchors_checked));
    return 0;
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  return 0;
}
