// XLSB: the zip layout of XLSX with binary parts. Each part is a flat run
// of records, each a variable-length type (1-2 bytes, 7 bits each, high
// bit meaning "more"), a variable-length size (1-4 bytes, the same way)
// and that many bytes of payload. The workbook part lists the sheets and
// their relationship ids, the relationships (XML, as in XLSX) name each
// sheet's part, the shared strings and the cell formats are read once at
// open, and a sheet's cells are walked record by record from its part.
//
// Every read is checked against the record's own payload, which is itself
// checked against the part: a damaged file gives a plain error, never a
// read past the end. Cells go through the same AreaBuilder as XLSX, so the
// used-area bound and the cell kinds are shared.
#include <bit>
#include <cstring>
#include <map>

#include "common/utf8.hpp"
#include "nodes/file/spreadsheet/package_workbook.hpp"
#include "nodes/file/spreadsheet/workbook.hpp"
#include "nodes/file/spreadsheet/xml_stream.hpp"
#include "nodes/file/spreadsheet/zip_archive.hpp"

namespace quorvel::nodes::file::spreadsheet {

namespace {

constexpr const char* kRelNs = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";

// Record types used here.
enum : std::uint32_t {
  kRowHdr = 0,
  kCellBlank = 1,
  kCellRk = 2,
  kCellError = 3,
  kCellBool = 4,
  kCellReal = 5,
  kCellSt = 6,
  kCellIsst = 7,
  kFmlaString = 8,
  kFmlaNum = 9,
  kFmlaBool = 10,
  kFmlaError = 11,
  // The compact cell records (column implied by the previous cell).
  kShortFirst = 12,
  kShortLast = 18,
  kSstItem = 19,
  kFmt = 44,
  kXf = 47,
  kBundleSh = 156,
  kBeginCellXfs = 617,
  kEndCellXfs = 618,
};

struct Record {
  std::uint32_t type;
  std::string_view body;
};

// Walks the records of one part.
class RecordReader {
 public:
  explicit RecordReader(std::string_view bytes) : rest_(bytes) {}

  // nullopt at the clean end of the part; Err on a cut or malformed header.
  Result<std::optional<Record>, std::string> next() {
    if (rest_.empty()) return std::optional<Record>{};
    std::uint32_t type = 0;
    if (auto r = varint(2, type); !r) return Err("record type: " + r.error());
    std::uint32_t size = 0;
    if (auto r = varint(4, size); !r) return Err("record size: " + r.error());
    if (size > rest_.size()) {
      return Err("record " + std::to_string(type) + " claims " + std::to_string(size) + " bytes, " +
                 std::to_string(rest_.size()) + " left in the part");
    }
    Record rec{type, rest_.substr(0, size)};
    rest_.remove_prefix(size);
    return std::optional<Record>{rec};
  }

 private:
  Result<void, std::string> varint(int max_bytes, std::uint32_t& out) {
    out = 0;
    for (int i = 0; i < max_bytes; ++i) {
      if (rest_.empty()) return Err(std::string("cut short"));
      const auto b = static_cast<std::uint8_t>(rest_.front());
      rest_.remove_prefix(1);
      out |= static_cast<std::uint32_t>(b & 0x7F) << (7 * i);
      if ((b & 0x80) == 0) return {};
    }
    return Err(std::string("longer than ") + std::to_string(max_bytes) + " bytes");
  }

  std::string_view rest_;
};

// Reads fixed fields and strings from one record's payload.
class Payload {
 public:
  explicit Payload(std::string_view body) : rest_(body) {}

  bool u8(std::uint8_t& v) { return fixed(&v, 1); }
  bool u16(std::uint16_t& v) { return fixed(&v, 2); }
  bool u32(std::uint32_t& v) { return fixed(&v, 4); }
  bool f64(double& v) { return fixed(&v, 8); }
  bool skip(std::size_t n) {
    if (n > rest_.size()) return false;
    rest_.remove_prefix(n);
    return true;
  }

