#include <gtest/gtest.h>

#include <string>

#include "common/redact/driver_error.hpp"
#include "common/redact/url_credentials.hpp"
#include "common/redact/url_mask.hpp"
#include "common/sql/error.hpp"

namespace quorvel::common::redact {
namespace {

struct Case {
  std::string in;
  std::string out;
};

class MaskDbUrls : public ::testing::TestWithParam<Case> {};

TEST_P(MaskDbUrls, Rewrites) { EXPECT_EQ(mask_db_urls(GetParam().in), GetParam().out); }

INSTANTIATE_TEST_SUITE_P(
    Cases, MaskDbUrls,
    ::testing::Values(
        Case{"postgres://u:s3cr3t@db:5432/app?x=1", "postgres://***@db:5432/app"},
        Case{"mysql://root@db/app", "mysql://***@db/app"},
        Case{"postgres://:pw@db/app", "postgres://***@db/app"},
        Case{"postgres://db:5432/app?sslmode=require#frag", "postgres://db:5432/app"},
        Case{"see postgres://u:p@h/db. then", "see postgres://***@h/db. then"},
        Case{"at postgres://u:p@h/db?! x", "at postgres://***@h/db! x"},
        Case{"url=postgres://u:p@h:abc/db more words", "url=<unparseable-db-url> more words"},
        Case{"'postgres://u:p@h:abc/db' tail", "'<unparseable-db-url> tail"},
        Case{"1abc://x y", "<unparseable-db-url> y"},
        Case{"see ://u:p@h now", "see <unparseable-db-url> now"},
        Case{"sqlite::memory:", "sqlite::memory:"},
        Case{"no url here", "no url here"},
        Case{"a postgres://u:p@h/x and mysql://v:q@k/y end", "a postgres://***@h/x and mysql://***@k/y end"},
        Case{"HTTPS://User:Pw@Example.COM:443/p", "https://***@example.com/p"},
        Case{"redis://host contact me@x.com", "redis://***@x.com"}));

class ScrubPaths : public ::testing::TestWithParam<Case> {};

TEST_P(ScrubPaths, Rewrites) { EXPECT_EQ(scrub_paths_and_subjects(GetParam().in), GetParam().out); }

INSTANTIATE_TEST_SUITE_P(
    Cases, ScrubPaths,
    ::testing::Values(Case{R"(C:\data\reports\notes.txt)", "<path>"},
                      Case{R"(\\fs01\share\cfg\app.ini)", "<path>/app.ini"},
                      Case{"/opt/app/config.json.", "<path>/config.json."},
                      Case{"/home/u/.ssh/id_rsa", "<path>"}, Case{"/etc/ssl/server.key", "<path>"},
                      Case{"/var/lib/data/store.bin", "<path>"}, Case{"/tmp", "/tmp"},
                      Case{"subject=CN=node1,OU=ops", "subject=CN=<masked>,OU=<masked>"},
                      Case{"cn=node1", "cn=node1"},
                      Case{"C:/data/reports/notes.txt", "C:<path>/notes.txt"}));

class DriverError : public ::testing::TestWithParam<Case> {};

TEST_P(DriverError, RedactsAndIsIdempotent) {
  const auto once = redact_driver_error(GetParam().in);
  EXPECT_EQ(once.text, GetParam().out);
  EXPECT_EQ(once.changed, GetParam().in != GetParam().out);
  EXPECT_EQ(redact_driver_error(once.text).text, once.text);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DriverError,
    ::testing::Values(
        Case{"Duplicate entry 'x' for key 'users.email'",
             "Duplicate entry '<redacted-by-redact_driver_error>' for key 'users.email'"},
        Case{"Key (id)=(42) already exists.", "Key (id)=(<redacted-by-redact_driver_error>) already exists."},
        Case{"key (id)=(42) already exists.", "key (id)=(<redacted-by-redact_driver_error>) already exists."},
        Case{"Failing row contains (1, abc).", "Failing row contains (<redacted-by-redact_driver_error>)."},
        Case{"Failing row contains (1, abc", "Failing row contains (<redacted-by-redact_driver_error>"},
        Case{"Duplicate entry 'x", "Duplicate entry '<redacted-by-redact_driver_error>"},
        Case{"Duplicate entry 'a' for key 'k1'; Duplicate entry 'b' for key 'k2'",
             "Duplicate entry '<redacted-by-redact_driver_error>' for key 'k2'"},
        Case{"UNIQUE constraint failed: t.id", "UNIQUE constraint failed: t.id"},
        // MariaDB quotes the rest of a statement it cannot parse, and the
        // value a column refused, in single quotes.
        Case{"You have an error in your SQL syntax; check the manual that corresponds to your MariaDB server version "
             "for the right syntax to use near ''s3cret' BOGUS' at line 1",
             "You have an error in your SQL syntax; check the manual that corresponds to your MariaDB server version "
             "for the right syntax to use near '<redacted-by-redact_driver_error>' at line 1"},
        Case{"Incorrect integer value: 's3cret' for column `db`.`t`.`n` at row 1",
             "Incorrect integer value: '<redacted-by-redact_driver_error>' for column `db`.`t`.`n` at row 1"},
        Case{"Truncated incorrect DOUBLE value: 's3cret'",
             "Truncated incorrect DOUBLE value: '<redacted-by-redact_driver_error>"},
        Case{"Data too long for column 's' at row 1", "Data too long for column 's' at row 1"},
        // PostgreSQL and SQLite name the token they stopped at; a literal
        // token is a value.
        Case{R"(unterminated quoted string at or near "'s3cr")",
             R"(unterminated quoted string at or near "'<redacted-by-redact_driver_error>")"},
        Case{R"(near "'s3cret'": syntax error)", R"(near "'<redacted-by-redact_driver_error>": syntax error)"},
        Case{R"(unrecognized token: "'s3cr")", R"(unrecognized token: "'<redacted-by-redact_driver_error>")"},
        Case{R"(at or near "'s3cr)", R"(at or near "'<redacted-by-redact_driver_error>)"},
        Case{R"(unterminated dollar-quoted string at or near "$$s3cr")",
             R"(unterminated dollar-quoted string at or near "$<redacted-by-redact_driver_error>")"},
        Case{R"(near "BOGUS": syntax error)", R"(near "BOGUS": syntax error)"}));

TEST(DriverErrorBySqlstate, DataExceptionDisplayReplacesQuotedInput) {
  EXPECT_EQ(redact_driver_error_for_sqlstate(R"(invalid input syntax for type integer: "abc")", "22P02", false),
            R"(invalid input syntax for type integer: "<redacted-by-redact_driver_error>")");
  EXPECT_EQ(redact_driver_error_for_sqlstate(R"(bad value "abc and more)", "22P02", false),
            R"(bad value "<redacted-by-redact_driver_error>)");
  // MariaDB's data exceptions quote the value in single quotes.
  EXPECT_EQ(redact_driver_error_for_sqlstate("Incorrect datetime value: 's3cret' for column `d`.`t`.`d` at row 1",
                                             "22007", false),
            "Incorrect datetime value: '<redacted-by-redact_driver_error>' for column `d`.`t`.`d` at row 1");
  EXPECT_EQ(redact_driver_error_for_sqlstate("Data too long for column 's' at row 1", "22001", false),
            "Data too long for column 's' at row 1");
}

TEST(DriverErrorBySqlstate, DataExceptionDebugReplacesEveryField) {
  const std::string in = R"(Database { message: "bad \"x\" value", detail: Some("v=1"), hint: None })";
  EXPECT_EQ(redact_driver_error_for_sqlstate(in, "22001", true),
            R"(Database { message: "<redacted-by-redact_driver_error>", )"
            R"(detail: Some("<redacted-by-redact_driver_error>"), hint: None })");
}

TEST(DriverErrorBySqlstate, UniqueViolationLosesKeyAndValue) {
  sql::SqlError e(0, "duplicate key value violates unique constraint \"t_pkey\"");
  e.from_database = true;
  e.sqlstate = "23505";
  e.detail = "Key (id)=(42) already exists.";
  const std::string debug = redact_db_error_message(e);
  EXPECT_EQ(debug.find("42"), std::string::npos) << debug;
  EXPECT_NE(debug.find("<redacted-by-redact_driver_error>"), std::string::npos);
  // The display form carries no value and stays readable.
  EXPECT_EQ(redact_db_error(e), e.message);
}

TEST(DriverErrorBySqlstate, IntegrityDisplayWithoutPhraseIsCutAtParenthesis) {
  EXPECT_EQ(redact_driver_error_for_sqlstate("1062 (23000): some row text", "23000", false),
            "1062 (<redacted-by-redact_driver_error>");
}

TEST(RedactDbError, ConnectionErrorLosesPathAndPassword) {
  sql::SqlError e(0, "could not open /etc/app/secret/client.key for postgres://u:hunter2@db/app");
  const std::string out = redact_db_error(e);
  EXPECT_EQ(out.find("hunter2"), std::string::npos) << out;
  EXPECT_NE(out.find("<path>"), std::string::npos) << out;
  EXPECT_NE(out.find("://***@"), std::string::npos) << out;
}

struct CredentialCase {
  std::string text;
  std::string url;
  std::string out;
};

class MaskUrlCredentials : public ::testing::TestWithParam<CredentialCase> {};

TEST_P(MaskUrlCredentials, Rewrites) {
  const CredentialCase& c = GetParam();
  EXPECT_EQ(mask_url_credentials(c.text, c.url), c.out);
  EXPECT_EQ(mask_url_credentials(c.out, c.url), c.out) << "masking its own output changes nothing";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MaskUrlCredentials,
    ::testing::Values(
        // libpq quotes the user name of a refused login, outside any URL.
        CredentialCase{"connection to server at \"127.0.0.1\", port 5432 failed: FATAL:  password authentication "
                       "failed for user \"alice_user\"",
                       "postgres://alice_user:s3cr3t-pw@127.0.0.1:5432/app",
                       "connection to server at \"127.0.0.1\", port 5432 failed: FATAL:  password authentication "
                       "failed for user \"***\""},
        CredentialCase{"rejected s3cr3t-pw for alice_user", "postgres://alice_user:s3cr3t-pw@h/app",
                       "rejected *** for ***"},
        // Percent-escapes are decoded before the comparison; "+" stays a plus.
        CredentialCase{"role \"no_such_role\" does not exist (pw@x)", "postgres://no%5Fsuch%5Frole:pw%40x@h/db",
                       "role \"***\" does not exist (***)"},
        CredentialCase{"for user \"a+b\"", "postgres://a+b:pw@h/db", "for user \"***\""},
        CredentialCase{"for user \"qv_query_user\" with qpw-123", "postgres://h/db?user=qv_query_user&password=qpw-123",
                       "for user \"***\" with ***"},
        // Only whole words: one-letter secrets leave the driver's words alone.
        CredentialCase{"password authentication failed for user \"u\"", "postgres://u:p@h/db",
                       "password authentication failed for user \"***\""},
        // A user named like the scheme leaves the scheme of a masked URL.
        CredentialCase{"postgres://***@h/db: role \"postgres\"", "postgres://postgres:pw@h/db",
                       "postgres://***@h/db: role \"***\""},
        CredentialCase{"for user \"alice\"", "postgres://h/db", "for user \"alice\""},
        CredentialCase{"for user \"alice\"", "not a url alice", "for user \"alice\""},
        CredentialCase{"", "postgres://alice:pw@h/db", ""}));

TEST(MaskDbUrlForDisplay, KeepsTheQueryWithoutCredentials) {
  struct Case {
    const char* url;
    const char* shown;
  };
  const Case cases[] = {
      {"postgresql://quorvel:s3cret@127.0.0.1:5432/qdb?sslmode=disable",
       "postgresql://***@127.0.0.1:5432/qdb?sslmode=disable"},
      {"postgres://h/db?user=qv_user&password=qpw-1&sslmode=require",
       "postgres://h/db?user=***&password=***&sslmode=require"},
      {"mysql://u:pw@h:3306/d?ssl-mode=VERIFY_CA&ssl-ca=/tmp/ca.pem#frag",
       "mysql://***@h:3306/d?ssl-mode=VERIFY_CA&ssl-ca=/tmp/ca.pem"},
      {"postgres://u:pw@h/db#pw", "postgres://***@h/db"},
      {"postgres://u:pw@h:notaport/db?password=pw", "<unparseable-db-url>"},
      {"sqlite::memory:", "sqlite::memory:"},
      {"sqlite:///tmp/a.db?mode=rwc", "sqlite:///tmp/a.db?mode=rwc"},
  };
  for (const auto& c : cases) EXPECT_EQ(mask_db_url_for_display(c.url), c.shown) << c.url;
}

}  // namespace
}  // namespace quorvel::common::redact

