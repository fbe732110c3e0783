// The knowledge ledger and the action tracker, for bench_ovex_ledger.py,
// which sets them beside hashlib and python3-nacl:
//   BM_LedgerAppendAndVerify  100,000 appends to an InMemoryLedger (bound
//       100,000) of small evidence objects, then one verify_integrity;
//   BM_RecordAction  ActionTracker::record_action of an LLM call (signing
//       the evidence, the bounded list, the ledger append, the totals).
// With QUORVEL_BENCH_OVEX_DUMP set, the program first writes, as JSON, the
// pre-images of a 100,000-entry ledger, and one recorded action's signing
// payload, seed and ledger pre-image, so the peer hashes and signs the
// same bytes.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "ovex/canonical.hpp"
#include "ovex/ledger/ledger.hpp"
#include "ovex/tracker/action_tracker.hpp"

namespace {

using namespace quorvel;
using namespace quorvel::ovex;
using canonical::JsonValue;

constexpr int kAppends = 100'000;

common::ed25519::Seed seed() {
  common::ed25519::Seed s{};
  for (std::size_t i = 0; i < s.size(); ++i) s[i] = static_cast<std::uint8_t>(7 * i + 1);
  return s;
}

records::LedgerContent evidence(int n) {
  JsonValue::Object o;
  o.emplace("agent_id", "agent-7");
  o.emplace("n", n);
  o.emplace("note", "model call within budget");
  return {records::LedgerContent::Evidence{JsonValue(std::move(o))}};
}

JsonValue details() { return *canonical::parse_json(R"({"model":"small","prompt_tokens":120,"tool":null})"); }

void dump(const char* path) {
  ledger::InMemoryLedger l({.max_entries = kAppends});
  for (int i = 0; i < kAppends; ++i) (void)l.append(evidence(i));
  JsonValue preimages = JsonValue::array();
  l.edit_entries_for_test([&](auto& entries) {
    for (const auto& e : entries) preimages.push(*ledger::entry_preimage(e));
  });
  auto tracker = *tracker::ActionTracker::create("agent-7", *KeyPair::from_seed(seed()));
  auto r = *tracker->record_action(ActionType::LlmCall, details(), {}, {.tokens_used = 120, .duration_ms = 900});
  std::string record_preimage;
  auto* mem = dynamic_cast<ledger::InMemoryLedger*>(tracker->ledger().get());
  mem->edit_entries_for_test([&](auto& entries) { record_preimage = *ledger::entry_preimage(entries.back()); });
  JsonValue out = JsonValue::object();
  out.set("preimages", std::move(preimages));
  out.set("seed", canonical::encode_hex(std::span<const std::uint8_t>(seed())));
  out.set("signing_payload", *r.evidence.signing_payload());
  out.set("record_preimage", record_preimage);
  std::ofstream(path, std::ios::binary) << *canonical::canonicalize(out);
}

void BM_LedgerAppendAndVerify(benchmark::State& state) {
  for (auto _ : state) {
    ledger::InMemoryLedger l({.max_entries = kAppends});
    for (int i = 0; i < kAppends; ++i) {
      if (!l.append(evidence(i))) state.SkipWithError("append failed");
    }
    auto verdict = l.verify_integrity();
    if (!verdict || verdict->entries_checked != kAppends) state.SkipWithError("verify failed");
    benchmark::DoNotOptimize(verdict);
  }
}
BENCHMARK(BM_LedgerAppendAndVerify)->Unit(benchmark::kMillisecond);

void BM_RecordAction(benchmark::State& state) {
  auto tracker = *tracker::ActionTracker::create("agent-7", *KeyPair::from_seed(seed()));
  const JsonValue d = details();
  for (auto _ : state) {
    auto r = tracker->record_action(ActionType::LlmCall, d, {}, {.tokens_used = 120, .duration_ms = 900});
    if (!r) state.SkipWithError(r.error().message().c_str());
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_RecordAction)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  if (const char* path = std::getenv("QUORVEL_BENCH_OVEX_DUMP")) dump(path);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
