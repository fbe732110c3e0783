// The multi-agent layer: an ensemble vote and a streamed answer.
//
// BM_Ensemble16Vote: one run of an EnsembleAgent of 16 LLM agents on mock
// clients (scripted "yes"/"no" replies, 11 to 5), members started as
// concurrent tasks, reduced by majority vote. BM_StreamingChannel: one
// StreamingAgent run of a mock answer of 100,000 fragments into a
// ChannelStreamHandler; items_per_second is the fragment rate.
//
// bench_multi_agent.py sets the first beside asyncio.gather and
// collections.Counter over the same replies.
#include <benchmark/benchmark.h>

#include <boost/asio/io_context.hpp>

#include <memory>
#include <string>
#include <vector>

#include "common/async/run_blocking.hpp"
#include "tamrix/agent/agent.hpp"
#include "tamrix/orchestration/ensemble_agent.hpp"
#include "tamrix/streaming/streaming_agent.hpp"

namespace {

namespace tamrix = quorvel::tamrix;
namespace llm = quorvel::tamrix::llm;
namespace async = quorvel::common::async;

std::shared_ptr<tamrix::agent::Agent> mock_agent(std::string reply) {
  llm::MockLlmProvider provider;
  provider.set_default_response(std::move(reply));
  tamrix::agent::AgentConfig config;
  config.model = "gpt-4o";
  auto made = tamrix::agent::Agent::create(config, llm::LlmClient::with_mock(std::move(provider)));
  return std::make_shared<tamrix::agent::Agent>(std::move(*made));
}

void BM_Ensemble16Vote(benchmark::State& state) {
  std::vector<std::shared_ptr<tamrix::BaseAgent>> members;
  for (int i = 0; i < 16; ++i) members.push_back(mock_agent(i % 3 == 2 ? "no" : "yes"));
  auto ensemble = tamrix::orchestration::EnsembleAgent::create("bench", std::move(members)).value();
  boost::asio::io_context io;
  for (auto _ : state) {
    auto out = async::run_blocking(io, ensemble->run("vote"));
    if (!out || out->response != "yes") state.SkipWithError("wrong vote");
  }
}

void BM_StreamingChannel(benchmark::State& state) {
  constexpr int kWords = 50'000;  // a word and a space each: 100,000 fragments
  std::string answer;
  answer.reserve(kWords * 3);
  for (int i = 0; i < kWords; ++i) answer += "ab ";
  auto agent = mock_agent(answer);
  boost::asio::io_context io;
  std::size_t fragments = 0;
  for (auto _ : state) {
    auto channel = std::make_shared<tamrix::streaming::ChannelStreamHandler>();
    auto out = async::run_blocking(io, tamrix::streaming::StreamingAgent(channel, agent, agent).run("go"));
    if (!out) state.SkipWithError("stream failed");
    fragments += channel->event_count() - 2;
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(fragments));
}

}  // namespace

BENCHMARK(BM_Ensemble16Vote)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_StreamingChannel)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
