// The single-record INSERT: one record of a registered model becomes one
// statement with "?" placeholders (PostgreSQL casts in native mode), its
// parameters and their binding hints, three parallel parts.
//
// Callers merge the tenant first (merge_tenant_id), then build, render the
// placeholders for the dialect and bind parameter k with hint k. The
// statement has no RETURNING clause. Pure; touches no connection.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "core/value/value.hpp"
#include "zantoria/error/error.hpp"
#include "zantoria/model/model.hpp"
#include "zantoria/statement/sql_cast_hints.hpp"

namespace quorvel::zantoria::express {

struct InsertStatement {
  std::string sql;
  std::vector<core::Value> params;
  std::vector<std::optional<CastHint>> hints;  // same length as params
};

// Record keys may be the primary key, the tenant column of a multi-tenant
// model, or writable fields; a Null primary key counts as absent. Absent
// writable fields take their default, or a zero value by type when not
// nullable ("{}" for Json, "[]" for Vector). Auto timestamps are always the
// builder's own. Errors: QueryBuild (unwritable key, unknown key by its
// fingerprint only, missing required field, bad vector value) and
// InvalidIdentifier.
Result<InsertStatement, ZantoriaError> build_insert_sql(const ModelDefinition& model, const core::ValueMap& record);
// The same for an INSERT a tenant scope will complete: the column
// `scope_tenant_column` is left out (a record key naming it is accepted and
// dropped), since the scope puts the tenant's own value there.
Result<InsertStatement, ZantoriaError> build_insert_sql(const ModelDefinition& model, const core::ValueMap& record,
                                                        std::optional<std::string_view> scope_tenant_column);

// The key check of the record writers, keys in the record's order: each must
// be the primary key, `excluded_column`, a multi-tenant model's tenant
// column or a writable field. A declared field that is not writable fails
// with QueryBuild "column '<key>' is not writable (primary key,
// auto-managed, or soft-delete)", any other key with "unknown column in
// <what> fields (<fingerprint>)", never echoing it.
Result<void, ZantoriaError> check_record_keys(const ModelDefinition& model, const core::ValueMap& record,
                                              std::optional<std::string_view> excluded_column,
                                              std::string_view what);

// A multi-tenant model's tenant column set to `tenant_id` (overwriting the
// caller's value); anything else unchanged.
void merge_tenant_id(const ModelDefinition& model, core::ValueMap& record, const std::optional<std::string>& tenant_id);

// The binding hint of a value written to a field of `type` (through
// Provenance): Integer 64-bit, Float 64-bit float, Boolean boolean,
// Timestamp the timestamp hint (text everywhere but MySQL, which gets its
// DATETIME form), any other text.
std::optional<CastHint> cast_hint_for_field_type(const FieldType& type);

}  // namespace quorvel::zantoria::express
