/*
 * Starts a real HTTP server for nearly every test and checks from the client side how it frames,
 * limits, streams, drains and cancels. A test wraps a handler in a RunningServer, writes raw bytes
 * through a RawConnection, so that malformed or half-sent requests are possible, and compares the
 * replies and the close. The two tests that read a stream as it arrives use HttpClient instead.
 * Handler and test body steer each other through atomics: the handler raises a flag, the test
 * polls it with eventually, then releases the handler. Those atomics are declared before the
 * server, so they are destroyed after it.
 */
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>

#include <string>
#include <vector>

#include "common/async/run_blocking.hpp"
#include "net/http_client.hpp"
#include "net/server/http_server.hpp"
#include "net/server/server_test_kit.hpp"
#include "net/server/smuggling_cases.hpp"
#include "net/server/sse_writer.hpp"
#include "net/sse.hpp"

namespace quorvel::net::server {
namespace {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using namespace std::chrono_literals;
using testing::echo_handler;
using testing::eventually;
using testing::FnHandler;
using testing::RawConnection;
using testing::RunningServer;
using testing::wait_for_flag;

// `extra` must hold whole header lines, each with its own CRLF, because only the blank line that
// ends the head is added after it. With "Connection: close\r\n" the text ends in "close\r\n\r\n";
// without that CRLF the head would stay open and the server would wait for more.
std::string get(std::string_view target, std::string_view extra = "") {
  return "GET " + std::string(target) + " HTTP/1.1\r\nHost: t\r\n" + std::string(extra) + "\r\n";
}

// Counts a handler as live for as long as its coroutine frame exists, so a
// handler left suspended forever keeps the count up.
class LiveHandler {
 public:
  // Keeps a reference, so the counter must outlive every handler frame that holds one of these
  // objects.
  explicit LiveHandler(std::atomic<int>& live) : live_(live) { ++live_; }
  // Runs when the handler returns, when an exception unwinds it, and when a suspended frame is
  // destroyed, so all three ways out lower the count.
  ~LiveHandler() { --live_; }
  // A default copy would skip the increment yet still decrement when destroyed, which would push
  // the count below the true number of handlers.
  LiveHandler(const LiveHandler&) = delete;
  LiveHandler& operator=(const LiveHandler&) = delete;

 private:
  std::atomic<int>& live_;
};

TEST(HttpServer, KeepsConnectionsAliveAcrossSequentialAndPipelinedRequests) {
  auto handler = echo_handler();
  RunningServer rs(handler);
  RawConnection c(rs.port());
  ASSERT_TRUE(c.connected());
  for (int i = 0; i < 3; ++i) {
    c.send(get("/seq/" + std::to_string(i)));
    auto r = c.read_response();
    ASSERT_TRUE(r) << "request " << i << " got no response";
    EXPECT_EQ(r->result_int(), 200);
    // The echoed text is the method, a space, the target, a space and the body, so a request
    // without a body leaves a trailing space.
    EXPECT_EQ(r->body(), "GET /seq/" + std::to_string(i) + " ");
    EXPECT_TRUE(r->keep_alive());
  }
  // Two requests in one write, the second with a body, answered in order.
  c.send(get("/p1") + "POST /p2 HTTP/1.1\r\nHost: t\r\nContent-Length: 5\r\n\r\nhello");
  auto first = c.read_response();
  auto second = c.read_response();
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->body(), "GET /p1 ");
  EXPECT_EQ(second->body(), "POST /p2 hello");
  // Still one connection after all the requests: none of them was served by reconnecting.
  EXPECT_EQ(rs.server().connection_count(), 1u);
  // Three sequential requests plus the two pipelined ones.
  EXPECT_EQ(handler->calls, 5);
}

TEST(HttpServer, ClosesWhenTheClientAsksOrSpeaksHttp10WithoutKeepAlive) {
  struct Case {
    std::string request;
    bool stays_open;
  };
  // HTTP/1.1 stays open unless told to close, and HTTP/1.0 closes unless told to keep alive; there
  // is one case for each default and one for each override.
  const std::vector<Case> cases = {
      {get("/a", "Connection: close\r\n"), false},
      {"GET /b HTTP/1.0\r\n\r\n", false},
      {"GET /c HTTP/1.0\r\nConnection: keep-alive\r\n\r\n", true},
      {get("/d"), true},
  };
  RunningServer rs(echo_handler());
  for (const auto& c : cases) {
    RawConnection conn(rs.port());
    conn.send(c.request);
    auto r = conn.read_response();
    ASSERT_TRUE(r) << c.request;
    EXPECT_EQ(r->keep_alive(), c.stays_open) << c.request;
    if (!c.stays_open) {
      bool closed = false;
      // The empty string shows that nothing follows the answer; the flag reports the close itself.
      EXPECT_EQ(conn.read_to_close(&closed), "");
      EXPECT_TRUE(closed) << c.request;
    } else {
      // The header only promises to stay open. A second answer on the same socket proves it.
      conn.send(get("/again"));
      auto again = conn.read_response();
      ASSERT_TRUE(again) << c.request;
      EXPECT_EQ(again->body(), "GET /again ");
    }
  }
}

TEST(HttpServer, ReadsChunkedBodiesAndAnswersExpectContinueBeforeTheBody) {
  RunningServer rs(echo_handler());
  RawConnection c(rs.port());
  // Chunks of 3 and 2 bytes, then the zero chunk: the handler must see the joined body "abcde"
  // with no chunk framing left in it. The connection is then reused, so the reader must also stop
  // exactly at the end of this body.
  c.send("POST /chunks HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n2\r\nde\r\n0\r\n\r\n");
  auto r = c.read_response();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body(), "POST /chunks abcde");

