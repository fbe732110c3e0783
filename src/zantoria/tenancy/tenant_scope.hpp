// Proving from an executed statement's text that it constrains the tenant
// column (express::prove_tenant_scope builds on it for statements, URLs and
// cache keys).
//
//   query_constrains_column("select * from t where tenant_id = ?", "tenant_id")      -> true
//   query_constrains_column("select * from t where lower(tenant_id) = ?", "tenant_id") -> false
//
// The proof reads the text only: literals and comments are blanked first, so
// a column named inside them proves nothing. It is conservative: a
// statement it cannot read as scoped is refused, never the other way round.
//
// Pure functions; thread-safe.
#pragma once

#include <string_view>

namespace quorvel::zantoria::tenant_scope {

// True when `sql` holds `column` (optionally quoted and table-qualified,
// ASCII case ignored) right after WHERE, AND or OR (an opening parenthesis
// may stand between) and followed by "=" or IN. With `upper_bound` the test
// is "<" or "<=" followed by a number or a placeholder instead.
bool query_constrains_column(std::string_view sql, std::string_view column, bool upper_bound = false);

// The same proof under the name the statement paths use.
inline bool sql_constrains_column(std::string_view sql, std::string_view column, bool upper_bound = false) {
  return query_constrains_column(sql, column, upper_bound);
}

}  // namespace quorvel::zantoria::tenant_scope
