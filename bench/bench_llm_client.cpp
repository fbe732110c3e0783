// The LLM client's requests against a loopback fake provider.
//
// bench/bench_llm_client.py drives it, to set it beside python3-httpx on
// the same fake:
//   --serve                            the fake (the tests' FakeHttpServer):
//                                      "/s/v1/chat/completions" streams 2,000
//                                      SSE chunks 1 ms apart, "/c/..." answers
//                                      one JSON completion; prints "port <n>",
//                                      stops at EOF on stdin
//   --stream <base> <rounds>           LlmClient::stream, one JSON line per
//                                      round: total and first-piece seconds
//   --complete <base> <count> <rounds> LlmClient::complete, sequential; one
//                                      JSON line per round: seconds per call
//   --concurrent <base> <n> <rounds>   n completes at once on one io_context
//                                      thread; one JSON line per round:
//                                      seconds per batch
// Without arguments it serves itself and runs one short round of each.
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include <chrono>
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "common/governance_posture.hpp"
#include "net/support/fake_http_server.hpp"
#include "tamrix/llm/llm_client.hpp"

namespace {

namespace asio = boost::asio;
namespace llm = quorvel::tamrix::llm;
using Clock = std::chrono::steady_clock;

constexpr int kChunks = 2000;

void serve_routes(quorvel::net::testing::FakeHttpServer& server) {
  quorvel::net::testing::Reply stream;
  stream.content_type = "text/event-stream";
  stream.chunk_delay = std::chrono::milliseconds(1);
  for (int i = 0; i < kChunks; ++i) {
    stream.chunks.push_back(R"(data: {"id":"c","object":"chat.completion.chunk","choices":[{"index":0,"delta":)"
                            R"({"content":"tok)" + std::to_string(i) + R"( "},"finish_reason":null}]})" "\n\n");
  }
  stream.chunks.push_back("data: [DONE]\n\n");
  server.route("/s/v1/chat/completions", stream);
  quorvel::net::testing::Reply answer;
  answer.content_type = "application/json";
  answer.body = R"({"id":"chatcmpl-1","object":"chat.completion","created":1,"model":"gpt-4o","choices":[{"index":0,)"
                R"("message":{"role":"assistant","content":"The order shipped on the 3rd."},"finish_reason":"stop"}],)"
                R"("usage":{"prompt_tokens":20,"completion_tokens":8,"total_tokens":28}})";
  server.route("/c/v1/chat/completions", answer);
}

llm::LlmClient client_at(const std::string& base) {
  llm::LlmClient client = llm::LlmClient().with_ungoverned(true);
  client.base_urls[llm::LlmProvider::OpenAI] = base;
  client.api_keys[llm::LlmProvider::OpenAI] = "sk-bench";
  return client;
}

llm::LlmRequest request() {
  llm::LlmRequest r;
  r.model = "gpt-4o";
  llm::ConversationTurn t;
  t.content = "Where is my order?";
  r.messages.push_back(std::move(t));
  r.temperature = 0.2;
  return r;
}

template <class F>
void on_io(F body) {
  asio::io_context io;
  asio::co_spawn(io, body(), asio::detached);
  io.run();
}

// `n` completes at once on one io_context thread; false when one fails.
bool batch(const llm::LlmClient& client, const llm::LlmRequest& req, int n) {
  asio::io_context io;
  int failed = 0;
  for (int i = 0; i < n; ++i) {
    asio::co_spawn(
        io,
        [&]() -> asio::awaitable<void> {
          auto answer = co_await client.complete(req);
          if (!answer) {
            std::cerr << answer.error().to_string() << "\n";
            ++failed;
          }
        },
        asio::detached);
  }
  io.run();
  return failed == 0;
}

// The peer keeps its connections between rounds, so ours starts warm too:
// copies of a client share its pool.
llm::LlmClient warmed(const std::string& base, int connections) {
  llm::LlmClient client = client_at(base + "/c/v1");
  if (!batch(client, request(), connections)) std::exit(1);
  return client;
}

void stream_rounds(const std::string& base, int rounds) {
  llm::LlmClient client = warmed(base, 1);
  client.base_urls[llm::LlmProvider::OpenAI] = base + "/s/v1";
  const llm::LlmRequest req = request();
  for (int r = 0; r < rounds; ++r) {
    on_io([&]() -> asio::awaitable<void> {
      const auto start = Clock::now();
      double first = -1;
      int pieces = 0;
      llm::ChatStream stream = client.stream(req);
      while (auto item = co_await stream.next()) {
        if (!*item) {
          std::cerr << item->error().to_string() << "\n";
          std::exit(1);
        }
        if (first < 0) first = std::chrono::duration<double>(Clock::now() - start).count();
        ++pieces;
      }
      const double total = std::chrono::duration<double>(Clock::now() - start).count();
      std::printf("{\"total\": %.9f, \"first\": %.9f, \"pieces\": %d}\n", total, first, pieces);
      std::fflush(stdout);
    });
  }
}

void complete_rounds(const std::string& base, int count, int rounds) {
  const llm::LlmClient client = warmed(base, 1);
  const llm::LlmRequest req = request();
  for (int r = 0; r < rounds; ++r) {
    on_io([&]() -> asio::awaitable<void> {
      const auto start = Clock::now();
      for (int i = 0; i < count; ++i) {
        auto answer = co_await client.complete(req);
        if (!answer) {
          std::cerr << answer.error().to_string() << "\n";
          std::exit(1);
        }
      }
      std::printf("{\"per_call\": %.9f}\n", std::chrono::duration<double>(Clock::now() - start).count() / count);
      std::fflush(stdout);
    });
  }
}

void concurrent_rounds(const std::string& base, int n, int rounds) {
  const llm::LlmClient client = warmed(base, n);
  const llm::LlmRequest req = request();
  for (int r = 0; r < rounds; ++r) {
    const auto start = Clock::now();
    if (!batch(client, req, n)) std::exit(1);
    std::printf("{\"per_batch\": %.9f}\n", std::chrono::duration<double>(Clock::now() - start).count());
    std::fflush(stdout);
  }
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (!args.empty() && args[0] == "--serve") {
    quorvel::net::testing::FakeHttpServer server;
    serve_routes(server);
    std::printf("port %u\n", server.port());
    std::fflush(stdout);
    std::string line;
    while (std::getline(std::cin, line)) {
    }
    return 0;
  }
  if (args.size() == 3 && args[0] == "--stream") {
    stream_rounds(args[1], std::stoi(args[2]));
    return 0;
  }
  if (args.size() == 4 && args[0] == "--complete") {
    complete_rounds(args[1], std::stoi(args[2]), std::stoi(args[3]));
    return 0;
  }
  if (args.size() == 4 && args[0] == "--concurrent") {
    concurrent_rounds(args[1], std::stoi(args[2]), std::stoi(args[3]));
    return 0;
  }
  if (!args.empty()) {
    std::cerr << "usage: bench_llm_client [--serve | --stream <base> <rounds> | --complete <base> <count> <rounds> | "
                 "--concurrent <base> <n> <rounds>]\n";
    return 2;
  }
  quorvel::net::testing::FakeHttpServer server;
  serve_routes(server);
  const std::string base = "http://127.0.0.1:" + std::to_string(server.port());
  stream_rounds(base, 1);
  complete_rounds(base, 100, 1);
  concurrent_rounds(base, 64, 1);
  return 0;
}
