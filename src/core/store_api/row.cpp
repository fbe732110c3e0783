/*
 * Keeps a row as a vector of name and cell pairs and searches it front to back, so a lookup costs
 * time linear in the number of columns. Writes end in set, which keeps names unique, and typed
 * reads start at find. optional_text and optional_int64 do the type checks; text and int64 build
 * on them by refusing NULL, and int32 builds on int64 by adding a range check. Failures are
 * returned as ColumnError values.
 */
#include "core/store_api/row.hpp"

#include <limits>

namespace quorvel::core {
namespace {

// The case numbers are positions in the Cell variant, so reordering its alternatives would
// mislabel values here without a compile error.
std::string_view type_name(const Cell& cell) {
  switch (cell.index()) {
    case 0: return "null";
    case 1: return "integer";
    case 2: return "real";
    case 3: return "text";
    default: return "blob";
  }
}

ColumnError wrong_type(std::string_view expected, const Cell& found) {
  std::string m = "invalid column type: expected ";
  m += expected;
  m += ", found ";
  m += type_name(found);
  return ColumnError{std::move(m)};
}

ColumnError no_such_column() { return ColumnError{"no such column"}; }
ColumnError unexpected_null() { return ColumnError{"unexpected NULL value"}; }

}  // namespace

Row& Row::set(std::string name, Cell value) {
  for (auto& column : columns_) {
    if (column.first == name) {
      // Overwriting in place keeps the column's first position: setting a, b, then a again leaves
      // the order a, b. Row equality compares the vectors, so that order counts.
      column.second = std::move(value);
      return *this;
    }
  }
  columns_.emplace_back(std::move(name), std::move(value));
  return *this;
}

Row& Row::set_optional(std::string name, std::optional<std::string> value) {
  if (!value) return set_null(std::move(name));
  return set(std::move(name), Cell(std::move(*value)));
}

Row& Row::set_optional(std::string name, std::optional<std::int64_t> value) {
  if (!value) return set_null(std::move(name));
  return set(std::move(name), Cell(*value));
}

const Cell* Row::find(std::string_view name) const noexcept {
  for (const auto& column : columns_) {
    if (column.first == name) return &column.second;
  }
  return nullptr;
}

Result<std::optional<std::string>, ColumnError> Row::optional_text(std::string_view name) const {
  const Cell* cell = find(name);
  // A missing column is an error even for the optional accessors; an empty optional means the
  // column exists and holds NULL.
  if (cell == nullptr) return Err(no_such_column());
  if (std::holds_alternative<std::monostate>(*cell)) return std::optional<std::string>();
  if (const auto* s = std::get_if<std::string>(cell)) return std::optional<std::string>(*s);
  return Err(wrong_type("text", *cell));
}

Result<std::string, ColumnError> Row::text(std::string_view name) const {
  QV_TRY_ASSIGN(auto value, optional_text(name));
  if (!value) return Err(unexpected_null());
  return std::move(*value);
}

Result<std::optional<std::int64_t>, ColumnError> Row::optional_int64(std::string_view name) const {
  const Cell* cell = find(name);
  if (cell == nullptr) return Err(no_such_column());
  if (std::holds_alternative<std::monostate>(*cell)) return std::optional<std::int64_t>();
  if (const auto* i = std::get_if<std::int64_t>(cell)) return std::optional<std::int64_t>(*i);
  return Err(wrong_type("integer", *cell));
}

Result<std::int64_t, ColumnError> Row::int64(std::string_view name) const {
  QV_TRY_ASSIGN(auto value, optional_int64(name));
  if (!value) return Err(unexpected_null());
  return *value;
}

Result<std::int32_t, ColumnError> Row::int32(std::string_view name) const {
  QV_TRY_ASSIGN(std::int64_t value, int64(name));
  // The comparison is made in 64 bits, before narrowing could lose the high bits: 2147483647
  // passes and 2147483648 is refused.
  if (value < std::numeric_limits<std::int32_t>::min() || value > std::numeric_limits<std::int32_t>::max()) {
    return Err(ColumnError{"integer " + std::to_string(value) + " out of range for a 32-bit column"});
  }
  return static_cast<std::int32_t>(value);
}

}  // namespace quorvel::core
