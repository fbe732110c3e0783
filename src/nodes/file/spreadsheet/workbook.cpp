/*
 * Holds what the workbook readers have in common: laying out cells, judging number formats and
 * error literals, and picking a reader for a path. A reader feeds non-empty cells to AreaBuilder
 * in any order, then calls finish once to get the rectangle. Between those calls the builder keeps
 * the placed cells and the running row and column extremes.
 */
#include "nodes/file/spreadsheet/workbook.hpp"

#include <algorithm>
#include <array>
#include <utility>

namespace quorvel::nodes::file::spreadsheet {

Result<void, std::string> AreaBuilder::put(std::uint64_t row, std::uint64_t col, Cell cell) {
  // Dropped before the extremes are touched, so blank cells around the data do not widen the area.
  if (cell.kind == Cell::Kind::Empty) return {};
  const std::uint64_t r0 = std::min(min_row_, row), r1 = std::max(max_row_, row);
  const std::uint64_t c0 = std::min(min_col_, col), c1 = std::max(max_col_, col);
  // (r1 - r0 + 1) * (c1 - c0 + 1) without overflow.
  const std::uint64_t h = r1 - r0, w = c1 - c0;
  // The first two tests keep h and w below 2^24, so the product stays within 2^48. Distance
  // counts, not the number of cells: (0,0) and (4096,4096) alone span 4097 * 4097 cells and are
  // refused.
  if (h >= kMaxUsedCells || w >= kMaxUsedCells || (h + 1) * (w + 1) > kMaxUsedCells) {
    return Err("used area larger than " + std::to_string(kMaxUsedCells) + " cells");
  }
  // Stored only after the check, so a refused cell leaves the builder as it was.
  min_row_ = r0, max_row_ = r1, min_col_ = c0, max_col_ = c1;
  cells_.push_back(Placed{row, col, std::move(cell)});
  return {};
}

Result<UsedArea, std::string> AreaBuilder::finish() {
  UsedArea area;
  // With no cells the extremes still hold their start values, and the sizes below would wrap to 2.
  if (cells_.empty()) return area;
  const std::size_t width = static_cast<std::size_t>(max_col_ - min_col_ + 1);
  area.resize(static_cast<std::size_t>(max_row_ - min_row_ + 1));
  for (auto& row : area) row.resize(width);
  // Later cells at the same position replace earlier ones, as a reader that
  // overwrote in place would.
  for (Placed& p : cells_) area[p.row - min_row_][p.col - min_col_] = std::move(p.cell);
  cells_.clear();
  return area;
}

std::string_view error_kind_name(std::string_view literal) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 8> kNames{{
      {"#DIV/0!", "Div0"},
      {"#N/A", "NA"},
      {"#NAME?", "Name"},
      {"#NULL!", "Null"},
      {"#NUM!", "Num"},
      {"#REF!", "Ref"},
      {"#VALUE!", "Value"},
      {"#GETTING_DATA", "GettingData"},
  }};
  for (const auto& [lit, name] : kNames) {
    if (lit == literal) return name;
  }
  return {};
}

bool builtin_format_is_date(std::uint32_t id) {
  return (id >= 14 && id <= 22) || (id >= 27 && id <= 36) || (id >= 45 && id <= 47) || (id >= 50 && id <= 58);
}

bool format_code_is_date(std::string_view code) {
  // Only the first section decides; quoted text, escaped characters and
  // bracketed parts ([Red], [$-409]) are not format letters, but elapsed
  // time ([h], [mm], [ss]) is.
  bool quoted = false;
  for (std::size_t i = 0; i < code.size(); ++i) {
    const char c = code[i];
    if (quoted) {
      if (c == '"') quoted = false;
      continue;
    }
    switch (c) {
      case '"':
        quoted = true;
        break;
      case '\\':
      case '_':
      case '*':
        // Skips the character after the marker: in "0_d" the d only sets a padding width.
        ++i;
        break;
      case ';':
        return false;
      case '[': {
        const std::size_t end = code.find(']', i);
        if (end == std::string_view::npos) return false;
        const std::string_view inside = code.substr(i + 1, end - i - 1);
        if (!inside.empty() && inside.find_first_not_of("hHmMsS") == std::string_view::npos) return true;
        // The loop's own increment then steps past the bracket.
        i = end;
        break;
      }
      default:
        // One such letter is enough: "yyyy-mm-dd" returns at its first y, while "General" and
        // "0.00" contain none.
        if (std::string_view("dDmMyYhHsS").find(c) != std::string_view::npos) return true;
    }
  }
  return false;
}

namespace {

std::string_view extension_of(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const std::size_t dot = name.rfind('.');
  // A leading dot marks a hidden file, so ".xls" has no extension and goes through detection.
  if (dot == std::string_view::npos || dot == 0) return {};
  return name.substr(dot + 1);
}

}  // namespace

Result<std::unique_ptr<Workbook>, std::string> open_workbook(const std::string& path, std::uint64_t size_limit) {
  const std::string_view ext = extension_of(path);
  // A known extension commits to its reader, whose error is returned as it is. The match is
  // case-sensitive, so "BOOK.XLS" is detected by trial instead.
  if (ext == "xls" || ext == "xla") return open_xls(path);
  if (ext == "xlsx" || ext == "xlsm" || ext == "xlam") return open_xlsx(path, size_limit);
  if (ext == "xlsb") return open_xlsb(path, size_limit);
  if (ext == "ods") return open_ods(path, size_limit);
  // The error of each failed attempt is dropped.
  if (auto wb = open_xls(path)) return wb;
  if (auto wb = open_xlsx(path, size_limit)) return wb;
  if (auto wb = open_xlsb(path, size_limit)) return wb;
  if (auto wb = open_ods(path, size_limit)) return wb;
  return Err(std::string("Cannot detect file format"));
}

}  // namespace quorvel::nodes::file::spreadsheet
