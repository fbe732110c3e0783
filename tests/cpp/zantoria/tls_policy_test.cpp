// Transport security of database URLs: the PostgreSQL sslmode, the MySQL
// ssl-mode and the parameters its driver ignores, the MySQL policy's
// rewrite, credential DSNs, and connect's TLS step with its events.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "common/log.hpp"
#include "zantoria/connection/tls_policy.hpp"

namespace quorvel::zantoria {
namespace {

// Each test hands literal URLs to the functions in tls_policy.hpp and mostly compares whole result
// strings and whole error texts, so a reworded message fails here as surely as a changed rule. The
// first tests call the parsing, filtering and rewriting functions one at a time. The
// ConnectTlsStep tests go through run_step, which builds a config, lets apply_tls_policy work on
// it and returns the result, the config and the captured log events together. Tests that read
// events install a CaptureSink before the call under test. The closing test, on SecretText, reads
// raw buffers after a wipe.
constexpr std::string_view kPgModes = R"(["disable", "allow", "prefer", "require", "verify-ca", "verify-full"])";

// A failed result is recorded through EXPECT, which doesn't stop the test, and then becomes
// nullopt. A case that expects nullopt therefore still fails on an error, even though the
// comparison in the caller holds.
std::optional<std::string> mode_or_fail(const Result<std::optional<std::string>, ZantoriaError>& r) {
  EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().to_string());
  return r.ok() ? *r : std::nullopt;
}

// Key and value both ignore case, and the mode comes back in lower case: `SSLMode=require` is
// found, and `Verify-Full` returns as `verify-full`.
TEST(PostgresSslmode, ReadRawFirstPieceDecides) {
  struct Case {
    std::string url;
    std::optional<std::string> mode;
  };
  const std::vector<Case> cases = {
      {"postgres://u:p@h/db", std::nullopt},
      {"postgres://u:p@h/db?sslmode=Verify-Full", "verify-full"},
      {"postgres://u:p@h/db?x=1&SSLMode=require", "require"},
      {"postgres://u:p@h/db?sslmode&sslmode=allow", "allow"},          // a piece without '=' is skipped
      {"postgres://u:p@h/db?sslmode=disable&sslmode=bogus", "disable"},  // only the first counts
      {"postgres://u:p@h/db?a=1#sslmode=bogus", std::nullopt},           // after '#': not the query
  };
  for (const auto& c : cases) EXPECT_EQ(mode_or_fail(postgres_sslmode_from_url(c.url)), c.mode) << c.url;
}

TEST(PostgresSslmode, RefusedValuesNameTheSixModes) {
  struct Case {
    std::string url;
    std::string shown;
  };
  // The refused value is echoed in lower case but otherwise raw, so `verify%2Dfull` is shown as
  // `verify%2dfull`. An empty value after '=' counts as a value and is refused, unlike a bare
  // `sslmode` piece, which is passed over.
  const std::vector<Case> cases = {
      {"postgres://u:s3cret@h/db?sslmode=required", "required"},
      {"postgres://u:s3cret@h/db?sslmode=verify%2Dfull", "verify%2dfull"},  // no decoding
      {"postgres://u:s3cret@h/db?sslmode=", ""},
  };
  for (const auto& c : cases) {
    auto r = postgres_sslmode_from_url(c.url);
    ASSERT_FALSE(r.ok()) << c.url;
    EXPECT_EQ(r.error().to_string(), "configuration error: invalid postgres sslmode: expected one of " +
                                         std::string(kPgModes) + ", got `" + c.shown + "`");
    // The comparison above doesn't stop the test, so if the wording changes this line still
    // reports on its own whether the URL's password got into the message.
    EXPECT_EQ(r.error().to_string().find("s3cret"), std::string::npos);
  }
}

TEST(MysqlSslMode, AcceptedModesAndTheLastPairWins) {
  EXPECT_EQ(mode_or_fail(mysql_ssl_mode_from_url("mysql://u:p@h/db")), std::nullopt);
  EXPECT_EQ(mode_or_fail(mysql_ssl_mode_from_url("mysql://u:p@h/db?ssl-mode=REQUIRED")), "required");
  EXPECT_EQ(mode_or_fail(mysql_ssl_mode_from_url("mysql://u:p@h/db?sslmode=verify_identity")), "verify_identity");
  // Both spellings feed one setting, and the later pair replaces the earlier: disabled, then
  // Required, gives `required`. PostgreSQL's sslmode goes the other way and takes the first pair.
  EXPECT_EQ(mode_or_fail(mysql_ssl_mode_from_url("mysql://u:p@h/db?ssl-mode=disabled&sslmode=Required")),
            "required");
  // The certificate parameters are accepted in both spellings but set no mode, so a URL carrying
  // only these still counts as having none.
  EXPECT_EQ(mode_or_fail(mysql_ssl_mode_from_url("mysql://u:p@h/db?sslca=/a&ssl-ca=/b")), std::nullopt);
  EXPECT_EQ(mode_or_fail(mysql_ssl_mode_from_url("not a url?useSSL=true")), std::nullopt);  // no pairs
}

TEST(MysqlSslMode, LibpqSpellingsAndForeignTlsParametersAreRefused) {
  const std::string invalid =
      "configuration error: invalid mysql ssl-mode: expected one of [\"disabled\", \"preferred\", \"required\", "
      "\"verify_ca\", \"verify_identity\"], got `require`. MySQL's spellings are not libpq's \u2014 `require` is "
      "`REQUIRED`, `verify-ca` is `VERIFY_CA`, and `verify-full` is `VERIFY_IDENTITY`.";
  auto libpq = mysql_ssl_mode_from_url("mysql://u:p@h/db?ssl-mode=require");
  ASSERT_FALSE(libpq.ok());
  EXPECT_EQ(libpq.error().to_string(), invalid);
  EXPECT_FALSE(mysql_ssl_mode_from_url("mysql://u:p@h/db?ssl-mode=").ok());
  // The bad value is the later pair here, and the valid `required` before it does not rescue the
  // URL.
  EXPECT_FALSE(mysql_ssl_mode_from_url("mysql://u:p@h/db?ssl-mode=required&sslmode=bogus").ok());

  // Each is refused by the first pass, before the valid mode is looked at.
  for (std::string key : {"useSSL", "Encrypt", "SSL-MODE", "ssl", "tls-version", "TrustServerCertificate"}) {
    // The URL already carries a valid mode, so only the added key can cause the refusal.
    // `SSL-MODE` is in the list because key names are matched by exact case, although the mode's
    // value may be in either case.
    auto r = mysql_ssl_mode_from_url("mysql://u:p@h/db?ssl-mode=REQUIRED&" + key + "=1");
    ASSERT_FALSE(r.ok()) << key;
    const std::string text = r.error().to_string();
    // rfind with position 0 can match only at the start, which makes this a prefix test. The key
    // is quoted in the URL's own spelling, not folded to lower case.
    EXPECT_EQ(text.rfind("configuration error: MySQL connection URL carries `" + key +
                             "`, which the MySQL driver does not read and would discard without a warning",
                         0),
              0u)
        << text;
    EXPECT_NE(text.find(R"(Use one of ["sslmode", "ssl-mode"] for the TLS mode)"), std::string::npos) << text;
  }
}

TEST(MysqlQueryKeys, FourteenNamesAreReadAndTheRestReportedDecoded) {
  for (std::string_view read : {"sslmode", "ssl-mode", "sslca", "ssl-ca", "sslcert", "ssl-cert", "sslkey", "ssl-key",
                                "statement-cache-capacity", "socket", "timezone", "time-zone", "charset",
                                "collation"}) {
    EXPECT_FALSE(is_mysql_unread_query_key(read)) << read;
  }
  // Matching is exact: other capitals, a shortened name and the empty key all count as unread.
  for (std::string_view unread : {"SSLMODE", "Ssl-Mode", "application_name", "statement_cache", ""}) {
    EXPECT_TRUE(is_mysql_unread_query_key(unread)) << unread;
  }
  // Keys are decoded before they are looked up and reported: `%5F` becomes '_' and '+' becomes a
  // space. Repeats are kept in URL order, so `a+b` given twice yields two entries, while `charset`
  // is read by the driver and left out.
  EXPECT_EQ(mysql_discarded_query_keys("mysql://u:p@h/db?application%5Fname=x&charset=utf8mb4&a+b=1&a+b=2"),
            (std::vector<std::string>{"application_name", "a b", "a b"}));
  EXPECT_TRUE(mysql_discarded_query_keys("not a url?x=1").empty());
}

TEST(MysqlQueryKeys, OneWarningPerDiscardedKeyWithoutValues) {
  auto sink = common::log::CaptureSink::install();
  warn_discarded_mysql_query_keys("mysql://u:p@h/db?application_name=s3cret&charset=utf8mb4&x=1", "replica");
  const auto events = sink->find(
      "mysql.connection.query_key.discarded: the MySQL driver does not read this parameter and will ignore it. If it "
      "was meant to configure the connection, it is not doing so.");
  // This has to be an ASSERT, because the lines below index both events. `charset` earns no
  // warning, which leaves two of the three keys.
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].fields[0].value, "application_name");
  EXPECT_EQ(events[1].fields[0].value, "x");
  for (const auto& e : events) {
    EXPECT_EQ(e.fields[1].key, "role");
    EXPECT_EQ(e.fields[1].value, "replica");
    EXPECT_EQ(e.to_string().find("s3cret"), std::string::npos);
  }
}

