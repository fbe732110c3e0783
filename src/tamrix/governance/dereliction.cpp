/*
 * Measures how long an agent has been silent and turns each limit reached into a warning of rising
 * severity. record_activity sets the reference time, check_agent compares against it in exact
 * nanoseconds, and escalate keeps one counter per agent and duty. Checking is not read-only: every
 * check that finds a limit reached moves that counter, so the caller's polling rate decides how
 * fast severity climbs.
 */
#include "tamrix/governance/dereliction.hpp"

#include <cmath>
#include <optional>

#include "common/float_text.hpp"
#include "tamrix/governance/governance_time.hpp"

namespace quorvel::tamrix::governance {

namespace {
using Nanos = __int128;
constexpr Nanos kBillion = 1'000'000'000;

// Whole seconds and remainder are converted apart, so the fraction is divided on its own:
// 90,500,000,000 ns gives 90 + 0.5. Used for the evidence text only.
double seconds_of(Nanos ns) {
  return static_cast<double>(static_cast<std::int64_t>(ns / kBillion)) +
         static_cast<double>(static_cast<std::int64_t>(ns % kBillion)) / 1e9;
}

std::string whole(double seconds) { return common::fixed_float(seconds, 0); }
}  // namespace

// These names are also the counter keys in escalate, so two duties sharing a name would share a
// count.
std::string_view duty_name(DutyType duty) noexcept {
  switch (duty) {
    case DutyType::RespondToMessages: return "respond_to_messages";
    case DutyType::ReportProgress: return "report_progress";
    case DutyType::RespectBudget: return "respect_budget";
    case DutyType::CompleteAssignedTasks: return "complete_assigned_tasks";
  }
  return "respond_to_messages";
}

Result<std::shared_ptr<DerelictionDetector>, std::string> DerelictionDetector::create(DerelictionConfig config,
                                                                                      common::async::Clock& clock) {
  // Rejects NaN and both infinities. Only this factory tests the threshold; calling the public
  // constructor directly skips it.
  if (!std::isfinite(config.budget_overspend_threshold)) {
    return Err("budget_overspend_threshold must be finite, got: " +
               common::shortest_float(config.budget_overspend_threshold));
  }
  return std::make_shared<DerelictionDetector>(config, clock);
}

common::time::UtcDateTime DerelictionDetector::record_activity(std::string_view agent_id) {
  const auto now = common::time::UtcDateTime::from_system(clock_.system_now());
  last_activity_.insert(std::string(agent_id), now);
  return now;
}

DerelictionSeverity DerelictionDetector::escalate(std::string_view agent_id, DutyType duty) {
  const std::uint32_t before = escalations_.write(agent_id, [&](auto& table) {
    auto& counts = table[std::string(agent_id)];
    std::uint32_t& c = counts[std::string(duty_name(duty))];
    const std::uint32_t old = c;
    // Stops at the maximum, since wrapping to 0 would turn a Critical duty back into a Warning.
    if (c != UINT32_MAX) ++c;
    return old;
  });
  // Judged by the count before this step: 0 gives Warning, 1 Serious, 2 and above Critical.
  return before == 0 ? DerelictionSeverity::Warning
         : before == 1 ? DerelictionSeverity::Serious
                       : DerelictionSeverity::Critical;
}

std::vector<DerelictionWarning> DerelictionDetector::check_agent(std::string_view agent_id,
                                                                 const common::time::UtcDateTime& now) {
  // Copied out of the map, so no activity lock is held while escalate locks its own.
  const std::optional<common::time::UtcDateTime> last = last_activity_.find(agent_id);
  std::vector<DerelictionWarning> out;
  if (!last) return out;
  const Nanos elapsed = nanos_between(*last, now);
  if (elapsed < 0) return out;
  const double e = seconds_of(elapsed);
  struct Limit {
    std::chrono::nanoseconds limit;
    DutyType duty;
    const char* head;
    const char* mid;
  };
  const Limit limits[] = {
      {config_.heartbeat_timeout, DutyType::RespondToMessages, "no activity for ", "s (heartbeat timeout: "},
      {config_.progress_interval, DutyType::ReportProgress, "no progress report for ", "s (interval: "},
      {config_.max_idle_time, DutyType::CompleteAssignedTasks, "idle for ", "s (max idle: "},
  };
  for (const auto& l : limits) {
    // A limit is reached at equality. Each is tested on its own, as the configured limits need not
    // ascend; with the defaults, 300 s of silence gives the heartbeat and progress warnings but
    // not the idle one.
    if (elapsed < Nanos(l.limit.count())) continue;
    const double limit_s = seconds_of(Nanos(l.limit.count()));
    out.push_back({std::string(l.head) + whole(e) + l.mid + whole(limit_s) + "s)", std::string(agent_id), now,
                   escalate(agent_id, l.duty), l.duty});
  }
  return out;
}

}  // namespace quorvel::tamrix::governance
