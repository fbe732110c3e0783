// The SQL node family: DatabaseConnectionNode, SQLQueryNode and
// SQLTransactionNode, registered in that order with category "sql".
//
// The connection string is resolved at each connect (setting or
// environment).
#pragma once

#include "core/node/node_registry.hpp"

namespace quorvel::nodes::sql {

void register_sql_nodes(core::NodeRegistry& registry);

}  // namespace quorvel::nodes::sql
