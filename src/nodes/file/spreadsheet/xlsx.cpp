// XLSX, XLSM and XLAM: the workbook part lists the sheets and their
// relationship ids, the relationships name each sheet's part, the shared
// strings and the cell formats are read once at open, and a sheet's cells
// are streamed from its part.
#include <charconv>
#include <cstdlib>
#include <map>

#include "nodes/file/spreadsheet/package_workbook.hpp"
#include "nodes/file/spreadsheet/workbook.hpp"
#include "nodes/file/spreadsheet/xml_stream.hpp"
#include "nodes/file/spreadsheet/zip_archive.hpp"

namespace quorvel::nodes::file::spreadsheet {

namespace {

// Relationship ids are looked up by this URI rather than by a prefix, so the part may bind the
// namespace to whatever prefix it likes.
constexpr const char* kRelNs = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";

// "B12" to (row 11, column 1); nullopt when malformed or out of range.
std::optional<std::pair<std::uint64_t, std::uint64_t>> parse_ref(std::string_view ref) {
  // Column letters form a base-26 number whose digits run from 1 to 26, with no zero. "AB12" gives
  // 1, then 1 * 26 + 2 = 28, and is returned as column 27.
  std::uint64_t col = 0;
  std::size_t i = 0;
  while (i < ref.size() && ref[i] >= 'A' && ref[i] <= 'Z') {
    col = col * 26 + static_cast<std::uint64_t>(ref[i] - 'A' + 1);
    // A fifth letter is refused, which caps the column count at "ZZZZ" = 475254, far from
    // overflowing.
    if (++i > 4) return std::nullopt;
  }
  std::uint64_t row = 0;
  auto [end, ec] = std::from_chars(ref.data() + i, ref.data() + ref.size(), row);
  // Refuses a reference without leading capitals ("12", "b12", "$B$12"), without digits, with
  // trailing characters ("B12x"), or with a row outside 1 to 16777216. The row >= 1 test also
  // keeps row - 1 from wrapping.
  if (i == 0 || ec != std::errc() || end != ref.data() + ref.size() || row == 0 || row > (1u << 24)) {
    return std::nullopt;
  }
  return std::make_pair(row - 1, col - 1);
}

std::optional<double> parse_number(std::string_view t) {
  while (!t.empty() && (t.front() == ' ' || t.front() == '\n' || t.front() == '\t' || t.front() == '\r')) t.remove_prefix(1);
  while (!t.empty() && (t.back() == ' ' || t.back() == '\n' || t.back() == '\t' || t.back() == '\r')) t.remove_suffix(1);
  // std::from_chars does not accept a leading plus sign, so it is dropped first.
  if (!t.empty() && t.front() == '+') t.remove_prefix(1);
  double v = 0;
  auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
  // The whole trimmed text has to be consumed: "1.5 kg" and an empty text give nullopt, and so
  // does "1e999", which is out of range for a double.
  if (ec != std::errc() || end != t.data() + t.size()) return std::nullopt;
  return v;
}

// Absent, empty, signed, padded or overflowing text (such as "4294967296") all give nullopt,
// leaving the fallback to the caller.
std::optional<std::uint32_t> parse_u32(const std::optional<std::string>& t) {
  if (!t) return std::nullopt;
  std::uint32_t v = 0;
  auto [end, ec] = std::from_chars(t->data(), t->data() + t->size(), v);
  if (ec != std::errc() || end != t->data() + t->size()) return std::nullopt;
  return v;
}

// Text of every <t> below the current element (runs joined; phonetic
// runs skipped), up to its end.
Result<std::string, std::string> rich_text(XmlStream& x) {
  std::string out;
  // The caller must stand on the start of a non-empty element. Its End is reported at this same
  // depth, which is how the loop knows where to stop; an empty element has no End, and the loop
  // would run on into its siblings.
  const int base = x.depth();
  // White space between tags also arrives as Text, so only text seen while this is set is kept.
  // Two runs holding "ab" and "cd" on separate lines still give "abcd".
  bool in_t = false;
  int skip_depth = -1;
  for (;;) {
    auto ev = x.next();
    if (!ev) return Err(std::move(ev).error());
    switch (*ev) {
      case XmlStream::Event::Done:
        return Err(std::string("unexpected end of XML"));
      case XmlStream::Event::Start:
        // Remembers the depth of the outermost open rPh, so its <t> content is dropped until the
        // End at that depth. An empty rPh has no End to clear the mark and is therefore not
        // recorded.
        if (skip_depth < 0 && x.local_name() == "rPh" && !x.is_empty_element()) skip_depth = x.depth();
        if (x.local_name() == "t" && !x.is_empty_element()) in_t = true;
        break;
      case XmlStream::Event::End:
        if (x.depth() == base) return out;
        if (x.depth() == skip_depth) skip_depth = -1;
        if (x.local_name() == "t") in_t = false;
        break;
      case XmlStream::Event::Text:
        if (in_t && skip_depth < 0) out += x.text();
        break;
    }
  }
}

// load() fills the sheet names, strings_ and xf_is_date_; read_cells() then resolves string and
// style indexes against those tables, so it depends on load() having run.
class XlsxWorkbook final : public PackageWorkbook {
 public:
  explicit XlsxWorkbook(ZipArchive z) : PackageWorkbook(std::move(z)) {}

