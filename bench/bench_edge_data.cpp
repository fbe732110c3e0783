// EdgeDataNode's store of a 1 MB value inside the engine, without the
// Python conversions (bench_edge_data.py sets the whole call beside hashlib
// over json.dumps): the JSON form of the value, its canonical text, the
// SHA-256, and the whole store operation.
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <string>

#include "common/hash.hpp"
#include "core/runtime/execution_context.hpp"
#include "core/value/json.hpp"
#include "nodes/edge/edge_data.hpp"
#include "support/manual_run_context.hpp"

namespace {

using quorvel::core::Array;
using quorvel::core::Value;
using quorvel::core::ValueMap;
namespace core = quorvel::core;
namespace common = quorvel::common;

// About 1 MB of canonical JSON, the rows of bench_edge_data.py.
Value one_megabyte() {
  Array rows;
  std::size_t size = 0;
  // Stops at the first row that brings the total to 1,000,000 bytes or more, so the rows overshoot
  // by less than one row. The outer object's own text is not counted.
  for (std::int64_t i = 0; size < 1'000'000; ++i) {
    // Row 8, for example, is named "item-8", has score 2.96, a last tag of "1" and active true.
    Value row(ValueMap{{"name", Value("item-" + std::to_string(i))},
                       {"id", Value(i)},
                       {"score", Value(static_cast<double>(i) * 0.37)},
                       {"tags", Value(Array{Value("edge"), Value("data"), Value(std::to_string(i % 7))})},
                       {"active", Value(i % 2 == 0)},
                       {"meta", Value(ValueMap{{"z", Value()}, {"b", Value(i)}, {"a", Value(std::string(12, 'x'))}})}});
    // The extra byte stands for the comma between rows. The row has to be measured before the next
    // line moves it away.
    size += core::json::write(row).size() + 1;
    rows.push_back(std::move(row));
  }
  return Value(ValueMap{{"rows", Value(std::move(rows))}, {"count", Value(1)}});
}

// The value is built once before the loop, so only the conversion is timed; DoNotOptimize keeps
// the compiler from dropping the unused result.
void BM_ToDocument(benchmark::State& state) {
  const Value v = one_megabyte();
  for (auto _ : state) benchmark::DoNotOptimize(core::json::to_document(v));
}
BENCHMARK(BM_ToDocument)->Unit(benchmark::kMillisecond);

void BM_CanonicalText(benchmark::State& state) {
  const Value v = one_megabyte();
  for (auto _ : state) benchmark::DoNotOptimize(core::json::write(v));
}
BENCHMARK(BM_CanonicalText)->Unit(benchmark::kMillisecond);

void BM_Sha256OfText(benchmark::State& state) {
  // The text is written ahead of the loop, which leaves the hash alone in the timing.
  const std::string text = core::json::write(one_megabyte());
  for (auto _ : state) benchmark::DoNotOptimize(common::sha256_hex(text));
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_Sha256OfText)->Unit(benchmark::kMillisecond);

void BM_StoreOperation(benchmark::State& state) {
  const Value v = one_megabyte();
  auto factory = quorvel::nodes::edge::make_edge_data_factory();
  // The node must be a SyncNode, because the loop calls execute_now on it directly, with no event
  // loop in between. The cast result is not tested, so a node of another kind would leave a null
  // pointer here.
  auto node = std::dynamic_pointer_cast<const core::SyncNode>(*factory->create({}));
  quorvel::testing::ManualRunContext r;
  // Node, context, key and data are shared by all iterations, so each one after the first repeats
  // a store under a key already used.
  const ValueMap inputs{{"operation", Value("store")}, {"key", Value("bench-1mb")}, {"data", v}};
  for (auto _ : state) benchmark::DoNotOptimize(node->execute_now(inputs, r.ctx));
}
BENCHMARK(BM_StoreOperation)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
