/*
 * Exercises a table of cron schedules, the scheduler that fronts it and the errors both report.
 * Adding a schedule parses its expression first, and only a valid one is stored, as the original
 * text beside the parsed form; an id already present is replaced. The scheduler passes its add,
 * remove and enable calls on to such a table and adds a stop signal that is independent of the
 * table's contents. Table and stop token can both be held beyond the scheduler's life, which is
 * how a background task learns that it should end.
 */
#include "core/schedule/schedule_table.hpp"
#include "core/schedule/scheduler.hpp"

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace quorvel::core {
namespace {

// Sets just the three fields the tests vary. The rest keep their defaults, so the schedule is
// enabled and has no inputs, limits or retry policy.
WorkflowSchedule schedule(std::string id, std::string cron, std::string hash = "hash-abc") {
  WorkflowSchedule s;
  s.schedule_id = std::move(id);
  s.cron_expr = std::move(cron);
  s.workflow_hash = std::move(hash);
  return s;
}

// Sorted, so that comparisons do not depend on the order in which the table lists its schedules.
std::vector<std::string> ids(const std::vector<WorkflowSchedule>& list) {
  std::vector<std::string> out;
  for (const auto& s : list) out.push_back(s.schedule_id);
  std::sort(out.begin(), out.end());
  return out;
}

TEST(WorkflowSchedule, Defaults) {
  const WorkflowSchedule s;
  EXPECT_TRUE(s.enabled);
  EXPECT_TRUE(s.inputs.empty());
  EXPECT_FALSE(s.time_limit_secs.has_value());
  EXPECT_FALSE(s.soft_time_limit_secs.has_value());
  EXPECT_FALSE(s.retry_policy.has_value());
}

class ScheduleTableTest : public ::testing::Test {
 protected:
  // GoogleTest builds a new fixture object for each test, so each one starts with an empty table.
  ScheduleTable table;
};

TEST_F(ScheduleTableTest, AddListRemove) {
  EXPECT_EQ(table.count(), 0u);
  WorkflowSchedule daily = schedule("daily", "0 0 9 * * *");
  daily.inputs.insert("region", Value("eu"));
  daily.enabled = false;
  daily.time_limit_secs = 60;
  ASSERT_TRUE(table.add(daily).ok());
  // Blanks around the expression are accepted by the parser; the loop below checks that they also
  // survive in the stored text.
  ASSERT_TRUE(table.add(schedule("hourly", "  0 0 * * * *  ")).ok());
  EXPECT_EQ(table.count(), 2u);
  EXPECT_EQ(ids(table.list()), (std::vector<std::string>{"daily", "hourly"}));

  const auto entries = table.entries();
  ASSERT_EQ(entries.size(), 2u);
  for (const auto& e : entries) {
    // The stored parsed form must equal a fresh parse of the stored text, for the padded
    // expression as well.
    EXPECT_EQ(e.cron, *CronExpression::parse(e.schedule.cron_expr));
    if (e.schedule.schedule_id == "daily") {
      EXPECT_EQ(e.schedule, daily);  // stored whole, not just id and cron
    } else {
      EXPECT_EQ(e.schedule.cron_expr, "  0 0 * * * *  ");  // text kept as given
    }
  }

  // Removal hands back the whole schedule. A second removal, or one of an unknown id, gives an
  // empty result and no error.
  const auto removed = table.remove("daily");
  ASSERT_TRUE(removed.has_value());
  EXPECT_EQ(*removed, daily);
  EXPECT_FALSE(table.remove("daily").has_value());
  EXPECT_FALSE(table.remove("nope").has_value());
  EXPECT_EQ(ids(table.list()), (std::vector<std::string>{"hourly"}));
}

TEST_F(ScheduleTableTest, AddingAnExistingIdReplaces) {
  ASSERT_TRUE(table.add(schedule("job", "0 0 9 * * *", "old")).ok());
  ASSERT_TRUE(table.add(schedule("job", "*/10 * * * * *", "new")).ok());
  EXPECT_EQ(table.count(), 1u);
  const auto entries = table.entries();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].schedule.workflow_hash, "new");
  // A step of 10 over the seconds 0 to 59 gives 0, 10, 20, 30, 40 and 50. Checking this shows that
  // the parsed form was replaced along with the text and hash.
  EXPECT_EQ(entries[0].cron.seconds(), (std::vector<std::uint32_t>{0, 10, 20, 30, 40, 50}));
}

