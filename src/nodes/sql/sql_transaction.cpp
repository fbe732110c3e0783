/*
 * Runs one transaction action per execution, against a pool looked up by key. A separate begin
 * pins a connection in the process-wide table under a new id; later savepoint actions find it
 * there by that id, and commit or rollback takes it out. begin_and_execute instead runs BEGIN, the
 * statements and COMMIT as one job on one connection and pins nothing. BatchControl links that job
 * with the coroutine awaiting it, so a cancellation can end the batch before its COMMIT. The job
 * reports a stage, which is turned into outputs or a node error after it has ended.
 */
#include "nodes/sql/sql_transaction.hpp"

#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>

#include "common/log.hpp"
#include "core/nodes/node_support.hpp"
#include "core/runtime/execution_context.hpp"
#include "nodes/sql/sql_support.hpp"
#include "nodes/support/library_factory.hpp"
#include "nodes/support/param_rows.hpp"

namespace quorvel::nodes::sql {

namespace sql_transaction_detail {

using core::NodeError;
using core::ParamType;
using core::Value;
using core::ValueMap;

constexpr std::string_view kType = "SQLTransactionNode";
constexpr std::string_view kActions =
    "one of: begin, commit, rollback, begin_and_execute, savepoint, release_savepoint, rollback_to_savepoint";

enum class IsolationLevel { ReadCommitted, RepeatableRead, Serializable };

std::vector<ParamRow> input_rows() {
  return {
      {"pool", ParamType::Kind::String, "Pool registry key", true},
      {"action", ParamType::Kind::String,
       "Transaction action: begin, commit, rollback, begin_and_execute, savepoint, release_savepoint, "
       "rollback_to_savepoint",
       true},
      {"transaction_id", ParamType::Kind::String, "ID of existing transaction"},
      {"queries", ParamType::array(ParamType::Kind::Object), "Array of {query, params} objects"},
      {"savepoint_name", ParamType::Kind::String, "Savepoint name"},
  };
}

std::vector<ParamRow> output_rows() {
  return {
      {"transaction_id", ParamType::Kind::String, "Transaction identifier"},
      {"status", ParamType::Kind::String, "Transaction status (begun, committed, rolled_back, etc.)"},
      {"rows_affected", ParamType::Kind::Integer, "Total rows affected"},
      {"results", ParamType::array(ParamType::Kind::Object), "Results from each executed query"},
  };
}

// Pairs texts with rows by position, so both lists must keep the same order. A row without a
// matching text keeps the description from its own table, and surplus texts are ignored.
std::vector<core::ParamDef> with_descriptions(std::vector<ParamRow> rows, std::vector<std::string_view> texts) {
  auto params = metadata_params(rows);
  for (std::size_t i = 0; i < params.size() && i < texts.size(); ++i) params[i].description = std::string(texts[i]);
  return params;
}

ValueMap outputs(std::string id, std::string_view status, std::int64_t rows = 0, core::Array results = {}) {
  ValueMap out;
  out.insert("transaction_id", Value(id));
  out.insert("status", Value(status));
  out.insert("rows_affected", Value(rows));
  out.insert("results", Value(std::move(results)));
  return out;
}

void warn(const std::string& pool_key, std::string_view message) {
  common::log::warn(kTransactionTarget, message, {{"pool_key", pool_key}});
}

struct Inputs {
  std::optional<std::string> pool;
  std::optional<std::string> action;
  std::optional<std::string> transaction_id;
  std::optional<std::string> savepoint_name;
  std::vector<Value> queries;
};

// The outcome of a batch, decided on the pool's thread.
struct Batch {
  // Tells begin_and_execute which error to build. The index is read for NotObject, NoQuery and
  // Statement, and the driver error for Begin, Statement and Commit; the other stages use neither.
  enum class Stage { Committed, Begin, NotObject, NoQuery, Statement, Commit, Abandoned };
  Stage stage = Stage::Committed;
  std::size_t index = 0;
  csql::SqlError error;
  std::int64_t total = 0;
  std::vector<std::pair<std::size_t, std::int64_t>> results;
};

// Prepares, binds and runs one statement, and stops at the first driver error. Parameters are
// numbered from 1 in array order: [7, "a"] binds 7 as parameter 1 and "a" as parameter 2. A
// missing or non-array "params" binds nothing.
Result<std::int64_t, csql::SqlError> run_entry(csql::Connection& conn, const ValueMap& entry, std::string_view text) {
  QV_TRY_ASSIGN(auto stmt, conn.prepare(text));
  if (const Value* params = entry.get("params"); params != nullptr && params->as_array() != nullptr) {
    int index = 1;
    for (const Value& v : *params->as_array()) QV_TRY(bind_value(stmt, index++, v));
  }
  QV_TRY_ASSIGN(auto n, stmt.run());
  return static_cast<std::int64_t>(n);
}

// What a batch on the pool's threads and the execution that started it
// share. The execution gives up on the batch (its deadline passed, it was
// cancelled, its frame went): from then on the batch runs nothing more,
// the statement it is running is stopped on the server, and it rolls back.
// The COMMIT is decided under the lock, so a batch given up on before its
// COMMIT was sent never commits; the execution waits for the rollback
// before it reports the failure.
class BatchControl {
 public:
  // On the batch's thread, before its first statement.
  void attach(std::shared_ptr<csql::StatementStopper> stopper) {
    std::lock_guard lock(mu_);
    stopper_ = std::move(stopper);
  }
  // On the batch's thread, once it has ended: no stop reaches the
  // connection after this returns.
  void detach() {
    std::shared_ptr<csql::StatementStopper> stopper;
    {
      std::lock_guard lock(mu_);
      // Emptied under the lock, so a later abandon gets no stopper. One that abandon already
      // handed out is the same object, which is why it must also be disarmed; that happens outside
      // the lock so other callers are not held up.
      stopper = std::move(stopper_);
    }
    if (stopper) stopper->disarm();
  }
  bool abandoned() const {
    std::lock_guard lock(mu_);
    return abandoned_;
  }
  // True when the batch may send its COMMIT: it has not been given up on.
  bool enter_commit() {
    std::lock_guard lock(mu_);
    // Reading one flag and setting the other in a single locked step settles the race with
    // abandon. If abandon came first, no COMMIT is sent; if it comes second, it sees committing_
    // and returns no stopper, so the COMMIT is not interrupted.
    committing_ = !abandoned_;
    return committing_;
  }
  // Gives up on the batch, from any thread; the stopper to stop its
  // statement with, none when it is committing or not started.
  std::shared_ptr<csql::StatementStopper> abandon() {
    std::lock_guard lock(mu_);
    // Set even when there is no stopper yet: a batch still waiting for its connection then sees
    // the flag before it sends BEGIN.
    abandoned_ = true;
    return committing_ ? nullptr : stopper_;
  }

