// Row: one database row as the record codecs see it, whatever the back end.
//
// A SQL layer fills a Row with the columns of a query result by name; the
// record codecs (ExecutionRecord::from_row, DeadLetterEntry::from_row) read it
// back through the typed accessors, whose errors name what went wrong with the
// value (the codec adds the column name). A Row is a plain value type.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "common/result.hpp"

namespace quorvel::core {

// A binary column value (BLOB / BYTEA).
struct Blob {
  std::string bytes;
  friend bool operator==(const Blob&, const Blob&) = default;
};

// One column value; monostate is SQL NULL.
using Cell = std::variant<std::monostate, std::int64_t, double, std::string, Blob>;

// Why a column accessor could not give the wanted type, e.g.
// "invalid column type: expected integer, found text".
struct ColumnError {
  std::string message;
  const std::string& to_string() const noexcept { return message; }
};

// The value of a typed accessor, or its error in a record codec's own error
// type: make_error("column <name>: <accessor error>").
template <class T, class MakeError>
auto column_value(Result<T, ColumnError> r, std::string_view name, MakeError&& make_error)
    -> Result<T, std::invoke_result_t<MakeError&, std::string>> {
  if (!r) return Err(make_error("column " + std::string(name) + ": " + r.error().message));
  return std::move(r).value();
}

class Row {
 public:
  using Column = std::pair<std::string, Cell>;

  Row() = default;

  // Sets the named column, replacing an earlier value of the same name.
  Row& set(std::string name, Cell value);
  Row& set_null(std::string name) { return set(std::move(name), std::monostate{}); }
  // Nullopt is stored as NULL.
  Row& set_optional(std::string name, std::optional<std::string> value);
  Row& set_optional(std::string name, std::optional<std::int64_t> value);

  // The named column's value, or nullptr when the row has no such column.
  const Cell* find(std::string_view name) const noexcept;
  // Columns in the order they were first set.
  const std::vector<Column>& columns() const noexcept { return columns_; }

  // Typed accessors. A missing column, NULL where a value is required, a value
  // of another type, or an integer out of the target range is an error.
  Result<std::string, ColumnError> text(std::string_view name) const;
  Result<std::optional<std::string>, ColumnError> optional_text(std::string_view name) const;
  Result<std::int64_t, ColumnError> int64(std::string_view name) const;
  Result<std::optional<std::int64_t>, ColumnError> optional_int64(std::string_view name) const;
  Result<std::int32_t, ColumnError> int32(std::string_view name) const;

  friend bool operator==(const Row&, const Row&) = default;

 private:
  std::vector<Column> columns_;
};

}  // namespace quorvel::core
