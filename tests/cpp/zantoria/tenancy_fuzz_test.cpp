// Fuzz target for the tenant interceptor and the bind merge: no input
// crashes them, every accepted WHERE rewrite passes the scope proof for the
// tenant column, every accepted INSERT rewrite carries the column and one
// tenant value per row, and a merge puts the tenant values exactly at their
// positions around the caller's parameters. In the test suite it runs a
// fixed corpus and seeded random inputs; for long runs build it by hand with
// libFuzzer, e.g.
//   clang++ -std=c++20 -g -O1 -fsanitize=fuzzer,address -DQUORVEL_ZANTORIA_TENANCY_LIBFUZZER -Isrc
//     tests/cpp/zantoria/tenancy_fuzz_test.cpp src/zantoria/tenancy/*.cpp <their zantoria, core and common sources>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "zantoria/tenancy/interceptor.hpp"
#include "zantoria/tenancy/tenant_scope.hpp"

namespace {

using quorvel::core::Value;
using quorvel::zantoria::CastHint;
using quorvel::zantoria::CastHints;
using quorvel::zantoria::DatabaseDialect;
using quorvel::zantoria::TenantContext;
using quorvel::zantoria::TenantInterceptor;
namespace ic = quorvel::zantoria::tenancy::interceptor;
namespace scope = quorvel::zantoria::tenant_scope;

// The dispatch skips only white space, so the first ASCII letter of an
// accepted statement starts its kind.
bool is_insert(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size() && !((s[i] >= 'a' && s[i] <= 'z') || (s[i] >= 'A' && s[i] <= 'Z'))) ++i;
  return i < s.size() && (s[i] == 'i' || s[i] == 'I');
}

std::string check_merge(const quorvel::zantoria::InterceptedQuery& q, std::size_t n) {
  std::vector<Value> params;
  CastHints hints;
  for (std::size_t i = 0; i < n; ++i) {
    params.emplace_back(static_cast<std::int64_t>(i));
    hints.set(i, CastHint::Int8);
  }
  auto m = ic::merge_tenant_binds(q, params, n ? hints : CastHints{}, CastHint::Text);
  if (!m) return {};  // a refusal is an answer; only a wrong placement is a fault
  if (m->params.size() != n + q.params.size()) return "merged size";
  std::size_t next_tenant = 0, next_param = 0;
  for (std::size_t slot = 0; slot < m->params.size(); ++slot) {
    const bool tenant = next_tenant < q.bind_positions.size() && q.bind_positions[next_tenant] == slot;
    const Value& want = tenant ? q.params[next_tenant++] : params[next_param++];
    if (m->params[slot] != want) return "value out of place";
    if (n && m->hints[slot] != (tenant ? std::optional<CastHint>(CastHint::Text) : CastHint::Int8)) {
      return "hint out of place";
    }
  }
  return {};
}

std::string check_all(std::string_view input) {
  for (const auto dialect : {std::optional<DatabaseDialect>(), std::optional<DatabaseDialect>(DatabaseDialect::Postgres),
                             std::optional<DatabaseDialect>(DatabaseDialect::MySql)}) {
    const TenantContext ctx{"acme"};
    auto q = ic::intercept(TenantInterceptor{ctx, "?", dialect}, input);
    if (!q) continue;
    if (q->params.empty() || q->params.size() != q->bind_positions.size()) return "tenant values out of step";
    for (std::size_t k = 1; k < q->bind_positions.size(); ++k) {
      if (q->bind_positions[k] <= q->bind_positions[k - 1]) return "positions not ascending";
    }
    if (is_insert(input)) {
      const std::string column = dialect ? (dialect == DatabaseDialect::MySql ? "`tenant_id`" : "\"tenant_id\"")
                                         : "tenant_id";
      if (q->sql.find("(" + column + ", ") == std::string::npos) return "INSERT without the tenant column";
    } else if (!scope::query_constrains_column(q->sql, "tenant_id")) {
      return "accepted rewrite fails the scope proof: " + q->sql;
    }
    for (std::size_t n : {std::size_t{0}, std::size_t{1}, std::size_t{3}}) {
      if (auto p = check_merge(*q, n); !p.empty()) return "merge: " + p;
    }
  }
  return {};
}

}  // namespace

// The suite links several fuzz targets into one binary, so the libFuzzer
// entry point exists only in the hand-built form.
#ifdef QUORVEL_ZANTORIA_TENANCY_LIBFUZZER
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (!check_all(std::string_view(reinterpret_cast<const char*>(data), size)).empty()) std::abort();
  return 0;
}
#else
#include <gtest/gtest.h>

namespace {

TEST(TenancyFuzz, CorpusAndRandomInputsKeepTheirProperties) {
  const std::vector<std::string> corpus = {
      "",
      "SELECT",
      "select * from t where a = ? limit ?",
      "SELECT * FROM t WHERE a = 'x' ORDER BY b",
      "SELECT * FROM t WHERE \"a'b\" = 1",
      "SELECT * FROM t WHERE a = 1)",
      "SELECT * FROM t WHERE ((a = 1)) ORDER BY (b)",
      "UPDATE t SET a = ')' WHERE b = ?",
      "DELETE FROM t WHERE a = '--'",
      "INSERT INTO t (a) VALUES ((?)), ('(')",
      "INSERT INTO t (a) VALUES (?) ON CONFLICT (a) DO UPDATE SET a = excluded.a WHERE x = 1",
      "INSERT INTO t (a) VALUES (?;",
      "SELECT * FROM t WHERE a = 1 ORDER BY b;",
      "SELECT\xC2\xA0* FROM t WHERE\xC2\xA0a = 1",
      std::string(2000, '('),
  };
  for (const auto& input : corpus) EXPECT_EQ(check_all(input), "") << ::testing::PrintToString(input);

  std::mt19937 rng(20261218);
  const std::vector<std::string> pieces = {
      "SELECT ", "UPDATE ", "DELETE ", "INSERT INTO ", "select", "* FROM t", " WHERE ", "where", " AND ", " OR ",
      "tenant_id", " = ", "?", "$1", "$", "'", "''", "\"", "`", "(", ")", "(a, b)", " VALUES ", "values", " ON ",
      "CONFLICT", " ORDER BY ", " GROUP BY ", " HAVING ", " LIMIT ", " OFFSET ", " UNION ", "EXCEPT", ";", "--",
      "/*", "*/", " ", "\t", "\n", "\\", "a", "x_where", "\xC2\xA0", "\xE2\x80\x83", "\xFF", "1", ",", "."};
  for (int i = 0; i < 6000; ++i) {
    std::string input;
    const int parts = static_cast<int>(rng() % 28);
    for (int k = 0; k < parts; ++k) {
      if (rng() % 12 == 0) {
        input += static_cast<char>(rng() % 256);
      } else {
        input += pieces[rng() % pieces.size()];
      }
    }
    ASSERT_EQ(check_all(input), "") << ::testing::PrintToString(input);
  }
}

}  // namespace
#endif
