// Enabling, pausing and resuming schedules: in memory only, and with a
// persistent schedule store in front of memory.
#include "core/schedule/workflow_scheduler.hpp"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "../common/async_test_util.hpp"
#include "common/async/clock.hpp"
#include "common/async/run_blocking.hpp"
#include "common/log.hpp"

namespace quorvel::core {
namespace {

using common::async::ManualClock;
using common::async::run_blocking;
using namespace std::chrono_literals;

WorkflowSchedule schedule(std::string id) {
  WorkflowSchedule s;
  s.schedule_id = std::move(id);
  s.cron_expr = "0 */5 * * * *";
  s.workflow_hash = "hash-abc";
  s.inputs.insert("region", Value(std::string("eu")));
  return s;
}

std::optional<bool> enabled_in_memory(const WorkflowScheduler& scheduler, const std::string& id) {
  for (const auto& s : scheduler.scheduler().list_schedules()) {
    if (s.schedule_id == id) return s.enabled;
  }
  return std::nullopt;
}

// A schedule store that knows some ids; it can be told to fail, and to take
// its time (sleeping on a ManualClock) so that overlapping verbs show.
class FakeScheduleStore final : public ScheduleStore {
 public:
  boost::asio::awaitable<Result<void, ScheduleStoreError>> set_enabled(std::string schedule_id,
                                                                        bool enabled) override {
    calls.emplace_back(schedule_id, enabled);
    if (clock != nullptr) co_await clock->sleep_for(1s);
    if (failure) co_return Err(*failure);
    auto it = flags.find(schedule_id);
    if (it == flags.end()) co_return Err(ScheduleStoreError::not_found(std::move(schedule_id)));
    it->second = enabled;
    co_return Result<void, ScheduleStoreError>{};
  }

  std::map<std::string, bool> flags;
  std::vector<std::pair<std::string, bool>> calls;
  std::optional<ScheduleStoreError> failure;
  ManualClock* clock = nullptr;
};

class WorkflowSchedulerTest : public ::testing::Test {
 protected:
  template <class T>
  T run(boost::asio::awaitable<T> task) {
    return run_blocking(io_, std::move(task));
  }

