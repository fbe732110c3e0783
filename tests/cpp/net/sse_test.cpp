/*
 * Checks how a byte stream is turned into events, first on the parser alone and then through a
 * streamed HTTP response. The table cases run twice, whole and one byte at a time, so parser state
 * must survive a cut at any position. Separate tests pin a CR at a chunk end and the cap on held
 * bytes. The stream tests use a local fake server and drive the client's coroutine with
 * run_blocking. They destroy the client before running the io_context a last time, so its leftover
 * handlers finish while the context and server still exist.
 */
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include <string>
#include <vector>

#include "common/async/run_blocking.hpp"
#include "net/sse.hpp"
#include "net/support/fake_http_server.hpp"

namespace quorvel::net {
namespace {

using namespace std::chrono_literals;

// The default type is the one an event has when the stream names none. The retry value keeps its
// default, and with_retry sets it where a case needs one.
SseEvent ev(std::string data, std::string id = "", std::string type = "message") {
  SseEvent e;
  e.data = std::move(data);
  e.id = std::move(id);
  e.type = std::move(type);
  return e;
}

// Uses EXPECT because gtest's ASSERT macros cannot be used in a function that returns a value.
std::vector<SseEvent> parse_whole(std::string_view stream) {
  SseParser p;
  std::vector<SseEvent> out;
  EXPECT_TRUE(p.feed(stream, out));
  return out;
}

// Cuts fall inside the BOM, inside CR LF pairs and inside field names, so nothing may depend on a
// line arriving in one piece.
std::vector<SseEvent> parse_bytewise(std::string_view stream) {
  SseParser p;
  std::vector<SseEvent> out;
  for (char c : stream) EXPECT_TRUE(p.feed(std::string_view(&c, 1), out));
  return out;
}

// The name also becomes part of the test's name, so names must still differ once their punctuation
// is replaced.
struct SseCase {
  std::string name;
  std::string stream;
  std::vector<SseEvent> events;
};

class SseParse : public ::testing::TestWithParam<SseCase> {};

TEST_P(SseParse, GivesTheEventsWholeAndByteByByte) {
  const auto& c = GetParam();
  EXPECT_EQ(parse_whole(c.stream), c.events) << c.name;
  EXPECT_EQ(parse_bytewise(c.stream), c.events) << c.name;
}

SseEvent with_retry(SseEvent e, std::uint64_t retry) {
  e.retry = retry;
  return e;
}

// "data" without a colon adds an empty line: one gives "", two joined by LF give "\n". The BOM
// literals are split before "data" because the hex escape would otherwise take in the letters d
// and a. The NUL case passes its length, 32, since a plain C string would end at the NUL.
INSTANTIATE_TEST_SUITE_P(
    Cases, SseParse,
    ::testing::Values(
        SseCase{"mixed line ends and a comment", "data: a\ndata: b\n\n: note\r\nid: 7\r\ndata: x\r\n\r\n",
                {ev("a\nb"), ev("x", "7")}},
        SseCase{"CR alone ends lines", "data: one\rdata:two\r\r", {ev("one\ntwo")}},
        SseCase{"leading BOM is skipped", "\xEF\xBB\xBF" "data: x\n\n", {ev("x")}},
        SseCase{"a second BOM is data of a field name", "\xEF\xBB\xBF\xEF\xBB\xBF" "data: x\n\n", {}},
        SseCase{"only one leading space is removed", "data:  two spaces\n\n", {ev(" two spaces")}},
        SseCase{"field without colon has an empty value", "data\n\ndata\ndata\n\n", {ev(""), ev("\n")}},
        SseCase{"event type, reset after dispatch", "event: add\ndata: 1\n\ndata: 2\n\n",
                {ev("1", "", "add"), ev("2")}},
        SseCase{"id persists and can be cleared", "id: 5\ndata: a\n\ndata: b\n\nid\ndata: c\n\n",
                {ev("a", "5"), ev("b", "5"), ev("c", "")}},
        SseCase{"id with NUL is ignored", std::string("id: 1\ndata: a\n\nid: 2\0x\ndata: b\n\n", 32),
                {ev("a", "1"), ev("b", "1")}},
        SseCase{"no data, no event", "event: ping\n\nid: 3\n\n: just a comment\n\n", {}},
        SseCase{"unknown fields are ignored", "foo: bar\ndata: d\nDATA: no\n\n", {ev("d")}},
        SseCase{"retry of digits only", "retry: 1500\ndata: a\n\nretry: 15x\ndata: b\n\n",
                {with_retry(ev("a"), 1500), ev("b")}},
        SseCase{"an unfinished event at the end is dropped", "data: a\n\ndata: b\n", {ev("a")}},
        SseCase{"a colon inside the value stays", "data: a: b:c\n\n", {ev("a: b:c")}},
        SseCase{"CR LF split between lines is one end", "data: a\r\n\r\ndata: b\r\n\r\n", {ev("a"), ev("b")}}),
    [](const auto& info) {
      // gtest accepts only letters, digits and underscores in these names.
      std::string n;
      for (char c : info.param.name) n += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
      return n;
    });

TEST(SseParser, CrAtTheEndOfAChunkDoesNotSwallowTheNextLine) {
  SseParser p;
  std::vector<SseEvent> out;
  ASSERT_TRUE(p.feed("data: a\r", out));
  ASSERT_TRUE(p.feed("\r", out));  // the blank line, not the LF of a CR LF pair
  // Checked between the feeds to show that the event comes out at the CR itself, without waiting
  // to see whether an LF follows.
  ASSERT_EQ(out.size(), 1u);
  ASSERT_TRUE(p.feed("\ndata: b\n\n", out));  // this LF is a blank line of its own
  EXPECT_EQ(out, (std::vector<SseEvent>{ev("a"), ev("b")}));
}

// The first feed is 14 bytes and its 7 data bytes stay held, as no blank line follows. The second
// adds an unfinished line of 16 bytes, which brings the total over the cap of 16.
TEST(SseParser, HeldBackBytesHaveACap) {
  SseParser p(16);
  std::vector<SseEvent> out;
  ASSERT_TRUE(p.feed("data: 0123456\n", out));
  auto over = p.feed("data: 0123456789", out);
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().kind(), NetError::Kind::BodyTooLarge);
  EXPECT_TRUE(out.empty());
}

TEST(SseStream, EventsArriveFromAStreamedResponse) {
  testing::FakeHttpServer server;
  testing::Reply reply;
  reply.content_type = "text/event-stream";
  // The cuts fall inside the BOM and inside two CR LF pairs, and the last chunk is an unfinished
  // event that must be dropped.
  reply.chunks = {"\xEF\xBB", "\xBF" "data: a\ndata: b\n\n: note\r", "\nid: 7\r\ndata: x\r", "\n\r\n", "data: tail"};
  reply.chunk_delay = 10ms;
  server.route("/events", reply);
  boost::asio::io_context io;
  auto client_ptr = std::make_unique<HttpClient>(io);
  HttpClient& client = *client_ptr;
  std::vector<SseEvent> seen;
  Request r;
  r.url = server.url("/events");
  auto out = common::async::run_blocking(
      io, stream_events(client, r, [&](const SseEvent& e) { seen.push_back(e); }));
  ASSERT_TRUE(out) << out.error().to_string();
  EXPECT_EQ(out->status, 200);
  EXPECT_EQ(out->body, "");
  EXPECT_EQ(seen, (std::vector<SseEvent>{ev("a\nb"), ev("x", "7")}));
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  // The request above sets no Accept header, so stream_events must have added it.
  EXPECT_EQ(requests[0].header("Accept"), "text/event-stream");
  client_ptr.reset();
  // A stopped io_context returns from run at once unless it is restarted.
  io.restart();
  io.run();
}

// The 503 body is itself a valid event, so a count of zero shows that error bodies bypass the
// parser and are returned as text.
TEST(SseStream, AnErrorStatusIsReadWholeWithoutEvents) {
  testing::FakeHttpServer server;
  testing::Reply failing;
  failing.status = 503;
  failing.body = "data: not an event\n\n";
  server.script({failing});
  boost::asio::io_context io;
  auto client_ptr = std::make_unique<HttpClient>(io);
  HttpClient& client = *client_ptr;
  int events = 0;
  Request r;
  r.url = server.url();
  auto out = common::async::run_blocking(io, stream_events(client, r, [&](const SseEvent&) { ++events; }));
  ASSERT_TRUE(out);
  EXPECT_EQ(out->status, 503);
  EXPECT_EQ(out->body, "data: not an event\n\n");
  EXPECT_EQ(events, 0);
  client_ptr.reset();
  io.restart();
  io.run();
}

}  // namespace
}  // namespace quorvel::net
