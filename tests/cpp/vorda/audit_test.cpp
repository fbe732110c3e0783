/*
 * Runs the audit layer inside a real router and checks what it logs. Each test wraps a Probe's
 * router in the layer, installs a log capture, sends requests and reads the audit_event entries
 * back. The tests cover which methods are audited under which switches, the exact fields with
 * their order, and a method the router itself refuses. The capture has to be installed before the
 * first request, or that request's event is missed.
 */
#include "vorda/middleware/audit/audit_layer.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "common/async/clock.hpp"
#include "common/log.hpp"
#include "support/router_probe.hpp"

namespace quorvel::vorda {
namespace {

using common::async::ManualClock;
using testing::Probe;
using testing::request;
using testing::run;

std::shared_ptr<const AuditMiddlewareConfig> audit(bool enabled, bool reads, bool writes) {
  return std::make_shared<const AuditMiddlewareConfig>(
      AuditMiddlewareConfig{.enabled = enabled, .log_reads = reads, .log_writes = writes});
}

// Returns the first value stored under the key. A missing key marks the test as failed without
// stopping it, and the empty string then lets the caller go on to its own comparison.
std::string field(const common::log::Event& e, std::string_view key) {
  for (const auto& f : e.fields) {
    if (f.key == key) return f.value;
  }
  ADD_FAILURE() << "no field " << key;
  return {};
}

TEST(Audit, TheSwitchesChooseWhichMethodsAreAudited) {
  struct Case {
    bool enabled, reads, writes;
    std::vector<std::string> audited;  // of GET HEAD OPTIONS POST PUT PATCH DELETE TRACE CONNECT PURGE
  };
  const std::vector<std::string> all = {"GET", "HEAD", "OPTIONS", "POST", "PUT", "PATCH", "DELETE", "TRACE",
                                        "CONNECT", "PURGE"};
  // With enabled off, the other two switches change nothing. GET, HEAD and OPTIONS follow the
  // reads switch; the other seven names follow the writes switch, TRACE, CONNECT and the
  // non-standard PURGE among them.
  const std::vector<Case> cases = {
      {false, true, true, {}},
      {true, false, false, {}},
      {true, false, true, {"POST", "PUT", "PATCH", "DELETE", "TRACE", "CONNECT", "PURGE"}},
      {true, true, false, {"GET", "HEAD", "OPTIONS"}},
      {true, true, true, all},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.enabled << c.reads << c.writes);
    Probe app;
    app.router.layer(audit_layer(audit(c.enabled, c.reads, c.writes)));
    auto logs = common::log::CaptureSink::install();
    for (const std::string& m : all) (void)run(app.router, request(m, "/x"));
    std::vector<std::string> actions;
    for (const auto& e : logs->find("audit_event")) actions.push_back(field(e, "audit.action"));
    // Comparing whole lists also checks that each audited request gives one event, in the order
    // sent.
    EXPECT_EQ(actions, c.audited);
  }
}

TEST(Audit, TheEventNamesActorResourceOutcomeStatusAndDuration) {
  struct Case {
    const char* name;
    const char* method;
    const char* target;
    net::Headers headers;
    int status;
    std::chrono::microseconds took;
    common::log::Fields want;  // audit.* in order
  };
  // The rows sit on the edges. Durations are cut to whole milliseconds, so 1999 microseconds give
  // 1 and 999 give 0. Status 399 is still a success and 400 a failure. A missing user header and
  // one with a byte above 126 both give anonymous, while an empty value or one holding a tab is
  // kept as it is.
  const std::vector<Case> cases = {
      {"declared user, query dropped", "DELETE", "/items/7?force=1&token=abc", {{"x-user-id", "alice"}}, 204,
       std::chrono::microseconds(1999),
       {{"audit.actor", "alice"}, {"audit.action", "DELETE"}, {"audit.resource", "/items/7"},
        {"audit.outcome", "success"}, {"audit.status", "204"}, {"audit.duration_ms", "1"}}},
      {"no user header", "POST", "/a", {}, 404, std::chrono::microseconds(999),
       {{"audit.actor", "anonymous"}, {"audit.action", "POST"}, {"audit.resource", "/a"},
        {"audit.outcome", "failure"}, {"audit.status", "404"}, {"audit.duration_ms", "0"}}},
      {"byte above 126", "POST", "/a", {{"x-user-id", "al\xc3\xaf" "ce"}}, 302, std::chrono::milliseconds(2),
       {{"audit.actor", "anonymous"}, {"audit.action", "POST"}, {"audit.resource", "/a"},
        {"audit.outcome", "success"}, {"audit.status", "302"}, {"audit.duration_ms", "2"}}},
      {"empty user header", "PUT", "/", {{"x-user-id", ""}}, 399, std::chrono::seconds(3),
       {{"audit.actor", ""}, {"audit.action", "PUT"}, {"audit.resource", "/"}, {"audit.outcome", "success"},
        {"audit.status", "399"}, {"audit.duration_ms", "3000"}}},
      {"a 400 is a failure", "PATCH", "/a/b", {{"X-User-Id", "tab\there"}}, 400, std::chrono::microseconds(0),
       {{"audit.actor", "tab\there"}, {"audit.action", "PATCH"}, {"audit.resource", "/a/b"},
        {"audit.outcome", "failure"}, {"audit.status", "400"}, {"audit.duration_ms", "0"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ManualClock clock;
    // The handler advances the same clock the layer is given, so the measured time is exactly
    // c.took and the test never sleeps.
    Probe app([&](const Request&) {
      clock.advance(c.took);
      Response r;
      r.status = c.status;
      r.body = "unchanged";
      return r;
    });
    app.router.layer(audit_layer(audit(true, true, true), clock));
    auto logs = common::log::CaptureSink::install();
    const Response r = run(app.router, request(c.method, c.target, c.headers));
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.body, "unchanged");
    const auto events = logs->find("audit_event");
    // Fatal, because the lines below index the first event.
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].level, common::log::Level::Info);
    EXPECT_EQ(events[0].target, "quorvel_vorda::middleware::audit_mw");
    ASSERT_EQ(events[0].fields.size(), c.want.size());
    for (std::size_t i = 0; i < c.want.size(); ++i) {
      EXPECT_EQ(events[0].fields[i].key, c.want[i].key);
      EXPECT_EQ(events[0].fields[i].value, c.want[i].value) << c.want[i].key;
    }
  }
}

TEST(Audit, AnExtensionMethodIsAuditedWithItsOwnText) {
  Probe app;
  // Reads are off, so the event appears only if PURGE counts as a write.
  app.router.layer(audit_layer(audit(true, false, true)));
  auto logs = common::log::CaptureSink::install();
  const Response r = run(app.router, request("PURGE", "/cache"));
  EXPECT_EQ(r.status, 405);  // the router's own answer, audited like any other
  const auto events = logs->find("audit_event");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(field(events[0], "audit.action"), "PURGE");
  EXPECT_EQ(field(events[0], "audit.outcome"), "failure");
  EXPECT_EQ(field(events[0], "audit.status"), "405");
}

}  // namespace
}  // namespace quorvel::vorda
