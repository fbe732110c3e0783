// The tiered audit: one event appended to a JSON-lines file store (opened,
// closed-torn-line check, one write, fdatasync), and the chain walk of one
// envelope of 10,000 linked events in the in-memory router.
// bench_tiered_audit.py sets them beside a Python write + os.fdatasync of the
// same line and a hashlib loop over the same pre-images. The line and the
// chain's last hash are printed on stderr for the peer to check.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "virn/audit/tiered_audit.hpp"

namespace {

using namespace quorvel::virn;

TieredAuditEvent sample_event(std::uint64_t i) {
  TieredAuditEvent e;
  e.event_id = "00000000-0000-4000-8000-" + std::string(12 - std::to_string(i).size(), '0') + std::to_string(i);
  e.timestamp = "2026-01-02T03:04:05.000006+00:00";
  e.role_address = "D1-R1-T1-R1";
  e.posture = TrustPostureLevel::Supervised;
  e.action = "send_email";
  e.zone = GradientZone::Flagged;
  e.reason = "action 'send_email' is near a boundary: financial: flagged (transaction 90 is 90% of limit 100)";
  e.tier = PostureTier::Zone2Guardian;
  e.envelope_id = "env-1";
  return e;
}

void BM_FileAppend(benchmark::State& state) {
  std::string dir = (std::filesystem::temp_directory_path() / "qv-bench-audit-XXXXXX").string();
  if (::mkdtemp(dir.data()) == nullptr) {
    state.SkipWithError("mkdtemp failed");
    return;
  }
  FileAuditStore store(PostureTier::Zone2Guardian, dir + "/zone2-guardian.jsonl");
  const auto event = sample_event(1);
  for (auto _ : state) {
    if (!store.append(event)) state.SkipWithError("append failed");
  }
  std::fprintf(stderr, "line %s\n", to_json_line(event)->c_str());
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_FileAppend)->Unit(benchmark::kMicrosecond)->MinTime(0.5);

void BM_VerifyChain10000(benchmark::State& state) {
  auto dispatcher = TieredAuditDispatcher::in_memory();
  std::string prev(GENESIS_PREV_HASH);
  for (std::uint64_t i = 0; i < 10000; ++i) {
    auto e = sample_event(i);
    e.sequence = i;
    e.prev_hash = prev;
    prev = *event_chain_hash(e);
    (void)dispatcher.router()->append(e);
  }
  for (auto _ : state) {
    auto walked = dispatcher.verify_envelope_chain("env-1");
    if (!walked || **walked != 10000) state.SkipWithError("chain did not verify");
  }
  std::fprintf(stderr, "last %s\n", prev.c_str());
}
BENCHMARK(BM_VerifyChain10000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
