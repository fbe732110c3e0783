// tools/call round trips of the MCP client over its HTTP transport, one
// after another on one thread, to a loopback service reached under a
// test-routed name (QUORVEL_BENCH_MCP_PORT gives its port);
// bench_mcp_http.py sets them beside python3-requests posting the same
// JSON-RPC bodies.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <optional>
#include <string>

#include <boost/asio/io_context.hpp>

#include "common/async/run_blocking.hpp"
#include "core/value/json.hpp"
#include "mcp/client/client.hpp"
#include "mcp/transport/http_transport.hpp"
#include "net/test_routes.hpp"

namespace {

namespace asio = boost::asio;
using namespace quorvel;

void BM_HttpToolCall(benchmark::State& state) {
  const char* port = std::getenv("QUORVEL_BENCH_MCP_PORT");
  if (port == nullptr) {
    state.SkipWithError("QUORVEL_BENCH_MCP_PORT names the service's port");
    return;
  }
  net::set_test_routes({{"mcp.bench.test", static_cast<std::uint16_t>(std::atoi(port))}}, std::nullopt);
  asio::io_context io;
  std::optional<core::Value> last;
  {
    mcp::McpClient client(mcp::HttpTransport::create(io, "http://mcp.bench.test/mcp"));
    const core::Value arguments = *core::json::read(R"({"text":"hello","n":7})");
    for (auto _ : state) {
      io.restart();
      auto called = common::async::run_blocking(io, client.call_tool("echo", arguments));
      if (!called) {
        state.SkipWithError(called.error().to_string().c_str());
        break;
      }
      last = std::move(called).value();
    }
  }
  // Lets the client close its kept-alive connection.
  io.restart();
  io.run();
  net::clear_test_routes();
  if (last) state.SetLabel(core::json::write(*last));
}
BENCHMARK(BM_HttpToolCall)->Iterations(1000);

}  // namespace

BENCHMARK_MAIN();