TEST(MysqlPolicy, RequiredModeIsAppendedWhereTheQueryAllows) {
  struct Case {
    std::string url;
    std::string want;
  };
  // The separator depends on how the URL ends: '?' when there is no query, '&' after a parameter,
  // and nothing more after a bare '?' or a trailing '&'. The mode goes in before any '#', since
  // text after that is not part of the query.
  const std::vector<Case> cases = {
      {"mysql://u:p@h/db", "mysql://u:p@h/db?ssl-mode=REQUIRED"},
      {"mysql://u:p@h/db?x=1", "mysql://u:p@h/db?x=1&ssl-mode=REQUIRED"},
      {"mysql://u:p@h/db?", "mysql://u:p@h/db?ssl-mode=REQUIRED"},
      {"mysql://u:p@h/db?x=1&", "mysql://u:p@h/db?x=1&ssl-mode=REQUIRED"},
      {"mysql://u:p@h/db#frag", "mysql://u:p@h/db?ssl-mode=REQUIRED#frag"},
      {"mysql://u:p@h/db?x=1#f", "mysql://u:p@h/db?x=1&ssl-mode=REQUIRED#f"},
      {"mysql://u:p@h/db?ssl-mode=DISABLED", "mysql://u:p@h/db?ssl-mode=DISABLED"},
      {"mysql://u:p@h/db?sslmode=preferred", "mysql://u:p@h/db?sslmode=preferred"},
  };
  for (const auto& c : cases) {
    // The policy only fills in a missing mode. A mode already in the URL stays as written, even
    // `DISABLED` under RequireTls.
    EXPECT_EQ(apply_mysql_ssl_policy(c.url, MysqlSslPolicy::RequireTls), c.want) << c.url;
    EXPECT_EQ(apply_mysql_ssl_policy(c.url, MysqlSslPolicy::AllowPlaintext), c.url) << c.url;
  }
}

