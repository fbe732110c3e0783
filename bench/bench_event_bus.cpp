// In-process event bus fan-out: one topic with 1, 100 and 10,000
// subscribers, 1 KB payloads. Each iteration publishes a batch of events and
// waits until the dispatch thread has delivered all of them, so the figures
// cover publish, queueing and delivery. Reported: events/s (published and
// fully delivered) and the time per single delivery.
#include <benchmark/benchmark.h>

#include <boost/asio/io_context.hpp>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "common/async/run_blocking.hpp"
#include "stores/event_bus/in_process_event_bus.hpp"

namespace {

namespace asio = boost::asio;
using namespace quorvel;

boost::asio::awaitable<bool> publish_batch(stores::InProcessEventBus& bus, const core::DomainEvent& event,
                                           std::int64_t count) {
  for (std::int64_t i = 0; i < count; ++i) {
    if (!(co_await bus.publish(event))) co_return false;
  }
  co_return true;
}

void BM_EventFanOut(benchmark::State& state) {
  const auto subscribers = state.range(0);
  // About 10,000 deliveries per batch, at least one event.
  const std::int64_t batch = std::max<std::int64_t>(1, 10'000 / subscribers);
  stores::InProcessEventBusOptions options;
  options.queue_capacity = static_cast<std::size_t>(batch * subscribers);
  options.subscriber_backlog = static_cast<std::size_t>(batch);
  stores::InProcessEventBus bus(options);
  asio::io_context io;

  auto delivered = std::make_shared<std::atomic<std::uint64_t>>(0);
  auto handler = core::make_event_handler([delivered](const core::DomainEvent& e) {
    benchmark::DoNotOptimize(e.payload);
    delivered->fetch_add(1, std::memory_order_relaxed);
  });
  for (std::int64_t i = 0; i < subscribers; ++i) {
    if (!common::async::run_blocking(io, bus.subscribe("orders.created", handler))) {
      state.SkipWithError("subscribe failed");
      return;
    }
  }
  const core::DomainEvent event = core::DomainEvent::new_record(
      "order.created", "orders.created", "bench",
      core::Value(core::ValueMap{{"data", core::Value(std::string(1024, 'x'))}}));

  for (auto _ : state) {
    if (!common::async::run_blocking(io, publish_batch(bus, event, batch)) || !bus.wait_idle()) {
      state.SkipWithError("publish failed");
      return;
    }
  }
  const auto events = static_cast<double>(state.iterations() * batch);
  const auto deliveries = events * static_cast<double>(subscribers);
  if (bus.shed_count() != 0 || delivered->load() != static_cast<std::uint64_t>(deliveries)) {
    state.SkipWithError("deliveries were shed");
    return;
  }
  state.counters["events/s"] = benchmark::Counter(events, benchmark::Counter::kIsRate);
  state.counters["deliveries/s"] = benchmark::Counter(deliveries, benchmark::Counter::kIsRate);
  state.counters["time/delivery"] =
      benchmark::Counter(deliveries, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_EventFanOut)->ArgName("subscribers")->Arg(1)->Arg(100)->Arg(10'000)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
