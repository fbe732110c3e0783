/*
 * Runs WebSocket sessions between the server and its client over loopback, and checks messages,
 * close codes, size caps, time limits, drain and the refusals on both sides. The server runs on
 * its own thread, while client coroutines are driven through run_blocking on a separate
 * io_context. A request passes through a request handler, which either answers it or accepts it
 * for an EchoSocket; that socket then runs the session and records how it ended. Tests poll those
 * records, since the client can see a close before the server's coroutine has finished. The last
 * part repeats the exchange with a Python script as the other end, run as a child process.
 */
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>

#include <cstdio>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "common/async/run_blocking.hpp"
#include "net/server/http_server.hpp"
#include "net/server/server_test_kit.hpp"
#include "net/support/fake_http_server.hpp"
#include "net/websocket_client.hpp"
#include "support/temp_dir.hpp"

namespace quorvel::net::server {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using common::async::run_blocking;
using testing::eventually;
using testing::FnHandler;
using testing::RawConnection;
using testing::RunningServer;
using Kind = NetError::Kind;

// Echoes every message; "close-4001" makes it close with 4001, "big" makes
// it send 20 bytes, "throw" makes it throw. Records how the connection
// ended.
class EchoSocket : public WebSocketHandler {
 public:
  // Loops until a read or a send fails, or a command message ends it. The throwing path leaves by
  // exception, so finished stays false there and a test must watch something else for the end.
  asio::awaitable<void> run(const ServerRequest& upgrade, WebSocket& ws) override {
    target = upgrade.target;
    key = std::string(upgrade.header("sec-websocket-key").value_or(""));
    for (;;) {
      auto m = co_await ws.read();
      if (!m) {
        // The kind is stored as an int so that the test thread can read it atomically. peer_code
        // keeps its 0 when the peer's close was not recorded, and after a "close-4001" end_kind
        // keeps its -1.
        end_kind = static_cast<int>(m.error().kind());
        if (auto pc = ws.peer_close()) peer_code = pc->code;
        break;
      }
      if (m->data == "close-4001") {
        (void)co_await ws.close(4001, "bye");
        break;
      }
      if (m->data == "throw") throw std::runtime_error("socket handler bug");
      // The 20 byte reply is meant to exceed a client cap of 8, while the 3 byte request "big"
      // fits under it.
      WsMessage reply = m->data == "big" ? WsMessage{std::string(20, 'b'), false} : *m;
      if (!co_await ws.send(std::move(reply))) break;
    }
    // Stored last: a test that has seen this flag may also read the plain strings written before
    // it.
    finished = true;
  }
  // Not atomic: read these two after finished is seen, or where no session has started and they
  // are still empty.
  std::string target;
  std::string key;
  std::atomic<int> end_kind{-1};
  std::atomic<int> peer_code{0};
  std::atomic<bool> finished{false};
};

// An upgrade request to /echo is accepted for `socket` once the handler has
// taken the request apart, as the platform's adapter does; /accept accepts
// whatever comes and answers a refusal 400 with its text. Everything else
// is echoed.
std::shared_ptr<FnHandler> websocket_routes(std::shared_ptr<WebSocketHandler> socket) {
  // The lambda is a coroutine, so its captures live in the closure and not in the coroutine frame.
  // FnHandler keeps the closure, and must therefore outlive each call; the captured shared_ptr
  // keeps the socket handler alive as long.
  return std::make_shared<FnHandler>([socket](ServerRequest& r, ResponseWriter& w) -> asio::awaitable<void> {
    const bool accept_any = r.path() == "/accept";
    if (!accept_any && (r.path() != "/echo" || !r.header("upgrade"))) {
      co_await testing::echo(r, w);
      co_return;
    }
    // Moving the request away first shows that accepting does not depend on the handler's copy:
    // the upgrade checks and the request given to run must still see the original fields.
    const ServerRequest taken = std::move(r);
    // Accepting does not send the 101 at once. The handler has to return first, and if it throws
    // after this the client gets a 500 instead.
    auto accepted = w.accept_websocket(socket);
    if (accepted) co_return;
    // The error text becomes the body, so a raw client can check which handshake rule was broken.
    ServerResponse refusal{400, {}, accepted.error().to_string()};
    (void)co_await w.respond(std::move(refusal));
  });
}

// The order of the members matters: echo is built before rs, whose routes take it, and on the way
// out rs stops its thread before echo is released.
struct WsFixture : ::testing::Test {
  explicit WsFixture(ServerOptions options = {})
      : echo(std::make_shared<EchoSocket>()), rs(websocket_routes(echo), options) {}

