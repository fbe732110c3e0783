// ODS: every sheet is a table of content.xml. Repeated rows and cells are
// expanded only where they hold values, so the trailing run of a million
// empty rows that office suites write costs nothing.
#include <charconv>

#include "nodes/file/spreadsheet/workbook.hpp"
#include "nodes/file/spreadsheet/xml_stream.hpp"
#include "nodes/file/spreadsheet/zip_archive.hpp"

namespace quorvel::nodes::file::spreadsheet {

namespace {

constexpr const char* kTableNs = "urn:oasis:names:tc:opendocument:xmlns:table:1.0";
constexpr const char* kOfficeNs = "urn:oasis:names:tc:opendocument:xmlns:office:1.0";
constexpr const char* kTextNs = "urn:oasis:names:tc:opendocument:xmlns:text:1.0";

// Reads a repeat attribute. An absent, malformed, overflowing or zero count is taken as 1, so an
// element stands for at least itself: "3" gives 3, while "0" and "3x" give 1.
std::uint64_t repeat_count(const std::optional<std::string>& t) {
  if (!t) return 1;
  std::uint64_t v = 0;
  auto [end, ec] = std::from_chars(t->data(), t->data() + t->size(), v);
  if (ec != std::errc() || end != t->data() + t->size() || v == 0) return 1;
  return v;
}

// A cell covered by a merged neighbour still occupies a column, so it has to be counted or the
// cells after it would shift left.
bool is_cell(std::string_view n) { return n == "table-cell" || n == "covered-table-cell"; }

// Keeps content.xml as text and streams through it again for every sheet read, instead of holding
// parsed cells. load has to run first: it fills names_, and a name's position there is what
// read_sheet uses to find the table.
class OdsWorkbook final : public Workbook {
 public:
  explicit OdsWorkbook(std::string content) : content_(std::move(content)) {}

  const std::vector<std::string>& sheet_names() const override { return names_; }

  // Collects the names in document order. A table without a name is recorded as an empty string,
  // because leaving it out would shift the positions of those after it.
  Result<void, std::string> load() {
    auto xs = XmlStream::over(content_);
    if (!xs) return Err(std::move(xs).error());
    XmlStream& x = *xs;
    for (;;) {
      auto ev = x.next();
      if (!ev) return Err("content.xml: " + ev.error());
      if (*ev == XmlStream::Event::Done) return {};
      if (*ev == XmlStream::Event::Start && x.local_name() == "table") {
        names_.push_back(x.attr_ns("name", kTableNs).value_or(""));
      }
    }
  }

  Result<UsedArea, std::string> read_sheet(const std::string& name) override {
    // With duplicate names the first one is found.
    std::size_t at = 0;
    while (at < names_.size() && names_[at] != name) ++at;
    if (at == names_.size()) return Err("no sheet named '" + name + "'");
    auto xs = XmlStream::over(content_);
    if (!xs) return Err(std::move(xs).error());
    XmlStream& x = *xs;
    std::size_t tables = 0;
    for (;;) {
      auto ev = x.next();
      if (!ev) return Err(std::move(ev).error());
      if (*ev == XmlStream::Event::Done) return Err(std::string("sheet not found in content.xml"));
      if (*ev == XmlStream::Event::Start && x.local_name() == "table") {
        // Counts table starts by the same test as load, so the number reached here matches the
        // index in names_.
        if (tables++ == at) {
          // A self-closing table has no rows; read_table, which runs until an end event at the
          // table's depth, is not entered for it.
          if (x.is_empty_element()) return UsedArea{};
          return read_table(x);
        }
      }
    }
  }

