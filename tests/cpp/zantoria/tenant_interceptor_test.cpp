// The tenant statement interceptor: WHERE and INSERT rewrites with their
// bind positions, the merge of tenant values into the caller's parameters,
// the refusals of statements the rewrite cannot prove to be one statement
// with one WHERE, and the duplicate-tolerant INSERT form.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "zantoria/error/identifier_fingerprint.hpp"
#include "zantoria/tenancy/interceptor.hpp"
#include "zantoria/tenancy/tenant_scope.hpp"

namespace quorvel::zantoria {
namespace {

namespace ic = tenancy::interceptor;
using core::Value;

// Gives only the tenant id, so the column takes its default, which the expected texts below show
// as tenant_id.
const TenantContext kCtx{"acme"};

// Wraps intercept with "?" as the placeholder for the tenant value. With no dialect the column is
// written bare, while MySql puts it in backticks and Postgres in double quotes, so the expected
// texts depend on the second argument.
Result<InterceptedQuery, InterceptError> run(std::string_view sql, std::optional<DatabaseDialect> d = std::nullopt,
                                             const TenantContext& ctx = kCtx) {
  return ic::intercept(TenantInterceptor{ctx, "?", d}, sql);
}

TEST(TenantInterceptor, WhereRewrites) {
  struct Case {
    std::string in, out;
    // Zero-based slot of the tenant value among the placeholders of the rewritten statement, which
    // is the number of "?" before the added predicate. With two in the condition and one in LIMIT
    // it is 2, and the LIMIT value moves to slot 3. A "?" inside a literal such as 'why?' does not
    // count.
    std::size_t position;
  };
  // An existing condition is put in parentheses before the predicate is added. AND binds tighter
  // than OR, so without them "a = ? OR b = ? AND tenant_id = ?" would return rows of other tenants
  // whenever a matches. Without a WHERE, the new one goes before GROUP BY, ORDER BY or LIMIT, or
  // at the end.
  const std::vector<Case> cases = {
      {"select * from orders", "select * from orders WHERE tenant_id = ?", 0},
      {"SELECT * FROM t WHERE a = ? OR b = ? ORDER BY c LIMIT ?",
       "SELECT * FROM t WHERE (a = ? OR b = ?) AND tenant_id = ? ORDER BY c LIMIT ?", 2},
      {"SELECT a FROM t GROUP BY a", "SELECT a FROM t WHERE tenant_id = ? GROUP BY a", 0},
      {"UPDATE t SET a = ? WHERE id = ?", "UPDATE t SET a = ? WHERE (id = ?) AND tenant_id = ?", 2},
      {"UPDATE t SET a = ?", "UPDATE t SET a = ? WHERE tenant_id = ?", 1},
      {"DELETE FROM t", "DELETE FROM t WHERE tenant_id = ?", 0},
      {"SELECT * FROM t WHERE a = 'why?' AND b = ?", "SELECT * FROM t WHERE (a = 'why?' AND b = ?) AND tenant_id = ?", 1},
      {"SELECT where_flag FROM somewhere", "SELECT where_flag FROM somewhere WHERE tenant_id = ?", 0},
      {"SELECT * FROM (SELECT 1 AS a) s\tWHERE a = 1", "SELECT * FROM (SELECT 1 AS a) s\tWHERE (a = 1) AND tenant_id = ?", 0},
      {"SELECT * FROM t LIMIT $1 OFFSET $2", "SELECT * FROM t WHERE tenant_id = ? LIMIT $1 OFFSET $2", 0},
      {"SELECT", "SELECT WHERE tenant_id = ?", 0},
      // A trailing ";" is dropped, or the predicate would land after it.
      {"SELECT * FROM t ; ", "SELECT * FROM t WHERE tenant_id = ?", 0},
      // A clause keyword inside a subquery of the condition is not its end.
      {"SELECT * FROM t WHERE id IN (SELECT id FROM u ORDER BY id LIMIT 3) LIMIT ?",
       "SELECT * FROM t WHERE (id IN (SELECT id FROM u ORDER BY id LIMIT 3)) AND tenant_id = ? LIMIT ?", 0},
      {"  \xC2\xA0select x from t where y = 'LIMIT 5'", "  \xC2\xA0select x from t where (y = 'LIMIT 5') AND tenant_id = ?", 0},
  };
  for (const auto& c : cases) {
    auto q = run(c.in);
    ASSERT_TRUE(q) << c.in << ": " << q.error().to_string();
    EXPECT_EQ(q->sql, c.out) << c.in;
    EXPECT_EQ(q->bind_positions, std::vector<std::size_t>{c.position}) << c.in;
    // One predicate means one tenant value, so both lists hold a single entry and stay in step for
    // the merge.
    EXPECT_EQ(q->params, std::vector<Value>{Value("acme")}) << c.in;
  }
}

TEST(TenantInterceptor, InsertRewrites) {
  struct Case {
    std::string in, out;
    // One slot per row, since the tenant value leads its row. Two rows of two placeholders become
    // two rows of three: the first takes slots 0 to 2, so the second tenant value sits at 3.
    std::vector<std::size_t> positions;
  };
  // Rows must be told apart from other parentheses: the one in 'x(y' is literal text, and those of
  // lower(?) and coalesce(?, 'on') are nested inside a row. Taking either for a new row would add
  // a surplus tenant value and shift the slots after it.
  const std::vector<Case> cases = {
      {"INSERT INTO t (a, b) VALUES (?, ?), (?, ?)", "INSERT INTO t (tenant_id, a, b) VALUES (?, ?, ?), (?, ?, ?)",
       {0, 3}},
      {"INSERT INTO t (a) VALUES ('x(y', ?) ON CONFLICT (a) DO NOTHING",
       "INSERT INTO t (tenant_id, a) VALUES (?, 'x(y', ?) ON CONFLICT (a) DO NOTHING", {0}},
      {"  insert into t (a) values ($1)", "  insert into t (tenant_id, a) values (?, $1)", {0}},
      {"INSERT INTO t (a, b) VALUES (lower(?), ?), (?, coalesce(?, 'on'))",
       "INSERT INTO t (tenant_id, a, b) VALUES (?, lower(?), ?), (?, ?, coalesce(?, 'on'))", {0, 3}},
      // A column whose name starts with "values" is not the VALUES keyword.
      {"INSERT INTO t (values_at, b) VALUES (?, ?)", "INSERT INTO t (tenant_id, values_at, b) VALUES (?, ?, ?)", {0}},
  };
  for (const auto& c : cases) {
    auto q = run(c.in);
    ASSERT_TRUE(q) << c.in << ": " << q.error().to_string();
    EXPECT_EQ(q->sql, c.out) << c.in;
    EXPECT_EQ(q->bind_positions, c.positions) << c.in;
    // Compares just the count; the merge test below shows that the values themselves are the
    // tenant's id.
    EXPECT_EQ(q->params.size(), c.positions.size()) << c.in;
  }
}

// Pins kind and full text of the refusals. An INSERT needs INTO, a column list and parenthesised
// VALUES rows, because the rewrite adds to both the list and the rows; INSERT ... SELECT has no
// rows to extend. Other statements are judged by their first word, so WITH is refused even when it
// merely reads.
TEST(TenantInterceptor, RefusalTexts) {
  struct Case {
    std::string in;
    InterceptError::Kind kind;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"INSERT INTO t VALUES (1)", InterceptError::Kind::MalformedInsert,
       "malformed INSERT statement: no opening parenthesis for column list"},
      {"INSERT INTO t (a) SELECT a FROM s", InterceptError::Kind::MalformedInsert,
       "malformed INSERT statement: no VALUES keyword found"},
      {"INSERT t (a) VALUES (1)", InterceptError::Kind::MalformedInsert,
       "malformed INSERT statement: missing INSERT INTO keyword"},
      {"INSERT INTO t (a) VALUES ?", InterceptError::Kind::MalformedInsert,
       "malformed INSERT statement: no opening parenthesis after VALUES"},
      {"CREATE TABLE x (a INT)", InterceptError::Kind::UnsupportedStatement,
       "unsupported SQL statement: cannot determine type from: CREATE TABLE x (a INT)"},
      {"WITH x AS (SELECT 1) SELECT * FROM x", InterceptError::Kind::UnsupportedStatement,
       "unsupported SQL statement: cannot determine type from: WITH x AS (SELECT 1) SELECT * FROM x"},
      {"  sel", InterceptError::Kind::UnsupportedStatement, "unsupported SQL statement: cannot determine type from:   sel"},
  };
  for (const auto& c : cases) {
    auto q = run(c.in);
    // The streamed text is evaluated only if the assertion fails, and then q does hold a statement
    // to print.
    ASSERT_FALSE(q) << c.in << " -> " << q->sql;
    EXPECT_EQ(q.error().kind(), c.kind) << c.in;
    EXPECT_EQ(q.error().to_string(), c.message) << c.in;
  }
}

// Statements that try to escape the tenant predicate: each is refused
// with ParseFailed, never rewritten.
TEST(TenantInterceptor, EscapeAttemptsAreRefused) {
  // The refusals are deliberately wider than harmful SQL. A second WHERE in a subquery or the word
  // inside a literal is refused because the place for the predicate is no longer certain, whereas
  // the subquery without WHERE in WhereRewrites passes. "WHERE(a = 1)" is refused too: the keyword
  // search wants white space after the word, and adding another WHERE would break the statement.
  const std::vector<std::string> attempts = {
      "SELECT * FROM t; DELETE FROM t",
      "SELECT * FROM t WHERE a = 1 UNION SELECT * FROM t",
      "SELECT * FROM t /* WHERE */ LIMIT 1",
      "SELECT * FROM t WHERE a = 'x WHERE'",
      "SELECT * FROM t -- WHERE a = 1",
      "SELECT * FROM t WHERE a = 1 --",
      "SELECT * FROM t WHERE a = 1 INTERSECT SELECT * FROM t",
      "SELECT * FROM t EXCEPT(SELECT * FROM t)",
      "SELECT * FROM t WHERE a = 'unterminated",
      "SELECT * FROM t JOIN (SELECT * FROM u WHERE b = 1) x ON true",
      "SELECT * FROM t WHERE a IN (SELECT a FROM u WHERE b = 1)",
      "SELECT * FROM t WHERE(a = 1)",
      "SELECT * FROM t WHERE ",
      "SELECT 'WHERE' FROM t",
      "INSERT INTO t (a) VALUES (?); DELETE FROM t",
      "DELETE FROM t;DELETE FROM u",
  };
  for (const auto& sql : attempts) {
    auto q = run(sql);
    ASSERT_FALSE(q) << sql << " -> " << q->sql;
    EXPECT_EQ(q.error().kind(), InterceptError::Kind::ParseFailed) << sql;
    // Checks only the common prefix, so the detail after it can change without touching this test.
    EXPECT_TRUE(q.error().to_string().starts_with("failed to parse SQL for tenant injection: ")) << sql;
  }
  // On MySQL a backslash escapes a quote, so the literal would end
  // somewhere else than the scan reads it.
  auto q = run("SELECT * FROM t WHERE a = 'x\\' OR 1=1 -- '", DatabaseDialect::MySql);
  ASSERT_FALSE(q);
  EXPECT_EQ(q.error().kind(), InterceptError::Kind::ParseFailed);
}

// The column name is quoted in the dialect's own style, in the WHERE form as well as in an INSERT
// column list.
TEST(TenantInterceptor, TenantColumnPerDialect) {
  const TenantContext org{"acme", "org_id"};
  auto my = run("SELECT * FROM t", DatabaseDialect::MySql, org);
  ASSERT_TRUE(my);
  EXPECT_EQ(my->sql, "SELECT * FROM t WHERE `org_id` = ?");
  auto pg = run("INSERT INTO t (a) VALUES (?)", DatabaseDialect::Postgres, org);
  ASSERT_TRUE(pg);
  EXPECT_EQ(pg->sql, "INSERT INTO t (\"org_id\", a) VALUES (?, ?)");

  // A column name that is no plain identifier stops the rewrite before any SQL is produced, even
  // though the statement itself is fine.
  const TenantContext bad{"acme", "org id; DROP"};
  auto refused = run("SELECT * FROM t", DatabaseDialect::Sqlite, bad);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind(), InterceptError::Kind::InvalidTenantContext);
  EXPECT_TRUE(refused.error().to_string().starts_with(
      "invalid tenant context: tenant column is not usable as a SQL identifier: "));
  // The rejected name must not show up in the error text, so the search is for its opening part.
  EXPECT_EQ(refused.error().to_string().find("org id"), std::string::npos);
}

