// DerelictionDetector: watches agents for neglected duties. Activity
// reports move an agent's reference time; a check compares the time since
// then with three limits and gives one warning per limit reached, whose
// severity rises each time the same duty of the same agent is found
// neglected again (Warning, Serious, then Critical for good).
//
//   auto d = DerelictionDetector::create({}).value();     // 60 s / 300 s / 600 s
//   auto t = d->record_activity(agent);
//   d->check_agent(agent, t + 60 s)   // [respond_to_messages, Warning,
//                                     //  "no activity for 60s (heartbeat timeout: 60s)"]
//
// Counts never fall, not even on a new activity report. The detector keeps
// no list of the warnings it gave.
//
// Thread safety: every member may be called from any thread. The activity
// times and the counters are two sharded maps; a check holds at most one
// shard lock at a time, so two concurrent checks of one agent each take
// their own counter step.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "common/async/clock.hpp"
#include "common/async/sharded_map.hpp"
#include "common/result.hpp"
#include "common/time/utc_date_time.hpp"

namespace quorvel::tamrix::governance {

struct DerelictionConfig {
  std::chrono::nanoseconds heartbeat_timeout = std::chrono::seconds(60);
  std::chrono::nanoseconds progress_interval = std::chrono::seconds(300);
  std::chrono::nanoseconds max_idle_time = std::chrono::seconds(600);
  double budget_overspend_threshold = 1.1;  // kept for callers; checks do not read it
};

enum class DutyType : std::uint8_t {
  RespondToMessages = 0,
  ReportProgress = 1,
  RespectBudget = 2,
  CompleteAssignedTasks = 3,
};
// "respond_to_messages", "report_progress", "respect_budget",
// "complete_assigned_tasks".
std::string_view duty_name(DutyType duty) noexcept;

enum class DerelictionSeverity : std::uint8_t { Warning = 0, Serious = 1, Critical = 2 };

struct DerelictionWarning {
  std::string evidence;
  std::string agent_id;
  common::time::UtcDateTime detected_at;
  DerelictionSeverity severity = DerelictionSeverity::Warning;
  DutyType duty = DutyType::RespondToMessages;
};

class DerelictionDetector {
 public:
  // Errors: "budget_overspend_threshold must be finite, got: <value>".
  // `clock` stamps activity reports and must outlive the detector.
  static Result<std::shared_ptr<DerelictionDetector>, std::string> create(
      DerelictionConfig config, common::async::Clock& clock = common::async::system_clock());

  // Stores now as the agent's last activity and gives that instant.
  common::time::UtcDateTime record_activity(std::string_view agent_id);
  // The warnings at `now`; none for an unknown agent or an activity after
  // `now` (the counters are then untouched).
  std::vector<DerelictionWarning> check_agent(std::string_view agent_id, const common::time::UtcDateTime& now);

  const DerelictionConfig& config() const noexcept { return config_; }

  DerelictionDetector(DerelictionConfig config, common::async::Clock& clock) : config_(config), clock_(clock) {}

 private:
  DerelictionSeverity escalate(std::string_view agent_id, DutyType duty);

  const DerelictionConfig config_;
  common::async::Clock& clock_;
  common::async::ShardedMap<common::time::UtcDateTime> last_activity_{16};
  common::async::ShardedMap<std::unordered_map<std::string, std::uint32_t>> escalations_{16};
};

}  // namespace quorvel::tamrix::governance
