/*
 * Stores agent results by name, merges their responses into one text and works out the input of a
 * pipeline step. A step's input is the run's own input, one earlier agent's output, or a template
 * filled from the outputs so far.
 */
#include "tamrix/orchestration/agent_results.hpp"

namespace quorvel::tamrix::orchestration {

void AgentResults::insert(std::string name, AgentResult result) {
  // A repeated name replaces the result in place, so merge_outputs keeps the order of first
  // insertion.
  for (Entry& e : entries_) {
    if (e.first == name) {
      e.second = std::move(result);
      return;
    }
  }
  entries_.emplace_back(std::move(name), std::move(result));
}

const AgentResult* AgentResults::find(std::string_view name) const noexcept {
  for (const Entry& e : entries_) {
    if (e.first == name) return &e.second;
  }
  return nullptr;
}

std::string merge_outputs(const AgentResults& results) {
  // A single response is returned without a header; no results give an empty string.
  if (results.size() == 1) return results.begin()->second.response;
  std::string out;
  for (const auto& [name, result] : results) {
    if (!out.empty()) out += "\n\n";
    out.append("--- ").append(name).append(" ---\n").append(result.response);
  }
  return out;
}

namespace {

void replace_all(std::string& text, std::string_view needle, std::string_view with) {
  // An empty needle would match without advancing, and the loop would never end.
  if (needle.empty()) return;
  std::string out;
  std::size_t from = 0;
  for (std::size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, from)) {
    out.append(text, from, at - from).append(with);
    // Resumes behind the match in the source text, so this call does not search what it has just
    // inserted.
    from = at + needle.size();
  }
  // Still 0 only when nothing matched; `text` then stays as it is.
  if (from == 0) return;
  out.append(text, from, std::string::npos);
  text = std::move(out);
}

}  // namespace

Result<std::string, AgentError> resolve_step_input(const StepInput& input, std::string_view run_input,
                                                   const StepOutputs& outputs) {
  if (std::holds_alternative<StepInput::RunInput>(input.source)) return std::string(run_input);
  if (const auto* from = std::get_if<StepInput::FromAgent>(&input.source)) {
    auto it = outputs.find(from->agent);
    if (it == outputs.end()) {
      return Err(AgentError::config("pipeline step references output from agent '" + from->agent +
                                    "' which has not run yet or does not exist"));
    }
    return it->second;
  }
  std::string text = std::get<StepInput::Template>(input.source).text;
  // A placeholder naming an agent without an output stays in the text, whereas FromAgent reports
  // an error.
  for (const auto& [name, output] : outputs) replace_all(text, "{{" + name + ".response}}", output);
  return text;
}

}  // namespace quorvel::tamrix::orchestration
