// The HTTP client against a loopback server.
//
// Run without arguments it is a Google Benchmark program:
// - BM_SequentialKeepAliveGets: 10,000 sequential GETs over one kept-alive
//   connection per run, against the tests' fake server (cpp-httplib, a
//   thread per connection);
// - BM_ConcurrentGets: 1,000 GETs in flight at once from one client on one
//   io_context thread, against the small asio server below (the fake's
//   thread pool would queue most of 1,000 connections).
// Both repeat so the rate comes with its spread (mean, median and standard
// deviation of requests/s over the repetitions). The figures cover building
// the request, the curl transfer driven by the io_context, and reading
// status, headers and a small body.
//
// bench/bench_http_client_peers.py drives it with arguments instead, to set
// it beside Python clients against one server:
//   --serve [threads]                     serve on a loopback port, print
//                                         "port <n>", stop at EOF on stdin
//   --sequential <url> <count> <rounds>   one line of JSON per round
//   --concurrent <url> <count> <rounds>   one line of JSON per round
#include <benchmark/benchmark.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "common/async/run_blocking.hpp"
#include "net/http_client.hpp"
#include "net/support/fake_http_server.hpp"

namespace {

namespace asio = boost::asio;
using asio::ip::tcp;
using namespace quorvel;
using Clock = std::chrono::steady_clock;

constexpr std::string_view kReply =
    "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 2\r\nConnection: keep-alive\r\n\r\nok";

// A keep-alive HTTP/1.1 server that answers every request with kReply: just
// enough parsing (the head, then a Content-Length body if any) that it is
// never what a client benchmark measures.
class LoopbackServer {
 public:
  explicit LoopbackServer(int threads) : acceptor_(io_, tcp::endpoint(asio::ip::address_v4::loopback(), 0)) {
    acceptor_.listen(asio::socket_base::max_listen_connections);
    asio::co_spawn(io_, accept_loop(), asio::detached);
    for (int i = 0; i < threads; ++i) threads_.emplace_back([this] { io_.run(); });
  }
  ~LoopbackServer() {
    io_.stop();
    for (auto& t : threads_) t.join();
  }
  std::uint16_t port() const { return acceptor_.local_endpoint().port(); }
  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port()) + path; }

 private:
  asio::awaitable<void> accept_loop() {
    for (;;) {
      auto [ec, socket] = co_await acceptor_.async_accept(asio::as_tuple(asio::use_awaitable));
      if (ec) {
        if (ec == asio::error::operation_aborted) co_return;
        continue;
      }
      socket.set_option(tcp::no_delay(true));
      asio::co_spawn(io_, serve(std::move(socket)), asio::detached);
    }
  }

  static asio::awaitable<void> serve(tcp::socket socket) {
    asio::streambuf buffer;
    for (;;) {
      auto [ec, n] = co_await asio::async_read_until(socket, buffer, "\r\n\r\n", asio::as_tuple(asio::use_awaitable));
      if (ec) co_return;
      const std::string_view head(static_cast<const char*>(buffer.data().data()), n);
      std::size_t body = 0;
      for (std::string_view name : {"Content-Length:", "content-length:"}) {
        if (const auto at = head.find(name); at != std::string_view::npos) {
          body = std::strtoull(head.data() + at + name.size(), nullptr, 10);
        }
      }
      buffer.consume(n);
      if (body > buffer.size()) {
        auto [rec, got] = co_await asio::async_read(socket, buffer, asio::transfer_exactly(body - buffer.size()),
                                                    asio::as_tuple(asio::use_awaitable));
        if (rec) co_return;
      }
      buffer.consume(body);
      auto [wec, written] =
          co_await asio::async_write(socket, asio::buffer(kReply), asio::as_tuple(asio::use_awaitable));
      if (wec) co_return;
    }
  }

  asio::io_context io_;
  tcp::acceptor acceptor_;
  std::vector<std::thread> threads_;
};

struct RoundResult {
  std::int64_t requests = 0;
  std::int64_t failures = 0;
  double seconds = 0;
};

