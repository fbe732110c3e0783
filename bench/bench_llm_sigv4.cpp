// Bedrock's per-request credential and framing work.
//
// BM_SigV4Apply: AwsSigV4Auth::apply on a fresh 2 KB Bedrock invoke request
// each time (JSON body, content type and accept headers, a session token),
// the clock fixed. BM_EventStream1000: parse_bedrock_event_stream of a body
// of 1,000 frames.
//
// bench_llm_sigv4.py sets both beside botocore (SigV4Auth.add_auth and
// EventStreamBuffer), after checking with --dump that the signed headers
// and decoded texts are botocore's.
#include <benchmark/benchmark.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <stdexcept>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "bench_support.hpp"
#include "common/async/clock.hpp"
#include "common/hash.hpp"
#include "tamrix/llm/deployment/auth/aws_sigv4.hpp"
#include "tamrix/llm/deployment/bedrock_event_stream.hpp"

namespace {

namespace asio = boost::asio;
namespace deployment = quorvel::tamrix::deployment;
using quorvel::common::async::ManualClock;
using quorvel::common::async::SystemTime;

constexpr std::int64_t kSigningTime = 1735600000;
constexpr const char* kUrl =
    "https://bedrock-runtime.us-east-1.amazonaws.com/model/anthropic.claude-3-5-sonnet-20240620-v1:0/invoke";

// A 2 KB Anthropic-on-Bedrock request body.
std::string request_body() {
  std::string text;
  while (text.size() < 1900) text += "Summarise the quarterly figures for the northern region. ";
  return R"({"anthropic_version":"bedrock-2023-05-31","max_tokens":512,"messages":[{"role":"user","content":")" +
         text + R"("}]})";
}

quorvel::net::Request bedrock_request(const std::string& body) {
  quorvel::net::Request request;
  request.method = "POST";
  request.url = kUrl;
  request.headers = {{"Content-Type", "application/json"}, {"Accept", "application/json"}};
  request.body = quorvel::net::BytesBody{body, ""};
  return request;
}

std::shared_ptr<const deployment::AwsSigV4Auth> strategy(ManualClock& clock) {
  auto made = deployment::AwsSigV4Auth::make(
      "us-east-1",
      deployment::AwsCredentials("AKIAIOSFODNN7EXAMPLE", "wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY",
                                 std::string("FQoGZXIvYXdzEXAMPLEtoken")),
      clock);
  return *made;
}

// The 1,000 frames bench_llm_sigv4.py wrote, with real checksums, since
// botocore's reader compares them.
std::string event_stream_body() {
  const char* path = std::getenv("QUORVEL_SIGV4_BENCH_FRAMES");
  if (path == nullptr) throw std::runtime_error("QUORVEL_SIGV4_BENCH_FRAMES is not set (run the .py)");
  std::FILE* f = std::fopen(path, "rb");
  if (f == nullptr) throw std::runtime_error("cannot open the frames file");
  std::string body;
  char buf[65536];
  while (std::size_t n = std::fread(buf, 1, sizeof buf, f)) body.append(buf, n);
  std::fclose(f);
  return body;
}

void BM_SigV4Apply(benchmark::State& state) {
  ManualClock clock{SystemTime(std::chrono::seconds(kSigningTime))};
  const auto auth = strategy(clock);
  const std::string body = request_body();
  asio::io_context io;
  std::size_t added = 0;
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        for (auto _ : state) {
          auto signed_request = co_await auth->apply(bedrock_request(body));
          added += signed_request ? signed_request->headers.size() - 2 : 0;
          benchmark::DoNotOptimize(signed_request);
        }
      },
      asio::detached);
  io.run();
  if (added != 3 * static_cast<std::size_t>(state.iterations())) state.SkipWithError("apply did not sign");
}
BENCHMARK(BM_SigV4Apply);

void BM_EventStream1000(benchmark::State& state) {
  const std::string body = event_stream_body();
  for (auto _ : state) {
    auto texts = deployment::parse_bedrock_event_stream(body);
    if (!texts || texts->size() != 1000) state.SkipWithError("the frames did not decode");
    benchmark::DoNotOptimize(texts);
  }
}
BENCHMARK(BM_EventStream1000);

// The signed headers, sorted, as "name: value" lines; then each decoded text.
int dump() {
  ManualClock clock{SystemTime(std::chrono::seconds(kSigningTime))};
  std::vector<quorvel::net::Header> added;
  asio::io_context io;
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        auto signed_request = co_await strategy(clock)->apply(bedrock_request(request_body()));
        if (signed_request) added.assign(signed_request->headers.begin() + 2, signed_request->headers.end());
      },
      asio::detached);
  io.run();
  std::sort(added.begin(), added.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
  for (const auto& h : added) std::cout << h.name << ": " << h.value << '\n';
  std::cout << '\n';
  auto texts = deployment::parse_bedrock_event_stream(event_stream_body());
  if (!texts) {
    std::cerr << texts.error() << '\n';
    return 1;
  }
  for (const auto& t : *texts) std::cout << t << '\n';
  return 0;
}

}  // namespace

int main(int argc, char** argv) { return quorvel::bench::main_with_dump(argc, argv, dump); }
