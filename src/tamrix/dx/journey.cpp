/*
 * Runs a journey as one loop: fill the prompt from the context, ask the agent, parse the answer,
 * check its required fields, then add the results to the context for later steps. The run is
 * handed over after the last step, so a failure on the way drops the answers gathered so far.
 */
#include "tamrix/dx/journey.hpp"

#include "common/quote.hpp"

namespace quorvel::tamrix::dx {

namespace {

AgentError missing_field(const JourneyStep& step, const std::string& field, const std::string& response) {
  return AgentError::config("step " + common::quoted(step.name) + " missing required field " + common::quoted(field) +
                            " in response: " + common::quoted(response));
}

}  // namespace

boost::asio::awaitable<Result<JourneyRun, AgentError>> run_journey(const Journey& journey, BaseAgent& agent,
                                                                   JourneyFields context,
                                                                   std::optional<std::size_t> start) {
  const executor::OutboundEffect effect{executor::OutboundEffectKind::LlmCall, journey.name};
  if (auto allowed = executor::adjudicate(journey.gate, effect); !allowed) co_return Err(std::move(allowed).error());
  const std::size_t n = journey.steps.size();
  if (n == 0) co_return Err(AgentError::config("journey has no steps: add at least one step before running"));
  const std::size_t first = start.value_or(0);
  // With three steps, a start of 2 runs just the last and 3 is refused. Placeholders for skipped
  // steps are filled only if the caller's context already holds their fields.
  if (first >= n) {
    co_return Err(AgentError::config("resume_from_step " + std::to_string(first) + " is out of range: journey has " +
                                     std::to_string(n) + " steps (0-indexed)"));
  }
  JourneyRun run;
  run.context = std::move(context);
  run.completed.reserve(n - first);
  for (std::size_t i = first; i < n; ++i) {
    const JourneyStep& step = journey.steps[i];
    auto answered = co_await agent.run(fill_template(step.prompt_template, run.context));
    if (!answered) co_return Err(std::move(answered).error());
    // Refers into answered, so it must not be used after the move that ends this loop body.
    const std::string& response = answered->response;
    JourneyFields fields = parse_response_fields(response);
    if (!step.required_fields.empty() && fields.empty()) {
      co_return Err(missing_field(step, step.required_fields.front(), response));
    }
    for (const std::string& field : step.required_fields) {
      if (!fields.contains(field)) co_return Err(missing_field(step, field, response));
    }
    // The values are moved out, so this has to follow the required-field checks. A key already in
    // the context is overwritten.
    for (auto& [field, value] : fields) run.context.insert_or_assign(step.name + "." + field, std::move(value));
    // Written after the fields, so the whole answer replaces a parsed field that is itself called
    // "response".
    run.context.insert_or_assign(step.name + ".response", response);
    run.completed.emplace_back(step.name, std::move(*answered));
  }
  co_return std::move(run);
}

}  // namespace quorvel::tamrix::dx
