// The HTTP client against a loopback server: 10,000 sequential GETs over one
// kept-alive connection per run, repeated so the rate comes with its spread
// (mean, median and standard deviation of requests/s over the repetitions).
// The figures cover building the request, the curl transfer driven by the
// io_context, and reading status, headers and a small body. The server is
// the tests' fake server (cpp-httplib, a thread per connection).
#include <benchmark/benchmark.h>

#include <boost/asio/io_context.hpp>

#include <cstdint>
#include <memory>
#include <string>

#include "common/async/run_blocking.hpp"
#include "net/http_client.hpp"
#include "net/support/fake_http_server.hpp"

namespace {

namespace asio = boost::asio;
using namespace quorvel;

void BM_SequentialKeepAliveGets(benchmark::State& state) {
  net::testing::FakeHttpServer server;
  net::testing::Reply reply;
  reply.body = "ok";
  server.script({reply});
  asio::io_context io;
  auto client = std::make_unique<net::HttpClient>(io);
  net::Request request;
  request.url = server.url("/ping");
  std::int64_t failures = 0;
  for (auto _ : state) {
    auto r = common::async::run_blocking(io, client->send(request));
    if (!r || r->status != 200) ++failures;
    benchmark::DoNotOptimize(r);
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["failures"] = static_cast<double>(failures);
  if (failures > 0) state.SkipWithError("requests failed");
  client.reset();
  io.restart();
  io.run();
}

BENCHMARK(BM_SequentialKeepAliveGets)
    ->Iterations(10'000)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
