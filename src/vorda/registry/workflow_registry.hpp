// WorkflowRegistry: built workflows stored under unique names, to be looked
// up, listed, removed or run by name. It stands on its own (the Python class
// of that name) and inside every platform record (Vorda::workflows).
//
//   WorkflowRegistry registry;
//   QV_TRY(registry.register_workflow("ingest", workflow, "Nightly ingest"));
//   auto run = co_await registry.execute("ingest", engine, inputs);
//
// Names are compared byte for byte; the empty name is a name. The map has
// no order: list() gives the entries in its iteration order, which a
// per-registry random hash key makes differ from one registry to the next.
//
// Refusals (VordaError):
//   register_workflow: DuplicateHandler "workflow '<name>' is already
//                      registered"; the registry keeps the first entry.
//   remove, execute:   HandlerNotFound "Workflow '<name>' not found in
//                      registry" (the two texts differ in their first
//                      letter's case, as callers have always seen them).
//   execute:           Execution wrapping the run's own error.
//
// Thread safety: none of its own. The owner gives register_workflow and
// remove exclusive access, everything else shared access; execute needs its
// shared access until the run it gives has ended, so an entry cannot go
// while its workflow runs.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "common/async/clock.hpp"
#include "common/hash.hpp"
#include "common/result.hpp"
#include "common/time/utc_date_time.hpp"
#include "core/runtime/execution_result.hpp"
#include "core/runtime/run_handles.hpp"
#include "core/runtime/runtime.hpp"
#include "core/value/value.hpp"
#include "core/workflow/workflow.hpp"
#include "vorda/error/vorda_error.hpp"

namespace quorvel::vorda {

struct RegisteredWorkflow {
  std::string name;
  std::optional<std::string> description;
  // The graph the caller built, shared, never copied.
  std::shared_ptr<const core::Workflow> workflow;
  // Empty at registration; nothing fills it yet.
  core::ValueMap metadata;
  common::time::UtcDateTime registered_at;
};

class WorkflowRegistry {
 public:
  // Stamps entries from the system clock.
  WorkflowRegistry();
  // `clock` gives registered_at; it must outlive the registry.
  explicit WorkflowRegistry(common::async::Clock& clock);

  // Stores the entry with an empty metadata map, stamped now (UTC).
  // DuplicateHandler when the name is taken; the caller's workflow is then
  // let go and the registry is unchanged.
  Result<void, VordaError> register_workflow(std::string name, std::shared_ptr<const core::Workflow> workflow,
                                             std::optional<std::string> description = std::nullopt);
  // Takes the entry out and gives it; HandlerNotFound when absent.
  Result<RegisteredWorkflow, VordaError> remove(std::string_view name);
  // Every entry, in the map's iteration order.
  std::vector<const RegisteredWorkflow*> list() const;
  // The entry, or null; valid until the next register_workflow or remove.
  const RegisteredWorkflow* find(std::string_view name) const;
  std::size_t count() const noexcept { return entries_.size(); }

  // Runs the named workflow on `engine` exactly as a run started from it
  // (Runtime::execute_holding, under `handles`, whose cancel_with stops it)
  // and gives its result unchanged. HandlerNotFound when absent, with no
  // run started; Execution around the run's error. The lookup happens when
  // the operation starts, so it sees the registry as it is then.
  boost::asio::awaitable<Result<core::ExecutionResult, VordaError>> execute(
      std::string name, std::shared_ptr<core::Runtime> engine, core::ValueMap inputs,
      core::RunHandles handles = core::RunHandles()) const;

 private:
  common::async::Clock* clock_;
  std::unordered_map<std::string, RegisteredWorkflow, common::KeyedTextHash, std::equal_to<>> entries_;
};

}  // namespace quorvel::vorda
