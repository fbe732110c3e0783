#include "zantoria/express/row_values.hpp"

#include "zantoria/connection/pg_any_decode.hpp"
#include "zantoria/express/sql_text.hpp"

namespace quorvel::zantoria::express {

namespace {

int column_index(const common::sql::Row& row, std::string_view column) {
  for (int i = 0; i < row.size(); ++i) {
    if (row.name(i) == column) return i;
  }
  return -1;
}

}  // namespace

core::Value decode_row_value(const common::sql::Row& row, std::string_view column, common::sql::Backend backend) {
  const int i = column_index(row, column);
  if (i < 0) return core::Value();
  return zantoria::decode_row_value(row, i, backend);
}

core::Value decode_sqlite_value(const common::sql::Row& row, std::string_view column, const FieldType& type,
                                common::sql::Backend backend) {
  const int i = column_index(row, column);
  if (i < 0) return core::Value();
  return decode_sqlite_value_at(row, i, type, backend);
}

core::Value decode_sqlite_value_at(const common::sql::Row& row, int i, const FieldType& type,
                                   common::sql::Backend backend) {
  switch (type.inner_type().kind()) {
    case FieldType::Kind::Integer:
      if (auto v = row.get_int64(i)) return core::Value(*v);
      break;
    case FieldType::Kind::Float:
      if (auto v = row.get_float64(i)) return core::Value(*v);
      if (auto v = row.get_int64(i)) return core::Value(static_cast<double>(*v));
      break;
    case FieldType::Kind::Boolean:
      if (auto v = row.get_bool(i)) return core::Value(*v);
      if (auto v = row.get_int64(i)) return core::Value(*v != 0);
      break;
    default:
      if (auto v = row.get_text(i)) return core::Value(*v);
  }
  return zantoria::decode_row_value(row, i, backend);
}

core::Value apply_read_classification(const ModelDefinition& model, const core::Value& record,
                                      const classification::ReadContext& caller) {
  return classification::apply_read_classification(model, record, caller);
}

core::Value now_rfc3339_value() { return now_timestamp_value(); }

}  // namespace quorvel::zantoria::express
