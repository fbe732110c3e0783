/*
 * Turns a row of the task table into task values in two steps. First read copies the columns by
 * position into a RawTask; it never fails, but notes the first column whose type is wrong. Then
 * one of two decoders builds the result from that copy alone, and both refuse a row with such a
 * note. decode_strict also refuses JSON that does not parse, while decode_entry leaves the field
 * at its default and adds the status and times.
 */
#include "stores/task_queue/sql_task_row.hpp"

#include <algorithm>
#include <limits>
#include <utility>

#include "common/sql/connection.hpp"
#include "core/store_api/records.hpp"
#include "core/store_api/retry_policy.hpp"
#include "core/value/json.hpp"

namespace quorvel::stores::task_row {

namespace sql = common::sql;
using core::TaskQueueError;

namespace {

// Positions in the select list, counted from zero. A query whose rows go to read must return its
// columns in exactly this order, so a new column has to be added at the same place in both.
enum Column : int {
  kTaskId,
  kWorkflowHash,
  kInputs,
  kPriority,
  kMetadata,
  kQueueName,
  kStatus,
  kWorkerId,
  kRunId,
  kError,
  kSubmittedAt,
  kClaimedAt,
  kFinishedAt,
  kVisibilityTimeout,
  kAttempt,
  kRetryPolicyJson,
  kTimeLimitSecs,
  kSoftTimeLimitSecs,
};

// Holds references to the row and the RawTask, so both must outlive it. A wrong type does not stop
// the reading: the getter returns an empty value and leaves the note in bad_column.
class Reader {
 public:
  Reader(const sql::Row& row, RawTask& out) : row_(row), out_(out) {}

  // Texts: SQLite hands back numbers in a TEXT column as their text; NULL
  // where a value is required and blobs are not texts.
  std::string text(int column) {
    const auto type = row_.type(column);
    if (type == sql::ColumnType::Null || type == sql::ColumnType::Blob) {
      mark(column);
      return {};
    }
    return std::string(row_.text(column));
  }
  std::optional<std::string> optional_text(int column) {
    if (row_.is_null(column)) return std::nullopt;
    // NULL is a normal value here, but a blob is still noted as a bad column by text().
    return text(column);
  }
  std::optional<std::int64_t> optional_int(int column) {
    const auto type = row_.type(column);
    if (type == sql::ColumnType::Null) return std::nullopt;
    // No conversion is tried: a number stored as text is a bad column. The caller gets the same
    // nullopt as for NULL, and only bad_column tells the two apart.
    if (type != sql::ColumnType::Integer) {
      mark(column);
      return std::nullopt;
    }
    return row_.int64(column);
  }

 private:
  void mark(int column) {
    // The first bad column wins. As read goes in column order, a row with both inputs and metadata
    // bad is reported for inputs.
    if (out_.bad_column.empty()) out_.bad_column = std::string(row_.name(column));
  }
  const sql::Row& row_;
  RawTask& out_;
};

// NULL, zero and negative values all mean no limit. Larger values are capped, not wrapped:
// 5000000000 becomes 4294967295.
std::optional<std::uint32_t> time_limit_of(std::optional<std::int64_t> stored) noexcept {
  if (!stored || *stored <= 0) return std::nullopt;
  return static_cast<std::uint32_t>(std::min<std::int64_t>(*stored, std::numeric_limits<std::uint32_t>::max()));
}

// Clamped because a plain cast would wrap: 3000000000 would become -1294967296 and, with lowest
// first, jump ahead in the queue. It becomes 2147483647 instead.
std::int32_t priority_of(std::int64_t stored) noexcept {
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(stored, std::numeric_limits<std::int32_t>::min(),
                                                            std::numeric_limits<std::int32_t>::max()));
}

// Empty text counts as no policy, like NULL, so it never reaches the JSON reader, where it would
// be an error.
bool has_policy_text(const std::optional<std::string>& text) noexcept { return text && !text->empty(); }

TaskQueueError bad_column(const RawTask& raw, std::string_view label) {
  return TaskQueueError::from_driver_failure(label, TaskQueueError::DriverClass::ProtocolError,
                                             "column " + raw.bad_column + " holds a value of an unexpected type");
}

TaskQueueError corrupted(std::string_view what, const RawTask& raw, const core::json::Error& error) {
  return TaskQueueError::backend("corrupted " + std::string(what) + " for task " + raw.task_id + ": " +
                                 error.to_string());
}

// The fields every decoding reads the same way.
core::WorkflowTask plain_fields(const RawTask& raw) {
  core::WorkflowTask task;
  task.task_id = raw.task_id;
  task.workflow_hash = raw.workflow_hash;
  task.priority = priority_of(raw.priority);
  task.queue_name = raw.queue_name;
  task.attempt = attempt_of(raw.attempt);
  task.time_limit_secs = time_limit_of(raw.time_limit_secs);
  task.soft_time_limit_secs = time_limit_of(raw.soft_time_limit_secs);
  return task;
}

}  // namespace

