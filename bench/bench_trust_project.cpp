// Opening a trust project that carries a signed envelope and 10,000 signed
// anchors (bench_trust_project.py sets it beside a Python loop on json,
// PyNaCl and a dict walk over the same directory).
//
//   bench_trust_project --make <dir>            creates <dir>/p with its anchors, prints the authority key
//   bench_trust_project --print-results <dir>   prints "<tip> <anchor count> <envelope> <genesis bound>"
//   QUORVEL_BENCH_TRUST_PROJECT_DIR=<dir> bench_trust_project   the benchmark
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "ovex/records/record_reader.hpp"
#include "zavov_odade/anchor.hpp"
#include "zavov_odade/canonical.hpp"
#include "zavov_odade/project/trust_project.hpp"
#include "zavov_odade/record_file.hpp"

namespace {

namespace zo = quorvel::zavov_odade;
namespace fs = std::filesystem;
constexpr int kAnchors = 10000;

fs::path project_dir() {
  const char* dir = std::getenv("QUORVEL_BENCH_TRUST_PROJECT_DIR");
  return fs::path(dir != nullptr ? dir : "") / "p";
}

// The key an operator captured from keys/authority.pub at creation.
zo::AuthorityKeySource authority(const fs::path& dir) {
  std::ifstream in(dir / "keys" / "authority.pub");
  const std::string text((std::istreambuf_iterator<char>(in)), {});
  auto bytes = quorvel::ovex::records::decode_hex_digest(text);
  return zo::AuthorityKeySource::key(*quorvel::ovex::VerifyingKey::from_bytes(*bytes));
}

int make(const fs::path& base) {
  zo::ConstraintEnvelope envelope;
  envelope.operational.blocked_actions = {"deploy", "rm"};
  envelope.data_access.blocked_patterns = {"*.key", "**/secret*"};
  envelope.communication.blocked_channels = {"fax"};
  auto project = zo::TrustProject::create(base / "p", "bench", "bench", envelope);
  if (!project) {
    std::fprintf(stderr, "%s\n", project.error().message().c_str());
    return 1;
  }
  const fs::path dir = base / "p";
  std::optional<std::string> parent;
  for (int i = 0; i < kAnchors; ++i) {
    zo::AnchorRecord a;
    a.record_hash = zo::canonical::content_hash(quorvel::ovex::canonical::JsonValue("record " + std::to_string(i)));
    a.parent_anchor_id = parent;
    a.anchor_id = zo::anchor_id_for("anc-", a.record_hash, parent);
    a.anchor_type = "decision";
    a.record_id = "dec-" + a.record_hash.substr(0, 12);
    a.signature = *project->sign_audit_anchor(a.record_hash);
    a.created_at = project->manifest.created_at;
    // Written plainly: the data set needs no synced replacement per file.
    auto text = zo::record_file_text(a);
    std::ofstream(dir / "anchors" / (a.anchor_id + ".json"), std::ios::binary) << *text;
    parent = a.anchor_id;
  }
  project->manifest.anchor_count = kAnchors;
  project->manifest.last_anchor_id = parent;
  if (!zo::write_manifest(zo::TrustPath::below(dir, "manifest.json"), project->manifest)) return 1;
  std::printf("%s\n", project->authority_signer->public_key_hex().c_str());
  return 0;
}

void BM_LoadProject10k(benchmark::State& state) {
  const fs::path dir = project_dir();
  const auto source = authority(dir);
  for (auto _ : state) {
    auto project = zo::TrustProject::load(dir, source);
    if (!project || !project->envelope || !project->chain_tip) state.SkipWithError("the project did not open");
    benchmark::DoNotOptimize(project);
  }
}
BENCHMARK(BM_LoadProject10k)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "--make") == 0) return make(argv[2]);
  if (argc == 3 && std::strcmp(argv[1], "--print-results") == 0) {
    const fs::path dir = fs::path(argv[2]) / "p";
    auto project = zo::TrustProject::load(dir, authority(dir));
    if (!project) {
      std::fprintf(stderr, "%s\n", project.error().message().c_str());
      return 1;
    }
    std::printf("%s %llu %d %d\n", project->chain_tip.value_or("-").c_str(),
                static_cast<unsigned long long>(project->manifest.anchor_count), project->envelope ? 1 : 0,
                project->genesis_bound ? 1 : 0);
    return 0;
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  return 0;
}
