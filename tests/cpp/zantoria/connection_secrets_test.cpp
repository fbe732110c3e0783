// Nothing connect logs or returns holds a user name or password of the
// URLs and DSNs it was given, plain or percent-encoded: refused TLS
// settings, unusable DSNs, refused logins, an unreachable replica.
#include <gtest/gtest.h>

#include "../common/mariadb_env.hpp"
#include "../common/postgres_env.hpp"
#include "common/log.hpp"
#include "connection_tasks_util.hpp"
#include "support/tcp_forwarder.hpp"
#include "zantoria/connection/zantoria.hpp"

namespace quorvel::zantoria {
namespace {

using testing::TaskRuntime;
using testing::url_port;
using testing::with_port;
using testing::with_user;

// The test looks for these strings as plain substrings, so they must not occur in ordinary log
// text.
constexpr std::string_view kUser = "qv_secret_user";
constexpr std::string_view kPassword = "s3cret-P@ss";
// The same password with "@" written as %40, the form it needs inside a URL. It does not contain
// the plain form, so each has to be searched for separately.
constexpr std::string_view kEncoded = "s3cret-P%40ss";

// Hands out the same DSN on every call and does not fail, so any error in a case comes from how
// connect uses the DSN.
class FixedProvider : public CredentialProvider {
 public:
  explicit FixedProvider(std::string dsn) : dsn_(std::move(dsn)) {}
  Result<std::optional<std::string>, ZantoriaError> resolve() override { return std::optional<std::string>(dsn_); }

 private:
  std::string dsn_;
};

TEST(ConnectSecrets, NoEventOrErrorHoldsTheCredentials) {
  QV_REQUIRE_POSTGRES(pg);
  QV_REQUIRE_MARIADB(my);
  const std::string user(kUser), enc(kEncoded);
  const std::string pg_login = with_user(pg, user, enc);
  const std::string my_login = with_user(my, user, enc);
  // Gives the replica cases a local port on which connections are refused.
  quorvel::testing::TcpForwarder closed("127.0.0.1", url_port(pg));
  closed.refuse();

  struct Case {
    std::string name;
    ZantoriaConfig config;
  };
  std::vector<Case> cases;
  // Adds one case. The secret can enter through the primary URL, the replica URL or the DSN from a
  // provider; the last two are left out unless given.
  auto add = [&](std::string name, std::string url, std::optional<std::string> replica = std::nullopt,
                 std::optional<std::string> dsn = std::nullopt) {
    ZantoriaConfig c = ZantoriaConfig::for_url(std::move(url));
    c.read_replica_url = std::move(replica);
    if (dsn) c.credential_provider = std::make_shared<FixedProvider>(*dsn);
    c.connect_timeout_secs = 3;
    c.test_mode = true;
    cases.push_back({std::move(name), std::move(c)});
  };
  // The options are appended with a bare "?", so the server URLs taken from the environment must
  // not already have a query.
  add("pg sslmode=required", pg_login + "?sslmode=required");
  add("mysql useSSL", my_login + "?useSSL=true");
  add("mysql Encrypt", my_login + "?Encrypt=1");
  add("mysql SSL-MODE", my_login + "?SSL-MODE=REQUIRED");
  add("mysql application_name", my_login + "?application_name=x");
  add("pg refused login", pg_login);
  add("mysql refused login", my_login);
  // This DSN cannot be parsed as a URL, so it carries the password in its plain form and there are
  // no URL parts by which to mask it.
  add("dsn not a url", pg, std::nullopt, "not a url " + user + ":" + std::string(kPassword));
  add("mysql dsn bad mode", my, std::nullopt, my_login + "?ssl-mode=bogus");
  add("pg dsn refused login", pg, std::nullopt, pg_login);
  // The primary login is valid here and only the replica URL holds the secret, so what has to be
  // searched is mainly the logged events, not a returned error.
  add("unreachable replica", pg, with_port(pg_login, closed.port()));
  add("dsn login refused, replica closed", pg, with_port(pg, closed.port()), with_user(pg, user, enc));

  TaskRuntime rt;
  for (auto& c : cases) {
    // A new sink for each case, installed before connect, keeps a leak tied to the case that
    // caused it.
    auto sink = common::log::CaptureSink::install();
    auto db = rt.run(Zantoria::connect(c.config));
    std::vector<std::string> texts;
    if (!db) texts.push_back(db.error().to_string());
    for (auto& e : sink->events()) texts.push_back(e.to_string());
    // Without this, a case that reports nothing would pass, because the loop below would have no
    // text to search.
    EXPECT_FALSE(texts.empty()) << c.name << ": nothing was reported";
    for (const auto& t : texts) {
      for (std::string_view secret : {kUser, kPassword, kEncoded}) {
        EXPECT_EQ(t.find(secret), std::string::npos) << c.name << ": \"" << secret << "\" in: " << t;
      }
    }
  }
}

}  // namespace
}  // namespace quorvel::zantoria