TEST_F(ScheduleTableTest, BadExpressionLeavesTableUnchanged) {
  ASSERT_TRUE(table.add(schedule("job", "0 0 9 * * *", "kept")).ok());
  // Three ways to fail: a missing field, an hour just above the top of its range, and a step after
  // a range. In the last case "1-10/2" is split at the dash, so the message names "10/2" as the
  // bad value.
  const struct {
    const char* id;
    const char* cron;
    const char* text;
  } cases[] = {
      {"job", "0 0 9 * *", "invalid cron expression: expected 6 fields, got 5"},  // same id: old one stays
      {"other", "0 0 24 * * *", "invalid cron expression: value 24 out of range [0, 23]"},
      {"other", "1-10/2 * * * * *", "invalid cron expression: invalid value: 10/2"},
  };
  for (const auto& c : cases) {
    // The hash "bad" differs from the stored "kept", so a rejected schedule that slipped into the
    // table would show in the checks below.
    const auto r = table.add(schedule(c.id, c.cron, "bad"));
    ASSERT_FALSE(r.ok()) << c.cron;
    EXPECT_EQ(r.error().kind(), SchedulerError::Kind::InvalidCron);
    EXPECT_EQ(r.error().to_string(), c.text);
  }
  const auto list = table.list();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].workflow_hash, "kept");
  EXPECT_EQ(list[0].cron_expr, "0 0 9 * * *");
}

// Writers and a reader sharing one table, as the scheduler and its tick task do.
TEST(ScheduleTableSharing, ConcurrentWritersAndReader) {
  auto table = std::make_shared<ScheduleTable>();
  constexpr int kPerWriter = 200;
  std::vector<std::thread> threads;
  for (int w = 0; w < 4; ++w) {
    threads.emplace_back([table, w] {
      for (int i = 0; i < kPerWriter; ++i) {
        // The writer's number is part of the id, so no two writers touch the same entry and each
        // add and remove must succeed whatever the interleaving.
        const std::string id = "w" + std::to_string(w) + "-" + std::to_string(i);
        ASSERT_TRUE(table->add(schedule(id, "0 * * * * *")).ok());
        if (i % 2 == 1) {
          ASSERT_TRUE(table->remove(id).has_value());
        }
      }
    });
  }
  // The entry count changes while this runs, so the reader checks only what holds at any moment:
  // each entry it sees carries the complete parsed form of "0 * * * * *", with second 0 alone.
  threads.emplace_back([table] {
    for (int i = 0; i < 200; ++i) {
      for (const auto& e : table->entries()) ASSERT_EQ(e.cron.seconds(), std::vector<std::uint32_t>{0});
    }
  });
  for (auto& t : threads) t.join();
  // Each writer removes its odd-numbered ids and keeps 100 of 200, so four writers leave 400.
  EXPECT_EQ(table->count(), 4u * kPerWriter / 2);
}

TEST_F(ScheduleTableTest, SetEnabledChangesOnlyTheFlag) {
  WorkflowSchedule daily = schedule("daily", "0 0 9 * * *");
  daily.inputs.insert("region", Value("eu"));
  ASSERT_TRUE(table.add(daily).ok());
  ASSERT_TRUE(table.add(schedule("other", "0 0 * * * *")).ok());

  ASSERT_TRUE(table.set_enabled("daily", false).ok());
  ASSERT_TRUE(table.set_enabled("daily", false).ok());  // setting the same value again is no error
  for (const auto& e : table.entries()) {
    if (e.schedule.schedule_id == "daily") {
      WorkflowSchedule expected = daily;
      expected.enabled = false;
      EXPECT_EQ(e.schedule, expected);
      // Toggling the flag must leave the parsed expression in place, not just the schedule's own
      // fields.
      EXPECT_EQ(e.cron, *CronExpression::parse("0 0 9 * * *"));
    } else {
      EXPECT_TRUE(e.schedule.enabled);
    }
  }
  ASSERT_TRUE(table.set_enabled("daily", true).ok());
  EXPECT_EQ(table.list().size(), 2u);
}

TEST_F(ScheduleTableTest, SetEnabledOfUnknownIdChangesNothing) {
  ASSERT_TRUE(table.add(schedule("daily", "0 0 9 * * *")).ok());
  // Ids are matched exactly: a different case or a trailing blank makes an id unknown, and an
  // empty one gets the same error.
  for (const char* id : {"nope", "", "Daily", "daily "}) {
    const auto r = table.set_enabled(id, false);
    ASSERT_FALSE(r.ok()) << id;
    EXPECT_EQ(r.error(), SchedulerError::schedule_not_found(id));
    EXPECT_EQ(r.error().to_string(), std::string("schedule not found: ") + id);
  }
  EXPECT_TRUE(table.list()[0].enabled);
}

