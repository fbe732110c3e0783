// How the list and count nodes read their COUNT(*) row. The nodes' own
// statement always yields an integer, so the fallbacks are shown on hand-made
// rows of an in-memory SQLite database.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "common/sql/connection.hpp"
#include "zantoria/nodes/crud/crud_node_types.hpp"

namespace quorvel::zantoria::crud {
namespace {

using common::sql::Connection;

TEST(CrudCountColumn, TheCountColumnOrZeroWhenItDoesNotDecode) {
  auto conn = Connection::open_sqlite(":memory:");
  ASSERT_TRUE(conn) << conn.error().message;
  const struct {
    std::string sql;
    std::int64_t count;
  } cases[] = {
      {"SELECT 12 AS count", 12},
      {"SELECT 7 AS other, 3 AS count", 3},  // found by name, not position
      {"SELECT 9 AS total", 9},              // no column named count: the first
      {"SELECT 'x' AS count", 0},
      {"SELECT '5' AS count", 0},  // text is not converted
      {"SELECT 2.5 AS count", 0},
      {"SELECT NULL AS count", 0},
  };
  for (const auto& c : cases) {
    auto stmt = conn->prepare(c.sql);
    ASSERT_TRUE(stmt) << c.sql;
    auto n = read_count(*stmt);
    ASSERT_TRUE(n) << c.sql << ": " << n.error().message;
    EXPECT_EQ(*n, c.count) << c.sql;
  }

  auto empty = conn->prepare("SELECT 1 AS count WHERE 0");
  ASSERT_TRUE(empty);
  auto none = read_count(*empty);
  ASSERT_FALSE(none);
  EXPECT_NE(none.error().message.find("no rows returned"), std::string::npos) << none.error().message;
}

}  // namespace
}  // namespace quorvel::zantoria::crud
