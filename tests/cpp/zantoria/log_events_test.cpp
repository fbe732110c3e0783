// The framework's log events as operators see them: level, target, message
// and fields in declared order; masking of error texts; no formatting when
// the level is off.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/log.hpp"
#include "zantoria/observability/log_events.hpp"

namespace quorvel::zantoria {
namespace {

namespace log = common::log;
using log_events::emit;

std::vector<std::string> names(const log::Event& e) {
  std::vector<std::string> out;
  for (const auto& f : e.fields) out.push_back(f.key);
  return out;
}

std::vector<std::string> values(const log::Event& e) {
  std::vector<std::string> out;
  for (const auto& f : e.fields) out.push_back(f.value);
  return out;
}

TEST(LogEvents, FixedAndGivenFieldsComeInDeclaredOrder) {
  auto sink = log::CaptureSink::install();
  emit<LogEvent::PostgresSslmodeDefault>();
  emit<LogEvent::MysqlSslModeUnset>();
  emit<LogEvent::MysqlTlsNegotiated>("replica", std::string("TLS_AES_256_GCM_SHA384"));
  emit<LogEvent::MysqlTlsPlaintext>("primary");
  emit<LogEvent::BulkUpsertRowError>("bulk_upsert", "Doc", 10, 1, "constraint failed");
  emit<LogEvent::PgAnyFallbackRetry>();
  const auto events = sink->events();
  ASSERT_EQ(events.size(), 6u);

  EXPECT_EQ(events[0].level, log::Level::Info);
  EXPECT_EQ(events[0].target, "quorvel_zantoria::connection");
  EXPECT_EQ(events[0].message, "postgres.connection.sslmode.default");
  EXPECT_EQ(values(events[0]), (std::vector<std::string>{"prefer (default)"}));

  EXPECT_EQ(events[1].level, log::Level::Warn);
  EXPECT_EQ(events[1].message.rfind("mysql.connection.ssl_mode.unset: no `ssl-mode` in the connection URL", 0), 0u);
  EXPECT_EQ(names(events[1]), (std::vector<std::string>{"ssl_mode", "plaintext_fallback"}));
  EXPECT_EQ(values(events[1]), (std::vector<std::string>{"preferred (driver default)", "true"}));

  EXPECT_EQ(names(events[2]), (std::vector<std::string>{"tls", "role", "cipher"}));
  EXPECT_EQ(values(events[2]), (std::vector<std::string>{"true", "replica", "TLS_AES_256_GCM_SHA384"}));
  EXPECT_EQ(values(events[3]), (std::vector<std::string>{"false", "primary"}));

  EXPECT_EQ(events[4].target, "quorvel_zantoria::express");
  EXPECT_EQ(events[4].message, "bulk_upsert.partial_failure: batch rolled back on first row error");
  EXPECT_EQ(names(events[4]), (std::vector<std::string>{"operation", "model", "attempted", "failed", "first_error"}));
  EXPECT_EQ(values(events[4]), (std::vector<std::string>{"bulk_upsert", "Doc", "10", "1", "constraint failed"}));

  EXPECT_EQ(events[5].level, log::Level::Debug);
  EXPECT_EQ(events[5].target, "quorvel_zantoria::pg_any_decode");
  EXPECT_EQ(values(events[5]), (std::vector<std::string>{"zantoria.execute_raw.pg_any_fallback"}));
}

TEST(LogEvents, ErrorTextsInMessagesHaveUrlCredentialsMasked) {
  auto sink = log::CaptureSink::install();
  emit<LogEvent::ReplicaPoolFailed>("connection to postgres://app:hunter2@replica:5432/db refused");
  emit<LogEvent::StartupValidationFailed>(std::string("timeout"));
  const auto events = sink->events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].message,
            "Failed to create read replica pool, reads will use primary: connection to "
            "postgres://***@replica:5432/db refused");
  EXPECT_TRUE(events[0].fields.empty());
  EXPECT_EQ(events[1].message, "Startup validation query failed: timeout");
}

// Every row's field count matches what emit() takes, and rows follow the
// enumeration (both are also compile-time checks; this pins the table).
TEST(LogEvents, TableRowsMatchTheirEvents) {
  for (std::size_t i = 0; i < std::size(log_events::kEvents); ++i) {
    const auto& row = log_events::kEvents[i];
    EXPECT_EQ(static_cast<std::size_t>(row.id), i);
    EXPECT_TRUE(row.target.rfind("quorvel_zantoria::", 0) == 0) << row.message;
  }
  EXPECT_EQ(log_events::spec(LogEvent::CacheSlotAlreadyPopulated).level, log::Level::Debug);
  EXPECT_EQ(log_events::spec(LogEvent::ReplicaHealthy).message, "Read replica connected and healthy");
  EXPECT_EQ(log_events::spec(LogEvent::LightweightPoolFallback).free_values(), 1u);
  EXPECT_EQ(log_events::spec(LogEvent::BulkUpsertTenantConflict).free_values(), 4u);
}

struct CountingValue {
  int* calls;
  std::string to_string() const {
    ++*calls;
    return "formatted";
  }
};

TEST(LogEvents, AnEventWhoseLevelIsOffFormatsNothing) {
  log::set_stderr_level(log::Level::Error);
  int calls = 0;
  int lazy_calls = 0;
  ASSERT_FALSE(log::enabled(log::Level::Warn)) << "a sink from another test is still installed";
  emit<LogEvent::MysqlTlsUnknown>(CountingValue{&calls}, [&] {
    ++lazy_calls;
    return std::string("decode failed");
  });
  emit<LogEvent::CacheSlotAlreadyPopulated>(CountingValue{&calls});
  EXPECT_EQ(calls, 0);
  EXPECT_EQ(lazy_calls, 0);

  // Once something listens, the same values are formatted.
  auto sink = log::CaptureSink::install();
  emit<LogEvent::MysqlTlsUnknown>(CountingValue{&calls}, [&] {
    ++lazy_calls;
    return std::string("decode failed");
  });
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(lazy_calls, 1);
  ASSERT_EQ(sink->events().size(), 1u);
  EXPECT_EQ(values(sink->events()[0]), (std::vector<std::string>{"formatted", "decode failed"}));
  log::set_stderr_level(log::Level::Warn);
}

}  // namespace
}  // namespace quorvel::zantoria
