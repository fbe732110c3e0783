/*
 * Stores tasks as rows of one SQL table and moves them through pending, running, completed and
 * failed with guarded updates, so that the database decides every race between workers. initialize
 * must be awaited first: it detects whether the pool speaks PostgreSQL or SQLite, which picks the
 * SQL the other methods send, and it creates or widens the tables. A task enters through submit, a
 * claim marks it running with a worker and a deadline, and complete or fail ends that claim, or
 * fail puts the row back to pending for a retry. Those later updates match on status and worker
 * id, so an update that changes no row means the claim is no longer held, and a second read finds
 * the reason.
 */
#include "stores/task_queue/sql_task_queue.hpp"

#include <algorithm>
#include <chrono>
#include <limits>
#include <utility>

#include "common/sql/dialect.hpp"
#include "common/sql/pool.hpp"
#include "core/store_api/records.hpp"
#include "core/store_api/store_log.hpp"
#include "core/value/json.hpp"
#include "stores/sql_support/sql_store_support.hpp"
#include "stores/task_queue/sql_task_queue_errors.hpp"
#include "stores/task_queue/sql_task_row.hpp"

namespace quorvel::stores {

namespace sql = common::sql;
using core::TaskQueueError;
using core::WorkflowTask;

// IF NOT EXISTS leaves an existing table as it is, so a column added here also needs an entry in
// kColumnAdditions to reach tables that already exist. Times are TEXT and are compared and sorted
// as text by the claims, so writers must all use the one format that core::timestamp_after_secs
// gives.
const std::string_view kTasksTableSql =
    "CREATE TABLE IF NOT EXISTS _quorvel_tasks (\n"
    "                task_id TEXT PRIMARY KEY,\n"
    "                workflow_hash TEXT NOT NULL,\n"
    "                inputs TEXT NOT NULL DEFAULT '{}',\n"
    "                priority INTEGER NOT NULL DEFAULT 0,\n"
    "                metadata TEXT NOT NULL DEFAULT '{}',\n"
    "                queue_name TEXT NOT NULL DEFAULT 'default',\n"
    "                status TEXT NOT NULL DEFAULT 'pending',\n"
    "                worker_id TEXT,\n"
    "                run_id TEXT,\n"
    "                error TEXT,\n"
    "                submitted_at TEXT NOT NULL,\n"
    "                claimed_at TEXT,\n"
    "                finished_at TEXT,\n"
    "                visibility_timeout TEXT,\n"
    "                attempt INTEGER NOT NULL DEFAULT 1,\n"
    "                retry_policy_json TEXT,\n"
    "                visible_after TEXT,\n"
    "                time_limit_secs INTEGER,\n"
    "                soft_time_limit_secs INTEGER\n"
    "            )";

// Nothing ties a task's worker_id to this table: there is no foreign key, so a claim succeeds for
// a worker that has no row here.
const std::string_view kWorkersTableSql =
    "CREATE TABLE IF NOT EXISTS _quorvel_workers (\n"
    "            worker_id TEXT PRIMARY KEY,\n"
    "            hostname TEXT NOT NULL,\n"
    "            pid INTEGER NOT NULL,\n"
    "            started_at TEXT NOT NULL,\n"
    "            last_heartbeat TEXT NOT NULL,\n"
    "            status TEXT NOT NULL DEFAULT 'active',\n"
    "            task_count INTEGER NOT NULL DEFAULT 0,\n"
    "            metadata TEXT NOT NULL DEFAULT '{}'\n"
    "        )";

namespace {

using Statement = sql_support::DialectStatement;

// The label goes into the error when the statement fails, so the caller can tell which set-up step
// it was.
struct LabeledSql {
  std::string_view label;
  std::string_view sql;
};

// Columns that tables of earlier releases lack; "already there" is fine.
struct ColumnAddition {
  std::string_view label;
  Statement sql;
};
// The first text of each pair is for SQLite, whose ADD COLUMN has no IF NOT EXISTS, and the second
// for PostgreSQL. A NOT NULL column needs its default here, because rows already in the table must
// get a value; the columns without a default read as NULL in those rows.
constexpr ColumnAddition kColumnAdditions[] = {
    {"add_queue_name_column",
     {"ALTER TABLE _quorvel_tasks ADD COLUMN queue_name TEXT NOT NULL DEFAULT 'default'",
      "ALTER TABLE _quorvel_tasks ADD COLUMN IF NOT EXISTS queue_name TEXT NOT NULL DEFAULT 'default'"}},
    {"add_attempt_column",
     {"ALTER TABLE _quorvel_tasks ADD COLUMN attempt INTEGER NOT NULL DEFAULT 1",
      "ALTER TABLE _quorvel_tasks ADD COLUMN IF NOT EXISTS attempt INTEGER NOT NULL DEFAULT 1"}},
    {"add_retry_policy_column",
     {"ALTER TABLE _quorvel_tasks ADD COLUMN retry_policy_json TEXT",
      "ALTER TABLE _quorvel_tasks ADD COLUMN IF NOT EXISTS retry_policy_json TEXT"}},
    {"add_visible_after_column",
     {"ALTER TABLE _quorvel_tasks ADD COLUMN visible_after TEXT",
      "ALTER TABLE _quorvel_tasks ADD COLUMN IF NOT EXISTS visible_after TEXT"}},
    {"add_time_limit_column",
     {"ALTER TABLE _quorvel_tasks ADD COLUMN time_limit_secs INTEGER",
      "ALTER TABLE _quorvel_tasks ADD COLUMN IF NOT EXISTS time_limit_secs INTEGER"}},
    {"add_soft_time_limit_column",
     {"ALTER TABLE _quorvel_tasks ADD COLUMN soft_time_limit_secs INTEGER",
      "ALTER TABLE _quorvel_tasks ADD COLUMN IF NOT EXISTS soft_time_limit_secs INTEGER"}},
};

// Run in this order after the column additions: the index on (status, queue_name) needs queue_name
// to exist in an old table, and the heartbeat index needs the workers table just before it. Each
// statement carries IF NOT EXISTS, so running the list again on a finished database changes
// nothing.
constexpr LabeledSql kIndexesAndRegistry[] = {
    {"create_tasks_status_index", "CREATE INDEX IF NOT EXISTS idx_quorvel_tasks_status ON _quorvel_tasks(status)"},
    {"create_tasks_priority_index",
     "CREATE INDEX IF NOT EXISTS idx_quorvel_tasks_priority ON _quorvel_tasks(priority)"},
    {"create_tasks_status_queue_index",
     "CREATE INDEX IF NOT EXISTS idx_quorvel_tasks_status_queue ON _quorvel_tasks(status, queue_name)"},
    // Serves the claim's ORDER BY over pending rows alone, so a claim stops at
    // the first unlocked row instead of sorting the whole backlog.
    {"create_tasks_pending_order_index",
     "CREATE INDEX IF NOT EXISTS idx_quorvel_tasks_pending_order ON _quorvel_tasks(priority, submitted_at) "
     "WHERE status = 'pending'"},
    {"create_workers_table", kWorkersTableSql},
    {"create_workers_heartbeat_index",
     "CREATE INDEX IF NOT EXISTS idx_quorvel_workers_heartbeat ON _quorvel_workers(last_heartbeat)"},
};

// Counts tasks still waiting out a retry delay too, since their status is already 'pending'.
constexpr std::string_view kCountPendingForLimit = "SELECT COUNT(*) FROM _quorvel_tasks WHERE status = 'pending'";
constexpr std::string_view kPendingCount = "SELECT COUNT(*) as cnt FROM _quorvel_tasks WHERE status = 'pending'";

// The status is a literal, so there are 12 columns but 11 parameters, and submitted_at is
// parameter 7, not 8. Both dialects must list the parameters in the same order, as submit binds
// them by position once for either text.
constexpr Statement kSubmit = {
    "INSERT INTO _quorvel_tasks (task_id, workflow_hash, inputs, priority, metadata, queue_name, status, "
    "submitted_at, attempt, retry_policy_json, time_limit_secs, soft_time_limit_secs) VALUES (?, ?, ?, ?, ?, ?, "
    "'pending', ?, ?, ?, ?, ?)",
    "INSERT INTO _quorvel_tasks (task_id, workflow_hash, inputs, priority, metadata, queue_name, status, "
    "submitted_at, attempt, retry_policy_json, time_limit_secs, soft_time_limit_secs) VALUES ($1, $2, $3, $4, $5, "
    "$6, 'pending', $7, $8, $9, $10, $11)"};

// PostgreSQL claim, split where the queue-name filter goes.
constexpr std::string_view kPgClaimHead =
    "UPDATE _quorvel_tasks SET status = 'running', worker_id = $1, claimed_at = $2, visibility_timeout = $3 "
    "WHERE task_id = (\n"
    "                     SELECT task_id FROM _quorvel_tasks\n"
    "                     WHERE status = 'pending'";
// SKIP LOCKED makes concurrent claims pass over a row that another is taking instead of waiting
// for it, so each gets a different task. The current time is $2 both here and as claimed_at. The
// returned columns go to task_row::read, as do those of kSqliteFetch and kStatusQuery, so the
// three lists must keep the same columns in the same order.
constexpr std::string_view kPgClaimTail =
    "\n"
    "                       AND (visible_after IS NULL OR visible_after <= $2)\n"
    "                     ORDER BY priority ASC, submitted_at ASC\n"
    "                     LIMIT 1\n"
    "                     FOR UPDATE SKIP LOCKED\n"
    "                 )\n"
    "                 RETURNING task_id, workflow_hash, inputs, priority, metadata, queue_name, status, worker_id, "
    "run_id, error, submitted_at, claimed_at, finished_at, visibility_timeout, attempt, retry_policy_json, "
    "time_limit_secs, soft_time_limit_secs";

// SQLite claim: select, compare and set, fetch.
constexpr std::string_view kSqliteSelectAll =
    "SELECT task_id FROM _quorvel_tasks WHERE status = 'pending' AND (visible_after IS NULL OR visible_after <= ?) "
    "ORDER BY priority ASC, submitted_at ASC LIMIT 1";
// The question marks for the queue names go between head and tail, so the names are bound first
// and the time last: for two names the time is parameter 3, while in kSqliteSelectAll it is
// parameter 1.
constexpr std::string_view kSqliteSelectHead =
    "SELECT task_id FROM _quorvel_tasks WHERE status = 'pending' AND queue_name IN (";
constexpr std::string_view kSqliteSelectTail =
    ") AND (visible_after IS NULL OR visible_after <= ?) ORDER BY priority ASC, submitted_at ASC LIMIT 1";
// The test on 'pending' is what makes the claim exclusive. Two connections may select the same id,
// but only the first update still finds it pending; the second changes no row and its claimer
// looks for another task.
constexpr std::string_view kSqliteCas =
    "UPDATE _quorvel_tasks SET status = 'running', worker_id = ?, claimed_at = ?, visibility_timeout = ? "
    "WHERE task_id = ? AND status = 'pending'";
// Run after the update has won the row, so it shows the task as running with the new worker and
// deadline. The status query uses the same text for SQLite.
constexpr std::string_view kSqliteFetch =
    "SELECT task_id, workflow_hash, inputs, priority, metadata, queue_name, status, worker_id, run_id, error, "
    "submitted_at, claimed_at, finished_at, visibility_timeout, attempt, retry_policy_json, time_limit_secs, "
    "soft_time_limit_secs FROM _quorvel_tasks WHERE task_id = ?";

constexpr Statement kStatusQuery = {
    kSqliteFetch,
    "SELECT task_id, workflow_hash, inputs, priority, metadata, queue_name, status, worker_id, run_id, error, "
    "submitted_at, claimed_at, finished_at, visibility_timeout, attempt, retry_policy_json, time_limit_secs, "
    "soft_time_limit_secs FROM _quorvel_tasks WHERE task_id = $1"};

// The worker test keeps a worker whose claim has ended from completing a task that another now
// runs. worker_id stays in the row as a record of who finished it, while the deadline is cleared
// because there is no longer a claim to expire.
constexpr Statement kComplete = {
    "UPDATE _quorvel_tasks SET status = 'completed', run_id = ?, finished_at = ?, visibility_timeout = NULL "
    "WHERE task_id = ? AND status = 'running' AND worker_id = ?",
    "UPDATE _quorvel_tasks SET status = 'completed', run_id = $1, finished_at = $2, visibility_timeout = NULL "
    "WHERE task_id = $3 AND status = 'running' AND worker_id = $4"};

constexpr Statement kStatusCheck = {"SELECT status FROM _quorvel_tasks WHERE task_id = ?",
                                    "SELECT status FROM _quorvel_tasks WHERE task_id = $1"};

constexpr Statement kRetryStateFetch = {
    "SELECT attempt, retry_policy_json FROM _quorvel_tasks WHERE task_id = ?",
    "SELECT attempt, retry_policy_json FROM _quorvel_tasks WHERE task_id = $1"};

// Puts the row back to pending and clears every trace of the claim, so the worker that failed it
// can no longer complete or fail it unless it claims it again. finished_at is not touched, because
// the task has not ended; the error of the failed attempt is kept for readers of the status.
constexpr Statement kRetryTransition = {
    "UPDATE _quorvel_tasks SET status = 'pending', attempt = ?, visible_after = ?, worker_id = NULL, "
    "claimed_at = NULL, visibility_timeout = NULL, error = ? WHERE task_id = ? AND status = 'running' AND "
    "worker_id = ?",
    "UPDATE _quorvel_tasks SET status = 'pending', attempt = $1, visible_after = $2, worker_id = NULL, "
    "claimed_at = NULL, visibility_timeout = NULL, error = $3 WHERE task_id = $4 AND status = 'running' AND "
    "worker_id = $5"};

// Serves both fail, once no retry is due, and accept_claimed, for a claimed row that cannot be
// decoded.
constexpr Statement kFail = {
    "UPDATE _quorvel_tasks SET status = 'failed', error = ?, finished_at = ?, visibility_timeout = NULL "
    "WHERE task_id = ? AND status = 'running' AND worker_id = ?",
    "UPDATE _quorvel_tasks SET status = 'failed', error = $1, finished_at = $2, visibility_timeout = NULL "
    "WHERE task_id = $3 AND status = 'running' AND worker_id = $4"};

// PostgreSQL's INTEGER is a signed 32-bit column, so larger values cannot be stored in it.
constexpr std::int64_t kI32Max = std::numeric_limits<std::int32_t>::max();

// Caps a value at the column's maximum instead of letting it wrap or be refused: 3000000000 is
// stored as 2147483647, and 60 stays 60.
std::int64_t held_i32(std::uint64_t v) noexcept { return static_cast<std::int64_t>(std::min<std::uint64_t>(v, kI32Max)); }

// No limit is stored as NULL, which keeps it distinct from a limit of 0 seconds.
Result<void, sql::SqlError> bind_optional_int(sql::Statement& stmt, int index, std::optional<std::uint32_t> v) {
  if (!v) return stmt.bind_null(index);
  return stmt.bind_int64(index, held_i32(*v));
}

// For set-up statements without parameters; the number of changed rows is dropped because it says
// nothing for DDL.
Result<void, sql::SqlError> exec_one(sql::Connection& c, std::string_view text) {
  QV_TRY_ASSIGN(auto stmt, c.prepare(text));
  QV_TRY(stmt.run());
  return {};
}

// The status a task has instead, when a guarded update changed no row
// (none: no such task).
Result<std::optional<std::string>, sql::SqlError> read_status(sql::Connection& c, std::string_view check,
                                                              const std::string& task_id) {
  // The read runs after the refused update and apart from it, so the status is the one at this
  // moment and may have changed since the update.
  QV_TRY_ASSIGN(auto stmt, c.prepare(check));
  QV_TRY(stmt.bind_text(1, task_id));
  QV_TRY_ASSIGN(bool has_row, stmt.step());
  if (!has_row) return std::optional<std::string>();
  // The text is copied before the reset, since a row's text need not outlive the step that
  // produced it.
  std::optional<std::string> status(std::string(stmt.row().text(0)));
  QV_TRY(stmt.reset());
  return status;
}

// Chooses between the two reasons a guarded update can change nothing: no row with that id, or a
// row that failed the guard. The found status is quoted as stored, in lower case.
TaskQueueError transition_refused(std::string task_id, const std::optional<std::string>& status) {
  if (!status) return TaskQueueError::task_not_found(std::move(task_id));
  return TaskQueueError::invalid_transition(std::move(task_id), "expected Running, got " + *status);
}

}  // namespace

// Does no database work and so cannot report a database error; the connection is first used by
// initialize.
SqlxTaskQueue::SqlxTaskQueue(std::shared_ptr<sql::Pool> pool, std::string worker_id,
                             std::uint64_t visibility_timeout_secs, const common::async::Clock& clock)
    : worker_id_(std::move(worker_id)),
      pool_(std::move(pool)),
      depth_cache_(std::make_shared<DepthCache>()),
      visibility_timeout_secs_(visibility_timeout_secs),
      clock_(clock) {}

SqlxTaskQueue::~SqlxTaskQueue() = default;

// May be run again on a database that is already set up, and by several processes at once: an
// object that already exists counts as success. Any other error stops the set-up there, leaving
// the earlier steps in place, and a later run goes through them again without harm.
auto SqlxTaskQueue::initialize() -> boost::asio::awaitable<Result<void, TaskQueueError>> {
  auto name = co_await pool_->run([](sql::Connection& c) -> Result<std::string, sql::SqlError> {
    return std::string(c.backend_name());
  });
  if (!name) co_return Err(task_queue_driver_error("backend_detection", name.error()));
  const bool pg = sql::is_postgres_name(*name);
  // Set before any table work, because submit, the claims and the updates all choose between '?'
  // and '$n' texts by this flag.
  is_postgres_.store(pg, std::memory_order_release);
  core::store_log::task_queue_backend_detected(*name, pg);

  // Several processes may set up the same database at once; a table or
  // index a concurrent run made first is what this one wanted.
  auto create = [this](std::string_view label, std::string_view text)
      -> boost::asio::awaitable<Result<void, TaskQueueError>> {
    // The lambda copies only the view, not the text, which is enough because the statements passed
    // in are constants that live as long as the program. The closure itself must outlive each
    // coroutine it starts, so each call is awaited on the spot.
    auto ran = co_await pool_->run([text](sql::Connection& c) { return exec_one(c, text); });
    if (!ran && !sql::is_already_exists_error(ran.error().message)) {
      co_return Err(task_queue_driver_error(label, ran.error()));
    }
    co_return Result<void, TaskQueueError>{};
  };

  // In SQLite's default journal every commit shuts readers out and a waiting
  // connection only polls, so under many claimers one can miss the lock for
  // its whole busy timeout. Write-ahead logging lets readers run beside the
  // writer; the mode is kept in the file, for every process that opens it.
  if (!pg) {
    auto wal = co_await pool_->run([](sql::Connection& c) { return exec_one(c, "PRAGMA journal_mode=WAL"); });
    if (!wal) co_return Err(task_queue_driver_error("enable_wal", wal.error()));
  }
  // The table comes before the column additions, which on a new database then find each column
  // present and pass over it.
  if (auto made = co_await create("create_tasks_table", kTasksTableSql); !made) co_return made;
  for (const ColumnAddition& add : kColumnAdditions) {
    const std::string_view text = add.sql.pick(pg);
    auto ran = co_await pool_->run([text](sql::Connection& c) { return exec_one(c, text); });
    if (ran) continue;
    const std::string& message = ran.error().message;
    // SQLite reports an existing column as "duplicate column name", PostgreSQL as one that
    // "already exists". For SQLite this is the normal outcome on every run after the first, not a
    // rare race.
    if (message.find("duplicate column") != std::string::npos || message.find("already exists") != std::string::npos) {
      continue;
    }
    co_return Err(task_queue_driver_error(add.label, ran.error()));
  }
  for (const LabeledSql& step : kIndexesAndRegistry) {
    if (auto made = co_await create(step.label, step.sql); !made) co_return made;
  }
  co_return Result<void, TaskQueueError>{};
}

// Refuses a submission once the number of pending rows has reached the limit: with a limit of 100,
// a depth of 99 passes and 100 is refused, and a limit of 0 refuses everything. The count is
// reused for up to a second and submit does not raise it, so the limit is approximate: a burst
// within that second is judged by the same old count.
auto SqlxTaskQueue::check_pending_limit(std::size_t limit) -> boost::asio::awaitable<Result<void, TaskQueueError>> {
  std::optional<std::int64_t> depth;
  {
    // The lock is held only while the cache is read and is released before the query is awaited; a
    // coroutine may resume on another thread, and a std::mutex must be unlocked by the thread that
    // locked it. Callers that find the cache stale together may each run the count, and the last
    // to finish sets the cached value.
    std::lock_guard lock(depth_cache_->mu);
    // No refresh time means that no count has been taken yet. The steady clock keeps a change of
    // the wall clock from stretching or cutting short the one second.
    if (depth_cache_->refreshed_at && clock_.steady_now() - *depth_cache_->refreshed_at < std::chrono::seconds(1)) {
      depth = depth_cache_->depth;
    }
  }
  if (!depth) {
    auto counted = co_await pool_->run([](sql::Connection& c) -> Result<std::int64_t, sql::SqlError> {
      QV_TRY_ASSIGN(auto stmt, c.prepare(kCountPendingForLimit));
      QV_TRY_ASSIGN(bool has_row, stmt.step());
      const std::int64_t n = has_row ? stmt.row().int64(0) : 0;
      if (has_row) QV_TRY(stmt.reset());
      return n;
    });
    if (!counted) co_return Err(task_queue_driver_error("depth_cache_refresh", counted.error()));
    // Held at zero or above so that the unsigned comparison below cannot turn a negative number
    // into a huge depth.
    depth = std::max<std::int64_t>(*counted, 0);
    std::lock_guard lock(depth_cache_->mu);
    depth_cache_->refreshed_at = clock_.steady_now();
    depth_cache_->depth = *depth;
  }
  if (static_cast<std::uint64_t>(*depth) >= limit) co_return Err(TaskQueueError::queue_full(limit));
  co_return Result<void, TaskQueueError>{};
}

// Inserts the task as a new pending row and never replaces one: an id already in the table is an
// error whatever the status of its row, finished tasks included.
auto SqlxTaskQueue::submit(WorkflowTask task) -> boost::asio::awaitable<Result<void, TaskQueueError>> {
  // What cannot be stored is refused before any database work.
  auto stored = core::stored_task_json(task);
  if (!stored) co_return Err(std::move(stored).error());
  if (max_pending_) {
    // The check and the insert are separate statements, so other submitters can add rows between
    // them.
    if (auto room = co_await check_pending_limit(*max_pending_); !room) co_return room;
  }
  // Breaks ties between equal priorities in the claims, where the earlier text goes first.
  const std::string submitted_at = core::timestamp_after_secs(clock_, 0);
  const std::string& inputs = stored->inputs;
  const std::string& metadata = stored->metadata;
  const std::optional<std::string>& policy = stored->retry_policy;

  const std::string_view text = kSubmit.pick(is_postgres());
  // The lambda holds references to locals of this coroutine, which stay alive because the frame is
  // suspended until the pool has run it.
  auto ran = co_await pool_->run([&](sql::Connection& c) -> Result<std::uint64_t, sql::SqlError> {
    QV_TRY_ASSIGN(auto stmt, c.prepare(text));
    QV_TRY(stmt.bind_text(1, task.task_id));
    QV_TRY(stmt.bind_text(2, task.workflow_hash));
    QV_TRY(stmt.bind_text(3, inputs));
    QV_TRY(stmt.bind_int64(4, task.priority));
    QV_TRY(stmt.bind_text(5, metadata));
    QV_TRY(stmt.bind_text(6, task.queue_name));
    QV_TRY(stmt.bind_text(7, submitted_at));
    // Attempts count from 1, so 0 is stored as 1; from 2 upwards the number is kept, up to the
    // column's maximum.
    QV_TRY(stmt.bind_int64(8, task.attempt < 2 ? 1 : held_i32(task.attempt)));
    if (policy) {
      QV_TRY(stmt.bind_text(9, *policy));
    } else {
      QV_TRY(stmt.bind_null(9));
    }
    QV_TRY(bind_optional_int(stmt, 10, task.time_limit_secs));
    QV_TRY(bind_optional_int(stmt, 11, task.soft_time_limit_secs));
    return stmt.run();
  });
  if (!ran) {
    // The id is the table's only key, so a taken key is a taken id.
    if (is_unique_violation(ran.error())) {
      co_return Err(task_queue_driver_error("submit", ran.error(), "a task with this id already exists"));
    }
    co_return Err(task_queue_driver_error("submit", ran.error()));
  }
  co_return Result<void, TaskQueueError>{};
}

namespace {

// The PostgreSQL claim: $1 worker, $2 now, $3 the reservation's end, then
// one parameter per queue name from $4.
std::string pg_claim_text(std::size_t queue_count, std::string_view extra_condition = {}) {
  // With no queue names there is no filter and a task from any queue may be claimed. With two
  // names the added text is " AND queue_name IN ($4, $5)". Names travel as parameters and never
  // become part of the SQL text.
  std::string text(kPgClaimHead);
  text += extra_condition;
  if (queue_count > 0) {
    text += " AND queue_name IN (";
    for (std::size_t i = 0; i < queue_count; ++i) {
      if (i > 0) text += ", ";
      text += "$" + std::to_string(i + 4);
    }
    text += ")";
  }
  text += kPgClaimTail;
  return text;
}

// The completion of one task and the claim of the next as one statement, so
// a busy worker pays one round trip and one commit per task: the claim's
// parameters as above, then the run id and the completed task's id. Its one
// row holds the claimed task's 18 columns (all NULL when none was left) and
// last the number of tasks the completion changed. Both updates commit
// together or not at all, and touch different rows: the completed task is
// running, the claimed one pending.
//
// The completion runs to its end before the claim looks at any row (the
// claim's condition on it is evaluated once, first). A claim whose snapshot
// still saw another worker's running task as pending locks that row while
// it finds it no longer pending, and keeps the lock to its commit; were the
// completion to come after such a claim, two workers could each hold the
// other's task so and wait for each other's completion.
std::string pg_complete_and_claim_text(std::size_t queue_count) {
  // For two queue names the run id is $6 and the task id $7, after $4 and $5 for the names.
  // complete_and_claim computes the same positions when it binds, so the two must change together.
  const std::string run_id = "$" + std::to_string(queue_count + 4);
  const std::string task_id = "$" + std::to_string(queue_count + 5);
  return "WITH done AS (UPDATE _quorvel_tasks SET status = 'completed', run_id = " + run_id +
         ", finished_at = $2, visibility_timeout = NULL WHERE task_id = " + task_id +
         " AND status = 'running' AND worker_id = $1 RETURNING 1), completed AS (SELECT count(*) AS n FROM done), " +
         "claimed AS (" + pg_claim_text(queue_count, " AND (SELECT n FROM completed) >= 0") +
         ") SELECT claimed.*, completed.n FROM completed LEFT JOIN claimed ON true";
}

}  // namespace

// Last step of both claim paths. A row that decodes becomes the result; one that does not is
// marked failed and its decoding error returned, without trying the next candidate, so the caller
// must claim again to get further. worker_id must be the one the claim wrote into the row, or the
// guard in kFail would not match.
auto SqlxTaskQueue::accept_claimed(std::string worker_id, task_row::RawTask raw, std::string_view label)
    -> boost::asio::awaitable<Result<std::optional<WorkflowTask>, TaskQueueError>> {
  auto task = task_row::decode_strict(raw, label);
  if (task) co_return std::optional<WorkflowTask>(std::move(task).value());

  // The row is ours now but unusable: left running it would come back after
  // every reap and fail every claim again. Failing it keeps the reason.
  const TaskQueueError refused = std::move(task).error();
  const auto* backend = refused.get<TaskQueueError::Backend>();
  // A backend error is stored as its bare message; other kinds have no such field and are stored
  // in their printed form.
  const std::string reason = backend != nullptr ? backend->message : refused.to_string();
  const std::string finished_at = core::timestamp_after_secs(clock_, 0);
  const std::string& task_id = raw.task_id;
  const std::string_view text = kFail.pick(is_postgres());
  auto marked = co_await pool_->run([&](sql::Connection& c) -> Result<std::uint64_t, sql::SqlError> {
    QV_TRY_ASSIGN(auto stmt, c.prepare(text));
    QV_TRY(stmt.bind_text(1, reason));
    QV_TRY(stmt.bind_text(2, finished_at));
    QV_TRY(stmt.bind_text(3, task_id));
    QV_TRY(stmt.bind_text(4, worker_id));
    return stmt.run();
  });
  // Only a database error counts here. If the update changed no row, the claim had already ended
  // elsewhere, and the decoding error is still what the caller gets.
  if (!marked) co_return Err(task_queue_driver_error("claim_fail_undecodable", marked.error()));
  co_return Err(refused);
}

// Finishes one task and fetches the next, with a separate result for each half. A refused
// completion does not stop the claim, so the caller must look at next even when completed holds an
// error, or a task already marked running for it would be left lying.
auto SqlxTaskQueue::complete_and_claim(std::string task_id, std::string run_id, std::vector<std::string> queue_names)
    -> boost::asio::awaitable<CompletedAndClaimed> {
  using Next = Result<std::optional<WorkflowTask>, TaskQueueError>;
  // On SQLite the two halves are separate commits, completion first, so the completion stands even
  // if the claim then fails.
  if (!is_postgres()) {
    Result<void, TaskQueueError> completed = co_await complete(std::move(task_id), std::move(run_id));
    Next next = co_await claim_from_queues(worker_id_, std::move(queue_names));
    co_return CompletedAndClaimed{std::move(completed), std::move(next)};
  }
  struct Row {
    std::optional<task_row::RawTask> claimed;
    std::int64_t completed = 0;
  };
  const std::string now = core::timestamp_after_secs(clock_, 0);
  const std::string deadline = core::timestamp_after_secs(clock_, visibility_timeout_secs_);
  // With no queue names this is 4, directly after the worker, the time and the deadline.
  const int first_after_queues = static_cast<int>(queue_names.size()) + 4;
  auto ran = co_await pool_->statement(
      pg_complete_and_claim_text(queue_names.size()),
      [&](sql::Statement& stmt) -> Result<void, sql::SqlError> {
        QV_TRY(stmt.bind_text(1, worker_id_));
        QV_TRY(stmt.bind_text(2, now));
        QV_TRY(stmt.bind_text(3, deadline));
        for (std::size_t i = 0; i < queue_names.size(); ++i) {
          QV_TRY(stmt.bind_text(static_cast<int>(i + 4), queue_names[i]));
        }
        QV_TRY(stmt.bind_text(first_after_queues, run_id));
        QV_TRY(stmt.bind_text(first_after_queues + 1, task_id));
        return {};
      },
      [](sql::Statement& stmt) -> Result<Row, sql::SqlError> {
        QV_TRY_ASSIGN(bool has_row, stmt.step());
        // The count gives exactly one row and the LEFT JOIN keeps it when nothing was claimed, so
        // even an empty queue yields a row here.
        if (!has_row) return Err(sql::SqlError{0, "the completion and claim gave no row"});
        Row out;
        const sql::Row row = stmt.row();
        // The first column is the claimed task's id, a primary key and so never NULL in a real
        // row; NULL means the join found no claimed task.
        if (!row.is_null(0)) out.claimed = task_row::read(row);
        // The count is the last column, after those of the claimed task, and is 0 or 1 because the
        // id is unique.
        out.completed = row.int64(row.size() - 1);
        QV_TRY(stmt.reset());
        return out;
      });
  if (!ran) {
    // Nothing committed: the task is still running for this worker, and no
    // other was claimed.
    co_return CompletedAndClaimed{Err(task_queue_driver_error("complete", ran.error())), Next(std::nullopt)};
  }
  Result<void, TaskQueueError> completed = Result<void, TaskQueueError>{};
  // Zero means the guard did not match; the reason takes a further query, which only this rare
  // case pays for.
  if (ran->completed == 0) completed = Err(co_await refusal(std::move(task_id)));
  if (!ran->claimed) co_return CompletedAndClaimed{std::move(completed), Next(std::nullopt)};
  Next next = co_await accept_claimed(worker_id_, std::move(*ran->claimed), "claim_query");
  co_return CompletedAndClaimed{std::move(completed), std::move(next)};
}

// The claim is stamped with the worker_id passed in, while complete and fail compare with the
// queue's own worker_id_, so a task claimed under another id cannot be finished through this
// object. An empty queue is a success that holds no task.
auto SqlxTaskQueue::claim_from_queues(std::string worker_id, std::vector<std::string> queue_names)
    -> boost::asio::awaitable<Result<std::optional<WorkflowTask>, TaskQueueError>> {
  using Claimed = std::optional<task_row::RawTask>;
  const std::string now = core::timestamp_after_secs(clock_, 0);
  // The end of the reservation: with a timeout of 300 seconds, a claim at 12:00:00 gets 12:05:00.
  // Both times are fixed before the query runs, so waiting for a connection uses up part of it.
  const std::string deadline = core::timestamp_after_secs(clock_, visibility_timeout_secs_);
  std::string_view label;
  Result<Claimed, sql::SqlError> claimed = Claimed();

  if (is_postgres()) {
    std::string text = pg_claim_text(queue_names.size());
    label = "claim_query";
    claimed = co_await pool_->statement(
        std::move(text),
        [&](sql::Statement& stmt) -> Result<void, sql::SqlError> {
          QV_TRY(stmt.bind_text(1, worker_id));
          QV_TRY(stmt.bind_text(2, now));
          QV_TRY(stmt.bind_text(3, deadline));
          for (std::size_t i = 0; i < queue_names.size(); ++i) {
            QV_TRY(stmt.bind_text(static_cast<int>(i + 4), queue_names[i]));
          }
          return {};
        },
        [](sql::Statement& stmt) -> Result<Claimed, sql::SqlError> {
          QV_TRY_ASSIGN(bool has_row, stmt.step());
          if (!has_row) return Claimed();
          Claimed row = task_row::read(stmt.row());
          QV_TRY(stmt.reset());
          return row;
        });
  } else {
    std::string select_text;
    if (queue_names.empty()) {
      select_text = kSqliteSelectAll;
    } else {
      select_text = kSqliteSelectHead;
      // Adds one placeholder per name, so three names give "?, ?, ?".
      for (std::size_t i = 0; i < queue_names.size(); ++i) select_text += i > 0 ? ", ?" : "?";
      select_text += kSqliteSelectTail;
    }
    label = "claim_select";
    claimed = co_await pool_->run([&](sql::Connection& c) -> Result<Claimed, sql::SqlError> {
      QV_TRY_ASSIGN(auto select, c.prepare(select_text));
      for (std::size_t i = 0; i < queue_names.size(); ++i) {
        QV_TRY(select.bind_text(static_cast<int>(i + 1), queue_names[i]));
      }
      // Bound once, before the loop: each later round steps the same statement again and relies on
      // its bindings outlasting the reset, so all rounds judge retry delays by the same time.
      QV_TRY(select.bind_text(static_cast<int>(queue_names.size() + 1), now));
      // Each lost compare-and-set means another claimer took that task;
      // the next candidate is tried until none is left.
      for (;;) {
        // Set before each step, and read after the await to name the step that failed. It is a
        // local of the coroutine, which does not go on until this lambda has returned.
        label = "claim_select";
        QV_TRY_ASSIGN(bool has_row, select.step());
        if (!has_row) return Claimed();
        const std::string task_id(select.row().text(0));
        // Ends the select before the update, so no read is left open on this connection while it
        // writes, and lets the next round search afresh. The id was copied out first because it is
        // needed after this.
        QV_TRY(select.reset());

        label = "claim_cas_update";
        QV_TRY_ASSIGN(auto cas, c.prepare(kSqliteCas));
        QV_TRY(cas.bind_text(1, worker_id));
        QV_TRY(cas.bind_text(2, now));
        QV_TRY(cas.bind_text(3, deadline));
        QV_TRY(cas.bind_text(4, task_id));
        QV_TRY_ASSIGN(std::uint64_t changed, cas.run());
        // The row has left 'pending', so the next select no longer offers it and the loop moves on
        // instead of meeting it again.
        if (changed == 0) continue;

        label = "claim_fetch";
        QV_TRY_ASSIGN(auto fetch, c.prepare(kSqliteFetch));
        QV_TRY(fetch.bind_text(1, task_id));
        QV_TRY_ASSIGN(bool fetched, fetch.step());
        // The row was deleted between the update and this read; the claim then reports no task
        // instead of an error.
        if (!fetched) return Claimed();
        Claimed row = task_row::read(fetch.row());
        QV_TRY(fetch.reset());
        return row;
      }
    });
  }
  if (!claimed) co_return Err(task_queue_driver_error(label, claimed.error()));
  if (!*claimed) co_return std::optional<WorkflowTask>();
  // The label is the last step reached, "claim_query" or "claim_fetch", so a decoding error names
  // the query that supplied the row.
  co_return co_await accept_claimed(std::move(worker_id), std::move(**claimed), label);
}

// A second completion of the same task is refused, because the first has already moved it out of
// 'running'.
auto SqlxTaskQueue::complete(std::string task_id, std::string run_id)
    -> boost::asio::awaitable<Result<void, TaskQueueError>> {
  const std::string finished_at = core::timestamp_after_secs(clock_, 0);
  const std::string_view update = kComplete.pick(is_postgres());
  // Each statement takes a connection of its own for just that statement:
  // the refusal's status read is rare and needs no hold across the two.
  auto ran = co_await pool_->statement(
      std::string(update),
      [&](sql::Statement& stmt) -> Result<void, sql::SqlError> {
        QV_TRY(stmt.bind_text(1, run_id));
        QV_TRY(stmt.bind_text(2, finished_at));
        QV_TRY(stmt.bind_text(3, task_id));
        QV_TRY(stmt.bind_text(4, worker_id_));
        return {};
      },
      [](sql::Statement& stmt) { return stmt.run(); });
  if (!ran) co_return Err(task_queue_driver_error("complete", ran.error()));
  if (*ran > 0) co_return Result<void, TaskQueueError>{};
  co_return Err(co_await refusal(std::move(task_id)));
}

// Called after an update that changed no row, and always returns an error: the reason if the
// status can be read, otherwise the failure of that read. A status of 'running' is possible too,
// when the task is held by another worker.
auto SqlxTaskQueue::refusal(std::string task_id) -> boost::asio::awaitable<TaskQueueError> {
  const std::string_view check = kStatusCheck.pick(is_postgres());
  auto status = co_await pool_->run([&](sql::Connection& c) { return read_status(c, check, task_id); });
  if (!status) co_return task_queue_driver_error("status_check", status.error());
  co_return transition_refused(std::move(task_id), *status);
}

// Reads the attempt and the retry policy, lets the policy decide, then either re-queues the task
// or marks it failed. The read takes no lock; the guard on the later update covers the gap,
// changing nothing if this worker has lost the task meanwhile. A result with a number is the
// attempt to come, and an empty one means the task has failed for good.
auto SqlxTaskQueue::fail(std::string task_id, std::string error)
    -> boost::asio::awaitable<Result<std::optional<std::uint32_t>, TaskQueueError>> {
  using Out = Result<std::optional<std::uint32_t>, TaskQueueError>;
  struct RetryState {
    bool found = false;
    std::optional<std::int64_t> attempt;
    std::optional<std::string> policy;
    bool bad_column = false;
  };
  const std::string_view fetch_text = kRetryStateFetch.pick(is_postgres());
  auto state = co_await pool_->run([&](sql::Connection& c) -> Result<RetryState, sql::SqlError> {
    QV_TRY_ASSIGN(auto stmt, c.prepare(fetch_text));
    QV_TRY(stmt.bind_text(1, task_id));
    QV_TRY_ASSIGN(bool has_row, stmt.step());
    RetryState s;
    if (!has_row) return s;
    s.found = true;
    const sql::Row row = stmt.row();
    // SQLite columns accept values of other types than declared, so the type is tested before the
    // value is read. NULL is let through as a missing attempt, but text, a float or an integer
    // outside 32 bits marks the row as bad.
    if (row.type(0) == sql::ColumnType::Integer) {
      s.attempt = row.int64(0);
      s.bad_column = *s.attempt < std::numeric_limits<std::int32_t>::min() || *s.attempt > kI32Max;
    } else {
      s.bad_column = !row.is_null(0);
    }
    if (!row.is_null(1)) {
      if (row.type(1) == sql::ColumnType::Blob) {
        s.bad_column = true;
      } else {
        s.policy = std::string(row.text(1));
      }
    }
    QV_TRY(stmt.reset());
    return s;
  });
  if (!state) co_return Out(Err(task_queue_driver_error("retry_state_fetch", state.error())));
  // Stops before any update, so the task stays running, as it does for a policy that cannot be
  // parsed.
  if (state->bad_column) {
    co_return Out(Err(TaskQueueError::from_driver_failure("retry_state_fetch",
                                                          TaskQueueError::DriverClass::ProtocolError,
                                                          "attempt or retry_policy_json holds a value of an "
                                                          "unexpected type")));
  }

  std::optional<core::RetryStep> step;
  // An unknown id skips the policy and goes on to the plain failure below, which changes no row
  // and lets refusal report that the task was not found.
  if (state->found) {
    const std::uint32_t attempt = task_row::attempt_of(state->attempt);
    if (state->policy && !state->policy->empty()) {
      auto policy = core::RetryPolicy::read_json(*state->policy);
      if (!policy) {
        co_return Out(Err(TaskQueueError::backend("corrupted retry_policy_json for task " + task_id + ": " +
                                                  policy.error().to_string())));
      }
      // The policy sees the attempt that just failed and the error text, and gives the delay and
      // next attempt number, or nothing when the task is not to be retried.
      step = policy->on_failure(attempt, error);
    }
  }

  const std::string now = core::timestamp_after_secs(clock_, 0);
  if (step) {
    // The earliest time a claim may take the task again: a failure at 12:00:00 with a delay of 30
    // seconds hides it until 12:00:30. Because the claims compare with <=, it can be taken at
    // exactly that time.
    const std::string visible_after = core::timestamp_after_secs(clock_, step->delay.secs);
    const std::string_view text = kRetryTransition.pick(is_postgres());
    auto ran = co_await pool_->run([&](sql::Connection& c) -> Result<std::uint64_t, sql::SqlError> {
      QV_TRY_ASSIGN(auto stmt, c.prepare(text));
      QV_TRY(stmt.bind_int64(1, held_i32(step->next_attempt)));
      QV_TRY(stmt.bind_text(2, visible_after));
      QV_TRY(stmt.bind_text(3, error));
      QV_TRY(stmt.bind_text(4, task_id));
      QV_TRY(stmt.bind_text(5, worker_id_));
      return stmt.run();
    });
    if (!ran) co_return Out(Err(task_queue_driver_error("retry_transition", ran.error())));
    // The task was this worker's to retry when it was read, or never was; either way the row is
    // left untouched and no status is looked up, unlike in the plain failure below.
    if (*ran == 0) {
      co_return Out(Err(TaskQueueError::invalid_transition(
          std::move(task_id), "retry transition lost race \xE2\x80\x94 task no longer running for this worker")));
    }
    co_return Out(std::optional<std::uint32_t>(step->next_attempt));
  }

  const std::string_view update = kFail.pick(is_postgres());
  auto ran = co_await pool_->run([&](sql::Connection& c) -> Result<std::uint64_t, sql::SqlError> {
    QV_TRY_ASSIGN(auto stmt, c.prepare(update));
    QV_TRY(stmt.bind_text(1, error));
    QV_TRY(stmt.bind_text(2, now));
    QV_TRY(stmt.bind_text(3, task_id));
    QV_TRY(stmt.bind_text(4, worker_id_));
    return stmt.run();
  });
  if (!ran) co_return Out(Err(task_queue_driver_error("fail", ran.error())));
  if (*ran > 0) co_return Out(std::optional<std::uint32_t>());
  co_return Out(Err(co_await refusal(std::move(task_id))));
}

// Reads without changing anything and takes no account of workers. An unknown id is a success with
// no entry, whereas a row that cannot be decoded is an error and, unlike in a claim, is not marked
// failed.
auto SqlxTaskQueue::status(std::string task_id)
    -> boost::asio::awaitable<Result<std::optional<core::TaskEntry>, TaskQueueError>> {
  using Out = Result<std::optional<core::TaskEntry>, TaskQueueError>;
  const std::string_view text = kStatusQuery.pick(is_postgres());
  auto fetched = co_await pool_->run([&](sql::Connection& c) -> Result<std::optional<task_row::RawTask>, sql::SqlError> {
    QV_TRY_ASSIGN(auto stmt, c.prepare(text));
    QV_TRY(stmt.bind_text(1, task_id));
    QV_TRY_ASSIGN(bool has_row, stmt.step());
    if (!has_row) return std::optional<task_row::RawTask>();
    std::optional<task_row::RawTask> raw = task_row::read(stmt.row());
    QV_TRY(stmt.reset());
    return raw;
  });
  if (!fetched) co_return Out(Err(task_queue_driver_error("status_query", fetched.error())));
  if (!*fetched) co_return Out(std::optional<core::TaskEntry>());
  auto entry = task_row::decode_entry(**fetched, "status_query");
  if (!entry) co_return Out(Err(std::move(entry).error()));
  co_return Out(std::optional<core::TaskEntry>(std::move(entry).value()));
}

// Always asks the database and does not use the cached depth, so the number is current when the
// query runs. Tasks waiting out a retry delay are included, so a positive count does not promise
// that a claim will find one.
auto SqlxTaskQueue::pending_count() -> boost::asio::awaitable<Result<std::size_t, TaskQueueError>> {
  auto counted = co_await pool_->run([](sql::Connection& c) -> Result<std::int64_t, sql::SqlError> {
    QV_TRY_ASSIGN(auto stmt, c.prepare(kPendingCount));
    QV_TRY_ASSIGN(bool has_row, stmt.step());
    const std::int64_t n = has_row ? stmt.row().int64(0) : 0;
    if (has_row) QV_TRY(stmt.reset());
    return n;
  });
  if (!counted) co_return Err(task_queue_driver_error("pending_count", counted.error()));
  co_return static_cast<std::size_t>(std::max<std::int64_t>(*counted, 0));
}

}  // namespace quorvel::stores
