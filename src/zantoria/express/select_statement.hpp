// The SELECT pieces the read paths share: a column's select expression (a
// PostgreSQL native time, JSON or UUID column is read as text under its own
// name), the model's column list, the ORDER BY expression of a column, and
// the by-key SELECT of the read node and the create node's read-back.
//
//   build_select_by_pk_sql(widgets, Value(7), false)
//     -> SELECT "id", "name", "deleted_at" FROM "widgets"
//        WHERE "id" = ? AND "deleted_at" IS NULL        values: 7
//
// Pure functions; thread-safe.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "core/value/value.hpp"
#include "zantoria/error/error.hpp"
#include "zantoria/model/model.hpp"

namespace quorvel::zantoria::express {

struct SelectStatement {
  std::string sql;
  std::vector<core::Value> params;
};

// True for a Timestamp, Json or Uuid field (through Provenance) of a
// native-mode model on PostgreSQL.
bool is_native_typed(const ModelDefinition& model, const FieldDef& field) noexcept;

// The quoted name, or for a native-typed column "<q>::text AS <q>".
Result<std::string, ZantoriaError> select_expression(const ModelDefinition& model, std::string_view column);
// One select expression per field, in declaration order.
Result<std::vector<std::string>, ZantoriaError> select_column_list(const ModelDefinition& model);
// " RETURNING <select_column_list>", for an INSERT whose answer is the row
// it stored, decoded as a by-key SELECT of it would be.
Result<std::string, ZantoriaError> returning_clause(const ModelDefinition& model);
// The field names in declaration order.
std::vector<std::string> field_names(const ModelDefinition& model);
// The quoted column; for a native-typed column the double-quoted table and
// column joined with a dot, so ordering reads the stored value, not its text.
Result<std::string, ZantoriaError> order_by_column(const ModelDefinition& model, std::string_view column);

// "SELECT <columns> FROM <table> WHERE <pk> = <placeholder>", plus
// " AND <soft-delete> IS NULL" unless `include_deleted`; the one value is
// the key, unchanged.
Result<SelectStatement, ZantoriaError> build_select_by_pk_sql(const ModelDefinition& model, const core::Value& key,
                                                              bool include_deleted);

}  // namespace quorvel::zantoria::express