  boost::asio::io_context io_;
};

TEST_F(WorkflowSchedulerTest, WithoutAStoreVerbsChangeMemoryOnly) {
  WorkflowScheduler scheduler;
  ASSERT_TRUE(scheduler.scheduler().add_schedule(schedule("nightly")));
  auto capture = common::log::CaptureSink::install();

  for (int i = 0; i < 2; ++i) {
    auto paused = run(scheduler.pause_schedule("nightly"));
    ASSERT_TRUE(paused) << paused.error().to_string();
    EXPECT_EQ(enabled_in_memory(scheduler, "nightly"), false);
  }
  ASSERT_TRUE(run(scheduler.resume_schedule("nightly")));
  EXPECT_EQ(enabled_in_memory(scheduler, "nightly"), true);
  ASSERT_TRUE(run(scheduler.set_schedule_enabled("nightly", false)));

  // Nothing but the flag changed.
  auto kept = scheduler.scheduler().list_schedules();
  ASSERT_EQ(kept.size(), 1u);
  WorkflowSchedule want = schedule("nightly");
  want.enabled = false;
  EXPECT_EQ(kept[0], want);

  auto missing = run(scheduler.resume_schedule("nope"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind(), SchedulerError::Kind::ScheduleNotFound);
  EXPECT_EQ(missing.error().to_string(), "schedule not found: nope");

  const auto events = capture->find("scheduler admin verb");
  ASSERT_EQ(events.size(), 4u);
  EXPECT_EQ(events[0].target, "quorvel::scheduler::admin");
  EXPECT_EQ(events[0].level, common::log::Level::Info);
  std::vector<std::string> verbs;
  for (const auto& e : events) {
    ASSERT_EQ(e.fields.size(), 2u);
    EXPECT_EQ(e.fields[0].key, "schedule_id");
    EXPECT_EQ(e.fields[1].key, "verb");
    verbs.push_back(e.fields[0].value + ":" + e.fields[1].value);
  }
  EXPECT_EQ(verbs, (std::vector<std::string>{"nightly:pause_schedule", "nightly:pause_schedule",
                                             "nightly:resume_schedule", "nope:resume_schedule"}));
}

TEST_F(WorkflowSchedulerTest, StoreIsWrittenFirstAndItsRefusalsLeaveMemoryAlone) {
  struct Case {
    const char* name;
    bool store_knows;
    bool memory_knows;
    std::optional<ScheduleStoreError> failure;
    std::optional<SchedulerError::Kind> error;  // nothing: success
    const char* text;
    bool store_flag_after;    // when the store knows the id
    bool memory_flag_after;   // when memory knows the id
  };
  const Case cases[] = {
      {"both know it", true, true, std::nullopt, std::nullopt, "", false, false},
      {"store only", true, false, std::nullopt, SchedulerError::Kind::ScheduleNotFound, "schedule not found: daily",
       false, true},
      {"memory only", false, true, std::nullopt, SchedulerError::Kind::ScheduleNotFound, "schedule not found: daily",
       true, true},
      {"database down", true, true, ScheduleStoreError::database("connection refused"),
       SchedulerError::Kind::TaskQueue,
       "enqueue against task queue failed: queue backend error: schedule store set_enabled: sql error: connection "
       "refused",
       true, true},
      {"bad json", true, true, ScheduleStoreError::json("trailing characters"), SchedulerError::Kind::TaskQueue,
       "enqueue against task queue failed: queue backend error: schedule store set_enabled: json error: trailing "
       "characters",
       true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto store = std::make_shared<FakeScheduleStore>();
    if (c.store_knows) store->flags["daily"] = true;
    store->failure = c.failure;
    WorkflowScheduler scheduler(store);
    if (c.memory_knows) {
      ASSERT_TRUE(scheduler.scheduler().add_schedule(schedule("daily")));
    }

    auto paused = run(scheduler.pause_schedule("daily"));
    EXPECT_EQ(store->calls, (std::vector<std::pair<std::string, bool>>{{"daily", false}}));
    if (!c.error) {
      EXPECT_TRUE(paused) << paused.error().to_string();
    } else {
      ASSERT_FALSE(paused);
      EXPECT_EQ(paused.error().kind(), *c.error);
      EXPECT_EQ(paused.error().to_string(), c.text);
    }
    if (c.store_knows) {
      EXPECT_EQ(store->flags["daily"], c.store_flag_after);
    }
    if (c.memory_knows) {
      EXPECT_EQ(enabled_in_memory(scheduler, "daily"), c.memory_flag_after);
    }
  }
}

TEST_F(WorkflowSchedulerTest, StoreErrorsStayInspectable) {
  auto store = std::make_shared<FakeScheduleStore>();
  store->failure = ScheduleStoreError::database("timeout");
  WorkflowScheduler scheduler(store);
  auto failed = run(scheduler.resume_schedule("x"));
  ASSERT_FALSE(failed);
  ASSERT_NE(failed.error().task_queue_error(), nullptr);
  EXPECT_EQ(failed.error().task_queue_error()->kind(), TaskQueueError::Kind::Backend);
  EXPECT_EQ(failed.error().kind_name(), "TaskQueue");
  EXPECT_EQ(SchedulerError::schedule_not_found("x").task_queue_error(), nullptr);
}

TEST_F(WorkflowSchedulerTest, AdminVerbsRunOneAtATime) {
  ManualClock clock;
  auto store = std::make_shared<FakeScheduleStore>();
  store->flags = {{"a", true}, {"b", true}};
  store->clock = &clock;
  WorkflowScheduler scheduler(store);
  ASSERT_TRUE(scheduler.scheduler().add_schedule(schedule("a")));
  ASSERT_TRUE(scheduler.scheduler().add_schedule(schedule("b")));

  using common::async::testing::drain;
  using common::async::testing::start;
  auto first = start(io_, scheduler.pause_schedule("a"));
  auto second = start(io_, scheduler.pause_schedule("b"));
  drain(io_);
  EXPECT_EQ(store->calls.size(), 1u) << "the second verb waits for the admin mutex";
  EXPECT_TRUE(scheduler.admin_mutex().is_locked());
  EXPECT_EQ(enabled_in_memory(scheduler, "a"), true) << "memory follows the store";

  clock.advance(1s);
  drain(io_);
  ASSERT_TRUE(first->has_value());
  EXPECT_TRUE(**first);
  EXPECT_EQ(enabled_in_memory(scheduler, "a"), false);
  EXPECT_EQ(store->calls.size(), 2u);
  EXPECT_FALSE(second->has_value());

  clock.advance(1s);
  drain(io_);
  ASSERT_TRUE(second->has_value());
  EXPECT_TRUE(**second);
  EXPECT_EQ(enabled_in_memory(scheduler, "b"), false);
  EXPECT_FALSE(scheduler.admin_mutex().is_locked());
}

TEST_F(WorkflowSchedulerTest, UpdateCronAndDeleteScheduleChangeMemoryUnderTheAdminMutex) {
  struct Case {
    const char* name;
    const char* verb;  // "update_cron" or "delete_schedule"
    const char* id;
    const char* cron;  // update_cron only
    std::optional<SchedulerError::Kind> error;
    const char* text;
    bool logged;
  };
  const Case cases[] = {
      {"new expression", "update_cron", "nightly", " 0 0 9 * * MON-fri ", std::nullopt, "", true},
      {"bad expression", "update_cron", "nightly", "0 0 9 * *", SchedulerError::Kind::InvalidCron,
       "invalid cron expression: expected 6 fields, got 5", false},
      {"bad expression wins over a missing id", "update_cron", "absent", "*", SchedulerError::Kind::InvalidCron,
       "invalid cron expression: expected 6 fields, got 1", false},
      {"missing id", "update_cron", "absent", "0 * * * * *", SchedulerError::Kind::ScheduleNotFound,
       "schedule not found: absent", true},
      {"delete", "delete_schedule", "nightly", "", std::nullopt, "", true},
      {"delete a missing id", "delete_schedule", "absent", "", SchedulerError::Kind::ScheduleNotFound,
       "schedule not found: absent", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WorkflowScheduler scheduler;
    ASSERT_TRUE(scheduler.scheduler().add_schedule(schedule("nightly")));
    auto capture = common::log::CaptureSink::install();
    const bool update = std::string_view(c.verb) == "update_cron";
    auto done = update ? run(scheduler.update_cron(c.id, c.cron)) : run(scheduler.delete_schedule(c.id));

    std::vector<WorkflowSchedule> want{schedule("nightly")};
    if (c.error) {
      ASSERT_FALSE(done);
      EXPECT_EQ(done.error().kind(), *c.error);
      EXPECT_EQ(done.error().to_string(), c.text);
    } else {
      ASSERT_TRUE(done) << done.error().to_string();
      if (update) {
        want[0].cron_expr = c.cron;
      } else {
        want.clear();
      }
    }
    EXPECT_EQ(scheduler.scheduler().list_schedules(), want);
    if (update && !c.error) {
      // The parsed expression changed with the text.
      const auto entries = scheduler.scheduler().table()->entries();
      ASSERT_EQ(entries.size(), 1u);
      EXPECT_EQ(entries[0].cron.days_of_week(), (std::vector<std::uint32_t>{1, 2, 3, 4, 5}));
      EXPECT_EQ(entries[0].cron.hours(), (std::vector<std::uint32_t>{9}));
    }

    const auto events = capture->find("scheduler admin verb");
    ASSERT_EQ(events.size(), c.logged ? 1u : 0u);
    if (c.logged) {
      std::vector<std::string> fields;
      for (const auto& f : events[0].fields) fields.push_back(f.key + "=" + f.value);
      std::vector<std::string> want_fields{std::string("schedule_id=") + c.id, std::string("verb=") + c.verb};
      if (update) want_fields.push_back(std::string("cron_expr=") + c.cron);
      EXPECT_EQ(fields, want_fields);
    }
  }
}

TEST_F(WorkflowSchedulerTest, UpdateCronWaitsForARunningVerb) {
  ManualClock clock;
  auto store = std::make_shared<FakeScheduleStore>();
  store->flags = {{"a", true}};
  store->clock = &clock;
  WorkflowScheduler scheduler(store);
  ASSERT_TRUE(scheduler.scheduler().add_schedule(schedule("a")));

  using common::async::testing::drain;
  using common::async::testing::start;
  auto paused = start(io_, scheduler.pause_schedule("a"));
  auto updated = start(io_, scheduler.update_cron("a", "0 0 * * * *"));
  auto deleted = start(io_, scheduler.delete_schedule("a"));
  drain(io_);
  EXPECT_FALSE(updated->has_value());
  EXPECT_FALSE(deleted->has_value());
  EXPECT_EQ(scheduler.scheduler().list_schedules()[0].cron_expr, "0 */5 * * * *");

  clock.advance(1s);
  drain(io_);
  ASSERT_TRUE(paused->has_value() && updated->has_value() && deleted->has_value());
  EXPECT_TRUE(**paused);
  EXPECT_TRUE(**updated);
  EXPECT_TRUE(**deleted);
  EXPECT_EQ(scheduler.scheduler().schedule_count(), 0u);
}

}  // namespace
}  // namespace quorvel::core