  c.send("PUT /cont HTTP/1.1\r\nHost: t\r\nExpect: 100-continue\r\nContent-Length: 4\r\n\r\n");
  // The interim answer is 21 characters plus two CRLFs, 25 bytes. It is read before any body byte
  // is sent, so a server that waited for the body first would fail here.
  EXPECT_EQ(c.read_exactly(25), "HTTP/1.1 100 Continue\r\n\r\n");
  c.send("body");
  r = c.read_response();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body(), "PUT /cont body");
}

TEST(HttpServer, AnswersHeadWithoutBodyAndGives500WhenTheHandlerDoesNotAnswer) {
  // One handler with three outcomes by target: return without answering, throw before answering,
  // or answer with a 12-byte body.
  auto handler = std::make_shared<FnHandler>([](ServerRequest& r, ResponseWriter& w) -> asio::awaitable<void> {
    if (r.target == "/silent") co_return;
    if (r.target == "/throws") throw std::runtime_error("handler bug");
    ServerResponse out;
    out.body = "twelve bytes";
    (void)co_await w.respond(std::move(out));
  });
  RunningServer rs(handler);
  RawConnection c(rs.port());
  c.send("HEAD /x HTTP/1.1\r\nHost: t\r\n\r\n");
  // The argument tells the reader that this answers a HEAD, so it does not wait for the 12 bytes
  // that Content-Length announces.
  auto head = c.read_response(true);
  ASSERT_TRUE(head);
  EXPECT_EQ((*head)[http::field::content_length], "12");
  // Sent on the same connection as the HEAD: stray body bytes from that answer would be read here
  // as the start of the next response and spoil it.
  c.send(get("/silent"));
  auto silent = c.read_response();
  ASSERT_TRUE(silent) << "the HEAD answer carried body bytes or the silent handler got nothing";
  EXPECT_EQ(silent->result_int(), 500);
  c.send(get("/throws"));
  auto thrown = c.read_response();
  ASSERT_TRUE(thrown);
  EXPECT_EQ(thrown->result_int(), 500);
  // A throw costs the connection as well. The silent handler's 500 does not, since this request
  // travelled on the same socket after it.
  EXPECT_FALSE(thrown->keep_alive());
}

TEST(HttpServer, AStreamWhoseHandlerThrowsIsCutOffRatherThanEnded) {
  // By the time this handler throws, the 200 and one chunk are already on the wire, so the status
  // can no longer become a 500. Withholding the final chunk is the way left to signal failure.
  auto handler = std::make_shared<FnHandler>([](ServerRequest& r, ResponseWriter& w) -> asio::awaitable<void> {
    (void)co_await w.start_stream(200, {});
    (void)w.write("part");
    (void)co_await w.flush();
    if (r.target == "/throws") throw std::runtime_error("export failed midway");
  });
  RunningServer rs(handler);
  // A stream the handler leaves open is ended for it; one whose handler
  // failed must not read as a complete body.
  for (const auto& [target, ended] : {std::pair{"/returns", true}, std::pair{"/throws", false}}) {
    SCOPED_TRACE(target);
    RawConnection c(rs.port());
    // Asking for a close makes the server end the connection in the successful case too, so
    // read_to_close can collect the full reply for both targets.
    c.send(get(target, "Connection: close\r\n"));
    bool closed = false;
    const std::string reply = c.read_to_close(&closed);
    EXPECT_TRUE(reply.starts_with("HTTP/1.1 200 ")) << reply;
    EXPECT_NE(reply.find("4\r\npart\r\n"), std::string::npos) << reply;
    // The zero-length chunk is what tells a client that a chunked body is complete. It must be
    // present after a normal return and absent after a throw.
    EXPECT_EQ(reply.ends_with("\r\n0\r\n\r\n"), ended) << reply;
    EXPECT_TRUE(closed);
  }
}

