/*
 * Checks how a VordaError becomes an HTTP response, and how Response stores its headers. Errors
 * the client caused answer with their own text and code and log nothing. Server-side errors answer
 * with a fixed text plus their code, and the real text goes to the log. Typed statuses carry a
 * handler's own body, status and headers, with limits on which statuses and headers get through.
 * Log checks read a CaptureSink that has to be installed before error_response runs, since events
 * logged earlier would not be in it.
 */
#include "vorda/error/error_response.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/log.hpp"
#include "core/value/json.hpp"

namespace {

using quorvel::common::log::CaptureSink;
using quorvel::common::log::Level;
using quorvel::vorda::error_response;
using quorvel::vorda::Response;
using quorvel::vorda::VordaError;
using HeaderPair = VordaError::HeaderPair;

// Compares names byte for byte, unlike Response::header, so "X-A" and "x-a" count as different
// names here. A test that wants every spelling has to add up the counts.
int header_count(const Response& r, std::string_view name) {
  int n = 0;
  for (const auto& h : r.headers) n += h.name == name ? 1 : 0;
  return n;
}

// One client error with the exact status and body it must produce. The body is compared as text,
// so member order and spacing matter, and it doubles as the failure message that identifies the
// case.
struct ClientCase {
  VordaError error;
  int status;
  std::string body;
};

TEST(ErrorResponse, ClientErrorsAnswerTheirTextAndCodeWithoutLogging) {
  const std::vector<ClientCase> cases = {
      {VordaError::handler_not_found("greet"), 404,
       R"({"error":"handler not found: greet","code":"HANDLER_NOT_FOUND"})"},
      {VordaError::invalid_input("request body must be a JSON object"), 400,
       R"({"error":"invalid input: request body must be a JSON object","code":"INVALID_INPUT"})"},
      {VordaError::missing_param("name"), 400,
       R"({"error":"missing required parameter: name","code":"MISSING_PARAM"})"},
      {VordaError::duplicate_handler("a"), 409, R"({"error":"duplicate handler name: a","code":"DUPLICATE_HANDLER"})"},
      {VordaError::serialization("bad"), 400, R"({"error":"serialization error: bad","code":"SERIALIZATION_ERROR"})"},
      {VordaError::mcp("x"), 400, R"({"error":"MCP protocol error: x","code":"MCP_ERROR"})"},
      {VordaError::route_conflict("/a"), 409, R"({"error":"route conflict: /a","code":"ROUTE_CONFLICT"})"},
      {VordaError::unauthorized("no token"), 401,
       R"({"error":"authentication required: no token","code":"AUTH_REQUIRED"})"},
      {VordaError::forbidden("admin"), 403, R"({"error":"insufficient privileges: admin","code":"FORBIDDEN"})"},
      {VordaError::depth_exceeded("handler response", 256), 400,
       R"({"error":"nesting depth exceeded (256) while walking handler response","code":"DEPTH_EXCEEDED"})"},
      {VordaError::fanout_exceeded("handler response", 65536, true), 400,
       R"({"error":"fanout exceeded (65536 array elements) while walking handler response","code":"FANOUT_EXCEEDED"})"},
      {VordaError::fanout_exceeded("handler response", 65536, false), 400,
       R"({"error":"fanout exceeded (65536 object keys) while walking handler response","code":"FANOUT_EXCEEDED"})"},
      // Texts are escaped as JSON strings.
      {VordaError::invalid_input("a \"q\"\n"), 400, R"({"error":"invalid input: a \"q\"\n","code":"INVALID_INPUT"})"},
  };
  // One capture spans the whole loop, so the single check after it covers every case. A 5xx event
  // logged for just one of these errors would make it fail.
  auto capture = CaptureSink::install();
  for (const auto& c : cases) {
    const Response r = error_response(c.error);
    EXPECT_EQ(r.status, c.status) << c.body;
    EXPECT_EQ(r.body, c.body);
    // Exactly one header means content-type is the only one set. The check is an ASSERT, so a
    // wrong count ends the test at that case.
    ASSERT_EQ(r.headers.size(), 1u) << c.body;
    EXPECT_EQ(r.header("content-type"), "application/json");
    // The body is the JSON object it looks like.
    EXPECT_TRUE(quorvel::core::json::read(r.body).ok()) << c.body;
  }
  EXPECT_TRUE(capture->find("vorda.api_error status=5xx").empty());
}