TEST(MysqlDriverUrl, UnreadKeysAreTakenOutForTheDriver) {
  EXPECT_EQ(mysql_driver_url("mysql://u:p@h/db?application_name=x&ssl-mode=REQUIRED#f"),
            "mysql://u:p@h/db?ssl-mode=REQUIRED#f");
  // When the last parameter goes, its '?' goes too. In the case above, the fragment survives the
  // removal.
  EXPECT_EQ(mysql_driver_url("mysql://u:p@h/db?application_name=x"), "mysql://u:p@h/db");
  EXPECT_EQ(mysql_driver_url("mysql://u:p@h/db?charset=utf8mb4"), "mysql://u:p@h/db?charset=utf8mb4");
  // Only MySQL URLs are filtered; a PostgreSQL URL comes back untouched, with the same key still
  // in it.
  EXPECT_EQ(mysql_driver_url("postgres://u:p@h/db?application_name=x"), "postgres://u:p@h/db?application_name=x");
}

TEST(CredentialDsn, FailuresAreFixedRedactedTexts) {
  struct Case {
    std::string dsn;
    std::string reason;
  };
  // A bad mode and a foreign TLS parameter share one reason on purpose of the fixed wording:
  // neither the value nor the key from the DSN appears in the text.
  const std::vector<Case> cases = {
      {"not a url", "it could not be parsed as a connection URL"},
      {"mysql://app:s3cret-P@ss@h/db?ssl-mode=bogus",
       "its MySQL ssl-mode is unrecognised, or it carries a parameter the MySQL driver would silently discard while "
       "the operator believes it configures transport security"},
      {"mysql://app:s3cret-P@ss@h/db?useSSL=true",
       "its MySQL ssl-mode is unrecognised, or it carries a parameter the MySQL driver would silently discard while "
       "the operator believes it configures transport security"},
  };
  for (const auto& c : cases) {
    auto r = validate_credential_dsn(c.dsn, MysqlSslPolicy::RequireTls);
    ASSERT_FALSE(r.ok()) << c.dsn;
    // Comparing the whole text also shows that no piece of the DSN, password included, was added
    // to it.
    EXPECT_EQ(r.error().to_string(),
              "configuration error: credential provider returned an unusable connection DSN \u2014 " + c.reason +
                  " (value redacted)");
  }
}

