// Records that the engine hands to its stores, and the text helpers they share.
//
// ExecutionRecord and its row form; the metadata JSON text of string maps;
// the whole-second UTC timestamp text every store stamps rows with; the
// tenant-scoped event topic; idempotency-key segment escaping; the numeric
// order of dotted version texts; the key matching of the checkpoint reader.
//
// Everything here is a pure function or a plain value type, safe to use from
// any thread.
#pragma once

#include <chrono>
#include <compare>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "core/store_api/row.hpp"
#include "core/store_api/store_error.hpp"
#include "core/value/json.hpp"

namespace quorvel::common::async {
class Clock;
}

namespace quorvel::core {

// A text-to-text map, iterated in byte-wise key order.
using StringMap = std::map<std::string, std::string, std::less<>>;

// ---------------------------------------------------------------------------
// Execution records

enum class ExecutionStatus : std::uint8_t { Running, Completed, Failed, Cancelled };

// "Running", "Completed", "Failed", "Cancelled".
std::string_view to_string(ExecutionStatus status) noexcept;
// The status of an exact, case-sensitive status text; nullopt for anything else.
std::optional<ExecutionStatus> parse_execution_status(std::string_view text) noexcept;

// The current row of one run in the execution store.
struct ExecutionRecord {
  std::string run_id;
  std::string workflow_hash;
  ExecutionStatus status = ExecutionStatus::Running;
  std::string started_at;                  // now_utc_timestamp text
  std::optional<std::string> completed_at;  // absent while running
  std::optional<std::int64_t> duration_us;
  std::int64_t node_count = 0;
  std::optional<std::string> error;
  StringMap metadata;

  // Column names, in field (and query) order.
  static const std::vector<std::string_view>& columns();

  // Decodes a row with the columns above. Fails with Storage
  // "column <name>: <accessor error>" for a missing or unreadable column,
  // Storage "unknown execution status: <text>" for a status text that is not
  // one of the four, and Serialization "<JSON error>" for metadata that is not
  // a JSON object of strings. The first failure wins.
  static Result<ExecutionRecord, StoreError> from_row(const Row& row);
  // The row form: every column above, NULL for absent optionals, the status
  // text and the metadata JSON text.
  Row to_row() const;

  friend bool operator==(const ExecutionRecord&, const ExecutionRecord&) = default;
};

// ---------------------------------------------------------------------------
// Metadata JSON: an object whose values are all strings ("{}" when empty),
// keys in byte-wise order, no whitespace.

std::string metadata_to_json(const StringMap& metadata);
// Accepts only an object of string values; a repeated key keeps its last value.
Result<StringMap, json::Error> metadata_from_json(std::string_view text);

// ---------------------------------------------------------------------------
// Timestamps: whole-second UTC text "YYYY-MM-DDTHH:MM:SSZ".

// `t` truncated to the second; an instant before 1970 gives the epoch's text.
std::string utc_timestamp(std::chrono::system_clock::time_point t);
// utc_timestamp of the system clock's now.
std::string now_utc_timestamp();
// utc_timestamp of `clock`'s wall-clock now.
std::string now_utc_timestamp(const common::async::Clock& clock);

// ---------------------------------------------------------------------------
// Key and topic texts

// "{tenant}:{event_type}" with "%" then ":" of the tenant percent-escaped, so
// that distinct (tenant, event type) pairs never share a topic.
std::string tenant_topic(std::string_view tenant_id, std::string_view event_type);

// One segment of an idempotency key: "%" -> "%25", "*" -> "%2A", "/" -> "%2F";
// everything else (multi-byte characters included) is copied unchanged.
std::string escape_key_segment(std::string_view segment);

// ---------------------------------------------------------------------------
// Version order

// The numbers of a dotted version text: each piece split at "." is an
// optional "+" and decimal digits; any other piece (empty, signed, overflowing
// 64 bits) counts as 0. "1..2" gives {1, 0, 2}; "" gives {0}.
std::vector<std::uint64_t> version_components(std::string_view version);
// Element-wise comparison of the components; a proper prefix orders first.
// "1.2" < "1.10", "1" < "1.0", "1.0" == "1.00".
std::strong_ordering compare_versions(std::string_view a, std::string_view b);
inline bool version_less(std::string_view a, std::string_view b) { return compare_versions(a, b) < 0; }

// ---------------------------------------------------------------------------
// Checkpoint JSON keys

// The keys of a checkpoint object, in field order.
enum class CheckpointKey : std::uint8_t {
  CheckpointId,
  RunId,
  WorkflowHash,
  CompletedNodes,
  PendingNodeIds,
  WorkflowInputs,
  CurrentLevel,
  CreatedAt,
  Version,
};
inline constexpr std::size_t kCheckpointKeyCount = 9;

// The exact key text of each CheckpointKey, e.g. "pending_node_ids".
std::string_view checkpoint_key_name(CheckpointKey key) noexcept;
// The CheckpointKey of an exactly matching key; nullopt for a key the reader skips.
std::optional<CheckpointKey> match_checkpoint_key(std::string_view key) noexcept;

}  // namespace quorvel::core
