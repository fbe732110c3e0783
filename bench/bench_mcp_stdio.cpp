// tools/call round trips of the MCP client over its stdio transport to the
// scripted peer (tests/python/mcp/mcp_peer.py serve, started with Debian's
// python3), one after another on one thread; bench_mcp_stdio.py sets them
// beside a Python client written with subprocess and json.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <optional>
#include <string>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "core/value/json.hpp"
#include "mcp/client/client.hpp"
#include "mcp/transport/stdio_transport.hpp"

namespace {

namespace asio = boost::asio;
using namespace quorvel;

template <class T>
Result<T, mcp::McpError> run(asio::io_context& io, mcp::McpTask<T> task) {
  std::optional<Result<T, mcp::McpError>> out;
  asio::co_spawn(
      io, [&]() -> asio::awaitable<void> { out.emplace(co_await std::move(task)); }, asio::detached);
  io.restart();
  io.run();
  return std::move(*out);
}

void BM_StdioToolCall(benchmark::State& state) {
  const char* peer = std::getenv("QUORVEL_BENCH_MCP_PEER");
  if (peer == nullptr) {
    state.SkipWithError("QUORVEL_BENCH_MCP_PEER names the peer script");
    return;
  }
  asio::io_context io;
  auto transport = mcp::StdioTransport::open(io.get_executor(), "/usr/bin/python3", {peer, "serve"});
  if (!transport) {
    state.SkipWithError(transport.error().to_string().c_str());
    return;
  }
  mcp::McpClient client(*transport);
  if (!run(io, client.initialize())) {
    state.SkipWithError("initialize failed");
    return;
  }
  const core::Value arguments = *core::json::read(R"({"text":"hello","n":7})");
  std::optional<core::Value> last;
  for (auto _ : state) {
    auto called = run(io, client.call_tool("echo", arguments));
    if (!called) {
      state.SkipWithError(called.error().to_string().c_str());
      break;
    }
    last = std::move(called).value();
  }
  if (last) state.SetLabel(core::json::write(*last));
  (void)run(io, client.close());
}
BENCHMARK(BM_StdioToolCall)->Iterations(10000);

}  // namespace

BENCHMARK_MAIN();
