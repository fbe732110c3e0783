// GovernedSupervisor::run: the plan monitor driven under the supervisor's
// own components (the declaration and its contract are in
// tamrix/governance/governed_supervisor.hpp).
#include "tamrix/governance/governed_supervisor.hpp"
#include "tamrix/llm/llm_client.hpp"
#include "tamrix/orchestration/plan_monitor.hpp"

namespace quorvel::tamrix::governance {

namespace {

// What a monitor's outcome leaves as the supervisor's output.
core::Value supervisor_output(const orchestration::MonitorResult& result) {
  using core::Value;
  // A successful run yields the results of its first PlanCompleted event, and an empty map when it
  // recorded no such event, so the output of a success is never the failure map below.
  if (result.success) {
    for (const auto& e : result.events) {
      if (const auto* done = std::get_if<orchestration::MonitorEvent::PlanCompleted>(&e.event)) return done->results;
    }
    return Value(core::ValueMap{});
  }
  // A plan that ran but did not succeed is still an output, not an Err: success is false, error is
  // null when the monitor gave no text, and the cycle count is cast to the signed integer a Value
  // holds.
  return Value(core::ValueMap{{"success", Value(false)},
                              {"error", result.error ? Value(*result.error) : Value()},
                              {"recovery_cycles", Value(static_cast<std::int64_t>(result.recovery_cycles))}});
}

}  // namespace

boost::asio::awaitable<Result<SupervisorResult, OrchestrationError>> GovernedSupervisor::run(
    std::shared_ptr<const llm::LlmClient> client, std::string objective, std::vector<std::string> context_keys,
    std::shared_ptr<orchestration::NodeDelegate> delegate, executor::InterceptorHandle interceptor) const {
  // Consumption is cleared before the monitor starts, so what an earlier run spent does not count
  // in this one.
  hooks_.budget->reset_consumption();
  orchestration::MonitorConfig config;
  config.max_recovery_cycles = config_.max_recovery_cycles;
  orchestration::PlanMonitor monitor(planning::StructuredLlmContext{std::move(client), std::move(interceptor)}, config);
  // The hooks go in before run is called, so the plan is governed from its start.
  monitor.with_governance(std::make_shared<const GovernanceHooks>(governance_hooks()));
  auto outcome = co_await monitor.run(std::move(objective), std::move(context_keys), std::move(delegate));
  // Just an error of the monitor itself ends here; an unsuccessful outcome goes on to
  // build_result.
  if (!outcome) co_return Err(std::move(outcome).error());
  co_return build_result(supervisor_output(*outcome));
}

}  // namespace quorvel::tamrix::governance