 private:
  // Expects the reader on the table's start. Rows reach the builder at their expanded position,
  // which is tracked in row even across rows that hold nothing.
  Result<UsedArea, std::string> read_table(XmlStream& x) {
    AreaBuilder area;
    const int base = x.depth();
    std::uint64_t row = 0;
    for (;;) {
      auto ev = x.next();
      if (!ev) return Err(std::move(ev).error());
      if (*ev == XmlStream::Event::Done) return Err(std::string("unexpected end of XML"));
      // Comparing depths tells the table's own end from the ends of elements nested in it.
      if (*ev == XmlStream::Event::End && x.depth() == base) break;
      if (*ev != XmlStream::Event::Start || x.local_name() != "table-row") continue;
      // Must be read before read_row moves the reader away from this element's attributes.
      const std::uint64_t rows = repeat_count(x.attr_ns("number-rows-repeated", kTableNs));
      std::vector<std::pair<std::uint64_t, Cell>> cells;
      if (!x.is_empty_element()) {
        auto r = read_row(x, cells);
        if (!r) return Err(std::move(r).error());
      }
      // A run of empty rows costs one addition: at row 3, a repeat of 1048573 moves row to 1048576
      // without a single put.
      if (!cells.empty()) {
        for (std::uint64_t k = 0; k < rows; ++k) {
          for (const auto& [col, cell] : cells) {
            if (auto put = area.put(row + k, col, cell); !put) return Err(std::move(put).error());
          }
        }
      }
      // Tested before the addition, since unsigned arithmetic would wrap silently and place later
      // rows at the top.
      if (rows > UINT64_MAX - row) return Err(std::string("row count overflows"));
      row += rows;
    }
    return area.finish();
  }

  // The non-empty cells of the row just started, with their columns.
  Result<void, std::string> read_row(XmlStream& x, std::vector<std::pair<std::uint64_t, Cell>>& out) {
    // Empty cells are not stored but still advance col: "a", an empty cell repeated 3 times, then
    // "b" gives columns 0 and 4.
    const int base = x.depth();
    std::uint64_t col = 0;
    for (;;) {
      auto ev = x.next();
      if (!ev) return Err(std::move(ev).error());
      if (*ev == XmlStream::Event::Done) return Err(std::string("unexpected end of XML"));
      if (*ev == XmlStream::Event::End && x.depth() == base) return {};
      if (*ev != XmlStream::Event::Start || !is_cell(x.local_name())) continue;
      // Read before read_cell, which leaves the reader at the cell's end.
      const std::uint64_t n = repeat_count(x.attr_ns("number-columns-repeated", kTableNs));
      auto cell = read_cell(x);
      if (!cell) return Err(std::move(cell).error());
      if (cell->kind != Cell::Kind::Empty) {
        // Two limits are needed: this one stops a single huge repeat before it is expanded, the
        // one after the loop stops many moderate repeats from adding up.
        if (n > kMaxUsedCells) return Err(std::string("used area too large"));
        for (std::uint64_t k = 0; k < n; ++k) out.emplace_back(col + k, *cell);
        if (out.size() > kMaxUsedCells) return Err(std::string("used area too large"));
      }
      if (n > UINT64_MAX - col) return Err(std::string("column count overflows"));
      col += n;
    }
  }

