// Dialects from URLs, the masked refusal, and the credential splice of a
// provider's DSN into another URL.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "zantoria/statement/dialect.hpp"

namespace quorvel::zantoria {
namespace {

constexpr std::string_view kExpected =
    ". Expected postgres://, postgresql://, mysql://, mariadb://, or sqlite:";

TEST(DatabaseDialect, NumbersAndNames) {
  EXPECT_EQ(static_cast<int>(DatabaseDialect::Sqlite), 0);
  EXPECT_EQ(static_cast<int>(DatabaseDialect::Postgres), 1);
  EXPECT_EQ(static_cast<int>(DatabaseDialect::MySql), 2);
  EXPECT_EQ(DatabaseDialect(DatabaseDialect::MySql).name(), "MySql");
}

TEST(DatabaseDialect, FromUrlRecognisesEachDialectInAnyCase) {
  struct Case {
    std::string url;
    DatabaseDialect::Value dialect;
  };
  const std::vector<Case> cases = {
      {"postgres://h/d", DatabaseDialect::Postgres},
      {"POSTGRESQL://h/d", DatabaseDialect::Postgres},
      {"Postgres://u:p@h:5432/d?sslmode=require", DatabaseDialect::Postgres},
      {"mysql://h/d", DatabaseDialect::MySql},
      {"MariaDB://h/d", DatabaseDialect::MySql},
      {"mysql://h/x.db", DatabaseDialect::MySql},  // the scheme decides before the ending
      {"postgres://h/file.sqlite", DatabaseDialect::Postgres},
      {"sqlite::memory:", DatabaseDialect::Sqlite},
      {"sqlite:data.db", DatabaseDialect::Sqlite},
      {"SQLite://x", DatabaseDialect::Sqlite},
      {"a:memory:b", DatabaseDialect::Sqlite},
      {"data.SQLITE3", DatabaseDialect::Sqlite},
      {"/var/lib/app.DB", DatabaseDialect::Sqlite},
      {"file.sqlite", DatabaseDialect::Sqlite},
  };
  for (const auto& c : cases) {
    auto d = DatabaseDialect::from_url(c.url);
    ASSERT_TRUE(d.ok()) << c.url << ": " << d.error().to_string();
    EXPECT_EQ(*d, c.dialect) << c.url;
    EXPECT_EQ(is_mysql_url(c.url), c.dialect == DatabaseDialect::MySql) << c.url;
  }
}

// A refused text is shown only as a URL rebuilt from its parsed parts,
// without user information, query or fragment; anything else (a key=value
// connection string, a URL without "//", several words) is not quoted at
// all, since any part of it may be a password.
TEST(DatabaseDialect, RefusalShowsOnlyARedactedUrlThatParses) {
  struct Case {
    std::string url;
    std::string shown;
  };
  const std::string withheld = "<not a URL, not shown>";
  const std::vector<Case> cases = {
      {"data.db3", withheld},
      {"", withheld},
      {"ftp://files.example/x", "ftp://files.example/x"},
      {"redis://admin:s3cr@cache:6379/0", "redis://***@cache:6379/0"},
      {"foo://u:pw@h/db?password=pw2&user=u#f", "foo://***@h/db"},
      {"foo://u:pw@h:port/db", "<unparseable-db-url>"},
      {"postgres:/u:pw@h", withheld},
      {"jdbc:postgresql://u:pw@h/d", withheld},
      {"user:secret@host/db", withheld},
      {"postgres:/u:p/w@h", withheld},
      {"host=h user=u password=PW dbname=d", withheld},
      {"user=u password='P W' host=h", withheld},
      {"foo://h/db password=PW", withheld},
      {"foo://h/db'PW", withheld},
      {"foo://h/db)PW", withheld},
  };
  for (const auto& c : cases) {
    auto d = DatabaseDialect::from_url(c.url);
    ASSERT_FALSE(d.ok()) << c.url;
    EXPECT_EQ(d.error().kind(), ZantoriaError::Kind::Config);
    EXPECT_EQ(d.error().to_string(),
              "configuration error: unrecognized database URL scheme: " + c.shown + std::string(kExpected))
        << c.url;
    EXPECT_FALSE(is_mysql_url(c.url));
  }
}

TEST(ApplyDsnCredentials, SplicesTheDsnUserInformationIntoTheTarget) {
  struct Case {
    std::string target, dsn, out;
  };
  const std::vector<Case> cases = {
      {"postgres://old:x@replica:5433/db?a=1", "postgres://u:p@primary/db", "postgres://u:p@replica:5433/db?a=1"},
      {"postgres://replica:5433/db?a=1", "postgres://u:p@primary/db", "postgres://u:p@replica:5433/db?a=1"},
      {"postgres://replica", "postgres://u%40x:p%2F@primary?x=1", "postgres://u%40x:p%2F@replica"},
      {"mysql://replica?ssl-mode=REQUIRED", "mysql://u@primary", "mysql://u@replica?ssl-mode=REQUIRED"},
      // Credentials holding '@': the authority's last '@' separates the host.
      {"postgres://replica/db", "postgres://u:p@ss@primary/db", "postgres://u:p@ss@replica/db"},
      // No credentials in the DSN: the target comes back as it is.
      {"postgres://old:x@replica/db", "postgres://primary/db", "postgres://old:x@replica/db"},
      {"not a url", "postgres://primary/db", "not a url"},
      // A raw '/' in the password ends the authority before the '@'.
      {"postgres://replica/db", "postgres://u:pa/ss@primary/db", "postgres://replica/db"},
  };
  for (const auto& c : cases) {
    auto r = apply_dsn_credentials(c.target, c.dsn);
    ASSERT_TRUE(r.ok()) << c.target << " / " << c.dsn;
    EXPECT_EQ(*r, c.out);
  }
}

TEST(ApplyDsnCredentials, UnparseableInputsFailWithoutEchoingThem) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"postgres://replica/db", "u:secret@primary/db"},
      {"replica-without-scheme", "postgres://u:secret@primary/db"},
      {"", "secret"},
  };
  for (const auto& [target, dsn] : cases) {
    auto r = apply_dsn_credentials(target, dsn);
    ASSERT_FALSE(r.ok()) << target << " / " << dsn;
    EXPECT_EQ(r.error().to_string(),
              "configuration error: credential provider DSN or replica URL is unparseable (redacted)");
  }
}

}  // namespace
}  // namespace quorvel::zantoria
