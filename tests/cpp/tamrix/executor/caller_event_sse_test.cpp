// Caller events carried as server-sent events: written by the HTTP server's
// SseWriter, read back by net's event-stream reader and by python3-httpx,
// each read back equal to what was sent.
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include <cstdio>
#include <string>
#include <vector>

#include "common/async/run_blocking.hpp"
#include "net/http_client.hpp"
#include "net/server/server_test_kit.hpp"
#include "net/server/sse_writer.hpp"
#include "net/sse.hpp"
#include "tamrix/executor/caller_event_wire.hpp"

namespace quorvel::tamrix::executor {
namespace {

namespace asio = boost::asio;
using net::server::OutgoingEvent;
using net::server::ResponseWriter;
using net::server::ServerRequest;
using net::server::SseWriter;
using net::server::testing::FnHandler;
using net::server::testing::RunningServer;

// One of each kind, with text that needs escaping and more than one line
// of JSON where a value holds a line feed.
const std::vector<std::string> kEvents = {
    R"({"type":"text_delta","text":"h\u00e9llo \"world\"\nnext line"})",
    R"({"type":"tool_call_start","name":"search","id":"c1","arguments":{"q":["a",1,null]}})",
    R"({"type":"tool_call_delta","index":2,"name":"search","id":"c1","arguments_delta":"{\"q\":"})",
    R"({"type":"tool_call_done","name":"search","id":"c1","result":[1,2.5,"x"],"is_error":false})",
    R"({"type":"iteration_start","iteration":4294967295})",
    R"({"type":"budget_exhausted","budget_usd":1.0,"consumed_usd":1.5})",
    R"({"type":"error","message":"boom","code":null})",
    R"({"type":"done","final_response":"ok","iterations":2,"tool_calls":["search"],"elapsed_ms":15,"prompt_tokens":3,"completion_tokens":4})",
};

// An event that fails to parse is reported and left out. The test has then failed already, and the
// later indexes into kEvents no longer line up with the result.
std::vector<CallerEventWire> sent_events() {
  std::vector<CallerEventWire> out;
  for (const std::string& text : kEvents) {
    auto e = CallerEventWire::from_json(text);
    EXPECT_TRUE(e) << text;
    if (e) out.push_back(*e);
  }
  return out;
}

// The handler holds its own copy of the events, because it runs on the server after this function
// has returned. Each request gets the full list in order, between one start and one finish. The
// results of the writes are dropped here; a broken stream shows up on the reading side as missing
// events.
std::shared_ptr<FnHandler> stream_of(const std::vector<CallerEventWire>& events) {
  return std::make_shared<FnHandler>([events](ServerRequest&, ResponseWriter& w) -> asio::awaitable<void> {
    SseWriter sse(w);
    (void)co_await sse.start();
    for (const CallerEventWire& e : events) {
      // Named, not a temporary inside co_await: g++ 12 mishandles those.
      const OutgoingEvent event{"caller_event", "", e.to_json(), {}};
      (void)co_await sse.send(event);
    }
    (void)co_await sse.finish();
  });
}

TEST(CallerEventSse, ReadBackEqualThroughTheEventStreamReader) {
  const auto events = sent_events();
  // Declared before the client, so the server is still running when the client is destroyed.
  RunningServer rs(stream_of(events));
  asio::io_context io;
  net::HttpClient client(io);
  net::Request req;
  req.url = rs.url("/events");
  std::vector<net::SseEvent> seen;
  // The client was built on the same io_context that is driven here. The callback fills `seen` by
  // reference, and the list is read only after run_blocking has returned with the stream ended.
  auto r = common::async::run_blocking(io, net::stream_events(client, std::move(req),
                                                              [&](const net::SseEvent& e) { seen.push_back(e); }));
  ASSERT_TRUE(r) << r.error().to_string();
  // Stops the test on a different count, because the loop below indexes both lists together.
  ASSERT_EQ(seen.size(), events.size());
  for (std::size_t i = 0; i < events.size(); ++i) {
    EXPECT_EQ(seen[i].type, "caller_event");
    auto back = CallerEventWire::from_json(seen[i].data);
    ASSERT_TRUE(back) << seen[i].data;
    EXPECT_EQ(*back, events[i]) << kEvents[i];
    // Comparing the written text as well catches a difference that equality of the parsed values
    // might not show.
    EXPECT_EQ(back->to_json(), events[i].to_json());
  }
}

TEST(CallerEventSse, ReadBackEqualThroughHttpx) {
  const auto events = sent_events();
  RunningServer rs(stream_of(events));
  // httpx reads the stream; each data field comes back as one output line
  // (the writer's JSON has no raw line breaks).
  const std::string command =
      "PYTHONIOENCODING=utf-8 /usr/bin/python3 -c '"
      "import sys, httpx\n"
      "with httpx.stream(\"GET\", sys.argv[1], timeout=30) as r:\n"
      "    assert r.headers[\"content-type\"] == \"text/event-stream\"\n"
      "    for line in r.iter_lines():\n"
      "        line = line.rstrip(\"\\r\\n\")\n"
      "        if line.startswith(\"data:\"):\n"
      "            v = line[5:]\n"
      "            print(v[1:] if v.startswith(\" \") else v)\n"
      "' " + rs.url("/events");
  // The command goes through a shell. The script sits in single quotes, so its double quotes and
  // backslashes reach Python unchanged, and it must not contain a single quote itself. The URL is
  // passed as an argument rather than pasted into the script.
  FILE* pipe = ::popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string out;
  char buf[4096];
  while (std::size_t n = std::fread(buf, 1, sizeof buf, pipe)) out.append(buf, n);
  // The output was read to its end first, so the child cannot block on a full pipe while this
  // waits for it. A failed assert or connection in the script makes the exit status non-zero.
  ASSERT_EQ(::pclose(pipe), 0) << out;
  std::vector<std::string> lines;
  // Keeps only text that ends in a line feed, which Python's print adds to each line. For "a\nb\n"
  // the pieces start at 0 and 2, and the search from 4 finds nothing and ends the loop.
  for (std::size_t start = 0, end; (end = out.find('\n', start)) != std::string::npos; start = end + 1) {
    lines.push_back(out.substr(start, end - start));
  }
  // Printing the whole output here shows which line is extra or absent.
  ASSERT_EQ(lines.size(), events.size()) << out;
  for (std::size_t i = 0; i < events.size(); ++i) {
    // Parsing back is enough for this reader: field order or spacing in the text does not matter
    // as long as the events are equal.
    auto back = CallerEventWire::from_json(lines[i]);
    ASSERT_TRUE(back) << lines[i];
    EXPECT_EQ(*back, events[i]) << kEvents[i];
  }
}

}  // namespace
}  // namespace quorvel::tamrix::executor
