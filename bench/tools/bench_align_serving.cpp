// The inference engine's generate over the scripted runtime of
// tests/cpp/support (no delay, no gate): each iteration awaits `kCalls`
// generations one after another on one io_context, so the time is the
// engine's own bookkeeping (validation, draining check, in-flight guard,
// shared lock) plus the runtime's echo. Driven by bench_align_serving.py,
// which runs the Python asyncio peer beside it.
#include <benchmark/benchmark.h>

#include <boost/asio/io_context.hpp>

#include "common/async/run_blocking.hpp"
#include "support/fake_inference_backend.hpp"
#include "tools/align_serving/inference_engine.hpp"

namespace {

namespace serving = quorvel::tools::align_serving;
constexpr int kCalls = 10000;

boost::asio::awaitable<int> generate_many(serving::InferenceEngine& engine, const serving::InferenceRequest& request) {
  int answered = 0;
  for (int i = 0; i < kCalls; ++i) {
    auto response = co_await engine.generate(request);
    if (response) ++answered;
  }
  co_return answered;
}

void BM_Generate(benchmark::State& state) {
  auto script = std::make_shared<quorvel::testing::FakeScript>();
  auto engine = *serving::InferenceEngine::create({}, std::make_unique<quorvel::testing::FakeInferenceBackend>(script));
  const serving::InferenceRequest request = serving::InferenceRequest::make("hello");
  boost::asio::io_context io;
  for (auto _ : state) {
    const int answered = quorvel::common::async::run_blocking(io, generate_many(*engine, request));
    if (answered != kCalls) state.SkipWithError("a generation failed");
  }
  state.counters["calls"] = kCalls;
}
BENCHMARK(BM_Generate)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
