/*
 * Checks tracing, log keeping and per-agent counters, first one by one and then together under
 * threads. The tracing and log tests hand a manual clock to the object and advance it between
 * calls, so timestamps can be compared exactly. Spans are linked by passing the context from one
 * start call to the next, and are read back as a whole trace by trace id. The metrics tests read
 * snapshots, which add up everything recorded for an agent name.
 */
#include "tamrix/observability/agent_observability.hpp"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace quorvel::tamrix {
namespace {

using namespace std::chrono_literals;

TEST(SpanContext, ChildrenKeepTheRootTrace) {
  SpanContext root = SpanContext::root("r");
  SpanContext child = SpanContext::child(root, "c");
  SpanContext grandchild = SpanContext::child(child, "g");
  // 36 characters is the length of a UUID in its hyphenated text form.
  EXPECT_EQ(root.trace_id.size(), 36u);
  EXPECT_FALSE(root.parent_span_id);
  EXPECT_NE(root.trace_id, root.span_id);
  EXPECT_EQ(grandchild.trace_id, root.trace_id);
  // The parent is the direct one, the child and not the root, while the trace id is handed down
  // unchanged through both levels.
  EXPECT_EQ(grandchild.parent_span_id, child.span_id);
  EXPECT_NE(grandchild.span_id, child.span_id);
}

TEST(TracingManager, SpansAttributesAndEnds) {
  // The clock starts at 1000 ms and moves by 5 ms twice, so the root starts at 1000 and the child
  // runs from 1005 to 1010.
  common::async::ManualClock clock(common::async::SystemTime(std::chrono::milliseconds(1000)));
  TracingManager tracing(clock);
  SpanContext root = tracing.start_span("root", std::nullopt);
  clock.advance(5ms);
  SpanContext child = tracing.start_span("child", root);
  tracing.add_span_attribute(child, "k", "v1");
  // A second write under the same key replaces the first, so only "v2" is expected below.
  tracing.add_span_attribute(child, "k", "v2");
  clock.advance(5ms);
  tracing.end_span(child);
  // A context never started, or of an unknown trace, changes nothing.
  SpanContext stranger = SpanContext::child(root, "never started");
  tracing.add_span_attribute(stranger, "x", "y");
  tracing.end_span(stranger);
  tracing.end_span(SpanContext::root("elsewhere"));

  auto trace = tracing.get_trace(root.trace_id);
  ASSERT_TRUE(trace);
  // Still two spans: the stranger carries the root's trace id, but it was built without start_span
  // and so was never stored.
  ASSERT_EQ(trace->spans.size(), 2u);
  EXPECT_EQ(trace->spans[0].name, "root");
  EXPECT_EQ(trace->spans[0].start_time, 1000u);
  // The root was not ended, and ending its child does not close it.
  EXPECT_FALSE(trace->spans[0].end_time);
  EXPECT_EQ(trace->spans[1].start_time, 1005u);
  EXPECT_EQ(trace->spans[1].end_time, 1010u);
  EXPECT_EQ(trace->spans[1].parent_span_id, root.span_id);
  EXPECT_EQ(trace->spans[1].attributes, (std::map<std::string, std::string>{{"k", "v2"}}));
  EXPECT_FALSE(tracing.get_trace("nope"));

  // A parent from another manager makes its trace here, under its id.
  SpanContext foreign = SpanContext::root("foreign");
  SpanContext adopted = tracing.start_span("adopted", foreign);
  EXPECT_EQ(adopted.trace_id, foreign.trace_id);
  ASSERT_TRUE(tracing.get_trace(foreign.trace_id));
  // Only the adopted span is stored, because the foreign parent itself was never started in this
  // manager.
  EXPECT_EQ(tracing.get_trace(foreign.trace_id)->spans.size(), 1u);

  // Before the epoch reads as 0.
  common::async::ManualClock early(common::async::SystemTime(-5s));
  TracingManager old(early);
  auto s = old.start_span("s", std::nullopt);
  EXPECT_EQ(old.get_trace(s.trace_id)->spans[0].start_time, 0u);
}

TEST(LogLevel, Parsing) {
  const struct {
    const char* text;
    // Holds the level name for a good input and the full error message for a bad one, so one
    // comparison serves both outcomes.
    std::string expected;
  } cases[] = {
      {"debug", "debug"}, {"INFO", "info"}, {"WARNING", "warn"}, {"Warn", "warn"}, {"error", "error"},
      {"fatal", "unknown log level: fatal; valid levels: debug, info, warn, error"},
      {"", "unknown log level: ; valid levels: debug, info, warn, error"},
  };
  for (const auto& c : cases) {
    auto level = parse_log_level(c.text);
    EXPECT_EQ(level ? std::string(log_level_name(*level)) : level.error(), c.expected) << c.text;
  }
}

TEST(LogAggregator, KeepsTheNewestAndFiltersExactly) {
  common::async::ManualClock clock(common::async::SystemTime(std::chrono::milliseconds(100)));
  LogAggregator logs(3, clock);
  // Messages m0 to m4 get these levels in turn, sources a, b, a, b, a and times 100 to 104. With
  // room for three, m0 and m1 are pushed out.
  const LogLevel levels[] = {LogLevel::Info, LogLevel::Warn, LogLevel::Error, LogLevel::Warn, LogLevel::Debug};
  for (int i = 0; i < 5; ++i) {
    logs.log(levels[i], i % 2 ? "b" : "a", "m" + std::to_string(i));
    clock.advance(1ms);
  }
  auto messages = [](const std::vector<LogEntry>& entries) {
    std::vector<std::string> out;
    for (const auto& e : entries) out.push_back(e.message);
    return out;
  };
  EXPECT_EQ(messages(logs.get_logs()), (std::vector<std::string>{"m2", "m3", "m4"}));
  // The level must match exactly and is no minimum: m2 is an Error and stays out. m1 was also a
  // Warn but is already gone.
  EXPECT_EQ(messages(logs.get_logs(LogLevel::Warn)), (std::vector<std::string>{"m3"}));
  EXPECT_EQ(messages(logs.get_logs(std::nullopt, "a")), (std::vector<std::string>{"m2", "m4"}));
  // The time bound is inclusive, since m3 was logged at exactly 103.
  EXPECT_EQ(messages(logs.get_logs(std::nullopt, std::nullopt, 103)), (std::vector<std::string>{"m3", "m4"}));
  // Filters must all hold at once: m2 is an Error but from "a", and m3 is from "b" but a Warn.
  EXPECT_EQ(messages(logs.get_logs(LogLevel::Error, "b")), (std::vector<std::string>{}));

  // A capacity of 0 still keeps one entry, the newest.
  LogAggregator none(0);
  none.log(LogLevel::Info, "a", "first");
  none.log(LogLevel::Info, "a", "second", std::map<std::string, std::string>{{"k", "v"}}, SpanContext::root("s"));
  auto kept = none.get_logs();
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept[0].message, "second");
  EXPECT_EQ(kept[0].metadata->at("k"), "v");
  EXPECT_EQ(kept[0].span_context->name, "s");
}

