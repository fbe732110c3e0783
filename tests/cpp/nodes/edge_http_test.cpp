// The edge family's request discipline against the loopback fake: one
// segment per path input, query values, JSON bodies, every status an
// answer, no redirect followed, the request-failed and parse-failed texts
// with their sources, masked URLs, and dots-only segments refused.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include <optional>
#include <string>
#include <utility>

#include "core/value/json.hpp"
#include "net/support/fake_http_server.hpp"
#include "nodes/edge/edge_http.hpp"

namespace {

namespace asio = boost::asio;
namespace core = quorvel::core;
namespace edge = quorvel::nodes::edge;
using quorvel::core::NodeError;
using quorvel::core::Value;
using quorvel::net::testing::FakeHttpServer;
using quorvel::net::testing::Reply;

Reply reply(int status, std::string body, std::string content_type) {
  Reply r;
  r.status = status;
  r.body = std::move(body);
  r.content_type = std::move(content_type);
  return r;
}

using Outcome = quorvel::Result<edge::EdgeReply, NodeError>;

// A test-only caller: runs one request on an io_context of its own.
Outcome call(std::string base, edge::EdgeRequest req) {
  asio::io_context io;
  std::optional<Outcome> out;
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> { out.emplace(co_await edge::send_edge_request(std::move(base), std::move(req))); },
      asio::detached);
  io.run();
  return std::move(*out);
}

edge::EdgeRequest request(std::string method, std::string path, bool parse = true) {
  edge::EdgeRequest r;
  r.method = std::move(method);
  r.path = std::move(path);
  r.parse_json = parse;
  r.request_failed = "Failed to reach pods: {}";
  r.parse_failed = "Failed to parse pods: {}";
  return r;
}

std::string source_text(const NodeError& e) {
  const auto* f = e.get<NodeError::ExecutionFailed>();
  if (f == nullptr || f->source == nullptr) return "<no source>";
  return f->source->to_string();
}

TEST(EdgeRequests, InputsTravelAsOneSegmentAndAsQueryValues) {
  FakeHttpServer server;
  server.script({reply(200, R"({"ok":true})", "application/json")});
  auto seg = edge::path_segment("name", "a/b?c");
  ASSERT_TRUE(seg.ok());
  EXPECT_EQ(*seg, "a%2Fb%3Fc");
  const std::string path = "/api/pods/" + *seg + "/" + *edge::path_segment("ns", "x#y%z") +
                           "?label=" + edge::query_value("a&b=c d");
  auto out = call(server.url(""), request("GET", path));
  ASSERT_TRUE(out.ok()) << out.error().to_string();
  EXPECT_EQ(out->status, "200");
  EXPECT_EQ(core::json::write(out->result), R"({"ok":true})");
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(server.requests()[0].target, "/api/pods/a%2Fb%3Fc/x%23y%25z?label=a%26b%3Dc%20d");
}

TEST(EdgeRequests, DotsOnlySegmentsAreRefusedNamingTheInput) {
  for (const char* dots : {".", "..", "..."}) {
    auto seg = edge::path_segment("container_id", dots);
    ASSERT_FALSE(seg.ok()) << dots;
    const auto* bad = seg.error().get<NodeError::InvalidInput>();
    ASSERT_NE(bad, nullptr);
    EXPECT_EQ(bad->name, "container_id");
    EXPECT_EQ(bad->got, dots);
  }
  for (const char* fine : {"", ".a", "a..", "%2e%2e"}) EXPECT_TRUE(edge::path_segment("id", fine).ok()) << fine;
}

TEST(EdgeRequests, JsonBodiesAreSentAsJson) {
  FakeHttpServer server;
  server.script({reply(201, R"({"created":1})", "application/json")});
  auto r = request("POST", "/containers/create");
  r.json = Value(core::ValueMap{{"Image", Value("nginx")}, {"Cmd", Value(core::Array{Value("a")})}});
  auto out = call(server.url(""), std::move(r));
  ASSERT_TRUE(out.ok()) << out.error().to_string();
  EXPECT_EQ(out->status, "201");
  const auto got = server.requests().at(0);
  EXPECT_EQ(got.method, "POST");
  EXPECT_EQ(got.header("Content-Type").value_or(""), "application/json");
  EXPECT_EQ(got.body, R"({"Cmd":["a"],"Image":"nginx"})");
}

TEST(EdgeRequests, EveryStatusIsAnAnswerAndRedirectsAreNotFollowed) {
  FakeHttpServer server;
  server.route("/boom", reply(500, R"({"error":"x"})", "application/json"));
  Reply moved = reply(302, "", "text/plain");
  moved.location = server.url("/boom");
  server.route("/moved", moved);
  auto out = call(server.url(""), request("GET", "/boom"));
  ASSERT_TRUE(out.ok());
  EXPECT_EQ(out->status, "500");
  EXPECT_EQ(core::json::write(out->result), R"({"error":"x"})");
  out = call(server.url(""), request("DELETE", "/moved", false));
  ASSERT_TRUE(out.ok()) << out.error().to_string();
  EXPECT_EQ(out->status, "302");
  EXPECT_EQ(server.request_count(), 2u);
}

TEST(EdgeRequests, FailuresCarryTheOperationsTextAndTheErrorAsSource) {
  FakeHttpServer server;
  server.script({reply(200, "not json", "text/plain")});
  auto out = call(server.url(""), request("GET", "/logs"));
  ASSERT_FALSE(out.ok());
  EXPECT_EQ(out.error().to_string().rfind("node execution failed: Failed to parse pods: ", 0), 0u)
      << out.error().to_string();
  EXPECT_NE(source_text(out.error()), "<no source>");

  // Nothing listens on port 9 of the loopback; the credentials in the base
  // never reach a message.
  out = call("http://admin:hunter2@127.0.0.1:9", request("GET", "/pods?token=sekrit"));
  ASSERT_FALSE(out.ok());
  const std::string text = out.error().to_string() + " | " + source_text(out.error());
  EXPECT_EQ(text.rfind("node execution failed: Failed to reach pods: ", 0), 0u) << text;
  EXPECT_EQ(text.find("hunter2"), std::string::npos) << text;
  EXPECT_EQ(text.find("sekrit"), std::string::npos) << text;

  const struct {
    const char* base;
    const char* kind;
  } refused[] = {{"ftp://127.0.0.1", "unsupported URL scheme"}, {"http://[::1", "invalid URL"}};
  for (const auto& c : refused) {
    out = call(c.base, request("GET", "/x"));
    ASSERT_FALSE(out.ok()) << c.base;
    EXPECT_NE(out.error().to_string().find(std::string("Failed to reach pods: ") + c.kind), std::string::npos)
        << out.error().to_string();
  }
}

}  // namespace
