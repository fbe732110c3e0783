// The pieces of update by key other writers and tests reuse: the WHERE
// filter that confines an update to one key (and tenant), the column its SET
// list must never assign, and the whole statement as it is sent.
//
//   update_statement(users, Value(7), {"name": "Ann", "tenant_id": "x"}, "acme")
//     -> UPDATE "users" SET "name" = ?, "updated_at" = ? WHERE "id" = ?
//        AND "tenant_id" = ?          values: "Ann", now, 7, "acme"
//
// Pure apart from the clock and the DEBUG events of stripped patch keys;
// thread-safe.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "common/result.hpp"
#include "core/value/value.hpp"
#include "zantoria/error.hpp"
#include "zantoria/express/write_statements.hpp"
#include "zantoria/model/model.hpp"

namespace quorvel::zantoria::express {

struct UpdateScope {
  core::Value where;                        // {pk: key[, tenant column: tenant id]}
  std::optional<std::string> guard_column;  // the tenant column it confines, if any
};

// The key column mapped to the key and, only for a multi-tenant model given
// a tenant id, the tenant column mapped to the id as given (untrimmed).
UpdateScope tenant_scope_for_update(const ModelDefinition& model, std::string_view pk_column, const core::Value& key,
                                    const std::optional<std::string>& tenant_id);

// The column an update's SET list must not assign: the tenant column of a
// multi-tenant model whose WHERE guard is that column; none for a
// single-tenant model without a guard. Any other pairing is a disagreement
// between what confines the statement and what is stripped, refused with
// QueryBuild.
Result<std::optional<std::string>, ZantoriaError> tenant_strip_column(const ModelDefinition& model,
                                                                      const std::optional<std::string>& guard);

// The patch keys a write event may speak of: those left once the strip
// column, a multi-tenant model's tenant column and a row-classified model's
// classification column are taken out.
std::vector<std::string_view> changed_patch_keys(const ModelDefinition& model, const core::ValueMap& patch,
                                                 const std::optional<std::string>& strip_column);

// tenant_scope_for_update, tenant_strip_column and build_update_sql of the
// coerced key, rendered for the dialect.
Result<UpdateStatement, ZantoriaError> update_statement(const ModelDefinition& model, const core::Value& key,
                                                        const core::ValueMap& patch,
                                                        const std::optional<std::string>& tenant_id);

}  // namespace quorvel::zantoria::express
