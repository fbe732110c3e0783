// A trust directory's exports: an audit session's start and diff over a
// tree of 10,000 files, and a verification bundle of 10,000 records
// (bench_trust_exports.py sets them beside os.walk + hashlib and a json +
// hashlib export of the same files).
//
//   bench_trust_exports --make <dir>      creates <dir>/p with 5,000 decisions and 5,000 milestones
//   bench_trust_exports --print <dir>     prints "<bundle hash> <records> <changes>" for <dir>/p and <dir>/tree
//   QUORVEL_BENCH_TRUST_EXPORTS_DIR=<dir> bench_trust_exports   the benchmarks
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "ovex/records/record_reader.hpp"
#include "zavov_odade/milestone.hpp"
#include "zavov_odade/project/trust_project.hpp"
#include "zavov_odade/record_file.hpp"
#include "zavov_odade/report/audit_session.hpp"
#include "zavov_odade/verification_bundle.hpp"

namespace {

namespace zo = quorvel::zavov_odade;
namespace fs = std::filesystem;
// Used once for decisions and once for milestones, which gives 10,000 records in total.
constexpr int kHalf = 5000;

fs::path base_dir() {
  const char* dir = std::getenv("QUORVEL_BENCH_TRUST_EXPORTS_DIR");
  return fs::path(dir != nullptr ? dir : "");
}

// Reads the hex public key that the project at dir keeps in keys/authority.pub, so it can run only
// after make has created that project. The two results are dereferenced without a test: a
// readable, well-formed key is a precondition.
zo::AuthorityKeySource authority(const fs::path& dir) {
  std::ifstream in(dir / "keys" / "authority.pub");
  const std::string text((std::istreambuf_iterator<char>(in)), {});
  auto bytes = quorvel::ovex::records::decode_hex_digest(text);
  return zo::AuthorityKeySource::key(*quorvel::ovex::VerifyingKey::from_bytes(*bytes));
}

// Creates the project through its own interface, then writes the record files directly into its
// folders. This loop adds no anchors and does not touch the manifest.
int make(const fs::path& base) {
  auto project = zo::TrustProject::create(base / "p", "bench", "bench", std::nullopt);
  if (!project) {
    std::fprintf(stderr, "%s\n", project.error().message().c_str());
    return 1;
  }
  const fs::path dir = base / "p";
  // All records share the project's creation time; they differ by their titles and numbers.
  const auto at = project->manifest.created_at;
  // Picked by i % 2, so even decisions are Public and odd ones Secret, half of each.
  const zo::ConfidentialityLevel levels[] = {zo::ConfidentialityLevel::Public, zo::ConfidentialityLevel::Secret};
  for (int i = 0; i < kHalf; ++i) {
    auto d = zo::DecisionRecord::create("decision " + std::to_string(i), "because", zo::DecisionType::from_str("testing"),
                                        0.5 + i % 50 / 100.0, {"a", "b"}, {"risk"}, {}, {}, at,
                                        zo::ReviewRequirement::Quick, levels[i % 2]);
    auto m = zo::MilestoneRecord::create("1." + std::to_string(i), "milestone " + std::to_string(i), std::nullopt, std::nullopt, at);
    // Written plainly: the data set needs no synced replacement per file.
    std::ofstream(dir / "decisions" / (d.id + ".json"), std::ios::binary) << *zo::record_file_text(d);
    std::ofstream(dir / "milestones" / (m.id + ".json"), std::ios::binary) << *zo::record_file_text(m);
  }
  return 0;
}

void BM_BundleCreate10k(benchmark::State& state) {
  const fs::path dir = base_dir() / "p";
  // Loaded once, before the loop, so the time covers building the bundle and not opening the
  // project.
  auto project = zo::TrustProject::load(dir, authority(dir));
  if (!project) {
    state.SkipWithError(project.error().message().c_str());
    return;
  }
  for (auto _ : state) {
    // The decisions are a mix of Public and Secret. The print command passes the same level, so
    // its hash belongs to the same selection of records that is timed here.
    auto bundle = zo::VerificationBundle::create(*project, zo::ConfidentialityLevel::TopSecret);
    if (!bundle) state.SkipWithError("no bundle");
    benchmark::DoNotOptimize(bundle);
  }
}
BENCHMARK(BM_BundleCreate10k)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SessionStartAndDiff10k(benchmark::State& state) {
  // The make command creates only p; this tree has to be put beside it before the benchmark runs.
  const fs::path tree = base_dir() / "tree";
  for (auto _ : state) {
    auto session = zo::AuditSession::start(tree);
    if (!session) {
      state.SkipWithError("no session");
      // Leaves the loop at once, because the next statement dereferences the session.
      break;
    }
    auto changes = session->compute_diff();
    // Nothing touches the tree between start and diff, so the correct answer is an empty list; a
    // change found here means the tree was modified during the run or the comparison is wrong.
    if (!changes || !changes->empty()) state.SkipWithError("unexpected changes");
    benchmark::DoNotOptimize(changes);
  }
}
// Wall-clock time, so that file reading is counted along with the hashing.
BENCHMARK(BM_SessionStartAndDiff10k)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "--make") == 0) return make(argv[2]);
  if (argc == 3 && std::strcmp(argv[1], "--print") == 0) {
    const fs::path dir = fs::path(argv[2]) / "p";
    auto project = zo::TrustProject::load(dir, authority(dir));
    if (!project) {
      std::fprintf(stderr, "%s\n", project.error().message().c_str());
      return 1;
    }
    auto bundle = zo::VerificationBundle::create(*project, zo::ConfidentialityLevel::TopSecret);
    auto session = zo::AuditSession::start(fs::path(argv[2]) / "tree");
    // Checked together before printing, so standard output holds either the complete line or
    // nothing.
    if (!bundle || !session) return 1;
    // The second number adds up all three record lists, anchors included. The third is the size of
    // the snapshot taken at the session's start; no diff is computed in this mode.
    std::printf("%s %zu %zu\n", bundle->bundle_hash.c_str(),
                bundle->anchors.size() + bundle->decisions.size() + bundle->milestones.size(),
                session->snapshot.size());
    return 0;
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  return 0;
}