TEST(ErrorResponse, ServerSideErrorsHideTheirTextAndLogIt) {
  const std::vector<VordaError> cases = {
      VordaError::execution(quorvel::core::RuntimeExecutionError::internal("engine broke")),
      VordaError::bind("0.0.0.0:3000 in use"),
      VordaError::plugin("p failed"),
      VordaError::config("secret_key missing"),
      VordaError::internal("lock poisoned"),
  };
  for (const auto& error : cases) {
    // A fresh capture for each error keeps the count below at one. With a shared capture, the
    // second error would find two events.
    auto capture = CaptureSink::install();
    const Response r = error_response(error);
    EXPECT_EQ(r.status, 500);
    // The code still reaches the client, so a caller can tell a bind failure from a plugin failure
    // without seeing its text.
    EXPECT_EQ(r.body, R"({"error":"internal server error","code":")" + std::string(error.code()) + "\"}");
    EXPECT_EQ(r.header("content-type"), "application/json");
    // Looks for the full error text anywhere in the body, while the log check below requires that
    // same text in the "error" field. Together they show that the detail moved to the log and was
    // not simply lost.
    EXPECT_EQ(r.body.find(error.to_string()), std::string::npos);

    const auto events = capture->find("vorda.api_error status=5xx");
    ASSERT_EQ(events.size(), 1u) << error.to_string();
    EXPECT_EQ(events[0].level, Level::Error);
    EXPECT_EQ(events[0].target, "quorvel_vorda::error");
    ASSERT_EQ(events[0].fields.size(), 2u);
    EXPECT_EQ(events[0].fields[0].key, "error");
    EXPECT_EQ(events[0].fields[0].value, error.to_string());
    EXPECT_EQ(events[0].fields[1].key, "code");
    EXPECT_EQ(events[0].fields[1].value, error.code());
  }
  // The one the examples name, spelled out.
  auto capture = CaptureSink::install();
  // The loop takes its expected values from code() and to_string(), so a wrong code or prefix
  // would match itself there. These literals pin both independently.
  const Response r = error_response(VordaError::config("secret_key missing"));
  EXPECT_EQ(r.body, R"({"error":"internal server error","code":"CONFIG_ERROR"})");
  EXPECT_EQ(capture->find("vorda.api_error status=5xx").at(0).fields[0].value,
            "configuration error: secret_key missing");
}

TEST(ErrorResponse, TypedStatusAnswersTheHandlersBodyUnderItsStatusOr500) {
  struct Case {
    std::uint16_t status;
    int answered;
  };
  // Statuses from 100 to 999 pass unchanged, including the unassigned 999. The neighbours 99 and
  // 1000 become 500, as do 0 and 42. Only the status is replaced: the handler's body is kept even
  // when the answer is 500.
  for (const Case c :
       {Case{418, 418}, Case{100, 100}, Case{999, 999}, Case{99, 500}, Case{42, 500}, Case{1000, 500}, Case{0, 500}}) {
    const Response r = error_response(VordaError::typed_status(R"({"x":1})", c.status));
    EXPECT_EQ(r.status, c.answered) << c.status;
    EXPECT_EQ(r.body, R"({"x":1})");
    ASSERT_EQ(r.headers.size(), 1u);
    EXPECT_EQ(r.header("content-type"), "application/json");

    // The body is passed on without being parsed, so text that is not JSON survives as it is. With
    // an empty header list the content-type still defaults to application/json.
    const Response h = error_response(VordaError::typed_status_with_headers({}, "not json", c.status));
    EXPECT_EQ(h.status, c.answered) << c.status;
    EXPECT_EQ(h.body, "not json");
    EXPECT_EQ(h.header("content-type"), "application/json");
  }
}

