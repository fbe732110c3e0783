/*
 * Writes a WorkflowCheckpoint as a JSON object, reads it back, builds one from a run's state,
 * hashes a workflow definition and saves through a CheckpointStore. Decoding runs from decode()
 * through read_checkpoint() to read_field(), which fills the record in place. The readers that
 * look at raw characters take the source text beside the Reader and index it with the reader's
 * offset, so both must cover the same buffer. The array form and the check for missing fields also
 * depend on the numeric order of CheckpointKey.
 */
#include "core/runtime/checkpoint.hpp"

#include <array>
#include <charconv>
#include <string>
#include <system_error>
#include <utility>

#include "common/async/clock.hpp"
#include "common/hash.hpp"
#include "common/log.hpp"
#include "common/uuid.hpp"
#include "core/store_api/checkpoint_store.hpp"
#include "core/store_api/records.hpp"
#include "core/workflow/workflow.hpp"
#include "core/workflow/workflow_definition.hpp"

namespace quorvel::core {
namespace {

using json::Error;
using json::Reader;
using Token = json::Reader::Token;

constexpr std::string_view kRuntimeTarget = "quorvel_core::runtime";
constexpr std::string_view kRecordName = "WorkflowCheckpoint";

// The error for a value of the wrong shape: "invalid type" for any
// well-formed value, the reader's syntax error otherwise.
Error unexpected_value(Reader& r, std::string_view expected) {
  const Token t = r.peek();
  if (t == Token::Null || t == Token::Bool || t == Token::Number || t == Token::String ||
      t == Token::ArrayStart || t == Token::ObjectStart) {
    return r.invalid_type(expected);
  }
  // Whatever token is left cannot start a value, so skipping it is a way to obtain the reader's
  // own syntax error; the type error below is the fallback should the skip succeed.
  auto skipped = r.skip_value();
  if (!skipped) return std::move(skipped).error();
  return r.invalid_type(expected);
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// An unsigned integer no larger than `max`. Read from the raw digits, since
// the value reader keeps only integers that fit int64.
Result<std::uint64_t, Error> read_unsigned(Reader& r, std::string_view text, std::uint64_t max,
                                           std::string_view expected) {
  if (r.peek() != Token::Number) return Err(unexpected_value(r, expected));
  // The scan relies on offset() standing on the number's first character once peek() has returned.
  // It only looks ahead in `text`; the reader itself moves at skip_value().
  const std::size_t start = r.offset();
  std::size_t end = start;
  if (end < text.size() && text[end] == '-') ++end;
  while (end < text.size() && is_digit(text[end])) ++end;
  // A fraction or exponent makes the number a float even when its value is whole, so 1.0 and 1e3
  // are refused as the wrong type.
  const bool integral = end == text.size() || (text[end] != '.' && text[end] != 'e' && text[end] != 'E');
  if (!integral) return Err(r.invalid_type(expected));
  const std::string_view digits = text.substr(start, end - start);
  if (digits.starts_with('-')) {
    // No path through this branch succeeds. The value is parsed only so that the message can name
    // it: -7 gives "invalid value: integer `-7`, expected u64".
    std::int64_t negative = 0;
    const auto [p, e] = std::from_chars(digits.data(), digits.data() + digits.size(), negative);
    (void)p;
    if (e != std::errc()) return Err(r.invalid_type(expected));  // below int64: a float to JSON
    QV_TRY(r.skip_value());
    return Err(r.error("invalid value: integer `" + std::to_string(negative) + "`, expected " +
                       std::string(expected)));
  }
  std::uint64_t value = 0;
  const auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  (void)ptr;
  if (ec != std::errc()) return Err(r.invalid_type(expected));  // beyond 64 bits: a float to JSON
  QV_TRY(r.skip_value());  // also rejects malformed numbers such as 01
  // Catches values that fit 64 bits but not the field. For version, 4294967296 parses above and is
  // refused here, while 4294967295 passes. With a max of UINT64_MAX this never fires.
  if (value > max) {
    return Err(r.error("invalid value: integer `" + std::to_string(value) + "`, expected " + std::string(expected)));
  }
  return value;
}

Result<void, Error> read_text(Reader& r, std::string& out) {
  QV_TRY_ASSIGN(out, r.read_string());
  return {};
}

// Entries go into `out` as they are read, so a failure midway leaves the earlier ones there;
// decode() then discards the whole record.
Result<void, Error> read_completed_nodes(Reader& r, NodeOutputs& out) {
  if (r.peek() != Token::ObjectStart) return Err(unexpected_value(r, "a map"));
  QV_TRY(r.begin_object());
  for (;;) {
    QV_TRY_ASSIGN(std::optional<std::string> node_id, r.next_key());
    if (!node_id) return {};
    QV_TRY_ASSIGN(ValueMap outputs, r.read_map());
    out.insert_or_assign(std::move(*node_id), std::move(outputs));  // a repeated id keeps its last value
  }
}

Result<void, Error> read_pending(Reader& r, std::vector<std::string>& out) {
  if (r.peek() != Token::ArrayStart) return Err(unexpected_value(r, "a sequence"));
  QV_TRY(r.begin_array());
  for (;;) {
    QV_TRY_ASSIGN(bool more, r.has_next_element());
    if (!more) return {};
    QV_TRY_ASSIGN(std::string id, r.read_string());
    out.push_back(std::move(id));
  }
}

// `text` is needed only by the two integer fields, whose digits are read from the source. Both the
// object and the array form come through here, so a field obeys the same rules in either.
Result<void, Error> read_field(Reader& r, std::string_view text, CheckpointKey key, WorkflowCheckpoint& cp) {
  switch (key) {
    case CheckpointKey::CheckpointId: return read_text(r, cp.checkpoint_id);
    case CheckpointKey::RunId: return read_text(r, cp.run_id);
    case CheckpointKey::WorkflowHash: return read_text(r, cp.workflow_hash);
    case CheckpointKey::CompletedNodes: return read_completed_nodes(r, cp.completed_nodes);
    case CheckpointKey::PendingNodeIds: return read_pending(r, cp.pending_node_ids);
    case CheckpointKey::WorkflowInputs: {
      QV_TRY_ASSIGN(cp.workflow_inputs, r.read_map());
      return {};
    }
    case CheckpointKey::CurrentLevel: {
      QV_TRY_ASSIGN(cp.current_level, read_unsigned(r, text, UINT64_MAX, "u64"));
      return {};
    }
    case CheckpointKey::CreatedAt: return read_text(r, cp.created_at);
    case CheckpointKey::Version: {
      QV_TRY_ASSIGN(std::uint64_t v, read_unsigned(r, text, UINT32_MAX, "u32"));
      // The cast loses nothing, since read_unsigned() has already refused values above UINT32_MAX.
      cp.version = static_cast<std::uint32_t>(v);
      return {};
    }
  }
  return {};
}

std::string invalid_length(std::size_t found) {
  return "invalid length " + std::to_string(found) + ", expected struct " + std::string(kRecordName) + " with " +
         std::to_string(kCheckpointKeyCount) + " elements";
}

// A repeated key is reported where the key ends, before its ':'.
Error duplicate_field(std::string_view text, std::size_t offset, std::string_view field) {
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  while (offset > 0 && space(text[offset - 1])) --offset;
  if (offset > 0 && text[offset - 1] == ':') --offset;
  std::uint64_t line = 1;
  std::size_t line_start = 0;
  for (std::size_t i = 0; i < offset; ++i) {
    if (text[i] == '\n') {
      ++line;
      line_start = i + 1;
    }
  }
  return Error{"duplicate field `" + std::string(field) + "`", line, offset - line_start};
}

// The record as an object (keys in any order) or, like every record reader
// of the engine, as an array of its fields in order.
Result<void, Error> read_checkpoint(Reader& r, std::string_view text, WorkflowCheckpoint& cp) {
  const Token t = r.peek();
  if (t == Token::ObjectStart) {
    QV_TRY(r.begin_object());
    // Indexed by the key's numeric value, so the enumerators must run from 0 to
    // kCheckpointKeyCount - 1 without gaps.
    std::array<bool, kCheckpointKeyCount> seen{};
    for (;;) {
      QV_TRY_ASSIGN(std::optional<std::string> key, r.next_key());
      if (!key) break;
      const std::optional<CheckpointKey> field = match_checkpoint_key(*key);
      if (!field) {
        // An unknown key is ignored, but its value must still be consumed for the next key to be
        // found, and a syntax error inside it fails the decode.
        QV_TRY(r.skip_value());
        continue;
      }
      const auto i = static_cast<std::size_t>(*field);
      // Must come before the value is read: duplicate_field() finds the key by stepping back from
      // the current offset.
      if (seen[i]) return Err(duplicate_field(text, r.offset(), checkpoint_key_name(*field)));
      seen[i] = true;
      QV_TRY(read_field(r, text, *field, cp));
    }
    // No field is optional. When several are missing, the first in CheckpointKey order is the one
    // reported.
    for (std::size_t i = 0; i < kCheckpointKeyCount; ++i) {
      if (!seen[i]) {
        return Err(
            r.error("missing field `" + std::string(checkpoint_key_name(static_cast<CheckpointKey>(i))) + "`"));
      }
    }
    return {};
  }
  if (t == Token::ArrayStart) {
    QV_TRY(r.begin_array());
    for (std::size_t i = 0; i < kCheckpointKeyCount; ++i) {
      QV_TRY_ASSIGN(bool more, r.has_next_element());
      // `i` is the number of elements already read, so an array of three reports "invalid length
      // 3".
      if (!more) return Err(r.error(invalid_length(i)));
      QV_TRY(read_field(r, text, static_cast<CheckpointKey>(i), cp));
    }
    // Surplus elements are read to the end instead of failing at the first, so that the error can
    // give the array's full length.
    std::size_t count = kCheckpointKeyCount;
    for (;;) {
      QV_TRY_ASSIGN(bool more, r.has_next_element());
      if (!more) break;
      QV_TRY(r.skip_value());
      ++count;
    }
    if (count != kCheckpointKeyCount) return Err(r.error(invalid_length(count)));
    return {};
  }
  return Err(unexpected_value(r, "struct " + std::string(kRecordName)));
}

// Lists ids level by level, in the order the workflow holds them. Having an entry in `results` is
// what counts as completed, even if its output map is empty.
std::vector<std::string> pending_ids(const Workflow& workflow, const NodeOutputs& results) {
  std::vector<std::string> pending;
  for (const auto& level : workflow.levels()) {
    for (std::size_t index : level) {
      if (index >= workflow.node_count()) continue;
      const std::string& id = workflow.node(index).id;
      if (!results.contains(id)) pending.push_back(id);
    }
  }
  return pending;
}

}  // namespace

WorkflowCheckpoint WorkflowCheckpoint::create(std::string run_id, std::string workflow_hash) {
  return create(std::move(run_id), std::move(workflow_hash), common::async::system_clock());
}

WorkflowCheckpoint WorkflowCheckpoint::create(std::string run_id, std::string workflow_hash,
                                              const common::async::Clock& clock) {
  // Fields not set here keep the initial values the type gives them; from_run_state() fills in the
  // run's progress afterwards.
  WorkflowCheckpoint cp;
  cp.checkpoint_id = common::uuid_v4();
  cp.run_id = std::move(run_id);
  cp.workflow_hash = std::move(workflow_hash);
  cp.created_at = now_utc_timestamp(clock);
  return cp;
}

WorkflowCheckpoint WorkflowCheckpoint::from_run_state(std::string run_id, const Workflow& workflow,
                                                      std::string workflow_hash, NodeOutputs node_results,
                                                      const ValueMap& workflow_inputs,
                                                      std::uint64_t current_level) {
  return from_run_state(std::move(run_id), workflow, std::move(workflow_hash), std::move(node_results),
                        workflow_inputs, current_level, common::async::system_clock());
}

WorkflowCheckpoint WorkflowCheckpoint::from_run_state(std::string run_id, const Workflow& workflow,
                                                      std::string workflow_hash, NodeOutputs node_results,
                                                      const ValueMap& workflow_inputs, std::uint64_t current_level,
                                                      const common::async::Clock& clock) {
  // Must run before `node_results` is moved into the checkpoint, or completed nodes could be
  // listed as pending.
  std::vector<std::string> pending = pending_ids(workflow, node_results);
  WorkflowCheckpoint cp = create(std::move(run_id), std::move(workflow_hash), clock);
  cp.completed_nodes = std::move(node_results);
  cp.pending_node_ids = std::move(pending);
  cp.workflow_inputs = workflow_inputs;
  cp.current_level = current_level;
  return cp;
}

// The key names are written out by hand and must stay those match_checkpoint_key() accepts, since
// decode() skips unknown names and fails on missing ones.
std::string WorkflowCheckpoint::encode() const {
  std::string out = "{\"checkpoint_id\":";
  json::write_string(out, checkpoint_id);
  out += ",\"run_id\":";
  json::write_string(out, run_id);
  out += ",\"workflow_hash\":";
  json::write_string(out, workflow_hash);
  out += ",\"completed_nodes\":{";
  bool first = true;
  for (const auto& [node_id, outputs] : completed_nodes) {
    if (!first) out += ',';
    first = false;
    json::write_string(out, node_id);
    out += ':';
    json::write(out, outputs);
  }
  out += "},\"pending_node_ids\":[";
  for (std::size_t i = 0; i < pending_node_ids.size(); ++i) {
    if (i != 0) out += ',';
    json::write_string(out, pending_node_ids[i]);
  }
  out += "],\"workflow_inputs\":";
  json::write(out, workflow_inputs);
  out += ",\"current_level\":";
  // Written as plain digits over the full unsigned range; read_unsigned() takes back values above
  // the int64 maximum.
  out += std::to_string(current_level);
  out += ",\"created_at\":";
  json::write_string(out, created_at);
  out += ",\"version\":";
  out += std::to_string(version);
  out += '}';
  return out;
}

Result<WorkflowCheckpoint, json::Error> WorkflowCheckpoint::decode(std::string_view text) {
  Reader r(text);
  WorkflowCheckpoint cp;
  // `cp` is returned only after both steps succeed, so a caller never receives a partly filled
  // record.
  QV_TRY(read_checkpoint(r, text, cp));
  QV_TRY(r.finish());
  return cp;
}

std::string compute_workflow_hash(const WorkflowDefinition& definition) {
  // The text and a 0xFF terminator, so that no text hashes like one of its
  // prefixes followed by more input.
  std::string bytes = definition.to_json();
  // Valid UTF-8 never contains the byte 0xFF, so the terminator cannot be mistaken for text.
  // Changing it, the zero keys or the output of to_json() changes the hash of an unchanged
  // workflow, which then differs from the one in stored checkpoints.
  bytes.push_back(static_cast<char>(0xFF));
  return common::hex16(common::siphash13(0, 0, bytes));
}

// Goes through the definition so that a built workflow and its definition are hashed by the same
// steps.
std::string compute_workflow_hash(const Workflow& workflow) {
  return compute_workflow_hash(workflow.to_definition());
}

// Both parameters are taken by value, so the coroutine frame keeps the store and the record alive
// while the save is suspended. A null store means there is nothing to do.
boost::asio::awaitable<void> save_checkpoint_best_effort(std::shared_ptr<CheckpointStore> store,
                                                         WorkflowCheckpoint checkpoint) {
  if (!store) co_return;
  // Copied up front because the checkpoint is moved into save() and its ids are still needed for
  // the warning.
  std::string checkpoint_id = checkpoint.checkpoint_id;
  std::string run_id = checkpoint.run_id;
  auto saved = co_await store->save(std::move(checkpoint));
  if (!saved) {
    common::log::warn(kRuntimeTarget, "failed to write workflow checkpoint (best-effort, continuing)",
                      {{"checkpoint_id", std::move(checkpoint_id)},
                       {"run_id", std::move(run_id)},
                       {"error", saved.error().to_string()}});
  }
}

}  // namespace quorvel::core
