/*
 * Tests spans that are passed around as handles instead of living on the thread. A ScopedSpan
 * opens a span and hands out a context, which names the parent of further spans, emits events
 * under its own chain of names, or is entered so that plain log calls carry that chain. Each test
 * installs a capture, lets spans open and close, and then reads the recorded events. The last test
 * runs two coroutines on one thread to show that a handle survives suspension.
 */
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <string>
#include <vector>

#include "common/log.hpp"

namespace qlog = quorvel::common::log;
using qlog::Level;
using Names = std::vector<std::string>;

namespace {

class SpanContextTest : public ::testing::Test {
 protected:
  // With stderr at Error, an Info span opens only while a sink is installed, so each test decides
  // this itself, whatever level was in force before.
  void SetUp() override { qlog::set_stderr_level(Level::Error); }
};

// The result points into the given vector and is valid only as long as that vector is. A miss or a
// duplicate is reported without ending the test: a miss returns null, a duplicate the last match.
const qlog::Event* find_one(const std::vector<qlog::Event>& events, std::string_view message) {
  const qlog::Event* found = nullptr;
  for (const auto& e : events) {
    if (e.message != message) continue;
    EXPECT_EQ(found, nullptr) << "more than one \"" << message << "\"";
    found = &e;
  }
  EXPECT_NE(found, nullptr) << "no \"" << message << "\"";
  return found;
}

TEST_F(SpanContextTest, ChildSpansChainAndAnnounceThemselves) {
  // Must come before the spans: without a sink, Info would not be seen here and both would stay
  // closed.
  auto cap = qlog::CaptureSink::install();
  {
    qlog::ScopedSpan run(Level::Info, "quorvel_core::runtime", "run", {{"run_id", "r1"}});
    {
      // The inner block ends step before run, which gives the exit order expected below.
      qlog::ScopedSpan step(Level::Info, "quorvel_core::runtime", "step", {{"node_id", "n1"}}, run.context());
      EXPECT_EQ(step.context().names(), (Names{"run", "step"}));
      EXPECT_EQ(step.context().name(), "step");
      ASSERT_EQ(step.context().fields().size(), 1u);
      EXPECT_EQ(step.context().fields()[0].value, "n1");
      step.context().warn("quorvel_core::runtime", "inside", {{"k", "v"}});
      // Handles do not touch the thread's own spans.
      EXPECT_TRUE(qlog::current_spans().empty());
    }
  }
  const auto events = cap->events();
  std::vector<std::string> messages;
  for (const auto& e : events) messages.push_back(e.message);
  EXPECT_EQ(messages, (Names{"enter run", "enter step", "inside", "exit step", "exit run"}));

  const auto* enter = find_one(events, "enter step");
  ASSERT_NE(enter, nullptr);
  // Enter events are Trace although the span itself was opened at Info.
  EXPECT_EQ(enter->level, Level::Trace);
  EXPECT_EQ(enter->spans, (Names{"run", "step"}));
  ASSERT_EQ(enter->fields.size(), 1u);
  EXPECT_EQ(enter->fields[0].key, "node_id");

  const auto* inside = find_one(events, "inside");
  ASSERT_NE(inside, nullptr);
  EXPECT_EQ(inside->level, Level::Warn);
  EXPECT_EQ(inside->spans, (Names{"run", "step"}));
  ASSERT_EQ(inside->fields.size(), 1u);  // the spans' fields are not copied in
  EXPECT_EQ(inside->to_string(), "WARN quorvel_core::runtime: run:step: inside k=v");
}

// A span opens only when its level would be seen; an empty handle costs
// nothing and decorates nothing.
TEST_F(SpanContextTest, SpanOpensOnlyWhenItsLevelIsSeen) {
  // No sink is installed yet, so Info is not seen. That is decided when the span is built: quiet
  // stays empty even after the capture below arrives.
  qlog::ScopedSpan quiet(Level::Info, "t", "quiet");
  qlog::ScopedSpan loud(Level::Error, "t", "loud");  // stderr shows errors
  EXPECT_TRUE(quiet.context().empty());
  EXPECT_EQ(quiet.context().name(), "");
  EXPECT_TRUE(quiet.context().names().empty());
  EXPECT_FALSE(loud.context().empty());

  auto cap = qlog::CaptureSink::install();
  // An empty parent adds no name, so the chain is just "child", with no blank entry in front.
  qlog::ScopedSpan child(Level::Info, "t", "child", {}, quiet.context());
  quiet.context().info("t", "through the empty handle");
  child.context().info("t", "through the child");
  // The vector returned by events() lives until the end of the full expression, so the pointer may
  // be used here but not stored.
  EXPECT_TRUE(find_one(cap->events(), "through the empty handle")->spans.empty());
  EXPECT_EQ(find_one(cap->events(), "through the child")->spans, Names{"child"});
}

TEST_F(SpanContextTest, EnteredSpanDecoratesPlainEmitsUntilItEnds) {
  auto cap = qlog::CaptureSink::install();
  qlog::ScopedSpan a(Level::Info, "t", "a");
  qlog::ScopedSpan b(Level::Info, "t", "b", {}, a.context());
  // A thread-local span is listed after the entered chain, even though it was opened before the
  // chain was entered: "a", then "local".
  qlog::Span local("t", "local");
  {
    const auto in_a = a.context().enter();
    qlog::info("t", "in a");
    {
      // Entering b replaces a's chain instead of adding to it. b already includes its parent, so
      // the names are a, b, local and not a, a, b, local. When the guard goes, a is current again.
      const auto in_b = b.context().enter();
      const auto in_nothing = qlog::SpanContext().enter();  // leaves b current
      qlog::info("t", "in b");
    }
    qlog::info("t", "back in a");
  }
  qlog::info("t", "outside");
  const auto events = cap->events();
  EXPECT_EQ(find_one(events, "in a")->spans, (Names{"a", "local"}));
  EXPECT_EQ(find_one(events, "in b")->spans, (Names{"a", "b", "local"}));
  EXPECT_EQ(find_one(events, "back in a")->spans, (Names{"a", "local"}));
  EXPECT_EQ(find_one(events, "outside")->spans, Names{"local"});
}

// Both parameters are taken by value, so the coroutine frame holds its own copies. This is needed
// because root is gone before the first worker runs.
boost::asio::awaitable<void> worker(std::string name, qlog::SpanContext parent) {
  qlog::ScopedSpan span(Level::Info, "t", name, {}, parent);
  for (int i = 0; i < 3; ++i) {
    // Yield so the other worker runs on this thread in between.
    co_await boost::asio::post(co_await boost::asio::this_coro::executor, boost::asio::use_awaitable);
    span.context().info("t", "tick", {{"worker", name}});
  }
}

// Two coroutines interleaved on one thread keep their own spans across
// suspensions; the thread-local spans would mix them up.
TEST_F(SpanContextTest, InterleavedCoroutinesKeepTheirOwnSpans) {
  auto cap = qlog::CaptureSink::install();
  boost::asio::io_context io;
  {
    qlog::ScopedSpan root(Level::Info, "t", "root");
    // Spawning only queues the worker, as nothing runs the io_context yet. The block therefore
    // ends root before either worker opens its span.
    boost::asio::co_spawn(io, worker("left", root.context()), boost::asio::detached);
    boost::asio::co_spawn(io, worker("right", root.context()), boost::asio::detached);
  }
  // Returns once no work is left, so both workers have ended and closed their spans before the
  // events are read.
  io.run();

  std::vector<std::string> order;
  for (const auto& e : cap->find("tick")) {
    ASSERT_EQ(e.fields.size(), 1u);
    order.push_back(e.fields[0].value);
    EXPECT_EQ(e.spans, (Names{"root", e.fields[0].value}));
  }
  // Each worker queues its next turn behind the other's, so the ticks alternate strictly.
  EXPECT_EQ(order, (Names{"left", "right", "left", "right", "left", "right"}));
  // Each worker's span closed with its coroutine, after the root's handle.
  std::vector<std::string> exits;
  for (const auto& e : cap->events())
    if (e.message.starts_with("exit ")) exits.push_back(e.message);
  EXPECT_EQ(exits, (Names{"exit root", "exit left", "exit right"}));
}

}  // namespace