TEST(HttpServer, RefusesOversizedHeadsAndBodiesAndCloses) {
  ServerOptions options;
  options.limits.max_head_bytes = 1024;
  options.limits.max_body_bytes = 8;
  struct Case {
    std::string name;
    std::string request;
    int status;
  };
  // With caps of 1024 and 8 bytes, both heads are too long, the second without ever reaching its
  // blank line. A declared length of 9 is one over. 18446744073709551615 is the largest 64-bit
  // unsigned value, so a sum that included it would wrap to something small. In the chunked case
  // each chunk fits alone, but 5 + 5 = 10 does not, so the cap must apply to the running total.
  const std::vector<Case> cases = {
      {"long header", get("/", "X-Big: " + std::string(2000, 'a') + "\r\n"), 431},
      {"long head without end", "GET /" + std::string(4000, 'a'), 431},
      // Refused on the declared length alone: the body is never sent.
      {"declared body", "POST / HTTP/1.1\r\nHost: t\r\nContent-Length: 9\r\n\r\n", 413},
      {"huge declared body", "POST / HTTP/1.1\r\nHost: t\r\nContent-Length: 18446744073709551615\r\n\r\n", 413},
      {"chunked body", "POST / HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nabcde\r\n5\r\nfghij\r\n0\r\n\r\n",
       413},
  };
  auto handler = echo_handler();
  RunningServer rs(handler, options);
  for (const auto& c : cases) {
    RawConnection conn(rs.port());
    conn.send(c.request);
    bool closed = false;
    const std::string reply = conn.read_to_close(&closed);
    EXPECT_TRUE(reply.starts_with("HTTP/1.1 " + std::to_string(c.status) + " ")) << c.name << ": " << reply;
    EXPECT_TRUE(closed) << c.name;
  }
  // Every refusal happened before the handler was called, the chunked one included, although its
  // first 5 bytes were within the cap.
  EXPECT_EQ(handler->calls, 0);
  // At the limits exactly, the request goes through.
  RawConnection ok(rs.port());
  ok.send("POST / HTTP/1.1\r\nHost: t\r\nContent-Length: 8\r\n\r\n12345678");
  auto r = ok.read_response();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body(), "POST / 12345678");
}

TEST(HttpServer, RefusesEverySmugglingFramingWith400AndCloses) {
  // Leaves out the blank line so that framing headers can be appended; each use must add its own.
  const std::string post = "POST /s HTTP/1.1\r\nHost: t\r\n";
  const std::vector<testing::SmugglingCase> cases = testing::smuggling_cases("/s");
  auto handler = echo_handler();
  RunningServer rs(handler);
  for (const auto& c : cases) {
    RawConnection conn(rs.port());
    ASSERT_TRUE(conn.connected());
    conn.send(c.request);
    bool closed = false;
    const std::string reply = conn.read_to_close(&closed);
    EXPECT_TRUE(reply.starts_with("HTTP/1.1 400 ")) << c.name << ": " << reply;
    // The search starts at 1 to skip the status line at 0. A second match would mean that the
    // bytes behind the refused request had been read as another request.
    EXPECT_EQ(reply.find("HTTP/1.1", 1), std::string::npos) << c.name << ": more than one response";
    EXPECT_TRUE(closed) << c.name;
  }
  EXPECT_EQ(handler->calls, 0) << "a refused request reached the handler";

  // The plain forms of the same framings are served.
  RawConnection ok(rs.port());
  // One write carries a length-framed and a chunked request, so the second is answered correctly
  // only if the first body ends after exactly 5 bytes.
  ok.send(post + "Content-Length: 5\r\n\r\nhello" + post + "Transfer-Encoding: chunked\r\n\r\n2\r\nhi\r\n0\r\n\r\n");
  auto a = ok.read_response();
  auto b = ok.read_response();
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->body(), "POST /s hello");
  EXPECT_EQ(b->body(), "POST /s hi");
}

TEST(HttpServer, ClosesIdleKeepAliveConnectionsButNotSlowRequests) {
  ServerOptions options;
  // The slow handler below waits 600ms, four times this limit, so an idle clock that kept running
  // during a request would cut it off.
  options.idle_timeout = 150ms;
  auto handler = std::make_shared<FnHandler>([](ServerRequest& r, ResponseWriter& w) -> asio::awaitable<void> {
    if (r.target == "/slow") {
      // The timer suspends the coroutine on its own executor instead of blocking a thread, so the
      // server can go on running its timeouts meanwhile.
      asio::steady_timer t(co_await asio::this_coro::executor, 600ms);
      co_await t.async_wait(asio::use_awaitable);
    }
    ServerResponse out{200, {}, "done"};
    (void)co_await w.respond(std::move(out));
  });
  RunningServer rs(handler, options);
  RawConnection c(rs.port());
  // A handler busy past the idle limit still answers, and the connection
  // stays usable.
  c.send(get("/slow"));
  auto slow = c.read_response();
  ASSERT_TRUE(slow);
  EXPECT_EQ(slow->body(), "done");
  c.send(get("/fast"));
  ASSERT_TRUE(c.read_response());
  // Then silence: the server closes the connection.
  bool closed = false;
  EXPECT_EQ(c.read_to_close(&closed), "");
  EXPECT_TRUE(closed);
  // A connection that never sends anything is closed as well.
  RawConnection quiet(rs.port());
  EXPECT_EQ(quiet.read_to_close(&closed), "");
  EXPECT_TRUE(closed);
  // Polled, because the client can see the close before the server has dropped the connection from
  // its count.
  EXPECT_TRUE(eventually([&] { return rs.server().connection_count() == 0; }));
}