  // A length-prefixed UTF-16LE string as UTF-8; a nullable string whose
  // length is 0xFFFFFFFF reads as empty. Unpaired surrogates become U+FFFD.
  bool wide_string(std::string& out) {
    std::uint32_t count = 0;
    if (!u32(count)) return false;
    out.clear();
    if (count == 0xFFFFFFFFu) return true;
    if (count > rest_.size() / 2) return false;
    const std::string_view units = rest_.substr(0, std::size_t{count} * 2);
    rest_.remove_prefix(units.size());
    out.reserve(units.size());
    auto unit = [&](std::size_t i) {
      return static_cast<std::uint32_t>(static_cast<std::uint8_t>(units[2 * i])) |
             static_cast<std::uint32_t>(static_cast<std::uint8_t>(units[2 * i + 1])) << 8;
    };
    for (std::size_t i = 0; i < count; ++i) {
      std::uint32_t cp = unit(i);
      if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < count && unit(i + 1) >= 0xDC00 && unit(i + 1) <= 0xDFFF) {
        cp = 0x10000 + ((cp - 0xD800) << 10) + (unit(i + 1) - 0xDC00);
        ++i;
      } else if (cp >= 0xD800 && cp <= 0xDFFF) {
        cp = 0xFFFD;
      }
      common::append_utf8(out, cp);
    }
    return true;
  }

 private:
  bool fixed(void* dst, std::size_t n) {
    static_assert(std::endian::native == std::endian::little, "records are little-endian");
    if (n > rest_.size()) return false;
    std::memcpy(dst, rest_.data(), n);
    rest_.remove_prefix(n);
    return true;
  }

  std::string_view rest_;
};

std::string truncated(std::uint32_t type) { return "record " + std::to_string(type) + " is truncated"; }

// A packed RK number: two flag bits (divide by 100; integer) over either a
// 30-bit signed integer or the top 30 bits of a double.
double rk_value(std::uint32_t rk) {
  double v = 0;
  if ((rk & 2) != 0) {
    v = static_cast<double>(static_cast<std::int32_t>(rk) >> 2);
  } else {
    v = std::bit_cast<double>(static_cast<std::uint64_t>(rk & 0xFFFFFFFCu) << 32);
  }
  return (rk & 1) != 0 ? v / 100 : v;
}

// The one-byte error codes of cell and formula error records.
std::string_view error_code_name(std::uint8_t code) {
  switch (code) {
    case 0x00: return "Null";
    case 0x07: return "Div0";
    case 0x0F: return "Value";
    case 0x17: return "Ref";
    case 0x1D: return "Name";
    case 0x24: return "Num";
    case 0x2A: return "NA";
    case 0x2B: return "GettingData";
    default: return {};
  }
}

class XlsbWorkbook final : public PackageWorkbook {
 public:
  explicit XlsbWorkbook(ZipArchive z) : PackageWorkbook(std::move(z)) {}

 private:
  Result<void, std::string> load() override {
    std::vector<std::string> ids;
    {
      auto bytes = zip_.read("xl/workbook.bin");
      if (!bytes) return Err(std::move(bytes).error());
      RecordReader records(*bytes);
      for (;;) {
        auto rec = records.next();
        if (!rec) return Err("workbook part: " + rec.error());
        if (!*rec) break;
        if ((*rec)->type != kBundleSh) continue;
        Payload p((*rec)->body);
        std::string id, sheet;
        if (!p.skip(8) || !p.wide_string(id) || !p.wide_string(sheet)) {
          return Err("workbook part: " + truncated(kBundleSh));
        }
        names_.push_back(std::move(sheet));
        ids.push_back(std::move(id));
      }
    }
    if (auto r = resolve_sheet_parts(ids, "xl/_rels/workbook.bin.rels", ".bin"); !r) return r;
    if (zip_.has("xl/sharedStrings.bin")) {
      auto bytes = zip_.read("xl/sharedStrings.bin");
      if (!bytes) return Err(std::move(bytes).error());
      RecordReader records(*bytes);
      for (;;) {
        auto rec = records.next();
        if (!rec) return Err("shared strings: " + rec.error());
        if (!*rec) break;
        if ((*rec)->type != kSstItem) continue;
        // Flags byte (rich runs, phonetic text), then the plain text; the
        // runs and phonetic parts that may follow carry no cell text.
        Payload p((*rec)->body);
        std::string text;
        if (!p.skip(1) || !p.wide_string(text)) return Err("shared strings: " + truncated(kSstItem));
        strings_.push_back(std::move(text));
      }
    }
    if (zip_.has("xl/styles.bin")) {
      auto bytes = zip_.read("xl/styles.bin");
      if (!bytes) return Err(std::move(bytes).error());
      RecordReader records(*bytes);
      std::map<std::uint32_t, bool> custom;
      std::vector<std::uint32_t> xf_formats;
      bool in_cell_xfs = false;
      for (;;) {
        auto rec = records.next();
        if (!rec) return Err("styles: " + rec.error());
        if (!*rec) break;
        const std::uint32_t type = (*rec)->type;
        Payload p((*rec)->body);
        if (type == kBeginCellXfs) {
          in_cell_xfs = true;
        } else if (type == kEndCellXfs) {
          in_cell_xfs = false;
        } else if (type == kFmt) {
          std::uint16_t id = 0;
          std::string code;
          if (!p.u16(id) || !p.wide_string(code)) return Err("styles: " + truncated(kFmt));
          custom[id] = format_code_is_date(code);
        } else if (type == kXf && in_cell_xfs) {
          // Parent style, then the number format id.
          std::uint16_t fmt = 0;
          if (!p.skip(2) || !p.u16(fmt)) return Err("styles: " + truncated(kXf));
          xf_formats.push_back(fmt);
        }
      }
      xf_is_date_ = date_formats(custom, xf_formats);
    }
    return {};
  }