TEST(MetricsCollector, CountersPerAgent) {
  MetricsCollector m;
  m.record_tokens("a", 10, 20);
  // Tokens alone do not count as a call, so the first two fields, calls and latency, stay 0.
  EXPECT_EQ(*m.get("a"), (AgentMetricsSnapshot{0, 0, 10, 20, 0, 0}));
  m.record_latency("a", 1500us);  // 1 whole millisecond
  // Each latency is cut to whole milliseconds before it is added: 1 + 2 = 3, and over two calls
  // the average is 1.5.
  m.record_latency("a", 2999999ns);
  m.record_tool_call("a", "search", 3ms);
  m.record_tool_call("a", "fetch", 3ms);
  m.record_error("a", "agent_error");
  // The last two fields are errors, 1, and tool calls, 2, summed over the tool names. The tools'
  // own 3 ms are not part of the latency.
  EXPECT_EQ(*m.get("a"), (AgentMetricsSnapshot{2, 3, 10, 20, 1, 2}));
  EXPECT_DOUBLE_EQ(m.get("a")->avg_latency_ms(), 1.5);
  EXPECT_FALSE(m.get("b"));
  m.reset();
  // Reset removes the agent's entry, so the lookup comes back empty and not as zeros.
  EXPECT_FALSE(m.get("a"));
  EXPECT_TRUE(m.all().empty());
}

TEST(MetricsCollector, CountersStopAtTheTop) {
  constexpr std::uint64_t kMax = ~std::uint64_t{0};
  MetricsCollector m;
  m.record_latency_ms("a", kMax - 1);
  // Plain unsigned addition would wrap round to 3 here; the sum must stay at the maximum. The
  // token counters below are pushed past the top in the same way, one for input and one for
  // output.
  m.record_latency_ms("a", 5);
  m.record_tokens("a", kMax, 3);
  m.record_tokens("a", 1, kMax);
  const auto got = *m.get("a");
  EXPECT_EQ(got.total_calls, 2u);
  EXPECT_EQ(got.total_latency_ms, kMax);
  EXPECT_EQ(got.total_input_tokens, kMax);
  EXPECT_EQ(got.total_output_tokens, kMax);
  m.record_tokens("a", 0, 0);
  EXPECT_EQ(m.get("a")->total_input_tokens, kMax);
}

TEST(MetricsCollector, ManyThreadsAtOnce) {
  ObservabilityManager obs;
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    // The thread number is captured by value because the loop goes on changing it. The manager is
    // captured by reference and outlives the threads, which are joined before the test ends.
    threads.emplace_back([&, t] {
      for (int i = 0; i < 1000; ++i) {
        obs.metrics.record_latency("agent" + std::to_string(i % 4), 1ms);
        auto span = obs.tracing.start_span("s", std::nullopt);
        obs.tracing.end_span(span);
        obs.logging.log(LogLevel::Info, "a", std::to_string(t));
      }
    });
  }
  for (auto& t : threads) t.join();
  std::uint64_t calls = 0;
  for (const auto& [name, snapshot] : obs.metrics.all()) calls += snapshot.total_calls;
  EXPECT_EQ(calls, 8000u);
  // Each of 8 threads hits agent0 on 250 of its 1000 rounds, at 1 ms each, which makes 2000.
  EXPECT_EQ(obs.metrics.get("agent0")->total_latency_ms, 2000u);
  // 8000 entries stay under the limit of 10000, so a smaller count would mean lost entries and not
  // eviction.
  EXPECT_EQ(obs.logging.get_logs().size(), 8000u);
  EXPECT_EQ(obs.logging.max_entries(), 10000u);
}

}  // namespace
}  // namespace quorvel::tamrix
