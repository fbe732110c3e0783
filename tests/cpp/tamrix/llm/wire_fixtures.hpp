// Small builders of chat records for the wire-format tests.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "core/value/json.hpp"
#include "tamrix/llm/chat_records.hpp"

namespace quorvel::tamrix::llm::testing {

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
  for (auto& call : calls) records.push_back(ToolCallRecord{std::move(call), std::nullopt});
  t.tool_calls = std::move(records);
  return t;
}

inline ConversationTurn tool_turn(std::vector<ToolResult> results) {
  ConversationTurn t = turn(MessageRole::Tool, "ignored");
  t.tool_results = std::move(results);
  return t;
}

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
  t.params.push_back(ToolParam{std::nullopt, "word", std::nullopt, true, ToolParamType::String});
  return t;
}

inline std::string text(const core::ValueMap& body) { return core::json::write(body); }

}  // namespace quorvel::tamrix::llm::testing
