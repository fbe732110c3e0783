/*
 * Turns one worksheet of a file into a map with the keys data, headers, row_count and sheet_names.
 * read_spreadsheet runs as a straight line of stages, and a failure in one returns a NodeError
 * before the next begins. A cell leaves by one of two routes, as a typed value in a row object or
 * as text in the header list. The range parser yields zero-based bounds that index the used area
 * directly, and it relies on the single-reference parser for both of its sides. No state outlives
 * a call.
 */
#include "nodes/file/spreadsheet/read_spreadsheet.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <charconv>

#include "common/float_text.hpp"
#include "common/white_space.hpp"
#include "nodes/file/file_support.hpp"
#include "nodes/file/spreadsheet/workbook.hpp"

namespace quorvel::nodes::file::spreadsheet {

namespace {

using core::NodeError;
using core::Value;
using core::ValueMap;

NodeError bad_reference(std::string_view got) {
  return NodeError::invalid_input("range", "valid cell reference (e.g. A1)", std::string(got));
}

// Keeps numbers and booleans typed and turns the other non-empty kinds into text. The prefix on
// errors keeps an error cell apart from a text cell: kind name Div0 comes out as "#ERROR: Div0".
Value cell_value(const Cell& c) {
  switch (c.kind) {
    case Cell::Kind::Empty:
      return Value();
    case Cell::Kind::Float:
      return Value(c.number);
    case Cell::Kind::Bool:
      return Value(c.number != 0);
    case Cell::Kind::Text:
    case Cell::Kind::IsoText:
      return Value(c.text);
    case Cell::Kind::DateTime:
      // A date leaves as the text of its serial day count: 45292.5 gives the string "45292.5",
      // while a Float of the same value stays a number.
      return Value(float_display(c.number));
    case Cell::Kind::Error:
      return Value("#ERROR: " + c.text);
  }
  return Value();
}

// Unlike cell_value, this yields text for every kind, and an error cell contributes its bare kind
// name without the prefix.
std::string header_text(const Cell& c, std::size_t i) {
  std::string text;
  switch (c.kind) {
    case Cell::Kind::Empty:
      break;
    case Cell::Kind::Float:
    case Cell::Kind::DateTime:
      text = float_display(c.number);
      break;
    case Cell::Kind::Bool:
      text = c.number != 0 ? "true" : "false";
      break;
    case Cell::Kind::Text:
    case Cell::Kind::IsoText:
    case Cell::Kind::Error:
      text = c.text;
      break;
  }
  // Covers both an empty cell and a text cell holding "". The index counts from 0, so a blank
  // third column becomes "col_2".
  if (text.empty()) text = "col_" + std::to_string(i);
  return text;
}

core::Array name_values(const std::vector<std::string>& names) {
  core::Array out;
  out.reserve(names.size());
  for (const std::string& n : names) out.push_back(Value(n));
  return out;
}

}  // namespace

std::string float_display(double v) { return common::shortest_float(v); }

Result<std::pair<std::uint64_t, std::uint64_t>, NodeError> parse_cell_reference(std::string_view text) {
  const std::string_view t = common::trim_white_space(text);
  std::uint64_t col = 0;
  std::string digits;
  bool letters = false;
  for (char ch : t) {
    if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
    if (ch >= 'A' && ch <= 'Z') {
      const std::uint64_t d = static_cast<std::uint64_t>(ch - 'A' + 1);
      // A column past 64 bits names no cell any sheet can have.
      if (col > (UINT64_MAX - d) / 26) return Err(bad_reference(t));
      // Base 26 with digits 1 to 26 and no zero: "AB" gives 1 * 26 + 2 = 28, returned below as
      // zero-based column 27.
      col = col * 26 + d;
      letters = true;
    } else if (ch >= '0' && ch <= '9') {
      digits += ch;
    } else {
      return Err(bad_reference(t));
    }
  }
  // Both parts are required, so whole-column ranges such as "A:C" are refused. Having seen a
  // letter also means col is at least 1, so the subtraction at the end cannot wrap.
  if (!letters || digits.empty()) return Err(bad_reference(t));
  std::uint64_t row = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), row);
  // Only digits were collected, so a failure here means the number does not fit 64 bits.
  if (ec != std::errc() || end != digits.data() + digits.size()) {
    return Err(NodeError::invalid_input("range", "valid row number", digits));
  }
  // Rows count from 1; row 0 would wrap to the last row of 64 bits.
  if (row == 0) return Err(bad_reference(t));
  return std::make_pair(row - 1, col - 1);
}

Result<CellRange, NodeError> parse_cell_range(std::string_view text) {
  const std::size_t colon = text.find(':');
  // Exactly one colon is accepted; a single cell has to be written as "A1:A1".
  if (colon == std::string_view::npos || text.find(':', colon + 1) != std::string_view::npos) {
    return Err(NodeError::invalid_input("range", "format like A1:D10", std::string(text)));
  }
  auto start = parse_cell_reference(text.substr(0, colon));
  if (!start) return Err(std::move(start).error());
  auto end = parse_cell_reference(text.substr(colon + 1));
  if (!end) return Err(std::move(end).error());
  // An end column just before the start selects no cells; further back it
  // is a mistake worth naming rather than a slice with its ends crossed.
  if (end->second + 1 < start->second) {
    // "D1:B5" ends here because 1 + 1 < 3, while "C1:B5" passes because 1 + 1 equals 2.
    return Err(NodeError::invalid_input("range", "end column not before start column", std::string(text)));
  }
  // Row order is not checked: "A5:B2" gives rows 4 to 1, and the row loop in read_spreadsheet then
  // selects nothing.
  return CellRange{start->first, start->second, end->first, end->second};
}