  // Blocks the test thread until the handshake ends or fails. The client stays bound to io, so it
  // makes progress only while a later run_blocking drives that context.
  Result<std::unique_ptr<WebSocketClient>, NetError> connect(std::string url, WebSocketClientOptions o = {}) {
    return run_blocking(io, WebSocketClient::connect(io, std::move(url), std::move(o)));
  }
  std::string ws_url(std::string_view path = "/echo") const {
    return "ws://127.0.0.1:" + std::to_string(rs.port()) + std::string(path);
  }

  std::shared_ptr<EchoSocket> echo;
  RunningServer rs;
  // The client's own context, apart from the one the server's thread runs.
  asio::io_context io;
};

// Goes through one whole session in order, then compares what the server's side recorded with what
// the client did.
TEST_F(WsFixture, EchoesTextAndBinaryAnswersPingsAndClosesNormally) {
  auto c = connect(ws_url("/echo?room=1"));
  ASSERT_TRUE(c) << c.error().to_string();
  auto& ws = **c;
  const WsMessage text{"hello", false};
  // The length 3 is given because the data begins with a zero byte, at which a plain C string
  // would end.
  const WsMessage binary{std::string("\0\x01\xff", 3), true};
  for (const auto& m : {text, binary}) {
    ASSERT_TRUE(run_blocking(io, ws.send(m)));
    auto back = run_blocking(io, ws.read());
    ASSERT_TRUE(back) << back.error().to_string();
    EXPECT_EQ(*back, m);
  }
  // The pong is met while reading. The server answers the ping before it echoes the text sent
  // after it, so the one read that returns the echo has passed the pong and the count is 1.
  ASSERT_TRUE(run_blocking(io, ws.ping("p")));
  ASSERT_TRUE(run_blocking(io, ws.send(text)));
  ASSERT_TRUE(run_blocking(io, ws.read()));
  EXPECT_EQ(ws.pongs_received(), 1u);
  auto closed = run_blocking(io, ws.close(kWsNormalClosure));
  ASSERT_TRUE(closed) << closed.error().to_string();
  EXPECT_FALSE(ws.is_open());
  // The client's close can return before the server's coroutine has stored its results, so wait
  // for the flag before looking at them.
  ASSERT_TRUE(eventually([&] { return echo->finished.load(); }));
  EXPECT_EQ(echo->peer_code, 1000);
  EXPECT_EQ(echo->end_kind, static_cast<int>(Kind::Closed));
  // The upgrade request as it arrived, though the handler took it apart.
  EXPECT_EQ(echo->target, "/echo?room=1");
  // The key is 16 bytes in base64: six groups of four characters, padding included, make 24.
  EXPECT_EQ(echo->key.size(), 24u);
  // Plain requests to the route still reach the request handler.
  RawConnection raw(rs.port());
  // Without an Upgrade field the route falls through to the plain echo. The body is empty, so the
  // expected text ends in the space after the target.
  raw.send("GET /echo HTTP/1.1\r\nHost: t\r\n\r\n");
  auto r = raw.read_response();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body(), "GET /echo ");
}

TEST_F(WsFixture, TheServersCloseCodeAndReasonReachTheClient) {
  auto c = connect(ws_url());
  ASSERT_TRUE(c);
  const WsMessage ask{"close-4001", false};
  ASSERT_TRUE(run_blocking(io, (*c)->send(ask)));
  auto r = run_blocking(io, (*c)->read());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), Kind::Closed);
  ASSERT_TRUE((*c)->peer_close());
  EXPECT_EQ((*c)->peer_close()->code, 4001);
  EXPECT_EQ((*c)->peer_close()->reason, "bye");
  // Once the peer's close has been read, a send must fail with the same kind instead of writing to
  // an ended session.
  auto again = run_blocking(io, (*c)->send(ask));
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().kind(), Kind::Closed);
}

