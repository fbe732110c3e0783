/*
 * Sets up what a runtime shares across its runs and what one run shares across its steps, and
 * passes a run's events on. Both constructors move arguments into members and then read those
 * members, so they rely on the declaration order in the header.
 */
#include "core/runtime/run_state.hpp"

#include <utility>

#include "core/resource/resource_registry.hpp"
#include "core/runtime/runtime_metrics.hpp"
#include "core/workflow/workflow.hpp"

namespace quorvel::core {

// The slot count comes from the member `workflow`, as `wf` is already moved from; a null workflow
// gives zero slots. Events, executors, span and context view are left for execute_run to fill in
// before the first level.
RunShared::RunShared(std::string id, std::shared_ptr<const Workflow> wf, std::string hash, ValueMap run_inputs,
                     const RunHandles& handles)
    : run_id(std::move(id)),
      workflow(std::move(wf)),
      workflow_hash(std::move(hash)),
      inputs(std::make_shared<const ValueMap>(std::move(run_inputs))),
      results(std::make_shared<RunResults>(workflow ? workflow->node_count() : 0)),
      cancel(handles.cancel),
      cancel_cause(handles.cancel_cause),
      state_rx(handles.state_rx),
      soft_limit(handles.soft_limit),
      paused(handles.paused),
      resume_notifier(handles.resume_notifier),
      paused_at_level(handles.paused_at_level) {}

// The clock is kept by reference and must outlive these services. Without max_concurrent_workflows
// the workflow semaphore stays null, so a run with no deadline is admitted without waiting.
RuntimeServices::RuntimeServices(RuntimeConfig resolved_config, RuntimeStores runtime_stores,
                                 RuntimeExtensions runtime_extensions, common::async::Clock& runtime_clock)
    : config(std::move(resolved_config)),
      stores(std::move(runtime_stores)),
      extensions(std::make_shared<const RuntimeExtensions>(std::move(runtime_extensions))),
      clock(runtime_clock),
      // Runs on many threads take and give back permits per step: handing
      // each release to a sleeping waiter would leave them in transit.
      node_semaphore(config.max_concurrent_nodes, common::async::Semaphore::Handoff::to_running),
      workflow_semaphore(config.max_concurrent_workflows
                             ? std::make_unique<common::async::Semaphore>(*config.max_concurrent_workflows)
                             : nullptr),
      in_flight(std::make_shared<InFlightRuns>()),
      resources(std::make_shared<ResourceRegistry>(ResourceRegistry::kDefaultMaxEntries, runtime_clock)),
      metrics(std::make_shared<RuntimeMetrics>()) {}

// The event is built before the call even when nobody listens, so callers test `events` first to
// save that cost.
void RunShared::offer(ExecutionEvent event) {
  if (events) offer_event(events, std::move(event));
}

}  // namespace quorvel::core
