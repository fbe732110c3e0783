// The session layer: where the identifier is read from, that an unknown one
// is never adopted, the one save before the handler, the cookie text, and
// that a failing backend never fails the request.
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>

#include "common/async/clock.hpp"
#include "support/router_probe.hpp"
#include "vorda/session/session.hpp"

namespace quorvel::vorda {
namespace {

namespace asio = boost::asio;
using testing::header_values;
using testing::request;
using testing::run;

// The in-memory store, counting the layer's calls and failing on demand.
class CountingBackend final : public SessionBackend {
 public:
  // The two switches are read after the counters are raised, so a failing call is counted like a
  // successful one.
  bool fail_get = false;
  bool fail_put = false;
  // Atomic because the concurrent test raises them from four threads.
  std::atomic<int> gets{0};
  std::atomic<int> puts{0};
  // The concurrent test keeps to this rule because its callers send no identifier, so the layer
  // never calls get.
  std::vector<std::string> asked;  // single-threaded tests only
  // Tests seed and inspect this store directly, which leaves the counters and the failure switches
  // out of it.
  MemorySessionBackend store;

  asio::awaitable<Result<std::optional<Session>, SessionBackendError>> get(std::string_view id) override {
    ++gets;
    asked.emplace_back(id);
    if (fail_get) co_return Err(SessionBackendError{"down"});
    co_return co_await store.get(id);
  }
  asio::awaitable<Result<void, SessionBackendError>> put(std::string_view id, Session session) override {
    ++puts;
    if (fail_put) co_return Err(SessionBackendError{"down"});
    co_return co_await store.put(id, std::move(session));
  }
};

// A router whose one route answers the id of the session it was given.
Router session_router(const std::shared_ptr<CountingBackend>& backend, SessionConfig config = {}) {
  Router router;
  (void)router.route("/", HttpMethod::Get, [](Request r) -> asio::awaitable<Response> {
    const auto* s = r.extensions.get<Session>();
    Response out = Response::text(200, s != nullptr ? s->id : "none");
    // A cookie set by the handler itself, so the tests can tell that the layer adds its own cookie
    // and does not replace the ones already there.
    out.headers.push_back({"set-cookie", "earlier=1"});
    co_return out;
  });
  router.layer(session_layer(std::move(config), backend));
  return router;
}

// Puts a session in place before the layer runs. The io_context runs to completion inside the
// call, so the references captured by the coroutine stay valid. The key may differ from the
// session's own id, which the alias case uses.
void store(CountingBackend& backend, const std::string& key, Session session) {
  boost::asio::io_context io;
  asio::co_spawn(
      io, [&]() -> asio::awaitable<void> { (void)co_await backend.store.put(key, std::move(session)); },
      asio::detached);
  io.run();
}

Session session_named(std::string id) {
  // A fixed time, so comparing whole sessions also shows whether the layer touched a timestamp.
  const auto at = std::chrono::system_clock::time_point(std::chrono::seconds(1700000000));
  return Session{std::move(id), {{"k", "v"}}, at, at};
}

TEST(SessionId, IsReadFromTheHeaderElseTheFirstNamedNonEmptyCookie) {
  const SessionConfig config;
  struct Case {
    net::Headers headers;
    std::optional<std::string> id;
  };
  // An empty header, or one with a control byte, counts as absent and the cookie is tried instead.
  // Within a cookie header, names must match exactly: in "  vorda_session =x; vorda_session=  y  "
  // the first name has a space before the equals sign and is passed over, and the second gives y
  // without its blanks.
  const Case cases[] = {
      {{}, std::nullopt},
      {{{"X-Session-Id", "h1"}, {"cookie", "vorda_session=c1"}}, "h1"},
      {{{"x-session-id", ""}, {"cookie", "vorda_session=c1"}}, "c1"},
      {{{"X-Session-Id", "bad\x01"}, {"cookie", "vorda_session=c1"}}, "c1"},
      {{{"cookie", "a=1; vorda_session=; vorda_session=abc"}}, "abc"},
      {{{"cookie", "  vorda_session =x; vorda_session=  y  "}}, "y"},
      {{{"cookie", "vorda_sessionx=1; other=vorda_session=2"}}, std::nullopt},
      {{{"cookie", "vorda_session=\x80"}}, std::nullopt},
      // Only the first cookie header is read.
      {{{"cookie", "a=1"}, {"cookie", "vorda_session=late"}}, std::nullopt},
  };
  for (const auto& c : cases) {
    Request r = request("GET", "/", c.headers);
    EXPECT_EQ(session_id_of(r, config), c.id) << (c.headers.empty() ? "" : c.headers.back().value);
  }
}

TEST(SessionCookie, FollowsTheConfigurationAndRefusesControlBytes) {
  SessionConfig config;
  EXPECT_EQ(session_cookie_text(config, "abc"), "vorda_session=abc; Path=/; SameSite=Lax; HttpOnly");
  config.http_only = false;
  config.secure = true;
  config.same_site = "Strict";
  config.path = "/app";
  config.cookie_name = "sid";
  EXPECT_EQ(session_cookie_text(config, "abc"), "sid=abc; Path=/app; SameSite=Strict; Secure");
  // CR LF would end the cookie's header line and begin another one, so the function returns no
  // cookie at all instead of a cleaned one.
  config.same_site = "Lax\r\nX-Evil: 1";
  EXPECT_EQ(session_cookie_text(config, "abc"), std::nullopt);
  config.same_site = "Lax\x7f";
  EXPECT_EQ(session_cookie_text(config, "abc"), std::nullopt);
  // The tab is a control byte as well, but it is allowed in a header value.
  config.same_site = "Lax\tx";
  EXPECT_TRUE(session_cookie_text(config, "abc").has_value());
}

TEST(SessionLayer, ANewCallerGetsAFreshUuidSavedOnceWithoutALoad) {
  auto backend = std::make_shared<CountingBackend>();
  const Response r = run(session_router(backend), request("GET", "/"));
  ASSERT_EQ(r.status, 200);
  // The text form of a UUID has 36 characters in groups of 8-4-4-4-12, so the dashes at 8 and 13
  // put the version digit at index 14.
  EXPECT_EQ(r.body.size(), 36u);
  EXPECT_EQ(r.body[14], '4');  // version 4
  // Without an identifier there is nothing to look up, so the layer goes straight to the one save.
  EXPECT_EQ(backend->gets, 0);
  EXPECT_EQ(backend->puts, 1);
  EXPECT_EQ(header_values(r, "set-cookie"),
            (std::vector<std::string>{"earlier=1", "vorda_session=" + r.body + "; Path=/; SameSite=Lax; HttpOnly"}));
}

TEST(SessionLayer, AKnownIdIsUsedAsStoredAndTheHeaderWinsOverTheCookie) {
  auto backend = std::make_shared<CountingBackend>();
  store(*backend, "h", session_named("h"));
  store(*backend, "c", session_named("c"));
  // The backend's own id counts, whatever was asked for.
  store(*backend, "alias", session_named("real"));
  Router router = session_router(backend);

  Response r = run(router, request("GET", "/", {{"X-Session-Id", "h"}, {"cookie", "vorda_session=c"}}));
  EXPECT_EQ(r.body, "h");
  r = run(router, request("GET", "/", {{"cookie", "vorda_session=alias"}}));
  EXPECT_EQ(r.body, "real");
  EXPECT_EQ(header_values(r, "set-cookie").back(), "vorda_session=real; Path=/; SameSite=Lax; HttpOnly");
  // The cookie's c was never asked for: once the header gives an id, the cookie is not tried as a
  // second choice.
  EXPECT_EQ(backend->asked, (std::vector<std::string>{"h", "alias"}));
  // Saved back under its own id with its timestamps unchanged.
  boost::asio::io_context io;
  std::optional<Session> saved;
  asio::co_spawn(
      io, [&]() -> asio::awaitable<void> { saved = *co_await backend->store.get("real"); }, asio::detached);
  io.run();
  EXPECT_EQ(saved, session_named("real"));
}

TEST(SessionLayer, AnUnknownIdIsNeverAdopted) {
  auto backend = std::make_shared<CountingBackend>();
  const Response r = run(session_router(backend), request("GET", "/", {{"X-Session-Id", "chosen-by-client"}}));
  EXPECT_NE(r.body, "chosen-by-client");
  EXPECT_EQ(r.body.size(), 36u);
  EXPECT_EQ(backend->gets, 1);
  EXPECT_EQ(backend->puts, 1);
  // Only the fresh session is stored; the identifier the client chose leaves no entry behind.
  EXPECT_EQ(backend->store.size(), 1u);
}

TEST(SessionLayer, ABackendFailureNeverFailsTheRequest) {
  for (const bool fail_get : {true, false}) {
    auto backend = std::make_shared<CountingBackend>();
    store(*backend, "known", session_named("known"));
    // Exactly one of the two operations fails in each round.
    backend->fail_get = fail_get;
    backend->fail_put = !fail_get;
    const Response r = run(session_router(backend), request("GET", "/", {{"X-Session-Id", "known"}}));
    EXPECT_EQ(r.status, 200);
    // A failed load makes a new session; a failed save keeps the loaded one.
    EXPECT_EQ(r.body == "known", !fail_get);
    // One cookie from the handler and one from the layer: the session cookie is sent even when the
    // save failed.
    EXPECT_EQ(header_values(r, "set-cookie").size(), 2u);
  }
}

TEST(SessionLayer, WithoutSetCookieTheSessionIsStillLoadedAndSaved) {
  auto backend = std::make_shared<CountingBackend>();
  store(*backend, "known", session_named("known"));
  SessionConfig config;
  config.set_cookie = false;
  const Response r = run(session_router(backend, config), request("GET", "/", {{"cookie", "vorda_session=known"}}));
  EXPECT_EQ(r.body, "known");
  // Only the handler's cookie remains, while the counters below show that the load and the save
  // still happened.
  EXPECT_EQ(header_values(r, "set-cookie"), (std::vector<std::string>{"earlier=1"}));
  EXPECT_EQ(backend->gets, 1);
  EXPECT_EQ(backend->puts, 1);
}

TEST(SessionLayer, ConcurrentNewCallersGetDistinctSessionsWithOneSaveEach) {
  constexpr int kRequests = 1000;
  auto backend = std::make_shared<CountingBackend>();
  // One router serves all the requests, so the layer's shared state is used from several threads
  // at once.
  const Router router = session_router(backend);
  boost::asio::io_context io(4);
  std::mutex mu;
  std::set<std::string> ids;
  // All coroutines are queued before a thread starts, so each run call finds work and does not
  // return early. They capture locals by reference, which holds because the threads are joined
  // before those locals go away.
  for (int i = 0; i < kRequests; ++i) {
    asio::co_spawn(
        io,
        [&]() -> asio::awaitable<void> {
          Response r = co_await router.call(request("GET", "/"));
          std::lock_guard lock(mu);
          ids.insert(r.body);
        },
        asio::detached);
  }
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) threads.emplace_back([&] { io.run(); });
  for (auto& t : threads) t.join();
  // A set drops duplicates, so its full size shows that no two callers received the same id.
  EXPECT_EQ(ids.size(), static_cast<std::size_t>(kRequests));
  EXPECT_EQ(backend->puts, kRequests);
  EXPECT_EQ(backend->gets, 0);
  EXPECT_EQ(backend->store.size(), static_cast<std::size_t>(kRequests));
}

}  // namespace
}  // namespace quorvel::vorda
