// Tenancy and log masking: the tenant WHERE rewrite of a 1 KB SELECT, and
// password-literal masking over 10,000 statements of which half carry a
// password. bench/bench_zantoria_tenancy.py runs this program and sets the
// masking figure beside Python's re.sub with the same five patterns.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "zantoria/sql_log_mask/sql_log_mask.hpp"
#include "zantoria/tenancy/interceptor.hpp"

namespace {

namespace ic = quorvel::zantoria::tenancy::interceptor;
using quorvel::zantoria::DatabaseDialect;
using quorvel::zantoria::TenantContext;
using quorvel::zantoria::TenantInterceptor;

// About 1 KB: a SELECT with a long condition, a literal and ORDER BY / LIMIT.
std::string select_1kb() {
  std::string sql = "SELECT id, title, body, 'fixed text' AS tag FROM documents WHERE status = 'open'";
  int i = 0;
  while (sql.size() < 1024 - 40) sql += " AND col_" + std::to_string(i++) + " = ?";
  sql += " ORDER BY created_at DESC LIMIT ?";
  return sql;
}

void BM_InterceptWhere1KB(benchmark::State& state) {
  const std::string sql = select_1kb();
  const TenantContext ctx{"tenant-42"};
  const TenantInterceptor icpt{ctx, "?", DatabaseDialect::Postgres};
  for (auto _ : state) {
    auto out = ic::intercept_where(icpt, sql);
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * sql.size()));
}
BENCHMARK(BM_InterceptWhere1KB);

// The same recipe as the Python side of bench_zantoria_tenancy.py.
std::vector<std::string> mask_corpus() {
  std::vector<std::string> out;
  out.reserve(10000);
  for (int i = 0; i < 10000; ++i) {
    const std::string n = std::to_string(i);
    if (i % 4 == 0) {
      out.push_back("ALTER USER user_" + n + " WITH PASSWORD 'secret''" + n + "' VALID UNTIL '2030-01-01'");
    } else if (i % 4 == 2) {
      out.push_back("CREATE USER 'u" + n + "'@'%' IDENTIFIED BY \"pw" + n + "\"");
    } else {
      out.push_back("SELECT id, name, email FROM accounts WHERE id = " + n +
                    " AND status = 'active' ORDER BY name LIMIT 50");
    }
  }
  return out;
}

void BM_MaskPasswordLiterals10k(benchmark::State& state) {
  const auto corpus = mask_corpus();
  for (auto _ : state) {
    std::size_t total = 0;
    for (const auto& sql : corpus) total += quorvel::zantoria::sql_log_mask::mask_password_literals(sql).text().size();
    benchmark::DoNotOptimize(total);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * corpus.size()));
}
BENCHMARK(BM_MaskPasswordLiterals10k)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
