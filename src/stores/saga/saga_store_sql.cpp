/*
 * Each saga is one table row whose steps are a JSON text, so changing a step means reading the
 * row, editing the decoded list and writing it back. change_step does this within one transaction,
 * with the row locked against other writers, and the three step calls only choose the kind of
 * change. Reads go in two stages: read_row copies the texts while the connection is in use, and
 * to_state decodes them afterwards or, in change_step, inside the transaction. Every statement
 * exists in a SQLite and a PostgreSQL form, picked by a flag set once at construction.
 */
#include "stores/saga/saga_store_sql.hpp"

#include <array>
#include <optional>
#include <string_view>
#include <utility>
#include <variant>

#include "common/async/clock.hpp"
#include "common/sql/dialect.hpp"
#include "common/sql/pool.hpp"
#include "core/store_api/records.hpp"
#include "stores/sql_support/sql_store_support.hpp"

namespace quorvel::stores {

namespace sql = common::sql;
using core::SagaState;
using core::SagaStatus;
using core::SagaStepStatus;
using core::SagaStoreError;

namespace {

using Statement = sql_support::DialectStatement;

// In both forms a known saga id leads to an overwrite instead of a key conflict, so creating a
// saga again starts its steps and status afresh. On conflict the PostgreSQL form leaves the row's
// workflow_run_id and created_at as they were. Both forms take the same six values in the same
// order, which lets create bind them without regard to the dialect.
constexpr Statement kCreate = {
    "INSERT OR REPLACE INTO _quorvel_sagas (saga_id, workflow_run_id, status, steps, created_at, updated_at) "
    "VALUES (?, ?, ?, ?, ?, ?)",
    "INSERT INTO _quorvel_sagas (saga_id, workflow_run_id, status, steps, created_at, updated_at) VALUES ($1, $2, "
    "$3, $4, $5, $6) ON CONFLICT(saga_id) DO UPDATE SET steps = EXCLUDED.steps, status = EXCLUDED.status, "
    "updated_at = EXCLUDED.updated_at"};
constexpr Statement kGet = {
    "SELECT saga_id, workflow_run_id, status, steps, created_at, updated_at FROM _quorvel_sagas WHERE saga_id = ?",
    "SELECT saga_id, workflow_run_id, status, steps, created_at, updated_at FROM _quorvel_sagas WHERE saga_id = $1"};
// The row is read inside the transaction that rewrites it; PostgreSQL locks
// it for that transaction, SQLite's BEGIN IMMEDIATE already holds the write lock.
constexpr Statement kGetForUpdate = {
    "SELECT saga_id, workflow_run_id, status, steps, created_at, updated_at FROM _quorvel_sagas WHERE saga_id = ?",
    "SELECT saga_id, workflow_run_id, status, steps, created_at, updated_at FROM _quorvel_sagas WHERE saga_id = $1 "
    "FOR UPDATE"};
// The placeholders follow the order steps, status, updated_at, saga_id; kUpdateSteps has the same
// order without status. change_step relies on this when it numbers its bindings.
constexpr Statement kUpdateStepsAndStatus = {
    "UPDATE _quorvel_sagas SET steps = ?, status = ?, updated_at = ? WHERE saga_id = ?",
    "UPDATE _quorvel_sagas SET steps = $1, status = $2, updated_at = $3 WHERE saga_id = $4"};
constexpr Statement kUpdateSteps = {"UPDATE _quorvel_sagas SET steps = ?, updated_at = ? WHERE saga_id = ?",
                                    "UPDATE _quorvel_sagas SET steps = $1, updated_at = $2 WHERE saga_id = $3"};
constexpr Statement kMarkCompensated = {
    "UPDATE _quorvel_sagas SET status = ?, updated_at = ? WHERE saga_id = ?",
    "UPDATE _quorvel_sagas SET status = $1, updated_at = $2 WHERE saga_id = $3"};
// The two status placeholders are bound to Running and Failed: a failed saga still counts as
// active, since its compensation may be outstanding.
constexpr Statement kListActive = {
    "SELECT saga_id, workflow_run_id, status, steps, created_at, updated_at FROM _quorvel_sagas WHERE status IN (?, "
    "?) ORDER BY created_at ASC",
    "SELECT saga_id, workflow_run_id, status, steps, created_at, updated_at FROM _quorvel_sagas WHERE status IN "
    "($1, $2) ORDER BY created_at ASC"};

// The order has to match the column list of each SELECT above, because read_row and to_state
// address columns by position alone.
constexpr std::array<std::string_view, 6> kColumns = {"saga_id",  "workflow_run_id", "status",
                                                      "steps",    "created_at",      "updated_at"};

SagaStoreError failed(std::string_view operation, const sql::SqlError& error) {
  return SagaStoreError::store(sql_support::failure_text(operation, error));
}

// The six texts of a saga row, or why a column could not be read (a NULL or
// non-text column).
struct RawRow {
  std::array<std::string, 6> texts;
  std::optional<std::string> decode_error;
};

// A bad column is recorded in the result and not returned as a SqlError, which lets to_state
// report it later under the name of the operation. Reading stops at the first such column, so
// texts after it stay empty and must not be used while decode_error is set.
RawRow read_row(const sql::Row& row) {
  RawRow out;
  for (std::size_t i = 0; i < kColumns.size(); ++i) {
    const int col = static_cast<int>(i);
    if (col >= row.size()) {
      out.decode_error = "no column found for index " + std::to_string(i);
      return out;
    }
    const sql::ColumnType type = row.type(col);
    if (type == sql::ColumnType::Null) {
      out.decode_error = "error occurred while decoding column " + std::to_string(i) + " (" +
                         std::string(kColumns[i]) + "): unexpected null; try decoding as an `Option`";
      return out;
    }
    if (type != sql::ColumnType::Text) {
      out.decode_error = "error occurred while decoding column " + std::to_string(i) + " (" +
                         std::string(kColumns[i]) + "): mismatched types; the column is not TEXT";
      return out;
    }
    // Copying the text lets the RawRow outlive the statement, which is stepped on, reset or
    // destroyed before the row is decoded.
    out.texts[i] = std::string(row.text(col));
  }
  return out;
}

// A read row as a SagaState: Store for an unreadable column, Serialization
// for step JSON that does not read.
Result<SagaState, SagaStoreError> to_state(RawRow raw, std::string_view operation) {
  if (raw.decode_error) return Err(SagaStoreError::store(std::string(operation) + " failed: " + *raw.decode_error));
  // Index 3 is the steps column, as in kColumns. It is decoded before anything is moved out of
  // raw, so a failure ends here with no state built.
  auto steps = core::saga_steps_from_json(raw.texts[3]);
  if (!steps) return Err(SagaStoreError::serialization(steps.error().to_string()));
  SagaState state;
  state.saga_id = std::move(raw.texts[0]);
  state.workflow_run_id = std::move(raw.texts[1]);
  state.status = core::parse_saga_status(raw.texts[2]);
  state.steps = std::move(steps).value();
  state.created_at = std::move(raw.texts[4]);
  state.updated_at = std::move(raw.texts[5]);
  return state;
}

bool detect_postgres(sql::Pool& pool) {
  auto lease = pool.acquire();
  if (!lease) return false;
  return sql::is_postgres_name((*lease)->backend_name());
}

}  // namespace

PostgresSagaStore::PostgresSagaStore(std::shared_ptr<sql::Pool> pool)
    : PostgresSagaStore(std::move(pool), common::async::system_clock()) {}

// detect_postgres works on the member because the parameter has already been moved from. Members
// are initialised in declaration order, so pool_ has to be declared before is_postgres_.
PostgresSagaStore::PostgresSagaStore(std::shared_ptr<sql::Pool> pool, const common::async::Clock& clock)
    : pool_(std::move(pool)), clock_(clock), is_postgres_(detect_postgres(*pool_)) {}

PostgresSagaStore::~PostgresSagaStore() = default;

auto PostgresSagaStore::create(core::SagaDefinition definition) -> Task<void> {
  std::vector<core::SagaStepState> steps;
  steps.reserve(definition.steps.size());
  for (auto& def : definition.steps) {
    steps.push_back({std::move(def.step_name), std::move(def.compensation_action), SagaStepStatus::pending()});
  }
  // The JSON and the timestamp are made before a connection is used; the one timestamp serves as
  // both created_at and updated_at of a new row.
  const std::string steps_json = core::saga_steps_to_json(steps);
  const std::string now = core::now_utc_timestamp(clock_);
  const std::string_view text = kCreate.pick(is_postgres_);
  auto ran = co_await pool_->run([&](sql::Connection& c) -> Result<std::uint64_t, sql::SqlError> {
    QV_TRY_ASSIGN(auto stmt, c.prepare(text));
    QV_TRY(stmt.bind_text(1, definition.saga_id));
    QV_TRY(stmt.bind_text(2, definition.workflow_run_id));
    QV_TRY(stmt.bind_text(3, core::to_string(SagaStatus::Running)));
    QV_TRY(stmt.bind_text(4, steps_json));
    QV_TRY(stmt.bind_text(5, now));
    QV_TRY(stmt.bind_text(6, now));
    return stmt.run();
  });
  if (!ran) co_return Err(failed("create saga", ran.error()));
  co_return Result<void, SagaStoreError>{};
}

auto PostgresSagaStore::get(std::string saga_id) -> Task<std::optional<SagaState>> {
  const std::string_view text = kGet.pick(is_postgres_);
  auto fetched = co_await pool_->run([&](sql::Connection& c) -> Result<std::optional<RawRow>, sql::SqlError> {
    QV_TRY_ASSIGN(auto stmt, c.prepare(text));
    QV_TRY(stmt.bind_text(1, saga_id));
    QV_TRY_ASSIGN(bool has_row, stmt.step());
    // An unknown id is an ordinary result, passed on as an empty optional. The inner optional
    // means "no such saga", while the outer Result carries driver failures.
    if (!has_row) return std::optional<RawRow>();
    RawRow raw = read_row(stmt.row());
    // saga_id identifies at most one row, so the statement is reset after the first step instead
    // of being run to its end.
    QV_TRY(stmt.reset());
    return std::optional<RawRow>(std::move(raw));
  });
  if (!fetched) co_return Err(failed("get saga", fetched.error()));
  if (!*fetched) co_return std::optional<SagaState>();
  auto state = to_state(std::move(**fetched), "get saga");
  if (!state) co_return Err(std::move(state).error());
  co_return std::optional<SagaState>(std::move(state).value());
}

auto PostgresSagaStore::change_step(std::string saga_id, std::uint64_t step_index, StepChange change,
                                    std::string error) -> Task<void> {
  // Names the phase in progress, so a driver failure reads as "get saga" while the row is being
  // fetched and as the step call's own name once the update has begun. It is also the name
  // reported when the transaction fails before its body starts.
  std::string_view operation = "get saga";
  const std::string_view update_name = change == StepChange::Completed ? "step_completed"
                                       : change == StepChange::Failed  ? "step_failed"
                                                                       : "step_compensated";
  const std::string now = core::now_utc_timestamp(clock_);
  const bool pg = is_postgres_;
  // An outcome decided inside the transaction that is not a driver failure.
  std::optional<SagaStoreError> refused;

  auto ran = co_await pool_->run([&](sql::Connection& c) {
    return c.transaction([&](sql::Connection& c) -> Result<void, sql::SqlError> {
      // Both variables live outside the body, so they are set afresh on entry; a repeated run
      // would otherwise start with the phase or refusal of the one before it.
      operation = "get saga";
      refused.reset();
      std::optional<RawRow> raw;
      {
        QV_TRY_ASSIGN(auto stmt, c.prepare(kGetForUpdate.pick(pg)));
        QV_TRY(stmt.bind_text(1, saga_id));
        QV_TRY_ASSIGN(bool has_row, stmt.step());
        if (has_row) {
          raw = read_row(stmt.row());
          QV_TRY(stmt.reset());
        }
      }
      if (!raw) {
        // A refusal is not a SqlError, so it is put aside in refused and the body returns success.
        // Nothing has been written at this point, and the refusal is turned into the caller's
        // error after the transaction.
        refused = SagaStoreError::not_found(saga_id);
        return {};
      }
      auto state = to_state(std::move(*raw), "get saga");
      if (!state) {
        refused = std::move(state).error();
        return {};
      }
      auto& steps = state->steps;
      if (step_index >= steps.size()) {
        refused = SagaStoreError::step_index_out_of_bounds(saga_id, step_index, steps.size());
        return {};
      }
      auto& step = steps[static_cast<std::size_t>(step_index)];
      operation = update_name;
      // Stays empty for Compensated, which selects the update that leaves the status column alone.
      std::optional<SagaStatus> status;
      switch (change) {
        case StepChange::Completed:
          step.status = SagaStepStatus::completed();
          // A status is written in either case: completing one step while others are still open
          // stores Running, whatever the row said before.
          status = core::all_steps_completed(steps) ? SagaStatus::Completed : SagaStatus::Running;
          break;
        case StepChange::Failed:
          // The text is copied, not moved, so error keeps its value for a repeated run of this
          // body.
          step.status = SagaStepStatus::failed(error);
          status = SagaStatus::Failed;
          break;
        case StepChange::Compensated: step.status = SagaStepStatus::compensated(); break;
      }
      const std::string steps_json = core::saga_steps_to_json(steps);
      {
        // Counting up keeps the bindings in line with both statements: with a status they are
        // steps 1, status 2, now 3, saga_id 4; without one they are steps 1, now 2, saga_id 3.
        int i = 1;
        QV_TRY_ASSIGN(auto stmt, c.prepare(status ? kUpdateStepsAndStatus.pick(pg) : kUpdateSteps.pick(pg)));
        QV_TRY(stmt.bind_text(i++, steps_json));
        if (status) QV_TRY(stmt.bind_text(i++, core::to_string(*status)));
        QV_TRY(stmt.bind_text(i++, now));
        QV_TRY(stmt.bind_text(i++, saga_id));
        QV_TRY(stmt.run());
      }
      return {};
    });
  });
  // Driver failures come first: if the transaction itself failed, that is reported even when the
  // body had set refused.
  if (!ran) co_return Err(failed(operation, ran.error()));
  if (refused) co_return Err(std::move(*refused));
  co_return Result<void, SagaStoreError>{};
}

auto PostgresSagaStore::step_completed(std::string saga_id, std::uint64_t step_index) -> Task<void> {
  co_return co_await change_step(std::move(saga_id), step_index, StepChange::Completed, {});
}

auto PostgresSagaStore::step_failed(std::string saga_id, std::uint64_t step_index, std::string error)
    -> Task<void> {
  co_return co_await change_step(std::move(saga_id), step_index, StepChange::Failed, std::move(error));
}

auto PostgresSagaStore::step_compensated(std::string saga_id, std::uint64_t step_index) -> Task<void> {
  co_return co_await change_step(std::move(saga_id), step_index, StepChange::Compensated, {});
}

auto PostgresSagaStore::steps_to_compensate(std::string saga_id) -> Task<std::vector<core::CompensationStep>> {
  // get receives a copy because saga_id is still needed for the not-found error. The answer
  // reflects the row as it was at this read; no lock is kept on it afterwards.
  auto state = co_await get(saga_id);
  if (!state) co_return Err(std::move(state).error());
  if (!*state) co_return Err(SagaStoreError::not_found(std::move(saga_id)));
  co_return core::compensation_order((*state)->steps);
}

auto PostgresSagaStore::mark_compensated(std::string saga_id) -> Task<void> {
  const std::string now = core::now_utc_timestamp(clock_);
  const std::string_view text = kMarkCompensated.pick(is_postgres_);
  // A single UPDATE is enough here, since the new status depends neither on the old one nor on the
  // steps. The count it returns tells whether the saga exists.
  auto ran = co_await pool_->run([&](sql::Connection& c) -> Result<std::uint64_t, sql::SqlError> {
    QV_TRY_ASSIGN(auto stmt, c.prepare(text));
    QV_TRY(stmt.bind_text(1, core::to_string(SagaStatus::Compensated)));
    QV_TRY(stmt.bind_text(2, now));
    QV_TRY(stmt.bind_text(3, saga_id));
    return stmt.run();
  });
  if (!ran) co_return Err(failed("mark_compensated", ran.error()));
  // Success on a missing row would hide a wrong id from the caller.
  if (*ran == 0) co_return Err(SagaStoreError::not_found(std::move(saga_id)));
  co_return Result<void, SagaStoreError>{};
}

auto PostgresSagaStore::list_active() -> Task<std::vector<SagaState>> {
  const std::string_view text = kListActive.pick(is_postgres_);
  auto fetched = co_await pool_->run([&](sql::Connection& c) -> Result<std::vector<RawRow>, sql::SqlError> {
    QV_TRY_ASSIGN(auto stmt, c.prepare(text));
    QV_TRY(stmt.bind_text(1, core::to_string(SagaStatus::Running)));
    QV_TRY(stmt.bind_text(2, core::to_string(SagaStatus::Failed)));
    std::vector<RawRow> rows;
    for (;;) {
      QV_TRY_ASSIGN(bool has_row, stmt.step());
      if (!has_row) return rows;
      // Only raw texts are gathered while the connection is in use; the step JSON of all rows is
      // decoded after run() has returned.
      rows.push_back(read_row(stmt.row()));
    }
  });
  if (!fetched) co_return Err(failed("list_active", fetched.error()));
  std::vector<SagaState> out;
  out.reserve(fetched->size());
  for (RawRow& raw : *fetched) {
    auto state = to_state(std::move(raw), "list_active");
    // One row that can't be decoded fails the whole listing, so a caller never gets a partial list
    // that looks complete.
    if (!state) co_return Err(std::move(state).error());
    out.push_back(std::move(state).value());
  }
  co_return out;
}

}  // namespace quorvel::stores
