/*
 * Saves an agent's checkpoint as JSON text and reads it back. to_json writes the fields in the
 * order of kCheckpointFields, handing each conversation turn to write_conversation_turn; from_json
 * gives the same table to json::read_record, whose callback receives a field's index and fills the
 * matching member. Turns are read the same way through kTurnFields. The first error met in a
 * nested reader is passed up and ends the read.
 */
#include "tamrix/checkpoint/agent_checkpoint.hpp"

#include <array>
#include <chrono>
#include <cstdint>

#include "common/time/utc_date_time.hpp"
#include "common/uuid.hpp"
#include "core/value/json_record.hpp"
#include "tamrix/agent/tool_call_json.hpp"

namespace quorvel::tamrix {

namespace json = core::json;
using Token = json::Reader::Token;

namespace {

// Positions matter: the switch in from_json selects members by index, and its form makes the
// fields from index 8, parent_checkpoint_id, onwards optional. A field inserted in the middle
// would shift both, so the table, the switch and the mask have to change together.
constexpr std::array<std::string_view, 12> kCheckpointFields = {
    "checkpoint_id", "agent_name",      "model",           "conversation",      "memory_snapshot", "tool_state",
    "created_at",    "metadata",        "parent_checkpoint_id", "pending_actions", "completed_actions",
    "workflow_state"};
// Indexes 2 and 3, the two tool lists, are the optional ones in read_conversation_turn, whose
// switch follows this order.
constexpr std::array<std::string_view, 5> kTurnFields = {"role", "content", "tool_calls", "tool_results",
                                                         "timestamp"};
// Used for the error text alone; parse_message_role decides which words are accepted, so the two
// have to agree.
constexpr std::array<std::string_view, 4> kRoles = {"system", "user", "assistant", "tool"};

void write_values(json::PrettyWriter& w, const std::vector<core::Value>& values) {
  w.begin_array();
  for (const core::Value& v : values) w.value(v);
  w.end_array();
}

Result<void, json::Error> read_values(json::Reader& r, std::vector<core::Value>& out) {
  // Cleared first so the array replaces earlier contents instead of adding to them. If an element
  // fails, out keeps the ones read before it.
  out.clear();
  return json::read_sequence(r, [&]() -> Result<void, json::Error> {
    QV_TRY_ASSIGN(core::Value v, r.read_value());
    out.push_back(std::move(v));
    return {};
  });
}

Result<void, json::Error> read_role(json::Reader& r, llm::MessageRole& out) {
  QV_TRY_ASSIGN(std::string word, r.read_string());
  const std::optional<llm::MessageRole> role = llm::parse_message_role(word);
  if (!role) return Err(r.error(json::unknown_variant(word, kRoles)));
  out = *role;
  return {};
}

Result<void, json::Error> read_timestamp(json::Reader& r, common::time::UtcDateTime& out) {
  QV_TRY_ASSIGN(std::string text, r.read_string());
  auto instant = common::time::UtcDateTime::parse_rfc3339(text);
  // A string that is not a valid RFC 3339 time becomes a reader error, and out keeps its old
  // value.
  if (!instant) return Err(r.error(std::move(instant).error()));
  out = *instant;
  return {};
}

// Null or an array of records, each read by `read_one`.
template <class T, class ReadOne>
Result<void, json::Error> read_optional_list(json::Reader& r, std::optional<std::vector<T>>& out, ReadOne read_one) {
  // Null and an empty array stay distinct: null leaves out without a value, while [] gives an
  // engaged, empty vector. The null still has to be consumed, hence skip_value.
  if (r.peek() == Token::Null) {
    out.reset();
    return r.skip_value();
  }
  out.emplace();
  return json::read_sequence(r, [&]() -> Result<void, json::Error> {
    // Each record is read into a default-constructed item and appended only once it is complete,
    // so a failed one never enters the list.
    T item;
    QV_TRY(read_one(r, item));
    out->push_back(std::move(item));
    return {};
  });
}

}  // namespace

void write_conversation_turn(json::PrettyWriter& w, const llm::ConversationTurn& turn) {
  w.begin_object();
  w.key("role");
  w.string(llm::message_role_text(turn.role));
  w.key("content");
  w.string(turn.content);
  w.key("tool_calls");
  // The key is written even when there is no list, with null as its value, which
  // read_optional_list turns back into an absent one.
  if (turn.tool_calls) {
    w.begin_array();
    for (const llm::ToolCallRecord& call : *turn.tool_calls) agent::write_tool_call_record(w, call);
    w.end_array();
  } else {
    w.null();
  }
  w.key("tool_results");
  if (turn.tool_results) {
    w.begin_array();
    for (const llm::ToolResult& result : *turn.tool_results) agent::write_tool_result(w, result);
    w.end_array();
  } else {
    w.null();
  }
  w.key("timestamp");
  w.string(turn.timestamp.to_rfc3339());
  w.end_object();
}

Result<void, json::Error> read_conversation_turn(json::Reader& r, llm::ConversationTurn& out) {
  // Bits 2 and 3 give the mask 12, which lets an object omit tool_calls and tool_results. The
  // other three fields are not marked optional.
  const json::RecordForm form{.optional_in_object = std::uint64_t{1} << 2 | std::uint64_t{1} << 3,
                              .surplus_is_trailing = true};
  return json::read_record(
      r, "ConversationTurn", kTurnFields,
      [&](std::size_t i) -> Result<void, json::Error> {
        switch (i) {
          case 0:
            return read_role(r, out.role);
          case 1:
            return json::read_string_into(r, out.content);
          case 2:
            return read_optional_list(r, out.tool_calls, agent::read_tool_call_record);
          case 3:
            return read_optional_list(r, out.tool_results, agent::read_tool_result);
          default:
            return read_timestamp(r, out.timestamp);
        }
      },
      form);
}

AgentCheckpoint AgentCheckpoint::create(std::string agent_name, std::string model) {
  AgentCheckpoint c;
  c.checkpoint_id = common::uuid_v4();
  c.agent_name = std::move(agent_name);
  c.model = std::move(model);
  // Kept as text, and from_json reads it back as a plain string without parsing it, unlike a
  // turn's timestamp.
  c.created_at = common::time::UtcDateTime::from_system(std::chrono::system_clock::now()).to_rfc3339_offset();
  // Metadata starts as an empty map; the members not set here keep their defaults.
  c.metadata = core::Value(core::ValueMap());
  return c;
}

std::string AgentCheckpoint::to_json() const {
  std::string out;
  json::PrettyWriter w(out);
  w.begin_object();
  w.key("checkpoint_id");
  w.string(checkpoint_id);
  w.key("agent_name");
  w.string(agent_name);
  w.key("model");
  w.string(model);
  w.key("conversation");
  w.begin_array();
  for (const llm::ConversationTurn& turn : conversation) write_conversation_turn(w, turn);
  w.end_array();
  w.key("memory_snapshot");
  w.value(memory_snapshot);
  w.key("tool_state");
  w.value(tool_state);
  w.key("created_at");
  w.string(created_at);
  w.key("metadata");
  w.value(metadata);
  w.key("parent_checkpoint_id");
  // An absent parent is written as null, not left out, so the output has all twelve keys whatever
  // the checkpoint holds.
  if (parent_checkpoint_id) {
    w.string(*parent_checkpoint_id);
  } else {
    w.null();
  }
  w.key("pending_actions");
  write_values(w, pending_actions);
  w.key("completed_actions");
  write_values(w, completed_actions);
  w.key("workflow_state");
  if (workflow_state) {
    w.value(*workflow_state);
  } else {
    w.null();
  }
  w.end_object();
  return out;
}

Result<AgentCheckpoint, json::Error> AgentCheckpoint::from_json(std::string_view text) {
  return json::read_document<AgentCheckpoint>(text, [](json::Reader& r, AgentCheckpoint& c) {
    // The last four fields may be missing from an object or from the array form, so text without
    // them still loads and those members keep their defaults.
    const json::RecordForm form{.optional_in_object = json::fields_from(8),
                                .optional_in_array = json::fields_from(8),
                                .surplus_is_trailing = true};
    return json::read_record(
        r, "AgentCheckpoint", kCheckpointFields,
        [&](std::size_t i) -> Result<void, json::Error> {
          switch (i) {
            case 0:
              return json::read_string_into(r, c.checkpoint_id);
            case 1:
              return json::read_string_into(r, c.agent_name);
            case 2:
              return json::read_string_into(r, c.model);
            case 3:
              c.conversation.clear();
              return json::read_sequence(r, [&]() -> Result<void, json::Error> {
                llm::ConversationTurn turn;
                // A turn that fails to read ends the whole document with its error, and the
                // unfinished turn is not appended.
                QV_TRY(read_conversation_turn(r, turn));
                c.conversation.push_back(std::move(turn));
                return {};
              });
            case 4: {
              QV_TRY_ASSIGN(c.memory_snapshot, r.read_value());
              return {};
            }
            case 5: {
              QV_TRY_ASSIGN(c.tool_state, r.read_value());
              return {};
            }
            case 6:
              return json::read_string_into(r, c.created_at);
            case 7: {
              QV_TRY_ASSIGN(c.metadata, r.read_value());
              return {};
            }
            case 8:
              return json::read_optional_string_into(r, c.parent_checkpoint_id);
            case 9:
              return read_values(r, c.pending_actions);
            case 10:
              return read_values(r, c.completed_actions);
            default:
              // Index 11, workflow_state. Null is handled here because it means no state at all,
              // not a state whose value is null.
              if (r.peek() == Token::Null) {
                c.workflow_state.reset();
                return r.skip_value();
              }
              // The optional needs a value before the next line assigns through it, as
              // dereferencing an empty one is undefined.
              c.workflow_state.emplace();
              QV_TRY_ASSIGN(*c.workflow_state, r.read_value());
              return {};
          }
        },
        form);
  });
}

}  // namespace quorvel::tamrix