TEST(ErrorResponse, TypedHeadersSetValidPairsInOrderAndSkipTheRest) {
  {
    const Response r = error_response(
        VordaError::typed_status_with_headers({{"x-a", "1"}, {"bad name", "2"}, {"x-a", "3"}}, "{}", 201));
    // Traced through: the default content-type is set, x-a becomes "1", "bad name" is skipped
    // because of its space, and the second x-a replaces the first with "3". That leaves two
    // headers, and the refused pair does not stop the pair after it.
    EXPECT_EQ(r.status, 201);
    EXPECT_EQ(header_count(r, "x-a"), 1);
    EXPECT_EQ(r.header("x-a"), "3");
    EXPECT_EQ(r.header("bad name"), std::nullopt);
    EXPECT_EQ(r.headers.size(), 2u);
  }
  {
    // A content-type pair replaces the default, whatever its case.
    const Response r =
        error_response(VordaError::typed_status_with_headers({{"Content-Type", "text/plain"}}, "hi", 200));
    ASSERT_EQ(r.headers.size(), 1u);
    EXPECT_EQ(r.header("content-type"), "text/plain");
  }
  {
    // Names that are not tokens, values with control bytes, and the names
    // whose framing only the server writes leave no trace; tab, bytes from
    // 0x80 up and an empty value pass.
    const std::vector<HeaderPair> pairs = {
        {"", "x"},
        {"x:y", "x"},
        {"x-nl", "a\r\nInjected: 1"},
        {"x-nul", std::string("a\0b", 3)},
        {"x-del", "a\x7f"},
        {"x-us", "a\x1f"},
        {"content-length", "0"},
        {"Transfer-Encoding", "chunked"},
        {"CONNECTION", "close"},
        {"x-tab", "a\tb"},
        {"x-utf8", "caf\xc3\xa9"},
        {"x-empty", ""},
    };
    // Of the twelve pairs nine are refused and three pass. The x-nul value is built with an
    // explicit length of 3, because a plain literal would end at the NUL and arrive as the
    // acceptable value "a".
    const Response r = error_response(VordaError::typed_status_with_headers(pairs, "{}", 200));
    std::vector<std::string> names;
    for (const auto& h : r.headers) names.push_back(h.name);
    // Comparing the whole list also fixes the order: the default content-type first, then the
    // accepted pairs in the order they were given.
    EXPECT_EQ(names, (std::vector<std::string>{"content-type", "x-tab", "x-utf8", "x-empty"}));
    EXPECT_EQ(r.header("x-tab"), "a\tb");
    EXPECT_EQ(r.header("x-utf8"), "caf\xc3\xa9");
    EXPECT_EQ(r.header("x-empty"), "");
  }
}

TEST(Response, HelpersSetTheContentTypeAndHeadersAreCaseInsensitive) {
  Response j = Response::json(201, "{}");
  EXPECT_EQ(j.status, 201);
  EXPECT_EQ(j.body, "{}");
  EXPECT_EQ(j.header("Content-Type"), "application/json");

  const Response t = Response::text(415, "Expected request with `Content-Type: application/json`");
  EXPECT_EQ(t.status, 415);
  EXPECT_EQ(t.header("content-type"), "text/plain; charset=utf-8");

  // The explicit length keeps the trailing NUL, giving 0x89, P, N, G and 0, five bytes. A body cut
  // at the first NUL would have only four.
  const Response b = Response::bytes(200, "image/png", std::string("\x89PNG\0", 5));
  EXPECT_EQ(b.body.size(), 5u);
  EXPECT_EQ(b.header("content-type"), "image/png");

  // Pushing straight into the vector bypasses set_header, which is how two entries with the same
  // name can exist at all.
  j.headers.push_back({"X-A", "1"});
  j.headers.push_back({"x-a", "2"});
  EXPECT_EQ(j.header("X-a"), "1");  // the first value
  j.set_header("x-A", "3");
  // set_header must fold both earlier entries into one, whatever their case. The sum over all
  // three spellings is used because the test does not fix which spelling survives.
  EXPECT_EQ(header_count(j, "X-A") + header_count(j, "x-a") + header_count(j, "x-A"), 1);
  EXPECT_EQ(j.header("x-a"), "3");
  EXPECT_EQ(j.header("content-type"), "application/json");
  EXPECT_EQ(j.header("missing"), std::nullopt);
}

}  // namespace
