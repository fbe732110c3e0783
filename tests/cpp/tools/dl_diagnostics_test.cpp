/*
 * Checks a diagnostics session from creation to the trace events it leaves behind. A session is
 * created with validated settings, then fed batches and epochs; these calls and the report each
 * append an event, and the tests read back copies of the events and records. The last test does
 * this from several threads at once and matches the batch events with the batch records by
 * position, which holds only if both are appended in one step.
 */
#include "tools/dl_diagnostics/dl_diagnostics.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <regex>
#include <set>
#include <thread>

#include "core/value/json.hpp"

namespace quorvel::tools {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The first case breaks all three rules and reports the threshold; the third breaks two and
// reports the window. The order is thus threshold, window, `run_id`. NaN must be refused too,
// although it compares false with both bounds.
TEST(DlDiagnostics, CreationChecksInOrder) {
  const struct {
    double threshold;
    std::uint64_t window;
    std::optional<std::string> run_id;
    const char* text;
  } cases[] = {
      {1.0, 0, "", "dead_neuron_threshold must be in (0, 1); got 1"},
      {kNaN, 1, std::nullopt, "dead_neuron_threshold must be in (0, 1); got NaN"},
      {0.5, 0, "", "window must be >= 1; got 0"},
      {0.5, 1, "", "run_id must be a non-empty string when provided"},
  };
  for (const auto& c : cases) {
    auto made = DlDiagnostics::create("a", c.run_id, c.threshold, c.window);
    ASSERT_FALSE(made.ok()) << c.text;
    EXPECT_EQ(made.error().to_string(), c.text);
  }
  auto made = DlDiagnostics::create("a", std::nullopt, 0.5, 64);
  ASSERT_TRUE(made.ok());
  // Without a `run_id` the session makes its own: 32 lowercase hex digits, no dashes.
  EXPECT_TRUE(std::regex_match((*made)->run_id(), std::regex("[0-9a-f]{32}")));
  EXPECT_EQ((*made)->window(), 64u);
}

TEST(DlDiagnostics, EventsCarryIdentityTypeAndPayload) {
  auto s = *DlDiagnostics::create("agent", "run", 0.5, 1);
  const auto before = std::chrono::system_clock::now();
  // The missing learning rate still appears in the payload, as the string "NaN", since JSON has no
  // such number.
  s->record_batch(0.5, std::nullopt);
  // No training loss is given, so the epoch takes it from the recorded batches: the only one has
  // loss 0.5.
  s->record_epoch(std::nullopt, 0.25);
  (void)s->report();
  const auto events = s->events();
  ASSERT_EQ(events.size(), 3u);
  std::set<std::string> ids;
  for (const tamrix::TraceEvent& e : events) {
    // The pattern is a version 4 UUID: the third group starts with 4 and the fourth with 8, 9, a
    // or b.
    EXPECT_TRUE(std::regex_match(e.event_id,
                                 std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")));
    ids.insert(e.event_id);
    EXPECT_GE(e.timestamp, common::time::UtcDateTime::from_system(before));
    EXPECT_EQ(e.cost_microdollars, 0u);
    EXPECT_EQ(e.run_id, "run");
    EXPECT_EQ(e.agent_id, "agent");
    ASSERT_TRUE(e.payload.has_value());
  }
  EXPECT_EQ(ids.size(), 3u);
  const struct {
    tamrix::TraceEventType type;
    std::optional<tamrix::TraceEventStatus> status;
  } shapes[] = {{tamrix::TraceEventType::AgentStep, std::nullopt},
                {tamrix::TraceEventType::AgentStep, std::nullopt},
                {tamrix::TraceEventType::AgentRunEnd, tamrix::TraceEventStatus::Ok}};
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(events[i].event_type, shapes[i].type) << i;
    EXPECT_EQ(events[i].status, shapes[i].status) << i;
  }
  // One record for the whole framework: the canonical form names the wire types.
  EXPECT_NE(events[2].serialize_canonical_json().find(R"("event_type":"agent.run.end")"), std::string::npos);
  EXPECT_NE(events[2].serialize_canonical_json().find(R"("status":"ok")"), std::string::npos);
  EXPECT_EQ(core::json::write(*events[0].payload),
            R"({"batch":0,"diagnostic":"dl.batch","epoch":0,"loss":0.5,"lr":"NaN"})");
  EXPECT_EQ(core::json::write(*events[1].payload),
            R"({"diagnostic":"dl.epoch","epoch":0,"train_loss":0.5,"val_loss":0.25})");
  EXPECT_EQ(diagnostic_severity_name(DiagnosticSeverity::Critical), "CRITICAL");
}

TEST(DlDiagnostics, ThreadsRecordWithoutLosingOrSeparating) {
  auto s = *DlDiagnostics::create("agent", "run", 0.5, 1);
  constexpr int kThreads = 8, kEach = 2000;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        // Each call has its own loss, from 0 to 15999, so a loss identifies the call that recorded
        // it.
        s->record_batch(t * kEach + i, 0.1);
        // True at 499, 999, 1499 and 1999, so four epochs per thread and 32 in all.
        if (i % 500 == 499) s->record_epoch(1.0, 1.0);
        if (i % 700 == 0) (void)s->report();
      }
    });
  }
  for (auto& th : threads) th.join();
  const auto batches = s->batches();
  const auto events = s->events();
  ASSERT_EQ(batches.size(), static_cast<std::size_t>(kThreads * kEach));
  EXPECT_EQ(s->epochs().size(), static_cast<std::size_t>(kThreads * 4));
  std::size_t b = 0;
  for (const tamrix::TraceEvent& e : events) {
    const auto* map = e.payload->as_object();
    ASSERT_NE(map, nullptr);
    // Epoch and report events are interleaved with the batches; skipping them keeps `b` counting
    // batch events only.
    if (*map->get("diagnostic") != core::Value("dl.batch")) continue;
    // The i-th batch event belongs to the i-th batch record.
    ASSERT_LT(b, batches.size());
    EXPECT_EQ(*map->get("batch")->as_integer(), static_cast<std::int64_t>(batches[b].batch));
    EXPECT_EQ(*map->get("loss")->as_float(), batches[b].loss);
    // Batch numbers equal positions, so no number is lost or given twice under contention.
    EXPECT_EQ(batches[b].batch, b);
    ++b;
  }
  // Finally, no batch record is left without its event.
  EXPECT_EQ(b, batches.size());
}

}  // namespace
}  // namespace quorvel::tools