TEST(HttpServer, StreamsEachFlushedChunkAtOnce) {
  // Set by the client's callback and awaited by the handler. If flushed data were held back until
  // the end of the stream, the handler would wait in vain and record false in `waited_ok`.
  std::atomic<bool> first_seen{false};
  std::atomic<bool> waited_ok{false};
  auto handler = std::make_shared<FnHandler>([&](ServerRequest&, ResponseWriter& w) -> asio::awaitable<void> {
    Headers headers{{"Content-Type", "text/plain"}};
    (void)co_await w.start_stream(200, std::move(headers));
    (void)w.write("first;");
    (void)co_await w.flush();
    // The client must see the first chunk while the stream is still open.
    waited_ok = co_await wait_for_flag(first_seen);
    (void)w.write("second;");
    (void)w.write("third");
    (void)co_await w.flush();
    (void)co_await w.finish();
  });
  RunningServer rs(handler);
  asio::io_context io;
  HttpClient client(io);
  Request req;
  req.url = rs.url("/stream");
  std::string received;
  auto r = common::async::run_blocking(io, client.send_streaming(std::move(req), [&](std::string_view chunk) {
    received.append(chunk);
    // Searches everything received so far, not just this chunk, since the text may arrive split
    // across callbacks.
    if (received.find("first;") != std::string::npos) first_seen = true;
    return Result<void, NetError>{};
  }));
  ASSERT_TRUE(r) << r.error().to_string();
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->header("transfer-encoding"), "chunked");
  EXPECT_TRUE(waited_ok) << "the first chunk did not reach the client before the stream ended";
  // The handler wrote three pieces with two flushes; what counts is that the bytes arrive complete
  // and in order, however they were grouped.
  EXPECT_EQ(received, "first;second;third");
}

TEST(HttpServer, SseEventsReadBackThroughTheEventStreamParser) {
  std::atomic<bool> first_seen{false};
  std::atomic<bool> waited_ok{false};
  auto handler = std::make_shared<FnHandler>([&](ServerRequest&, ResponseWriter& w) -> asio::awaitable<void> {
    SseWriter sse(w);
    (void)co_await sse.start();
    // The fields are event, id, data and retry, in that order; SseEvent below orders them as
    // event, data, id and retry.
    const OutgoingEvent hello{"", "", "hello", std::nullopt};
    // The data mixes LF, CRLF and a lone CR. The event stream format treats each as a line end, so
    // the parser hands all of them back as LF.
    const OutgoingEvent update{"update", "7", "line one\nline two\r\nline three\rline four", 2500};
    // Sent although every field is empty, to check that it still reaches the reader as an event
    // and is not dropped.
    const OutgoingEvent empty{};
    (void)co_await sse.send(hello);
    // Waits before sending anything else, so the first event has to reach the client on the
    // strength of its own send, with no later write pushing it out.
    waited_ok = co_await wait_for_flag(first_seen);
    (void)co_await sse.comment("keep-alive");
    (void)co_await sse.send(update);
    (void)co_await sse.send(empty);
    (void)co_await sse.finish();
  });
  RunningServer rs(handler);
  asio::io_context io;
  HttpClient client(io);
  Request req;
  req.url = rs.url("/events");
  std::vector<SseEvent> events;
  auto r = common::async::run_blocking(io, stream_events(client, std::move(req), [&](const SseEvent& e) {
    events.push_back(e);
    first_seen = true;
  }));
  ASSERT_TRUE(r) << r.error().to_string();
  EXPECT_EQ(r->header("content-type"), "text/event-stream");
  EXPECT_TRUE(waited_ok) << "the first event was not flushed at once";
  // Three events for four sends: the comment line reaches the client but is not an event.
  ASSERT_EQ(events.size(), 3u);
  // An event sent without a type is reported as "message".
  EXPECT_EQ(events[0], (SseEvent{"message", "hello", "", std::nullopt}));
  EXPECT_EQ(events[1], (SseEvent{"update", "line one\nline two\nline three\nline four", "7", 2500}));
  // The last event carried no id of its own. It shows "7" because the parser keeps the last id it
  // saw for the events that follow.
  EXPECT_EQ(events[2], (SseEvent{"message", "", "7", std::nullopt}));
}

TEST(SseWriter, FormatsFieldsAndRefusesLineBreaksThatWouldStartNewFields) {
  auto text = format_event(OutgoingEvent{"tick", "42", "a\n\nb", 10});
  ASSERT_TRUE(text);
  // "a\n\nb" is three lines, so it becomes three data fields with an empty one in the middle.
  // Written raw, its blank line would have ended the event early.
  EXPECT_EQ(*text, "event: tick\nid: 42\nretry: 10\ndata: a\ndata: \ndata: b\n\n");
  // One bad event for each forbidden character: LF in the type, a lone CR in the id, and NUL in
  // the id.
  std::vector<OutgoingEvent> bad_events(3);
  bad_events[0].event = "x\ndata: injected";
  bad_events[1].id = "1\rretry: 1";
  // The explicit length keeps the NUL and the "b"; built from the bare literal, the string would
  // stop at "a".
  bad_events[2].id = std::string("a\0b", 3);
  for (const auto& bad : bad_events) {
    auto r = format_event(bad);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), NetError::Kind::InvalidRequest);
  }
}

