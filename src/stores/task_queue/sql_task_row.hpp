// The row form of a task in `_quorvel_tasks`: the copy of a driver row
// taken on the pool's thread, and its strict (claim) and lenient (status)
// decoding. Internal to the SQL task queue. Pure functions; safe from any
// thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.hpp"
#include "core/store_api/task_queue.hpp"

namespace quorvel::common::sql {
class Row;
}

namespace quorvel::stores::task_row {

// One row as the driver gave it. `bad_column` names the first column whose
// value had a type the queue cannot read (empty when none).
struct RawTask {
  std::string task_id;
  std::string workflow_hash;
  std::string inputs;
  std::int64_t priority = 0;
  std::string metadata;
  std::string queue_name;
  std::string status;
  std::optional<std::string> worker_id;
  std::optional<std::string> run_id;
  std::optional<std::string> error;
  std::string submitted_at;
  std::optional<std::string> claimed_at;
  std::optional<std::string> finished_at;
  std::optional<std::int64_t> attempt;
  std::optional<std::string> retry_policy_json;
  std::optional<std::int64_t> time_limit_secs;
  std::optional<std::int64_t> soft_time_limit_secs;
  std::string bad_column;
};

// Copies the current row of a query that selected the 18 columns "task_id,
// workflow_hash, inputs, priority, metadata, queue_name, status, worker_id,
// run_id, error, submitted_at, claimed_at, finished_at, visibility_timeout,
// attempt, retry_policy_json, time_limit_secs, soft_time_limit_secs" in
// that order.
RawTask read(const common::sql::Row& row);

// The attempt as the queues count it: the stored value, 1 below 2, held
// within the unsigned 32-bit range.
std::uint32_t attempt_of(std::optional<std::int64_t> stored) noexcept;

// The strict form: a bad column is a protocol error under `label`; inputs,
// metadata or policy that do not read back give Backend "corrupted task
// inputs JSON for task <id>: <reader message>" (metadata: "corrupted task
// metadata JSON ...", policy: "corrupted retry_policy JSON ...").
Result<core::WorkflowTask, core::TaskQueueError> decode_strict(const RawTask& raw, std::string_view label);

// The lenient form of status(): unreadable JSON gives empty maps and no
// policy; only a bad column fails (a protocol error under `label`).
Result<core::TaskEntry, core::TaskQueueError> decode_entry(const RawTask& raw, std::string_view label);

}  // namespace quorvel::stores::task_row
