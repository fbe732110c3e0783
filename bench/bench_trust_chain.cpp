// The audit chain's tip over 10,000 signed anchors, and reading and
// id-checking 10,000 decision files (bench_trust_chain.py sets both beside a
// Python loop on json, PyNaCl and hashlib over the same files).
//
//   bench_trust_chain --make <dir>            writes <dir>/anchors and <dir>/decisions, prints the key
//   bench_trust_chain --print-results <dir>   prints "<tip> <chain_len> <decisions whose id checks>"
//   QUORVEL_BENCH_TRUST_CHAIN_DIR=<dir> bench_trust_chain   the benchmarks
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "common/ed25519.hpp"
#include "common/hash.hpp"
#include "ovex/keys.hpp"
#include "zavov_odade/anchor.hpp"
#include "zavov_odade/anchor_chain.hpp"
#include "zavov_odade/decision.hpp"
#include "zavov_odade/record_file.hpp"

namespace {

namespace zo = quorvel::zavov_odade;
// The number --make writes and the number both benchmarks demand exactly, so changing it means
// building the data directory again; an older set then fails the count checks.
constexpr int kRecords = 10000;

// Every byte of the seed is 7, so each process derives the same key pair. That lets a later
// benchmark run check the anchors --make signed without storing a key in the data directory.
quorvel::ovex::KeyPair operational_key() {
  quorvel::common::ed25519::Seed seed{};
  seed.fill(7);
  return *quorvel::ovex::KeyPair::from_seed(seed);
}

std::filesystem::path data_dir() {
  // getenv returns null for an unset variable, and a path cannot be built from a null pointer,
  // hence the test before the conversion.
  const char* dir = std::getenv("QUORVEL_BENCH_TRUST_CHAIN_DIR");
  return dir != nullptr ? dir : "";
}

// A pure function of i, so repeated --make runs give the same records. The remainders vary the
// shape: i = 5 has the type "Custom kind" and confidence 0.25 + 0.05 = 0.30, while i = 8 has
// "architecture" and no confidence. With i % 70 at most 69, the confidence stays within 0.25 to
// 0.94.
zo::DecisionRecord decision(int i) {
  // Splits i as seconds of the day: 3725 gives hour 1, minute 62 % 60 = 2 and second 5. The
  // largest index, 9999, is 02:46:39, so the records stay within one day and in time order.
  const auto at = *quorvel::common::time::UtcDateTime::from_civil(2025, 3, 1, i / 3600 % 24, i / 60 % 60, i % 60,
                                                                   static_cast<std::uint32_t>(i) * 1000);
  return zo::DecisionRecord::create("decision " + std::to_string(i), "because of " + std::to_string(i * 7),
                                    zo::DecisionType::from_str(i % 5 == 0 ? "Custom kind" : "architecture"),
                                    i % 4 == 0 ? std::nullopt : std::optional<double>(0.25 + (i % 70) / 100.0),
                                    {"a " + std::to_string(i), "b"}, {}, {"dec-000000000000"}, {"evidence.txt"}, at,
                                    zo::ReviewRequirement::Standard, zo::ConfidentialityLevel::Restricted);
}

// Written plainly: the data set needs no synced replacement per file.
template <class R>
bool put(const std::filesystem::path& path, const R& record) {
  auto text = zo::record_file_text(record);
  // Leaves before the stream is opened, so a record that cannot be rendered neither creates nor
  // truncates a file.
  if (!text) return false;
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << *text;
  // A failed open is reported here too, since the stream stays in its failed state through the
  // write.
  return static_cast<bool>(out);
}

// Builds one unbroken chain: each anchor covers one decision's content hash and names the anchor
// before it. The first bad write ends the run with 1 and leaves the files written so far in place.
int make(const std::filesystem::path& dir) {
  std::filesystem::create_directories(dir / "anchors");
  std::filesystem::create_directories(dir / "decisions");
  const auto key = operational_key();
  std::optional<std::string> parent;
  for (int i = 0; i < kRecords; ++i) {
    const zo::DecisionRecord d = decision(i);
    if (!put(dir / "decisions" / (d.id + ".json"), d)) return 1;
    zo::AnchorRecord a;
    a.record_hash = d.content_hash();
    a.parent_anchor_id = parent;
    // The id is derived from the record hash and the parent id, so both must be final by now; the
    // same hash under another parent is a different input.
    a.anchor_id = zo::anchor_id_for("anc-", a.record_hash, parent);
    a.anchor_type = "decision";
    a.record_id = d.id;
    a.signature = key.sign(a.record_hash)->to_hex();
    a.created_at = d.created_at;
    if (!put(dir / "anchors" / (a.anchor_id + ".json"), a)) return 1;
    // Carried into the next round as its parent. The first anchor has none, because parent starts
    // empty.
    parent = a.anchor_id;
  }
  // Printed after the last file is written, so a key on standard output means the whole set was
  // made.
  std::printf("%s\n", key.verifying_key().to_hex().c_str());
  return 0;
}

// Reads every decision file and counts those whose id is the one its
// content gives.
std::size_t check_decisions(const std::filesystem::path& dir) {
  auto folder = zo::locking::RecordFolder::open(zo::TrustPath::below(dir, "decisions"));
  // A folder that cannot be opened or listed counts as zero good decisions, which the benchmark
  // reports as a mismatch.
  if (!folder) return 0;
  const auto names = folder->json_files();
  if (!names) return 0;
  std::size_t good = 0;
  for (const std::string& name : *names) {
    auto bytes = folder->read(name);
    // An unreadable or malformed file is passed over and merely lowers the count; the remaining
    // files are still checked.
    if (!bytes) continue;
    auto d = zo::DecisionRecord::deserialize(*bytes);
    if (!d) continue;
    std::string id = std::move(d->id);
    // The hash is taken with the id emptied. The explicit clear matters because a moved-from
    // string has an unspecified value.
    d->id.clear();
    // The comparison adds 1 or 0. The expected id is "dec-" and the first 12 characters of the
    // hash, 16 characters together.
    good += id == "dec-" + d->content_hash().substr(0, 12);
  }
  return good;
}

void BM_DeriveTip10k(benchmark::State& state) {
  const auto key = operational_key().verifying_key();
  const auto anchors = zo::TrustPath::below(data_dir(), "anchors");
  for (auto _ : state) {
    auto chain = zo::anchor_chain::derive_tip(anchors, key);
    // The length is compared as well as the result, so a chain that derives from too few anchors
    // is not timed as a success.
    if (!chain || chain->chain_len != kRecords) state.SkipWithError("the chain did not derive");
    benchmark::DoNotOptimize(chain);
  }
}
// Wall-clock time is reported, so waiting on the disk counts and not just the processor time of
// this thread.
BENCHMARK(BM_DeriveTip10k)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ReadAndCheckDecisions10k(benchmark::State& state) {
  const auto dir = data_dir();
  for (auto _ : state) {
    if (check_decisions(dir) != kRecords) state.SkipWithError("a decision did not check");
  }
}
BENCHMARK(BM_ReadAndCheckDecisions10k)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "--make") == 0) return make(argv[2]);
  if (argc == 3 && std::strcmp(argv[1], "--print-results") == 0) {
    auto chain = zo::anchor_chain::derive_tip(zo::TrustPath::below(argv[2], "anchors"), operational_key().verifying_key());
    if (!chain) {
      std::fprintf(stderr, "%s\n", chain.error().message().c_str());
      return 1;
    }
    // A chain without a tip prints "-", which keeps the line at three fields for whoever splits
    // it.
    std::printf("%s %zu %zu\n", chain->tip.value_or("-").c_str(), chain->chain_len, check_decisions(argv[2]));
    return 0;
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  return 0;
}
