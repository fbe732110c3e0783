/*
 * Sends requests through a router whose single route sits behind the MCP origin gate, and checks
 * which get through, what a refusal answers and what it logs. The gate judges the origin first and
 * the host second, so a request that fails both is reported for its origin. Every table row builds
 * its own router and call counter, so no row sees the effects of another. The last test calls the
 * header reader directly, without a router.
 */
#include "vorda/mcp/origin_gate.hpp"

#include <gtest/gtest.h>

#include "common/fingerprint.hpp"
#include "common/log.hpp"
#include "support/router_probe.hpp"

namespace quorvel::vorda {
namespace {

using common::log::CaptureSink;
using testing::request;
using testing::run;

// Compared as a whole with the logged message. The adjacent literals join into one line, so the
// space at the end of each piece has to stay.
constexpr std::string_view kAbsent =
    "mcp.http.upgrade.rejected.origin_absent: the request sent no Origin header; set "
    "VordaConfig::mcp_allow_absent_origin to serve non-browser MCP clients without widening mcp_allowed_origins to "
    "the \"*\" wildcard";

// A route behind the gate that answers 200 "inner" and counts its calls.
struct Gated {
  // Shared with the handler's closure, so the count stays readable here after the method router
  // has been moved into the router.
  std::shared_ptr<int> calls = std::make_shared<int>(0);
  Router router;
  explicit Gated(McpOriginGateState state) {
    MethodRouter m;
    // A coroutine lambda reads its captures from the closure, not from the coroutine frame, so the
    // router holding it must outlive the request.
    m.on(HttpMethod::Get, [calls = calls](Request) -> boost::asio::awaitable<Response> {
      ++*calls;
      co_return Response::text(200, "inner");
    });
    m.layer(mcp_origin_gate(std::make_shared<const McpOriginGateState>(std::move(state))));
    (void)router.route("/mcp/sse", std::move(m));
  }
  // The query in the default target lets the log test show that only the path "/mcp/sse" is
  // recorded.
  Response get(net::Headers headers, std::string target = "/mcp/sse?token=secret") const {
    return run(router, request("GET", std::move(target), std::move(headers)));
  }
};

std::string field(const common::log::Event& e, std::string_view key) {
  for (const auto& f : e.fields) {
    if (f.key == key) return f.value;
  }
  return "<none>";
}

struct GateCase {
  const char* what;
  McpOriginGateState state;
  net::Headers headers;
  int status;
  std::string body;  // "inner" when admitted
};

TEST(McpOriginGate, DecidesByOriginThenHost) {
  const McpOriginGateState defaults;
  McpOriginGateState wildcard;
  wildcard.allowed_origins = {"*"};
  McpOriginGateState star_and_real;
  star_and_real.allowed_origins = {"*", "https://a.example"};
  // This admits only a request without the header. An Origin of "null" or one with a DEL byte
  // still counts as sent and is refused.
  McpOriginGateState absent_ok;
  absent_ok.allow_absent_origin = true;
  McpOriginGateState hosted;
  hosted.allowed_origins = {"https://a.example"};
  hosted.allowed_hosts = {"h:8080"};
  // Copied from hosted, so the origin rule stays the same and only the host rule differs. With "*"
  // as the sole host, even a request without Host passes.
  McpOriginGateState any_host = hosted;
  any_host.allowed_hosts = {"*"};

  const GateCase cases[] = {
      {"default, no origin", defaults, {}, 403, "origin required"},
      {"default, any origin", defaults, {{"Origin", "https://a.example"}}, 403, "origin not allowed"},
      {"wildcard, no origin", wildcard, {}, 200, "inner"},
      {"wildcard, unreadable origin", wildcard, {{"Origin", "https://\x80"}}, 200, "inner"},
      {"wildcard, any origin", wildcard, {{"Origin", "https://z.example"}}, 200, "inner"},
      {"star beside a real one, the real one", star_and_real, {{"Origin", "https://a.example"}}, 200, "inner"},
      {"star beside a real one, literal star", star_and_real, {{"Origin", "*"}}, 200, "inner"},
      {"star beside a real one, case differs", star_and_real, {{"Origin", "https://A.example"}}, 403,
       "origin not allowed"},
      {"trailing slash", star_and_real, {{"Origin", "https://a.example/"}}, 403, "origin not allowed"},
      {"absent allowed, none sent", absent_ok, {}, 200, "inner"},
      {"absent allowed, null origin", absent_ok, {{"Origin", "null"}}, 403, "origin not allowed"},
      {"absent allowed, DEL byte", absent_ok, {{"Origin", "https://a\x7f"}}, 403, "origin not allowed"},
      {"tab is readable", star_and_real, {{"Origin", "https://a.example\t"}}, 403, "origin not allowed"},
      {"host exact", hosted, {{"Origin", "https://a.example"}, {"Host", "h:8080"}}, 200, "inner"},
      {"host without port", hosted, {{"Origin", "https://a.example"}, {"Host", "h"}}, 403, "host not allowed"},
      {"no host", hosted, {{"Origin", "https://a.example"}}, 403, "host not allowed"},
      {"unreadable host", hosted, {{"Origin", "https://a.example"}, {"Host", "h:8080\x80"}}, 403, "host not allowed"},
      {"host wildcard, none sent", any_host, {{"Origin", "https://a.example"}}, 200, "inner"},
      {"empty host list, none sent", wildcard, {}, 200, "inner"},
  };
  for (const auto& c : cases) {
    Gated gated(c.state);
    const Response r = gated.get(c.headers);
    EXPECT_EQ(r.status, c.status) << c.what;
    EXPECT_EQ(r.body, c.body) << c.what;
    // Shows that a refusal never reached the inner handler and that an admitted request ran it
    // exactly once, which the status alone would not prove.
    EXPECT_EQ(*gated.calls, c.status == 200 ? 1 : 0) << c.what;
    if (c.status == 403) EXPECT_EQ(r.header("content-type"), "text/plain; charset=utf-8") << c.what;
  }
}

TEST(McpOriginGate, EachRefusalLogsOneWarningWithFingerprintsOnly) {
  McpOriginGateState hosted;
  hosted.allowed_origins = {"https://a.example"};
  hosted.allowed_hosts = {"h:8080"};
  // An empty fp_key means the event carries the path and no fingerprint.
  struct EventCase {
    net::Headers headers;
    std::string message;
    std::string fp_key;
    std::string fp;
  };
  // The first row is wrong in both origin and host, yet expects a single event about the origin. A
  // request without Host still logs host_fp, as "00000000", so that event keeps its two fields.
  const EventCase cases[] = {
      {{{"Origin", "https://evil.example"}, {"Host", "other"}}, "mcp.http.upgrade.rejected.origin_not_allowed",
       "origin_fp", common::log_safety::fingerprint("https://evil.example")},
      {{}, std::string(kAbsent), "", ""},
      {{{"Origin", "https://\x80"}}, "mcp.http.upgrade.rejected.origin_unreadable", "", ""},
      {{{"Origin", "https://a.example"}}, "mcp.http.upgrade.rejected.host_not_allowed", "host_fp", "00000000"},
      {{{"Origin", "https://a.example"}, {"Host", "h"}}, "mcp.http.upgrade.rejected.host_not_allowed", "host_fp",
       common::log_safety::fingerprint("h")},
  };
  for (const auto& c : cases) {
    // Installed before the request and anew for each row, so the event count covers one request.
    auto capture = CaptureSink::install();
    Gated gated(hosted);
    (void)gated.get(c.headers);
    const auto events = capture->events();
    // Has to stop the test on failure, because events[0] is read next.
    ASSERT_EQ(events.size(), 1u) << c.message;
    const auto& e = events[0];
    EXPECT_EQ(e.level, common::log::Level::Warn);
    EXPECT_EQ(e.target, "quorvel_vorda::mcp::sse");
    EXPECT_EQ(e.message, c.message);
    EXPECT_EQ(field(e, "path"), "/mcp/sse");
    if (!c.fp_key.empty()) {
      EXPECT_EQ(field(e, c.fp_key), c.fp) << c.message;
      EXPECT_EQ(e.fields.size(), 2u);
    } else {
      EXPECT_EQ(e.fields.size(), 1u) << c.message;
    }
    for (const auto& f : e.fields) EXPECT_EQ(f.value.find("evil"), std::string::npos) << "raw origin logged";
  }
}

TEST(McpOriginGate, ReadsTheFirstOriginHeaderOnly) {
  // The readable second Origin does not rescue the unreadable first one.
  const Request r = request("GET", "/", {{"Origin", "https://\x80"}, {"Origin", "https://a.example"}});
  EXPECT_EQ(read_origin_header(r).state, mcp::OriginHeader::State::Unreadable);
  EXPECT_EQ(read_origin_header(request("GET", "/")).state, mcp::OriginHeader::State::Absent);
  // The lowercase name shows that header lookup ignores case, and the text "null" is a present
  // origin, not an absent one.
  const auto present = read_origin_header(request("GET", "/", {{"origin", "null"}}));
  EXPECT_EQ(present.state, mcp::OriginHeader::State::Present);
  EXPECT_EQ(present.text, "null");
}

}  // namespace
}  // namespace quorvel::vorda
