// The shared pieces of the task queues: error texts, stored status texts
// and the clamped time texts.
#include "core/store_api/task_queue.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "common/async/clock.hpp"
#include "common/fingerprint.hpp"

namespace quorvel::core {
namespace {

using std::chrono::seconds;

TEST(TaskQueueError, Texts) {
  EXPECT_EQ(TaskQueueError::queue_full(2).to_string(), "queue is full (capacity: 2)");
  EXPECT_EQ(TaskQueueError::task_not_found("t1").to_string(), "task not found: t1");
  EXPECT_EQ(TaskQueueError::invalid_transition("t1", "expected Running, got running").to_string(),
            "invalid state transition for task t1: expected Running, got running");
  EXPECT_EQ(TaskQueueError::backend("x").to_string(), "queue backend error: x");
  EXPECT_EQ(TaskStatus::running("w1").to_string(), "Running(worker=w1)");
}

// A task id in a message is the caller's text: shown as it is only when it
// is short and printable, else by its length and fingerprint, so a message
// can neither grow without bound nor carry line breaks or control bytes.
TEST(TaskQueueError, CallerIdsAreShownOnlyWhenShortAndPrintable) {
  using common::log_safety::fingerprint;
  const std::string long_id(257, 'x');
  const std::string stands_for = [](const std::string& id) {
    return "<unsafe:len=" + std::to_string(id.size()) + "+fp=" + fingerprint(id) + ">";
  }("ok\nFAKE log line");
  struct Case {
    std::string id;
    std::string shown;
  };
  const std::vector<Case> cases = {
      {"t1", "t1"},
      {"", ""},
      {std::string(256, 'x'), std::string(256, 'x')},
      {long_id, "<unsafe:len=257+fp=" + fingerprint(long_id) + ">"},
      {"ok\nFAKE log line", stands_for},
      {std::string("a\0b", 3), "<unsafe:len=3+fp=" + fingerprint(std::string("a\0b", 3)) + ">"},
      {"\xff\xfe", "<unsafe:len=2+fp=" + fingerprint("\xff\xfe") + ">"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(TaskQueueError::task_not_found(c.id).to_string(), "task not found: " + c.shown);
    EXPECT_EQ(TaskQueueError::invalid_transition(c.id, "expected Running, got Pending").to_string(),
              "invalid state transition for task " + c.shown + ": expected Running, got Pending");
  }
}

TEST(TaskQueueError, StoredStatusTexts) {
  EXPECT_EQ(stored_status_text(TaskStatus::Kind::Pending), "pending");
  EXPECT_EQ(stored_status_text(TaskStatus::Kind::Running), "running");
  EXPECT_EQ(stored_status_text(TaskStatus::Kind::Completed), "completed");
  EXPECT_EQ(stored_status_text(TaskStatus::Kind::Failed), "failed");
}

TEST(TaskQueueTimes, ClampToTheFourDigitRange) {
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  struct Case {
    std::int64_t wall_secs;  // since the epoch
    std::uint64_t after;
    std::uint64_t before;
    std::string expected_after;
    std::string expected_before;
  };
  const std::vector<Case> cases = {
      {1769846709, 0, 0, "2026-01-31T08:05:09Z", "2026-01-31T08:05:09Z"},
      {1769846709, 600, 61, "2026-01-31T08:15:09Z", "2026-01-31T08:04:08Z"},
      {1769846709, kMax, kMax, "9999-12-31T23:59:59Z", "1970-01-01T00:00:00Z"},
      // At the system clock's last second (2262-04-11T23:47:16Z); sums past
      // 9999-12-31T23:59:59Z stop there.
      {9223372036, 31536000, 86400, "2263-04-11T23:47:16Z", "2262-04-10T23:47:16Z"},
      {9223372036, 253402300799 - 9223372036, 0, "9999-12-31T23:59:59Z", "2262-04-11T23:47:16Z"},
      {9223372036, 253402300800 - 9223372036, 0, "9999-12-31T23:59:59Z", "2262-04-11T23:47:16Z"},
      // A clock before 1970 counts as the epoch.
      {-5, 3, 3, "1970-01-01T00:00:03Z", "1970-01-01T00:00:00Z"},
  };
  for (const auto& c : cases) {
    common::async::ManualClock clock{std::chrono::system_clock::time_point(seconds(c.wall_secs))};
    EXPECT_EQ(timestamp_after_secs(clock, c.after), c.expected_after) << c.wall_secs << " + " << c.after;
    EXPECT_EQ(timestamp_before_secs(clock, c.before), c.expected_before) << c.wall_secs << " - " << c.before;
  }
}

}  // namespace
}  // namespace quorvel::core
