/*
 * Drives the event stream route through its router and records what it would send to a client. A
 * request subscribes and returns a Response whose stream function writes the body, and running
 * that function sends one frame per accepted event, with keep-alives in the quiet spells.
 * StreamRig holds the bus, the router, a manual clock and a recording sink, and drains the
 * io_context after each step, so the results do not depend on real time. Its request() and
 * start_body() are separate so that a test can publish between the answer and the start of the
 * body.
 */
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "../common/async_test_util.hpp"
#include "common/async/clock.hpp"
#include "common/log.hpp"
#include "core/value/json.hpp"
#include "vorda/events/events_router.hpp"

namespace quorvel::vorda {
namespace {

namespace asio = boost::asio;
using common::async::testing::drain;
using common::async::testing::start;
using Event = VordaEvent;
using namespace std::chrono_literals;

// Keeps the bytes of each send as a separate chunk. The tests compare the chunk list itself, so a
// frame has to be written in one send, and splitting it would fail them even if the joined bytes
// were the same.
class RecordingSink : public BodySink {
 public:
  asio::awaitable<Result<void, net::NetError>> send(std::string_view bytes) override {
    // Fails before recording anything, so chunks holds only what was delivered.
    if (gone) co_return Err(net::NetError::make(net::NetError::Kind::Transport, "client gone"));
    chunks.emplace_back(bytes);
    co_return Result<void, net::NetError>();
  }
  std::vector<std::string> chunks;
  bool gone = false;
};

// One bus, its router with the keep-alive on a manual clock, and at most
// one stream read into a recording sink, all driven step by step.
struct StreamRig {
  explicit StreamRig(std::size_t capacity = 16) : bus(EventBus::make(capacity).value()) {
    // The router is given the address of the rig's own clock. That clock is declared before the
    // router, so it is constructed earlier and destroyed later.
    router.emplace(events_router(*bus, {.keep_alive_interval = 15s, .clock = &clock}));
  }
  // Closes the channel and drains while the context and the sink still exist, so a body that is
  // still waiting can finish before the members it uses are destroyed.
  ~StreamRig() { end_channel(); }

  Response call(std::string method, std::string target) {
    Request request;
    request.method = std::move(method);
    request.target = std::move(target);
    auto answered = start(io, router->call(std::move(request)));
    drain(io);
    EXPECT_TRUE(answered->has_value());
    // If the call has not completed, the check above records the failure and an empty Response is
    // returned, so an unset result is never dereferenced.
    return answered->has_value() ? std::move(**answered) : Response{};
  }
  // Answers GET `target`; the body starts only with start_body().
  void request(std::string target) { response = call("GET", std::move(target)); }
  void start_body() {
    // Guards the call below, since invoking an empty function would throw. On failure body stays
    // null, which body_done() reports as not done.
    ASSERT_TRUE(response.stream);
    // The stream function stays in the response member while the coroutine it started is running.
    // A local Response would be gone when this function returns.
    body = start(io, response.stream(sink));
    drain(io);
  }
  void open(std::string target) {
    request(std::move(target));
    start_body();
  }
  bool body_done() const { return body && body->has_value(); }
  // Every handle of the bus gone (the router holds one).
  void end_channel() {
    // The router holds a handle of its own, so dropping just the bus would leave the channel open
    // and the body waiting.
    router.reset();
    bus.reset();
    drain(io);
  }
  // Drains after each event, so a running body keeps up with the bus. Before start_body() nothing
  // reads, and events gather in the ring, which the lag test uses.
  void publish(Event event) {
    bus->publish(std::move(event));
    drain(io);
  }
  void advance(std::chrono::nanoseconds d) {
    clock.advance(d);
    drain(io);
  }

