/*
 * Converts a dead-letter entry to and from a Row. to_row writes the two value maps as JSON text,
 * and from_row reverses that in two passes, first fetching the columns and then parsing the JSON.
 * The column names are spelled out separately in columns(), from_row and to_row, so a renamed
 * column must change in all three.
 */
#include "core/store_api/dead_letter_queue.hpp"

#include <utility>

#include "core/value/json.hpp"

namespace quorvel::core {

const std::vector<std::string_view>& DeadLetterEntry::columns() {
  static const std::vector<std::string_view> names = {
      "id", "run_id", "workflow_hash", "error", "inputs", "partial_results", "retry_count", "failed_at",
  };
  return names;
}

Result<DeadLetterEntry, DlqError> DeadLetterEntry::from_row(const Row& row) {
  DeadLetterEntry entry;
  // Takes r as auto because it receives the results of both text() and int32().
  const auto column = [](auto r, std::string_view name) {
    return column_value(std::move(r), name, DlqError::other);
  };
  QV_TRY_ASSIGN(entry.id, column(row.text("id"), "id"));
  QV_TRY_ASSIGN(entry.run_id, column(row.text("run_id"), "run_id"));
  QV_TRY_ASSIGN(entry.workflow_hash, column(row.text("workflow_hash"), "workflow_hash"));
  QV_TRY_ASSIGN(entry.error, column(row.text("error"), "error"));
  // Held as text until all columns are read, so a bad failed_at is reported ahead of malformed
  // inputs JSON.
  QV_TRY_ASSIGN(std::string inputs, column(row.text("inputs"), "inputs"));
  QV_TRY_ASSIGN(std::string partial_results, column(row.text("partial_results"), "partial_results"));
  QV_TRY_ASSIGN(entry.retry_count, column(row.int32("retry_count"), "retry_count"));
  QV_TRY_ASSIGN(entry.failed_at, column(row.text("failed_at"), "failed_at"));

  auto in = json::read_map(inputs);
  if (!in) return Err(DlqError::other("deserialize inputs: " + in.error().to_string()));
  entry.inputs = std::move(in).value();
  auto partial = json::read_map(partial_results);
  if (!partial) return Err(DlqError::other("deserialize partial_results: " + partial.error().to_string()));
  entry.partial_results = std::move(partial).value();
  return entry;
}

Row DeadLetterEntry::to_row() const {
  Row row;
  row.set("id", id);
  row.set("run_id", run_id);
  row.set("workflow_hash", workflow_hash);
  row.set("error", error);
  row.set("inputs", json::write(inputs));
  row.set("partial_results", json::write(partial_results));
  row.set("retry_count", std::int64_t{retry_count});
  row.set("failed_at", failed_at);
  return row;
}

}  // namespace quorvel::core
