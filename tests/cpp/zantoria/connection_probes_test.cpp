// Server probes: the MySQL TLS probe run by connect, and pool sizes resolved
// from the server's connection limit.
#include <gtest/gtest.h>

#include "../common/mariadb_env.hpp"
#include "../common/postgres_env.hpp"
#include "common/log.hpp"
#include "connection_tasks_util.hpp"
#include "connection_test_util.hpp"
#include "zantoria/connection/probes.hpp"
#include "zantoria/connection/zantoria.hpp"

namespace quorvel::zantoria {
namespace {

using testing::EnvGuard;
using testing::field_of;
using testing::TaskRuntime;

// Only this start of the message is compared, so the text after the colon may vary without failing
// the tests.
constexpr std::string_view kPlaintextPrefix = "mysql.connection.tls.plaintext: ";

// Returns copies of the matching events in log order. rfind with start position 0 can match only
// at the very beginning, so a message that holds the prefix further in is not counted.
std::vector<common::log::Event> starting_with(const common::log::CaptureSink& sink, std::string_view prefix) {
  std::vector<common::log::Event> out;
  for (auto& e : sink.events()) {
    if (e.message.rfind(prefix, 0) == 0) out.push_back(e);
  }
  return out;
}

TEST(MysqlTlsProbe, ReportsTheSessionEitherWayAndConnectSucceeds) {
  QV_REQUIRE_MARIADB(base);
  TaskRuntime rt;
  {
    // The sink has to be in place before connect runs, because the probe logs during connect. Each
    // block installs its own, so the counts of one connect do not mix with those of the other.
    auto sink = common::log::CaptureSink::install();
    auto cfg = ZantoriaConfig::for_url(base);  // the policy adds ssl-mode=REQUIRED
    cfg.test_mode = true;
    auto db = rt.run(Zantoria::connect(cfg));
    ASSERT_TRUE(db) << db.error().to_string();
    const auto negotiated = sink->find("mysql.connection.tls.negotiated");
    ASSERT_EQ(negotiated.size(), 1u);
    EXPECT_EQ(negotiated[0].level, common::log::Level::Info);
    EXPECT_EQ(field_of(negotiated[0], "tls"), "true");
    EXPECT_EQ(field_of(negotiated[0], "role"), "primary");
    EXPECT_FALSE(field_of(negotiated[0], "cipher").empty());
    // A missing field reads as "<absent>", which is not empty, so the check above alone would pass
    // for an event without a cipher.
    EXPECT_NE(field_of(negotiated[0], "cipher"), "<absent>");
    EXPECT_TRUE(starting_with(*sink, kPlaintextPrefix).empty());
  }
  {
    auto sink = common::log::CaptureSink::install();
    // Joins the option with "?" or "&" depending on whether the URL already has a query: ".../db"
    // becomes ".../db?ssl-mode=DISABLED" and ".../db?x=1" becomes ".../db?x=1&ssl-mode=DISABLED".
    // The mode given here must win over the REQUIRED that the policy adds otherwise.
    auto cfg = ZantoriaConfig::for_url(base + (base.find('?') == std::string::npos ? "?" : "&") + "ssl-mode=DISABLED");
    cfg.test_mode = true;
    auto db = rt.run(Zantoria::connect(cfg));
    ASSERT_TRUE(db) << db.error().to_string();
    const auto plaintext = starting_with(*sink, kPlaintextPrefix);
    ASSERT_EQ(plaintext.size(), 1u);
    EXPECT_EQ(plaintext[0].level, common::log::Level::Warn);
    EXPECT_EQ(field_of(plaintext[0], "tls"), "false");
    EXPECT_EQ(field_of(plaintext[0], "role"), "primary");
    EXPECT_TRUE(sink->find("mysql.connection.tls.negotiated").empty());
  }
}

TEST(MysqlTlsProbe, AMysqlReplicaIsProbedAsReplicaBeforeItsHealthEvent) {
  QV_REQUIRE_MARIADB(base);
  TaskRuntime rt;
  auto sink = common::log::CaptureSink::install();
  // With SQLite as the primary, the replica is the only MySQL server involved, so a single TLS
  // event is expected and it can only be the replica's.
  auto cfg = ZantoriaConfig::for_url("sqlite::memory:");
  cfg.read_replica_url = base;
  auto db = rt.run(Zantoria::connect(cfg));
  ASSERT_TRUE(db) << db.error().to_string();
  // "ssl-mode=REQUIRED" has 17 characters, so finding it at size - 17 means that the stored
  // replica URL ends with it.
  EXPECT_EQ((*db)->config().read_replica_url.value_or("").find("ssl-mode=REQUIRED"),
            (*db)->config().read_replica_url.value_or("").size() - 17);
  std::vector<std::string> order;
  for (auto& e : sink->events()) {
    if (e.message == "mysql.connection.tls.negotiated" || e.message == "Read replica connected and healthy") {
      order.push_back(e.message + "/" + field_of(e, "role"));
    }
  }
  // Comparing the whole list checks order and count together: the probe comes first, and neither
  // event appears twice. The health event carries no role field, hence "<absent>".
  EXPECT_EQ(order, (std::vector<std::string>{"mysql.connection.tls.negotiated/replica",
                                             "Read replica connected and healthy/<absent>"}));
}

// No worker variable but the one the case sets.
struct Workers {
  // All three variables are guarded, so a worker count set in the shell that runs the tests cannot
  // change the expected sizes. Keep the object in a named local for as long as sizes are being
  // resolved.
  explicit Workers(std::optional<std::string> n)
      : web("WEB_CONCURRENCY", std::move(n)), uvicorn("UVICORN_WORKERS", std::nullopt), plain("WORKERS", std::nullopt) {}
  EnvGuard web, uvicorn, plain;
};

// A failed resolve is recorded as a test failure and returned as 0. Since 0 is also a valid result
// for fixed(0), the recorded failure is what tells the two apart.
std::uint32_t resolved(TaskRuntime& rt, const std::shared_ptr<Zantoria>& db, PoolSize size) {
  auto n = rt.run(Zantoria::resolve_pool_size(size, db->pool(), db->dialect()));
  EXPECT_TRUE(n) << (n ? "" : n.error().to_string());
  return n ? *n : 0;
}

TEST(ResolvePoolSize, AutoOnSqliteAndTheOtherStrategies) {
  TaskRuntime rt;
  auto db = rt.run(Zantoria::connect(ZantoriaConfig::for_url("sqlite::memory:")));
  ASSERT_TRUE(db);
  {
    Workers one(std::nullopt);
    EXPECT_EQ(resolved(rt, *db, PoolSize::automatic()), 3u);
    // A fixed size is passed through even when it is 0, while a per-worker size of 0 is raised to
    // 1.
    EXPECT_EQ(resolved(rt, *db, PoolSize::fixed(0)), 0u);
    EXPECT_EQ(resolved(rt, *db, PoolSize::per_worker(0)), 1u);
  }
  {
    Workers two("2");
    EXPECT_EQ(resolved(rt, *db, PoolSize::automatic()), 2u);
    // The largest 32-bit value must survive two workers unchanged. A plain 32-bit multiplication
    // by 2 would wrap to 4294967294, and a division would give 2147483647.
    EXPECT_EQ(resolved(rt, *db, PoolSize::per_worker(4294967295u)), 4294967295u);
  }
}

TEST(ResolvePoolSize, AutoAsksPostgresAndMariadb) {
  QV_REQUIRE_POSTGRES(pg_url);
  QV_REQUIRE_MARIADB(my_url);
  TaskRuntime rt;
  auto pg = rt.run(Zantoria::connect(ZantoriaConfig::for_url(pg_url)));
  ASSERT_TRUE(pg) << pg.error().to_string();
  auto my = rt.run(Zantoria::connect(ZantoriaConfig::for_url(my_url)));
  ASSERT_TRUE(my) << my.error().to_string();
  // The test MariaDB's own limit (its default is 151, giving 105).
  auto rows = rt.run((*my)->execute_raw("SHOW VARIABLES LIKE 'max_connections'"));
  ASSERT_TRUE(rows && rows->size() == 1);
  // The server reports the limit as text, so it is parsed here to work out the expected share. The
  // row count was asserted first because at(0) needs a row.
  const std::uint32_t my_limit = static_cast<std::uint32_t>(std::stoul(rows->at(0).get("Value")->as_string()->str()));
  {
    Workers one(std::nullopt);
    // Seven tenths of 200 is 140 with no worker variable set; the four workers below split that
    // into 140 / 4 = 35 each.
    EXPECT_EQ(resolved(rt, *pg, PoolSize::automatic()), 140u);  // max_connections 200
    EXPECT_EQ(resolved(rt, *my, PoolSize::automatic()), my_limit * 7 / 10);
  }
  {
    Workers four("4");
    EXPECT_EQ(resolved(rt, *pg, PoolSize::automatic()), 35u);
  }
}

TEST(ResolvePoolSize, ServerLimitTextAndShare) {
  struct Case {
    std::string raw;
    std::optional<std::uint32_t> n;
  };
  // Surrounding white space and a leading plus sign are accepted. 4294967296 is one more than 32
  // bits can hold and must give no value instead of wrapping to 0; a lone sign, a negative number,
  // words and empty text give none either.
  for (const Case& c : std::vector<Case>{{"100", 100u},
                                         {" 500\n", 500u},
                                         {"+500", 500u},
                                         {"4294967296", std::nullopt},
                                         {"many", std::nullopt},
                                         {"-5", std::nullopt},
                                         {"+", std::nullopt},
                                         {"", std::nullopt}}) {
    EXPECT_EQ(parse_server_limit(c.raw), c.n) << c.raw;
  }
  EXPECT_EQ(auto_pool_share(100, 1), 70u);
  // The share is taken first and then split, with fractions dropped: 100 * 7 / 10 = 70, and 70 / 4
  // = 17.5 becomes 17.
  EXPECT_EQ(auto_pool_share(100, 4), 17u);
  EXPECT_EQ(auto_pool_share(151, 1), 105u);
  EXPECT_EQ(auto_pool_share(4, 1), 2u);  // 2.8: below 3
  // Zero workers count as one, so nothing is divided by zero: 5 * 7 / 10 = 3.5 becomes 3.
  EXPECT_EQ(auto_pool_share(5, 0), 3u);
}

}  // namespace
}  // namespace quorvel::zantoria
