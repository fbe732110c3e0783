// Secrets in audit details never reach the store, its query results or
// the log, however they are nested, and a very deep document is redacted
// whole without exhausting the stack.
#include <gtest/gtest.h>
#include <pthread.h>

#include <boost/asio/io_context.hpp>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/async/run_blocking.hpp"
#include "common/log.hpp"
#include "core/value/json.hpp"
#include "enterprise/audit/audit_logger.hpp"

namespace quorvel::enterprise::audit {
namespace {

namespace asio = boost::asio;
namespace log = common::log;

// Runs audit events whose details hold secrets under sensitive keys through the logger, then looks
// for those secrets in the stored copy and in the captured log. The first test takes a table of
// small documents and gives each one to two loggers with different stores, querying the in-memory
// one back as text. The second wraps one small object in 10,000 alternating arrays and objects and
// redacts it on a thread with a small stack, first by calling the redaction directly and then by
// logging it.
core::Value json(std::string_view text) {
  auto v = core::json::read(text);
  EXPECT_TRUE(v) << text;
  return v ? *v : core::Value();
}

// Runs `fn` on a thread with a 256 KiB stack: a walk that recursed once a
// level would overflow it long before 10,000 levels.
void on_small_stack(const std::function<void()>& fn) {
  pthread_attr_t attr;
  ASSERT_EQ(pthread_attr_init(&attr), 0);
  ASSERT_EQ(pthread_attr_setstacksize(&attr, 256 * 1024), 0);
  pthread_t thread;
  // pthread_create takes a plain function pointer, so this lambda captures nothing and receives
  // `fn` through the void pointer instead.
  auto body = [](void* arg) -> void* {
    (*static_cast<const std::function<void()>*>(arg))();
    return nullptr;
  };
  ASSERT_EQ(pthread_create(&thread, &attr, body, const_cast<std::function<void()>*>(&fn)), 0);
  // The join has to come before returning: the thread works through a pointer to the caller's
  // `fn`, and callers read what it wrote as soon as this returns.
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attr);
}

TEST(AuditRedactionSecurity, NoSecretReachesStoreQueryOrLog) {
  // `stored` is the exact text expected back. A value under a matching key is replaced whole
  // whatever its type, so the "tokens" array becomes one string and its "inner" object is gone.
  struct Row {
    const char* what;
    const char* details;
    const char* stored;
  } rows[] = {
      {"five deep", R"({"a":{"b":{"c":{"d":{"Password":"S3CRET-1","ok":1}}}}})",
       R"({"a":{"b":{"c":{"d":{"Password":"[REDACTED]","ok":1}}}}})"},
      {"arrays of objects", R"([{"x":[{"API_KEY":"S3CRET-2"}]},[[{"client_secret":"S3CRET-3"}]]])",
       R"([{"x":[{"API_KEY":"[REDACTED]"}]},[[{"client_secret":"[REDACTED]"}]]])"},
      {"mixed case keys", R"({"PaSsWoRd":"S3CRET-4","X-Authorization":"S3CRET-5","RefreshTOKEN":"S3CRET-6"})",
       R"({"PaSsWoRd":"[REDACTED]","RefreshTOKEN":"[REDACTED]","X-Authorization":"[REDACTED]"})"},
      {"number", R"({"token":7373737373})", R"({"token":"[REDACTED]"})"},
      {"float", R"({"secret":3.14159265})", R"({"secret":"[REDACTED]"})"},
      {"bool", R"({"secret":true,"plain":false})", R"({"plain":false,"secret":"[REDACTED]"})"},
      {"null", R"({"password":null})", R"({"password":"[REDACTED]"})"},
      {"array value", R"({"tokens":["S3CRET-7",{"inner":"S3CRET-8"}]})", R"({"tokens":"[REDACTED]"})"},
      {"object value", R"({"secrets":{"aws":"S3CRET-9","gcp":{"k":"S3CRET-10"}}})", R"({"secrets":"[REDACTED]"})"},
      {"empty containers", R"({"password":{},"token":[]})", R"({"password":"[REDACTED]","token":"[REDACTED]"})"},
  };
  for (const auto& row : rows) {
    // Installed afresh for each row and before the loggers exist, so the events searched below
    // cover what both loggers write for this row.
    auto capture = log::CaptureSink::install();
    asio::io_context io;
    auto storage = std::make_shared<InMemoryAuditStorage>();
    AuditLogger logger(storage);
    AuditLogger tracing(std::make_shared<TracingAuditStorage>());
    AuditEvent event = AuditEvent::create(AuditEventType::SecurityEvent, AuditActor::user("u"),
                                          AuditResource::of("vault"), "read", AuditOutcome::success())
                           .with_details(json(row.details));
    ASSERT_TRUE(common::async::run_blocking(io, logger.log(event))) << row.what;
    ASSERT_TRUE(common::async::run_blocking(io, tracing.log(event))) << row.what;
    auto stored = common::async::run_blocking(io, logger.query(AuditFilter{}));
    ASSERT_TRUE(stored);
    // Exactly one, since the store is new for each row and the second logger writes to its own.
    ASSERT_EQ(stored->size(), 1u);
    // The comparison is on text, so key order counts: the expected rows list keys sorted, as in
    // "plain" before "secret", although the input has them the other way round.
    const std::string written = core::json::write(*stored->front().details);
    EXPECT_EQ(written, row.stored) << row.what;
    // The string secrets share the prefix S3CRET; the other two needles serve the number and float
    // rows, whose secrets are bare numerals.
    for (const char* secret : {"S3CRET", "7373737373", "3.14159265"}) {
      EXPECT_EQ(written.find(secret), std::string::npos) << row.what;
      for (const auto& e : capture->events()) EXPECT_EQ(e.to_string().find(secret), std::string::npos) << row.what;
    }
    // With no captured events the search above would pass without having looked at anything.
    EXPECT_FALSE(capture->events().empty());
  }
}

TEST(AuditRedactionSecurity, TenThousandDeepDetailsAreRedactedWhole) {
  constexpr int kDepth = 10'000;
  // {"level":[{"level":[ ... {"password":"S3CRET","keep":"k"} ... ]}]}
  core::Value doc(core::ValueMap{{"password", core::Value("S3CRET")}, {"keep", core::Value("k")}});
  // Even steps wrap in an array and odd ones in an object, so step 0 puts the secret's object in
  // an array and step 9,999 leaves an object outermost.
  for (int i = 0; i < kDepth; ++i) {
    core::Value wrapped = (i % 2 == 0) ? core::Value(core::Array{doc}) : core::Value(core::ValueMap{{"level", doc}});
    doc = std::move(wrapped);
  }
  core::Value redacted;
  on_small_stack([&] { redacted = redact_details(doc, AuditConfig{}.redact_fields); });
  const core::Value* at = &redacted;
  int depth = 0;
  // Walks down by loop and not by recursion, one step per wrapper, until it meets an object
  // without "level", which is the innermost one.
  for (;;) {
    if (const auto* a = at->as_array()) {
      ASSERT_EQ(a->size(), 1u);
      at = &(*a)[0];
    } else {
      const auto* m = at->as_object();
      ASSERT_NE(m, nullptr);
      if (const auto* next = m->get("level")) {
        at = next;
      } else {
        break;
      }
    }
    ++depth;
  }
  // Equality shows that no level was cut off or replaced by a marker on the way down.
  EXPECT_EQ(depth, kDepth);
  const auto* innermost = at->as_object();
  EXPECT_EQ(innermost->get("password")->as_string()->view(), "[REDACTED]");
  EXPECT_EQ(innermost->get("keep")->as_string()->view(), "k");

  // Through the logger too, on the same small stack, into the store.
  on_small_stack([&] {
    // The context, the logger and its store are all created and torn down inside this lambda, so
    // their cleanup has to fit the small stack as well.
    asio::io_context io;
    AuditLogger logger(std::make_shared<InMemoryAuditStorage>(), AuditConfig{.emit_log = false});
    auto event = AuditEvent::create(AuditEventType::DataModification, AuditActor::system(), AuditResource::of("r"),
                                    "write", AuditOutcome::success())
                     .with_details(doc);
    auto logged = common::async::run_blocking(io, logger.log(std::move(event)));
    EXPECT_TRUE(logged);
    auto count = common::async::run_blocking(io, logger.count(AuditFilter{}));
    EXPECT_EQ(count.value_or(0), 1u);
  });
}

}  // namespace
}  // namespace quorvel::enterprise::audit