// Exercises the client's cap: the 20 byte reply exceeds 8, and the failure must name the cap. The
// server's cap is checked with SmallCapServer.
TEST_F(WsFixture, MessageCapsCloseTheConnectionOnBothSides) {
  WebSocketClientOptions small;
  small.max_message_bytes = 8;
  auto c = connect(ws_url(), small);
  ASSERT_TRUE(c);
  const WsMessage big{"big", false};
  ASSERT_TRUE(run_blocking(io, (*c)->send(big)));
  auto r = run_blocking(io, (*c)->read());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), Kind::MessageTooLarge);
  EXPECT_EQ(r.error().to_string(), "message exceeds the cap of 8 bytes");
}

struct SmallCapServer : WsFixture {
  // Static, because it is called to build the argument of the base constructor, before any part of
  // the object exists.
  static ServerOptions options() {
    ServerOptions o;
    o.websocket_max_message_bytes = 16;
    return o;
  }
  SmallCapServer() : WsFixture(options()) {}
};

// The 32 byte message exceeds the server's 16. Each side sees its own view of it: the server's
// read fails as too large, and the client reads a close with 1009.
TEST_F(SmallCapServer, ClosesWith1009OnAMessageOverTheCap) {
  auto c = connect(ws_url());
  ASSERT_TRUE(c);
  const WsMessage big{std::string(32, 'x'), false};
  ASSERT_TRUE(run_blocking(io, (*c)->send(big)));
  auto r = run_blocking(io, (*c)->read());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), Kind::Closed);
  ASSERT_TRUE((*c)->peer_close());
  EXPECT_EQ((*c)->peer_close()->code, 1009);
  ASSERT_TRUE(eventually([&] { return echo->finished.load(); }));
  EXPECT_EQ(echo->end_kind, static_cast<int>(Kind::MessageTooLarge));
}

// Each case breaks one stage of connecting, from parsing the URL to the upgrade answer, and must
// give that stage's kind.
TEST_F(WsFixture, ClientRefusesBadInputAndReportsEachFailureKind) {
  net::testing::ClosedPort closed;
  struct Case {
    std::string name;
    std::string url;
    WebSocketClientOptions options;
    Kind kind;
  };
  WebSocketClientOptions bad_name;
  // A space is not allowed in a field name.
  bad_name.headers = {{"Bad Name", "x"}};
  WebSocketClientOptions bad_value;
  // Written out unchanged, this value would end its line and add a second header field.
  bad_value.headers = {{"X-Token", "a\r\nInjected: 1"}};
  WebSocketClientOptions zero;
  zero.connect_timeout = 0ms;
  const std::vector<Case> cases = {
      {"http scheme", "http://127.0.0.1:" + std::to_string(rs.port()) + "/echo", {}, Kind::UnsupportedScheme},
      {"ftp scheme", "ftp://127.0.0.1/x", {}, Kind::UnsupportedScheme},
      {"not a URL", "ws//nothing", {}, Kind::InvalidUrl},
      {"header name", ws_url(), bad_name, Kind::InvalidHeader},
      {"header value", ws_url(), bad_value, Kind::InvalidHeader},
      {"zero connect time", ws_url(), zero, Kind::ConnectTimeout},
      {"closed port", "ws://127.0.0.1:" + std::to_string(closed.port()) + "/", {}, Kind::Connect},
      {"not a WebSocket route", ws_url("/plain"), {}, Kind::Handshake},
  };
  for (const auto& c : cases) {
    auto r = connect(c.url, c.options);
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().kind(), c.kind) << c.name << ": " << r.error().to_string();
  }
  // The target is set as soon as a socket session starts, so an empty one shows that none did. The
  // plain route is answered by the request handler and does not touch it.
  EXPECT_EQ(echo->target, "") << "a refused connection reached the route";
}

