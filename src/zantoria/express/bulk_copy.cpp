/*
 * Prepares a bulk insert for PostgreSQL's COPY: the rows become COPY text for a temporary staging
 * table, and an INSERT ... SELECT moves them into the real one. Both entry points plan the
 * columns, feed each cell to a CopyRows, and call finish once the last row is written, because the
 * staging types depend on the values seen. An empty optional is not an error; it says the batch
 * cannot go by COPY. The statements build on each other: create the staging table, copy, insert,
 * then clear.
 */
#include "zantoria/express/bulk_copy.hpp"

#include <array>
#include <cstdint>
#include <variant>
#include <vector>

#include "common/hash.hpp"
#include "common/overloaded.hpp"
#include "zantoria/express/bulk_statements.hpp"
#include "zantoria/express/sql_text.hpp"
#include "zantoria/statement/parameter_binding.hpp"

namespace quorvel::zantoria::express {

namespace {

// The staging column type of a value bound as SqlParam alternative `kind`;
// empty for a text, which the server reads as the column it goes to.
std::string_view staging_type(std::size_t kind) {
  // Indexed by the position of the alternative in SqlParam, so the order must follow the variant.
  // An alternative added at the end without an entry here would get an empty name and be treated
  // like text.
  static constexpr std::array<std::string_view, std::variant_size_v<SqlParam>> kTypes = {
      "", "bool", "int2", "int4", "int8", "float8", "", "bytea"};
  return kTypes[kind];
}

// Marks a column that has shown no value other than null so far.
constexpr std::size_t kUnset = static_cast<std::size_t>(-1);
constexpr std::size_t kTextKind = 6;
// Stops the build if the alternatives are reordered and the index above no longer means text.
static_assert(std::is_same_v<std::variant_alternative_t<kTextKind, SqlParam>, TextParam>);

// Writes one bound value; false when COPY cannot carry it (a NUL in a text).
bool write_param(const SqlParam& param, common::sql::CopyText& rows) {
  return std::visit(common::Overloaded{
                        [&](const NullParam&) { rows.null(); return true; },
                        [&](bool b) { rows.boolean(b); return true; },
                        [&](std::int16_t v) { rows.integer(v); return true; },
                        [&](std::int32_t v) { rows.integer(v); return true; },
                        [&](std::int64_t v) { rows.integer(v); return true; },
                        [&](double v) { rows.real(v); return true; },
                        [&](const TextParam& p) { return rows.text(p.text.view()); },
                        [&](const BytesParam& p) { rows.bytes(p.bytes.view()); return true; },
                    },
                    param);
}

// The values of a batch's rows, column by column: the COPY's text, and the
// one kind each column binds as (a column whose values bind as two kinds
// has no staging type that reads both as the INSERT would).
struct CopyRows {
  // Reserves 16 per cell in advance: 1000 rows of 5 columns reserve 80000.
  explicit CopyRows(std::size_t width, std::size_t count) : kinds(width, kUnset) { out.rows.reserve(count * width * 16); }

  // False when the batch cannot go by COPY.
  bool put(std::size_t column, const SqlParam& param) {
    // A null fits any column type, so it neither fixes nor contradicts the column's kind.
    if (!std::holds_alternative<NullParam>(param) && !of_kind(column, param.index())) return false;
    return write_param(param, out.rows);
  }
  bool put_text(std::size_t column, std::string_view text) { return of_kind(column, kTextKind) && out.rows.text(text); }
  bool of_kind(std::size_t column, std::size_t kind) {
    // The first value that is not null decides the kind. An int4 followed by an int8 in the same
    // column returns false, and the batch is given up.
    if (kinds[column] == kUnset) kinds[column] = kind;
    return kinds[column] == kind;
  }

  // The statements around the rows, once they are all written.
  std::optional<BulkCopy> finish(const BulkInsertPlan& plan) &&;

