// ExecutionContext: what a node's execute() sees of its run.
//
// The node step builds one per node execution and drops it when the step
// ends. It borrows the run's values (ids, inputs, tokens, registries) from
// the run instead of copying them: a step's context costs no allocation and
// touches no counter the runtime's other runs share. A node that keeps a
// context past execute() keeps a copy, which owns its values. A node may read it, watch its tokens, use the shared resource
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
  // What a run lends the contexts of its node steps: it outlives every
  // context that borrows it (a copy of such a context owns its values).
  struct RunView {
    const std::string* run_id = nullptr;
    const std::shared_ptr<const RuntimeExtensions>* extensions = nullptr;  // never null inside
    const std::shared_ptr<const ValueMap>* workflow_inputs = nullptr;      // never null inside
    const std::optional<common::async::CancellationToken>* soft_limit_token = nullptr;
    const std::shared_ptr<ResourceRegistry>* resources = nullptr;
    const common::async::WatchReceiver<RunState>* run_signal = nullptr;
    bool debug = false;
    common::async::Clock* clock = nullptr;  // never null
  };

  // `workflow_inputs` may be null (no inputs). `clock` must outlive the context.
  ExecutionContext(std::string run_id, std::string node_id, common::async::CancellationToken cancel_token,
                   std::shared_ptr<const RuntimeExtensions> extensions,
                   std::shared_ptr<const ValueMap> workflow_inputs,
                   std::optional<common::async::CancellationToken> soft_limit_token,
                   std::shared_ptr<ResourceRegistry> resources, common::async::WatchReceiver<RunState> run_signal,
                   bool debug, common::async::Clock& clock = common::async::system_clock(),
                   common::log::SpanContext span = {})
      : owned_(std::make_shared<Owned>(Owned{std::move(run_id), std::move(node_id), std::move(cancel_token),
                                             extensions ? std::move(extensions)
                                                        : std::make_shared<const RuntimeExtensions>(),
                                             workflow_inputs ? std::move(workflow_inputs)
                                                             : std::make_shared<const ValueMap>(),
                                             std::move(soft_limit_token), std::move(resources),
                                             std::move(run_signal)})),
        span_(std::move(span)) {
    point_at(*owned_, debug, clock);
  }

  // A node step's context: the run's values borrowed from `run`, the node's
  // id and token from the step; nothing is copied.
  ExecutionContext(const RunView& run, const std::string& node_id, const common::async::CancellationToken& cancel_token,
                   common::log::SpanContext span = {}) noexcept
      : view_(run), node_id_(&node_id), cancel_token_(&cancel_token), span_(std::move(span)) {}

  // A copy owns what it holds, so it may outlive the run it was made in.
  ExecutionContext(const ExecutionContext& other)
      : owned_(std::make_shared<Owned>(Owned{other.run_id(), other.node_id(), other.cancel_token(),
                                             *other.view_.extensions, *other.view_.workflow_inputs,
                                             other.soft_limit_token(), other.resources(), other.run_signal()})),
        span_(other.span_) {
    point_at(*owned_, other.view_.debug, *other.view_.clock);
  }
  // A move keeps borrowing what the original borrowed.
  ExecutionContext(ExecutionContext&&) noexcept = default;
  ExecutionContext& operator=(const ExecutionContext&) = delete;

  const std::string& run_id() const noexcept { return *view_.run_id; }
  const std::string& node_id() const noexcept { return *node_id_; }
  // Cancelled when the run is cancelled; cancelling it cancels this node.
  const common::async::CancellationToken& cancel_token() const noexcept { return *cancel_token_; }
  // Never null.
  const RuntimeExtensions& extensions() const noexcept { return **view_.extensions; }
  const ValueMap& workflow_inputs() const noexcept { return **view_.workflow_inputs; }
  // The same inputs as a shared handle, for a node that keeps them past execute().
  const std::shared_ptr<const ValueMap>& shared_workflow_inputs() const noexcept { return *view_.workflow_inputs; }
  // Present only when the run has a soft time limit; cancelled when it passes.
  const std::optional<common::async::CancellationToken>& soft_limit_token() const noexcept {
    return *view_.soft_limit_token;
  }
  // The runtime's resource registry; may be null for a context built by hand.
  const std::shared_ptr<ResourceRegistry>& resources() const noexcept { return *view_.resources; }
  // The run state broadcast. Mutable so that a node may mark values seen; a
  // borrowing context makes its own receiver on first use.
  common::async::WatchReceiver<RunState>& run_signal() const {
    if (!signal_) signal_.emplace(*view_.run_signal);
    return *signal_;
  }
  bool debug() const noexcept { return view_.debug; }
  // The runtime's injected clock; nodes sleep and read time through it.
  common::async::Clock& clock() const noexcept { return *view_.clock; }
  // The step's "node_execution" span (inside the run's "workflow_execution");
  // empty when nothing would see it. Log through it, or enter() it around
  // synchronous calls into code that logs, so events name the run and node.
  const common::log::SpanContext& span() const noexcept { return span_; }

 private:
  struct Owned {
    std::string run_id;
    std::string node_id;
    common::async::CancellationToken cancel_token;
    std::shared_ptr<const RuntimeExtensions> extensions;  // never null
    std::shared_ptr<const ValueMap> workflow_inputs;      // never null
    std::optional<common::async::CancellationToken> soft_limit_token;
    std::shared_ptr<ResourceRegistry> resources;
    common::async::WatchReceiver<RunState> run_signal;
  };

  void point_at(const Owned& o, bool debug, common::async::Clock& clock) noexcept {
    view_ = RunView{&o.run_id, &o.extensions, &o.workflow_inputs, &o.soft_limit_token, &o.resources, &o.run_signal,
                    debug, &clock};
    node_id_ = &o.node_id;
    cancel_token_ = &o.cancel_token;
  }

  std::shared_ptr<const Owned> owned_;  // null when borrowing
  RunView view_;
  const std::string* node_id_ = nullptr;
  const common::async::CancellationToken* cancel_token_ = nullptr;
  mutable std::optional<common::async::WatchReceiver<RunState>> signal_;
  common::log::SpanContext span_;
};

}  // namespace quorvel::core