TEST_F(WsFixture, ConnectAndReadTimeLimitsHold) {
  net::testing::FullBacklogListener full;
  // The connect limit can be tested only if the listener's backlog was really filled, so that a
  // new connection hangs; otherwise this half is skipped.
  if (full.full()) {
    WebSocketClientOptions quick;
    quick.connect_timeout = 200ms;
    auto r = connect("ws://127.0.0.1:" + std::to_string(full.port()) + "/", quick);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), Kind::ConnectTimeout);
  }
  WebSocketClientOptions reads;
  // The echo socket sends nothing until it is spoken to, so this read has nothing to receive and
  // must end by its limit.
  reads.read_timeout = 150ms;
  auto c = connect(ws_url(), reads);
  ASSERT_TRUE(c);
  auto r = run_blocking(io, (*c)->read());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), Kind::Timeout);
}

TEST_F(WsFixture, RefusesInvalidCloseCodesAndOversizedPings) {
  auto c = connect(ws_url());
  ASSERT_TRUE(c);
  // 999 and 5000 lie just outside the range of close codes; 1005, 1006 and 1015 may not be sent in
  // a close frame; 1004 and 2999 are reserved.
  for (std::uint16_t code : {999, 1004, 1005, 1006, 1015, 2999, 5000}) {
    auto r = run_blocking(io, (*c)->close(code));
    ASSERT_FALSE(r) << code;
    EXPECT_EQ(r.error().kind(), Kind::InvalidRequest) << code;
  }
  // A control frame carries at most 125 bytes of payload, so 126 is the first length to refuse.
  auto ping = run_blocking(io, (*c)->ping(std::string(126, 'p')));
  ASSERT_FALSE(ping);
  EXPECT_EQ(ping.error().kind(), Kind::InvalidRequest);
  // The refusals are made locally, before anything is sent, so the connection stays usable.
  EXPECT_TRUE((*c)->is_open());
}

TEST_F(WsFixture, DrainSendsGoingAwayToOpenWebSockets) {
  auto c = connect(ws_url());
  ASSERT_TRUE(c);
  std::atomic<bool> drained{false};
  std::atomic<bool> all_ended{false};
  // drain runs on the server's context. The result is stored before drained, so a test that sees
  // drained set reads the final all_ended.
  asio::co_spawn(rs.io(), rs.server().drain(20s), [&](std::exception_ptr, bool all) {
    all_ended = all;
    drained = true;
  });
  // This read is also what lets the client answer the server's close, so the drain can end well
  // before its 20 seconds.
  auto r = run_blocking(io, (*c)->read());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), Kind::Closed);
  ASSERT_TRUE((*c)->peer_close());
  EXPECT_EQ((*c)->peer_close()->code, 1001);
  EXPECT_TRUE(eventually([&] { return drained.load(); }));
  EXPECT_TRUE(all_ended);
}

TEST_F(WsFixture, AHandlerThatThrowsClosesWith1011) {
  auto c = connect(ws_url());
  ASSERT_TRUE(c);
  const WsMessage boom{"throw", false};
  ASSERT_TRUE(run_blocking(io, (*c)->send(boom)));
  auto r = run_blocking(io, (*c)->read());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), Kind::Closed);
  ASSERT_TRUE((*c)->peer_close());
  EXPECT_EQ((*c)->peer_close()->code, 1011);
  // The exception skips the line that sets finished, so the end is seen from the server's
  // connection count instead.
  EXPECT_TRUE(eventually([&] { return rs.server().connection_count() == 0; }));
}

