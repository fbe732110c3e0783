// One worksheet of a workbook file as row objects: the size check, the
// choice of sheet, the cell range (counted from the used area's top-left
// cell), the headers and the cell conversion. Synchronous; meant for the
// blocking pool. Reentrant.
//
// Every number comes out as a Float in all formats (30 reads 30.0), so one
// sheet saved two ways gives the same rows; XLS dates come as libfreexl's
// text, not serial numbers. A row 0, a column past 64 bits and a column
// range reversed by more than one column are InvalidInput on "range".
// XLSB compact cell records (types 12-18) are refused, not guessed at, so
// such a sheet fails rather than comes out with cells misplaced.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.hpp"
#include "core/node/node_error.hpp"
#include "core/value/value.hpp"

namespace quorvel::nodes::file::spreadsheet {

struct SheetRequest {
  std::string path;
  bool has_header = true;
  std::optional<std::string> sheet_name;
  std::optional<std::uint64_t> sheet_index;
  std::optional<std::string> range;
  std::uint64_t max_file_size_bytes = 104857600;
};

struct CellRange {
  std::uint64_t start_row, start_col, end_row, end_col;
};

Result<core::ValueMap, core::NodeError> read_spreadsheet(const SheetRequest& request);

// "A1:D10" (each side trimmed, letters of either case). A column that does
// not fit 64 bits or a row number 0 is not a valid reference; a column
// range reversed by more than one column is refused.
Result<CellRange, core::NodeError> parse_cell_range(std::string_view text);
// "D10" to zero-based (row, column).
Result<std::pair<std::uint64_t, std::uint64_t>, core::NodeError> parse_cell_reference(std::string_view text);

// The shortest decimal text that reads back as `v`, never an exponent, no
// fraction for whole numbers (2.0 gives "2", 1e23 a 1 and 23 zeros):
// common::shortest_float.
std::string float_display(double v);

}  // namespace quorvel::nodes::file::spreadsheet