 private:
  mutable std::mutex mu_;
  bool abandoned_ = false;
  bool committing_ = false;
  std::shared_ptr<csql::StatementStopper> stopper_;
};

// Gives up on the batch and stops its statement on a blocking thread (the
// stop connects to the server); never blocks the caller.
void abandon_batch(const std::shared_ptr<BatchControl>& control) {
  if (auto stopper = control->abandon()) {
    // The job owns a reference to the stopper, so it may run after the batch and the coroutine
    // frame are gone.
    boost::asio::post(blocking_pool(), [stopper = std::move(stopper)] { (void)stopper->stop(); });
  }
}

Batch run_batch(csql::Connection& conn, const std::vector<Value>& queries, BatchControl& control) {
  Batch batch;
  // Failures after a successful BEGIN leave through here. The batch is moved into the return
  // value, so its error must be stored before the call; the results gathered so far travel along
  // but are not reported.
  auto end = [&](Batch::Stage stage, std::size_t index) {
    // Its outcome is ignored: a connection still inside the transaction is
    // rolled back, or closed, by the pool when it comes back.
    (void)conn.exec("ROLLBACK");
    batch.stage = stage;
    batch.index = index;
    return std::move(batch);
  };
  // No transaction is open yet, here or after a failed BEGIN below, so both return directly
  // without a ROLLBACK.
  if (control.abandoned()) {
    batch.stage = Batch::Stage::Abandoned;
    return batch;
  }
  if (auto begun = conn.exec(conn.begin_sql()); !begun) {
    batch.stage = Batch::Stage::Begin;
    batch.error = std::move(begun).error();
    return batch;
  }
  for (std::size_t i = 0; i < queries.size(); ++i) {
    // Looked at before each entry, since a stop reaches only a statement that is running; a batch
    // given up on between two statements would otherwise go on to the next.
    if (control.abandoned()) return end(Batch::Stage::Abandoned, i);
    const ValueMap* entry = queries[i].as_object();
    if (entry == nullptr) return end(Batch::Stage::NotObject, i);
    const Value* query = entry->get("query");
    if (query == nullptr || query->as_string() == nullptr) return end(Batch::Stage::NoQuery, i);
    auto ran = run_entry(conn, *entry, query->as_string()->view());
    if (!ran) {
      // A statement stopped because the batch was given up on reads as
      // the abandonment it is.
      if (control.abandoned()) return end(Batch::Stage::Abandoned, i);
      batch.error = std::move(ran).error();
      return end(Batch::Stage::Statement, i);
    }
    // Two queries that change 2 and 3 rows give a total of 5 and the pairs (0, 2) and (1, 3).
    batch.total += *ran;
    batch.results.emplace_back(i, *ran);
  }
  // Last point at which the batch can be given up. Past it, a cancellation no longer changes the
  // outcome, and the COMMIT's own result decides between success and failure.
  if (!control.enter_commit()) return end(Batch::Stage::Abandoned, queries.size());
  if (auto committed = conn.exec("COMMIT"); !committed) {
    batch.error = std::move(committed).error();
    return end(Batch::Stage::Commit, queries.size());
  }
  return batch;
}

// Gives up on the batch when the execution's frame goes before the batch
// finished, so it rolls back instead of committing work nobody waits for.
struct AbandonGuard {
  std::shared_ptr<BatchControl> control;
  bool done = false;
  ~AbandonGuard() {
    if (!done) abandon_batch(control);
  }
};

class SqlTransactionNode final : public core::nodes::ParamListNode {
 public:
  SqlTransactionNode(IsolationLevel level, std::optional<std::string> savepoint_name)
      : core::nodes::ParamListNode(instance_params(input_rows()), instance_params(output_rows())),
        isolation_(level),
        savepoint_name_(std::move(savepoint_name)) {}

