// Constraint envelopes read from parsed values and written back key-ordered,
// for bench_trust_envelopes.py, which sets them beside json.loads +
// json.dumps(sort_keys=True):
//   BM_ReadWriteEnvelopes  parses each envelope (all five dimensions) of the
//       file named by QUORVEL_BENCH_ENVELOPES, one document a line, reads it
//       with the value reader and writes it as key-ordered text (the
//       rendering of its value tree, written straight from the record); the label carries the SHA-256 of the written texts
//       joined by newlines and their count, so the driver checks both sides
//       produced the same bytes.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "bench_support.hpp"
#include "common/hash.hpp"
#include "ovex/canonical.hpp"
#include "ovex/envelope/constraint_envelope.hpp"

namespace {

using namespace quorvel;

std::vector<std::string> envelope_texts(benchmark::State& state) {
  return bench::nonempty_lines_of(state, "QUORVEL_BENCH_ENVELOPES", "bench_trust_envelopes.py");
}

void BM_ReadWriteEnvelopes(benchmark::State& state) {
  const auto texts = envelope_texts(state);
  if (texts.empty()) return;
  std::vector<std::string> written(texts.size());
  for (auto _ : state) {
    for (std::size_t i = 0; i < texts.size(); ++i) {
      auto value = ovex::canonical::parse_json(texts[i]);
      if (!value) {
        state.SkipWithError(value.error().message().c_str());
        return;
      }
      auto envelope = ovex::envelope::read_constraint_envelope_value(*value);
      if (!envelope) {
        state.SkipWithError(envelope.error().c_str());
        return;
      }
      auto text = ovex::records::to_key_ordered_text(*envelope);
      if (!text) {
        state.SkipWithError(text.error().message().c_str());
        return;
      }
      written[i] = std::move(*text);
    }
    benchmark::DoNotOptimize(written.data());
  }
  std::string joined;
  for (const auto& w : written) joined += w + '\n';
  state.SetLabel(common::sha256_hex(joined) + " " + std::to_string(written.size()));
}
BENCHMARK(BM_ReadWriteEnvelopes)->Unit(benchmark::kMillisecond);

// The steps alone, for where the time goes: the parse, the reader of the
// parsed value, the value tree, the tree's text, the text without the tree.
void BM_StepsOfOneEnvelope(benchmark::State& state) {
  const auto texts = envelope_texts(state);
  if (texts.empty()) return;
  const auto value = *ovex::canonical::parse_json(texts.front());
  const auto envelope = *ovex::envelope::read_constraint_envelope_value(value);
  const auto tree = ovex::envelope::to_json_value(envelope);
  std::string out;
  for (auto _ : state) {
    switch (state.range(0)) {
      case 0: benchmark::DoNotOptimize(ovex::canonical::parse_json(texts.front())); break;
      case 1: benchmark::DoNotOptimize(ovex::envelope::read_constraint_envelope_value(value)); break;
      case 2: benchmark::DoNotOptimize(ovex::envelope::to_json_value(envelope)); break;
      case 3:
        out.clear();
        benchmark::DoNotOptimize(ovex::canonical::write_utf8_json(tree, out));
        break;
      default: benchmark::DoNotOptimize(ovex::records::to_key_ordered_text(envelope));
    }
  }
}
BENCHMARK(BM_StepsOfOneEnvelope)->DenseRange(0, 4);

}  // namespace

BENCHMARK_MAIN();
