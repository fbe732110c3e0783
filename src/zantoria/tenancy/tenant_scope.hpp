// Proving from an executed statement's text that it constrains the tenant
// column, and the scope check of a multi-tenant data source.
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

#include "common/result.hpp"
#include "zantoria/error.hpp"
#include "zantoria/tenancy/tenant_context.hpp"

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

// The scope check of a source read. A source that is not multi-tenant
// passes. Without a context: ZantoriaError::TenantRequired naming the source.
// For a URL: passes when one of its query's name=value pairs (split at "&"
// and at the first "=", percent-decoded) is the context's column and tenant
// id; otherwise ZantoriaError::TenantScopeUnproven with the source and column.
Result<void, ZantoriaError> require_source_scope(std::string_view source_name, bool multi_tenant,
                                                 const TenantContext* context, std::string_view url);

}  // namespace quorvel::zantoria::tenant_scope