  std::string_view type_name() const override { return kType; }

  boost::asio::awaitable<Result<ValueMap, NodeError>> execute(ValueMap inputs,
                                                             const core::ExecutionContext& ctx) const override {
    Inputs in;
    // A value of another type counts as absent, so a numeric "pool" is reported as a missing input
    // and not as a wrong type. The text is copied, because the inputs are not passed on to run.
    auto text = [&](std::string_view name) -> std::optional<std::string> {
      const Value* v = inputs.get(name);
      if (v == nullptr || v->as_string() == nullptr) return std::nullopt;
      return std::string(v->as_string()->view());
    };
    in.pool = text("pool");
    in.action = text("action");
    in.transaction_id = text("transaction_id");
    in.savepoint_name = text("savepoint_name");
    if (const Value* q = inputs.get("queries"); q != nullptr && q->as_array() != nullptr) {
      for (const Value& v : *q->as_array()) in.queries.push_back(v);
    }
    auto registry = pool_registry_for(ctx);
    co_return co_await run(std::move(in), *registry);
  }

 private:
  boost::asio::awaitable<Result<ValueMap, NodeError>> run(Inputs in, const PoolRegistry& registry) const {
    if (!in.pool) co_return Err(NodeError::missing_input("pool"));
    if (!in.action) co_return Err(NodeError::missing_input("action"));
    const std::string& key = *in.pool;
    const std::string& action = *in.action;
    // Done before the action is looked at, so a transaction idle past the limit is already gone
    // when its id is looked up below, and its connection is back before a new one is asked for.
    co_await release_pinned(PinnedTransactions::instance().take_expired());

    if (action == "begin") {
      warn(key,
           "Using deprecated separate `begin` action — transaction operations may execute on different connections "
           "when max_connections > 1. Prefer `begin_and_execute` for correct transaction semantics.");
      PoolHandle pool = registry.get(key);
      if (!pool) co_return Err(no_pool_error(key));
      co_return co_await begin(std::move(pool));
    }
    if (action == "commit" || action == "rollback") {
      if (!in.transaction_id) co_return Err(NodeError::missing_input("transaction_id"));
      PoolHandle pool = registry.get(key);
      if (!pool) co_return Err(no_pool_error(key));
      co_return co_await finish(std::move(pool), *in.transaction_id, action == "commit");
    }
    if (action == "savepoint" || action == "release_savepoint" || action == "rollback_to_savepoint") {
      // The id is echoed in the outputs; without one, callers get the literal "none".
      std::string id = in.transaction_id.value_or("none");
      std::string name;
      // The input wins over the name given in the node's configuration. An empty input string
      // still counts as given: it does not fall back, and the check below refuses it.
      if (in.savepoint_name) {
        name = *in.savepoint_name;
      } else if (savepoint_name_) {
        name = *savepoint_name_;
      } else {
        co_return Err(NodeError::missing_input("savepoint_name"));
      }
      // The name is pasted into the SQL text, as an identifier cannot be bound as a parameter, so
      // this check must stay ahead of the statements built below. "sp_1" becomes SAVEPOINT sp_1,
      // while "a;b" is refused.
      if (!valid_savepoint_name(name)) {
        co_return Err(
            NodeError::invalid_input("savepoint_name", "non-empty alphanumeric characters and underscores", name));
      }
      PoolHandle pool = registry.get(key);
      if (!pool) co_return Err(no_pool_error(key));
      std::string sql;
      std::string prefix;
      std::string_view status;
      if (action == "savepoint") {
        warn(key,
             "Savepoint operations via pool may execute on different connections when max_connections > 1. Consider "
             "using begin_and_execute instead.");
        sql = "SAVEPOINT " + name;
        prefix = "failed to create savepoint '" + name + "': ";
        status = "savepoint_created";
      } else if (action == "release_savepoint") {
        sql = "RELEASE SAVEPOINT " + name;
        prefix = "failed to release savepoint '" + name + "': ";
        status = "savepoint_released";
      } else {
        sql = "ROLLBACK TO SAVEPOINT " + name;
        prefix = "failed to rollback to savepoint '" + name + "': ";
        status = "rolled_back_to_savepoint";
      }
      Result<void, csql::SqlError> ran;
      if (in.transaction_id) {
        auto pinned = PinnedTransactions::instance().find(*in.transaction_id);
        // The id must belong to the pool now registered under the key. If the key has since been
        // given another pool, the handles differ and the transaction is reported as not open,
        // although it may still be pinned.
        if (!pinned || pinned->pool != pool) {
          co_return Err(NodeError::execution_failed(prefix + "no open transaction '" + *in.transaction_id + "'"));
        }
        auto on_pinned = [pinned, sql]() -> Result<void, csql::SqlError> {
          std::lock_guard use(pinned->use);
          // The table lock was let go after find, so a commit, a rollback or the idle clean-up may
          // have taken the lease before this job got the use mutex.
          if (!pinned->lease) return Err(csql::SqlError(0, "transaction has ended"));
          return (*pinned->lease)->exec(sql);
        };
        ran = co_await offload(std::move(on_pinned));
      } else {
        // Without an id there is no pinned connection to return to, so the statement runs on
        // whichever one the pool lends.
        auto on_any = [sql](csql::Connection& c) { return c.exec(sql); };
        ran = co_await pool->run(std::move(on_any));
      }
      if (!ran) co_return Err(driver_failure(prefix, ran.error()));
      co_return outputs(std::move(id), status);
    }
    if (action == "begin_and_execute") {
      PoolHandle pool = registry.get(key);
      if (!pool) co_return Err(no_pool_error(key));
      co_return co_await begin_and_execute(std::move(pool), key, std::move(in.queries));
    }
    co_return Err(NodeError::invalid_input("action", std::string(kActions), action));
  }