 private:
  Result<void, std::string> load() override {
    std::vector<std::string> ids;
    auto walked = walk_xml_part("xl/workbook.xml", "workbook part",
                                [&](XmlStream& x, XmlStream::Event ev) -> Result<void, std::string> {
                                  if (ev == XmlStream::Event::Start && x.local_name() == "sheet") {
                                    // Both lists grow by one for each sheet element, even when an
                                    // attribute is missing, so a name and its relationship id
                                    // share the same index.
                                    names_.push_back(x.attr("name").value_or(""));
                                    ids.push_back(x.attr_ns("id", kRelNs).value_or(""));
                                  }
                                  return {};
                                });
    if (!walked) return walked;
    if (auto r = resolve_sheet_parts(ids, "xl/_rels/workbook.xml.rels", ".xml"); !r) return r;
    // Shared strings and styles are optional parts. Without them the tables stay empty: a shared
    // string cell then fails on its index, while a styled number simply stays a number.
    if (zip_.has("xl/sharedStrings.xml")) {
      walked = walk_xml_part("xl/sharedStrings.xml", "shared strings",
                             [&](XmlStream& x, XmlStream::Event ev) -> Result<void, std::string> {
                               if (ev != XmlStream::Event::Start || x.local_name() != "si") return {};
                               // Cells name a shared string by position, so an empty item must
                               // still take a slot; skipping it would shift the items after it
                               // down by one.
                               if (x.is_empty_element()) {
                                 strings_.emplace_back();
                                 return {};
                               }
                               // Reads through the End of this si, so the walk carries on with the
                               // next item.
                               auto t = rich_text(x);
                               if (!t) return Err("shared strings: " + t.error());
                               strings_.push_back(std::move(t).value());
                               return {};
                             });
      if (!walked) return walked;
    }
    if (zip_.has("xl/styles.xml")) {
      std::map<std::uint32_t, bool> custom;
      std::vector<std::uint32_t> xf_formats;
      // xf elements also occur in cellStyleXfs, but a cell's style index counts only those inside
      // cellXfs.
      bool in_cell_xfs = false;
      walked = walk_xml_part("xl/styles.xml", "styles",
                             [&](XmlStream& x, XmlStream::Event ev) -> Result<void, std::string> {
                               if (ev == XmlStream::Event::End && x.local_name() == "cellXfs") in_cell_xfs = false;
                               if (ev != XmlStream::Event::Start) return {};
                               const std::string_view n = x.local_name();
                               if (n == "numFmt") {
                                 if (auto id = parse_u32(x.attr("numFmtId")))
                                   custom[*id] = format_code_is_date(x.attr("formatCode").value_or(""));
                               } else if (n == "cellXfs") {
                                 // An empty cellXfs has no End to clear the flag, so it must not
                                 // set it.
                                 in_cell_xfs = !x.is_empty_element();
                               } else if (n == "xf" && in_cell_xfs) {
                                 // A missing or unreadable id becomes 0 instead of being skipped,
                                 // which keeps the position equal to the cell's style index.
                                 xf_formats.push_back(parse_u32(x.attr("numFmtId")).value_or(0));
                               }
                               return {};
                             });
      if (!walked) return walked;
      xf_is_date_ = date_formats(custom, xf_formats);
    }
    return {};
  }