TEST(HttpServer, DrainFinishesInFlightRequestsRefusesNewOnesAndClosesIdleOnes) {
  std::atomic<bool> entered{false};
  std::atomic<bool> release{false};
  auto handler = std::make_shared<FnHandler>([&](ServerRequest& r, ResponseWriter& w) -> asio::awaitable<void> {
    if (r.target == "/slow") {
      entered = true;
      co_await wait_for_flag(release);
    }
    ServerResponse out{200, {}, "finished " + r.target};
    (void)co_await w.respond(std::move(out));
  });
  RunningServer rs(handler);
  // Completing one request first leaves this connection in the keep-alive wait, the state a drain
  // may close at once.
  RawConnection idle(rs.port());
  idle.send(get("/warm"));
  ASSERT_TRUE(idle.read_response());
  RawConnection busy(rs.port());
  busy.send(get("/slow"));
  // The drain must not start until the handler is running, or /slow might not yet count as a
  // request in flight.
  ASSERT_TRUE(eventually([&] { return entered.load(); }));

  std::atomic<bool> drained{false};
  std::atomic<bool> all_ended{false};
  // The drain runs on the server's own io_context while the test goes on. The callback stores the
  // result before it raises `drained`, so whoever sees `drained` also sees the final `all_ended`.
  asio::co_spawn(rs.io(), rs.server().drain(20s), [&](std::exception_ptr, bool all) {
    all_ended = all;
    drained = true;
  });
  // The idle connection goes at once; new connections are refused.
  bool closed = false;
  EXPECT_EQ(idle.read_to_close(&closed), "");
  EXPECT_TRUE(closed);
  // Each poll opens a fresh connection, because the listener may close slightly after the idle
  // connection does.
  EXPECT_TRUE(eventually([&] { return !RawConnection(rs.port()).connected(); }));
  EXPECT_FALSE(drained) << "the drain ended with a request in flight";

  release = true;
  auto r = busy.read_response();
  ASSERT_TRUE(r) << "the in-flight request was cut off";
  EXPECT_EQ(r->body(), "finished /slow");
  // The request asked for no close, so this comes from the drain: the answer tells the client not
  // to send another request here.
  EXPECT_FALSE(r->keep_alive());
  EXPECT_EQ(busy.read_to_close(&closed), "");
  EXPECT_TRUE(closed);
  EXPECT_TRUE(eventually([&] { return drained.load(); }));
  EXPECT_TRUE(all_ended) << "every connection ended, yet the drain says the deadline came";
  // A second drain of an empty server has nothing to wait for.
  EXPECT_TRUE(common::async::run_blocking(rs.io(), rs.server().drain(0ms)));
}

TEST(HttpServer, DrainClosesWhatIsLeftAtTheDeadlineAndCancelsItsHandlers) {
  std::atomic<bool> entered{false};
  std::atomic<bool> release{false};
  std::atomic<int> live{0};
  auto handler = std::make_shared<FnHandler>([&](ServerRequest&, ResponseWriter& w) -> asio::awaitable<void> {
    LiveHandler counted(live);
    entered = true;
    // The 60s limit and a flag that stays down leave cancellation as the expected way out of this
    // wait.
    co_await wait_for_flag(release, 60s);
    ServerResponse out{200, {}, "late"};
    (void)co_await w.respond(std::move(out));
  });
  RunningServer rs(handler);
  RawConnection stuck(rs.port());
  stuck.send(get("/stuck"));
  ASSERT_TRUE(eventually([&] { return entered.load(); }));
  std::atomic<bool> drained{false};
  // Starts as true so that the false expected below can only have come from the drain's own
  // result.
  std::atomic<bool> all_ended{true};
  asio::co_spawn(rs.io(), rs.server().drain(100ms), [&](std::exception_ptr, bool all) {
    all_ended = all;
    drained = true;
  });
  EXPECT_TRUE(eventually([&] { return drained.load(); }));
  EXPECT_FALSE(all_ended) << "a connection was still open at the deadline";
  bool closed = false;
  // The client gets a bare close at the deadline, with no partial or substitute answer.
  EXPECT_EQ(stuck.read_to_close(&closed), "");
  EXPECT_TRUE(closed);
  // The handler stops at its wait, long before it would have given up.
  EXPECT_TRUE(eventually([&] { return live == 0 && rs.server().connection_count() == 0; }));
  // Lets a handler that is still waiting, should the check above have failed, go on to its end.
  release = true;
}

