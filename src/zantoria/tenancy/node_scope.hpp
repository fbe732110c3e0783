// Tenant scoping of the statements of generated nodes: every statement a
// node runs under a tenant context is rewritten by the interceptor with a
// placeholder that fits the tenant column's type, the tenant values are
// merged into the node's parameters (with the Text cast hint where the node
// carries hints), and records read back lose the tenant column.
//
//   auto scoped = node_scope::scope_statement("SELECT * FROM docs WHERE id = ?", {id}, ctx, model);
//   // scoped->sql == "SELECT * FROM docs WHERE (id = ?) AND \"tenant_id\" = ?"
//
// The context is checked against the model first: a multi-tenant model must
// be scoped on its own tenant column, and an upsert's conflict guard must be
// that column. Refusals are NodeError::ExecutionFailed, and nothing runs.
//
// Pure functions; thread-safe.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "core/node/node_error.hpp"
#include "core/value/value.hpp"
#include "zantoria/model/model.hpp"
#include "zantoria/statement/sql_cast_hints.hpp"
#include "zantoria/tenancy/tenant_context.hpp"

namespace quorvel::zantoria {

// A statement ready to bind: hints hold one entry per parameter for
// updates, inserts and upserts, and are empty otherwise.
struct ScopedStatement {
  std::string sql;
  std::vector<core::Value> params;
  CastHints hints;
  // Where the tenant values stand in `params` (from 0, ascending): the
  // statement run again for other records keeps them there.
  std::vector<std::size_t> tenant_positions;
};

// An upsert's conflict clause: `column` is the column its guard reads, none
// when the clause has no guard. No ConflictGuard at all means the statement
// has no conflict clause.
struct ConflictGuard {
  std::optional<std::string> column;
};

namespace node_scope {

// The hint every tenant value is bound with.
inline constexpr CastHint kTenantHint = CastHint::Text;

// "?", or the native cast form ("?::UUID", "?::TIMESTAMPTZ", "?::JSONB") when
// the context column is such a field of a native-mode PostgreSQL model.
Result<std::string_view, core::NodeError> tenant_placeholder(const ModelDefinition& model,
                                                             std::string_view context_column);
// With a context: its column, once checked against the model. Without: the
// model's tenant column when it is multi-tenant, else none.
Result<std::optional<std::string>, core::NodeError> resolve_tenant_column(const ModelDefinition& model,
                                                                          const TenantContext* context);

// SELECT, DELETE, count and read-back statements.
Result<ScopedStatement, core::NodeError> scope_statement(std::string_view sql, const std::vector<core::Value>& params,
                                                         const TenantContext& context, const ModelDefinition& model);
// UPDATE statements, with the node's hints.
Result<ScopedStatement, core::NodeError> scope_update(std::string_view sql, const std::vector<core::Value>& params,
                                                      const CastHints& hints, const TenantContext& context,
                                                      const ModelDefinition& model);
// INSERT and upsert statements, with the node's hints and the upsert's
// conflict guard (none for a plain INSERT).
Result<ScopedStatement, core::NodeError> scope_insert(std::string_view sql, const std::vector<core::Value>& params,
                                                      const CastHints& hints, const TenantContext& context,
                                                      const ModelDefinition& model,
                                                      const std::optional<ConflictGuard>& guard);

}  // namespace node_scope

namespace crud {

// The model's fields of `row` as a record object, in declaration order,
// without the context column and (multi-tenant models) the model's tenant
// column. A SQLite integer read for a Boolean field becomes a boolean; a
// column the row lacks reads as null.
core::Value row_to_record_without_tenant(const core::ValueMap& row, const ModelDefinition& model,
                                         std::string_view context_column);

}  // namespace crud
}  // namespace quorvel::zantoria
