// SQLTransactionNode: SQL transactions on a registered pool.
//
// `begin_and_execute` runs a whole batch on one connection between BEGIN
// and COMMIT, rolling back on the first failure. An execution that gives
// up on the batch (a node timeout, a cancelled run) stops the statement
// running on the server and has the batch roll back before it reports the
// failure; only a batch whose COMMIT was already sent may still commit. The separate actions keep
// one connection per transaction too: `begin` leaves its connection lent,
// pinned under the returned transaction id (PinnedTransactions), and
// `commit`, `rollback` and the savepoint actions with that id run on it; an
// id with no pinned transaction fails instead of running on whatever
// connection the pool would lend. "committed" is reported only when the
// COMMIT succeeded on the transaction's own connection and, on PostgreSQL,
// the transaction had not already failed (the server would answer its
// COMMIT with a silent ROLLBACK).
//
// Thread safety: the node holds only its configuration.
#pragma once

#include <memory>
#include <string_view>

#include "core/node/node.hpp"

namespace quorvel::nodes::sql {

// True when `name` is non-empty and all ASCII letters, digits and '_'.
bool valid_savepoint_name(std::string_view name) noexcept;

std::unique_ptr<core::NodeFactory> make_sql_transaction_node_factory();

}  // namespace quorvel::nodes::sql