// Sends raw requests, because the WebSocket client would not produce these malformed upgrades.
// Each refused case leaves out or changes one part of a good request, except the first, which asks
// for no upgrade at all.
TEST_F(WsFixture, AcceptRefusesWhatTheHandshakeWouldRefuse) {
  const std::string key = "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n";
  const std::string version = "Sec-WebSocket-Version: 13\r\n";
  const std::string upgrade = "Connection: Upgrade\r\nUpgrade: websocket\r\n";
  // The fields passed in each end in CRLF already, so the last CRLF adds the empty line that
  // closes the head.
  const auto request = [](const std::string& line, const std::string& fields) {
    return line + "\r\n" + fields + "\r\n";
  };
  struct Case {
    std::string name;
    std::string request;
    std::string reason;  // empty: accepted
  };
  const std::string host = "Host: t\r\n";
  const std::vector<Case> cases = {
      {"no upgrade asked", request("GET /accept HTTP/1.1", host), "Upgrade field is missing"},
      {"HTTP/1.0", request("GET /accept HTTP/1.0", host + upgrade + key + version), "was not HTTP/1.1"},
      {"POST", request("POST /accept HTTP/1.1", host + upgrade + key + version + "Content-Length: 0\r\n"),
       "method was not GET"},
      {"no Host", request("GET /accept HTTP/1.1", upgrade + key + version), "Host field is missing"},
      {"no Connection", request("GET /accept HTTP/1.1", host + "Upgrade: websocket\r\n" + key + version),
       "Connection field is missing"},
      {"Connection without upgrade",
       request("GET /accept HTTP/1.1", host + "Connection: keep-alive\r\nUpgrade: websocket\r\n" + key + version),
       "missing the upgrade token"},
      {"upgrade to something else",
       request("GET /accept HTTP/1.1", host + "Connection: Upgrade\r\nUpgrade: h2c\r\n" + key + version),
       "missing the websocket token"},
      {"no key", request("GET /accept HTTP/1.1", host + upgrade + version), "Sec-WebSocket-Key field is missing"},
      {"key too long",
       request("GET /accept HTTP/1.1",
               host + upgrade + "Sec-WebSocket-Key: " + std::string(25, 'k') + "\r\n" + version),
       "Sec-WebSocket-Key field is invalid"},
      {"no version", request("GET /accept HTTP/1.1", host + upgrade + key), "Sec-WebSocket-Version field is missing"},
      {"version 8", request("GET /accept HTTP/1.1", host + upgrade + key + "Sec-WebSocket-Version: 8\r\n"),
       "Sec-WebSocket-Version field is invalid"},
      // Token lists and case as the handshake reads them.
      {"listed tokens",
       request("GET /accept HTTP/1.1",
               host + "Connection: keep-alive, Upgrade\r\nUpgrade: WebSocket\r\n" + key + version),
       ""},
  };
  for (const auto& c : cases) {
    RawConnection raw(rs.port());
    raw.send(c.request);
    if (c.reason.empty()) {
      // Reads just the 13 bytes up to the space after the status code, as an accepted connection
      // goes on with frames and not with a response body.
      const std::string status = raw.read_exactly(std::string_view("HTTP/1.1 101 ").size());
      EXPECT_EQ(status, "HTTP/1.1 101 ") << c.name;
      continue;
    }
    auto r = raw.read_response();
    ASSERT_TRUE(r) << c.name;
    EXPECT_EQ(r->result_int(), 400) << c.name;
    EXPECT_TRUE(r->body().starts_with("invalid request: The WebSocket handshake ")) << c.name << ": " << r->body();
    // Looks for the reason inside the body, so the table holds only the part that tells the cases
    // apart.
    EXPECT_NE(r->body().find(c.reason), std::string::npos) << c.name << ": " << r->body();
  }
}

