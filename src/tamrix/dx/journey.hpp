// A user journey: a named list of steps that one agent answers in turn.
// Each step's prompt template is filled from a context that grows as the
// journey runs ({key} placeholders, journey_template.hpp); the agent's
// answer is read as "field: value" lines, each kept in the context as
// "<step>.<field>", and the whole answer as "<step>.response".
//
//   Journey j{"onboarding", {{"greeting", "What is your name?", {"user_name"}},
//                            {"prefs", "Hello {greeting.user_name}, theme?", {}}}};
//   auto run = co_await run_journey(j, agent, {}, std::nullopt);
//   run->context.at("greeting.user_name")   // "Ada" when the agent answered "user_name: Ada"
//
// Errors (AgentError), in this order: the gate's HookBlocked or own error
// (one "llm_call" to the journey's name, before anything else); Config
// "journey has no steps: add at least one step before running"; Config
// "resume_from_step <s> is out of range: journey has <n> steps
// (0-indexed)"; the agent's own error, unchanged; Config "step <quoted>
// missing required field <quoted> in response: <quoted>" for the first
// required field the answer lacks (an answer without any field lacks the
// first one). A failed run gives nothing partial.
//
// Thread safety: run_journey only reads the journey; the agent is called
// one step at a time.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/result.hpp"
#include "tamrix/agent/base_agent.hpp"
#include "tamrix/dx/journey_template.hpp"
#include "tamrix/executor/outbound_effect.hpp"

namespace quorvel::tamrix::dx {

struct JourneyStep {
  std::string name;
  std::string prompt_template;
  std::vector<std::string> required_fields;
};

struct Journey {
  std::string name;
  std::vector<JourneyStep> steps;
  executor::InterceptorHandle gate;  // none: nothing asked
};

struct JourneyRun {
  std::vector<std::pair<std::string, AgentResult>> completed;  // in run order
  JourneyFields context;
};

// Runs the steps from `start` (0 when absent) to the last, one at a time,
// on `context` as the starting context.
boost::asio::awaitable<Result<JourneyRun, AgentError>> run_journey(const Journey& journey, BaseAgent& agent,
                                                                   JourneyFields context,
                                                                   std::optional<std::size_t> start);

}  // namespace quorvel::tamrix::dx
