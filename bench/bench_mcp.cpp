// The MCP wire codec's hot path, for bench_mcp.py, which sets it beside
// Python's json.loads + json.dumps:
//   BM_RequestReadWrite  json_rpc_request_from_json then to_json of the
//       request in the file named by QUORVEL_BENCH_MCP_REQUEST (about 1 KB;
//       the label carries the written text's length and a hash of it so the
//       driver checks both sides write the same bytes).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include "mcp/json_rpc.hpp"

namespace {

std::string request_text() {
  const char* path = std::getenv("QUORVEL_BENCH_MCP_REQUEST");
  if (path == nullptr) return R"({"jsonrpc":"2.0","method":"tools/call","params":{"name":"x","arguments":{}},"id":1})";
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void BM_RequestReadWrite(benchmark::State& state) {
  const std::string text = request_text();
  std::string written;
  for (auto _ : state) {
    auto request = quorvel::mcp::json_rpc_request_from_json(text);
    if (!request) {
      state.SkipWithError(request.error().to_string().c_str());
      return;
    }
    written = request->to_json();
    benchmark::DoNotOptimize(written.data());
  }
  state.SetLabel(std::to_string(written.size()) + " " + written);
}
BENCHMARK(BM_RequestReadWrite)->MinTime(0.3);

}  // namespace

BENCHMARK_MAIN();