TEST(TenantInterceptor, FindKeyword) {
  struct Case {
    std::string text, keyword;
    // Byte offset where the keyword starts, or empty if it is not found as a word.
    std::optional<std::size_t> at;
  };
  // The match ignores case. Before the keyword may stand the start of the text, white space or
  // ")", and after it white space or the end, so "WHERE(" and the WHERE in "somewhere" do not
  // count. In "where_flag where" the first ten letters are one name, which leaves 11. A vertical
  // tab is not accepted as white space here.
  const std::vector<Case> cases = {
      {"a where b", "WHERE", 2},   {"a)WHERE b", "WHERE", 2},   {"where_flag where", "WHERE", 11},
      {"somewhere", "WHERE", {}},  {"a WHERE(b)", "WHERE", {}}, {"a\vWHERE b", "WHERE", {}},
      {"x ORDER BY", "ORDER BY", 2}, {"WHERE", "WHERE", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(ic::find_keyword(c.text, c.keyword), c.at) << c.text;
}

TEST(TenantInterceptor, MergePlacesTenantValuesAtTheirPositions) {
  auto where = run("SELECT * FROM t WHERE a = ? OR b = ? ORDER BY c LIMIT ?");
  ASSERT_TRUE(where);
  // The tenant slot is 2, so x and y fill slots 0 and 1, "acme" goes to 2 and z moves to 3.
  // Appending the tenant value at the end instead would bind z to the tenant column and "acme" to
  // LIMIT.
  auto m = ic::merge_tenant_binds(*where, {Value("x"), Value("y"), Value("z")}, {}, std::nullopt);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->params, (std::vector<Value>{Value("x"), Value("y"), Value("acme"), Value("z")}));
  EXPECT_TRUE(m->hints.empty());

  auto insert = run("INSERT INTO t (a, b) VALUES (?, ?), (?, ?)");
  ASSERT_TRUE(insert);
  CastHints hints;
  // One hint per caller value. The merge has to move them along with their values: with tenant
  // slots 0 and 3, the hints of the third and fourth value end up at 4 and 5.
  for (std::size_t i = 0; i < 4; ++i) hints.set(i, CastHint::Int8);
  auto mi = ic::merge_tenant_binds(*insert, {Value(1), Value(2), Value(3), Value(4)}, hints, CastHint::Text);
  ASSERT_TRUE(mi);
  EXPECT_EQ(mi->params, (std::vector<Value>{Value("acme"), Value(1), Value(2), Value("acme"), Value(3), Value(4)}));
  EXPECT_EQ(mi->hints.to_vector(),
            (std::vector<std::optional<CastHint>>{CastHint::Text, CastHint::Int8, CastHint::Int8, CastHint::Text,
                                                  CastHint::Int8, CastHint::Int8}));
}

TEST(TenantInterceptor, MergeRefusals) {
  auto q = run("SELECT * FROM t WHERE a = ?");
  ASSERT_TRUE(q);
  // Setting index 1 alone stretches the list to two entries, which the first case reports as 2
  // hints for 3 values.
  CastHints two;
  two.set(1, CastHint::Text);
  struct Case {
    InterceptedQuery query;
    std::vector<Value> params;
    CastHints hints;
    std::string message;
  };
  const Value t("acme");
  // Apart from the first, the queries are built by hand to break the rules a merge relies on: as
  // many positions as tenant values, strictly ascending, inside the final list. In the last case
  // one caller value and two tenant values make three slots, 0 to 2, so position 5 leaves one
  // tenant value unplaced.
  const std::vector<Case> cases = {
      {*q, {Value(1), Value(2), Value(3)}, two,
       "failed to parse SQL for tenant injection: bind hints out of step with values: 2 hints for 3 values"},
      {InterceptedQuery{"", {t}, {0, 1}}, {Value(1)}, {},
       "failed to parse SQL for tenant injection: tenant bind positions out of step with parameters: 2 positions "
       "for 1 parameters"},
      {InterceptedQuery{"", {t, t}, {1, 1}}, {Value(1), Value(2)}, {},
       "failed to parse SQL for tenant injection: tenant bind positions are not strictly ascending"},
      {InterceptedQuery{"", {t, t}, {0, 5}}, {Value(1)}, {},
       "failed to parse SQL for tenant injection: tenant bind position out of range: [0, 5] does not fit a "
       "3-parameter statement, so 1 of 2 parameters could not be placed"},
  };
  for (const auto& c : cases) {
    auto m = ic::merge_tenant_binds(c.query, c.params, c.hints, CastHint::Text);
    ASSERT_FALSE(m) << c.message;
    EXPECT_EQ(m.error().to_string(), c.message);
  }
}

// MySQL has no ON CONFLICT clause, so the key column is assigned to itself, which leaves the
// existing row as it was. The other two dialects do not use the column name in their text.
TEST(TenantInterceptor, InsertIgnoreForm) {
  auto my = ic::insert_ignore_form(DatabaseDialect::MySql, "INSERT INTO t (k, v) VALUES (?, ?)", "k");
  ASSERT_TRUE(my);
  EXPECT_EQ(*my, "INSERT INTO t (k, v) VALUES (?, ?) ON DUPLICATE KEY UPDATE `k` = `k`");
  for (auto d : {DatabaseDialect::Sqlite, DatabaseDialect::Postgres}) {
    auto other = ic::insert_ignore_form(d, "INSERT INTO t (k) VALUES (?)", "k");
    ASSERT_TRUE(other);
    EXPECT_EQ(*other, "INSERT INTO t (k) VALUES (?) ON CONFLICT DO NOTHING");
  }
  // The backtick in this name would end the quoted identifier early, so the name has to be refused
  // and not quoted.
  auto bad = ic::insert_ignore_form(DatabaseDialect::MySql, "INSERT INTO t (k) VALUES (?)", "k`; DROP");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().to_string().find("DROP"), std::string::npos);
}