TEST(CredentialDsn, MysqlDsnGetsThePolicyAndOnlyACountOfItsUnreadKeys) {
  auto sink = common::log::CaptureSink::install();
  auto r = validate_credential_dsn("mysql://app:s3cret-P%40ss@h/db?application_name=secretname",
                                   MysqlSslPolicy::RequireTls);
  ASSERT_TRUE(r.ok()) << r.error().to_string();
  // Two changes meet here: the unread key is taken out and the policy's mode is added. The escaped
  // `%40` in the password stays escaped.
  EXPECT_EQ(r->get(), "mysql://app:s3cret-P%40ss@h/db?ssl-mode=REQUIRED");
  const auto events = sink->events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].message,
            "mysql.credential_dsn.query_key.discarded: the credential provider's DSN carries parameter(s) the MySQL "
            "driver does not read and will ignore (names withheld \u2014 the DSN is secret material)");
  // Exactly one field, the count, leaves no room for a key's name to be logged beside it.
  ASSERT_EQ(events[0].fields.size(), 1u);
  EXPECT_EQ(events[0].fields[0].key, "discarded_query_keys");
  EXPECT_EQ(events[0].fields[0].value, "1");
  EXPECT_EQ(events[0].to_string().find("secretname"), std::string::npos);
}

TEST(ReplicaCredentials, SplicedFromTheDsnOrRefusedWithoutEcho) {
  auto merged = replica_url_with_dsn_credentials("postgres://old:x@replica:5433/db?a=1", "postgres://u:p@primary/db");
  ASSERT_TRUE(merged.ok());
  // Only the user and password come from the DSN. Host, port, path and query stay the replica's,
  // so `old:x` becomes `u:p` and `primary` appears nowhere.
  EXPECT_EQ(merged->get(), "postgres://u:p@replica:5433/db?a=1");
  auto unchanged = replica_url_with_dsn_credentials("postgres://replica/db", "postgres://primary/db");
  ASSERT_TRUE(unchanged.ok());
  EXPECT_EQ(unchanged->get(), "postgres://replica/db");
  // The two pairs break one side each, first the replica URL and then the DSN. Both give the same
  // text, so the message doesn't tell which side was at fault.
  for (auto [replica, dsn] : {std::pair{"replica-without-scheme", "postgres://u:s3cret@h/db"},
                              std::pair{"postgres://replica/db", "u:s3cret@h/db"}}) {
    auto r = replica_url_with_dsn_credentials(replica, dsn);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().to_string(),
              "configuration error: credential provider DSN or replica URL is unparseable (redacted)");
  }
}

