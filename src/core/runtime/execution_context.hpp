// ExecutionContext: what a node's execute() sees of its run.
//
// The node step builds one per node execution and drops it when the step
// ends; a node may read it, watch its tokens, use the shared resource
// registry and wait on the runtime's clock (so tests need not sleep). The
// workflow inputs are shared by every node of a run, never copied per node. RuntimeExtensions are the typed values a runtime is declared
// with (tenant, agent identity, redaction policy); copies share them.
//
// Thread safety: a context is read-only for the node; the tokens and the
// resource registry inside it are safe from any thread.
#pragma once

#include <memory>
#include <optional>
#include <set>
#include <string>

#include "common/async/cancellation_token.hpp"
#include "common/async/clock.hpp"
#include "common/async/watch.hpp"
#include "common/log.hpp"
#include "core/runtime/run_handles.hpp"
#include "core/value/value.hpp"

namespace quorvel::core {

class ResourceRegistry;

// Two sets of output keys whose values are masked as "[REDACTED]" in the
// copies of node outputs that leave the run (history, dead-letter entries).
struct RedactionPolicy {
  std::set<std::string, std::less<>> first;
  std::set<std::string, std::less<>> second;

  bool empty() const noexcept { return first.empty() && second.empty(); }
};

// The typed extension values of a runtime.
struct RuntimeExtensions {
  // The declared tenant (the TenantId extension).
  std::optional<std::string> tenant;
  // The agent identity extension.
  std::optional<std::string> agent_id;
  std::shared_ptr<const RedactionPolicy> redaction;
};

class ExecutionContext {
 public:
  // `workflow_inputs` may be null (no inputs). `clock` must outlive the context.
  ExecutionContext(std::string run_id, std::string node_id, common::async::CancellationToken cancel_token,
                   std::shared_ptr<const RuntimeExtensions> extensions,
                   std::shared_ptr<const ValueMap> workflow_inputs,
                   std::optional<common::async::CancellationToken> soft_limit_token,
                   std::shared_ptr<ResourceRegistry> resources, common::async::WatchReceiver<RunState> run_signal,
                   bool debug, common::async::Clock& clock = common::async::system_clock(),
                   common::log::SpanContext span = {})
      : run_id_(std::move(run_id)),
        node_id_(std::move(node_id)),
        cancel_token_(std::move(cancel_token)),
        extensions_(extensions ? std::move(extensions) : std::make_shared<const RuntimeExtensions>()),
        workflow_inputs_(workflow_inputs ? std::move(workflow_inputs) : std::make_shared<const ValueMap>()),
        soft_limit_token_(std::move(soft_limit_token)),
        resources_(std::move(resources)),
        run_signal_(std::move(run_signal)),
        clock_(&clock),
        span_(std::move(span)),
        debug_(debug) {}

  const std::string& run_id() const noexcept { return run_id_; }
  const std::string& node_id() const noexcept { return node_id_; }
  // Cancelled when the run is cancelled; cancelling it cancels this node.
  const common::async::CancellationToken& cancel_token() const noexcept { return cancel_token_; }
  // Never null.
  const RuntimeExtensions& extensions() const noexcept { return *extensions_; }
  const ValueMap& workflow_inputs() const noexcept { return *workflow_inputs_; }
  // The same inputs as a shared handle, for a node that keeps them past execute().
  const std::shared_ptr<const ValueMap>& shared_workflow_inputs() const noexcept { return workflow_inputs_; }
  // Present only when the run has a soft time limit; cancelled when it passes.
  const std::optional<common::async::CancellationToken>& soft_limit_token() const noexcept {
    return soft_limit_token_;
  }
  // The runtime's resource registry; may be null for a context built by hand.
  const std::shared_ptr<ResourceRegistry>& resources() const noexcept { return resources_; }
  // The run state broadcast. Mutable so that a node may mark values seen.
  common::async::WatchReceiver<RunState>& run_signal() const noexcept { return run_signal_; }
  bool debug() const noexcept { return debug_; }
  // The runtime's injected clock; nodes sleep and read time through it.
  common::async::Clock& clock() const noexcept { return *clock_; }
  // The step's "node_execution" span (inside the run's "workflow_execution");
  // empty when nothing would see it. Log through it, or enter() it around
  // synchronous calls into code that logs, so events name the run and node.
  const common::log::SpanContext& span() const noexcept { return span_; }

 private:
  std::string run_id_;
  std::string node_id_;
  common::async::CancellationToken cancel_token_;
  std::shared_ptr<const RuntimeExtensions> extensions_;
  std::shared_ptr<const ValueMap> workflow_inputs_;  // never null
  std::optional<common::async::CancellationToken> soft_limit_token_;
  std::shared_ptr<ResourceRegistry> resources_;
  mutable common::async::WatchReceiver<RunState> run_signal_;
  common::async::Clock* clock_;  // never null
  common::log::SpanContext span_;
  bool debug_;
};

}  // namespace quorvel::core