// `count` GETs of `url` one after another on `client`.
RoundResult sequential_round(asio::io_context& io, net::HttpClient& client, const std::string& url, int count) {
  net::Request request;
  request.url = url;
  RoundResult out;
  const auto start = Clock::now();
  for (int i = 0; i < count; ++i) {
    auto r = common::async::run_blocking(io, client.send(request));
    if (!r || r->status != 200) ++out.failures;
  }
  out.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  out.requests = count;
  return out;
}

// `count` GETs of `url` started at once on `client`; ends when the last
// one has its response.
RoundResult concurrent_round(asio::io_context& io, net::HttpClient& client, const std::string& url, int count) {
  net::Request request;
  request.url = url;
  RoundResult out;
  int done = 0;
  const auto start = Clock::now();
  for (int i = 0; i < count; ++i) {
    asio::co_spawn(
        io,
        [&]() -> asio::awaitable<void> {
          auto r = co_await client.send(request);
          if (!r || r->status != 200) ++out.failures;
          ++done;
        },
        asio::detached);
  }
  io.restart();
  while (done < count) io.run_one();
  out.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  out.requests = count;
  return out;
}

// Lets the client close its connections before the server goes.
void drop_client(asio::io_context& io, std::unique_ptr<net::HttpClient>& client) {
  client.reset();
  io.restart();
  io.run_for(std::chrono::milliseconds(200));
}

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
  drop_client(io, client);
}

BENCHMARK(BM_SequentialKeepAliveGets)
    ->Iterations(10'000)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();

void BM_ConcurrentGets(benchmark::State& state) {
  LoopbackServer server(4);
  asio::io_context io;
  auto client = std::make_unique<net::HttpClient>(io);
  const int count = static_cast<int>(state.range(0));
  std::int64_t failures = 0;
  for (auto _ : state) failures += concurrent_round(io, *client, server.url("/ping"), count).failures;
  state.SetItemsProcessed(state.iterations() * count);
  state.counters["failures"] = static_cast<double>(failures);
  if (failures > 0) state.SkipWithError("requests failed");
  drop_client(io, client);
}

BENCHMARK(BM_ConcurrentGets)
    ->Arg(1'000)
    ->Iterations(5)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

int serve(int threads) {
  LoopbackServer server(threads);
  std::cout << "port " << server.port() << std::endl;
  // The parent ends the server by closing our stdin.
  std::string ignored;
  while (std::getline(std::cin, ignored)) {
  }
  return 0;
}

int client_rounds(bool concurrent, const std::string& url, int count, int rounds) {
  asio::io_context io;
  auto client = std::make_unique<net::HttpClient>(io);
  // Warm up: the connection (sequential) and curl's caches, not timed.
  if (concurrent) {
    concurrent_round(io, *client, url, count);
  } else {
    sequential_round(io, *client, url, 100);
  }
  int status = 0;
  for (int i = 0; i < rounds; ++i) {
    const auto r = concurrent ? concurrent_round(io, *client, url, count) : sequential_round(io, *client, url, count);
    std::printf("{\"requests\": %lld, \"failures\": %lld, \"seconds\": %.6f}\n", static_cast<long long>(r.requests),
                static_cast<long long>(r.failures), r.seconds);
    std::fflush(stdout);
    if (r.failures > 0) status = 1;
  }
  drop_client(io, client);
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "--serve") return serve(argc > 2 ? std::atoi(argv[2]) : 4);
  if ((mode == "--sequential" || mode == "--concurrent") && argc == 5) {
    return client_rounds(mode == "--concurrent", argv[2], std::atoi(argv[3]), std::atoi(argv[4]));
  }
  if (!mode.empty() && mode.starts_with("--") && !mode.starts_with("--benchmark")) {
    std::fprintf(stderr,
                 "usage: %s [--serve [threads] | --sequential URL COUNT ROUNDS | --concurrent URL COUNT ROUNDS | "
                 "Google Benchmark flags]\n",
                 argv[0]);
    return 2;
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