// connect's TLS step on a configuration, with the events it logs.
struct StepOutcome {
  Result<void, ZantoriaError> result;
  // Holds the URLs as the step left them, with any mode it appended.
  ZantoriaConfig config;
  std::vector<common::log::Event> events;
};

// The URL must have a scheme that DatabaseDialect recognises, because the dialect is dereferenced
// right after a check that doesn't stop the test. The sink is installed first so that it catches
// what the step logs.
StepOutcome run_step(std::string url, std::optional<std::string> replica = std::nullopt,
                     MysqlSslPolicy policy = MysqlSslPolicy::RequireTls) {
  auto sink = common::log::CaptureSink::install();
  ZantoriaConfig cfg = ZantoriaConfig::for_url(std::move(url));
  cfg.read_replica_url = std::move(replica);
  cfg.mysql_ssl_policy = policy;
  auto dialect = DatabaseDialect::from_url(cfg.database_url);
  EXPECT_TRUE(dialect.ok());
  // The step edits cfg in place, so it has to run before cfg is moved into the outcome below.
  auto r = apply_tls_policy(cfg, *dialect);
  return StepOutcome{std::move(r), std::move(cfg), sink->events()};
}

// A missing field comes back as `<absent>`, so the caller's comparison fails with a readable
// value.
std::string field(const common::log::Event& e, std::string_view key) {
  for (const auto& f : e.fields) {
    if (f.key == key) return f.value;
  }
  return "<absent>";
}

TEST(ConnectTlsStep, PostgresIsLoggedNeverChanged) {
  auto plain = run_step("postgres://u:p@h/db");
  ASSERT_TRUE(plain.result.ok());
  ASSERT_EQ(plain.events.size(), 1u);
  EXPECT_EQ(plain.events[0].message, "postgres.connection.sslmode.default");
  EXPECT_EQ(field(plain.events[0], "sslmode"), "prefer (default)");
  EXPECT_EQ(plain.config.database_url, "postgres://u:p@h/db");

  auto full = run_step("postgres://u:p@h/db?sslmode=verify-full");
  ASSERT_EQ(full.events.size(), 1u);
  EXPECT_EQ(full.events[0].message, "postgres.connection.sslmode.configured");
  EXPECT_EQ(field(full.events[0], "sslmode"), "verify-full");

  EXPECT_FALSE(run_step("postgres://u:p@h/db?sslmode=required").result.ok());
  // SQLite passes through the step without logging anything.
  EXPECT_TRUE(run_step("sqlite::memory:").events.empty());
}

TEST(ConnectTlsStep, MysqlPrimaryUnderEachPolicy) {
  auto required = run_step("mysql://u:p@h/db?application_name=x");
  ASSERT_TRUE(required.result.ok());
  // The config keeps `application_name` and only gains the mode; taking unread keys out is the
  // work of mysql_driver_url. The events below come in a fixed order, the discarded key first and
  // the policy second.
  EXPECT_EQ(required.config.database_url, "mysql://u:p@h/db?application_name=x&ssl-mode=REQUIRED");
  ASSERT_EQ(required.events.size(), 2u);
  EXPECT_EQ(required.events[0].message.rfind("mysql.connection.query_key.discarded: ", 0), 0u);
  EXPECT_EQ(required.events[1].message, "mysql.connection.ssl_mode.policy_applied");
  EXPECT_EQ(field(required.events[1], "ssl_mode"), "required");
  EXPECT_EQ(field(required.events[1], "source"), "zantoria default policy");

  auto plaintext = run_step("mysql://u:p@h/db", std::nullopt, MysqlSslPolicy::AllowPlaintext);
  ASSERT_TRUE(plaintext.result.ok());
  EXPECT_EQ(plaintext.config.database_url, "mysql://u:p@h/db");
  ASSERT_EQ(plaintext.events.size(), 1u);
  // Going without a mode is logged as a warning, since the connection may then fall back to
  // plaintext. The URL itself stays as it was.
  EXPECT_EQ(plaintext.events[0].level, common::log::Level::Warn);
  EXPECT_EQ(plaintext.events[0].message.rfind("mysql.connection.ssl_mode.unset: ", 0), 0u);
  EXPECT_EQ(field(plaintext.events[0], "plaintext_fallback"), "true");

  auto configured = run_step("mysql://u:p@h/db?ssl-mode=VERIFY_IDENTITY");
  EXPECT_EQ(configured.config.database_url, "mysql://u:p@h/db?ssl-mode=VERIFY_IDENTITY");
  ASSERT_EQ(configured.events.size(), 1u);
  EXPECT_EQ(configured.events[0].message, "mysql.connection.ssl_mode.configured");
  EXPECT_EQ(field(configured.events[0], "ssl_mode"), "verify_identity");

  EXPECT_FALSE(run_step("mysql://u:p@h/db?sslmode=require").result.ok());
}