TEST(HttpServer, OverlappingDrainsEachKeepTheirOwnDeadline) {
  std::atomic<bool> entered{false};
  std::atomic<bool> release{false};
  auto handler = std::make_shared<FnHandler>([&](ServerRequest&, ResponseWriter& w) -> asio::awaitable<void> {
    entered = true;
    co_await wait_for_flag(release, 60s);
    ServerResponse out{200, {}, "finished"};
    (void)co_await w.respond(std::move(out));
  });
  // The cases are equal deadlines with an answer, a shorter second deadline and a shorter first
  // one. In the last two the request is never released, so the shorter deadline has to end it.
  struct Case {
    std::chrono::milliseconds first;
    std::chrono::milliseconds second;
    bool answered;  // the request in flight gets its answer
  };
  // A second drain neither cuts the first one's deadline short nor waits
  // out its own once every connection is gone.
  for (const Case& c : {Case{20s, 20s, true}, Case{20s, 50ms, false}, Case{50ms, 20s, false}}) {
    SCOPED_TRACE(std::to_string(c.first.count()) + "ms then " + std::to_string(c.second.count()) + "ms");
    entered = false;
    release = false;
    // Each case needs a new server, since a drained one no longer accepts connections. The handler
    // is shared, which is why its flags are reset first.
    RunningServer rs(handler);
    RawConnection busy(rs.port());
    busy.send(get("/slow"));
    ASSERT_TRUE(eventually([&] { return entered.load(); }));
    std::atomic<int> done{0};
    std::atomic<int> all_ended{0};
    // Shared by both drains. It adds to `all_ended` before raising `done`, so once `done` is 2
    // both results are in.
    const auto finished = [&](std::exception_ptr, bool all) {
      all_ended += all ? 1 : 0;
      ++done;
    };
    asio::co_spawn(rs.io(), rs.server().drain(c.first), finished);
    asio::co_spawn(rs.io(), rs.server().drain(c.second), finished);
    if (c.answered) {
      std::this_thread::sleep_for(100ms);
      EXPECT_EQ(done, 0) << "a drain ended with a request in flight";
      release = true;
      auto r = busy.read_response();
      ASSERT_TRUE(r) << "the in-flight request was cut off";
      EXPECT_EQ(r->body(), "finished");
    }
    // Five seconds is far below the 20s deadline present in each case, so the longer drain has to
    // return as soon as the last connection is gone.
    EXPECT_TRUE(eventually([&] { return done == 2; }, 5s));
    // When the request is answered, both drains see every connection end. Otherwise the one with
    // the 50ms deadline reports leftovers and the 20s one reports success, giving 1.
    EXPECT_EQ(all_ended, c.answered ? 2 : 1);
    release = true;
  }
}

TEST(HttpServer, HandlersMayTakeTheRequestApart) {
  // The handler keeps nothing of the request in place; what the server
  // decides from it (HEAD without body, keep-alive or close) still holds.
  auto handler = std::make_shared<FnHandler>([](ServerRequest& r, ResponseWriter& w) -> asio::awaitable<void> {
    const ServerRequest taken = std::move(r);
    // The replacement contradicts the real request: another method, HTTP/1.0 and the opposite
    // keep-alive. A server that consulted it after the handler ran would send a body to the HEAD
    // or make the wrong choice about closing.
    r = ServerRequest{};
    r.method = "POST";
    r.version = 10;
    r.keep_alive = !taken.keep_alive;
    ServerResponse out{200, {}, taken.method + " " + taken.body};
    (void)co_await w.respond(std::move(out));
  });
  struct Case {
    std::string request;
    bool head;
    std::string body;
    bool stays_open;
  };
  // The HEAD case expects an empty body although the handler supplies "HEAD ". The last two must
  // close even though the handler has switched keep_alive on.
  const std::vector<Case> cases = {
      {"POST /a HTTP/1.1\r\nHost: t\r\nContent-Length: 4\r\n\r\nbody", false, "POST body", true},
      {"HEAD /b HTTP/1.1\r\nHost: t\r\n\r\n", true, "", true},
      {"GET /c HTTP/1.0\r\n\r\n", false, "GET ", false},
      {get("/d", "Connection: close\r\n"), false, "GET ", false},
  };
  RunningServer rs(handler);
  for (const auto& c : cases) {
    RawConnection conn(rs.port());
    conn.send(c.request);
    auto r = conn.read_response(c.head);
    ASSERT_TRUE(r) << c.request;
    EXPECT_EQ(r->body(), c.body) << c.request;
    EXPECT_EQ(r->keep_alive(), c.stays_open) << c.request;
    if (c.stays_open) {
      conn.send(get("/again"));
      auto again = conn.read_response();
      ASSERT_TRUE(again) << c.request << ": a HEAD answer carried body bytes, or the connection closed";
      EXPECT_EQ(again->body(), "GET ");
    } else {
      bool closed = false;
      EXPECT_EQ(conn.read_to_close(&closed), "");
      EXPECT_TRUE(closed) << c.request;
    }
  }
}

