// The UPDATE and DELETE statements of the write paths: a patch applied to the
// rows a filter selects, a delete by key or by filter, a restore by key, and
// the two companions of updates (the write event's changed-field summary and
// the binding of values with their hints). A model with
// a soft-delete column is never deleted from: its rows get the column (and
// updated_at under automatic timestamps) stamped with the current time.
//
//   build_update_sql(docs, {"status": "old"}, {"status": "new"}, "tenant_id")
//     -> UPDATE "docs" SET "status" = ? WHERE "status" = ?
//
// Time values are RFC 3339 texts with "+00:00", bound with the Timestamp
// hint (so MySQL gets the DATETIME form). Pure functions apart from the
// DEBUG events of stripped patch keys; thread-safe.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "core/value/value.hpp"
#include "zantoria/classification/masking.hpp"
#include "zantoria/error/error.hpp"
#include "zantoria/model/model.hpp"
#include "zantoria/statement/parameter_binding.hpp"
#include "zantoria/statement/sql_cast_hints.hpp"

namespace quorvel::zantoria::express {

struct WriteStatement {
  std::string sql;
  std::vector<core::Value> params;
  std::vector<std::optional<CastHint>> hints;  // same length as params
};

// One value a row of an INSERT (or an upsert) binds: the record's value
// under `name`, or the time for an automatic timestamp.
struct BulkInsertColumn {
  std::string_view name;
  const FieldDef* field = nullptr;  // null for the automatic timestamps and an undeclared key
  std::string placeholder;          // "?" with the dialect's cast, if any
  bool timestamp = false;           // an automatic timestamp: the builder's own time
  std::optional<CastHint> hint;
  std::string quoted = {};  // the name quoted for the dialect
};

// What the update builder gives: text, values, one hint per value.
using UpdateStatement = WriteStatement;

struct DeleteStatement {
  WriteStatement statement;
  bool soft_deleted = false;  // the statement is a soft-delete UPDATE
};

inline constexpr std::string_view kQueryTarget = "quorvel_zantoria::query";
inline constexpr std::string_view kStrippedTenantKey = "update patch key stripped as tenant-identity column";
inline constexpr std::string_view kStrippedClassificationKey =
    "update patch key stripped as row-classification column";

// The two refusals of a patch with nothing to set: empty as given, or left
// empty once the protected columns were dropped. Callers that answer both
// with one text compare against these.
inline constexpr std::string_view kEmptyPatchMessage = "no fields provided to update";
inline constexpr std::string_view kNoUpdatableFieldsMessage =
    "no updatable fields provided: the patch named only tenant-identity or row-classification columns, neither of "
    "which an update may re-assign";

// "UPDATE <table> SET <assignments> [WHERE <conditions>]". Patch keys naming
// the guard column, the tenant column of a multi-tenant model or the row
// classification column of a row-classified model are dropped (one DEBUG
// event each; express::protected_column decides); the filter carries no
// soft-delete predicate, so an empty or null filter updates every row, and
// its columns are checked against the caller's clearance. Errors are
// QueryBuild, InvalidFilter or ClassifiedColumnRefused. Checks run in
// order: the patch (an object, not empty), the guard column (an identifier
// of at most 63 bytes; the refusal names only its length), each key in
// ascending byte order (strips, then known, writable, vector value,
// identifier), then the WHERE filter, then the table. Values: the SET
// values, then updated_at under automatic timestamps, then the WHERE values
// (no hint).
Result<WriteStatement, ZantoriaError> build_update_sql(const ModelDefinition& model, const core::Value& filter,
                                                       const core::Value& patch,
                                                       std::optional<std::string_view> tenant_guard_column,
                                                       const classification::ReadContext& caller);

// The names of `keys` whose field is effectively Public, in order, and how
// many others there are (classified, unclassified or undeclared), for a
// write event that must not name classified columns.
struct ChangedFields {
  std::vector<std::string> names;
  std::uint64_t classified_count = 0;
};
ChangedFields summarize_changed_fields(const ModelDefinition& model, const std::vector<std::string_view>& keys);

// Value i bound with hint i, or with none past the end of `hints`.
SqlArguments& bind_values_with_hints(SqlArguments& args, const std::vector<core::Value>& values,
                                     const std::vector<std::optional<CastHint>>& hints);

// DELETE (or the soft-delete UPDATE) of the row whose key is `key`.
Result<DeleteStatement, ZantoriaError> build_delete_sql(const ModelDefinition& model, const core::Value& key);
// "UPDATE <table> SET <soft-delete> = NULL[, updated_at = <time>] WHERE
// <pk> = <key> AND <soft-delete> IS NOT NULL": only a soft-deleted row
// matches. QueryBuild "restore requires a soft-delete column; model has
// none" before any name is checked.
Result<WriteStatement, ZantoriaError> build_restore_sql(const ModelDefinition& model, const core::Value& key);
// The same for the rows `filter` selects; a filter with no condition fails
// with QueryBuild "filter-based delete requires at least one condition".
Result<DeleteStatement, ZantoriaError> build_delete_by_filter_sql(const ModelDefinition& model,
                                                                  const core::Value& filter,
                                                                  const classification::ReadContext& caller);

}  // namespace quorvel::zantoria::express
