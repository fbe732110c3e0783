// The trust records' JSON forms, for bench_trust_records.py, which sets them
// beside json.loads / json.dumps and PyNaCl + hashlib:
//   BM_ReadWriteBlocks  reads each trust block (with posture and reasoning
//       trace) of the file named by QUORVEL_BENCH_TRUST_BLOCKS, one document
//       a line, and writes it back as compact text; the label carries the
//       SHA-256 of the written texts joined by newlines and their count, so
//       the driver checks both sides produced the same bytes;
//   BM_SignHashBlock  the canonical JSON of the first block's value, its
//       SHA-256 and an Ed25519 signature over the canonical bytes.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "bench_support.hpp"
#include "common/hash.hpp"
#include "ovex/canonical.hpp"
#include "ovex/keys.hpp"
#include "ovex/records/trust_records.hpp"

namespace {

using namespace quorvel;

std::vector<std::string> block_texts(benchmark::State& state) {
  return bench::nonempty_lines_of(state, "QUORVEL_BENCH_TRUST_BLOCKS", "bench_trust_records.py");
}

void BM_ReadWriteBlocks(benchmark::State& state) {
  const auto texts = block_texts(state);
  if (texts.empty()) return;
  std::vector<std::string> written(texts.size());
  for (auto _ : state) {
    for (std::size_t i = 0; i < texts.size(); ++i) {
      auto block = ovex::records::read_trust_block(texts[i]);
      if (!block) {
        state.SkipWithError(block.error().to_string().c_str());
        return;
      }
      auto text = ovex::records::trust_block_to_json(*block);
      written[i] = std::move(*text);
    }
    benchmark::DoNotOptimize(written.data());
  }
  std::string joined;
  for (const auto& w : written) joined += w + '\n';
  state.SetLabel(common::sha256_hex(joined) + " " + std::to_string(written.size()));
}
BENCHMARK(BM_ReadWriteBlocks)->Unit(benchmark::kMillisecond);

void BM_SignHashBlock(benchmark::State& state) {
  const auto texts = block_texts(state);
  if (texts.empty()) return;
  const auto block = ovex::records::read_trust_block(texts.front());
  common::ed25519::Seed seed{};
  for (std::size_t i = 0; i < seed.size(); ++i) seed[i] = static_cast<std::uint8_t>(5 * i + 1);
  const auto key = *ovex::KeyPair::from_seed(seed);
  std::string digest;
  for (auto _ : state) {
    auto canonical = ovex::canonical::canonicalize(ovex::records::to_json_value(*block));
    const auto hash = common::sha256(*canonical);
    auto signature = key.sign(*canonical);
    benchmark::DoNotOptimize(hash);
    benchmark::DoNotOptimize(signature);
  }
  state.SetLabel(common::sha256_hex(*ovex::canonical::canonicalize(ovex::records::to_json_value(*block))));
}
BENCHMARK(BM_SignHashBlock);

}  // namespace

BENCHMARK_MAIN();
