// Placeholder translation for PostgreSQL: what is numbered, what is skipped,
// the limit, and the other dialects' byte-for-byte copies.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "zantoria/statement/placeholder_translation.hpp"

namespace quorvel::zantoria {
namespace {

using placeholder_translation::translate;

// Translates for PostgreSQL and reports a refusal together with its SQL. The marker returned on
// failure equals none of the expected texts, so the comparison in the caller fails too.
std::string pg(std::string_view sql) {
  auto r = translate(sql, DatabaseDialect::Postgres);
  EXPECT_TRUE(r.ok()) << sql;
  return r.ok() ? *r : std::string("<failed>");
}

TEST(PlaceholderTranslation, PostgresNumbersOnlyPlaceholdersOutsideQuotesAndComments) {
  struct Case {
    std::string in, out;
  };
  const std::vector<Case> cases = {
      {"", ""},
      {"SELECT 1", "SELECT 1"},
      {"SELECT * FROM t WHERE a = ? AND b = ?", "SELECT * FROM t WHERE a = $1 AND b = $2"},
      {"SELECT 'it''s ?', ?", "SELECT 'it''s ?', $1"},
      {"SELECT \"we\"\"ird?\" FROM t WHERE x = ?", "SELECT \"we\"\"ird?\" FROM t WHERE x = $1"},
      {"SELECT E'a\\' = ?", "SELECT E'a\\' = $1"},  // a backslash escapes nothing
      {"SELECT $$ ? $$, $tag$ ? $tag$, ?", "SELECT $$ ? $$, $tag$ ? $tag$, $1"},
      {"SELECT $a$ $b$ ? $a$, ?", "SELECT $a$ $b$ ? $a$, $1"},
      {"SELECT $1, ?", "SELECT $1, $1"},
      {"SELECT a$b$c FROM t WHERE x = ?", "SELECT a$b$c FROM t WHERE x = ?"},  // $b$ never closes
      {"SELECT $ ?, $9x ?", "SELECT $ $1, $9x $2"},
      {"SELECT $_x ?", "SELECT $_x $1"},  // a run that does not end in '$' is no tag
      {"SELECT ? -- and ?\n, ?", "SELECT $1 -- and ?\n, $2"},
      {"SELECT 1 -- ?", "SELECT 1 -- ?"},
      {"/* a /* b */ ? */", "/* a /* b */ $1 */"},
      {"SELECT /*/ ? */ ?", "SELECT /*/ ? */ $1"},
      {"SELECT data ? 'key' FROM t", "SELECT data $1 'key' FROM t"},
      {"SELECT data ?| array['a'], data ?& array['b']", "SELECT data $1| array['a'], data $2& array['b']"},
      {"SELECT 'abc ?", "SELECT 'abc ?"},
      {"SELECT \"abc ?", "SELECT \"abc ?"},
      {"SELECT $x$ ?", "SELECT $x$ ?"},
      {"SELECT /* ?", "SELECT /* ?"},
      {"SELECT '\xC3\xA9?' , ? -- \xE2\x9C\x93", "SELECT '\xC3\xA9?' , $1 -- \xE2\x9C\x93"},
      {"WHERE n = ?-1 AND m = ?/2", "WHERE n = $1-1 AND m = $2/2"},
      {"?", "$1"},
      {"??", "$1$2"},
  };
  for (const auto& c : cases) EXPECT_EQ(pg(c.in), c.out) << c.in;
}

TEST(PlaceholderTranslation, OtherDialectsCopyByteForByte) {
  // The explicit length keeps the zero byte inside the third text, and the last one is not valid
  // UTF-8. Both come back whole only if the copy goes by length and does not interpret the bytes.
  const std::vector<std::string> texts = {"", "SELECT ?, '?', $$?$$ -- ?", std::string("a\0?b", 4), "\xFF\xFE?"};
  for (const auto d : {DatabaseDialect::Sqlite, DatabaseDialect::MySql}) {
    for (const auto& t : texts) {
      auto r = translate(t, d);
      ASSERT_TRUE(r.ok());
      EXPECT_EQ(*r, t);
    }
  }
}

TEST(PlaceholderTranslation, LimitIs65535Placeholders) {
  std::string sql = "VALUES ";
  // The first round opens the parenthesis and the others add a comma, giving VALUES (?,?,...,?)
  // with exactly 65535 placeholders.
  for (int i = 0; i < 65535; ++i) sql += i == 0 ? "(?" : ",?";
  sql += ")";
  auto ok = translate(sql, DatabaseDialect::Postgres);
  ASSERT_TRUE(ok.ok());
  EXPECT_TRUE(ok->ends_with(",$65534,$65535)"));
  EXPECT_EQ(ok->find('?'), std::string::npos);

  // Inserted in front of the closing parenthesis, this adds placeholder number 65536, one above
  // the limit, to the text that was accepted a moment ago.
  sql.insert(sql.size() - 1, ",?");
  auto over = translate(sql, DatabaseDialect::Postgres);
  ASSERT_FALSE(over.ok());
  EXPECT_EQ(over.error(), (PlaceholderLimitExceeded{65536, 65535}));
  EXPECT_EQ(over.error().to_error().to_string(),
            "query build error: SQL exceeds Postgres `?` placeholder limit (count=65536, max=65535)");
  EXPECT_EQ(over.error().to_error().kind(), ZantoriaError::Kind::QueryBuild);
  // The other dialects never count.
  EXPECT_TRUE(translate(sql, DatabaseDialect::MySql).ok());
}

}  // namespace
}  // namespace quorvel::zantoria
