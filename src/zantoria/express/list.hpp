// List and count: what a listing asks for, and the statements list and count
// send, for the operations in express.hpp and for tests that look at the
// text:
//
//   list_statement(users, "User", {.order_by = "name", .order_dir = "desc"},
//                  false, "acme", caller)                        // SQLite
//     -> SELECT "id", "org", "name" FROM "users" WHERE "org" = ?
//        ORDER BY "name" DESC LIMIT ? OFFSET ?   values: "acme", 2^63-1, 0
//
// Pure; thread-safe. The reference checks read the clearance in `caller`.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "zantoria/classification/masking.hpp"
#include "zantoria/error/error.hpp"
#include "zantoria/express/filter.hpp"
#include "zantoria/express/select_statement.hpp"
#include "zantoria/express/tenant_scope.hpp"
#include "zantoria/model/model.hpp"

namespace quorvel::zantoria::express {

// One page of a listing (soft-deleted rows and the tenant are the call's
// ReadOptions). No limit is the largest 64-bit integer, no offset
// 0; order_dir "desc" in any case (exactly four characters) sorts
// descending, anything else ascending, and is ignored without order_by.
struct ListQuery {
  std::optional<std::vector<FilterCondition>> filters;
  std::optional<std::string> order_by;
  std::optional<std::string> order_dir;
  std::optional<std::int64_t> limit;
  std::optional<std::int64_t> offset;
};

// The tenant pair of a call given a tenant id (any model; its column
// checked by validate_sql_identifier); none without one.
Result<std::optional<TenantScope>, ZantoriaError> call_tenant_pair(const ModelDefinition& model,
                                                                   const std::optional<std::string>& tenant_id);

// A finished read statement made ready to run: on a multi-tenant model the
// tenant predicate spliced in as its first condition (inject_tenant_predicate)
// with the tenant id bound first (TenantRequired without one); placeholders
// rendered; then proved to confine the tenant (prove_tenant_scope with
// `pair`, TenantScopeUnproven naming `source` otherwise).
Result<SelectStatement, ZantoriaError> scope_read_statement(const ModelDefinition& model, std::string_view source,
                                                            SelectStatement statement,
                                                            const std::optional<TenantScope>& pair,
                                                            const std::optional<std::string>& tenant_id);

// The paged SELECT of `query` (build_select_sql; soft-deleted rows only
// with `include_deleted`), and on a multi-tenant model
// the tenant predicate spliced in as the first condition with the tenant id
// bound first; placeholders rendered; then proved to confine the tenant.
// `source` names the model in a TenantScopeUnproven. The tenant pair is
// built (and its column checked) whenever a tenant id is given.
Result<SelectStatement, ZantoriaError> list_statement(const ModelDefinition& model, std::string_view source,
                                                      const ListQuery& query, bool include_deleted,
                                                      const std::optional<std::string>& tenant_id,
                                                      const classification::ReadContext& caller);
// The same for "SELECT COUNT(*) as count FROM ..." (build_count_sql).
Result<SelectStatement, ZantoriaError> count_statement(const ModelDefinition& model, std::string_view source,
                                                       const std::optional<std::vector<FilterCondition>>& filters,
                                                       bool include_deleted,
                                                       const std::optional<std::string>& tenant_id,
                                                       const classification::ReadContext& caller);

}  // namespace quorvel::zantoria::express
