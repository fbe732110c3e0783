// Opening TLS connections the way the database object's pools open them:
// 200 sequential connections to the test PostgreSQL with sslmode=require and
// to the test MariaDB with the URL the MySQL policy rewrote
// (ssl-mode=REQUIRED), each closed before the next opens.
// bench/bench_zantoria_tls.py runs this program and sets its figures beside
// psycopg `connect` and pymysql with TLS. Needs QUORVEL_TEST_POSTGRES_URL and
// QUORVEL_TEST_MYSQL_URL (scripts/services.sh).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

#include "common/sql/connection.hpp"
#include "zantoria/connection/config.hpp"
#include "zantoria/connection/tls_policy.hpp"

namespace {

using quorvel::zantoria::DatabaseDialect;

constexpr int kConnections = 200;

std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v != nullptr ? std::string(v) : std::string();
}

void open_many(benchmark::State& state, const std::string& url) {
  if (url.empty()) {
    state.SkipWithError("the server's URL is not set");
    return;
  }
  for (auto _ : state) {
    for (int i = 0; i < kConnections; ++i) {
      auto conn = quorvel::common::sql::Connection::open(url);
      if (!conn) {
        state.SkipWithError(conn.error().message.c_str());
        return;
      }
    }
  }
  state.counters["connections_per_s"] =
      benchmark::Counter(static_cast<double>(kConnections) * static_cast<double>(state.iterations()),
                         benchmark::Counter::kIsRate);
}

void BM_postgres_tls_200(benchmark::State& state) {
  std::string url = env("QUORVEL_TEST_POSTGRES_URL");
  if (!url.empty()) url += (url.find('?') == std::string::npos ? "?" : "&") + std::string("sslmode=require");
  open_many(state, url);
}

void BM_mariadb_tls_200(benchmark::State& state) {
  std::string url = env("QUORVEL_TEST_MYSQL_URL");
  if (!url.empty()) {
    url = quorvel::zantoria::driver_url(
        quorvel::zantoria::apply_mysql_ssl_policy(url, quorvel::zantoria::MysqlSslPolicy::RequireTls),
        DatabaseDialect::MySql);
  }
  open_many(state, url);
}

// The same with the server's CA named (ssl-ca): the MariaDB client library
// then reads that one file instead of the system's whole trust store on
// every connection.
void BM_mariadb_tls_ca_200(benchmark::State& state) {
  std::string url = env("QUORVEL_TEST_MYSQL_URL");
  const std::string ca = env("QUORVEL_TEST_TLS_CA");
  if (!url.empty() && !ca.empty()) {
    url += (url.find('?') == std::string::npos ? "?" : "&") + std::string("ssl-ca=") + ca;
    url = quorvel::zantoria::driver_url(
        quorvel::zantoria::apply_mysql_ssl_policy(url, quorvel::zantoria::MysqlSslPolicy::RequireTls),
        DatabaseDialect::MySql);
  } else {
    url.clear();
  }
  open_many(state, url);
}

BENCHMARK(BM_postgres_tls_200)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_mariadb_tls_200)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_mariadb_tls_ca_200)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
