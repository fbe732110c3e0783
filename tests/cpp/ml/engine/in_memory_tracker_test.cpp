/*
 * Checks an experiment tracker through its facade over the in-memory backend, which keeps runs,
 * metrics, params, tags and artifact records for the life of the test. A test starts a run, writes
 * to it by the returned id, then reads a copy of the record back and compares. Calls return
 * results instead of throwing, so a read goes through a dereference and a refusal through its
 * error text. The last tests cover the order of the run list and two tracker handles that share
 * one set of runs across threads.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "ml/engine/tracker/tracker.hpp"

namespace quorvel::ml::engine {
namespace {

// The facade takes ownership of the backend, so a test that also needs the backend itself must
// copy it before handing it over.
ExperimentTracker in_memory() { return ExperimentTracker(std::make_unique<InMemoryTracker>()); }

std::vector<std::uint64_t> steps(const std::vector<LocalMetricEntry>& entries) {
  std::vector<std::uint64_t> out;
  for (const LocalMetricEntry& e : entries) out.push_back(e.step);
  return out;
}

// Both ways of starting a run draw from one counter that begins at 1, so the second call yields
// run-2 although its form differs.
TEST(InMemoryTracker, StartsRunsInBothForms) {
  ExperimentTracker t = in_memory();
  EXPECT_EQ(*t.start_run("a"), "run-1");
  EXPECT_EQ(*t.start_experiment_run("exp", "b"), "run-2");
  const LocalRunRecord a = *t.get_run("run-1");
  EXPECT_EQ(a.name, "a");
  EXPECT_FALSE(a.experiment_name);
  EXPECT_EQ(a.status, RunStatus::Running);
  EXPECT_FALSE(a.end_time);
  EXPECT_TRUE(a.params.empty() && a.metrics.empty() && a.tags.empty() && a.artifacts.empty());
  EXPECT_EQ(t.get_run("run-2")->experiment_name, "exp");
}

// An automatic step is the number of entries the metric already holds, not the last step plus one.
TEST(InMemoryTracker, AutomaticStepsCountEntriesWhateverTheirSteps) {
  ExperimentTracker t = in_memory();
  const std::string id = *t.start_run("r");
  ASSERT_TRUE(t.log_metric(id, "loss", 1.0));
  ASSERT_TRUE(t.log_metric(id, "loss", 0.9));
  ASSERT_TRUE(t.log_metric_at(id, "loss", 0.5, 10));
  ASSERT_TRUE(t.log_metric(id, "loss", 0.4));
  // The explicit step 10 is the third entry, so the next automatic step is 3 and not 11. History
  // stays in the order of logging, not sorted by step.
  EXPECT_EQ(steps(*t.get_metric_history(id, "loss")), (std::vector<std::uint64_t>{0, 1, 10, 3}));
  ASSERT_TRUE(t.log_metrics(id, {{"b", 2.0}, {"a", 1.0}, {"loss", 0.3}}));
  const LocalRunRecord r = *t.get_run(id);
  // Metrics logged in one call share a single timestamp, whatever their order in the call.
  EXPECT_EQ(r.metrics.at("a").at(0).timestamp, r.metrics.at("b").at(0).timestamp);
  EXPECT_EQ(r.metrics.at("loss").back().step, 4u);
  // A metric that was never logged in a known run gives an empty history, while an unknown run
  // gives an error.
  EXPECT_TRUE(t.get_metric_history(id, "never")->empty());
}

TEST(InMemoryTracker, UnknownRunsAreRefusedByEveryOperation) {
  ExperimentTracker t = in_memory();
  const std::uint8_t byte = 1;
  // The empty params and empty metrics matter here: a call with nothing to write must still look
  // up the run and refuse it.
  const std::vector<Result<void, MlError>> results = {t.log_params("x", {}),
                                                      t.log_metric("x", "m", 1),
                                                      t.log_metric_at("x", "m", 1, 2),
                                                      t.log_metrics("x", {}),
                                                      t.log_artifact("x", "a", {&byte, 1}),
                                                      t.set_tag("x", "k", "v"),
                                                      t.end_run("x"),
                                                      t.fail_run("x"),
                                                      t.kill_run("x")};
  for (const auto& r : results) {
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().to_string(), "invalid input: run 'x' not found");
  }
  EXPECT_EQ(t.get_metric_history("x", "m").error().to_string(), "invalid input: run 'x' not found");
  EXPECT_EQ(t.get_run("x").error().to_string(), "invalid input: run 'x' not found");
}

TEST(InMemoryTracker, FacadeRefusesBadValuesAndNamesChangingNothing) {
  ExperimentTracker t = in_memory();
  const std::string id = *t.start_run("r");
  const struct {
    double value;
    const char* shown;
  } metrics[] = {{std::nan(""), "NaN"},
                 {std::numeric_limits<double>::infinity(), "inf"},
                 {-std::numeric_limits<double>::infinity(), "-inf"}};
  for (const auto& m : metrics) {
    // The explicit-step form must give the same text as the automatic one, so one expected string
    // serves both calls.
    const std::string want = std::string("invalid input: metric value must be finite, got ") + m.shown + " for 'loss'";
    EXPECT_EQ(t.log_metric(id, "loss", m.value).error().to_string(), want);
    EXPECT_EQ(t.log_metric_at(id, "loss", m.value, 3).error().to_string(), want);
  }
  // The last name needs its length of 3 spelled out, since a plain literal would end at the null
  // byte and become the valid name "a". The first shows that ".." is refused even in the middle of
  // a name.
  const std::string bad_names[] = {"a..b", "../x", "/etc/x", std::string("a\0b", 3)};
  for (const std::string& name : bad_names) {
    EXPECT_EQ(t.log_artifact(id, name, {}).error().to_string(),
              "invalid input: artifact name '" + name +
                  "' is invalid: must not contain null bytes, traversal '..', or leading '/'");
  }
  EXPECT_EQ(t.log_artifact(id, "", {}).error().to_string(), "invalid input: artifact name must not be empty");
  // Read after all the refusals: a rejected metric must not leave an empty series behind, nor a
  // rejected artifact a record.
  const LocalRunRecord r = *t.get_run(id);
  EXPECT_TRUE(r.metrics.empty());
  EXPECT_TRUE(r.artifacts.empty());
  const std::uint8_t data[3] = {1, 2, 3};
  // An inner slash, a leading dot and empty content are all allowed.
  ASSERT_TRUE(t.log_artifact(id, "sub/model.bin", data));
  ASSERT_TRUE(t.log_artifact(id, ".hidden", {}));
  EXPECT_EQ(t.get_run(id)->artifacts.at(0).size_bytes, 3u);
}

TEST(InMemoryTracker, ParamsTagsAndClosing) {
  ExperimentTracker t = in_memory();
  const std::string id = *t.start_run("r");
  ASSERT_TRUE(t.log_params(id, {{"a", ParamValue::integer(1)}, {"b", ParamValue::text("x")}}));
  // A second call merges by key: "a" is replaced, even with another type, and "b" stays.
  ASSERT_TRUE(t.log_params(id, {{"a", ParamValue::real(2.5)}}));
  ASSERT_TRUE(t.set_tag(id, "k", "1"));
  ASSERT_TRUE(t.set_tag(id, "k", "2"));
  ASSERT_TRUE(t.end_run(id));
  const WallTime ended = *t.get_run(id)->end_time;
  // The pause puts a measurable gap between the two closings, so the strict comparison of end
  // times below can hold.
  std::this_thread::sleep_for(std::chrono::milliseconds(2));
  // Closing a run that has already ended is accepted, and overwrites both its status and its end
  // time.
  ASSERT_TRUE(t.kill_run(id));
  const LocalRunRecord r = *t.get_run(id);
  EXPECT_EQ(r.params.at("a"), ParamValue::real(2.5));
  EXPECT_EQ(r.params.at("b"), ParamValue::text("x"));
  EXPECT_EQ(r.tags.at("k"), "2");
  EXPECT_EQ(r.status, RunStatus::Killed);
  EXPECT_GT(*r.end_time, ended);
}

TEST(InMemoryTracker, NewerRunsListFirstWithNumericTieBreak) {
  // The number is what follows "run-", with one plus sign allowed. Anything else gives 0,
  // including 18446744073709551616, which is one more than 64 bits can hold.
  const struct {
    const char* id;
    std::uint64_t number;
  } numbers[] = {{"run-10", 10}, {"run-+5", 5}, {"run-x", 0}, {"run-", 0}, {"run-18446744073709551616", 0},
                 {"job-3", 0},   {"run-+", 0},  {"run--1", 0}};
  for (const auto& n : numbers) EXPECT_EQ(run_number(n.id), n.number) << n.id;

  LocalRunRecord nine, ten, later;
  nine.run_id = "run-9";
  ten.run_id = "run-10";
  later.run_id = "run-2";
  nine.start_time = ten.start_time = WallTime{} + std::chrono::nanoseconds(5);
  later.start_time = WallTime{} + std::chrono::nanoseconds(6);
  // With equal start times the larger number comes first. Comparing the ids as text would put
  // run-9 ahead of run-10.
  EXPECT_TRUE(newer_run_first(ten, nine));
  EXPECT_FALSE(newer_run_first(nine, ten));
  // Start time outranks the number: run-2 started 1 ns later, so it precedes run-10.
  EXPECT_TRUE(newer_run_first(later, ten));

  ExperimentTracker t = in_memory();
  for (int i = 0; i < 12; ++i) ASSERT_TRUE(t.start_run("r"));
  const std::vector<LocalRunRecord> runs = *t.list_runs();
  ASSERT_EQ(runs.size(), 12u);
  // No run may be newer than the one listed before it.
  for (std::size_t i = 1; i < runs.size(); ++i) EXPECT_FALSE(newer_run_first(runs[i], runs[i - 1])) << i;
  EXPECT_EQ(runs.front().run_id, "run-12");
}

TEST(InMemoryTracker, ConcurrentStartsAndLogsLoseNothing) {
  auto backend = std::make_unique<InMemoryTracker>();
  InMemoryTracker copy = *backend;  // copies share the runs
  ExperimentTracker t(std::move(backend));
  const std::string id = *t.start_run("shared");
  std::vector<std::thread> threads;
  std::vector<std::vector<std::string>> ids(8);
  for (int k = 0; k < 8; ++k) {
    threads.emplace_back([&, k] {
      for (int i = 0; i < 100; ++i) {
        // Each thread appends to its own list, sized before the threads start, so the test needs
        // no lock.
        ids[k].push_back(*copy.start_run("r"));
        ASSERT_TRUE(t.log_metric(id, "m", i));
      }
    });
  }
  for (auto& th : threads) th.join();
  std::set<std::string> distinct;
  for (const auto& v : ids) distinct.insert(v.begin(), v.end());
  EXPECT_EQ(distinct.size(), 800u);
  const std::vector<LocalMetricEntry> history = *t.get_metric_history(id, "m");
  ASSERT_EQ(history.size(), 800u);
  // Steps must be exactly 0 to 799 in order, which holds only if counting the entries and
  // appending happen as one step.
  for (std::size_t i = 0; i < history.size(); ++i) EXPECT_EQ(history[i].step, i);
  EXPECT_EQ(t.list_runs()->size(), 801u);
}

}  // namespace
}  // namespace quorvel::ml::engine
