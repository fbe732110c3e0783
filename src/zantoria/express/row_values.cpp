/*
 * Turns result columns into engine values, sending each one through a RowSink so that building a
 * Value and streaming a row share the same reading rules. A column is read by its model field's
 * type first and by whatever typed read succeeds otherwise; SQLite rows take a shortcut through
 * the storage class. RecordDecoder works out the column layout once from a first row and then
 * reuses it by position for later rows. The masking functions run after decoding, on the finished
 * record.
 */
#include "zantoria/express/row_values.hpp"

#include <algorithm>

#include "zantoria/express/sql_text.hpp"
#include "zantoria/statement/record_sink.hpp"

namespace quorvel::zantoria::express {

namespace {

// Gives the first column of that name, whereas RecordDecoder keeps the last. The -1 for an unknown
// name needs no check by callers here, since the emit functions turn an index out of range into
// Null.
int column_index(const common::sql::Row& row, std::string_view column) {
  for (int i = 0; i < row.size(); ++i) {
    if (row.name(i) == column) return i;
  }
  return -1;
}

}  // namespace

void emit_column_value(const common::sql::Row& row, int column, common::sql::RowSink& sink) {
  // This guard also serves column_index's -1, so a missing column and an SQL NULL look the same to
  // the sink.
  if (column < 0 || column >= row.size() || row.is_null(column)) return sink.null();
  if (auto v = row.get_int64(column)) return sink.integer(*v);
  if (auto v = row.get_text(column)) return sink.text(*v);
  if (auto v = row.get_float64(column)) return sink.real(*v);
  if (auto v = row.get_bool(column)) return sink.boolean(*v);
  // Bytes stay bytes: a binary value read as Null would lose what the
  // caller stored.
  if (auto v = row.get_bytes(column)) return sink.bytes(*v);
  sink.null();
}

namespace {

// emit_field_value on an SQLite row: there a typed read succeeds exactly
// when the value's storage class is the one it reads, so the storage class
// alone decides what every chain of reads below would give, without the
// failed reads and their error texts.
void emit_sqlite_value(const common::sql::Row& row, int i, const FieldDef* field, common::sql::RowSink& sink) {
  if (i < 0 || i >= row.size()) return sink.null();
  switch (row.type(i)) {
    case common::sql::ColumnType::Integer: {
      const std::int64_t v = row.int64(i);
      // Without a field the kind falls back to Text, which matches neither conversion below, so
      // the integer goes out unchanged. A stored 1 becomes 1.0 for a Float field, true for a
      // Boolean field and stays 1 for a Text field.
      const FieldType::Kind kind = field ? field->field_type.inner_type().kind() : FieldType::Kind::Text;
      if (kind == FieldType::Kind::Float) return sink.real(static_cast<double>(v));
      if (kind == FieldType::Kind::Boolean) return sink.boolean(v != 0);
      return sink.integer(v);
    }
    case common::sql::ColumnType::Float: return sink.real(row.float64(i));
    case common::sql::ColumnType::Text: return sink.text(row.text(i));
    case common::sql::ColumnType::Blob: return sink.bytes(row.blob(i));
    default: return sink.null();
  }
}

}  // namespace

// Each successful read returns at once, so the sink gets exactly one value. A break means the
// typed reads failed, and the value then goes through emit_column_value, which keeps a value of an
// unexpected type instead of dropping it.
void emit_field_value(const common::sql::Row& row, int i, const FieldType& type, common::sql::RowSink& sink) {
  if (i < 0 || i >= row.size()) return sink.null();
  switch (type.inner_type().kind()) {
    case FieldType::Kind::Integer:
      if (auto v = row.get_int64(i)) return sink.integer(*v);
      break;
    case FieldType::Kind::Float:
      if (auto v = row.get_float64(i)) return sink.real(*v);
      // Reached when the float read fails: an integer 3 in a Float field is emitted as 3.0.
      // Integers beyond 2^53 may be rounded by the conversion.
      if (auto v = row.get_int64(i)) return sink.real(static_cast<double>(*v));
      break;
    case FieldType::Kind::Boolean:
      if (auto v = row.get_bool(i)) return sink.boolean(*v);
      // The integer widths are tried in turn, so a column that answers to only one of them still
      // reads as a boolean.
      if (auto v = row.get_int64(i)) return sink.boolean(*v != 0);
      if (auto v = row.get_int32(i)) return sink.boolean(*v != 0);
      if (auto v = row.get_int16(i)) return sink.boolean(*v != 0);
      break;
    default:
      if (auto v = row.get_text(i)) return sink.text(*v);
  }
  emit_column_value(row, i, sink);
}

core::Value decode_row_value(const common::sql::Row& row, int column) {
  ValueCapture one;
  emit_column_value(row, column, one);
  return std::move(one.value);
}

core::Value decode_row_value(const common::sql::Row& row, std::string_view column, common::sql::Backend) {
  return decode_row_value(row, column_index(row, column));
}

core::Value decode_field_value(const common::sql::Row& row, int i, const FieldType& type) {
  ValueCapture one;
  emit_field_value(row, i, type, one);
  return std::move(one.value);
}

core::Value decode_sqlite_value(const common::sql::Row& row, std::string_view column, const FieldType& type,
                                common::sql::Backend) {
  return decode_field_value(row, column_index(row, column), type);
}

core::Value decode_sqlite_value_at(const common::sql::Row& row, int index, const FieldType& type,
                                   common::sql::Backend) {
  return decode_field_value(row, index, type);
}

core::ValueMap decode_record(const common::sql::Row& row, const ModelDefinition& model) {
  // Builds the whole column layout for a single row; a loop over many rows should keep one
  // RecordDecoder instead.
  return RecordDecoder(row, model).decode(row);
}

// Each column keeps a pointer to its field inside `model`, null when the model has no field of
// that name. The reading path is chosen by the model's dialect, not by the row, so the rows must
// come from a statement of that dialect.
RecordDecoder::RecordDecoder(const common::sql::Row& first, const ModelDefinition& model)
    : sqlite_(model.dialect == DatabaseDialect::Sqlite) {
  columns_.reserve(static_cast<std::size_t>(first.size()));
  for (int i = 0; i < first.size(); ++i) {
    const std::string_view name = first.name(i);
    columns_.push_back(Column{i, core::SharedText(name), model.field_by_name(name)});
  }
  // The sort must be stable: equal names stay in column order, so the last of a run is the latest
  // column, which the loop below relies on. Columns id, name, id at 0, 1, 2 sort to id(0), id(2),
  // name(1), and id(2) and name(1) are kept.
  std::stable_sort(columns_.begin(), columns_.end(),
                   [](const Column& a, const Column& b) { return a.key.view() < b.key.view(); });
  // A later column of one name replaces an earlier one.
  std::vector<Column> kept;
  kept.reserve(columns_.size());
  for (std::size_t i = 0; i < columns_.size(); ++i) {
    // Compares with the next entry, which has not been moved from yet; an entry is moved only
    // after its own comparison.
    if (i + 1 < columns_.size() && columns_[i].key.view() == columns_[i + 1].key.view()) continue;
    kept.push_back(std::move(columns_[i]));
  }
  columns_ = std::move(kept);
}

// Uses the positions found in the first row, so `row` must have the same column layout. Entries
// are built in ascending key order without duplicates, as columns_ holds them.
core::ValueMap RecordDecoder::decode(const common::sql::Row& row) const {
  std::vector<core::ValueMap::Entry> entries;
  entries.reserve(columns_.size());
  for (const Column& c : columns_) {
    if (sqlite_) {
      ValueCapture one;
      emit_sqlite_value(row, c.index, c.field, one);
      entries.emplace_back(c.key, std::move(one.value));
      continue;
    }
    entries.emplace_back(c.key, c.field ? decode_field_value(row, c.index, c.field->field_type)
                                        : decode_row_value(row, c.index));
  }
  return core::ValueMap::from_entries(std::move(entries));
}

// The views refer to keys held by the decoder and must not be used after it is gone.
std::vector<std::string_view> RecordDecoder::keys() const {
  std::vector<std::string_view> out;
  out.reserve(columns_.size());
  for (const Column& c : columns_) out.push_back(c.key.view());
  return out;
}

std::vector<int> RecordDecoder::columns() const {
  std::vector<int> out;
  out.reserve(columns_.size());
  for (const Column& c : columns_) out.push_back(c.index);
  return out;
}

// Makes the same three-way choice as decode() and walks columns_ in the same order as keys(), so
// values line up with keys by position. A change to the choice in one of the two must be made in
// the other.
void RecordDecoder::emit(const common::sql::Row& row, common::sql::RowSink& sink) const {
  for (const Column& c : columns_) {
    if (sqlite_) {
      emit_sqlite_value(row, c.index, c.field, sink);
    } else if (c.field) {
      emit_field_value(row, c.index, c.field->field_type, sink);
    } else {
      emit_column_value(row, c.index, sink);
    }
  }
  sink.end_row();
}

bool needs_read_classification(const ModelDefinition& model) {
  for (const auto& f : model.fields) {
    const auto level = f.effective_classification ? f.effective_classification : f.classification;
    // A field with a level is judged by that level alone; the exemptions for keys, automatic and
    // soft-delete fields apply only when there is none.
    if (level) {
      if (*level != DataClassification::Public) return true;
    } else if (!f.primary_key && !f.auto_managed && !f.soft_delete) {
      return true;
    }
  }
  return false;
}

core::ValueMap mask_decoded_record(const ModelDefinition& model, core::ValueMap record,
                                   const classification::ReadContext& caller) {
  // Skips the conversion to a Value and back when no field could be masked.
  if (!needs_read_classification(model)) return record;
  core::Value masked = classification::apply_read_classification(model, core::Value(std::move(record)), caller);
  if (auto* m = masked.as_object()) return *m;
  // If the result is not an object the caller gets an empty record, not the unmasked one, which
  // was moved away above.
  return {};
}

core::ValueMap mask_decoded_record(const ModelDefinition& model, core::ValueMap record) {
  // The clearance is captured here, on the calling thread; work handed to another thread should
  // capture it beforehand and use the other overload.
  return mask_decoded_record(model, std::move(record), classification::capture_read_context());
}

core::Value apply_read_classification(const ModelDefinition& model, const core::Value& record,
                                      const classification::ReadContext& caller) {
  return classification::apply_read_classification(model, record, caller);
}

core::Value now_rfc3339_value() { return now_timestamp_value(); }

}  // namespace quorvel::zantoria::express
