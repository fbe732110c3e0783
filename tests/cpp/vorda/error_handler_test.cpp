/*
 * Puts the error handler layer around handlers with fixed answers and checks what the client
 * receives. An answer from 500 to 599 is replaced by a uniform JSON body, with code and status
 * taken from the override whose class equals the inner x-vorda-error-class header. Other answers
 * keep status and body but lose that header. The layer stamps a fresh request id on the answer;
 * with ids switched off, only the replaced 5xx answers carry one, and only as a header.
 */
#include "vorda/middleware/error_handler/error_handler_layer.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "common/log.hpp"
#include "common/uuid.hpp"
#include "support/router_probe.hpp"

namespace quorvel::vorda {
namespace {

using testing::header_values;
using testing::Probe;
using testing::request;
using testing::run;

// Must equal the logged message exactly, since the tests find the event by this text.
constexpr std::string_view kDebugLine = "consulting status_overrides for caught 5xx";

// The defaults give a layer without overrides that stamps ids, so a test names only what it
// changes.
std::shared_ptr<const ErrorHandlerConfig> handler(std::vector<StatusOverride> overrides = {},
                                                  bool include_request_id = true) {
  return std::make_shared<const ErrorHandlerConfig>(
      ErrorHandlerConfig{.status_overrides = std::move(overrides), .include_request_id = include_request_id});
}

// The lambda copies its arguments, because it is called long after this function has returned. The
// request is ignored.
Probe::Make answering(int status, net::Headers headers = {}, std::string body = "inner text") {
  return [=](const Request&) {
    Response r;
    r.status = status;
    r.headers = headers;
    r.body = body;
    return r;
  };
}

// The one request id of an answer, checked to be a fresh version-4 UUID.
std::string request_id_of(const Response& r) {
  // Exactly one header is required, so a layer that appended its id to an existing one would fail
  // here. ASSERT cannot be used in a function that returns a value, hence the separate check for
  // an empty list.
  const auto ids = header_values(r, "x-request-id");
  EXPECT_EQ(ids.size(), 1u);
  if (ids.empty()) return {};
  const auto parsed = common::parse_uuid(ids[0]);
  EXPECT_TRUE(parsed.ok()) << ids[0];
  EXPECT_EQ(ids[0].size(), 36u);
  // In the 8-4-4-4-12 form the third group starts at index 8 + 1 + 4 + 1 = 14, and its first digit
  // is the version.
  EXPECT_EQ(ids[0][14], '4');
  return ids[0];
}

TEST(ErrorBody, SortedMembersAndTheRequestIdSwitch) {
  ErrorHandlerConfig config;
  EXPECT_EQ(error_body(config, "Internal server error", "DB_DOWN", "id-1"),
            R"({"code":"DB_DOWN","error":"Internal server error","request_id":"id-1"})");
  EXPECT_EQ(error_body(config, "m", "C", std::nullopt), R"({"code":"C","error":"m"})");
  // The switch wins over the argument: the id is left out although one is passed.
  config.include_request_id = false;
  EXPECT_EQ(error_body(config, "m", "C", "id-1"), R"({"code":"C","error":"m"})");
  // Quotes, line breaks and backslashes must be escaped, or the body would stop being valid JSON.
  EXPECT_EQ(error_body(config, "say \"hi\"\n", "C\\", std::nullopt), R"({"code":"C\\","error":"say \"hi\"\n"})");
}

TEST(ErrorHandler, Caught5xxBecomesTheUniformAnswer) {
  struct Case {
    const char* name;
    int status;
    net::Headers headers;
    std::vector<StatusOverride> overrides;
    int want_status;
    const char* want_code;
    // Tells whether the debug line is expected, which is not the same as whether an override
    // matched.
    bool consults;
  };
  const StatusOverride db{"DbError", "DB_DOWN", 502};
  // The overrides are consulted only if there are some and the first class header is readable;
  // "dberror" is consulted and finds nothing, so the default code stays. An override's status is
  // taken from 100 to 999. Outside that range, as with 0 or 1000, the caught status stays but the
  // override's code still applies. With two entries for one class, the first wins.
  const std::vector<Case> cases = {
      {"override picks code and status", 503, {{"x-vorda-error-class", "DbError"}}, {db}, 502, "DB_DOWN", true},
      {"no class header", 500, {}, {db}, 500, "INTERNAL_ERROR", false},
      {"class header with a non-visible byte", 500, {{"x-vorda-error-class", "DbError\xc3\xa9"}}, {db}, 500,
       "INTERNAL_ERROR", false},
      {"class matched case-sensitively", 500, {{"x-vorda-error-class", "dberror"}}, {db}, 500, "INTERNAL_ERROR", true},
      {"no overrides: never consulted", 504, {{"x-vorda-error-class", "DbError"}}, {}, 504, "INTERNAL_ERROR", false},
      {"status 0 keeps the caught status", 503, {{"x-vorda-error-class", "E"}}, {{"E", "E_CODE", 0}}, 503, "E_CODE",
       true},
      {"status 1000 keeps the caught status", 500, {{"x-vorda-error-class", "E"}}, {{"E", "E_CODE", 1000}}, 500,
       "E_CODE", true},
      {"status 999 is taken", 500, {{"x-vorda-error-class", "E"}}, {{"E", "E_CODE", 999}}, 999, "E_CODE", true},
      {"status 100 is taken", 500, {{"x-vorda-error-class", "E"}}, {{"E", "E_CODE", 100}}, 100, "E_CODE", true},
      {"first of two overrides wins", 500, {{"x-vorda-error-class", "E"}}, {{"E", "FIRST", 501}, {"E", "SECOND", 502}},
       501, "FIRST", true},
      {"only the first class header counts", 500, {{"x-vorda-error-class", "Other"}, {"x-vorda-error-class", "E"}},
       {{"E", "E_CODE", 502}}, 500, "INTERNAL_ERROR", true},
      {"599 is caught", 599, {}, {}, 599, "INTERNAL_ERROR", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Adds an inner header, and the Probe below an inner body, that must not reach the client. The
    // full comparisons of body and headers would show either.
    net::Headers inner = c.headers;
    inner.push_back({"x-secret-detail", "stack"});
    Probe app(answering(c.status, inner, "db password rejected"));
    app.router.layer(error_handler_layer(handler(c.overrides)));
    auto logs = common::log::CaptureSink::install();
    const Response r = run(app.router, request("GET", "/x"));
    EXPECT_EQ(r.status, c.want_status);
    const std::string id = request_id_of(r);
    // Built with the id read from the header, so body and header must carry the same one.
    EXPECT_EQ(r.body, std::string(R"({"code":")") + c.want_code + R"(","error":"Internal server error","request_id":")" +
                          id + "\"}");
    const net::Headers expected{{"content-type", "application/json"}, {"x-request-id", id}};
    EXPECT_EQ(r.headers, expected);  // the inner headers and the class label are gone
    const auto debug = logs->find(kDebugLine);
    ASSERT_EQ(debug.size(), c.consults ? 1u : 0u);
    if (c.consults) {
      EXPECT_EQ(debug[0].level, common::log::Level::Debug);
      EXPECT_EQ(debug[0].target, "quorvel_vorda::middleware::error_handler");
      ASSERT_EQ(debug[0].fields.size(), 1u);
      EXPECT_EQ(debug[0].fields[0].key, "request_id");
      // Searches for the id inside the value, so the test does not depend on how the field is
      // formatted. The id ties the log line to the client's answer.
      EXPECT_NE(debug[0].fields[0].value.find(id), std::string::npos);
    }
  }
}

TEST(ErrorHandler, OtherAnswersKeepTheirBodyAndLoseTheClassLabel) {
  // 499 and 600 lie directly outside the caught range, and 100 shows that a low status passes
  // through too.
  for (const int status : {200, 302, 404, 499, 600, 100}) {
    SCOPED_TRACE(status);
    // The class label appears twice in different case, and both must go. The inner x-request-id
    // must be replaced, not joined by a second one.
    Probe app(answering(status,
                        {{"content-type", "text/plain"},
                         {"x-vorda-error-class", "DbError"},
                         {"X-Vorda-Error-Class", "Again"},
                         {"x-request-id", "client-chosen"}},
                        "kept body"));
    app.router.layer(error_handler_layer(handler({{"DbError", "DB_DOWN", 502}})));
    // The id sent by the client must not be adopted either: "from-client" is no UUID and would
    // fail in request_id_of.
    const Response r = run(app.router, request("GET", "/x", {{"x-request-id", "from-client"}}));
    EXPECT_EQ(r.status, status);
    EXPECT_EQ(r.body, "kept body");
    EXPECT_FALSE(r.header("x-vorda-error-class").has_value());
    const std::string id = request_id_of(r);
    EXPECT_NE(id, "client-chosen");
    EXPECT_EQ(r.header("content-type"), "text/plain");
  }
}

TEST(ErrorHandler, WithoutRequestIdsOnly5xxAnswersCarryOne) {
  {
    Probe app(answering(200, {{"x-request-id", "inner"}}));
    app.router.layer(error_handler_layer(handler({}, false)));
    const Response ok = run(app.router, request("GET", "/x"));
    // The inner answer's own header is left alone: the layer stamps nothing.
    EXPECT_EQ(header_values(ok, "x-request-id"), std::vector<std::string>{"inner"});
  }
  {
    // A caught error gets a fresh id in its header even with the switch off; the switch then only
    // removes it from the body.
    Probe app(answering(500));
    app.router.layer(error_handler_layer(handler({}, false)));
    const Response failed = run(app.router, request("GET", "/x"));
    EXPECT_EQ(failed.status, 500);
    (void)request_id_of(failed);
    EXPECT_EQ(failed.body, R"({"code":"INTERNAL_ERROR","error":"Internal server error"})");
  }
}

TEST(ErrorHandler, EveryRequestGetsItsOwnId) {
  Probe app;
  app.router.layer(error_handler_layer(handler()));
  std::set<std::string> ids;
  // The set drops duplicates, so 50 entries at the end mean that no id was repeated.
  for (int i = 0; i < 50; ++i) ids.insert(request_id_of(run(app.router, request("GET", "/x"))));
  EXPECT_EQ(ids.size(), 50u);
}

TEST(ErrorHandler, StackTracesAreNeverShown) {
  Probe app(answering(500, {}, "Traceback (most recent call last): File \"app.py\", line 3"));
  // Even with include_stack_trace on, the answer equals the one without it, and the trace in the
  // inner body is replaced like any other text.
  app.router.layer(error_handler_layer(std::make_shared<const ErrorHandlerConfig>(
      ErrorHandlerConfig{.status_overrides = {}, .include_stack_trace = true})));
  const Response r = run(app.router, request("GET", "/x"));
  EXPECT_EQ(r.status, 500);
  const std::string id = request_id_of(r);
  EXPECT_EQ(r.body, R"({"code":"INTERNAL_ERROR","error":"Internal server error","request_id":")" + id + "\"}");
}

}  // namespace
}  // namespace quorvel::vorda
