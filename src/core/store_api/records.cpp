/*
 * Converts between the in-memory values of the stores and the texts they are kept as. An
 * ExecutionRecord goes out through to_row(), which writes the status as a word and the metadata as
 * a JSON object; from_row() reverses both. The other helpers stand apart from that path: UTC
 * timestamps, escaped topic and key segments, version comparison and checkpoint key names. Nothing
 * here keeps mutable state. The text tables are indexed by enum number, so table order and enum
 * order must agree.
 */
#include "core/store_api/records.hpp"

#include <date/date.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdio>
#include <limits>
#include <utility>

#include "common/async/clock.hpp"

namespace quorvel::core {
namespace {

constexpr std::array<std::string_view, 4> kStatusTexts = {"Running", "Completed", "Failed", "Cancelled"};

// One dotted piece: optional "+", then one or more digits; else 0.
std::uint64_t version_piece(std::string_view piece) {
  // Only one sign is dropped: "+7" gives 7, while "+" and "++7" give 0.
  if (!piece.empty() && piece.front() == '+') piece.remove_prefix(1);
  if (piece.empty()) return 0;
  std::uint64_t value = 0;
  for (char c : piece) {
    if (c < '0' || c > '9') return 0;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Tests before multiplying, since unsigned arithmetic would wrap silently.
    // 18446744073709551615 still fits; one more gives 0 for the whole piece.
    if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return 0;
    value = value * 10 + digit;
  }
  return value;
}

// The size is fixed by kCheckpointKeyCount, so a missing name would still compile and leave an
// empty string at the end, which an empty key would then match.
constexpr std::array<std::string_view, kCheckpointKeyCount> kCheckpointKeys = {
    "checkpoint_id", "run_id",        "workflow_hash", "completed_nodes", "pending_node_ids",
    "workflow_inputs", "current_level", "created_at",   "version",
};

}  // namespace

// ---------------------------------------------------------------------------
// Execution records

std::string_view to_string(ExecutionStatus status) noexcept {
  return kStatusTexts[static_cast<std::size_t>(status)];
}

// The comparison is exact, so "running" in lower case gives nullopt.
std::optional<ExecutionStatus> parse_execution_status(std::string_view text) noexcept {
  for (std::size_t i = 0; i < kStatusTexts.size(); ++i) {
    if (text == kStatusTexts[i]) return static_cast<ExecutionStatus>(i);
  }
  return std::nullopt;
}

// These names must stay the same as the ones from_row() reads and to_row() sets. The vector is
// built on the first call and lives until the program ends, so the reference stays valid.
const std::vector<std::string_view>& ExecutionRecord::columns() {
  static const std::vector<std::string_view> names = {
      "run_id",      "workflow_hash", "status", "started_at", "completed_at",
      "duration_us", "node_count",    "error",  "metadata",
  };
  return names;
}

Result<ExecutionRecord, StoreError> ExecutionRecord::from_row(const Row& row) {
  // Every column is read before the status and metadata are interpreted.
  const auto column = [](auto r, std::string_view name) {
    return column_value(std::move(r), name, StoreError::storage);
  };
  QV_TRY_ASSIGN(std::string run_id, column(row.text("run_id"), "run_id"));
  QV_TRY_ASSIGN(std::string workflow_hash, column(row.text("workflow_hash"), "workflow_hash"));
  QV_TRY_ASSIGN(std::string status_text, column(row.text("status"), "status"));
  QV_TRY_ASSIGN(std::string started_at, column(row.text("started_at"), "started_at"));
  QV_TRY_ASSIGN(auto completed_at, column(row.optional_text("completed_at"), "completed_at"));
  QV_TRY_ASSIGN(auto duration_us, column(row.optional_int64("duration_us"), "duration_us"));
  QV_TRY_ASSIGN(std::int64_t node_count, column(row.int64("node_count"), "node_count"));
  QV_TRY_ASSIGN(auto error, column(row.optional_text("error"), "error"));
  QV_TRY_ASSIGN(std::string metadata_text, column(row.text("metadata"), "metadata"));

  const auto status = parse_execution_status(status_text);
  // An unknown status word is a storage error that quotes the word, while bad metadata below is a
  // serialization error.
  if (!status) return Err(StoreError::storage("unknown execution status: " + status_text));

  auto metadata = metadata_from_json(metadata_text);
  if (!metadata) return Err(StoreError::serialization(metadata.error().to_string()));

  ExecutionRecord record;
  record.run_id = std::move(run_id);
  record.workflow_hash = std::move(workflow_hash);
  record.status = *status;
  record.started_at = std::move(started_at);
  record.completed_at = std::move(completed_at);
  record.duration_us = duration_us;
  record.node_count = node_count;
  record.error = std::move(error);
  record.metadata = std::move(metadata).value();
  return record;
}

Row ExecutionRecord::to_row() const {
  Row row;
  row.set("run_id", run_id);
  row.set("workflow_hash", workflow_hash);
  row.set("status", std::string(to_string(status)));
  row.set("started_at", started_at);
  row.set_optional("completed_at", completed_at);
  row.set_optional("duration_us", duration_us);
  row.set("node_count", node_count);
  row.set_optional("error", error);
  row.set("metadata", metadata_to_json(metadata));
  return row;
}

// ---------------------------------------------------------------------------
// Metadata JSON

std::string metadata_to_json(const StringMap& metadata) {
  std::string out;
  out.reserve(128);
  out += '{';
  bool first = true;
  for (const auto& [key, value] : metadata) {
    // The comma goes before each pair but the first, so an empty map gives "{}".
    if (!first) out += ',';
    first = false;
    json::write_string(out, key);
    out += ':';
    json::write_string(out, value);
  }
  out += '}';
  return out;
}

Result<StringMap, json::Error> metadata_from_json(std::string_view text) {
  json::Reader reader(text);
  QV_TRY(reader.begin_object());
  StringMap out;
  for (;;) {
    QV_TRY_ASSIGN(auto key, reader.next_key());
    if (!key) break;
    QV_TRY_ASSIGN(std::string value, reader.read_string());
    // A later value for the same key replaces the earlier one.
    out.insert_or_assign(std::move(*key), std::move(value));
  }
  QV_TRY(reader.finish());
  return out;
}

// ---------------------------------------------------------------------------
// Timestamps

std::string utc_timestamp(std::chrono::system_clock::time_point t) {
  using namespace std::chrono;
  auto secs = duration_cast<seconds>(t.time_since_epoch());
  // Times before 1970 become 1970-01-01T00:00:00Z.
  if (secs.count() < 0) secs = seconds::zero();
  const auto day = date::floor<date::days>(sys_seconds(secs));
  const date::year_month_day ymd(day);
  // Seconds since midnight: 90061 seconds after the epoch is one day plus 3661, printed as
  // 1970-01-02T01:01:01Z.
  const auto of_day = secs - duration_cast<seconds>(day.time_since_epoch());
  const auto s = of_day.count();

  char buf[32];
  // Zero padding keeps the fields at a fixed width, so texts with four-digit years sort byte by
  // byte in time order, which ExecutionQuery::matches relies on for since and until.
  const int n = std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02d:%02d:%02dZ", static_cast<int>(ymd.year()),
                              static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                              static_cast<int>(s / 3600), static_cast<int>(s % 3600 / 60), static_cast<int>(s % 60));
  return std::string(buf, static_cast<std::size_t>(n));
}

