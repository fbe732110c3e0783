/*
 * Renders routing errors as text and rotates through the workers with one atomic counter.
 */
#include "tamrix/orchestration/routing.hpp"

namespace quorvel::tamrix::orchestration {

std::string RoutingError::to_string() const {
  if (const auto* e = get<LlmRouterFailed>()) {
    return "LLM router failed after " + std::to_string(e->retries) + " retries: " + e->error.to_string();
  }
  if (get<NoWorkers>() != nullptr) return "no workers available";
  if (const auto* e = get<InvalidWorkerName>()) return "router returned invalid worker name: " + e->name;
  return "router returned empty selection";
}

boost::asio::awaitable<Result<WorkerHandle, RoutingError>> RoundRobin::select(
    std::string /*input*/, const std::vector<WorkerHandle>& workers) {
  if (workers.empty()) co_return Err(RoutingError::no_workers());
  // fetch_add yields the value before the increment, so concurrent calls draw different numbers.
  // With 3 workers, 4 picks workers[1]. The empty-list return above keeps the modulo from dividing
  // by zero.
  const std::uint64_t at = index_.fetch_add(1);
  co_return workers[at % workers.size()];
}

std::string RoundRobin::debug_text() const { return "RoundRobin { index: " + std::to_string(index_.load()) + " }"; }

}  // namespace quorvel::tamrix::orchestration
