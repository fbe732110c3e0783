// A time-stamp token's offline verification and a SQLite trust store's
// block_count. The token, its payload digest and the SQLite file come from
// bench_ovex_trust.py (QUORVEL_BENCH_TRUST_DIR), which times the peers
// (`openssl ts -verify`, Python's sqlite3) over the same files.
#include <benchmark/benchmark.h>

#include <boost/asio/io_context.hpp>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

#include "common/async/run_blocking.hpp"
#include "common/sql/pool.hpp"
#include "ovex/store/sqlx_store.hpp"
#include "ovex/timestamp/token_verify.hpp"

namespace {

using namespace quorvel;

std::string dir() {
  const char* d = std::getenv("QUORVEL_BENCH_TRUST_DIR");
  return d != nullptr ? d : "";
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void BM_VerifyToken(benchmark::State& state) {
  const std::string token = read_file(dir() + "/token.der");
  const std::string hash = read_file(dir() + "/payload.sha256");
  ovex::timestamp::TsaConfig config;
  config.gen_time_tolerance_secs = 1u << 30;  // the token may be older than the run
  const auto now = common::time::UtcDateTime::from_system(std::chrono::system_clock::now());
  if (!ovex::timestamp::check_timestamp_token(token, hash, now, std::nullopt, config)) {
    state.SkipWithError("the token does not verify");
    return;
  }
  for (auto _ : state) {
    benchmark::DoNotOptimize(ovex::timestamp::check_timestamp_token(token, hash, now, std::nullopt, config));
  }
}
BENCHMARK(BM_VerifyToken)->Unit(benchmark::kMicrosecond);

// in_place: the calling thread runs the statement itself, as a blocking
// caller (a binding waiting for the answer) may ask the pool to.
void BM_SqliteBlockCount(benchmark::State& state) {
  std::optional<common::sql::CallerRunsHere> in_place;
  if (state.range(0) != 0) in_place.emplace(nullptr);
  boost::asio::io_context io;
  auto store = common::async::run_blocking(io, ovex::store::SqlxStore::connect("sqlite://" + dir() + "/trust.db", 1));
  if (!store) {
    state.SkipWithError(store.error().c_str());
    return;
  }
  for (auto _ : state) {
    auto n = common::async::run_blocking(io, (*store)->block_count());
    if (!n) state.SkipWithError("block_count failed");
    benchmark::DoNotOptimize(n);
  }
}
BENCHMARK(BM_SqliteBlockCount)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
