// Engine value benchmarks: copying a nested value, a 300,000-element float
// array and a 10,000-entry map, and reading and writing a ~1 MB JSON document
// (reported as bytes/s).
#include <benchmark/benchmark.h>

#include <string>

#include "core/value/json.hpp"
#include "core/value/value.hpp"

namespace {

using quorvel::core::Array;
using quorvel::core::Value;
using quorvel::core::ValueMap;
namespace json = quorvel::core::json;

// A record-shaped document: an array of objects with strings, numbers,
// floats, booleans, nulls and a small nested array, about `target` bytes.
Value make_document(std::size_t target) {
  Array rows;
  std::size_t approx = 0;
  for (std::int64_t i = 0; approx < target; ++i) {
    ValueMap row{
        {"id", i},
        {"name", "customer-" + std::to_string(i)},
        {"score", static_cast<double>(i) * 0.37 + 0.125},
        {"active", i % 3 == 0},
        {"note", i % 5 == 0 ? Value() : Value("line with \"quotes\" and \\ slashes\n")},
        {"tags", Array{Value("alpha"), Value("beta"), Value(i % 7)}},
    };
    rows.emplace_back(std::move(row));
    approx += 150;
  }
  return Value(std::move(rows));
}

const Value& document() {
  static const Value doc = make_document(1 << 20);
  return doc;
}

const std::string& document_text() {
  static const std::string text = json::write(document());
  return text;
}

void BM_ValueCopy(benchmark::State& state) {
  const Value& doc = document();
  for (auto _ : state) {
    Value copy = doc;
    benchmark::DoNotOptimize(copy);
  }
}
BENCHMARK(BM_ValueCopy)->Unit(benchmark::kMicrosecond);

// What one edge, result map or checkpoint of a workflow pays to pass a large
// value along: a copy and its release.
void BM_CopyFloatArray(benchmark::State& state) {
  Array items;
  items.reserve(300000);
  for (int i = 0; i < 300000; ++i) items.push_back(Value(static_cast<double>(i) * 0.5));
  const Value big(std::move(items));
  for (auto _ : state) {
    Value copy = big;
    benchmark::DoNotOptimize(copy);
  }
}
BENCHMARK(BM_CopyFloatArray)->Unit(benchmark::kMicrosecond);

// The same array written through operator[] once it is inside its Value:
// the reference handed out marks it, so each copy clones it (one level)
// instead of sharing it.
void BM_CopyMarkedFloatArray(benchmark::State& state) {
  Array items;
  items.reserve(300000);
  for (int i = 0; i < 300000; ++i) items.push_back(Value(static_cast<double>(i) * 0.5));
  Value big(std::move(items));
  (*big.as_array())[0] = Value(-1.0);
  const Value& marked = big;
  for (auto _ : state) {
    Value copy = marked;
    benchmark::DoNotOptimize(copy);
  }
}
BENCHMARK(BM_CopyMarkedFloatArray)->Unit(benchmark::kMicrosecond);

void BM_CopyMap(benchmark::State& state) {
  ValueMap map;
  for (int i = 0; i < 10000; ++i) map.insert("key-" + std::to_string(i), Value(i));
  const Value big(std::move(map));
  for (auto _ : state) {
    Value copy = big;
    benchmark::DoNotOptimize(copy);
  }
}
BENCHMARK(BM_CopyMap)->Unit(benchmark::kMicrosecond);

void BM_JsonWrite(benchmark::State& state) {
  const Value& doc = document();
  std::string out;
  for (auto _ : state) {
    out.clear();
    json::write(out, doc);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(document_text().size()));
}
BENCHMARK(BM_JsonWrite)->Unit(benchmark::kMicrosecond);

void BM_JsonRead(benchmark::State& state) {
  const std::string& text = document_text();
  for (auto _ : state) {
    auto parsed = json::read(text);
    if (!parsed) state.SkipWithError("parse failed");
    benchmark::DoNotOptimize(parsed);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_JsonRead)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