namespace quorvel::common::redact {
namespace {

class MaskUrlSecrets : public ::testing::TestWithParam<Case> {};

TEST_P(MaskUrlSecrets, Rewrites) {
  EXPECT_EQ(mask_url_secrets(GetParam().in), GetParam().out);
  EXPECT_EQ(mask_url_secrets(GetParam().out), GetParam().out) << "masking its own output changes nothing";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MaskUrlSecrets,
    ::testing::Values(
        Case{"https://u:pw@h/p?q=1&api_key=abc#f", "https://***@h/p?q=1&api_key=***#f"},
        Case{"GET http://h:8080/x?key=k1&token=t2&other=o failed", "GET http://h:8080/x?key=***&token=***&other=o failed"},
        Case{"http://h/?API_KEY=a&Token=b&API%5Fkey=c", "http://h/?API_KEY=***&Token=***&API%5Fkey=***"},
        Case{"http://h/?keys=a&mytoken=b&key", "http://h/?keys=a&mytoken=b&key"},
        Case{"http://h/p#key=x", "http://h/p#key=x"},
        Case{"see 'http://user@h/a?token=zz' and https://h2/b", "see 'http://***@h/a?token=***' and https://h2/b"},
        Case{"(http://a:b@h)", "(http://***@h)"},
        Case{"http://h/p@x?token=t", "http://***@x?token=***"},
        Case{"no url here", "no url here"},
        Case{"", ""}));

}  // namespace
}  // namespace quorvel::common::redact

namespace quorvel::common::redact {
namespace {

TEST(MaskTargetSecrets, MasksKeyLikeQueryValuesOfARequestTarget) {
  const Case cases[] = {
      {"/items?q=1&api_key=abc", "/items?q=1&api_key=***"},
      {"/?token=t&KEY=k&Api%5FKey=c&keys=x", "/?token=***&KEY=***&Api%5FKey=***&keys=x"},
      {"/p?key=&token", "/p?key=***&token"},
      {"/p?q=1#token=frag", "/p?q=1#token=frag"},
      {"/p#key=x", "/p#key=x"},
      {"/p/key=x", "/p/key=x"},
      {"/p?", "/p?"},
      {"/plain", "/plain"},
      {"", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(mask_target_secrets(c.in), c.out) << c.in;
    EXPECT_EQ(mask_target_secrets(c.out), c.out) << "masking its own output changes nothing";
  }
}

}  // namespace
}  // namespace quorvel::common::redact