TEST(HttpServer, CancelsTheHandlerOfEveryClientThatLeaves) {
  std::atomic<int> live{0};
  std::atomic<int> cancelled{0};
  std::atomic<int> finished{0};
  auto handler = std::make_shared<FnHandler>([&](ServerRequest& r, ResponseWriter& w) -> asio::awaitable<void> {
    LiveHandler counted(live);
    if (r.target == "/stream") {
      (void)co_await w.start_stream(200, {});
      (void)w.write("started");
      (void)co_await w.flush();
    }
    // An hour is far beyond the test's run, so in practice only cancellation ends the wait and
    // `finished` must stay 0.
    asio::steady_timer long_wait(co_await asio::this_coro::executor, 1h);
    try {
      co_await long_wait.async_wait(asio::use_awaitable);
    } catch (const boost::system::system_error& e) {
      if (e.code() == asio::error::operation_aborted) ++cancelled;
      // Rethrown so that cancellation goes on to unwind the handler; swallowing it would let the
      // code below count it as finished.
      throw;
    }
    ++finished;
  });
  RunningServer rs(handler);
  // Waiting for a whole response, or midway through a stream; leaving with
  // a FIN or a reset.
  constexpr int kRounds = 10;
  constexpr int kPerRound = 100;
  for (int round = 0; round < kRounds; ++round) {
    std::vector<std::unique_ptr<RawConnection>> clients;
    for (int i = 0; i < kPerRound; ++i) {
      clients.push_back(std::make_unique<RawConnection>(rs.port()));
      ASSERT_TRUE(clients.back()->connected());
      clients.back()->send(get(i % 2 == 0 ? "/wait" : "/stream"));
    }
    // All handlers must be running before any client leaves. A client gone before its request was
    // read might never start one, and the totals at the end would fall short.
    ASSERT_TRUE(eventually([&] { return live == kPerRound; })) << "round " << round << ": " << live << " handlers";
    // i % 2 picks the target and (i / 2) % 2 the way of leaving, so i = 0 to 3 covers all four
    // combinations and each round has 25 of every one.
    for (int i = 0; i < kPerRound; ++i) clients[i]->leave(/*reset=*/(i / 2) % 2 == 1);
    ASSERT_TRUE(eventually([&] { return live == 0; })) << "round " << round << ": " << live << " handlers left";
    ASSERT_TRUE(eventually([&] { return rs.server().connection_count() == 0; }))
        << "round " << round << ": " << rs.server().connection_count() << " connections left";
  }
  // 10 rounds of 100 clients give 1000. The count is complete here because a handler adds to
  // `cancelled` before its LiveHandler is destroyed, and each round waited for `live` to reach 0.
  EXPECT_EQ(cancelled, kRounds * kPerRound);
  EXPECT_EQ(finished, 0);
  EXPECT_EQ(handler->calls, kRounds * kPerRound);
}

TEST(HttpServer, AHandlerWhoseWaitsCannotBeCancelledStopsAtItsNextAwait) {
  std::atomic<int> live{0};
  std::atomic<bool> stopped{false};
  auto handler = std::make_shared<FnHandler>([&](ServerRequest&, ResponseWriter&) -> asio::awaitable<void> {
    LiveHandler counted(live);
    // A post has no cancellation of its own: only the coroutine's
    // cancellation state can end this loop.
    try {
      // Each pass gives the executor back before resuming, so the server can notice that the
      // client has left. The await after that throws operation_aborted and ends the loop.
      for (;;) co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
    } catch (const boost::system::system_error& e) {
      stopped = e.code() == asio::error::operation_aborted;
      throw;
    }
  });
  RunningServer rs(handler);
  RawConnection c(rs.port());
  c.send(get("/spin"));
  ASSERT_TRUE(eventually([&] { return live == 1; }));
  c.leave();
  EXPECT_TRUE(eventually([&] { return live == 0 && rs.server().connection_count() == 0; }));
  EXPECT_TRUE(stopped);
}