Result<ValueMap, NodeError> read_spreadsheet(const SheetRequest& req) {
  struct stat st {};
  if (::stat(req.path.c_str(), &st) != 0) {
    return Err(failed_with("cannot access file '" + req.path + "': ", os_error_text(errno)));
  }
  // Comes before the open, so an oversized file is never parsed. A file of exactly the limit
  // passes.
  if (static_cast<std::uint64_t>(st.st_size) > req.max_file_size_bytes) {
    return Err(file_size_limit(req.max_file_size_bytes));
  }
  auto opened = open_workbook(req.path, req.max_file_size_bytes);
  if (!opened) return Err(failed_with("failed to open workbook '" + req.path + "': ", std::move(opened).error()));
  Workbook& wb = **opened;
  // A reference into the workbook's own list, read again when the result is built, so `opened`
  // must stay alive until the end.
  const std::vector<std::string>& names = wb.sheet_names();
  if (names.empty()) return Err(NodeError::execution_failed("workbook '" + req.path + "' contains no sheets"));

  // The first sheet is the default. When a request carries both a name and an index, the name wins
  // and the index is not even checked.
  std::string sheet = names.front();
  if (req.sheet_name) {
    if (std::find(names.begin(), names.end(), *req.sheet_name) == names.end()) {
      std::string all;
      for (const std::string& n : names) all += (all.empty() ? "" : ", ") + n;
      return Err(NodeError::invalid_input("sheet_name", "one of: " + all, *req.sheet_name));
    }
    sheet = *req.sheet_name;
  } else if (req.sheet_index) {
    if (*req.sheet_index >= names.size()) {
      return Err(NodeError::invalid_input("sheet_index", "index < " + std::to_string(names.size()),
                                          std::to_string(*req.sheet_index)));
    }
    sheet = names[static_cast<std::size_t>(*req.sheet_index)];
  }

  auto read = wb.read_sheet(sheet);
  if (!read) return Err(failed_with("failed to read sheet '" + sheet + "': ", std::move(read).error()));
  UsedArea area = std::move(read).value();

  if (req.range) {
    auto range = parse_cell_range(*req.range);
    if (!range) return Err(std::move(range).error());
    UsedArea kept;
    // A start row past the area, or an end row before the start row, gives no turns and leaves
    // `kept` empty.
    for (std::uint64_t i = range->start_row; i <= range->end_row && i < area.size(); ++i) {
      std::vector<Cell>& row = area[static_cast<std::size_t>(i)];
      const std::uint64_t n = row.size();
      const std::uint64_t from = std::min(range->start_col, n);
      // Clips the columns to the row. With 5 cells and C to J, from is 2 and to is min(10, 5) = 5,
      // so three cells stay. The outer max keeps to from falling below from when the range is
      // reversed by one column. A range wholly to the right leaves rows without cells, which still
      // count as rows.
      const std::uint64_t to = std::max(from, std::min(range->end_col == UINT64_MAX ? n : range->end_col + 1, n));
      kept.emplace_back(std::make_move_iterator(row.begin() + static_cast<std::ptrdiff_t>(from)),
                        std::make_move_iterator(row.begin() + static_cast<std::ptrdiff_t>(to)));
    }
    area = std::move(kept);
  }

  ValueMap out;
  // The result has the same four keys as a filled sheet, so callers need no special case.
  if (area.empty()) {
    out.insert("data", Value(core::Array{}));
    out.insert("headers", Value(core::Array{}));
    out.insert("row_count", Value(std::int64_t{0}));
    out.insert("sheet_names", Value(name_values(names)));
    return out;
  }

  std::vector<std::string> headers;
  std::size_t first_data = 0;
  // The first row is consumed as headers, after any range was applied. A sheet with just that row
  // gives headers, no data and a row_count of 0.
  if (req.has_header) {
    for (std::size_t i = 0; i < area.front().size(); ++i) headers.push_back(header_text(area.front()[i], i));
    first_data = 1;
  } else {
    std::size_t width = 0;
    for (const auto& row : area) width = std::max(width, row.size());
    for (std::size_t i = 0; i < width; ++i) headers.push_back("col_" + std::to_string(i));
  }
  std::vector<core::SharedText> keys;
  keys.reserve(headers.size());
  for (const std::string& h : headers) keys.emplace_back(std::string_view(h));

  core::Array data;
  data.reserve(area.size() - first_data);
  for (std::size_t r = first_data; r < area.size(); ++r) {
    const std::vector<Cell>& row = area[r];
    ValueMap obj;
    // Every object gets an entry for each key; a row shorter than the header list is filled with
    // empty values.
    for (std::size_t i = 0; i < keys.size(); ++i) obj.insert(keys[i], i < row.size() ? cell_value(row[i]) : Value());
    data.push_back(Value(std::move(obj)));
  }
  core::Array header_values;
  for (const core::SharedText& k : keys) header_values.push_back(Value(k));
  // Taken before `data` is moved into the result on the next line.
  const auto count = static_cast<std::int64_t>(data.size());
  out.insert("data", Value(std::move(data)));
  out.insert("headers", Value(std::move(header_values)));
  out.insert("row_count", Value(count));
  out.insert("sheet_names", Value(name_values(names)));
  return out;
}

}  // namespace quorvel::nodes::file::spreadsheet