// Each path makes its calls in a fixed order and notes every result as "ok" or the error text. The
// client's side checks what went over the wire, and the notes are compared at the end.
TEST(WebSocketAccept, OnlyOnceAndOnlyBeforeAResponse) {
  auto socket = std::make_shared<EchoSocket>();
  std::mutex mu;
  // Written on the server's thread and read by the test, hence the mutex.
  std::map<std::string, std::vector<std::string>> outcomes;  // by path, in call order
  auto handler = std::make_shared<FnHandler>([&](ServerRequest& r, ResponseWriter& w) -> asio::awaitable<void> {
    const std::string path(r.path());
    std::vector<std::string> seen;
    const auto note = [&seen](const Result<void, NetError>& result) {
      seen.push_back(result ? "ok" : result.error().to_string());
    };
    if (path == "/after-respond") {
      ServerResponse out{200, {}, "plain"};
      note(co_await w.respond(std::move(out)));
      // The response has already gone out, so accepting must be refused and the client keeps its
      // plain answer.
      note(w.accept_websocket(socket));
    } else if (path == "/twice") {
      // The first accept claims the response. The second one, the late respond and the stream must
      // all be refused without disturbing it, which the echo through this path shows later.
      note(w.accept_websocket(socket));
      note(w.accept_websocket(socket));
      ServerResponse out{200, {}, "late"};
      note(co_await w.respond(std::move(out)));
      note(co_await w.start_stream(200, {}));
    } else if (path == "/no-handler") {
      // With no socket handler nothing is accepted, and the request handler then returns without
      // having answered, which the client sees as a 500.
      note(w.accept_websocket(nullptr));
    } else if (path == "/throws") {
      note(w.accept_websocket(socket));
    }
    {
      // Stored before the handler returns or throws, and so before the 101 or 500 that follows
      // from that. The lock is confined to this block and is not held across a suspension.
      std::lock_guard lock(mu);
      outcomes[path] = seen;
    }
    if (path == "/throws") throw std::runtime_error("layer bug after accepting");
  });
  // Declared after the socket, mutex and map that the handler captures by reference, so it is
  // destroyed first and its thread has ended before they go.
  RunningServer rs(handler);
  const std::string upgrade =
      " HTTP/1.1\r\nHost: t\r\nConnection: Upgrade\r\nUpgrade: websocket\r\n"
      "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";
  const std::string started = "invalid request: response already started";
  {
    RawConnection raw(rs.port());
    raw.send("GET /after-respond" + upgrade);
    auto r = raw.read_response();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->body(), "plain");
  }
  {
    asio::io_context io;
    auto c = run_blocking(io, WebSocketClient::connect(io, "ws://127.0.0.1:" + std::to_string(rs.port()) + "/twice"));
    ASSERT_TRUE(c) << c.error().to_string();
    const WsMessage hello{"hello", false};
    ASSERT_TRUE(run_blocking(io, (*c)->send(hello)));
    auto back = run_blocking(io, (*c)->read());
    ASSERT_TRUE(back);
    EXPECT_EQ(back->data, "hello");
  }
  {
    RawConnection raw(rs.port());
    raw.send("GET /no-handler" + upgrade);
    auto r = raw.read_response();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->result_int(), 500);
  }
  {
    // A handler that fails after accepting gets its 500, not a 101.
    RawConnection raw(rs.port());
    raw.send("GET /throws" + upgrade);
    auto r = raw.read_response();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->result_int(), 500);
    EXPECT_FALSE(r->keep_alive());
  }
  // The server is still running here, so the map is read under the lock. The lock is declared
  // after rs and is released before the server is torn down.
  std::lock_guard lock(mu);
  EXPECT_EQ(outcomes["/after-respond"], (std::vector<std::string>{"ok", started}));
  EXPECT_EQ(outcomes["/twice"], (std::vector<std::string>{"ok", started, started, started}));
  EXPECT_EQ(outcomes["/no-handler"], (std::vector<std::string>{"invalid request: no WebSocket handler"}));
  EXPECT_EQ(outcomes["/throws"], (std::vector<std::string>{"ok"}));
}

// ---- interop with python3-websockets ----

std::string interop_script() { return std::string(QUORVEL_NET_SERVER_TEST_DIR) + "/ws_interop.py"; }

// Runs a command and gives its exit status and output.
std::pair<int, std::string> run_command(const std::string& command) {
  std::string out;
  // Standard error is joined to the output, so a Python traceback shows up in the message of a
  // failing test.
  FILE* p = ::popen((command + " 2>&1").c_str(), "r");
  if (p == nullptr) return {-1, out};
  char buf[512];
  while (std::fgets(buf, sizeof(buf), p) != nullptr) out += buf;
  // pclose gives a wait status and not the bare exit code: on Linux an exit with 1 comes back as
  // 256. Callers therefore compare it with 0 only.
  return {::pclose(p), out};
}

TEST_F(WsFixture, PythonWebsocketsClientTalksToOurServer) {
  // Blocks the test thread until the script exits, which works because the server has a thread of
  // its own.
  const auto [status, out] = run_command("/usr/bin/python3 " + interop_script() + " client " + ws_url());
  EXPECT_EQ(status, 0) << out;
  EXPECT_NE(out.find("closed 1000"), std::string::npos) << out;
  ASSERT_TRUE(eventually([&] { return echo->finished.load(); }));
  EXPECT_EQ(echo->peer_code, 1000);
}

