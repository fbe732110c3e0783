// The trust directory's envelope codec and atomic write
// (bench_trust_directory.py sets them beside Python's json, hashlib and a
// plain temporary-file loop): reading, writing and hashing 10,000
// envelopes, and one atomic_write of 2 KB. `--print-digests` prints the
// SHA-256 of the written files and of the envelope hashes instead, for the
// script's equality check.
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "common/hash.hpp"
#include "zavov_odade/envelope.hpp"

namespace {

namespace zo = quorvel::zavov_odade;
// Number and order of the envelopes both feed the printed digests, so a change here changes both
// digests.
constexpr int kEnvelopes = 10000;

// The same envelopes the script builds.
zo::ConstraintEnvelope envelope(int i) {
  // Each field follows from i alone. For i = 3 the allowed actions are set (odd), budget tracking
  // is on (divisible by 3), the cost is 3.5 and the cooldown 3; for i = 4 the allowed actions keep
  // their default and tracking is off.
  zo::ConstraintEnvelope e;
  const std::string n = std::to_string(i);
  if (i % 2 == 1) e.operational.allowed_actions = quorvel::tamrix::TextList{"read", "write"};
  e.operational.blocked_actions = {"action-" + n, "rm"};
  e.data_access.read_paths = quorvel::tamrix::TextList{"/src/" + n};
  e.data_access.blocked_patterns = {"*.key", "**/secret*"};
  // A half is exact in binary floating point, so the written number carries no rounding noise that
  // could differ between two JSON writers.
  e.financial.max_cost_per_session = i + 0.5;
  e.financial.budget_tracking = i % 3 == 0;
  e.temporal.allowed_hours = std::vector<quorvel::tamrix::HourWindow>{{9, 17}};
  e.temporal.cooldown_minutes = static_cast<std::uint64_t>(i);
  e.communication.blocked_channels = {"fax"};
  e.signed_by = "authority";
  return e;
}

const std::vector<zo::ConstraintEnvelope>& envelopes() {
  // Built by the first call and kept until the program ends, so callers may hold the returned
  // reference and later calls cost no rebuilding.
  static const auto all = [] {
    std::vector<zo::ConstraintEnvelope> out;
    for (int i = 0; i < kEnvelopes; ++i) out.push_back(envelope(i));
    return out;
  }();
  return all;
}

const std::vector<std::string>& files() {
  static const auto all = [] {
    std::vector<std::string> out;
    // Rendered from envelopes() in the same order, so entry i here is the text of envelope i
    // there. The result is dereferenced directly: each of these envelopes has to be writable.
    for (const auto& e : envelopes()) out.push_back(*zo::write_envelope_json(e));
    return out;
  }();
  return all;
}

void BM_ReadEnvelopes10k(benchmark::State& state) {
  for (auto _ : state) {
    // The result is otherwise unused; DoNotOptimize keeps the compiler from discarding it.
    for (const std::string& text : files()) benchmark::DoNotOptimize(zo::read_envelope_json(text));
  }
}
BENCHMARK(BM_ReadEnvelopes10k)->Unit(benchmark::kMillisecond);

void BM_WriteEnvelopes10k(benchmark::State& state) {
  for (auto _ : state) {
    for (const auto& e : envelopes()) benchmark::DoNotOptimize(zo::write_envelope_json(e));
  }
}
BENCHMARK(BM_WriteEnvelopes10k)->Unit(benchmark::kMillisecond);

void BM_HashEnvelopes10k(benchmark::State& state) {
  for (auto _ : state) {
    for (const auto& e : envelopes()) benchmark::DoNotOptimize(zo::envelope_hash(e));
  }
}
BENCHMARK(BM_HashEnvelopes10k)->Unit(benchmark::kMillisecond);

void BM_AtomicWrite2K(benchmark::State& state) {
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("qv-bench-trust-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const std::string bytes(2048, 'x');
  const auto target = zo::TrustPath::below(dir, "manifest.json");
  for (auto _ : state) {
    // The target is the same in each iteration, so after the first write the call replaces an
    // existing file.
    if (!zo::locking::atomic_write(target, bytes)) state.SkipWithError("atomic_write failed");
  }
  // A failed write only marks the run as an error and does not return, so this cleanup is still
  // reached.
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_AtomicWrite2K)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "--print-digests") == 0) {
    // The texts and hashes are joined in index order with no separator, so each digest depends on
    // the order as well as the bytes; a script comparing them must join its own the same way.
    std::string written, hashes;
    for (const auto& e : envelopes()) {
      written += *zo::write_envelope_json(e);
      hashes += zo::envelope_hash(e);
    }
    std::printf("%s %s\n", quorvel::common::sha256_hex(written).c_str(), quorvel::common::sha256_hex(hashes).c_str());
    return 0;
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  return 0;
}
