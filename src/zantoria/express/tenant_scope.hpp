// Tenant scoping of the express statements: whether a call needs a tenant,
// the checked (column, tenant) condition a statement gets, the WHERE object
// and SET-list strip of a single-record update and their agreement, the
// columns a caller's patch may never write, and the guard that refuses to
// hand out rows unless the executed text (a statement, a URL or a cache
// key) provably confines them to the tenant.
//
//   QV_TRY_ASSIGN(auto pair, checked_column_pair(model.tenant_column_name(), tenant));
//   ... build and render the statement ...
//   QV_TRY(prove_tenant_scope(model.name, model.multi_tenant_enabled, &pair, sql, ScopeProofKind::Sql));
//
// Pure functions; thread-safe.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "core/value/value.hpp"
#include "zantoria/error/error.hpp"
#include "zantoria/model/model.hpp"

namespace quorvel::zantoria::express {

// An equality condition confining a statement to one tenant: a column that
// passed validate_sql_identifier and the tenant id exactly as given. Also
// the tenant pair a read proves its scope with; `level_bound` asks the
// proof for an upper bound ("<" / "<=") instead, and express reads never
// set it.
struct TenantScope {
  std::string column;
  std::string value;
  bool level_bound = false;

  friend bool operator==(const TenantScope&, const TenantScope&) = default;
};

// What prove_tenant_scope examines.
enum class ScopeProofKind : std::uint8_t { Sql, Url, CacheKey, Unprovable };

// The id when given (untrimmed, unchecked), else TenantRequired naming the
// model. Callers call it for multi-tenant models only.
Result<std::string, ZantoriaError> require_tenant_id(const std::optional<std::string>& tenant_id,
                                                     const ModelDefinition& model);

// The condition column = tenant_id, or validate_sql_identifier's error for
// the column.
Result<TenantScope, ZantoriaError> checked_column_pair(std::string_view column, std::string_view tenant_id);

// No condition for a model that is not multi-tenant (the id is ignored);
// else the model's tenant column with the id as given. An absent id, or one
// that is empty once Unicode white space is trimmed, fails with
// TenantRequired; an invalid column with InvalidIdentifier.
Result<std::optional<TenantScope>, ZantoriaError> tenant_scope_for_bulk(const ModelDefinition& model,
                                                                        const std::optional<std::string>& tenant_id);

// The WHERE object of a single-record update and the tenant column it
// confines the statement to (its predicate column).
struct UpdateScope {
  core::Value where;  // an object
  std::optional<std::string> predicate_column;
};
// {pk_column: key}, plus {tenant column: tenant id as a string} when a
// tenant id is given and the model is multi-tenant (a tenant column named
// like the key replaces the key's entry). Never fails.
UpdateScope tenant_scope_for_update(const ModelDefinition& model, std::string_view pk_column, const core::Value& key,
                                    const std::optional<std::string>& tenant_id);

// Checks that an update's tenant conjunct and its SET-list strip agree: the
// column both name on a multi-tenant model, none on a model that is not;
// any disagreement is a QueryBuild naming the model and the columns.
Result<std::optional<std::string>, ZantoriaError> apply_tenant_predicate(
    const ModelDefinition& model, const std::optional<std::string>& predicate_column);

// Why a patch key may not be written.
enum class ProtectedColumn : std::uint8_t { None, TenantIdentity, RowClassification };
// The predicate column, or the tenant column of a multi-tenant model:
// TenantIdentity; the row-classification column of a row-classified model:
// RowClassification; else None. Exact, case-sensitive.
ProtectedColumn protected_column(const ModelDefinition& model, std::string_view key,
                                 std::optional<std::string_view> predicate_column);
// The patch without its protected keys, in key order.
core::ValueMap strip_protected_columns(const core::ValueMap& patch, std::optional<std::string_view> predicate_column,
                                       const ModelDefinition& model);

// On a row-classified model, `columns` without the row-classification
// column (order kept); otherwise unchanged.
std::vector<std::string> drop_classification_column(std::vector<std::string> columns, const ModelDefinition& model);

// Passes for a source that is not multi-tenant. Without a pair:
// TenantRequired naming the source. Otherwise, by kind:
//  - Sql: the statement constrains the pair's column (tenant_scope::
//    sql_constrains_column with the pair's level-bound flag);
//  - Url: the text is a URL whose query (split at "&" and the first "=",
//    form-decoded) has at least one pair whose name is the column (ASCII
//    case ignored), and every such pair carries exactly the tenant id;
//  - CacheKey: the key is "zantoria:v<digits>:<namespace>:<tenant>:..." with
//    the tenant escaped as the cache escapes key parts;
//  - Unprovable: never.
// Url and CacheKey never pass a level-bound pair. A failed proof is
// TenantScopeUnproven naming the source and the column.
Result<void, ZantoriaError> prove_tenant_scope(std::string_view source_name, bool multi_tenant,
                                               const TenantScope* pair, std::string_view text, ScopeProofKind kind);

}  // namespace quorvel::zantoria::express