// Every text is copied, so the result stays usable after the row is gone. Check bad_column before
// trusting any field; the decoders do.
RawTask read(const sql::Row& row) {
  RawTask raw;
  Reader r(row, raw);
  raw.task_id = r.text(kTaskId);
  raw.workflow_hash = r.text(kWorkflowHash);
  raw.inputs = r.text(kInputs);
  // NULL gives priority 0. A wrong type gives 0 as well, but leaves its note in bad_column.
  raw.priority = r.optional_int(kPriority).value_or(0);
  raw.metadata = r.text(kMetadata);
  raw.queue_name = r.text(kQueueName);
  raw.status = r.text(kStatus);
  raw.worker_id = r.optional_text(kWorkerId);
  raw.run_id = r.optional_text(kRunId);
  raw.error = r.optional_text(kError);
  raw.submitted_at = r.text(kSubmittedAt);
  raw.claimed_at = r.optional_text(kClaimedAt);
  raw.finished_at = r.optional_text(kFinishedAt);
  (void)r.optional_text(kVisibilityTimeout);  // read for its type only; never returned
  raw.attempt = r.optional_int(kAttempt);
  raw.retry_policy_json = r.optional_text(kRetryPolicyJson);
  raw.time_limit_secs = r.optional_int(kTimeLimitSecs);
  raw.soft_time_limit_secs = r.optional_int(kSoftTimeLimitSecs);
  return raw;
}

// Attempts count from 1, so NULL, 0 and negative values all read as the first attempt; 2 and up
// are kept, capped at the 32-bit maximum.
std::uint32_t attempt_of(std::optional<std::int64_t> stored) noexcept {
  if (!stored || *stored < 2) return 1;
  return static_cast<std::uint32_t>(std::min<std::int64_t>(*stored, std::numeric_limits<std::uint32_t>::max()));
}

Result<core::WorkflowTask, TaskQueueError> decode_strict(const RawTask& raw, std::string_view label) {
  // Has to come first: a field of a wrong type was left empty by read, and would otherwise be
  // reported as corrupted JSON or pass as a real value.
  if (!raw.bad_column.empty()) return Err(bad_column(raw, label));
  core::WorkflowTask task = plain_fields(raw);
  auto inputs = core::json::read_map(raw.inputs);
  if (!inputs) return Err(corrupted("task inputs JSON", raw, inputs.error()));
  task.inputs = std::move(inputs).value();
  auto metadata = core::metadata_from_json(raw.metadata);
  if (!metadata) return Err(corrupted("task metadata JSON", raw, metadata.error()));
  task.metadata = std::move(metadata).value();
  if (has_policy_text(raw.retry_policy_json)) {
    auto policy = core::RetryPolicy::read_json(*raw.retry_policy_json);
    if (!policy) return Err(corrupted("retry_policy JSON", raw, policy.error()));
    task.retry_policy = std::move(policy).value();
  }
  return task;
}

// Each JSON field is decoded on its own, so bad metadata does not cost the entry its inputs. Only
// a column of a wrong type makes this fail.
Result<core::TaskEntry, TaskQueueError> decode_entry(const RawTask& raw, std::string_view label) {
  if (!raw.bad_column.empty()) return Err(bad_column(raw, label));
  core::TaskEntry entry;
  entry.task = plain_fields(raw);
  if (auto inputs = core::json::read_map(raw.inputs)) entry.task.inputs = std::move(inputs).value();
  if (auto metadata = core::metadata_from_json(raw.metadata)) entry.task.metadata = std::move(metadata).value();
  if (has_policy_text(raw.retry_policy_json)) {
    if (auto policy = core::RetryPolicy::read_json(*raw.retry_policy_json)) {
      entry.task.retry_policy = std::move(policy).value();
    }
  }
  // The status picks which column supplies its detail: error, run_id or worker_id, with NULL read
  // as empty text. Any status text other than these three is shown as pending.
  if (raw.status == "failed") {
    entry.status = core::TaskStatus::failed(raw.error.value_or(""));
  } else if (raw.status == "completed") {
    entry.status = core::TaskStatus::completed(raw.run_id.value_or(""));
  } else if (raw.status == "running") {
    entry.status = core::TaskStatus::running(raw.worker_id.value_or(""));
  } else {
    entry.status = core::TaskStatus::pending();
  }
  entry.submitted_at = raw.submitted_at;
  entry.claimed_at = raw.claimed_at;
  entry.finished_at = raw.finished_at;
  return entry;
}

}  // namespace quorvel::stores::task_row
