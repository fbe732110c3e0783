/*
 * Stores workflows in a hash map keyed by name and runs them by that name. Registration checks the
 * name, stamps the entry from the clock and moves it into the map; execute() finds the entry and
 * hands its workflow to the runtime. list() and find() give pointers into the map instead of
 * copies, so a pointer must not be used once its entry is removed.
 */
#include "vorda/registry/workflow_registry.hpp"

#include <utility>

namespace quorvel::vorda {

namespace {

VordaError not_found(std::string_view name) {
  return VordaError::handler_not_found("Workflow '" + std::string(name) + "' not found in registry");
}

}  // namespace

WorkflowRegistry::WorkflowRegistry() : WorkflowRegistry(common::async::system_clock()) {}

WorkflowRegistry::WorkflowRegistry(common::async::Clock& clock)
    : clock_(&clock), entries_(0, common::KeyedTextHash::random()) {}

Result<void, VordaError> WorkflowRegistry::register_workflow(std::string name,
                                                             std::shared_ptr<const core::Workflow> workflow,
                                                             std::optional<std::string> description) {
  // Looked up before anything is moved, so a refusal leaves the map as it was.
  if (entries_.find(std::string_view(name)) != entries_.end()) {
    return Err(VordaError::duplicate_handler("workflow '" + name + "' is already registered"));
  }
  // The entry copies the name because the original is moved into the map's key below; key and
  // entry.name therefore stay equal.
  RegisteredWorkflow entry{name,
                           std::move(description),
                           std::move(workflow),
                           {},
                           common::time::UtcDateTime::from_system(clock_->system_now())};
  entries_.emplace(std::move(name), std::move(entry));
  return {};
}

Result<RegisteredWorkflow, VordaError> WorkflowRegistry::remove(std::string_view name) {
  auto at = entries_.find(name);
  if (at == entries_.end()) return Err(not_found(name));
  // Moved out first, since erase destroys the stored entry.
  RegisteredWorkflow entry = std::move(at->second);
  entries_.erase(at);
  return entry;
}

std::vector<const RegisteredWorkflow*> WorkflowRegistry::list() const {
  std::vector<const RegisteredWorkflow*> out;
  out.reserve(entries_.size());
  for (const auto& [name, entry] : entries_) out.push_back(&entry);
  return out;
}

const RegisteredWorkflow* WorkflowRegistry::find(std::string_view name) const {
  auto at = entries_.find(name);
  return at == entries_.end() ? nullptr : &at->second;
}

// The arguments are taken by value because the coroutine's body starts later than the call, when
// objects the caller referred to may be gone.
boost::asio::awaitable<Result<core::ExecutionResult, VordaError>> WorkflowRegistry::execute(
    std::string name, std::shared_ptr<core::Runtime> engine, core::ValueMap inputs, core::RunHandles handles) const {
  const RegisteredWorkflow* entry = find(name);
  if (entry == nullptr) co_return Err(not_found(name));
  core::Runtime::RunResult run = co_await core::Runtime::execute_holding(std::move(engine), entry->workflow,
                                                                         std::move(inputs), std::move(handles));
  if (!run) co_return Err(VordaError::execution(std::move(run).error()));
  co_return std::move(run).value();
}

}  // namespace quorvel::vorda
