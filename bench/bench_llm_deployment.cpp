// The LLM deployment layer's per-request work.
//
// BM_GuardAndResolve: for each request of a fixed mix (public provider
// URLs, self-hosted ones on private and public addresses, metadata-laden
// and malformed ones; caller model ids for the open, catalogue and Vertex
// MaaS grammars), the URL check (ssrf_check_url) and the deployment's
// grammar resolving the model, as the client does before it builds a
// request. BM_CachedTokenApply: apply() of a minting strategy whose cached
// token has an hour left, on a fresh request each time.
//
// bench_llm_deployment.py writes the request mix (QUORVEL_LLM_DEPLOYMENT_INPUTS,
// one "url<TAB>grammar<TAB>model" per line), checks with --dump that the
// verdicts equal its Python peer's, and sets the times beside it.
#include <benchmark/benchmark.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench_support.hpp"
#include "common/async/clock.hpp"
#include "tamrix/llm/deployment/endpoint_guard.hpp"
#include "tamrix/llm/deployment/model_grammar.hpp"
#include "tamrix/llm/deployment/token_cache.hpp"

namespace {

namespace asio = boost::asio;
namespace deployment = quorvel::tamrix::deployment;

struct Pair {
  std::string url;
  std::shared_ptr<const deployment::ModelGrammar> grammar;
  std::string model;
};

const std::vector<Pair>& inputs() {
  static const std::vector<Pair> loaded = [] {
    const char* path = std::getenv("QUORVEL_LLM_DEPLOYMENT_INPUTS");
    if (path == nullptr) throw std::runtime_error("QUORVEL_LLM_DEPLOYMENT_INPUTS is not set (run the .py)");
    std::ifstream file(path);
    std::vector<Pair> out;
    std::string line;
    while (std::getline(file, line)) {
      const auto a = line.find('\t');
      const auto b = line.find('\t', a + 1);
      auto grammar = deployment::model_grammar(line.substr(a + 1, b - a - 1));
      if (grammar == nullptr) throw std::runtime_error("unknown grammar in " + line);
      out.push_back({line.substr(0, a), std::move(grammar), line.substr(b + 1)});
    }
    return out;
  }();
  return loaded;
}

void BM_GuardAndResolve(benchmark::State& state) {
  const auto& pairs = inputs();
  for (auto _ : state) {
    for (const Pair& p : pairs) {
      auto checked = deployment::ssrf_check_url(p.url);
      benchmark::DoNotOptimize(checked);
      auto resolved = p.grammar->resolve(p.model);
      benchmark::DoNotOptimize(resolved);
    }
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * pairs.size()));
}
BENCHMARK(BM_GuardAndResolve);

// A minting strategy's cache holding a token with an hour left.
class CachedTokenAuth {
 public:
  asio::awaitable<quorvel::Result<quorvel::net::Request, quorvel::tamrix::AuthError>> apply(
      quorvel::net::Request request) {
    co_return co_await cache_.apply(
        std::move(request),
        []() -> asio::awaitable<quorvel::Result<deployment::MintedToken, quorvel::tamrix::AuthError>> {
          co_return deployment::MintedToken{
              quorvel::common::SecretText(std::string("ya29.a0AfB_byC-bench-token-0123456789abcdefghij")),
              deployment::token_expiry(quorvel::common::async::system_clock().system_now(), std::chrono::hours(1))};
        });
  }

 private:
  deployment::TokenCache cache_{"gcp_oauth"};
};

void BM_CachedTokenApply(benchmark::State& state) {
  CachedTokenAuth auth;
  asio::io_context io;
  std::size_t sent = 0;
  // One coroutine runs every apply of the benchmark: what is timed is apply
  // and the request it fills, not the spawning of a coroutine.
  bool done = false;
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        for (auto _ : state) {
          quorvel::net::Request request;
          request.method = "POST";
          request.url = "https://us-central1-aiplatform.googleapis.com/v1/projects/p/locations/us-central1/"
                        "publishers/google/models/gemini-1.5-pro:generateContent";
          request.headers.push_back({"Content-Type", "application/json"});
          auto applied = co_await auth.apply(std::move(request));
          sent += applied ? applied->headers.size() : 0;
          benchmark::DoNotOptimize(applied);
        }
        done = true;
      },
      asio::detached);
  io.run();
  if (!done || sent != 2 * state.iterations()) state.SkipWithError("apply did not add its header");
}
BENCHMARK(BM_CachedTokenApply);

// The verdict of every request: the guard's refusal or "ok", then the
// resolved model or the grammar's refusal.
int dump() {
  for (const Pair& p : inputs()) {
    auto checked = deployment::ssrf_check_url(p.url);
    auto resolved = p.grammar->resolve(p.model);
    std::cout << (checked ? std::string("ok") : checked.error()) << '\t'
              << (resolved ? resolved->model : "!" + resolved.error().to_string()) << '\n';
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) { return quorvel::bench::main_with_dump(argc, argv, dump); }
