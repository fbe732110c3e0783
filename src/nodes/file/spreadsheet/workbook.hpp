// The workbook readers behind ExcelReaderNode: one interface over XLSX
// (with XLSM and XLAM), XLS, XLSB and ODS files, giving the sheet names in
// workbook order and one sheet at a time as its used area.
//
// Files come from users, so every reader is bounded: a zip-based workbook
// may unpack to at most kUnpackFactor times the node's file-size limit in
// all, hold at most kMaxZipEntries entries, and nest its sheet XML at most
// kMaxXmlDepth deep; a used area holds at most kMaxUsedCells cells. Past a
// bound the open or the sheet read fails with a plain text, never a crash.
//
// Numbers come out as floats in every format (the formats disagree on
// which numbers are integers, and a reader that guessed would give different
// rows for the same sheet saved two ways); numbers formatted as dates or
// times come out as their serial day count.
//
// A Workbook is used by one thread at a time; distinct workbooks are
// independent.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"

namespace quorvel::nodes::file::spreadsheet {

inline constexpr std::uint64_t kUnpackFactor = 8;
inline constexpr std::size_t kMaxZipEntries = 10000;
inline constexpr int kMaxXmlDepth = 64;
inline constexpr std::uint64_t kMaxUsedCells = std::uint64_t{1} << 24;

struct Cell {
  enum class Kind : std::uint8_t { Empty, Float, Text, Bool, DateTime, IsoText, Error };
  Kind kind = Kind::Empty;
  double number = 0;  // Float, DateTime; Bool as 0 or 1
  std::string text;   // Text, IsoText; Error: the kind name (Div0, NA, ...)

  static Cell of_number(double v) { return Cell{Kind::Float, v, {}}; }
  static Cell of_text(std::string t) { return Cell{Kind::Text, 0, std::move(t)}; }
};

// The smallest rectangle holding every non-empty cell, rows of equal length.
using UsedArea = std::vector<std::vector<Cell>>;

class Workbook {
 public:
  virtual ~Workbook() = default;
  virtual const std::vector<std::string>& sheet_names() const = 0;
  // The used area of the sheet named `name` (one of sheet_names()).
  virtual Result<UsedArea, std::string> read_sheet(const std::string& name) = 0;
};

// Opens the workbook at `path`, by its exact extension ("xls", "xla";
// "xlsx", "xlsm", "xlam"; "xlsb"; "ods"), else trying XLS, XLSX, XLSB and
// ODS in turn ("Cannot detect file format" when none opens). `size_limit`
// is the node's file-size limit, the base of the unpacked-size bound.
Result<std::unique_ptr<Workbook>, std::string> open_workbook(const std::string& path, std::uint64_t size_limit);

// Readers per format (also used by the detection above).
Result<std::unique_ptr<Workbook>, std::string> open_xlsx(const std::string& path, std::uint64_t size_limit);
Result<std::unique_ptr<Workbook>, std::string> open_xls(const std::string& path);
Result<std::unique_ptr<Workbook>, std::string> open_xlsb(const std::string& path, std::uint64_t size_limit);
Result<std::unique_ptr<Workbook>, std::string> open_ods(const std::string& path, std::uint64_t size_limit);

// Collects cells at (row, column) and lays them out as the used area.
class AreaBuilder {
 public:
  // Err when the rectangle grows past kMaxUsedCells.
  Result<void, std::string> put(std::uint64_t row, std::uint64_t col, Cell cell);
  Result<UsedArea, std::string> finish();

 private:
  struct Placed {
    std::uint64_t row, col;
    Cell cell;
  };
  std::vector<Placed> cells_;
  std::uint64_t min_row_ = UINT64_MAX, max_row_ = 0, min_col_ = UINT64_MAX, max_col_ = 0;
};

// Excel's error literal ("#DIV/0!") to its kind name ("Div0"); "" if unknown.
std::string_view error_kind_name(std::string_view literal);

// Whether an Excel number format code shows a date or a time.
bool format_code_is_date(std::string_view code);
bool builtin_format_is_date(std::uint32_t id);

}  // namespace quorvel::nodes::file::spreadsheet