  BulkCopy out;
  std::vector<std::size_t> kinds;
};

// Callable only on an expiring CopyRows, since it moves the result out.
std::optional<BulkCopy> CopyRows::finish(const BulkInsertPlan& plan) && {
  std::string shape;
  for (std::size_t c = 0; c < plan.columns.size(); ++c) {
    const BulkInsertColumn& col = plan.columns[c];
    // A column of nulls alone is staged like text, which lets it take the target column's own
    // type.
    const std::size_t kind = kinds[c] == kUnset ? kTextKind : kinds[c];
    std::string_view type = staging_type(kind);
    // A placeholder ending in "::uuid" makes the staging column uuid. Such a cast is honoured only
    // for text values; another kind gives up on COPY.
    if (const auto cast = col.placeholder.find("::"); cast != std::string::npos) {
      if (kind != kTextKind) return std::nullopt;
      type = std::string_view(col.placeholder).substr(cast + 2);
    }
    if (c) shape += ", ";
    if (type.empty()) {
      // Selecting the target column itself gives the staging column the same type.
      shape += col.quoted;
    } else {
      shape += "NULL::";
      shape += type;
      shape += " AS ";
      shape += col.quoted;
    }
  }
  // The SELECT serves only to describe columns; WITH NO DATA keeps it from copying rows.
  shape = "SELECT " + shape + " FROM " + plan.table + " WITH NO DATA";
  // The name is a hash of the shape, so batches of one shape reuse a session's staging table and
  // other shapes get their own. Eight bytes become 16 hex digits, well within PostgreSQL's limit
  // for names.
  const std::string staging = "pg_temp.qv_bulk_" + common::hex_encode([&] {
    const std::uint64_t h = common::fnv1a64(shape);
    std::string bytes(8, '\0');
    // Highest byte first: i = 0 shifts by 56 and i = 7 by 0.
    for (int i = 0; i < 8; ++i) bytes[i] = static_cast<char>(h >> (56 - 8 * i));
    return bytes;
  }());
  // The rows vanish at commit but the table stays for the session, which is why IF NOT EXISTS is
  // needed.
  out.create_staging = "CREATE TEMP TABLE IF NOT EXISTS " + staging + " ON COMMIT DELETE ROWS AS " + shape;
  out.copy = "COPY " + staging + " (" + plan.column_list + ") FROM STDIN";
  out.insert = "INSERT INTO " + plan.table + " (" + plan.column_list + ") SELECT " + plan.column_list + " FROM " + staging;
  out.clear_staging = "TRUNCATE " + staging;
  // `out` is a member, not a local, so it would be copied without the explicit move.
  return std::move(out);
}

}  // namespace

Result<std::optional<BulkCopy>, ZantoriaError> build_bulk_copy(const ModelDefinition& model, const core::Value* items,
                                                              std::size_t count) {
  QV_TRY_ASSIGN(BulkInsertPlan plan, plan_bulk_insert(model, items, count, std::nullopt));
  if (plan.columns.empty()) return std::optional<BulkCopy>();
  CopyRows copy(plan.columns.size(), count);
  core::Value now;
  for (std::size_t row = 0; row < count; ++row) {
    const core::ValueMap& item = *items[row].as_object();
    for (std::size_t c = 0; c < plan.columns.size(); ++c) {
      const BulkInsertColumn& col = plan.columns[c];
      QV_TRY_ASSIGN(const core::Value* v, bulk_row_value(model, col, item, now));
      if (v == nullptr) {
        // Written directly, leaving the column's kind unset.
        copy.out.rows.null();
      } else if (!copy.put(c, json_value_param(*v, col.hint, model.dialect))) {
        return std::optional<BulkCopy>();
      }
    }
    copy.out.rows.end_row();
  }
  return std::move(copy).finish(plan);
}

Result<std::optional<BulkCopy>, ZantoriaError> build_bulk_copy(const ModelDefinition& model,
                                                              const BulkRecords& records) {
  QV_TRY_ASSIGN(BulkInsertPlan plan, plan_bulk_insert(model, records, std::nullopt));
  if (plan.columns.empty()) return std::optional<BulkCopy>();
  QV_TRY_ASSIGN(const std::vector<InsertCell> cells, flat_insert_cells(model, plan, records));
  const std::size_t width = plan.columns.size();
  const std::size_t count = records.size();
  CopyRows copy(width, count);
  for (std::size_t row = 0; row < count; ++row) {
    for (std::size_t c = 0; c < width; ++c) {
      const BulkInsertColumn& col = plan.columns[c];
      // Cells lie row after row: with a width of 3, row 2 and column 1 is cell 7.
      const InsertCell& cell = cells[row * width + c];
      bool written = true;
      if (cell.text != nullptr) {
        // The length is passed along, so the text needs no terminator.
        written = copy.put_text(c, std::string_view(cell.text, cell.size));
      } else if (col.timestamp) {
        written = copy.put(c, json_value_param(now_timestamp_value(), col.hint, model.dialect));
      } else if (cell.value != nullptr) {
        written = copy.put(c, json_value_param(*cell.value, col.hint, model.dialect));
      } else {
        copy.out.rows.null();
      }
      if (!written) return std::optional<BulkCopy>();
    }
    copy.out.rows.end_row();
  }
  return std::move(copy).finish(plan);
}

}  // namespace quorvel::zantoria::express