// A tenant column from outside is refused with the identifier check's own
// reason behind the column's fingerprint, never the name itself.
TEST(TenantColumn, RefusalsNameTheFingerprintAndTheReason) {
  struct Case {
    std::string column;
    std::string reason;
  };
  // The 64-character name is one over the limit; the 63-character one at the end of the test is
  // the longest that passes.
  const std::vector<Case> cases = {
      {"", "SQL identifier must not be empty"},
      {std::string(64, 'a'), "SQL identifier exceeds maximum length of 63 characters (got 64 characters)"},
      {"org-id", "SQL identifier contains invalid characters (must match [a-zA-Z_][a-zA-Z0-9_]*)"},
      {"1col", "SQL identifier contains invalid characters (must match [a-zA-Z_][a-zA-Z0-9_]*)"},
  };
  for (const auto& c : cases) {
    auto r = validate_tenant_column(c.column);
    ASSERT_FALSE(r) << c.column;
    EXPECT_EQ(r.error().kind(), ZantoriaError::Kind::InvalidIdentifier);
    // The prefix appears twice because the inner check's complete message is nested behind the
    // fingerprint.
    EXPECT_EQ(r.error().to_string(), "invalid SQL identifier: tenant column_name (" + identifier_fingerprint(c.column) +
                                         "): invalid SQL identifier: " + c.reason);
    // Skipped for the empty column, since searching for an empty string succeeds at position 0.
    if (!c.column.empty()) EXPECT_EQ(r.error().to_string().find(c.column), std::string::npos);
  }
  // Fixes the fingerprint's literal form. The messages above are built with the same function and
  // would follow a change in it unnoticed.
  EXPECT_EQ(identifier_fingerprint(""), "len=0+h=23c53def");
  EXPECT_TRUE(validate_tenant_column(std::string(63, 'a')));
  EXPECT_TRUE(validate_tenant_column("org_id"));
}

}  // namespace
}  // namespace quorvel::zantoria
