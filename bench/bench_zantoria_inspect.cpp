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

#include "common/sql/connection.hpp"
#include "zantoria/adapters/rest/rest_source.hpp"
#include "zantoria/connection/zantoria.hpp"
#include "zantoria/inspector/inspector.hpp"
#include "bench_support.hpp"

namespace {

namespace asio = boost::asio;
using namespace quorvel::zantoria;
using quorvel::bench::run_on;

constexpr int kTables = 100;
constexpr const char* kSchema = "qv_bench_zinspect";

struct DbFixture {
  asio::io_context io;
  std::shared_ptr<Zantoria> db;
  std::string error;

  DbFixture() {
    const char* base = std::getenv("QUORVEL_TEST_POSTGRES_URL");
    if (base == nullptr || *base == '\0') {
      error = "QUORVEL_TEST_POSTGRES_URL is not set";
      return;
    }
    // The schema the Python peer inspects too, made fresh here.
    auto conn = quorvel::common::sql::Connection::open(base);
    std::string ddl = std::string("DROP SCHEMA IF EXISTS ") + kSchema + " CASCADE; CREATE SCHEMA " + kSchema + ";";
    for (int i = 0; i < kTables; ++i)
      ddl += std::string(" CREATE TABLE ") + kSchema + ".insp_t" + std::to_string(i) +
             " (id BIGSERIAL PRIMARY KEY, name TEXT NOT NULL, email TEXT UNIQUE, score DOUBLE PRECISION, "
             "active BOOLEAN DEFAULT true, created_at TIMESTAMP, payload JSONB, owner BIGINT);";
    if (!conn || !conn->exec(ddl)) {
      error = "cannot make the bench schema";
      return;
    }
    std::string url = base;
    url += (url.find('?') == std::string::npos ? "?" : "&");
    url += std::string("options=-csearch_path%3D") + kSchema;
    auto opened = run_on(io, Zantoria::connect(ZantoriaConfig::for_url(url)));
    if (!opened) {
      error = opened.error().to_string();
      return;
    }
    db = std::move(*opened);
  }
};

void BM_TableInfo100Tables(benchmark::State& state) {
  static DbFixture f;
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
