/*
 * Serves an assembled platform on a loopback port and writes raw bytes to it, one new connection
 * per case, so each malformed request arrives exactly as written. Two things show how far a
 * request got: the counter the route handler increments and the path appearing in the global
 * metrics text. The refused cases must leave both untouched, and the order matters, since the
 * plain request sent last does put the path into the metrics.
 */
#include <gtest/gtest.h>

#include <boost/asio/awaitable.hpp>

#include <atomic>
#include <memory>
#include <string>

#include "../net/server/server_test_kit.hpp"
#include "../net/server/smuggling_cases.hpp"
#include "common/log.hpp"
#include "common/metrics/recorder.hpp"
#include "support/serving.hpp"

namespace quorvel::vorda {
namespace {

using net::server::testing::RawConnection;
using testing::loopback;
using testing::Serving;

// The assembled "enterprise" platform, with a JWT plugin, refuses every
// smuggling framing the server core refuses, before anything of the
// platform runs: no handler call and no request metric.
TEST(PlatformSmugglingTest, TheEnterprisePlatformRefusesEveryAmbiguousFramingBeforeItsLayers) {
  // Installed before the server starts, because wait_port is given this capture to find the
  // listening port.
  auto logs = common::log::CaptureSink::install();
  auto calls = std::make_shared<std::atomic<int>>(0);
  Vorda vorda = loopback();
  vorda.preset(Preset::Enterprise);
  VordaAuthPlugin plugin;
  plugin.jwt = JwtConfig{};
  // 32 bytes is the shortest secret the HS256 check accepts; with 31, with_auth would fail.
  plugin.jwt->secret = std::string(32, 'k');
  ASSERT_TRUE(vorda.with_auth(std::move(plugin)));
  auto router = std::make_shared<Router>();
  MethodRouter methods;
  const auto counted = [calls](Request) -> boost::asio::awaitable<Response> {
    ++*calls;
    co_return Response::text(200, "reached");
  };
  // Both methods share the counter, so a smuggled GET or POST that got through would show up.
  methods.on(HttpMethod::Get, counted).on(HttpMethod::Post, counted);
  ASSERT_TRUE(router->route("/smuggle-target", std::move(methods)));
  vorda.add_custom_router("/t", router, {});
  Serving serving(std::move(vorda));
  const std::uint16_t port = serving.wait_port(*logs);
  ASSERT_NE(port, 0);

  auto cases = net::server::testing::smuggling_cases("/t/smuggle-target");
  // A 1 MiB header value (1,048,576 bytes): well formed but too large, hence 431 below where the
  // ambiguous framings get 400.
  cases.push_back({"an over-long head", "GET /t/smuggle-target HTTP/1.1\r\nHost: t\r\nX-Big: " +
                                            std::string(std::size_t{1} << 20, 'a') + "\r\n\r\n"});
  for (const auto& c : cases) {
    RawConnection conn(port);
    ASSERT_TRUE(conn.connected());
    conn.send(c.request);
    bool closed = false;
    const std::string reply = conn.read_to_close(&closed);
    const std::string status = c.name == "an over-long head" ? "HTTP/1.1 431 " : "HTTP/1.1 400 ";
    EXPECT_TRUE(reply.starts_with(status)) << c.name << ": " << reply.substr(0, 80);
    // The search starts at offset 1 to skip the reply's own status line; a later match would mean
    // that bytes of the same request were answered as a second one.
    EXPECT_EQ(reply.find("HTTP/1.1", 1), std::string::npos) << c.name << ": more than one response";
    EXPECT_TRUE(closed) << c.name;
  }
  EXPECT_EQ(calls->load(), 0) << "a refused request reached the handler";
  EXPECT_EQ(common::metrics::render_global_prometheus().find("smuggle-target"), std::string::npos);

  // The control: the same route framed plainly goes through the layers,
  // and is counted.
  RawConnection plain(port);
  plain.send("GET /t/smuggle-target HTTP/1.1\r\nHost: t\r\nConnection: close\r\n\r\n");
  auto answered = plain.read_response();
  ASSERT_TRUE(answered);
  EXPECT_EQ(answered->result_int(), 401);  // the JWT layer answered: the layers ran
  EXPECT_NE(common::metrics::render_global_prometheus().find("smuggle-target"), std::string::npos);
}

}  // namespace
}  // namespace quorvel::vorda
