// SQLQueryNode: runs one statement on a registered pool and gives its rows
// as objects from column name to value, with the row count, the column
// names and the elapsed time. Parameters are positional (an array bound in
// order to the statement's own placeholders) or named (":name" markers,
// rewritten to "$n" on PostgreSQL and SQLite and to "?" on MySQL/MariaDB).
// Values are always bound, never written into the SQL text.
//
// Thread safety: the node holds only its configuration.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "common/sql/connection.hpp"
#include "core/node/node.hpp"

namespace quorvel::nodes::sql {

struct RewrittenStatement {
  std::string text;
  std::vector<core::Value> values;
};

// True when `sql` holds a ':' followed by an ASCII letter or '_' that does
// not itself follow a ':' (so "::" casts never count).
bool has_named_parameters(std::string_view sql) noexcept;

// Replaces each ":name" marker by the backend's placeholder ("$1", "$2", ...
// or "?") and collects the values in order; a name used twice is bound
// twice. Quotes are not recognised. A name missing from `params` (or no
// params object) is InvalidInput "params".
Result<RewrittenStatement, core::NodeError> rewrite_named_parameters(std::string_view sql,
                                                                     const core::ValueMap* params,
                                                                     common::sql::Backend backend);

std::unique_ptr<core::NodeFactory> make_sql_query_node_factory();

}  // namespace quorvel::nodes::sql
