/*
 * Tests server-sent events from the text of one frame up to a served route. The encoder and the
 * correlation id are checked with tables. The keep-alive tests drive a response body on a manual
 * clock, so its time passes only when a test steps it. The route tests run a real server with raw
 * clients, and judge the life of a stream by its open and end messages and by the release of its
 * source object.
 */
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <atomic>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "../common/async_test_util.hpp"
#include "../net/server/server_test_kit.hpp"
#include "common/async/clock.hpp"
#include "common/log.hpp"
#include "support/serving.hpp"
#include "vorda/channels/sse_routes.hpp"

namespace quorvel::vorda {
namespace {

namespace asio = boost::asio;
using common::async::ManualClock;
using common::async::testing::drain;
using net::server::testing::eventually;
using net::server::testing::RawConnection;
using testing::field;
using testing::loopback;
using testing::Serving;
using namespace std::chrono_literals;

SseEvent data_only(std::string data) {
  SseEvent e;
  e.data = std::move(data);
  return e;
}

TEST(EncodeSseEventTest, WritesEachFieldOnItsOwnLines) {
  struct Case {
    const char* what;
    SseEvent event;
    std::string text;
  };
  // An id must stay on one line, so its line breaks are removed and a\r\nb becomes ab. Data may
  // span lines, so x\ny becomes two data lines, which a client joins again.
  SseEvent full;
  full.id = "a\r\nb";
  full.event = "tick";
  full.data = "x\ny";
  SseEvent retry_only;
  retry_only.retry = 3000;
  SseEvent named_empty;
  named_empty.event = "e";
  SseEvent commented;
  commented.comment = "one\ntwo\n";
  SseEvent keep_alive;
  keep_alive.comment = "keep-alive";
  SseEvent comment_cr;
  // A client treats a bare CR as a line end. Copied as it is, the rest of this comment would be
  // read as an id field, so it has to get a comment prefix of its own.
  comment_cr.comment = "c\rid: 9";
  const Case cases[] = {
      {"every field cleaned and split", full, "id: ab\nevent: tick\ndata: x\ndata: y\n\n"},
      {"retry alone has no data line", retry_only, "retry: 3000\n\n"},
      {"a name with empty data has no data line", named_empty, "event: e\n\n"},
      {"empty data alone is one empty data line", data_only(""), "data: \n\n"},
      {"trailing CRs of a line go", data_only("a\r"), "data: a\n\n"},
      {"a final LF gives an empty last line", data_only("a\n"), "data: a\ndata: \n\n"},
      {"CRLF lines", data_only("a\r\nb"), "data: a\ndata: b\n\n"},
      {"a bare CR inside data ends a line", data_only("x\revent: admin"), "data: x\ndata: event: admin\n\n"},
      {"comment lines, the empty last one kept", commented, ": one\n: two\n: \n\n"},
      {"a bare CR inside a comment ends a line", comment_cr, ": c\n: id: 9\n\n"},
      {"the keep-alive frame", keep_alive, ": keep-alive\n\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(encode_sse_event(c.event), c.text) << c.what;
}

TEST(CorrelationIdTest, CorrelationThenRequestIdThenAFreshUuid) {
  struct Case {
    net::Headers headers;
    std::string expected;  // "" with uuid: a fresh UUID
    bool uuid = false;
  };
  // The correlation header wins even when it is listed second. A value with a control or non-ASCII
  // byte counts as absent, so c\x80 falls through to r. An empty value counts as present and is
  // returned empty, and blanks around a value are kept.
  const Case cases[] = {
      {{{"X-Request-Id", "abc"}}, "abc"},
      {{{"x-request-id", "r"}, {"X-Correlation-Id", "c"}}, "c"},
      {{{"x-correlation-id", "c\x80"}, {"x-request-id", "r"}}, "r"},
      {{{"x-correlation-id", ""}}, ""},
      {{{"x-correlation-id", " padded "}}, " padded "},
      {{}, "", true},
      {{{"x-correlation-id", "\x01"}, {"x-request-id", "\x7f"}}, "", true},
  };
  for (const Case& c : cases) {
    const std::string id = correlation_id_from_headers(c.headers);
    if (c.uuid) {
      // Stops here on a wrong length, because the lines below index into the string.
      ASSERT_EQ(id.size(), 36u);
      EXPECT_EQ(id[8], '-');
      EXPECT_EQ(id[14], '4');
    } else {
      EXPECT_EQ(id, c.expected);
    }
  }
}

// A source that hands out scripted events, each after its own delay on the
// test's clock; nothing more once the script is spent (then it ends, or
// with `endless` waits for ever).
class ScriptedSource final : public SseEventSource {
 public:
  // The clock is held by reference, so it must outlive the source.
  ScriptedSource(ManualClock& clock, std::vector<std::pair<std::chrono::seconds, std::string>> script, bool endless)
      : clock_(clock), script_(script.begin(), script.end()), endless_(endless) {}
  asio::awaitable<std::optional<SseEvent>> next() override {
    if (script_.empty()) {
      if (endless_) co_await clock_.sleep_for(std::chrono::hours(1000));
      co_return std::nullopt;
    }
    // Copies the entry out, because the next line removes it from the queue.
    auto [delay, data] = script_.front();
    // Removed before the wait, so a next() cancelled while waiting would lose its event for good.
    // That makes this source able to show whether a keep-alive gives up the pending wait or leaves
    // it running.
    script_.pop_front();
    co_await clock_.sleep_for(delay);
    co_return data_only(data);
  }

 private:
  ManualClock& clock_;
  std::deque<std::pair<std::chrono::seconds, std::string>> script_;
  bool endless_;
};

class RecordingSink final : public BodySink {
 public:
  asio::awaitable<Result<void, net::NetError>> send(std::string_view bytes) override {
    // Makes a copy, as the view need not stay valid after the call. The sink always reports
    // success, so the body never sees a client leave here.
    frames.emplace_back(bytes);
    co_return Result<void, net::NetError>{};
  }
  std::vector<std::string> frames;
};

// Owns the clock and the sink that the body works with. The tests declare the body after the
// harness, so the body is destroyed first, while both still exist.
struct KeepAliveHarness {
  asio::io_context io;
  ManualClock clock;
  std::shared_ptr<common::log::CaptureSink> logs = common::log::CaptureSink::install();
  RecordingSink sink;

  std::shared_ptr<std::optional<std::monostate>> run(std::vector<std::pair<std::chrono::seconds, std::string>> script,
                                                     bool endless, BodyProducer& body) {
    // Stored in the caller's variable because the coroutine started below is usually still
    // suspended when run returns; the producer has to live as long as that, and a test can drop it
    // when it chooses.
    body = sse_keepalive_stream(SseStreamGuard("cid", "/ticks"), std::make_shared<ScriptedSource>(clock, script, endless),
                                ": keep-alive\n\n", clock);
    auto done = common::async::testing::start(io, body(sink));
    // Lets the body reach its first wait, so a later step of the clock finds something to wake.
    drain(io);
    return done;
  }
  void step(std::chrono::seconds d) {
    // Advancing the clock only makes waits due; the drain then runs the coroutines that write the
    // frames the tests look at.
    clock.advance(d);
    drain(io);
  }
};

TEST(SseKeepAliveTest, SilenceGetsAKeepAliveAndTheEventWaitedForStillComes) {
  KeepAliveHarness h;
  BodyProducer body;
  auto done = h.run({{20s, "late"}}, false, body);
  // Traced on the clock: at 14 s nothing has been sent, at 15 s the keep-alive goes out, and 5 s
  // later, at 20 s, the event follows.
  h.step(14s);
  EXPECT_TRUE(h.sink.frames.empty());
  h.step(1s);
  EXPECT_EQ(h.sink.frames, (std::vector<std::string>{": keep-alive\n\n"}));
  h.step(5s);  // the event, due at 20 s, was not lost to the keep-alive
  EXPECT_EQ(h.sink.frames, (std::vector<std::string>{": keep-alive\n\n", "data: late\n\n"}));
  EXPECT_TRUE(done->has_value());  // then the stream ended
  // The stream guard went into the producer, so the producer is dropped before the end message is
  // counted.
  body = nullptr;
  EXPECT_EQ(h.logs->find("vorda.sse.stream.end").size(), 1u);
}

TEST(SseKeepAliveTest, AStreamYieldingEveryFiveSecondsNeverGetsAKeepAlive) {
  KeepAliveHarness h;
  BodyProducer body;
  auto done = h.run({{5s, "1"}, {5s, "2"}, {5s, "3"}, {5s, "4"}}, false, body);
  // The steps add up to 20 s, more than the 15 s after which silence gets a keep-alive. None is
  // sent, so the silence is measured from the last event and not from the start of the stream.
  for (int i = 0; i < 4; ++i) h.step(5s);
  EXPECT_EQ(h.sink.frames, (std::vector<std::string>{"data: 1\n\n", "data: 2\n\n", "data: 3\n\n", "data: 4\n\n"}));
  EXPECT_TRUE(done->has_value());
}

TEST(SseKeepAliveTest, AnEndlessSilentStreamKeepsSendingKeepAlives) {
  KeepAliveHarness h;
  BodyProducer body;
  auto done = h.run({}, true, body);
  // 45 s of silence in steps of 15 s gives three keep-alives: each one starts a new period, and
  // the body stays unfinished.
  for (int i = 0; i < 3; ++i) h.step(15s);
  EXPECT_EQ(h.sink.frames.size(), 3u);
  EXPECT_FALSE(done->has_value());
}

// A factory of `count` events, one every `gap`, then the end (0: never
// ends); it journals each context it was given.
struct Ticks {
  std::mutex mu;
  std::vector<SseConnectionContext> contexts;
  SseStreamFactory factory(int count, std::chrono::milliseconds gap) {
    return std::make_shared<const SseStreamFactoryFn>([this, count, gap](SseConnectionContext context) -> SseStream {
      {
        // The contexts are added while a server is running and read by the test, so both sides
        // take the lock. The scope releases it before the source is built.
        std::lock_guard lock(mu);
        contexts.push_back(context);
      }
      class Source final : public SseEventSource {
       public:
        Source(int count, std::chrono::milliseconds gap) : count_(count), gap_(gap) {}
        asio::awaitable<std::optional<SseEvent>> next() override {
          // Ends after count_ events. With a count of 0 the first condition is false, so the
          // stream never ends by itself.
          if (count_ > 0 && sent_ == count_) co_return std::nullopt;
          asio::steady_timer timer(co_await asio::this_coro::executor, gap_);
          co_await timer.async_wait(asio::use_awaitable);
          SseEvent e;
          // Raised before use, so ids begin at 1: a count of 2 gives ids 1 and 2, and the third
          // call ends the stream.
          e.id = std::to_string(++sent_);
          e.data = "tick";
          co_return e;
        }

       private:
        int count_;
        std::chrono::milliseconds gap_;
        int sent_ = 0;
      };
      return std::make_shared<Source>(count, gap);
    });
  }
};

TEST(SseRouteTest, ServesTheFactorysEventsWithTheirHeadersAndLogsOpenAndEnd) {
  auto logs = common::log::CaptureSink::install();
  Ticks ticks;
  Vorda vorda = loopback();
  ASSERT_TRUE(vorda.register_sse("/ticks", ticks.factory(2, 10ms)));
  EXPECT_EQ(logs->find("SSE route registered").size(), 1u);
  Serving serving(std::move(vorda));
  const std::uint16_t port = serving.wait_port(*logs);
  ASSERT_NE(port, 0);
  RawConnection c(port);
  // There is no correlation header, so the request id abc should become the correlation id.
  // Connection: close makes the response end with the stream.
  c.send("GET /ticks HTTP/1.1\r\nHost: x\r\nX-Request-Id: abc\r\nLast-Event-ID: 42\r\nConnection: close\r\n\r\n");
  auto r = c.read_response();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->result_int(), 200);
  EXPECT_EQ((*r)["content-type"], "text/event-stream");
  EXPECT_EQ((*r)["cache-control"], "no-cache");
  EXPECT_EQ((*r)["x-accel-buffering"], "no");
  EXPECT_EQ(r->body(), "id: 1\ndata: tick\n\nid: 2\ndata: tick\n\n");
  {
    std::lock_guard lock(ticks.mu);
    ASSERT_EQ(ticks.contexts.size(), 1u);
    EXPECT_EQ(ticks.contexts[0].correlation_id, "abc");
    EXPECT_EQ(ticks.contexts[0].last_event_id, "42");
  }
  // The client may have read the whole body before the server logs the end, so the message is
  // waited for.
  ASSERT_TRUE(eventually([&] { return logs->find("vorda.sse.stream.end").size() == 1; }));
  const auto opened = logs->find("vorda.sse.connection.open");
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(field(opened[0], "correlation_id"), "abc");
  EXPECT_EQ(field(opened[0], "path"), "/ticks");
  EXPECT_EQ(field(logs->find("vorda.sse.stream.end")[0], "correlation_id"), "abc");
}

TEST(SseRouteTest, AClientLeavingMidStreamEndsItExactlyOnce) {
  auto logs = common::log::CaptureSink::install();
  Ticks ticks;
  Vorda vorda = loopback();
  ASSERT_TRUE(vorda.register_sse("/feed/{room}", ticks.factory(0, 5ms)));
  Serving serving(std::move(vorda));
  const std::uint16_t port = serving.wait_port(*logs);
  {
    RawConnection c(port);
    c.send("GET /feed/lobby HTTP/1.1\r\nHost: x\r\n\r\n");
    // The count has to reach past the response headers into the frames, so the client leaves when
    // events are already flowing.
    EXPECT_NE(c.read_exactly(200).find("data: tick"), std::string::npos);
    c.leave(/*reset=*/true);
  }
  ASSERT_TRUE(eventually([&] { return logs->find("vorda.sse.stream.end").size() == 1; }));
  // The wait above is satisfied by the first end message; this pause gives a second one time to
  // appear before the count is taken again.
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(logs->find("vorda.sse.stream.end").size(), 1u);
  std::lock_guard lock(ticks.mu);
  EXPECT_FALSE(ticks.contexts[0].last_event_id.has_value());
  // The request carried no identifier, so the context holds a fresh UUID of 36 characters.
  EXPECT_EQ(ticks.contexts[0].correlation_id.size(), 36u);
}

// A stream that never yields: each wait is on a timer of its own, which
// only a cancellation ends. Its release is counted.
class SilentSource final : public SseEventSource {
 public:
  explicit SilentSource(std::shared_ptr<std::atomic<int>> released) : released_(std::move(released)) {}
  // Runs when the last owner lets go of the source, so the counter shows that neither the body nor
  // a pending wait still holds it.
  ~SilentSource() override { released_->fetch_add(1); }
  asio::awaitable<std::optional<SseEvent>> next() override {
    asio::steady_timer forever(co_await asio::this_coro::executor, std::chrono::hours(1000));
    co_await forever.async_wait(asio::use_awaitable);
    co_return std::nullopt;
  }

 private:
  std::shared_ptr<std::atomic<int>> released_;
};

TEST(SseRouteTest, AClientLeavingASilentStreamReleasesTheStream) {
  auto logs = common::log::CaptureSink::install();
  auto released = std::make_shared<std::atomic<int>>(0);
  Vorda vorda = loopback();
  ASSERT_TRUE(vorda.register_sse(
      "/silent", std::make_shared<const SseStreamFactoryFn>([released](SseConnectionContext) -> SseStream {
        // Each connection gets a source of its own, so each round should raise the counter by
        // exactly one.
        return std::make_shared<SilentSource>(released);
      })));
  Serving serving(std::move(vorda));
  const std::uint16_t port = serving.wait_port(*logs);
  ASSERT_NE(port, 0);
  for (bool reset : {false, true}) {
    // Both counts are taken before connecting, because the log and the counter carry over from the
    // first round to the second.
    const int before = released->load();
    const std::size_t opened = logs->find("vorda.sse.connection.open").size();
    {
      RawConnection c(port);
      c.send("GET /silent HTTP/1.1\r\nHost: x\r\n\r\n");
      ASSERT_TRUE(eventually([&] { return logs->find("vorda.sse.connection.open").size() == opened + 1; }));
      std::this_thread::sleep_for(50ms);  // the body is waiting for the stream now
      c.leave(reset);
    }
    // The server cancels the body when its client goes; the stream's wait
    // is cancelled with it, so nothing keeps the stream.
    EXPECT_TRUE(eventually([&] { return released->load() == before + 1; })) << "reset=" << reset;
  }
}

TEST(SseRouteTest, BadPathsAreRefusedAndAClashFailsThePlatformBuild) {
  Ticks ticks;
  Vorda vorda = vorda_default_state();
  // An empty path, one without a leading slash, and the colon and star forms of parameters are
  // refused; the form with braces is the one accepted above.
  for (const char* bad : {"", "ticks", "/a/:id", "/a/*rest"}) {
    EXPECT_FALSE(vorda.register_sse(bad, ticks.factory(1, 1ms))) << bad;
  }
  // A refused path leaves no entry behind.
  EXPECT_TRUE(vorda.sse_routes.empty());
  // Registering succeeds because only the path's form is checked here. The clash appears when the
  // router is built, so a caller must check that result too.
  ASSERT_TRUE(vorda.register_sse("/events/stream", ticks.factory(1, 1ms)));
  auto built = vorda.router();
  ASSERT_FALSE(built);
  EXPECT_EQ(built.error().kind(), VordaError::Kind::RouteConflict) << built.error().to_string();
}

}  // namespace
}  // namespace quorvel::vorda