  Result<UsedArea, std::string> read_cells(const std::string& bytes) override {
    auto xs = XmlStream::over(bytes);
    if (!xs) return Err(std::move(xs).error());
    XmlStream& x = *xs;
    AreaBuilder area;
    // Positions are zero-based and are carried along because the r attributes of rows and cells
    // are optional.
    std::uint64_t row = 0, next_row = 0, col = 0;
    for (;;) {
      auto ev = x.next();
      if (!ev) return Err(std::move(ev).error());
      if (*ev == XmlStream::Event::Done) break;
      if (*ev != XmlStream::Event::Start) continue;
      const std::string_view n = x.local_name();
      if (n == "row") {
        row = next_row;
        // A missing, unreadable or zero r falls back to the row after the previous one. After
        // r="5" (row 4), a row without r becomes row 5.
        if (auto r = parse_u32(x.attr("r")); r && *r >= 1) row = *r - 1;
        next_row = row + 1;
        col = 0;
      } else if (n == "c") {
        std::uint64_t r = row, c = col;
        // An explicit reference overrides both carried coordinates, and a malformed one fails the
        // whole sheet rather than misplacing a value.
        if (auto ref = x.attr("r")) {
          auto rc = parse_ref(*ref);
          if (!rc) return Err("bad cell reference '" + *ref + "'");
          r = rc->first, c = rc->second;
        }
        // Advanced before the empty-element test, so that a cell without content still moves the
        // next unnumbered cell one column on.
        col = c + 1;
        const std::string type = x.attr("t").value_or("n");
        const std::optional<std::uint32_t> style = parse_u32(x.attr("s"));
        // An empty element has no End, so cell_body() would read on into the following cells.
        if (x.is_empty_element()) continue;
        auto value = cell_body(x, type);
        if (!value) return Err(std::move(value).error());
        Cell cell = std::move(value).value();
        // Only the kind changes; the serial number is kept. A cell with no style, or with an index
        // past the table, stays a plain number.
        if (cell.kind == Cell::Kind::Float && style && *style < xf_is_date_.size() && xf_is_date_[*style]) {
          cell.kind = Cell::Kind::DateTime;
        }
        if (auto put = area.put(r, c, std::move(cell)); !put) return Err(std::move(put).error());
      }
    }
    return area.finish();
  }

  // The value of the <c> element just started, read up to its end.
  Result<Cell, std::string> cell_body(XmlStream& x, const std::string& type) {
    const int base = x.depth();
    std::string v;
    bool have_v = false, in_v = false;
    std::optional<std::string> inline_text;
    for (;;) {
      auto ev = x.next();
      if (!ev) return Err(std::move(ev).error());
      if (*ev == XmlStream::Event::Done) return Err(std::string("unexpected end of XML"));
      if (*ev == XmlStream::Event::End) {
        if (x.depth() == base) break;
        if (x.local_name() == "v") in_v = false;
      } else if (*ev == XmlStream::Event::Start) {
        if (x.local_name() == "v") {
          have_v = true;
          in_v = !x.is_empty_element();
        } else if (x.local_name() == "is" && !x.is_empty_element()) {
          // rich_text() consumes the End of the is element, so the next End seen at the base depth
          // is still that of the cell.
          auto t = rich_text(x);
          if (!t) return Err(std::move(t).error());
          inline_text = std::move(t).value();
        }
      } else if (in_v) {
        v += x.text();
      }
    }
    // The type is applied only after the cell has been read to its end, so the order of its
    // children does not matter.
    if (type == "inlineStr") return inline_text ? Cell::of_text(std::move(*inline_text)) : Cell{};
    if (!have_v) return Cell{};
    if (type == "s") {
      auto idx = parse_u32(v);
      // With three strings, index "2" is the last valid one and "3" fails the read.
      if (!idx || *idx >= strings_.size()) return Err("shared string index out of range: " + v);
      return Cell::of_text(strings_[*idx]);
    }
    // Tested before the empty-value check below, so an empty string result stays a text cell
    // instead of turning blank.
    if (type == "str") return Cell::of_text(std::move(v));
    if (type == "b") return Cell{Cell::Kind::Bool, v == "1" || v == "true" ? 1.0 : 0.0, {}};
    if (type == "e") {
      const std::string_view name = error_kind_name(v);
      if (name.empty()) return Err("unknown error value '" + v + "'");
      return Cell{Cell::Kind::Error, 0, std::string(name)};
    }
    // Kept as text and not as a Float, so the style check in read_cells() leaves it alone.
    if (type == "d") return Cell{Cell::Kind::IsoText, 0, std::move(v)};
    if (v.empty()) return Cell{};
    // Type "n", a missing type and unrecognised types all end up here.
    auto num = parse_number(v);
    if (!num) return Err("bad number '" + v + "'");
    return Cell::of_number(*num);
  }

  // Indexed by the value of a cell of type "s"; order and empty entries matter.
  std::vector<std::string> strings_;
  // Indexed by a cell's s attribute.
  std::vector<bool> xf_is_date_;
};

}  // namespace

// XlsxWorkbook is local to this file, so callers hold the result only through the Workbook
// interface.
Result<std::unique_ptr<Workbook>, std::string> open_xlsx(const std::string& path, std::uint64_t size_limit) {
  return PackageWorkbook::open_package<XlsxWorkbook>(path, size_limit, "xl/workbook.xml",
                                               "not an XLSX workbook: xl/workbook.xml missing");
}

}  // namespace quorvel::nodes::file::spreadsheet
