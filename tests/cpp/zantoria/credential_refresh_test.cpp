// Credential refresh: a provider whose password changes on the server
// (PostgreSQL ALTER ROLE, MariaDB ALTER USER) rotates the pools'
// credentials at the next tick, connections already open keep working, a
// provider failure keeps the old credentials, and nothing logged or
// returned holds the user name or the password.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>
#include <thread>

#include "../common/mariadb_env.hpp"
#include "../common/postgres_env.hpp"
#include "common/async/clock.hpp"
#include "common/log.hpp"
#include "connection_tasks_util.hpp"
#include "connection_test_util.hpp"
#include "zantoria/connection/credential_refresh.hpp"
#include "zantoria/connection/zantoria.hpp"

namespace quorvel::zantoria {
namespace {

using testing::count_of;
using testing::eventually;
using testing::TaskRuntime;
using testing::with_user;
using namespace std::chrono_literals;

constexpr std::string_view kRotated = "zantoria.credentials.refreshed: pool credentials rotated";
constexpr std::string_view kProviderFailed =
    "zantoria.credentials.refresh_failed: provider returned an error (redacted); retaining previous credentials";
constexpr std::string_view kPanicked =
    "zantoria.credentials.refresh_failed: provider panicked (redacted); retaining previous credentials";

// Gives the DSN it was last given; fails (with the DSN in its error text)
// or throws the number of times asked.
class RotatingProvider : public CredentialProvider {
 public:
  explicit RotatingProvider(std::string dsn) : dsn_(std::move(dsn)) {}
  Result<std::optional<std::string>, ZantoriaError> resolve() override {
    std::lock_guard lock(mu_);
    ++calls_;
    if (throw_next_ > 0) {
      --throw_next_;
      throw std::runtime_error("provider blew up holding " + dsn_);
    }
    if (fail_next_ > 0) {
      --fail_next_;
      return Err(ZantoriaError::config("token service refused " + dsn_));
    }
    return std::optional<std::string>(dsn_);
  }
  void set(std::string dsn, int fail_next = 0, int throw_next = 0) {
    std::lock_guard lock(mu_);
    dsn_ = std::move(dsn);
    fail_next_ = fail_next;
    throw_next_ = throw_next;
  }
  int calls() const {
    std::lock_guard lock(mu_);
    return calls_;
  }

