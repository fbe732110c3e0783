// The Kafka-style message store: 1,000,000 messages produced to one topic by
// 16 threads, then consumed by one group from 16 threads in batches of 100.
// bench_redis_kafka.py sets it beside a Python list with per-group offsets
// under a lock in 16 threads.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "nodes/datastore/kafka/kafka_store.hpp"

namespace {

constexpr int kThreads = 16;
constexpr int kMessages = 1'000'000;
constexpr std::uint64_t kBatch = 100;

void BM_KafkaProduceConsume(benchmark::State& state) {
  for (auto _ : state) {
    quorvel::nodes::kafka::InMemoryKafkaStore store;
    std::atomic<long> consumed{0};
    const auto t0 = std::chrono::steady_clock::now();
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
      threads.emplace_back([&, t] {
        const std::string payload = "message-" + std::to_string(t);
        for (int i = 0; i < kMessages / kThreads; ++i) store.produce("t", std::nullopt, payload, {});
      });
    for (auto& th : threads) th.join();
    threads.clear();
    for (int t = 0; t < kThreads; ++t)
      threads.emplace_back([&] {
        for (;;) {
          const auto got = store.consume("t", "g", kBatch);
          if (got.empty()) break;
          consumed.fetch_add(static_cast<long>(got.size()));
        }
      });
    for (auto& th : threads) th.join();
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - t0;
    state.SetIterationTime(took.count());
    if (consumed.load() != kMessages) state.SkipWithError("not every message was consumed once");
  }
  state.SetItemsProcessed(state.iterations() * kMessages);
}
BENCHMARK(BM_KafkaProduceConsume)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
