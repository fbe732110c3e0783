// The records the orchestration strategies and the multi-agent
// orchestrator share: the insertion-ordered map of agent results, the
// outcome of a run of several agents, and the two texts the strategies make
// of results: the merged output of several agents and a pipeline step's
// input.
//
//   AgentResults r;  r.insert("a", x);  r.insert("b", y);
//   merge_outputs(r)              // "--- a ---\n<x>\n\n--- b ---\n<y>"; one entry: its response alone
//   resolve_step_input(StepInput::template_text("Sum: {{w.response}}"), "in", {{"w", "ok"}})   // "Sum: ok"
//
// Plain values; the functions are pure and thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "common/result.hpp"
#include "tamrix/agent/base_agent.hpp"
#include "tamrix/error/agent_error.hpp"

namespace quorvel::tamrix::orchestration {

// Agent name -> result in the order names first arrived; inserting a name
// again replaces its result in place. Lookups are linear: a run holds few
// agents.
class AgentResults {
 public:
  using Entry = std::pair<std::string, AgentResult>;

  void insert(std::string name, AgentResult result);
  // insert() for a name the caller knows is not present yet (each agent of
  // a registry run once), without the lookup.
  void append_new(std::string name, AgentResult result) { entries_.emplace_back(std::move(name), std::move(result)); }
  void reserve(std::size_t n) { entries_.reserve(n); }
  const AgentResult* find(std::string_view name) const noexcept;
  std::size_t size() const noexcept { return entries_.size(); }
  bool empty() const noexcept { return entries_.empty(); }
  auto begin() const noexcept { return entries_.begin(); }
  auto end() const noexcept { return entries_.end(); }
  const Entry& back() const { return entries_.back(); }
  friend bool operator==(const AgentResults&, const AgentResults&) = default;

 private:
  std::vector<Entry> entries_;
};

// The outcome of one run of several agents.
struct OrchestrationResult {
  AgentResults agent_results;
  std::string final_output;
  std::uint64_t total_tokens = 0;
  std::uint64_t duration_ms = 0;
  std::uint32_t total_iterations = 0;  // agent invocations, as each strategy counts them
};

// No entries: empty; one: its response; several: "--- <name> ---\n<response>"
// per entry in order, joined by "\n\n". Never fails.
std::string merge_outputs(const AgentResults& results);

// Where a pipeline step's input comes from.
struct StepInput {
  struct RunInput {
    friend bool operator==(const RunInput&, const RunInput&) = default;
  };
  struct FromAgent {
    std::string agent;
    friend bool operator==(const FromAgent&, const FromAgent&) = default;
  };
  struct Template {
    std::string text;  // "{{<name>.response}}" placeholders
    friend bool operator==(const Template&, const Template&) = default;
  };
  std::variant<RunInput, FromAgent, Template> source;

  static StepInput run_input() { return {RunInput{}}; }
  static StepInput from_agent(std::string agent) { return {FromAgent{std::move(agent)}}; }
  static StepInput template_text(std::string text) { return {Template{std::move(text)}}; }
  friend bool operator==(const StepInput&, const StepInput&) = default;
};

using StepOutputs = std::unordered_map<std::string, std::string>;

// RunInput: the run's input. FromAgent: that agent's output, exact name;
// a name without output fails with AgentError::config("pipeline step
// references output from agent '<name>' which has not run yet or does not
// exist"). Template: the text after, for each output in the map's order,
// every "{{<name>.response}}" is replaced by the output (plain, left to
// right); placeholders of agents without output stay.
Result<std::string, AgentError> resolve_step_input(const StepInput& input, std::string_view run_input,
                                                   const StepOutputs& outputs);

}  // namespace quorvel::tamrix::orchestration
