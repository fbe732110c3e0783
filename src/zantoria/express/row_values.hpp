// Values in and out of rows on the express paths: a result column decoded as
// an engine Value (by the driver's column type, or by the model field's
// type with that as the fallback), a whole row decoded as a record, the
// read-path masking by the caller's clearance, and the current time as the
// framework writes it.
//
// Decoding never fails: a value no typed read accepts (an SQL NULL, a kind
// the ladder does not know) becomes Null; a binary value becomes bytes.
//
// Pure functions apart from mask_decoded_record, which reads the calling
// thread's clearance; thread-safe. A Row is only valid while its statement
// stands on it.
#pragma once

#include <string_view>
#include <vector>

#include "common/sql/connection.hpp"
#include "common/sql/row_sink.hpp"
#include "core/value/value.hpp"
#include "zantoria/classification/masking.hpp"
#include "zantoria/model/model.hpp"

namespace quorvel::zantoria::express {

// Column `column` read by the first typed read that succeeds: 64-bit
// integer, text, 64-bit float, boolean, bytes; Null when none does (NULL)
// or the row has no such column.
core::Value decode_row_value(const common::sql::Row& row, std::string_view column, common::sql::Backend backend);
core::Value decode_row_value(const common::sql::Row& row, int column);
// The same values given to a row sink (common/sql/row_sink.hpp) instead.
void emit_column_value(const common::sql::Row& row, int column, common::sql::RowSink& sink);

// The column read as `type` asks (Integer: 64-bit integer; Float: float, an
// integer column converted; Boolean: boolean, then 64-, 32- and 16-bit
// integers as "not zero"; Provenance: its inner type; any other: text);
// decode_row_value when the typed reads fail. Never fails.
core::Value decode_field_value(const common::sql::Row& row, int column, const FieldType& type);
void emit_field_value(const common::sql::Row& row, int column, const FieldType& type, common::sql::RowSink& sink);
core::Value decode_sqlite_value(const common::sql::Row& row, std::string_view column, const FieldType& type,
                                common::sql::Backend backend);
// The same for the column at `index` (from 0), for callers that found the
// column once for many rows.
core::Value decode_sqlite_value_at(const common::sql::Row& row, int index, const FieldType& type,
                                   common::sql::Backend backend);

// One entry per result column: a model field's column by its type, any
// other column by decode_row_value; a later column of one name replaces an
// earlier one.
core::ValueMap decode_record(const common::sql::Row& row, const ModelDefinition& model);

// decode_record for every row of one statement: the columns are paired with
// the model's fields, their keys made and put in key order once, from the
// first row, so each further row costs its values only. The model must
// outlive the decoder.
class RecordDecoder {
 public:
  RecordDecoder(const common::sql::Row& first, const ModelDefinition& model);
  core::ValueMap decode(const common::sql::Row& row) const;
  // The record's keys in order, and one row's values given in that order to
  // `sink`, ended with end_row(): what decode() would put in the map.
  std::vector<std::string_view> keys() const;
  void emit(const common::sql::Row& row, common::sql::RowSink& sink) const;
  // The row's column of each key, in keys() order.
  std::vector<int> columns() const;

 private:
  struct Column {
    int index;
    core::SharedText key;
    const FieldDef* field;  // null: decoded by the driver's column type
  };
  std::vector<Column> columns_;  // in ascending key order, one per key
  bool sqlite_ = false;          // rows of an SQLite statement: read by storage class
};

// True when some field of the model is classified above Public, or is an
// ordinary writable field with no classification at all.
bool needs_read_classification(const ModelDefinition& model);

// The record as the calling thread's clearance may see it (unchanged when
// no field needs read classification).
core::ValueMap mask_decoded_record(const ModelDefinition& model, core::ValueMap record);
// The same with a clearance captured earlier, on the caller's thread.
core::ValueMap mask_decoded_record(const ModelDefinition& model, core::ValueMap record,
                                   const classification::ReadContext& caller);

// The record as the caller may see it: unchanged at clearance
// HighlyConfidential, else masked at the level above the clearance captured
// when the operation started.
core::Value apply_read_classification(const ModelDefinition& model, const core::Value& record,
                                      const classification::ReadContext& caller);

// The current UTC time as RFC 3339 text with "+00:00".
core::Value now_rfc3339_value();

}  // namespace quorvel::zantoria::express
