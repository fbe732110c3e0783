// Placeholder translation for PostgreSQL: a 4 KB statement without any "?"
// (one byte search and one copy) and an INSERT with 100 placeholders.
// bench/bench_zantoria_translate.py runs this program and sets its figures
// beside SQLAlchemy compiling the same statement.
#include <benchmark/benchmark.h>

#include <string>

#include "zantoria/statement/placeholder_translation.hpp"

namespace {

using quorvel::zantoria::DatabaseDialect;
namespace pt = quorvel::zantoria::placeholder_translation;

// About 4 KB of ordinary SELECT text with quotes and comments but no "?".
std::string statement_without_placeholders() {
  std::string sql = "SELECT id, name, 'literal text', \"Quoted\" FROM accounts /* note */ WHERE ";
  int i = 0;
  while (sql.size() < 4096 - 40) sql += "col_" + std::to_string(i++) + " = 'v' AND ";
  sql += "TRUE -- end";
  return sql;
}

// INSERT INTO t (c0, ..., c99) VALUES (?, ..., ?)
std::string insert_with_100_placeholders() {
  std::string cols;
  std::string vals;
  for (int i = 0; i < 100; ++i) {
    cols += (i ? ", c" : "c") + std::to_string(i);
    vals += i ? ", ?" : "?";
  }
  return "INSERT INTO t (" + cols + ") VALUES (" + vals + ")";
}

void BM_TranslateNoPlaceholder4KB(benchmark::State& state) {
  const std::string sql = statement_without_placeholders();
  for (auto _ : state) {
    auto out = pt::translate(sql, DatabaseDialect::Postgres);
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * sql.size()));
}
BENCHMARK(BM_TranslateNoPlaceholder4KB);

void BM_Translate100Placeholders(benchmark::State& state) {
  const std::string sql = insert_with_100_placeholders();
  for (auto _ : state) {
    auto out = pt::translate(sql, DatabaseDialect::Postgres);
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_Translate100Placeholders);

}  // namespace

BENCHMARK_MAIN();
