// The schema inspector and the REST source adapter:
//   BM_TableInfo100Tables  table_info of 100 PostgreSQL tables of eight
//                          columns each, one after another (needs
//                          QUORVEL_TEST_POSTGRES_URL, scripts/services.sh);
//   BM_RestFetch1MB        one fetch of a 1 MB JSON array from a loopback
//                          keep-alive server at QUORVEL_BENCH_REST_URL,
//                          parsed into a Value.
// bench/bench_zantoria_inspect.py starts that server, runs this program and
// sets both beside their Python peers.
#include <benchmark/benchmark.h>

#include <boost/asio/io_context.hpp>

#include <cstdlib>
#include <string>

#include "zantoria/adapters/rest/rest_source.hpp"
#include "zantoria/connection/zantoria.hpp"
#include "zantoria/inspector/inspector.hpp"
#include "bench_zantoria_support.hpp"

namespace {

namespace asio = boost::asio;
using namespace quorvel::zantoria;
using quorvel::bench::run_on;

constexpr int kTables = 100;
constexpr const char* kSchema = "qv_bench_zinspect";

// The schema the Python peer inspects too.
std::string table_ddl() {
  std::string ddl;
  for (int i = 0; i < kTables; ++i)
    ddl += std::string(" CREATE TABLE ") + kSchema + ".insp_t" + std::to_string(i) +
           " (id BIGSERIAL PRIMARY KEY, name TEXT NOT NULL, email TEXT UNIQUE, score DOUBLE PRECISION, "
           "active BOOLEAN DEFAULT true, created_at TIMESTAMP, payload JSONB, owner BIGINT);";
  return ddl;
}

void BM_TableInfo100Tables(benchmark::State& state) {
  static quorvel::bench::FreshSchemaDb f(kSchema, table_ddl());
  if (!f.error.empty()) {
    state.SkipWithError(f.error.c_str());
    return;
  }
  for (auto _ : state) {
    for (int i = 0; i < kTables; ++i) {
      auto info = run_on(f.io, ZantoriaInspector::table_info(f.db, "insp_t" + std::to_string(i)));
      if (!info || info->columns.size() != 8) {
        state.SkipWithError(info ? "unexpected columns" : info.error().to_string().c_str());
        return;
      }
      benchmark::DoNotOptimize(info);
    }
  }
}
BENCHMARK(BM_TableInfo100Tables)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_RestFetch1MB(benchmark::State& state) {
  const char* url = std::getenv("QUORVEL_BENCH_REST_URL");
  if (url == nullptr || *url == '\0') {
    state.SkipWithError("QUORVEL_BENCH_REST_URL is not set");
    return;
  }
  asio::io_context io;
  RestSourceConfig cfg;
  cfg.base_url = url;
  cfg.allow_private_networks = true;  // the server is on loopback
  auto source = RestSourceAdapter::create(io, cfg);
  if (!source || !run_on(io, (*source)->connect())) {
    state.SkipWithError("cannot connect the source");
    return;
  }
  for (auto _ : state) {
    auto value = run_on(io, (*source)->fetch(std::nullopt));
    if (!value || !value->as_array()) {
      state.SkipWithError(value ? "not an array" : value.error().to_string().c_str());
      return;
    }
    benchmark::DoNotOptimize(value);
  }
}
BENCHMARK(BM_RestFetch1MB)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
