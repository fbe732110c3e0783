// AgentCheckpoint: a snapshot of one agent's state (who it is, its model,
// the conversation so far, free-form memory, tool and workflow state, the
// actions pending and done), and its JSON form, which is the content of a
// checkpoint file.
//
//   AgentCheckpoint c = AgentCheckpoint::create("planner", "gpt-4o");
//   c.to_json()  -> "{\n  \"checkpoint_id\": \"…\",\n  \"agent_name\": \"planner\", …\n}"
//   AgentCheckpoint::from_json(R"(["id", "a", "m", [], null, null, "t", {}])")
//     -> the last four fields absent: none, [], [], none
//
// Writing puts all twelve members in field order (absent optionals as null),
// in json::PrettyWriter's layout; turns carry their timestamp as RFC 3339
// UTC with "Z". Reading takes the object form (unknown members skipped, a
// repeated member refused, the first missing required one named) or the
// array of the fields in order; see read_conversation_turn for turns.
// Free-form values are core::Value: an integer past the signed 64-bit range
// reads as a float.
//
// Plain value; copies own everything. Reentrant.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "core/value/json.hpp"
#include "core/value/value.hpp"
#include "tamrix/llm/chat_records.hpp"

namespace quorvel::tamrix {

struct AgentCheckpoint {
  std::string checkpoint_id;
  std::string agent_name;
  std::string model;
  std::vector<llm::ConversationTurn> conversation;
  core::Value memory_snapshot;
  core::Value tool_state;
  // Kept as given; fresh checkpoints carry RFC 3339 text ending "+00:00".
  std::string created_at;
  core::Value metadata;
  std::optional<std::string> parent_checkpoint_id;
  std::vector<core::Value> pending_actions;
  std::vector<core::Value> completed_actions;
  std::optional<core::Value> workflow_state;

  // A fresh checkpoint: a random version 4 UUID as its id, the current
  // instant as created_at, null snapshots, {} metadata, nothing else.
  // Never fails.
  static AgentCheckpoint create(std::string agent_name, std::string model);

  // The indented JSON text (two spaces per level, no final line feed).
  // Never fails.
  std::string to_json() const;
  // Reads one checkpoint from all of `text`; only white space may follow.
  // Err: the reader's message with its line and column ("missing field
  // `model`", "invalid length 7, expected struct AgentCheckpoint with 12
  // elements", "unknown variant `User`, expected one of `system`, `user`,
  // `assistant`, `tool`", "trailing characters", ...).
  static Result<AgentCheckpoint, core::json::Error> from_json(std::string_view text);

  friend bool operator==(const AgentCheckpoint&, const AgentCheckpoint&) = default;
};

void write_conversation_turn(core::json::PrettyWriter& w, const llm::ConversationTurn& turn);
// A turn: every member required but `tool_calls` and `tool_results`
// (absent or null: none); all five in the array form. The role is one of
// the four lowercase words exactly; the timestamp is RFC 3339 with any
// offset, kept in UTC (the date parser's message when it does not parse).
Result<void, core::json::Error> read_conversation_turn(core::json::Reader& r, llm::ConversationTurn& out);

}  // namespace quorvel::tamrix