 private:
  mutable std::mutex mu_;
  std::string dsn_;
  int fail_next_ = 0;
  int throw_next_ = 0;
  int calls_ = 0;
};

TEST(CredentialRefreshPeriod, AbsentOrZeroIsFiveMinutes) {
  EXPECT_EQ(credential_refresh_period(std::nullopt), 300s);
  EXPECT_EQ(credential_refresh_period(0ns), 300s);
  EXPECT_EQ(credential_refresh_period(-1s), 300s);
  EXPECT_EQ(credential_refresh_period(500ms), 500ms);
}

// One server flavour: how to make, re-key and drop a login.
struct Server {
  std::string admin_url;
  std::string create;  // "{u}" and "{p}" filled in
  std::string alter;
  std::string drop;
};

std::string fill(std::string text, const std::string& user, const std::string& password) {
  for (auto [key, value] : {std::pair{std::string("{u}"), user}, std::pair{std::string("{p}"), password}}) {
    for (auto at = text.find(key); at != std::string::npos; at = text.find(key)) text.replace(at, key.size(), value);
  }
  return text;
}

void admin(const Server& s, const std::string& sql) {
  auto conn = common::sql::Connection::open(s.admin_url);
  ASSERT_TRUE(conn) << conn.error().message;
  for (std::string_view rest = sql; !rest.empty();) {
    const auto semi = rest.find(';');
    const std::string one(rest.substr(0, semi));
    auto done = conn->exec(one);
    ASSERT_TRUE(done) << done.error().message;
    rest = semi == std::string_view::npos ? std::string_view() : rest.substr(semi + 1);
  }
}

// Every text the test captured must be free of the login's name and both
// passwords, plain and percent-encoded.
void expect_no_secret(const std::vector<std::string>& texts, const std::vector<std::string>& secrets) {
  for (const std::string& t : texts) {
    for (const std::string& s : secrets) EXPECT_EQ(t.find(s), std::string::npos) << "\"" << s << "\" in: " << t;
  }
}

void rotation_on(const Server& server, const std::optional<std::string>& replica_admin_url) {
  const std::string user = "qv_rot_" + quorvel::testing::random_suffix();
  const std::string old_pw = "s3cret-P@ss";
  const std::string new_pw = "s3cret-P@ss-2";
  const auto enc = [](std::string pw) { return pw.replace(pw.find('@'), 1, "%40"); };
  admin(server, fill(server.create, user, old_pw));
  const auto dsn_for = [&](const std::string& pw) { return with_user(server.admin_url, user, enc(pw)); };

  auto clock = std::make_shared<common::async::ManualClock>();
  auto provider = std::make_shared<RotatingProvider>(dsn_for(old_pw));
  std::vector<std::string> texts;
  {
    TaskRuntime rt;
    auto sink = common::log::CaptureSink::install();
    auto cfg = ZantoriaConfig::for_url(with_user(server.admin_url, "configured", "unused"));
    if (replica_admin_url) cfg.read_replica_url = with_user(*replica_admin_url, "configured", "unused");
    cfg.credential_provider = provider;
    cfg.credential_refresh_interval_secs = 500ms;
    cfg.clock = clock;
    // Only the task under test sleeps on this clock.
    cfg.enable_pool_monitor = false;
    cfg.leak_detection_threshold_secs = 0;
    cfg.connect_timeout_secs = 5;
    auto made = rt.run(Zantoria::connect(cfg));
    ASSERT_TRUE(made) << made.error().to_string();
    std::shared_ptr<Zantoria> db = std::move(*made);
    ASSERT_TRUE(db->has_credential_refresh_task());
    if (replica_admin_url) ASSERT_TRUE(db->replica_healthy().load()) << "the replica opened with the DSN's login";
    ASSERT_TRUE(eventually([&] { return clock->sleepers() >= 1; }));
    EXPECT_EQ(provider->calls(), 1);  // connect's own call; the task waits a period

    // A connection opened with the old password, held across the rotation.
    std::optional<Result<common::sql::Pool::Lease, common::sql::SqlError>> held(db->pool()->acquire());
    ASSERT_TRUE(*held) << held->error().message;

    admin(server, fill(server.alter, user, new_pw));
    provider->set(dsn_for(new_pw), /*fail_next=*/1);
    clock->advance(500ms);
    ASSERT_TRUE(eventually([&] { return count_of(*sink, kProviderFailed) == 1; }));
    EXPECT_EQ(count_of(*sink, kRotated), 0u);

    clock->advance(500ms);
    ASSERT_TRUE(eventually([&] { return count_of(*sink, kRotated) == 1; }));
    // The pool opens its next connection with the new password; the one
    // opened before keeps working.
    std::optional<Result<common::sql::Pool::Lease, common::sql::SqlError>> fresh(db->pool()->acquire());
    ASSERT_TRUE(*fresh) << fresh->error().message;
    EXPECT_TRUE((**fresh)->exec("SELECT 1").ok());
    EXPECT_TRUE((**held)->exec("SELECT 1").ok());
    if (replica_admin_url) {
      auto r1 = db->replica_pool()->acquire();
      auto r2 = db->replica_pool()->acquire();
      EXPECT_TRUE(r1 && r2) << "a new replica connection opens with the spliced new password";
    }

    // A provider that throws is reported and the task goes on.
    provider->set(dsn_for(new_pw), 0, /*throw_next=*/1);
    clock->advance(500ms);
    ASSERT_TRUE(eventually([&] { return count_of(*sink, kPanicked) == 1; }));
    clock->advance(500ms);
    ASSERT_TRUE(eventually([&] { return count_of(*sink, kRotated) == 2; }));

    // Gone with the record: the provider is not asked again.
    held.reset();
    fresh.reset();
    db.reset();
    ASSERT_TRUE(eventually([&] { return clock->sleepers() == 0; }));
    const int calls = provider->calls();
    clock->advance(5s);
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(provider->calls(), calls);
    for (auto& e : sink->events()) texts.push_back(e.to_string());
  }
  admin(server, fill(server.drop, user, new_pw));
  expect_no_secret(texts, {user, old_pw, new_pw, enc(old_pw), enc(new_pw)});
}

TEST(CredentialRefresh, PostgresRotatesPrimaryAndReplica) {
  QV_REQUIRE_POSTGRES(base);
  QV_REQUIRE_ENV(replica, "QUORVEL_TEST_POSTGRES_REPLICA_URL", "services_start_postgres");
  Server pg{base, "CREATE ROLE {u} LOGIN PASSWORD '{p}'", "ALTER ROLE {u} PASSWORD '{p}'", "DROP ROLE {u}"};
  rotation_on(pg, replica);
}

// The second call waits until the test lets it go.
class BlockingProvider : public CredentialProvider {
 public:
  Result<std::optional<std::string>, ZantoriaError> resolve() override {
    if (calls_.fetch_add(1) == 0) return std::optional<std::string>("sqlite::memory:");
    release_.get_future().wait();
    return std::optional<std::string>("sqlite::memory:");
  }
  std::atomic<int> calls_{0};
  std::promise<void> release_;
};

TEST(CredentialRefresh, AWaitingProviderStallsNeitherTheRuntimeNorTheClose) {
  auto clock = std::make_shared<common::async::ManualClock>();
  auto provider = std::make_shared<BlockingProvider>();
  auto sink = common::log::CaptureSink::install();
  {
    TaskRuntime rt;  // one runtime thread
    auto cfg = ZantoriaConfig::for_url("sqlite::memory:");
    cfg.credential_provider = provider;
    cfg.credential_refresh_interval_secs = 1s;
    cfg.clock = clock;
    // Only the task under test sleeps on this clock.
    cfg.enable_pool_monitor = false;
    cfg.leak_detection_threshold_secs = 0;
    auto made = rt.run(Zantoria::connect(cfg));
    ASSERT_TRUE(made) << made.error().to_string();
    std::shared_ptr<Zantoria> db = std::move(*made);
    ASSERT_TRUE(eventually([&] { return clock->sleepers() == 1; }));
    clock->advance(1s);
    ASSERT_TRUE(eventually([&] { return provider->calls_.load() == 2; }));
    // The provider is waiting; the runtime's only thread still serves.
    auto rows = rt.run_within(db->execute_raw("SELECT 7 AS n"), 20s);
    if (!rows) {
      provider->release_.set_value();  // let the stalled runtime go before failing
      FAIL() << "the runtime thread is held by the provider";
    }
    ASSERT_TRUE(*rows) << rows->error().to_string();
    EXPECT_EQ((*rows)->size(), 1u);
    // Destroying the record ends the task without waiting for the provider.
    db.reset();
  }
  provider->release_.set_value();
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(count_of(*sink, kRotated), 0u);
}

TEST(CredentialRefresh, MariadbRotates) {
  QV_REQUIRE_MARIADB(base);
  Server my{base, "CREATE USER '{u}'@'%' IDENTIFIED BY '{p}';GRANT ALL PRIVILEGES ON *.* TO '{u}'@'%'",
            "ALTER USER '{u}'@'%' IDENTIFIED BY '{p}'", "DROP USER '{u}'@'%'"};
  rotation_on(my, std::nullopt);
}

}  // namespace
}  // namespace quorvel::zantoria
