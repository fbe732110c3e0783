// LlmClient::from_env with a deployment URI and three legacy keys: the
// selection (QUORVEL_LLM_DEPLOYMENT=groq://...), the Groq preset, the ten
// legacy key reads with their migration warnings, and the client assembly.
// bench_llm_from_env.py sets the environment, checks with --dump that the
// client is the one its Python peer builds, and sets the times beside it.
#include <benchmark/benchmark.h>

#include <iostream>

#include "bench_support.hpp"
#include "common/log.hpp"
#include "tamrix/llm/llm_client.hpp"

namespace {

namespace llm = quorvel::tamrix::llm;

void BM_FromEnv(benchmark::State& state) {
  // The peer's warnings go to a logger set to ERROR; ours stay off stderr too.
  quorvel::common::log::set_stderr_level(quorvel::common::log::Level::Error);
  for (auto _ : state) {
    auto client = llm::LlmClient::from_env();
    if (!client) {
      state.SkipWithError(client.error().to_string().c_str());
      break;
    }
    benchmark::DoNotOptimize(client);
  }
}
BENCHMARK(BM_FromEnv);

// The client built: its deployments and the providers with a key.
int dump() {
  quorvel::common::log::set_stderr_level(quorvel::common::log::Level::Error);
  auto client = llm::LlmClient::from_env();
  if (!client) {
    std::cout << "error: " << client.error().to_string() << '\n';
    return 0;
  }
  for (const auto& d : client->deployments) {
    std::cout << d.preset << ' ' << d.endpoint.base_url.serialize() << ' ' << d.model.value_or("-") << ' '
              << d.auth_strategy_kind() << '\n';
  }
  for (const auto& [provider, key] : client->api_keys) std::cout << llm::provider_display_name(provider) << '\n';
  return 0;
}

}  // namespace

int main(int argc, char** argv) { return quorvel::bench::main_with_dump(argc, argv, dump); }
