// Query-cache hits from many threads at once: every thread reads keys of
// one warm cache (64 shards behind reader-writer locks).
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>
#include <vector>

#include "zantoria/cache/query_cache.hpp"

namespace {

using quorvel::zantoria::cache::QueryCacheKey;
using quorvel::zantoria::cache::InMemoryCacheBackend;

// Built on the first call and shared by all benchmark threads: C++ runs the static's initialiser
// once while other callers wait, so no thread sees a half-filled cache. The pointer is never
// deleted, so no destructor runs at exit.
InMemoryCacheBackend& warm_cache() {
  static InMemoryCacheBackend* cache = [] {
    auto* c = new InMemoryCacheBackend(std::chrono::seconds(0), 100000);
    for (int i = 0; i < 1024; ++i) c->set(QueryCacheKey{"db0123456789abcdef", "users", "read", std::to_string(i), {}}, i);
    return c;
  }();
  return *cache;
}

void BM_CacheHit(benchmark::State& state) {
  InMemoryCacheBackend& cache = warm_cache();
  std::vector<QueryCacheKey> keys;
  for (int i = 0; i < 64; ++i) {
    // Stays within the 1024 filled ids: thread 0 takes 0, 17, 34 and so on, and at i = 63 the 1071
    // wraps to 47.
    keys.push_back(QueryCacheKey{"db0123456789abcdef", "users", "read", std::to_string((i * 17 + state.thread_index()) % 1024), {}});
  }
  std::size_t i = 0;
  for (auto _ : state) {
    auto hit = cache.get(keys[i++ & 63]);
    benchmark::DoNotOptimize(hit);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CacheHit)->Threads(1)->Threads(16)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
