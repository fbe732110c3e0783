// Masking of password literals in logged SQL: the pattern table, the forms
// it masks, what it leaves alone, and the no-copy fast path.
#include <gtest/gtest.h>

#include <re2/re2.h>

#include <thread>

#include "zantoria/sql_log_mask/sql_log_mask.hpp"

namespace quorvel::zantoria {
namespace {

namespace mask = sql_log_mask;
const std::string M(mask::kMarker);

TEST(SqlLogMask, MasksPasswordLiterals) {
  struct Case {
    std::string in, out;
  };
  const std::vector<Case> cases = {
      {"ALTER USER a PASSWORD 'x''y'", "ALTER USER a PASSWORD " + M},
      {"alter role a with password \"p\"\"q\" valid until 'x'", "alter role a with password " + M + " valid until 'x'"},
      {"CREATE USER 'bob'@'%' IDENTIFIED BY \"s3cret\"", "CREATE USER 'bob'@'%' IDENTIFIED BY " + M},
      {"CREATE USER 'bob' IDENTIFIED WITH caching_sha2_password BY 'pw'",
       "CREATE USER 'bob' IDENTIFIED WITH caching_sha2_password BY " + M},
      {"ALTER ROLE a PASSWORD $$pa'ss$$", "ALTER ROLE a PASSWORD " + M},
      {"ALTER ROLE a PASSWORD $t$line1\nline2$t$ LOGIN", "ALTER ROLE a PASSWORD " + M + " LOGIN"},
      // The literal ends at its own tag, not at the first tag-like text.
      {"ALTER ROLE a PASSWORD $a$x$$tail$a$ LOGIN", "ALTER ROLE a PASSWORD " + M + " LOGIN"},
      // An unclosed dollar-quoted literal hides everything after it.
      {"ALTER ROLE a PASSWORD $a$secret tail", "ALTER ROLE a PASSWORD " + M},
      {"ALTER ROLE a PASSWORD E'a\\'b' LOGIN", "ALTER ROLE a PASSWORD " + M + " LOGIN"},
      {"ALTER USER a PASSWORD 'one'; ALTER USER b PASSWORD 'two'",
       "ALTER USER a PASSWORD " + M + "; ALTER USER b PASSWORD " + M},
      // Unicode white space after the keyword still separates it.
      {"ALTER USER a PASSWORD\xC2\xA0'nbsp'", "ALTER USER a PASSWORD\xC2\xA0" + M},
      {"CREATE USER b IDENTIFIED WITH plug\xC3\xAFn BY 'pw'", "CREATE USER b IDENTIFIED WITH plug\xC3\xAFn BY " + M},
      // A quoted literal that never closes hides everything after it, as
      // the server would read it.
      {"ALTER USER a PASSWORD 's3cret", "ALTER USER a PASSWORD " + M},
      {"ALTER USER a PASSWORD 's3cret'' LOGIN", "ALTER USER a PASSWORD " + M},
      {"CREATE USER b IDENTIFIED BY \"s3cret", "CREATE USER b IDENTIFIED BY " + M},
      {"CREATE USER b IDENTIFIED WITH ed25519 BY 's3cret", "CREATE USER b IDENTIFIED WITH ed25519 BY " + M},
      {"ALTER ROLE a PASSWORD E's3cret\\' LOGIN", "ALTER ROLE a PASSWORD " + M},
      {"ALTER ROLE a PASSWORD E's3cret\\", "ALTER ROLE a PASSWORD " + M},
  };
  for (const auto& c : cases) {
    const auto got = mask::mask_password_literals(c.in);
    EXPECT_EQ(got.text(), c.out) << c.in;
    EXPECT_TRUE(got.copied()) << c.in;
  }
}

TEST(SqlLogMask, LeavesOtherTextAlone) {
  const std::vector<std::string> unchanged = {
      "SELECT * FROM t WHERE id = 1",
      "ALTER USER a MYPASSWORD 'x'",
      "UPDATE users SET password_hash = 'x'",
      "ALTER USER a PASSWORD NULL",
      "SELECT password FROM users",
      "ALTER USER a \xC3\xA9PASSWORD 'x'",  // a letter before it: no whole word
      "IDENTIFIED WITH BY 'x'",
  };
  for (const auto& s : unchanged) {
    const auto got = mask::mask_password_literals(s);
    EXPECT_EQ(got.text(), s);
    EXPECT_FALSE(got.copied()) << s;
    EXPECT_EQ(got.text().data(), s.data()) << "no copy: " << s;
  }
}

TEST(SqlLogMask, PatternTable) {
  const auto patterns = mask::password_literal_patterns();
  ASSERT_EQ(patterns.size(), 5u);
  const std::vector<std::size_t> lengths = {50, 57, 70, 59, 39};
  for (std::size_t i = 0; i < 5; ++i) {
    EXPECT_EQ(patterns[i].text.size(), lengths[i]) << i;
    ASSERT_NE(patterns[i].compiled, nullptr);
    EXPECT_TRUE(patterns[i].compiled->ok()) << i;
    EXPECT_EQ(patterns[i].compiled->NumberOfCapturingGroups(), 2) << i;
  }
  EXPECT_TRUE(patterns[3].dollar_quoted);
  // Pattern 3 covers IDENTIFIED WITH; pattern 2 does not.
  const std::string with = "IDENTIFIED WITH mysql_native_password BY 'x'";
  EXPECT_FALSE(RE2::PartialMatch(with, *patterns[1].compiled));
  EXPECT_TRUE(RE2::PartialMatch(with, *patterns[2].compiled));
  // An E'' literal is pattern 5's, not pattern 1's.
  EXPECT_FALSE(RE2::PartialMatch("PASSWORD E'a\\'b'", *patterns[0].compiled));
  EXPECT_TRUE(RE2::PartialMatch("PASSWORD E'a\\'b'", *patterns[4].compiled));

  // Every thread sees the one compiled table.
  const mask::PasswordLiteralPattern* first = patterns.data();
  const mask::PasswordLiteralPattern* other = nullptr;
  std::thread t([&] { other = mask::password_literal_patterns().data(); });
  t.join();
  EXPECT_EQ(first, other);
}

}  // namespace
}  // namespace quorvel::zantoria