  common::async::ManualClock clock;
  asio::io_context io;
  std::optional<EventBus> bus;
  std::optional<Router> router;
  RecordingSink sink;
  Response response;
  std::shared_ptr<std::optional<std::monostate>> body;
};

// Builds the expected frame from the event's own type and JSON, ending with the empty line that
// closes an event in a server-sent stream. This cannot show a mistake in the JSON itself, so one
// test below spells out complete frames.
std::string frame(const Event& event) {
  return "event: " + std::string(event.event_type()) + "\ndata: " + core::json::write(event_to_json(event)) + "\n\n";
}

// A line starting with a colon is a comment in the server-sent events format. Clients ignore it,
// so it keeps the connection busy without producing an event.
constexpr std::string_view kKeepAlive = ": keep-alive\n\n";

Event tick(int i, std::string type = "tick") { return Event::Custom{std::move(type), core::Value(i)}; }

TEST(EventStreamTest, AnswersAStreamOrRefusesTheQueryWithoutOne) {
  struct Case {
    std::string method;
    std::string target;
    int status;
    std::string body;  // checked when not streamed
  };
  // Only event_type has to be unique: "other" may repeat. A repeat is refused even when both
  // values are equal, and a bare "event_type" without "=" counts as one occurrence.
  const Case cases[] = {
      {"GET", "/events/stream", 200, ""},
      {"GET", "/events/stream?event_type=a&other=1&other=2", 200, ""},
      {"GET", "/events/stream?event_type=a&event_type=b", 400,
       "Failed to deserialize query string: duplicate field `event_type`"},
      {"GET", "/events/stream?event_type=a&event_type=a", 400,
       "Failed to deserialize query string: duplicate field `event_type`"},
      {"GET", "/events/stream?event_type&event_type=", 400,
       "Failed to deserialize query string: duplicate field `event_type`"},
      {"HEAD", "/events/stream", 200, ""},
      {"POST", "/events/stream", 405, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method + " " + c.target);
    StreamRig rig;
    const Response r = rig.call(c.method, c.target);
    EXPECT_EQ(r.status, c.status);
    // HEAD is expected to carry a stream function just like GET. The refused requests must have
    // none.
    EXPECT_EQ(static_cast<bool>(r.stream), c.status == 200);
    if (c.status == 200) {
      EXPECT_EQ(r.header("content-type"), "text/event-stream");
      EXPECT_EQ(r.header("cache-control"), "no-cache");
      EXPECT_TRUE(r.body.empty());
    } else if (c.status == 400) {
      EXPECT_EQ(r.body, c.body);
    } else {
      EXPECT_EQ(r.header("allow"), "GET,HEAD");
    }
  }
}

TEST(EventStreamTest, StreamsTheEventsOfTheRequestedTypeOnly) {
  const Event called = Event::HandlerCalled{"echo", "r-1", *common::time::UtcDateTime::from_civil(2026, 1, 2)};
  const Event failed = Event::HandlerError{"echo", "r-1", "boom", *common::time::UtcDateTime::from_civil(2026, 1, 2)};
  // This event's type is the empty string. "?event_type=" has to select exactly such events, while
  // leaving the parameter out selects everything.
  const Event untyped = tick(1, "");
  const Event x = Event::Custom{"x", core::Value()};
  const Event custom_failed = tick(2, "handler_error");
  const std::vector<Event> published = {called, failed, untyped, x, custom_failed};

  struct Case {
    std::string query;
    std::vector<Event> streamed;
  };
  // The name is percent-decoded before matching, so "handler%5Ferror" works like "handler_error",
  // and the case has to agree. Filtering goes by type name, so the custom event called
  // "handler_error" is streamed along with the real one.
  const Case cases[] = {
      {"", published},
      {"?event_type=handler_error", {failed, custom_failed}},
      {"?event_type=handler%5Ferror&other=x", {failed, custom_failed}},
      {"?event_type=", {untyped}},
      {"?event_type=Handler_Error", {}},
      {"?event_type=x", {x}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    StreamRig rig;
    rig.open("/events/stream" + c.query);
    for (const auto& e : published) rig.publish(e);
    std::vector<std::string> expected;
    for (const auto& e : c.streamed) expected.push_back(frame(e));
    EXPECT_EQ(rig.sink.chunks, expected);
    // Each stream gets exactly one keep-alive here, including the one whose filter matched
    // nothing. That also shows no late event was still on its way.
    rig.advance(15s);  // nothing but keep-alives besides
    expected.emplace_back(kKeepAlive);
    EXPECT_EQ(rig.sink.chunks, expected);
  }
}

TEST(EventStreamTest, ACustomEventIsOneEventLineOneDataLineAndAnEmptyLine) {
  StreamRig rig;
  rig.open("/events/stream");
  rig.publish(Event::Custom{"x", core::Value()});
  // The line break inside the note is written as the two characters \n by JSON, so the frame keeps
  // a single data line.
  rig.publish(Event::Custom{"order.created", core::json::read(R"({"note":"two\nlines"})").value()});
  EXPECT_EQ(rig.sink.chunks,
            (std::vector<std::string>{
                "event: x\ndata: {\"Custom\":{\"event_type\":\"x\",\"payload\":null},\"type\":\"x\"}\n\n",
                "event: order.created\ndata: {\"Custom\":{\"event_type\":\"order.created\",\"payload\":"
                "{\"note\":\"two\\nlines\"}},\"type\":\"order.created\"}\n\n",
            }));
}

// The keep-alive comes once the interval passes without a frame; a frame
// restarts it, an event the stream skips does not.
TEST(EventStreamTest, KeepAliveAfterFifteenSecondsWithoutAFrame) {
  StreamRig rig;
  rig.open("/events/stream?event_type=keep");
  // One nanosecond short of the interval nothing is sent, and the next nanosecond brings the
  // keep-alive. This pins the limit at exactly 15 s.
  rig.advance(15s - 1ns);
  EXPECT_TRUE(rig.sink.chunks.empty());
  rig.advance(1ns);
  EXPECT_EQ(rig.sink.chunks, (std::vector<std::string>{std::string(kKeepAlive)}));

  // Times from the start: keep-alive at 15 s, frame at 20 s, skipped event at 30 s, next
  // keep-alive at 35 s. Without a restart by the frame it would come at 30 s, and with a restart
  // by the skipped event at 45 s.
  rig.advance(5s);
  rig.publish(tick(1, "keep"));  // 20 s: the timer restarts
  rig.advance(10s);
  rig.publish(tick(2, "other"));  // skipped: no restart
  rig.advance(5s - 1ns);
  EXPECT_EQ(rig.sink.chunks.size(), 2u);
  rig.advance(1ns);  // 35 s
  EXPECT_EQ(rig.sink.chunks,
            (std::vector<std::string>{std::string(kKeepAlive), frame(tick(1, "keep")), std::string(kKeepAlive)}));
  // A keep-alive restarts the interval too, so the next one is due 15 s later, at 50 s.
  rig.advance(15s);
  EXPECT_EQ(rig.sink.chunks.size(), 4u);
  EXPECT_EQ(rig.sink.chunks.back(), kKeepAlive);
}

TEST(EventStreamTest, SubscribesWhileHandlingTheRequest) {
  StreamRig rig;
  rig.publish(tick(0));  // before the request: never seen
  rig.request("/events/stream");
  // The subscription has to exist once the request is answered. If it were made when the body
  // starts, tick 1 would be lost in between without any sign.
  rig.publish(tick(1));  // after the answer, before the body runs
  rig.start_body();
  rig.publish(tick(2));
  EXPECT_EQ(rig.sink.chunks, (std::vector<std::string>{frame(tick(1)), frame(tick(2))}));
}

TEST(EventStreamTest, ALaggingStreamLogsAtDebugAndGoesOnWithWhatIsLeft) {
  auto logs = common::log::CaptureSink::install();
  StreamRig rig(2);
  rig.request("/events/stream");
  // The body has not started, so five events meet a ring of two. Ticks 0 to 2 are overwritten, and
  // the body begins with the lag and then sends 3 and 4.
  for (int i = 0; i < 5; ++i) rig.publish(tick(i));
  rig.start_body();
  EXPECT_EQ(rig.sink.chunks, (std::vector<std::string>{frame(tick(3)), frame(tick(4))}));
  const auto lagged = logs->find("SSE subscriber lagged behind, skipping missed events");
  ASSERT_EQ(lagged.size(), 1u);
  EXPECT_EQ(lagged[0].level, common::log::Level::Debug);
  EXPECT_EQ(lagged[0].target, "quorvel_vorda::events::sse");
  EXPECT_TRUE(lagged[0].fields.empty());
  // The lag costs the client the missed events but not the connection.
  EXPECT_FALSE(rig.body_done());
}

// A line break in an event name would end the field early and let the
// rest of the name forge fields of its own.
TEST(EventStreamTest, ACustomTypeHoldingALineBreakIsNeverWritten) {
  auto logs = common::log::CaptureSink::install();
  StreamRig rig;
  rig.open("/events/stream");
  rig.publish(tick(1, "evil\ndata: forged"));
  // A lone carriage return also ends a line in this format, so checking for "\n" alone would not
  // be enough.
  rig.publish(tick(2, "cr\r"));
  // The ordinary event afterwards shows that a refused name drops just its own frame and leaves
  // the stream running.
  rig.publish(tick(3));
  EXPECT_EQ(rig.sink.chunks, (std::vector<std::string>{frame(tick(3))}));
  const auto skipped = logs->find("failed to serialize VordaEvent for SSE");
  ASSERT_EQ(skipped.size(), 2u);
  for (const auto& warning : skipped) {
    EXPECT_EQ(warning.level, common::log::Level::Warn);
    EXPECT_EQ(warning.target, "quorvel_vorda::events::sse");
    ASSERT_EQ(warning.fields.size(), 1u);
    EXPECT_EQ(warning.fields[0].key, "error");
    EXPECT_NE(warning.fields[0].value.find("line break in an event type"), std::string::npos) << warning.fields[0].value;
  }
}

TEST(EventStreamTest, TheBodyEndsWithTheChannelOrWhenTheClientIsGone) {
  {
    StreamRig rig;
    rig.open("/events/stream");
    rig.publish(tick(1));
    EXPECT_FALSE(rig.body_done());
    rig.end_channel();
    EXPECT_TRUE(rig.body_done());
    EXPECT_EQ(rig.sink.chunks, (std::vector<std::string>{frame(tick(1))}));
  }
  {
    StreamRig rig;
    rig.open("/events/stream");
    // Setting the flag wakes nothing. The body notices only when its next send fails, which is why
    // an event has to follow.
    rig.sink.gone = true;
    rig.publish(tick(1));  // the frame cannot be sent
    EXPECT_TRUE(rig.body_done());
  }
  {
    StreamRig rig;
    rig.open("/events/stream");
    rig.sink.gone = true;
    // On a quiet bus the keep-alive is the only send, so it is what reveals that the client has
    // left. Without it the body would wait until the next accepted event or the end of the
    // channel.
    rig.advance(15s);  // nor can the keep-alive
    EXPECT_TRUE(rig.body_done());
  }
}

}  // namespace
}  // namespace quorvel::vorda
