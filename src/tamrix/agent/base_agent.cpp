/*
 * The coroutine's own parameter holds the context across run; the explicit reset releases it
 * before the outcome is returned.
 */
#include "tamrix/agent/base_agent.hpp"

namespace quorvel::tamrix {

BaseAgent::Task<AgentResult> BaseAgent::run_with_context(std::string input, std::shared_ptr<AgentMemory> context) {
  Result<AgentResult, AgentError> outcome = co_await run(std::move(input));
  context.reset();
  co_return outcome;
}

}  // namespace quorvel::tamrix