TEST(ConnectTlsStep, MysqlReplicaBesideAPostgresPrimary) {
  auto both = run_step("postgres://u:p@h/db", "mysql://u:p@r/db");
  ASSERT_TRUE(both.result.ok());
  // The replica gets the MySQL policy by its own scheme, although the primary is PostgreSQL. Its
  // events are named `mysql.replica` instead of `mysql.connection`.
  EXPECT_EQ(both.config.read_replica_url, "mysql://u:p@r/db?ssl-mode=REQUIRED");
  ASSERT_EQ(both.events.size(), 2u);
  EXPECT_EQ(both.events[0].message, "postgres.connection.sslmode.default");
  EXPECT_EQ(both.events[1].message, "mysql.replica.ssl_mode.policy_applied");

  auto relaxed = run_step("postgres://u:p@h/db", "mysql://u:p@r/db", MysqlSslPolicy::AllowPlaintext);
  ASSERT_EQ(relaxed.events.size(), 2u);
  EXPECT_EQ(relaxed.events[1].message.rfind("mysql.replica.ssl_mode.unset: ", 0), 0u);

  EXPECT_FALSE(run_step("postgres://u:p@h/db", "mysql://u:p@r/db?useSSL=true").result.ok());
  // A PostgreSQL replica gets no TLS handling.
  auto pg = run_step("postgres://u:p@h/db", "postgres://u:p@r/db?sslmode=bogus");
  EXPECT_TRUE(pg.result.ok());
  // The single event is the primary's default sslmode; the replica's `bogus` value is neither
  // refused nor logged.
  EXPECT_EQ(pg.events.size(), 1u);
}

}  // namespace
}  // namespace quorvel::zantoria

namespace quorvel::zantoria {
namespace {

// Every byte the text's buffer held, capacity included, is zero after a
// wipe, and after the text moved away.
TEST(SecretText, WipesTheWholeBuffer) {
  common::SecretText secret(std::string(100, 'p'));
  // The address and capacity are taken before the wipe because the loop below reads the old buffer
  // directly. That relies on wipe() clearing the buffer without freeing it.
  const char* buf = secret.get().data();
  const std::size_t cap = secret.get().capacity();
  secret.wipe();
  for (std::size_t i = 0; i < cap; ++i) ASSERT_EQ(buf[i], '\0') << i;

  std::string source(60, 'q');
  // With 60 characters in at least 200 bytes of capacity, most of the buffer lies past the text.
  // The last loop runs over the capacity, so a wipe that cleared only the text's length would not
  // be enough.
  source.reserve(200);
  const char* src_buf = source.data();
  common::SecretText taken;
  taken.take(std::move(source));  // steals the buffer
  // The same address shows that the buffer was handed over, so no second copy of the text was made
  // that a later wipe would miss.
  EXPECT_EQ(taken.get().data(), src_buf);
  common::SecretText moved(std::move(taken));
  EXPECT_TRUE(taken.get().empty());
  const std::size_t moved_cap = moved.get().capacity();
  const char* moved_buf = moved.get().data();
  moved.wipe();
  for (std::size_t i = 0; i < moved_cap; ++i) ASSERT_EQ(moved_buf[i], '\0') << i;
}

}  // namespace
}  // namespace quorvel::zantoria
