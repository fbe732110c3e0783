// Small builders of chat records for the wire-format tests.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "common/result.hpp"
#include "core/value/json.hpp"
#include "tamrix/error/agent_error.hpp"
#include "tamrix/llm/chat_records.hpp"

namespace quorvel::tamrix::llm::testing {

// Role and content are the fields set here; the rest of the turn keeps its defaults. The other
// turn builders start from this one and then add their own part.
inline ConversationTurn turn(MessageRole role, std::string content) {
  ConversationTurn t;
  t.role = role;
  t.content = std::move(content);
  return t;
}

inline ConversationTurn user(std::string content) { return turn(MessageRole::User, std::move(content)); }

inline ConversationTurn assistant_calling(std::string content, std::vector<ToolCallRequest> calls) {
  ConversationTurn t = turn(MessageRole::Assistant, std::move(content));
  std::vector<ToolCallRecord> records;
  // Each request is moved out of the by-value vector, and the second field of its record starts
  // empty.
  for (auto& call : calls) records.push_back(ToolCallRecord{std::move(call), std::nullopt});
  t.tool_calls = std::move(records);
  return t;
}

inline ConversationTurn tool_turn(std::vector<ToolResult> results) {
  // The content is filled in beside the results, so a writer that emitted it would show the word
  // in its output.
  ConversationTurn t = turn(MessageRole::Tool, "ignored");
  t.tool_results = std::move(results);
  return t;
}

// The text must be valid JSON, because the result is dereferenced with no check.
inline core::Value json(std::string_view text) { return *core::json::read(text); }

inline LlmRequest request(std::string model, std::vector<ConversationTurn> messages) {
  LlmRequest r;
  r.model = std::move(model);
  r.messages = std::move(messages);
  return r;
}

inline ToolDef lookup_tool() {
  ToolDef t;
  t.name = "lookup";
  t.description = "Find a word";
  // The fields in order are allowed values, name, description, required and type: a required
  // string "word" with neither allowed values nor description.
  t.params.push_back(ToolParam{std::nullopt, "word", std::nullopt, true, ToolParamType::String});
  return t;
}

inline std::string text(const core::ValueMap& body) { return core::json::write(body); }

// A parsed answer as one line, so a table of cases compares whole strings.
inline std::string describe(const Result<LlmResponse, AgentError>& parsed) {
  // A failed parse returns here, since the lines below dereference the result.
  if (!parsed) return "error: " + parsed.error().to_string();
  std::string out = "content=" + parsed->content + " finish=" + std::string(finish_reason_text(parsed->finish_reason));
  for (const auto& call : parsed->tool_calls) {
    out += " call(" + call.id + "," + call.tool_name + "," + core::json::write(call.arguments) + ")";
  }
  // The total is printed as parsed, not added up, so 5/7/12 and 5/7/0 stay distinct.
  out += " usage=" + std::to_string(parsed->usage.prompt_tokens) + "/" + std::to_string(parsed->usage.completion_tokens) +
         "/" + std::to_string(parsed->usage.total_tokens);
  return out;
}

}  // namespace quorvel::tamrix::llm::testing
