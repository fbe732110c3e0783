// The inference engine's generate over a runtime that only echoes (the
// counterpart of the peer's runtime, which builds its answer and returns):
// each iteration awaits `kCalls` generations one after another on one
// io_context, so the time is the engine's own bookkeeping (validation,
// draining check, in-flight guard, shared lock) plus the echo. The scripted
// runtime of the tests keeps counts and locks its script per call, work the
// peer's runtime does not do. Driven by bench_align_serving.py,
// which runs the Python asyncio peer beside it.
#include <benchmark/benchmark.h>

#include <boost/asio/io_context.hpp>

#include "common/async/run_blocking.hpp"
#include "tools/align_serving/inference_engine.hpp"

namespace {

namespace serving = quorvel::tools::align_serving;
constexpr int kCalls = 10000;

class EchoBackend final : public serving::InferenceBackend {
 public:
  using Error = serving::ServingError;
  boost::asio::awaitable<quorvel::Result<void, Error>> load_model(std::string, serving::ModelParams) override {
    co_return quorvel::Result<void, Error>{};
  }
  boost::asio::awaitable<quorvel::Result<serving::AdapterId, Error>> load_adapter(std::string, float) override {
    co_return serving::AdapterId::random();
  }
  boost::asio::awaitable<quorvel::Result<void, Error>> unload_adapter(serving::AdapterId) override {
    co_return quorvel::Result<void, Error>{};
  }
  boost::asio::awaitable<quorvel::Result<serving::InferenceResponse, Error>> generate(
      serving::InferenceRequest request) override {
    serving::InferenceResponse response;
    response.text = "echo:" + request.prompt;
    response.prompt_tokens = static_cast<std::uint32_t>(request.prompt.size());
    response.completion_tokens = 1;
    co_return response;
  }
  boost::asio::awaitable<quorvel::Result<std::unique_ptr<serving::TokenStream>, Error>> generate_stream(
      serving::InferenceRequest) override {
    co_return quorvel::Err(Error::backend_not_ready());
  }
  const serving::ModelInfo* model_info() const override { return nullptr; }
  bool is_ready() const override { return true; }
};

boost::asio::awaitable<int> generate_many(serving::InferenceEngine& engine, const serving::InferenceRequest& request) {
  int answered = 0;
  for (int i = 0; i < kCalls; ++i) {
    auto response = co_await engine.generate(request);
    if (response) ++answered;
  }
  co_return answered;
}

void BM_Generate(benchmark::State& state) {
  auto engine = *serving::InferenceEngine::create({}, std::make_unique<EchoBackend>());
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
