// The lossy broadcast ring's publish, which the platform does per request:
// an event the size of a handler event (two short texts and an instant)
// published from 1, 4 and 16 threads at once to 0, 1 and 8 receivers that
// never read (every publish overwrites a slot once the ring is full), and
// to one receiver parked in recv on a runtime thread (every publish then
// also wakes it). Reported: the time per publish.
#include <benchmark/benchmark.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/async/lossy_broadcast.hpp"

namespace {

namespace asio = boost::asio;
using quorvel::common::async::BroadcastReceiver;
using quorvel::common::async::LossyBroadcast;

struct Event {
  std::string name;
  std::string request_id;
  std::int64_t seconds = 0;
  std::uint32_t nanos = 0;
};

struct Shared {
  std::optional<LossyBroadcast<Event>> bus;
  std::vector<BroadcastReceiver<Event>> idle;
};
Shared shared;

void BM_Publish(benchmark::State& state) {
  if (state.thread_index() == 0) {
    shared.bus.emplace(std::move(LossyBroadcast<Event>::make(256)).value());
    for (std::int64_t i = 0; i < state.range(0); ++i) shared.idle.push_back(shared.bus->subscribe());
  }
  // Benchmark waits for every thread here before the timed loop.
  const Event event{"echo", "0b6f3c1e-5d2a-4c8e-9f7b-1a2b3c4d5e6f", 1767348930, 120'000'000};
  for (auto _ : state) benchmark::DoNotOptimize(shared.bus->publish(event));
  state.SetItemsProcessed(state.iterations());
  if (state.thread_index() == 0) {
    shared.idle.clear();
    shared.bus.reset();
  }
}
BENCHMARK(BM_Publish)->ArgName("receivers")->Arg(0)->Arg(1)->Arg(8)->Threads(1)->Threads(4)->Threads(16)->UseRealTime();

// One receiver on its own runtime thread reads as fast as it can, so most
// publishes find it parked and wake it.
void BM_PublishWakingAReader(benchmark::State& state) {
  auto bus = std::move(LossyBroadcast<Event>::make(256)).value();
  asio::io_context io;
  std::atomic<std::uint64_t> read{0};
  auto rx = bus.subscribe();
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        for (;;) {
          auto next = co_await rx.recv();
          if (!next && next.error().kind == quorvel::common::async::BroadcastRecvError::Kind::Closed) co_return;
          read.fetch_add(1, std::memory_order_relaxed);
        }
      },
      asio::detached);
  std::thread reader([&] { io.run(); });
  const Event event{"echo", "0b6f3c1e-5d2a-4c8e-9f7b-1a2b3c4d5e6f", 1767348930, 120'000'000};
  for (auto _ : state) benchmark::DoNotOptimize(bus.publish(event));
  state.SetItemsProcessed(state.iterations());
  {
    auto last = std::move(bus);  // closes the channel: the reader ends
  }
  reader.join();
  state.counters["read_share"] = static_cast<double>(read.load()) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_PublishWakingAReader)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