TEST(Scheduler, TableVerbsAndStopSignal) {
  Scheduler scheduler;
  EXPECT_FALSE(scheduler.stopped());
  ASSERT_TRUE(scheduler.add_schedule(schedule("a", "0 0 9 * * *")).ok());
  // The text splits at blanks into three words, so the field count is what the parser rejects,
  // before it looks at any value.
  const auto bad = scheduler.add_schedule(schedule("b", "not a cron"));
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().to_string(), "invalid cron expression: expected 6 fields, got 3");
  EXPECT_EQ(scheduler.schedule_count(), 1u);

  scheduler.stop();
  // Stopping twice must be harmless; the signal simply stays raised.
  scheduler.stop();
  EXPECT_TRUE(scheduler.stopped());
  // The table outlives the stop signal.
  ASSERT_TRUE(scheduler.add_schedule(schedule("b", "*/10 * * * * *")).ok());
  ASSERT_TRUE(scheduler.set_enabled("b", false).ok());
  EXPECT_EQ(scheduler.set_enabled("zzz", true).error().kind(), SchedulerError::Kind::ScheduleNotFound);
  EXPECT_EQ(ids(scheduler.list_schedules()), (std::vector<std::string>{"a", "b"}));
  // Unlike the table's remove, this reports only whether there was something to remove.
  EXPECT_TRUE(scheduler.remove_schedule("a"));
  EXPECT_FALSE(scheduler.remove_schedule("a"));
  EXPECT_EQ(scheduler.schedule_count(), 1u);
}

// A tick task holds the table and the stop token beyond the Scheduler's life;
// destroying the Scheduler must tell it to stop.
TEST(Scheduler, DestructionRaisesTheStopSignal) {
  // Declared outside the inner block so that the token and the table survive the scheduler; the
  // token is optional because it can only be taken once the scheduler exists.
  std::optional<common::async::CancellationToken> token;
  std::shared_ptr<ScheduleTable> table;
  {
    Scheduler scheduler;
    ASSERT_TRUE(scheduler.add_schedule(schedule("a", "0 * * * * *")).ok());
    token = scheduler.stop_token();
    table = scheduler.table();
    EXPECT_FALSE(token->is_cancelled());
  }
  EXPECT_TRUE(token->is_cancelled());
  // The shared pointer keeps the table alive, and destroying the scheduler does not empty it.
  EXPECT_EQ(table->count(), 1u);
}

TEST(SchedulerError, Texts) {
  EXPECT_EQ(SchedulerError::schedule_not_found("daily").to_string(), "schedule not found: daily");
  EXPECT_EQ(SchedulerError::workflow_not_found("h1").to_string(), "workflow not found for hash: h1");
  EXPECT_EQ(SchedulerError::invalid_cron("step cannot be 0").kind_name(), "InvalidCron");
}

// Every case once, the task-queue case carrying that error's own text.
TEST(SchedulerError, EveryCaseDisplaysItsFixedText) {
  // An empty detail is included: the prefix is then printed with nothing after it.
  const struct {
    SchedulerError error;
    SchedulerError::Kind kind;
    std::string text;
  } cases[] = {
      {SchedulerError::invalid_cron("expected 6 fields, got 5"), SchedulerError::Kind::InvalidCron,
       "invalid cron expression: expected 6 fields, got 5"},
      {SchedulerError::invalid_cron(""), SchedulerError::Kind::InvalidCron, "invalid cron expression: "},
      {SchedulerError::schedule_not_found("nightly"), SchedulerError::Kind::ScheduleNotFound,
       "schedule not found: nightly"},
      {SchedulerError::workflow_not_found("9f2c"), SchedulerError::Kind::WorkflowNotFound,
       "workflow not found for hash: 9f2c"},
      {SchedulerError::task_queue(TaskQueueError::queue_full(2)), SchedulerError::Kind::TaskQueue,
       "enqueue against task queue failed: " + TaskQueueError::queue_full(2).to_string()},
      {SchedulerError::task_queue(TaskQueueError::backend("down")), SchedulerError::Kind::TaskQueue,
       "enqueue against task queue failed: " + TaskQueueError::backend("down").to_string()},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.error.kind(), c.kind);
    EXPECT_EQ(c.error.to_string(), c.text);
  }
  // The cases above build their expected text from the task-queue error itself and would pass with
  // any wording, so its exact text is pinned here.
  EXPECT_EQ(TaskQueueError::queue_full(2).to_string(), "queue is full (capacity: 2)");
  const auto wrapped = SchedulerError::task_queue(TaskQueueError::queue_full(2));
  // The wrapped error stays reachable as an object. Other kinds give a null pointer, so callers
  // must check before they dereference it.
  ASSERT_NE(wrapped.task_queue_error(), nullptr);
  EXPECT_EQ(wrapped.task_queue_error()->kind(), TaskQueueError::Kind::QueueFull);
  EXPECT_EQ(SchedulerError::invalid_cron("x").task_queue_error(), nullptr);
}

}  // namespace
}  // namespace quorvel::core
