// The text vectorisers, driven by bench_ml_text.py, which writes the
// documents (one a line, QUORVEL_ML_DOCS) and sets these figures beside
// scikit-learn's vectorisers:
//   BM_CountFitTransform    CountVectorizer().text_fit_transform
//   BM_TfidfFitTransform    TfidfVectorizer().fit_transform
//   BM_HashingTransform     HashingVectorizer().transform (2^20 columns)
// Before timing each writes its result into QUORVEL_ML_DUMP (a folder):
// <bench>.vocab (the feature names, one a line), <bench>.indptr and
// <bench>.indices (uint64) and <bench>.data (float64), for the script to
// compare with the peer's.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include "ml/text/text.hpp"

namespace {

using namespace quorvel::ml;
using namespace quorvel::ml::text;

// Times three text vectorisers over one shared list of documents. The list is read from disk on
// the first request and kept for the life of the process, and each benchmark asks for it before
// its loop, so file reading stays out of the timings. A benchmark first runs its vectoriser once,
// stops there if that run fails, and dumps the sparse result for comparison. Only then does it
// repeat the same call under the timer and report its throughput in documents.
const std::vector<std::string>& documents() {
  static const std::vector<std::string> docs = [] {
    const char* path = std::getenv("QUORVEL_ML_DOCS");
    if (path == nullptr) {
      std::cerr << "bench_ml_text: set QUORVEL_ML_DOCS (bench_ml_text.py does)\n";
      std::exit(2);
    }
    std::ifstream in(path, std::ios::binary);
    std::vector<std::string> out;
    // Splitting on newlines keeps blank lines as empty documents, so line numbers and document
    // numbers stay in step, while a final newline adds no document: "a\n\nb\n" gives "a", "" and
    // "b". Binary mode leaves a carriage return in the text where the file has one.
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
  }();
  return docs;
}

void dump(const char* name, const SparseMatrix& m, const std::vector<std::string>* names) {
  const char* dir = std::getenv("QUORVEL_ML_DUMP");
  // With no dump folder set the benchmark still runs and is timed; it just leaves nothing to
  // compare.
  if (dir == nullptr) return;
  const std::string base = std::string(dir) + "/" + name;
  // Copying into uint64 fixes the width on disk at eight bytes whatever index type the matrix
  // uses, which the size * 8 below depends on: 5 stored entries give 40 bytes of indices.
  std::vector<std::uint64_t> indptr(m.indptr().begin(), m.indptr().end());
  std::vector<std::uint64_t> indices(m.indices().begin(), m.indices().end());
  // Each temporary stream closes at the end of its statement, so one file is flushed before the
  // next is opened. The bytes are raw, in the machine's own byte order and without a header, so a
  // reader must know the element type.
  std::ofstream(base + ".indptr", std::ios::binary)
      .write(reinterpret_cast<const char*>(indptr.data()), static_cast<std::streamsize>(indptr.size() * 8));
  std::ofstream(base + ".indices", std::ios::binary)
      .write(reinterpret_cast<const char*>(indices.data()), static_cast<std::streamsize>(indices.size() * 8));
  std::ofstream(base + ".data", std::ios::binary)
      .write(reinterpret_cast<const char*>(m.values().data()), static_cast<std::streamsize>(m.values().size() * 8));
  // Opened even when there are no names, so the hashing benchmark leaves an empty .vocab file.
  std::ofstream vocab(base + ".vocab", std::ios::binary);
  if (names != nullptr) {
    for (const auto& n : *names) vocab << n << "\n";
  }
}

void BM_CountFitTransform(benchmark::State& state) {
  const auto& docs = documents();
  auto once = CountVectorizer().text_fit_transform(docs);
  if (!once.ok()) return state.SkipWithError(once.error().to_string().c_str());
  dump("BM_CountFitTransform", once->counts, &once->fitted.feature_names());
  for (auto _ : state) {
    // A fresh vectoriser per iteration means the vocabulary is learned anew each time, and its
    // construction is part of the measured time.
    auto r = CountVectorizer().text_fit_transform(docs);
    benchmark::DoNotOptimize(r);
  }
  // Items are documents over the whole run: 10 iterations over 2000 documents count as 20000, from
  // which the library derives items per second.
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * docs.size()));
}

void BM_TfidfFitTransform(benchmark::State& state) {
  const auto& docs = documents();
  auto once = TfidfVectorizer().fit_transform(docs);
  if (!once.ok()) return state.SkipWithError(once.error().to_string().c_str());
  dump("BM_TfidfFitTransform", once->weights, &once->fitted.feature_names());
  for (auto _ : state) {
    auto r = TfidfVectorizer().fit_transform(docs);
    benchmark::DoNotOptimize(r);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * docs.size()));
}

void BM_HashingTransform(benchmark::State& state) {
  const auto& docs = documents();
  auto once = HashingVectorizer().transform(docs);
  if (!once.ok()) return state.SkipWithError(once.error().to_string().c_str());
  // Hashing maps tokens to columns without learning a vocabulary, so there is no fit step and no
  // feature names to pass.
  dump("BM_HashingTransform", *once, nullptr);
  for (auto _ : state) {
    auto r = HashingVectorizer().transform(docs);
    benchmark::DoNotOptimize(r);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * docs.size()));
}

BENCHMARK(BM_CountFitTransform)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TfidfFitTransform)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HashingTransform)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