std::string now_utc_timestamp() { return utc_timestamp(std::chrono::system_clock::now()); }

std::string now_utc_timestamp(const common::async::Clock& clock) { return utc_timestamp(clock.system_now()); }

// ---------------------------------------------------------------------------
// Key and topic texts

std::string tenant_topic(std::string_view tenant_id, std::string_view event_type) {
  // Escaping "%" and ":" in one pass is the same as "%" first, then ":":
  // no inserted "%" is ever looked at again.
  std::string out;
  out.reserve(tenant_id.size() + 1 + event_type.size());
  for (char c : tenant_id) {
    if (c == '%') {
      out += "%25";
    } else if (c == ':') {
      out += "%3A";
    } else {
      out += c;
    }
  }
  // This is the first ':' in the result, because those of the tenant were escaped, so a topic can
  // be split there even when the event type has colons. Tenant "a:b" with "done" gives
  // "a%3Ab:done".
  out += ':';
  out += event_type;
  return out;
}

// '%' is escaped along with '*' and '/' so that different segments never give the same text: "a/b"
// becomes "a%2Fb", and a literal "a%2Fb" becomes "a%252Fb".
std::string escape_key_segment(std::string_view segment) {
  // All three specials are ASCII, so bytes of multi-byte characters never match.
  std::string out;
  out.reserve(segment.size());
  for (char c : segment) {
    switch (c) {
      case '%': out += "%25"; break;
      case '*': out += "%2A"; break;
      case '/': out += "%2F"; break;
      default: out += c;
    }
  }
  return out;
}

// ---------------------------------------------------------------------------
// Version order

std::vector<std::uint64_t> version_components(std::string_view version) {
  std::vector<std::uint64_t> out;
  for (;;) {
    const auto dot = version.find('.');
    // With no dot left, substr takes the whole rest. An empty piece counts as 0, so "" gives {0}
    // and "1." gives {1, 0}.
    out.push_back(version_piece(version.substr(0, dot)));
    if (dot == std::string_view::npos) break;
    version.remove_prefix(dot + 1);
  }
  return out;
}

// Compares numbers, not text: "1.9" is less than "1.10", and "1.2" is less than "1.2.0". Different
// texts can be equal, such as "1.x" and "1.0", since a malformed piece counts as 0.
std::strong_ordering compare_versions(std::string_view a, std::string_view b) {
  const auto ca = version_components(a);
  const auto cb = version_components(b);
  // Lexicographic on the numbers; a proper prefix is less.
  return std::lexicographical_compare_three_way(ca.begin(), ca.end(), cb.begin(), cb.end());
}

// ---------------------------------------------------------------------------
// Checkpoint JSON keys

std::string_view checkpoint_key_name(CheckpointKey key) noexcept {
  return kCheckpointKeys[static_cast<std::size_t>(key)];
}

std::optional<CheckpointKey> match_checkpoint_key(std::string_view key) noexcept {
  for (std::size_t i = 0; i < kCheckpointKeys.size(); ++i) {
    if (key == kCheckpointKeys[i]) return static_cast<CheckpointKey>(i);
  }
  return std::nullopt;
}

}  // namespace quorvel::core
