// The in-process data stores for bench_datastore.py, which sets them beside
// plain Python: a document find with three conditions over 100,000
// documents, and cache get plus set from 16 threads.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <string>

#include "common/async/clock.hpp"
#include "nodes/datastore/cache/cache_nodes.hpp"
#include "nodes/datastore/document/document_store.hpp"

namespace {

using quorvel::core::Value;
using quorvel::core::ValueMap;
using namespace quorvel::nodes::datastore;

constexpr int kDocuments = 100'000;
constexpr int kCacheKeys = 1024;

// The same documents bench_datastore.py builds: age i % 100, city one of
// eight by i % 8, score (i * 7919 % 1000) / 1000.
InMemoryDocumentStore& documents() {
  static InMemoryDocumentStore* store = [] {
    auto* s = new InMemoryDocumentStore;
    static const char* kCities[] = {"Oslo", "Bergen", "Tromso", "Bodo", "Molde", "Alta", "Hamar", "Skien"};
    for (int i = 0; i < kDocuments; ++i) {
      ValueMap d;
      d.insert("age", Value(i % 100));
      d.insert("city", Value(kCities[i % 8]));
      d.insert("score", Value(static_cast<double>(i * 7919 % 1000) / 1000.0));
      d.insert("name", Value("n" + std::to_string(i)));
      s->insert("people", d);
    }
    return s;
  }();
  return *store;
}

void BM_DocumentFind(benchmark::State& state) {
  InMemoryDocumentStore& store = documents();
  ValueMap gt;
  gt.insert("$gt", Value(30));
  ValueMap lt;
  lt.insert("$lt", Value(0.5));
  ValueMap filter;
  filter.insert("age", Value(gt));
  filter.insert("city", Value("Oslo"));
  filter.insert("score", Value(lt));
  std::size_t matched = 0;
  for (auto _ : state) {
    auto found = store.find("people", filter).value();
    matched = found.size();
    benchmark::DoNotOptimize(found);
  }
  state.counters["matched"] = static_cast<double>(matched);
}
BENCHMARK(BM_DocumentFind)->Unit(benchmark::kMillisecond)->UseRealTime();

CacheStore& cache() {
  static CacheStore* store = new CacheStore(quorvel::common::async::system_clock());
  return *store;
}

// Each thread: set one of 1,024 keys (TTL 60 s) and get another, through
// the node bodies; one item is one set plus one get.
void BM_CacheGetSet(benchmark::State& state) {
  CacheStore& store = cache();
  std::uint64_t i = static_cast<std::uint64_t>(state.thread_index()) * 7919;
  ValueMap set;
  set.insert("value", Value(1));
  set.insert("ttl_secs", Value(60));
  ValueMap get;
  std::string keys[kCacheKeys];
  for (int k = 0; k < kCacheKeys; ++k) keys[k] = "key:" + std::to_string(k);
  for (auto _ : state) {
    set.insert("key", Value(std::string_view(keys[i % kCacheKeys])));
    get.insert("key", Value(std::string_view(keys[(i * 31 + 7) % kCacheKeys])));
    benchmark::DoNotOptimize(cache_set(store, set, std::nullopt));
    benchmark::DoNotOptimize(cache_get(store, get));
    ++i;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CacheGetSet)->Threads(16)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