// Starts the python echo server, talks to it with our client, and gives the
// script's exit status and output. With `refused` set, a connection with
// those options is tried first and must fail with `refused_kind`.
std::pair<int, std::string> talk_to_python_server(asio::io_context& io, const std::string& scheme,
                                                  const std::string& server_args, WebSocketClientOptions options,
                                                  std::optional<WebSocketClientOptions> refused = std::nullopt,
                                                  Kind refused_kind = Kind::Tls) {
  FILE* p = ::popen(("/usr/bin/python3 " + interop_script() + " server " + server_args + " 2>&1").c_str(), "r");
  if (p == nullptr) return {-1, "popen failed"};
  std::string out;
  char line[512];
  int port = 0;
  // The script chooses the port and prints it. Lines that do not match leave port at 0 and are
  // kept for the failure message, and the loop also ends if the script exits without printing one.
  while (port == 0 && std::fgets(line, sizeof(line), p) != nullptr) {
    out += line;
    std::sscanf(line, "PORT %d", &port);
  }
  // EXPECT and not ASSERT throughout: ASSERT returns without a value, which this function cannot
  // do, and the child must still be reaped by pclose below.
  EXPECT_NE(port, 0) << out;
  const std::string url = scheme + "://127.0.0.1:" + std::to_string(port) + "/";
  // The refused attempt comes first, so the session after it also shows that the script's server
  // survived a failed handshake.
  if (port != 0 && refused) {
    auto r = run_blocking(io, WebSocketClient::connect(io, url, std::move(*refused)));
    EXPECT_FALSE(r);
    if (!r) {
      EXPECT_EQ(r.error().kind(), refused_kind) << r.error().to_string();
    }
  }
  if (port != 0) {
    auto c = run_blocking(io, WebSocketClient::connect(io, url, std::move(options)));
    EXPECT_TRUE(c) << c.error().to_string();
    if (c) {
      const WsMessage text{"over the wire", false};
      const WsMessage binary{std::string("\xff\0\x7f", 3), true};
      for (const auto& m : {text, binary}) {
        EXPECT_TRUE(run_blocking(io, (*c)->send(m)));
        auto back = run_blocking(io, (*c)->read());
        EXPECT_TRUE(back && *back == m);
      }
      // As with our own server, the text after the ping gives the read something to return once it
      // has passed the pong.
      EXPECT_TRUE(run_blocking(io, (*c)->ping("x")));
      EXPECT_TRUE(run_blocking(io, (*c)->send(text)));
      EXPECT_TRUE(run_blocking(io, (*c)->read()));
      EXPECT_EQ((*c)->pongs_received(), 1u);
      EXPECT_TRUE(run_blocking(io, (*c)->close(kWsNormalClosure)));
      EXPECT_TRUE((*c)->peer_close() && (*c)->peer_close()->code == 1000);
    }
  }
  while (std::fgets(line, sizeof(line), p) != nullptr) out += line;
  // The output has been read to its end by now, so the script was not cut off while still writing,
  // and its closing line is in the text.
  return {::pclose(p), out};
}

TEST(WebSocketInterop, OurClientTalksToAPythonWebsocketsServer) {
  asio::io_context io;
  const auto [status, out] = talk_to_python_server(io, "ws", "", {});
  EXPECT_EQ(status, 0) << out;
  EXPECT_NE(out.find("closed 1000"), std::string::npos) << out;
}

TEST(WebSocketInterop, WssVerifiesThePeerAgainstTheExtraCa) {
  ::quorvel::testing::TempDir dir;
  // The files lie in dir, which must stay in place until the script has ended, since both it and
  // our client are given their paths.
  const auto certs = net::testing::make_test_certificates(dir.file(""));
  asio::io_context io;
  WebSocketClientOptions trusted;
  // The only difference between the two attempts: default options do not know this CA and must
  // fail with the Tls kind, the default of refused_kind.
  trusted.extra_ca_file = certs.ca_file;
  // Without the test CA the server is refused; with it the session runs.
  const auto [status, out] =
      talk_to_python_server(io, "wss", certs.cert_file + " " + certs.key_file, trusted, WebSocketClientOptions{});
  EXPECT_EQ(status, 0) << out;
  EXPECT_NE(out.find("closed 1000"), std::string::npos) << out;
}

}  // namespace
}  // namespace quorvel::net::server
