/*
 * Runs the handlers for a list of tool requests, in sequence or as concurrent tasks. Both ways go
 * through execute_single, which turns an unknown name or a handler's error into a result with
 * is_error set. The concurrent path gives each task its own index in a shared vector of slots,
 * waits for the group, then walks the slots in request order and puts an error result wherever a
 * task was lost.
 */
#include "tamrix/agent/tool_executor.hpp"

#include <boost/asio/this_coro.hpp>

#include <exception>
#include <optional>
#include <utility>

#include "common/async/join_all.hpp"
#include "common/log.hpp"

namespace quorvel::tamrix::agent {

namespace {

namespace log = common::log;

// Each task's result, written by the task itself; read after the wait.
using Slots = std::vector<std::optional<llm::ToolResult>>;

// Parameters are taken by value so that the coroutine frame owns them: the references handed to
// execute_single below stay valid while it is suspended.
boost::asio::awaitable<void> run_one(std::shared_ptr<const ToolRegistry> registry, llm::ToolCallRequest request,
                                     std::shared_ptr<Slots> slots, std::size_t index) {
  if (log::enabled(log::Level::Debug)) {
    log::debug(kToolsTarget, "ToolExecutor: executing tool call (parallel)",
               {{"tool", request.tool_name}, {"call_id", request.id}});
  }
  // If the handler throws, the assignment after this is skipped and the slot stays empty, which is
  // how execute_parallel sees the loss.
  llm::ToolResult result = co_await ToolExecutor::execute_single(*registry, request);
  (*slots)[index] = std::move(result);
}

// Rethrowing is how the type behind the pointer is found; `failure` must not be null, which the
// caller checks first.
std::string failure_text(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "task ended by an exception that is not a std::exception";
  }
}

}  // namespace

boost::asio::awaitable<llm::ToolResult> ToolExecutor::execute_single(const ToolRegistry& registry,
                                                                     const llm::ToolCallRequest& request) {
  llm::ToolResult result;
  result.call_id = request.id;
  result.tool_name = request.tool_name;
  const auto it = registry.find(request.tool_name);
  if (it == registry.end()) {
    log::warn(kToolsTarget, "ToolExecutor: tool not found", {{"tool", request.tool_name}, {"call_id", request.id}});
    result.content = core::Value("tool not found: " + request.tool_name);
    result.is_error = true;
    co_return result;
  }
  Result<core::Value, AgentError> outcome = co_await it->second.execute(request.arguments);
  if (outcome) {
    if (log::enabled(log::Level::Debug)) {
      log::debug(kToolsTarget, "ToolExecutor: tool execution succeeded",
                 {{"tool", request.tool_name}, {"call_id", request.id}});
    }
    result.content = std::move(*outcome);
    co_return result;
  }
  std::string text = outcome.error().to_string();
  log::warn(kToolsTarget, "ToolExecutor: tool execution failed",
            {{"tool", request.tool_name}, {"call_id", request.id}, {"error", text}});
  result.content = core::Value(text);
  result.is_error = true;
  co_return result;
}

// An exception from a handler leaves the loop at once: the results gathered so far are dropped and
// later requests do not run.
boost::asio::awaitable<std::vector<llm::ToolResult>> ToolExecutor::execute(
    const std::vector<llm::ToolCallRequest>& requests) const {
  std::vector<llm::ToolResult> results;
  results.reserve(requests.size());
  for (const llm::ToolCallRequest& request : requests) {
    if (log::enabled(log::Level::Debug)) {
      log::debug(kToolsTarget, "ToolExecutor: executing tool call", {{"tool", request.tool_name}, {"call_id", request.id}});
    }
    results.push_back(co_await execute_single(*registry_, request));
  }
  co_return results;
}

boost::asio::awaitable<std::vector<llm::ToolResult>> ToolExecutor::execute_parallel(
    std::vector<llm::ToolCallRequest> requests) const {
  std::vector<llm::ToolResult> results;
  if (requests.empty()) co_return results;
  results.reserve(requests.size());
  // Sized before the tasks start and not resized after, so tasks may write to different elements
  // at the same time.
  auto slots = std::make_shared<Slots>(requests.size());
  // A task that ends without its result still answers for its own call, so
  // the LLM can match the failure to what it asked for.
  std::vector<std::pair<std::string, std::string>> names;
  names.reserve(requests.size());
  // Copied before the loop below moves the requests away.
  for (const llm::ToolCallRequest& request : requests) names.emplace_back(request.id, request.tool_name);
  common::async::TaskGroup group(co_await boost::asio::this_coro::executor);
  for (std::size_t i = 0; i < requests.size(); ++i) group.spawn(run_one(registry_, std::move(requests[i]), slots, i));
  const std::vector<std::exception_ptr> failures = co_await group.wait();
  for (std::size_t i = 0; i < slots->size(); ++i) {
    std::optional<llm::ToolResult>& slot = (*slots)[i];
    // `failures` may be shorter than the slots, so the index is tested before it is used. With
    // three requests where the second throws, slots 0 and 2 are moved out and index 1 gets an
    // error result in its place.
    if (slot && (i >= failures.size() || !failures[i])) {
      results.push_back(std::move(*slot));
      continue;
    }
    const std::string why = i < failures.size() && failures[i] ? failure_text(failures[i]) : "task ended without a result";
    log::warn(kToolsTarget, "ToolExecutor: task panicked", {{"error", why}});
    llm::ToolResult lost;
    lost.call_id = std::move(names[i].first);
    lost.tool_name = std::move(names[i].second);
    lost.content = core::Value("task panicked: " + why);
    lost.is_error = true;
    results.push_back(std::move(lost));
  }
  co_return results;
}

}  // namespace quorvel::tamrix::agent