TEST(HttpServer, KeepsWhatTheClientPipelinesWhileAHandlerRuns) {
  std::atomic<bool> entered{false};
  std::atomic<bool> release{false};
  auto handler = std::make_shared<FnHandler>([&](ServerRequest& r, ResponseWriter& w) -> asio::awaitable<void> {
    if (r.target == "/slow") {
      entered = true;
      co_await wait_for_flag(release);
    }
    co_await testing::echo(r, w);
  });
  ServerOptions options;
  // 64 KiB is 65536 bytes: the 40960-byte body below fits, the 70000-byte one does not.
  options.limits.max_body_bytes = 64 * 1024;
  RunningServer rs(handler, options);
  // Sends /slow, then `pipelined` while its handler waits, then lets it go.
  const auto while_slow = [&](RawConnection& c, const std::string& pipelined) {
    entered = false;
    release = false;
    c.send(get("/slow"));
    ASSERT_TRUE(eventually([&] { return entered.load(); }));
    c.send(pipelined);
    // Time for the bytes to arrive while the handler still waits.
    std::this_thread::sleep_for(100ms);
    release = true;
    auto slow = c.read_response();
    ASSERT_TRUE(slow);
    EXPECT_EQ(slow->body(), "GET /slow ");
  };

  {
    // Requests and a body of several reads' worth, all answered in order.
    RawConnection c(rs.port());
    // Large enough that it should not arrive in a single read, so the server has to keep early
    // bytes and go on reading the rest from the socket in the right order.
    const std::string body(40 * 1024, 'b');
    while_slow(c, get("/second") + "POST /third HTTP/1.1\r\nHost: t\r\nContent-Length: " + std::to_string(body.size()) +
                      "\r\n\r\n" + body + get("/fourth"));
    for (const std::string& expected :
         std::vector<std::string>{"GET /second ", "POST /third " + body, "GET /fourth "}) {
      auto r = c.read_response();
      ASSERT_TRUE(r) << expected.substr(0, 20);
      EXPECT_EQ(r->body(), expected);
    }
  }
  {
    // "100 Continue" for a pipelined request waits for the answer before it.
    RawConnection c(rs.port());
    while_slow(c, "PUT /cont HTTP/1.1\r\nHost: t\r\nExpect: 100-continue\r\nContent-Length: 4\r\n\r\n");
    // while_slow has already read the whole /slow answer, so these must be the very next bytes on
    // the connection.
    EXPECT_EQ(c.read_exactly(25), "HTTP/1.1 100 Continue\r\n\r\n");
    c.send("body");
    auto r = c.read_response();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->body(), "PUT /cont body");
  }
  {
    // A pipelined request over the limits is refused once its turn comes.
    RawConnection c(rs.port());
    while_slow(c, "POST /big HTTP/1.1\r\nHost: t\r\nContent-Length: 70000\r\n\r\n" + std::string(70000, 'x'));
    bool closed = false;
    const std::string reply = c.read_to_close(&closed);
    EXPECT_TRUE(reply.starts_with("HTTP/1.1 413 ")) << reply;
    EXPECT_TRUE(closed);
  }
  // Three times /slow, plus /second, /third, /fourth and /cont. The refused /big adds nothing.
  EXPECT_EQ(handler->calls, 7);
}

TEST(HttpServer, TheBodyCapIsTheServersOwnOptionAndNothingCapsLower) {
  // Above the default cap, as a layer with 413s of its own sets it.
  ServerOptions options;
  options.limits.max_body_bytes = std::uint64_t{12} << 20;
  auto handler = std::make_shared<FnHandler>([](ServerRequest& r, ResponseWriter& w) -> asio::awaitable<void> {
    // Answers with the size and a mark for whether every byte is 'z', which checks the whole body
    // without echoing megabytes back.
    ServerResponse out{
        200, {}, std::to_string(r.body.size()) + (r.body.find_first_not_of('z') == std::string::npos ? " z" : " ?")};
    (void)co_await w.respond(std::move(out));
  });
  RunningServer rs(handler, options);
  // 9 MiB is 9437184 bytes, under the 12 MiB cap set above.
  const std::size_t size = std::size_t{9} << 20;
  const std::string body(size, 'z');
  std::string chunked;
  // Nine chunks of 1 MiB each; the size line is hexadecimal, and 100000 in hex is 1048576.
  for (std::size_t at = 0; at < size; at += 1 << 20) {
    chunked += "100000\r\n" + body.substr(at, 1 << 20) + "\r\n";
  }
  chunked += "0\r\n\r\n";
  RawConnection c(rs.port());
  c.send("POST /l HTTP/1.1\r\nHost: t\r\nContent-Length: " + std::to_string(size) + "\r\n\r\n" + body);
  auto by_length = c.read_response();
  ASSERT_TRUE(by_length);
  EXPECT_EQ(by_length->body(), std::to_string(size) + " z");
  // The same body by the other framing on the same connection, so the cap is checked both against
  // a declared length and against a running total.
  c.send("POST /c HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: chunked\r\n\r\n" + chunked);
  auto by_chunks = c.read_response();
  ASSERT_TRUE(by_chunks);
  EXPECT_EQ(by_chunks->body(), std::to_string(size) + " z");
  // One byte over the cap, 12582913, and declared only: the refusal must come without any of the
  // body.
  c.send("POST /over HTTP/1.1\r\nHost: t\r\nContent-Length: " + std::to_string((std::size_t{12} << 20) + 1) +
         "\r\n\r\n");
  bool closed = false;
  EXPECT_TRUE(c.read_to_close(&closed).starts_with("HTTP/1.1 413 "));
  EXPECT_TRUE(closed);
}

TEST(HttpServer, ListenReportsTheChosenPortAndRefusesATakenOne) {
  RunningServer rs(echo_handler());
  // A reported 0 would be useless to clients, since 0 in a listen call only asks the system to
  // choose a port.
  EXPECT_NE(rs.port(), 0);
  EXPECT_EQ(rs.server().port(), rs.port());
  asio::io_context io;
  HttpServer second(io, echo_handler());
  // Nothing runs this io_context, so listen has to do its work within the call and return the
  // failure as a value.
  auto taken = second.listen("127.0.0.1", rs.port());
  ASSERT_FALSE(taken);
  EXPECT_EQ(taken.error().kind(), NetError::Kind::Listen);
  // Made on the same object after a failed listen, so the first failure must not keep the second
  // call from reporting its own error.
  auto bad = second.listen("not an address", 0);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().kind(), NetError::Kind::Listen);
}

}  // namespace
}  // namespace quorvel::net::server