  Result<UsedArea, std::string> read_cells(const std::string& bytes) override {
    RecordReader records(bytes);
    AreaBuilder area;
    std::uint64_t row = 0;
    for (;;) {
      auto rec = records.next();
      if (!rec) return Err(std::move(rec).error());
      if (!*rec) break;
      const std::uint32_t type = (*rec)->type;
      Payload p((*rec)->body);
      if (type == kRowHdr) {
        std::uint32_t r = 0;
        if (!p.u32(r)) return Err(truncated(type));
        // Rows past the format's last row (2^20) only come from damage.
        if (r >= (1u << 20)) return Err("row index " + std::to_string(r) + " out of range");
        row = r;
        continue;
      }
      if (type >= kShortFirst && type <= kShortLast) {
        return Err("compact cell record " + std::to_string(type) + " is not supported");
      }
      if (type > kFmlaError) continue;
      // Every cell record starts with the column and the style (24 bits)
      // with display flags in the top byte.
      std::uint32_t col = 0, style = 0;
      if (!p.u32(col) || !p.u32(style)) return Err(truncated(type));
      if (col >= (1u << 14)) return Err("column index " + std::to_string(col) + " out of range");
      style &= 0xFFFFFFu;
      auto cell = cell_value(type, p);
      if (!cell) return Err(std::move(cell).error());
      Cell c = std::move(cell).value();
      if (c.kind == Cell::Kind::Float && style < xf_is_date_.size() && xf_is_date_[style]) {
        c.kind = Cell::Kind::DateTime;
      }
      if (auto put = area.put(row, col, std::move(c)); !put) return Err(std::move(put).error());
    }
    return area.finish();
  }

  // The value of a cell record, after its column and style.
  Result<Cell, std::string> cell_value(std::uint32_t type, Payload& p) {
    switch (type) {
      case kCellBlank:
        return Cell{};
      case kCellRk: {
        std::uint32_t rk = 0;
        if (!p.u32(rk)) return Err(truncated(type));
        return Cell::of_number(rk_value(rk));
      }
      case kCellReal:
      case kFmlaNum: {
        double v = 0;
        if (!p.f64(v)) return Err(truncated(type));
        return Cell::of_number(v);
      }
      case kCellBool:
      case kFmlaBool: {
        std::uint8_t b = 0;
        if (!p.u8(b)) return Err(truncated(type));
        return Cell{Cell::Kind::Bool, b != 0 ? 1.0 : 0.0, {}};
      }
      case kCellError:
      case kFmlaError: {
        std::uint8_t code = 0;
        if (!p.u8(code)) return Err(truncated(type));
        const std::string_view name = error_code_name(code);
        if (name.empty()) return Err("unknown error code " + std::to_string(code));
        return Cell{Cell::Kind::Error, 0, std::string(name)};
      }
      case kCellSt:
      case kFmlaString: {
        std::string text;
        if (!p.wide_string(text)) return Err(truncated(type));
        return Cell::of_text(std::move(text));
      }
      case kCellIsst: {
        std::uint32_t idx = 0;
        if (!p.u32(idx)) return Err(truncated(type));
        if (idx >= strings_.size()) return Err("shared string index out of range: " + std::to_string(idx));
        return Cell::of_text(strings_[idx]);
      }
      default:
        return Cell{};
    }
  }

  std::vector<std::string> strings_;
  std::vector<bool> xf_is_date_;
};

}  // namespace

Result<std::unique_ptr<Workbook>, std::string> open_xlsb(const std::string& path, std::uint64_t size_limit) {
  return PackageWorkbook::open_package<XlsbWorkbook>(path, size_limit, "xl/workbook.bin",
                                               "not an XLSB workbook: xl/workbook.bin missing");
}

}  // namespace quorvel::nodes::file::spreadsheet