  // The cell just started, read up to its end.
  Result<Cell, std::string> read_cell(XmlStream& x) {
    const std::string type = x.attr_ns("value-type", kOfficeNs).value_or("");
    Cell cell;
    // The number comes from the value attribute, not from the displayed text. It must parse
    // completely; a missing attribute reads as "" and fails the sheet. A percentage keeps its
    // stored value, so 0.25 is not scaled.
    if (type == "float" || type == "percentage" || type == "currency") {
      const std::string v = x.attr_ns("value", kOfficeNs).value_or("");
      double d = 0;
      auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), d);
      if (ec != std::errc() || end != v.data() + v.size()) return Err("bad number '" + v + "'");
      cell = Cell::of_number(d);
    } else if (type == "date") {
      cell = Cell{Cell::Kind::IsoText, 0, x.attr_ns("date-value", kOfficeNs).value_or("")};
    } else if (type == "time") {
      cell = Cell{Cell::Kind::IsoText, 0, x.attr_ns("time-value", kOfficeNs).value_or("")};
    } else if (type == "boolean") {
      // Anything but the exact text "true", including a missing attribute, becomes 0.0.
      cell = Cell{Cell::Kind::Bool, x.attr_ns("boolean-value", kOfficeNs).value_or("") == "true" ? 1.0 : 0.0, {}};
    } else if (type == "string") {
      cell.kind = Cell::Kind::Text;
      // The attribute, when present, takes precedence over the cell's paragraphs.
      if (auto sv = x.attr_ns("string-value", kOfficeNs)) cell.text = *sv;
    }
    // Returns before the loop below, which waits for an end event at the cell's depth.
    if (x.is_empty_element()) return cell;
    // Decided now because the attributes belong to the current element, and the first x.next()
    // leaves it.
    const bool wants_text = type == "string" && x.attr_ns("string-value", kOfficeNs) == std::nullopt;
    // Cells of other types go through the loop too, so that the reader ends on the cell's end,
    // where read_row continues.
    const int base = x.depth();
    int paragraphs = 0, in_p = 0, skip_depth = -1;
    std::string text;
    for (;;) {
      auto ev = x.next();
      if (!ev) return Err(std::move(ev).error());
      if (*ev == XmlStream::Event::Done) return Err(std::string("unexpected end of XML"));
      if (*ev == XmlStream::Event::End) {
        if (x.depth() == base) break;
        if (x.depth() == skip_depth) skip_depth = -1;
        if (x.local_name() == "p" || x.local_name() == "h") --in_p;
        continue;
      }
      if (skip_depth >= 0) continue;
      if (*ev == XmlStream::Event::Text) {
        if (in_p > 0) text += x.text();
        continue;
      }
      const std::string_view n = x.local_name();
      if (n == "annotation") {
        if (!x.is_empty_element()) skip_depth = x.depth();
      } else if (n == "p" || n == "h") {
        // The line break goes in front of the second and later paragraphs, so "a" and "b" give
        // "a\nb" with none at the end.
        if (paragraphs++ > 0) text += '\n';
        if (!x.is_empty_element()) ++in_p;
      } else if (n == "s") {
        // Without a count this is one space. The cap matters because a few bytes of XML could
        // otherwise ask for gigabytes of blanks.
        const std::uint64_t c = repeat_count(x.attr_ns("c", kTextNs));
        if (c > 4096 || text.size() > kMaxUsedCells) return Err(std::string("cell text too long"));
        text.append(static_cast<std::size_t>(c), ' ');
      } else if (n == "tab") {
        text += '\t';
      } else if (n == "line-break") {
        text += '\n';
      }
    }
    if (wants_text) cell.text = std::move(text);
    return cell;
  }

  std::string content_;
  // In the order of the table elements in content.xml; read_sheet depends on that order.
  std::vector<std::string> names_;
};

}  // namespace

// Opens the archive, checks that it is a spreadsheet, and returns a workbook whose names are
// already loaded.
Result<std::unique_ptr<Workbook>, std::string> open_ods(const std::string& path, std::uint64_t size_limit) {
  // The budget for unpacked data is a multiple of the size limit. The division tests for overflow
  // beforehand, and a product that would not fit becomes UINT64_MAX.
  const std::uint64_t budget = size_limit > UINT64_MAX / kUnpackFactor ? UINT64_MAX : size_limit * kUnpackFactor;
  auto z = ZipArchive::open(path, budget);
  if (!z) return Err(std::move(z).error());
  if (!z->has("content.xml")) return Err(std::string("not an ODS spreadsheet: content.xml missing"));
  // The mimetype entry is optional, but one that names another kind of document is refused. A
  // substring test also lets the spreadsheet template type through.
  if (z->has("mimetype")) {
    auto mt = z->read("mimetype");
    if (!mt) return Err(std::move(mt).error());
    if (mt->find("opendocument.spreadsheet") == std::string::npos) {
      return Err(std::string("not an ODS spreadsheet: mimetype ") + *mt);
    }
  }
  auto content = z->read("content.xml");
  if (!content) return Err(std::move(content).error());
  auto wb = std::make_unique<OdsWorkbook>(std::move(content).value());
  // Walks the whole of content.xml once, so malformed XML is reported on opening and not at the
  // first sheet read.
  if (auto r = wb->load(); !r) return Err(std::move(r).error());
  return std::unique_ptr<Workbook>(std::move(wb));
}

}  // namespace quorvel::nodes::file::spreadsheet
