/*
 * Pins the JSON of trace events and the store that collects them. An event can be written in two
 * ways: through a generic JSON value, or by serialize_canonical_json, which keeps large integers
 * exact and escapes non-ASCII text. Most tests start from a fixed event, change a few fields and
 * look for the resulting fragment. The store's output is compared with the canonical texts of its
 * events, joined in the order they were recorded.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "core/value/json.hpp"
#include "tamrix/observability/trace_event.hpp"

namespace quorvel::tamrix {
namespace {

// Replaces the event id and the time that make() filled in, so that the written text is the same
// on each run.
TraceEvent fixed(TraceEventType type) {
  TraceEvent e = TraceEvent::make(type, "run-1", "agent-1");
  e.event_id = "e1";
  e.timestamp = *common::time::UtcDateTime::from_civil(2026, 1, 2, 3, 4, 5, 500'000'000);
  return e;
}

TEST(TraceEvent, MinimalEventIsCanonical) {
  const TraceEvent fresh = TraceEvent::make(TraceEventType::AgentRunStart, "r", "a");
  EXPECT_EQ(fresh.event_id.size(), 36u);
  // Fields that were never set are written as null and not left out, apart from the cost, which
  // starts at 0. Keys come in alphabetical order.
  EXPECT_EQ(core::json::write(fixed(TraceEventType::AgentRunStart).to_json_value()),
            R"({"agent_id":"agent-1","completion_tokens":null,"cost_microdollars":0,"duration_ms":null,)"
            R"("envelope_id":null,"event_id":"e1","event_type":"agent.run.start","llm_model":null,)"
            R"("parent_event_id":null,"payload":null,"payload_hash":null,"prompt_tokens":null,"run_id":"run-1",)"
            R"("span_id":null,"status":null,"tenant_id":null,"timestamp":"2026-01-02T03:04:05.500000+00:00",)"
            R"("tool_name":null,"trace_id":null})");
}

TEST(TraceEvent, NumbersPayloadAndStatus) {
  struct Case {
    double duration;
    std::string written;
  };
  // A whole number keeps its ".0", so it still reads as a floating-point value. JSON has no form
  // for NaN or infinity, which become null.
  const Case durations[] = {
      {2145.0, "2145.0"},
      {0.1, "0.1"},
      {std::nan(""), "null"},
      {std::numeric_limits<double>::infinity(), "null"},
  };
  for (const Case& c : durations) {
    TraceEvent e = fixed(TraceEventType::LlmCallEnd);
    e.duration_ms = c.duration;
    const std::string text = core::json::write(e.to_json_value());
    // The search text includes the key and the closing comma; without the comma, "0.1" would also
    // match the start of a longer number.
    EXPECT_NE(text.find("\"duration_ms\":" + c.written + ","), std::string::npos) << text;
  }
  TraceEvent e = fixed(TraceEventType::ToolCallEnd);
  // The largest 64-bit value. This path writes it as a floating-point number,
  // 1.8446744073709552e19, which is rounded; the canonical text keeps all its digits.
  e.cost_microdollars = 18446744073709551615ull;
  e.prompt_tokens = 12;
  e.status = TraceEventStatus::Cancelled;
  // The keys are given as b, a and expected as a, b.
  e.payload = core::Value(core::ValueMap{{"b", core::Value(std::int64_t{1})},
                                         {"a", core::Value(core::Array{core::Value(true), core::Value()})}});
  // Nanoseconds are cut to microseconds and not rounded, so 999'999'999 becomes .999999 and the
  // second does not roll over.
  e.timestamp = *common::time::UtcDateTime::from_civil(2026, 1, 2, 3, 4, 5, 999'999'999);
  const std::string text = core::json::write(e.to_json_value());
  EXPECT_NE(text.find(R"("payload":{"a":[true,null],"b":1},)"), std::string::npos) << text;
  EXPECT_NE(text.find(R"("prompt_tokens":12,)"), std::string::npos);
  EXPECT_NE(text.find(R"("status":"cancelled",)"), std::string::npos);
  EXPECT_NE(text.find(R"("timestamp":"2026-01-02T03:04:05.999999+00:00")"), std::string::npos);
  EXPECT_NE(text.find(R"("cost_microdollars":1.8446744073709552e19,)"), std::string::npos) << text;
}

TEST(TraceEvent, WireNames) {
  const std::pair<const char*, TraceEventType> names[] = {
      {"agent.run.start", TraceEventType::AgentRunStart}, {"agent.run.end", TraceEventType::AgentRunEnd},
      {"agent.step", TraceEventType::AgentStep},          {"tool.call.start", TraceEventType::ToolCallStart},
      {"tool.call.end", TraceEventType::ToolCallEnd},     {"llm.call.start", TraceEventType::LlmCallStart},
      {"llm.call.end", TraceEventType::LlmCallEnd},       {"judge.verdict", TraceEventType::JudgeVerdict},
      {"loop.suspected", TraceEventType::LoopSuspected},  {"budget.exceeded", TraceEventType::BudgetExceeded},
      {"error", TraceEventType::Error},
  };
  // Each pair is checked both ways, so writing a type and parsing it back gives the same type.
  for (const auto& [wire, type] : names) {
    EXPECT_EQ(trace_event_type_wire_name(type), wire);
    EXPECT_EQ(parse_trace_event_type(wire).value(), type);
  }
  // The rejected input is quoted and escaped in the message, so a quote inside it comes out as
  // `\"`.
  EXPECT_EQ(parse_trace_event_type("x\"").error(),
            "unknown TraceEvent event_type: \"x\\\"\" (see schemas/trace-event.v1.json)");
  // The enumerator's own spelling is not a wire name. Only the fixed 31-character start of the
  // message is compared.
  EXPECT_EQ(parse_trace_event_type("AgentRunStart").error().substr(0, 31), "unknown TraceEvent event_type: ");
  EXPECT_EQ(parse_trace_event_status("error").value(), TraceEventStatus::Error);
  // Status names are case-sensitive.
  EXPECT_EQ(parse_trace_event_status("OK").error(),
            "unknown TraceEvent status: \"OK\" (must be 'ok', 'error', or 'cancelled')");
}

TEST(TraceEvent, CanonicalText) {
  struct Case {
    double duration;
    const char* written;
  };
  // The values sit on both sides of the switch to exponent form: 1e15 is written in full and 1e16
  // as "1e+16", while 1e-5 stays decimal and 1e-6 does not. Positive exponents carry a plus sign,
  // and negative zero keeps its sign.
  const Case durations[] = {{2145.0, "2145.0"}, {1e16, "1e+16"},   {1.5e16, "1.5e+16"},
                            {1e-5, "0.00001"},  {1e-6, "1e-6"},    {1e15, "1000000000000000.0"},
                            {-0.0, "-0.0"},     {std::nan(""), "null"}};
  for (const Case& c : durations) {
    TraceEvent e = fixed(TraceEventType::LlmCallEnd);
    e.duration_ms = c.duration;
    const std::string text = e.serialize_canonical_json();
    EXPECT_NE(text.find(std::string("\"duration_ms\":") + c.written + ","), std::string::npos) << text;
  }
  TraceEvent e = fixed(TraceEventType::Error);
  e.cost_microdollars = 18446744073709551615ull;
  // This is 2^53 + 1, which a double cannot hold; passing through one would turn the last digit
  // into 2.
  e.completion_tokens = 9007199254740993ull;
  e.agent_id = "\xc3\xa9\xf0\x9f\x98\x80\t\x1f\x7f/";
  e.payload = core::Value(core::Array{core::Value(1e16), core::Value(std::string("\xe2\x82\xac"))});
  const std::string text = e.serialize_canonical_json();
  // The DEL byte needs an ordinary literal between the raw ones, since raw strings do not process
  // escapes.
  const std::string head = R"({"agent_id":"\u00e9\ud83d\ude00\t\u001f)"
                           "\x7f"
                           R"(/","completion_tokens":9007199254740993,"cost_microdollars":18446744073709551615,)";
  EXPECT_EQ(text.substr(0, head.size()), head);
  EXPECT_NE(text.find(R"("event_type":"error",)"), std::string::npos) << text;
  EXPECT_NE(text.find(R"("payload":[1e+16,"\u20ac"],)"), std::string::npos) << text;
}

TEST(TraceEvent, AsciiPassMendsMalformedText) {
  struct Case {
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"plain", "plain"},
      {"a\xff" "b", "a\\ufffdb"},
      {"\xc3", "\\ufffd"},
      {"\xe2\x82", "\\ufffd\\ufffd"},
      {"\xed\xa0\x80", "\\ufffd\\ufffd\\ufffd"},  // an encoded surrogate
      {"\xc0\x80", "\\ufffd\\ufffd"},              // overlong
      {"\xf4\x8f\xbf\xbf", "\\udbff\\udfff"},
  };
  for (const Case& c : cases) {
    std::string text = c.in;
    to_ascii_json(text);
    EXPECT_EQ(text, c.out) << c.in;
  }
  std::string tail = "\xc3\xa9\xc3\xa9";
  // The second argument is the byte to start from: the first character takes two bytes and is left
  // alone, and only the second is escaped.
  to_ascii_json(tail, 2);
  EXPECT_EQ(tail, "\xc3\xa9\\u00e9");
}

TEST(AgentDiagnostics, KeepsRecordingOrder) {
  AgentDiagnostics d("agent-1", "run-1");
  EXPECT_TRUE(d.is_empty());
  EXPECT_EQ(d.serialize_json(), "[]");
  TraceEvent a = fixed(TraceEventType::AgentRunStart);
  TraceEvent b = fixed(TraceEventType::AgentRunEnd);
  b.event_id = "e2";
  b.run_id = "someone-else";  // not checked against the store's
  d.record_event(a);
  d.record_event(b);
  ASSERT_EQ(d.event_count(), 2u);
  EXPECT_EQ(d.events()[0].event_id, "e1");
  EXPECT_EQ(d.events()[1].event_id, "e2");
  // The text is taken before b is changed. The store must still give this text for its second
  // event, which shows that it keeps its own copy.
  const std::string b_text = b.serialize_canonical_json();
  b.agent_id = "\xc3\xa9";
  d.record_event(b);
  EXPECT_EQ(d.serialize_json(),
            "[" + a.serialize_canonical_json() + "," + b_text + "," + b.serialize_canonical_json() + "]");
}

TEST(AgentDiagnostics, ConcurrentRecordersLoseNothing) {
  AgentDiagnostics d("a", "r");
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&d] {
      for (int i = 0; i < 200; ++i) {
        d.record_event(TraceEvent::make(TraceEventType::AgentStep, "r", "a"));
        // Serializing on every 50th round, four times per thread, mixes reads of the whole store
        // with the writes of other threads. The result is dropped, as its length depends on
        // timing.
        if (i % 50 == 0) (void)d.serialize_json();
      }
    });
  }
  for (auto& th : threads) th.join();
  // 8 threads with 200 events each.
  EXPECT_EQ(d.event_count(), 1600u);
}

}  // namespace
}  // namespace quorvel::tamrix
