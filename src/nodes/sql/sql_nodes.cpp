/*
 * Hands the factories of the connection, query and transaction nodes to the given registry, one
 * register_step() call for each, in that order.
 */
#include "nodes/sql/sql_nodes.hpp"

#include "nodes/sql/database_connection.hpp"
#include "nodes/sql/sql_query.hpp"
#include "nodes/sql/sql_transaction.hpp"
#include "nodes/support/library_factory.hpp"

namespace quorvel::nodes::sql {

void register_sql_nodes(core::NodeRegistry& registry) {
  register_step(registry, make_database_connection_node_factory());
  register_step(registry, make_sql_query_node_factory());
  register_step(registry, make_sql_transaction_node_factory());
}

}  // namespace quorvel::nodes::sql