  static boost::asio::awaitable<Result<ValueMap, NodeError>> begin(PoolHandle pool) {
    std::string id = new_transaction_id();
    auto txn = std::make_shared<PinnedTransaction>();
    txn->pool = pool;
    // Acquiring the connection and sending BEGIN happen on a blocking thread. The job shares
    // ownership of txn, so what it writes there is still valid when the coroutine resumes.
    auto open_txn = [txn]() -> Result<void, csql::SqlError> {
      auto lease = txn->pool->acquire();
      if (!lease) return Err(std::move(lease).error());
      QV_TRY((*lease)->exec((*lease)->begin_sql()));
      // Stored only after BEGIN succeeded, so a lease in a pinned entry means a transaction was
      // opened on it. On failure the local lease is destroyed and the connection goes back to the
      // pool.
      txn->lease.emplace(std::move(*lease));
      return {};
    };
    auto begun = co_await offload(std::move(open_txn));
    if (!begun) co_return Err(driver_failure("failed to begin transaction: ", begun.error()));
    // The transaction is already open on the server at this point, so with 256 entries in the
    // table it must be released at once, or its connection would stay lent without an id to end it
    // by.
    if (!PinnedTransactions::instance().put(id, txn)) {
      std::vector<std::shared_ptr<PinnedTransaction>> unpinned{txn};
      co_await release_pinned(std::move(unpinned));
      std::string message = "failed to begin transaction: too many open transactions (max " +
                            std::to_string(PinnedTransactions::kMaxEntries) + ")";
      co_return Err(NodeError::execution_failed(std::move(message)));
    }
    co_return outputs(std::move(id), "begun");
  }

