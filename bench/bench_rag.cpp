// The retrieval store and text cuts, driven by bench_rag.py, which writes the
// data files and sets these figures beside NumPy, faiss and plain Python:
//   BM_Search      RAGVectorStore::search, top_k 5, over the vectors of
//                  QUORVEL_RAG_VECTORS (float64, QUORVEL_RAG_DIMS per row) with
//                  the query of QUORVEL_RAG_QUERY; prints the hit places.
//   BM_Upsert      10,000 prepared entries upserted into a collection of
//                  100,000 (half replace, half append).
//   BM_SplitFixed / BM_SplitSentences  the splitter's cuts of the text of
//                  QUORVEL_RAG_TEXT into string values.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include "core/value/value.hpp"
#include "nodes/rag/text_chunks.hpp"
#include "nodes/rag/vector_store.hpp"

namespace {

using quorvel::core::SharedText;
using quorvel::core::Value;
using quorvel::core::ValueMap;
using namespace quorvel::nodes::rag;

std::string read_file(const char* variable) {
  const char* path = std::getenv(variable);
  if (path == nullptr) {
    std::cerr << "bench_rag: set " << variable << " (bench_rag.py does)\n";
    std::exit(2);
  }
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::vector<double> as_doubles(const std::string& bytes) {
  std::vector<double> out(bytes.size() / sizeof(double));
  std::memcpy(out.data(), bytes.data(), out.size() * sizeof(double));
  return out;
}

void BM_Search(benchmark::State& state) {
  const std::size_t dims = std::strtoull(std::getenv("QUORVEL_RAG_DIMS"), nullptr, 10);
  RAGVectorStore store;
  {
    // Row by row, so the file is never held whole beside the store.
    std::ifstream in(std::getenv("QUORVEL_RAG_VECTORS"), std::ios::binary);
    std::vector<double> row(dims);
    for (std::size_t i = 0; in.read(reinterpret_cast<char*>(row.data()), dims * sizeof(double)); ++i) {
      store.upsert("bench", {std::to_string(i), row, SharedText("chunk " + std::to_string(i)), ValueMap{}});
    }
  }
  const std::vector<double> query = as_doubles(read_file("QUORVEL_RAG_QUERY"));
  std::vector<ScoredEntry> hits;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    hits = store.search("bench", query, 5);
    benchmark::DoNotOptimize(hits.data());
    std::cerr << "round_s: " << std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count() << "\n";
  }
  std::string places = "top:";
  for (const ScoredEntry& h : hits) places += " " + h.id;
  std::cerr << places << "\n";
}
BENCHMARK(BM_Search)->Unit(benchmark::kMillisecond)->Iterations(7);

void BM_Upsert(benchmark::State& state) {
  constexpr std::size_t kBase = 100000;
  constexpr std::size_t kNew = 10000;
  constexpr std::size_t kDims = 16;
  for (auto _ : state) {
    state.PauseTiming();
    auto owned = std::make_unique<RAGVectorStore>();
    RAGVectorStore& store = *owned;
    for (std::size_t i = 0; i < kBase; ++i) {
      store.upsert("c", {"c_" + std::to_string(i), std::vector<double>(kDims, 1.0), SharedText("x"), ValueMap{}});
    }
    std::vector<VectorEntry> batch;
    for (std::size_t i = 0; i < kNew; ++i) {
      batch.push_back({"c_" + std::to_string(kBase - kNew / 2 + i), std::vector<double>(kDims, 2.0), SharedText("y"),
                       ValueMap{}});
    }
    state.ResumeTiming();
    for (VectorEntry& e : batch) store.upsert("c", std::move(e));
    state.PauseTiming();
    owned.reset();  // not timed: the teardown of 105,000 entries
    state.ResumeTiming();
  }
}

BENCHMARK(BM_Upsert)->Unit(benchmark::kMillisecond)->Iterations(7);

void split_to_values(benchmark::State& state, bool sentences) {
  const std::string text = read_file("QUORVEL_RAG_TEXT");
  for (auto _ : state) {
    std::vector<std::string> pieces =
        sentences ? merge_segments(split_sentences(text), 500) : split_fixed_size(text, 500, 50);
    std::vector<Value> values;
    values.reserve(pieces.size());
    for (const std::string& p : pieces) values.emplace_back(std::string_view(p));
    benchmark::DoNotOptimize(values.data());
  }
}
void BM_SplitFixed(benchmark::State& state) { split_to_values(state, false); }
void BM_SplitSentences(benchmark::State& state) { split_to_values(state, true); }
BENCHMARK(BM_SplitFixed)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SplitSentences)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
