// The activation drain: moves a sink of JSON-lines activation events (one
// file per agent session, one event per line) into the tenant's
// ArtifactActivationEvent rows, verbatim.
//
//   auto s = co_await drain_artifact_activation_events(db, "acme", "/var/sink");
//   s->inserted, s->skipped_duplicates, s->errored, s->files_processed
//
// Each row is keyed by (tenant, file label, line number) under the table's
// unique constraint, and every insert tolerates that key already being
// there, so a sink can be drained again after more lines were appended, and
// two drains of one sink at once store each line once. Bad input never
// stops a drain: an unreadable file or a bad line is counted and logged.
// Only a blank tenant and an unlistable directory end it.
//
// Accepted lines are written many to a statement, several statements at
// once; a statement the server refuses is written again line by line, so a
// bad value costs its own line alone. Events are logged in line order once
// a line's statement is done, the same events as for lines written one by
// one (with debug logging on, they are).
//
// A deadlock (SQLSTATE 40001/40P01) is retried up to three times, since the
// server rolled the statement back; a genuine error counts in `errored`, never
// as a duplicate. Files are read with blocking reads on the drain's thread
// (there is no runtime file pool).
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "common/error_skeleton.hpp"
#include "common/result.hpp"
#include "common/sql/connection.hpp"
#include "core/value/json_parser.hpp"
#include "core/value/value.hpp"
#include "zantoria/provenance/activation_drain_error.hpp"
#include "zantoria/error/error.hpp"

namespace quorvel::zantoria {
class Zantoria;
}

namespace quorvel::zantoria::provenance {

struct DrainSummary {
  std::uint64_t inserted = 0;
  std::uint64_t skipped_duplicates = 0;
  std::uint64_t files_processed = 0;
  std::uint64_t errored = 0;
  friend bool operator==(const DrainSummary&, const DrainSummary&) = default;
};

// One activation event as the sink holds it.
struct SourceEvent {
  std::string artifact_type;
  std::string artifact_id;
  std::optional<std::string> agent_id;
  std::string session_id;
  std::string timestamp;
  std::optional<std::int64_t> activation_schema_version;
  std::optional<std::string> event_type;
  std::string lifecycle_moment;
  std::string observation_tier;
  std::optional<std::string> producer;
};

// One line as one JSON object, nothing after it. A listed member given
// twice, a required one missing, a wrong JSON type, a version that is not
// an integer written without fraction or exponent inside the signed 64-bit
// range: the reader's error text. Unlisted members are skipped.
Result<SourceEvent, core::json::Error> parse_source_event(std::string_view line);

// The directory's entries whose extension is exactly "jsonl", sorted by
// their names' bytes; DirectoryRead when the directory or an entry cannot
// be read.
Result<std::vector<std::filesystem::path>, ActivationDrainError> list_activation_files(
    const std::filesystem::path& directory);
// The last path component when it is valid UTF-8, else "<unknown>".
std::string activation_file_label(const std::filesystem::path& path);
// observation_tier, artifact_type, lifecycle_moment: the first value
// outside its vocabulary.
Result<void, ActivationDrainError> check_closed_vocabulary(const SourceEvent& event, std::string_view file,
                                                           std::uint64_t line);
// The row of an accepted line (a fresh id each call; the optional members'
// fixed defaults; agent_id left out when absent).
core::ValueMap build_activation_row(const SourceEvent& event, std::string_view file, std::uint64_t line,
                                    std::string_view tenant_column, const std::string& tenant);

// The drain. The store's table must exist; a missing one makes every
// accepted line an insert error.
boost::asio::awaitable<Result<DrainSummary, ActivationDrainError>> drain_artifact_activation_events(
    std::shared_ptr<Zantoria> db, std::optional<std::string> tenant_id, std::filesystem::path directory);

}  // namespace quorvel::zantoria::provenance
