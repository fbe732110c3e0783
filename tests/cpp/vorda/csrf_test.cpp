/*
 * Runs requests through a router wrapped in the CSRF layer and checks which ones reach the
 * handler. The layer lets GET, HEAD and OPTIONS through; for other methods it derives an origin
 * from the Origin or Referer header and looks for an exact match in the configured list. A refusal
 * is answered with 403 before the handler runs and logs one warning. The Probe records the
 * requests that got through in its seen list, which tells a refusal by the layer from an answer by
 * the router. The derivation is also tested alone, without a router.
 */
#include "vorda/middleware/csrf/csrf_layer.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/log.hpp"
#include "support/router_probe.hpp"

namespace quorvel::vorda {
namespace {

using testing::Probe;
using testing::request;
using testing::run;

// Has no trailing slash, port or path. Matching is exact, so several refused cases differ from
// this text in one such detail only.
constexpr const char* kO = "https://app.example";

std::shared_ptr<const CsrfConfig> csrf(std::vector<std::string> origins, bool enabled = true) {
  return std::make_shared<const CsrfConfig>(CsrfConfig{.enabled = enabled, .allowed_origins = std::move(origins)});
}

struct CsrfCase {
  const char* name;
  const char* method;
  net::Headers headers;
  bool passes;
};

TEST(Csrf, JudgesTheOriginOrTheRefererExactly) {
  const std::string o = kO;
  // Origin is preferred, and Referer counts only if Origin is missing or unusable. Bytes such as
  // 0xc3 or 0x7f make a header unusable, whereas an empty or foreign Origin is still taken and
  // refused. A Referer is cut at the first slash after "://", so one without that slash yields no
  // origin. Methods outside GET, HEAD and OPTIONS need an origin, even an unknown one like PURGE.
  const std::vector<CsrfCase> cases = {
      {"exact origin", "POST", {{"origin", o}}, true},
      {"origin with a trailing slash", "POST", {{"origin", o + "/"}}, false},
      {"origin of another case", "POST", {{"origin", "HTTPS://APP.EXAMPLE"}}, false},
      {"origin with the default port", "POST", {{"origin", o + ":443"}}, false},
      {"empty origin", "POST", {{"origin", ""}}, false},
      {"origin null", "POST", {{"origin", "null"}}, false},
      {"referer with path and query", "POST", {{"referer", o + "/p?q=1"}}, true},
      {"referer of the origin alone", "POST", {{"referer", o}}, false},
      {"referer without a scheme", "POST", {{"referer", "app.example/p"}}, false},
      {"referer of another site", "POST", {{"referer", "https://evil.example/" + o}}, false},
      {"origin wins over a good referer", "POST", {{"origin", "https://evil.example"}, {"referer", o + "/p"}}, false},
      {"unusable origin falls back to the referer", "POST", {{"origin", o + "\xc3\xa9"}, {"referer", o + "/p"}}, true},
      {"unusable origin and no referer", "POST", {{"origin", o + "\x7f"}}, false},
      {"unusable referer", "POST", {{"referer", o + "/\x01"}}, false},
      {"only the first origin counts", "POST", {{"origin", "https://evil.example"}, {"origin", o}}, false},
      {"no header at all", "POST", {}, false},
      {"PUT", "PUT", {{"origin", o}}, true},
      {"DELETE without origin", "DELETE", {}, false},
      {"PATCH without origin", "PATCH", {}, false},
      {"TRACE without origin", "TRACE", {}, false},
      {"CONNECT without origin", "CONNECT", {}, false},
      {"an extension method without origin", "PURGE", {}, false},
      {"GET without origin", "GET", {}, true},
      {"HEAD without origin", "HEAD", {}, true},
      {"OPTIONS without origin", "OPTIONS", {}, true},
      {"GET from a foreign origin", "GET", {{"origin", "https://evil.example"}}, true},
  };
  for (const CsrfCase& c : cases) {
    SCOPED_TRACE(c.name);
    Probe app;
    // The matching origin stands second, so the layer has to search the whole list and not just
    // its first entry.
    app.router.layer(csrf_layer(csrf({"https://other.example", o})));
    const Response r = run(app.router, request(c.method, "/x", c.headers));
    if (c.passes) {
      EXPECT_EQ(app.seen.size(), 1u);
      // Only 403 is ruled out, since the status of a passed request is the router's business.
      EXPECT_NE(r.status, 403);
    } else {
      // An empty list shows that the refusal came before the handler, so a refused request has no
      // side effects there.
      EXPECT_TRUE(app.seen.empty());
      EXPECT_EQ(r.status, 403);
      EXPECT_EQ(r.body, kCsrfRejectedBody);
    }
  }
}

TEST(Csrf, RefusalIsTheFixedBodyAndOneWarning) {
  Probe app;
  app.router.layer(csrf_layer(csrf({kO})));
  // Must be installed before the requests, or their warnings would be missed.
  auto logs = common::log::CaptureSink::install();

  const Response refused = run(app.router, request("POST", "/x", {{"origin", std::string(kO) + "/"}}));
  EXPECT_EQ(refused.status, 403);
  EXPECT_EQ(refused.body, R"({"code":"CSRF_REJECTED","error":"CSRF validation failed"})");
  const net::Headers only_type{{"content-type", "application/json"}};
  EXPECT_EQ(refused.headers, only_type);  // no request id, nothing else
  (void)run(app.router, request("TRACE", "/x"));

  const auto warned = logs->find("CSRF validation failed: origin not in allowed list");
  ASSERT_EQ(warned.size(), 2u);
  EXPECT_EQ(warned[0].level, common::log::Level::Warn);
  EXPECT_EQ(warned[0].target, "quorvel_vorda::middleware::csrf");
  // The origin is logged in a quoted debug form, or as None if there was none. The trailing slash
  // stays visible, which shows why the match failed.
  const common::log::Fields first{{"method", "POST"}, {"origin", "Some(\"https://app.example/\")"}};
  const common::log::Fields second{{"method", "TRACE"}, {"origin", "None"}};
  // The sizes are asserted first because the loop below indexes both field lists without a check.
  ASSERT_EQ(warned[0].fields.size(), 2u);
  ASSERT_EQ(warned[1].fields.size(), 2u);
  for (std::size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(warned[0].fields[i].key, first[i].key);
    EXPECT_EQ(warned[0].fields[i].value, first[i].value);
    EXPECT_EQ(warned[1].fields[i].key, second[i].key);
    EXPECT_EQ(warned[1].fields[i].value, second[i].value);
  }
}

TEST(Csrf, PassedAnswerIsReturnedUnchanged) {
  // Replaces the default handler with one that sets its own status, body and extra header, so a
  // change made by the layer on the way back would show.
  Probe app([](const Request&) {
    Response r = Response::json(201, R"({"ok":true})");
    r.headers.push_back({"x-extra", "1"});
    return r;
  });
  app.router.layer(csrf_layer(csrf({kO})));
  const Response r = run(app.router, request("POST", "/x", {{"origin", kO}}, "payload"));
  EXPECT_EQ(r.status, 201);
  EXPECT_EQ(r.body, R"({"ok":true})");
  const net::Headers expected{{"content-type", "application/json"}, {"x-extra", "1"}};
  EXPECT_EQ(r.headers, expected);
  ASSERT_EQ(app.seen.size(), 1u);
  // The request body must also arrive at the handler unchanged.
  EXPECT_EQ(app.seen[0].body, "payload");
}

TEST(Csrf, ListedNullAndDisabledLayer) {
  {
    Probe app;
    // "null" gets no special treatment: it was refused above only because it was not listed, and
    // listing it lets it pass.
    app.router.layer(csrf_layer(csrf({"null"})));
    EXPECT_NE(run(app.router, request("POST", "/x", {{"origin", "null"}})).status, 403);
  }
  {
    // Disabled: every request passes, whatever the list holds.
    Probe app;
    // With the layer enabled, an empty list would refuse all three of these methods; the switch
    // alone makes them pass.
    app.router.layer(csrf_layer(csrf({}, false)));
    auto logs = common::log::CaptureSink::install();
    for (const char* method : {"POST", "DELETE", "TRACE"}) {
      EXPECT_NE(run(app.router, request(method, "/x", {{"origin", "https://evil.example"}})).status, 403) << method;
    }
    EXPECT_EQ(app.seen.size(), 2u);  // TRACE reached the router, which has no TRACE route
    EXPECT_TRUE(logs->events().empty());
  }
}

TEST(Csrf, RequestOriginDerivation) {
  struct Case {
    net::Headers headers;
    std::optional<std::string> origin;
  };
  const std::vector<Case> cases = {
      {{{"Origin", "https://a"}}, "https://a"},
      {{{"origin", ""}}, ""},
      {{{"referer", "https://a:8443/x/y?z"}}, "https://a:8443"},
      {{{"referer", "https://a"}}, std::nullopt},
      {{{"referer", "https:/a/x"}}, std::nullopt},
      {{{"referer", "ftp://a/b"}}, "ftp://a"},
      {{{"origin", "\ta b"}}, "\ta b"},
      {{}, std::nullopt},
  };
  for (const Case& c : cases) {
    // The request is kept in a variable so that it outlives the result, which is turned into an
    // owning string only for the comparison.
    Request r = request("POST", "/", c.headers);
    const auto got = csrf_request_origin(r);
    EXPECT_EQ(got ? std::optional<std::string>(std::string(*got)) : std::nullopt, c.origin)
        << (c.headers.empty() ? "" : c.headers[0].value);
  }
}

}  // namespace
}  // namespace quorvel::vorda