  static boost::asio::awaitable<Result<ValueMap, NodeError>> finish(PoolHandle pool, std::string id, bool commit) {
    const std::string prefix = commit ? "failed to commit transaction: " : "failed to rollback transaction: ";
    auto& table = PinnedTransactions::instance();
    // Looked up without removing it first, so a request that names the wrong pool leaves the
    // transaction open for its rightful caller.
    auto pinned = table.find(id);
    if (!pinned || pinned->pool != pool) {
      co_return Err(NodeError::execution_failed(prefix + "no open transaction '" + id + "'"));
    }
    // Another execution may have ended the same id since the lookup; the one that gets the entry
    // here goes on, the other reports no open transaction. From here on the id is gone, even if
    // the COMMIT fails, so a commit cannot be retried.
    pinned = table.take(id);
    if (!pinned) co_return Err(NodeError::execution_failed(prefix + "no open transaction '" + id + "'"));
    auto end_txn = [pinned, commit]() -> Result<void, csql::SqlError> {
      std::lock_guard use(pinned->use);
      if (!pinned->lease) return Err(csql::SqlError(0, "transaction has ended"));
      csql::Connection& conn = **pinned->lease;
      Result<void, csql::SqlError> outcome;
      if (commit && conn.backend() == csql::Backend::Postgres) {
        // A failed PostgreSQL transaction takes COMMIT without an error and
        // rolls back; any statement shows the failure first.
        outcome = conn.exec("SELECT 1");
      }
      // Skipped when the probe failed: its error is the one reported, and giving the lease back
      // below leaves the rollback to the pool.
      if (outcome) outcome = conn.exec(commit ? "COMMIT" : "ROLLBACK");
      // Gives the connection back; one still inside the transaction is
      // rolled back by the pool, or closed when that fails.
      pinned->lease.reset();
      return outcome;
    };
    auto ended = co_await offload(std::move(end_txn));
    if (!ended) co_return Err(driver_failure(prefix, ended.error()));
    co_return outputs(std::move(id), commit ? "committed" : "rolled_back");
  }

  static boost::asio::awaitable<Result<ValueMap, NodeError>> begin_and_execute(PoolHandle pool, std::string key,
                                                                              std::vector<Value> queries) {
    std::string id = new_transaction_id();
    // An empty batch succeeds without touching a connection, with a fresh id, zero rows and no
    // results. The caller has already looked up the pool, so an unknown key still fails.
    if (queries.empty()) co_return outputs(std::move(id), "committed");
    // The job and the cancel handler each hold their own reference to the control, so it outlives
    // this frame if the frame is destroyed while the batch runs.
    AbandonGuard guard{std::make_shared<BatchControl>()};
    auto batch_job = [queries = std::move(queries), control = guard.control](csql::Connection& c) -> Result<Batch, csql::SqlError> {
      // Attached before the first statement, so a cancellation can interrupt even a slow BEGIN,
      // and detached before the job returns, so that a late stop cannot hit the connection's next
      // user.
      control->attach(c.stopper());
      Batch batch = run_batch(c, queries, *control);
      control->detach();
      return batch;
    };
    // A deadline or a cancellation gives up on the batch at once; the pool's
    // call still completes only once the batch has rolled back.
    auto cancel_slot = (co_await boost::asio::this_coro::cancellation_state).slot();
    if (cancel_slot.is_connected()) {
      cancel_slot.assign([control = guard.control](boost::asio::cancellation_type type) {
        if (type != boost::asio::cancellation_type::none) abandon_batch(control);
      });
    }
    auto ran = co_await pool->run(std::move(batch_job));
    if (cancel_slot.is_connected()) cancel_slot.clear();
    // The batch has ended, so the guard must not give up on it when this frame goes. If the frame
    // is destroyed during the wait above, this line is not reached and the guard does its work.
    guard.done = true;
    // The job puts its own failures into the stage and never returns an error itself, so an error
    // here comes from the pool's call and is reported as a failure to get a connection.
    if (!ran) {
      co_return Err(driver_failure("failed to acquire connection from pool '" + key + "': ", ran.error()));
    }
    Batch& batch = *ran;
    switch (batch.stage) {
      case Batch::Stage::Committed:
        break;
      case Batch::Stage::Begin:
        co_return Err(driver_failure("failed to begin transaction: ", batch.error));
      case Batch::Stage::NotObject:
        co_return Err(NodeError::invalid_input("queries", "array of objects with 'query' key",
                                               "non-object at index " + std::to_string(batch.index)));
      case Batch::Stage::NoQuery:
        co_return Err(NodeError::invalid_input("queries[" + std::to_string(batch.index) + "].query", "string",
                                               "missing or non-string"));
      case Batch::Stage::Statement:
        co_return Err(driver_failure("transaction query " + std::to_string(batch.index) + " failed (rolled back): ",
                                     batch.error));
      case Batch::Stage::Commit:
        co_return Err(driver_failure("failed to commit transaction: ", batch.error));
      case Batch::Stage::Abandoned:
        co_return Err(NodeError::cancelled());
    }
    core::Array results;
    // Reached only after a COMMIT, so each entry is "ok". With rows 2 and 3, the second entry has
    // query_index 1 and rows_affected 3.
    for (const auto& [index, rows] : batch.results) {
      ValueMap entry;
      entry.insert("query_index", Value(static_cast<std::int64_t>(index)));
      entry.insert("rows_affected", Value(rows));
      entry.insert("status", Value("ok"));
      results.push_back(Value(std::move(entry)));
    }
    co_return outputs(std::move(id), "committed", batch.total, std::move(results));
  }

