// The platform's outbound service client and its multipart reader, for
// bench_vorda_clients.py, which sets them beside httpx and requests, and
// beside python3-multipart:
//   BM_ServiceClientGet   10,000 ServiceClient::get one after another on one
//                         thread, to a loopback keep-alive service reached
//                         under a test-routed name (QUORVEL_BENCH_CLIENT_PORT
//                         gives its port), each answer checked and decoded
//   BM_ParseMultipart     parse_multipart of the body in the file
//                         QUORVEL_BENCH_MULTIPART_BODY under the Content-Type
//                         in QUORVEL_BENCH_MULTIPART_TYPE; the label is the
//                         part count and their bytes
#include <benchmark/benchmark.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address.hpp>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include "common/async/run_blocking.hpp"
#include "core/value/json.hpp"
#include "net/test_routes.hpp"
#include "vorda/clients/service_client.hpp"
#include "vorda/extract/multipart.hpp"

namespace {

namespace asio = boost::asio;
using namespace quorvel;

// The routed name answers a documentation address, which the guard admits;
// the route then takes the connection to the loopback port.
net::AddressResolver bench_resolver() {
  return [](std::string) -> asio::awaitable<Result<std::vector<asio::ip::address>, std::string>> {
    co_return std::vector<asio::ip::address>{asio::ip::make_address("192.0.2.10")};
  };
}

void BM_ServiceClientGet(benchmark::State& state) {
  const char* port = std::getenv("QUORVEL_BENCH_CLIENT_PORT");
  if (port == nullptr) {
    state.SkipWithError("QUORVEL_BENCH_CLIENT_PORT names the service's port");
    return;
  }
  net::set_test_routes({{"svc.bench.test", static_cast<std::uint16_t>(std::atoi(port))}}, std::nullopt);
  asio::io_context io;
  std::optional<core::Value> last;
  {
    const vorda::clients::ServiceClient client("http://svc.bench.test/v1",
                                               vorda::clients::HttpClient().with_resolver(bench_resolver()));
    for (auto _ : state) {
      io.restart();
      auto got = common::async::run_blocking(io, client.get("/items/7"));
      if (!got) {
        state.SkipWithError(got.error().to_string().c_str());
        break;
      }
      last = std::move(got).value();
    }
  }
  io.restart();
  io.run();
  net::clear_test_routes();
  if (last) state.SetLabel(core::json::write(*last));
}
BENCHMARK(BM_ServiceClientGet)->Iterations(10000)->Unit(benchmark::kMicrosecond);

void BM_ParseMultipart(benchmark::State& state) {
  const char* path = std::getenv("QUORVEL_BENCH_MULTIPART_BODY");
  const char* type = std::getenv("QUORVEL_BENCH_MULTIPART_TYPE");
  if (path == nullptr || type == nullptr) {
    state.SkipWithError("QUORVEL_BENCH_MULTIPART_BODY and _TYPE name the body and its Content-Type");
    return;
  }
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  const std::string body = ss.str();
  const net::Headers headers = {{"Content-Type", type}};
  std::size_t parts = 0;
  std::uint64_t bytes = 0;
  for (auto _ : state) {
    // The body is handed over as the extraction path hands it, moved in.
    state.PauseTiming();
    std::string copy = body;
    state.ResumeTiming();
    auto got = vorda::extract::parse_multipart(headers, std::move(copy), vorda::extract::MultipartLimits{});
    if (!got) {
      state.SkipWithError(got.error().to_string().c_str());
      break;
    }
    parts = got->size();
    bytes = 0;
    for (const auto& p : *got) bytes += p.content->size();
    benchmark::DoNotOptimize(got);
  }
  state.SetLabel(std::to_string(parts) + " " + std::to_string(bytes));
}
BENCHMARK(BM_ParseMultipart)->Iterations(10)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
