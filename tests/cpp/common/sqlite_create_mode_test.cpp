/*
 * Checks a rewrite that appends a create mode to lowercase SQLite file URLs and hands the other
 * listed URLs back unchanged.
 */
#include <gtest/gtest.h>

#include "common/sql/sqlite_create_mode.hpp"

namespace quorvel::common::sql {
namespace {

TEST(SqliteCreateMode, AddsModeOnlyToFileUrlsWithoutOne) {
  struct Case {
    const char* url;
    const char* expected;
  };
  // The separator depends on the URL: "?" starts a query, "&" extends an existing one.
  const Case cases[] = {
      {"sqlite:///usage.db", "sqlite:///usage.db?mode=rwc"},
      {"sqlite://usage.db?cache=shared", "sqlite://usage.db?cache=shared&mode=rwc"},
      {"sqlite::memory:", "sqlite::memory:"},
      {"sqlite://usage.db?mode=ro", "sqlite://usage.db?mode=ro"},
      {"postgresql://u:p@h/db", "postgresql://u:p@h/db"},
      {"SQLITE://usage.db", "SQLITE://usage.db"},
  };
  for (const Case& c : cases) EXPECT_EQ(sqlite_url_with_create_mode(c.url), c.expected) << c.url;
}

}  // namespace
}  // namespace quorvel::common::sql