  [[maybe_unused]] IsolationLevel isolation_;  // every transaction starts with the connection's own begin statement
  std::optional<std::string> savepoint_name_;
};

}  // namespace sql_transaction_detail

using namespace sql_transaction_detail;

// Accepts ASCII letters, digits and underscores in any position, and refuses the empty name.
// Explicit ranges keep the answer independent of the locale, and a byte of a non-ASCII character
// fails them. There is no length limit here.
bool valid_savepoint_name(std::string_view name) noexcept {
  if (name.empty()) return false;
  for (char c : name) {
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_')) return false;
  }
  return true;
}

std::unique_ptr<core::NodeFactory> make_sql_transaction_node_factory() {
  return make_library_factory(
      library_metadata(kType, kCategory, "Manages database transactions with begin/commit/rollback and savepoints",
                       with_descriptions(input_rows(), {"Pool registry key", "Transaction action", "Transaction ID",
                                                        "Queries to execute", "Savepoint name"}),
                       with_descriptions(output_rows(),
                                         {"Transaction ID", "Transaction status", "Total rows affected", "Query results"}),
                       {"sql", "transaction", "database", "acid"}),
      [](ValueMap config) -> core::NodeResult {
        // An absent or non-string setting keeps read committed. Each level is accepted in two
        // exact, case-sensitive spellings, so "serializable" and "Serializable" pass while
        // "SERIALIZABLE" makes the node's creation fail.
        IsolationLevel level = IsolationLevel::ReadCommitted;
        if (const Value* v = config.get("isolation_level"); v != nullptr && v->as_string() != nullptr) {
          const std::string_view s = v->as_string()->view();
          if (s == "read_committed" || s == "ReadCommitted") {
            level = IsolationLevel::ReadCommitted;
          } else if (s == "repeatable_read" || s == "RepeatableRead") {
            level = IsolationLevel::RepeatableRead;
          } else if (s == "serializable" || s == "Serializable") {
            level = IsolationLevel::Serializable;
          } else {
            return Err(NodeError::invalid_input("isolation_level", "one of: read_committed, repeatable_read, serializable",
                                                std::string(s)));
          }
        }
        // Not checked here: a bad name shows up when a savepoint action falls back to it, and does
        // not stop the node from being created.
        std::optional<std::string> savepoint;
        if (const Value* v = config.get("savepoint_name"); v != nullptr && v->as_string() != nullptr) {
          savepoint = std::string(v->as_string()->view());
        }
        return std::shared_ptr<const core::Node>(std::make_shared<SqlTransactionNode>(level, std::move(savepoint)));
      });
}

}  // namespace quorvel::nodes::sql
