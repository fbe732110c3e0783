// XLS and XLA (BIFF5 to BIFF8) through libfreexl, which decodes the whole
// file at open. It reports dates as text, so these come out unchanged as
// ISO-style text rather than serial numbers.
#include <freexl.h>

#include "nodes/file/spreadsheet/workbook.hpp"

namespace quorvel::nodes::file::spreadsheet {

namespace {

// Several container-level codes share one text, since they all mean the file's outer structure
// could not be read.
std::string freexl_error(int rc) {
  switch (rc) {
    case FREEXL_FILE_NOT_FOUND:
      return "file not found";
    case FREEXL_INSUFFICIENT_MEMORY:
      return "insufficient memory";
    case FREEXL_CFBF_EMPTY_FAT_CHAIN:
    case FREEXL_CFBF_ILLEGAL_FAT_ENTRY:
    case FREEXL_CFBF_INVALID_SECTOR_SIZE:
    case FREEXL_CFBF_INVALID_SIGNATURE:
    case FREEXL_CFBF_READ_ERROR:
    case FREEXL_CFBF_SEEK_ERROR:
      return "not a valid compound document";
    case FREEXL_BIFF_ILLEGAL_SHEET_INDEX:
      return "illegal sheet index";
    case FREEXL_INVALID_CFBF_HEADER:
      return "not an XLS workbook";
    case FREEXL_ILLEGAL_CELL_ROW_COL:
      return "illegal cell position";
    default:
      // Keeps the number so that an unlisted code can still be looked up.
      return "invalid XLS workbook (error " + std::to_string(rc) + ")";
  }
}

// Owns the libfreexl handle and closes it on destruction; copying is deleted because two owners
// would close it twice. load must succeed before the names or sheets are used, as names_ is empty
// until then.
class XlsWorkbook final : public Workbook {
 public:
  explicit XlsWorkbook(const void* handle) : handle_(handle) {}
  ~XlsWorkbook() override { freexl_close(handle_); }
  XlsWorkbook(const XlsWorkbook&) = delete;
  XlsWorkbook& operator=(const XlsWorkbook&) = delete;

  const std::vector<std::string>& sheet_names() const override { return names_; }

  Result<void, std::string> load() {
    unsigned int count = 0;
    if (int rc = freexl_get_info(handle_, FREEXL_BIFF_SHEET_COUNT, &count); rc != FREEXL_OK) return Err(freexl_error(rc));
    for (unsigned short i = 0; i < count; ++i) {
      const char* name = nullptr;
      if (int rc = freexl_get_worksheet_name(handle_, i, &name); rc != FREEXL_OK) return Err(freexl_error(rc));
      // A null name is kept as "" rather than skipped, so a position in names_ stays equal to
      // libfreexl's sheet index.
      names_.emplace_back(name == nullptr ? "" : name);
    }
    return {};
  }

  Result<UsedArea, std::string> read_sheet(const std::string& name) override {
    std::size_t at = 0;
    while (at < names_.size() && names_[at] != name) ++at;
    // The search stops at the first match, so of two sheets with equal names the earlier one is
    // read.
    if (at == names_.size()) return Err("no sheet named '" + name + "'");
    // The dimension and cell calls below act on the active worksheet, so the selection has to come
    // first. It also changes state inside the handle, which is one reason a workbook is not shared
    // between threads.
    if (int rc = freexl_select_active_worksheet(handle_, static_cast<unsigned short>(at)); rc != FREEXL_OK) {
      return Err(freexl_error(rc));
    }
    unsigned int rows = 0;
    unsigned short cols = 0;
    if (int rc = freexl_worksheet_dimensions(handle_, &rows, &cols); rc != FREEXL_OK) return Err(freexl_error(rc));
    AreaBuilder area;
    for (unsigned int r = 0; r < rows; ++r) {
      for (unsigned short c = 0; c < cols; ++c) {
        FreeXL_CellValue v;
        if (int rc = freexl_get_cell_value(handle_, r, c, &v); rc != FREEXL_OK) return Err(freexl_error(rc));
        Cell cell;
        switch (v.type) {
          case FREEXL_CELL_INT:
            // A 32-bit integer converts to double without loss.
            cell = Cell::of_number(v.value.int_value);
            break;
          case FREEXL_CELL_DOUBLE:
            cell = Cell::of_number(v.value.double_value);
            break;
          case FREEXL_CELL_TEXT:
          case FREEXL_CELL_SST_TEXT:
            // The text is copied into the cell. Empty text still has kind Text, so unlike a blank
            // cell it counts towards the used area.
            cell = Cell::of_text(v.value.text_value == nullptr ? "" : v.value.text_value);
            break;
          case FREEXL_CELL_DATE:
          case FREEXL_CELL_DATETIME:
          case FREEXL_CELL_TIME:
            // Built by hand because this kind keeps the date text apart from plain text, with
            // number left at 0.
            cell = Cell{Cell::Kind::IsoText, 0, v.value.text_value == nullptr ? "" : v.value.text_value};
            break;
          default:
            // The cell stays Empty, and put ignores it.
            break;
        }
        // Passing the used-area bound ends the read at once, without visiting the remaining cells.
        if (auto put = area.put(r, c, std::move(cell)); !put) return Err(std::move(put).error());
      }
    }
    return area.finish();
  }

 private:
  const void* handle_;
  std::vector<std::string> names_;
};

}  // namespace

Result<std::unique_ptr<Workbook>, std::string> open_xls(const std::string& path) {
  const void* handle = nullptr;
  if (int rc = freexl_open(path.c_str(), &handle); rc != FREEXL_OK) {
    // No XlsWorkbook exists yet to close a handle that was set by a failed open.
    if (handle != nullptr) freexl_close(handle);
    return Err(freexl_error(rc));
  }
  // From here the object owns the handle, so a failing load closes it through the destructor.
  auto wb = std::make_unique<XlsWorkbook>(handle);
  if (auto r = wb->load(); !r) return Err(std::move(r).error());
  return std::unique_ptr<Workbook>(std::move(wb));
}

}  // namespace quorvel::nodes::file::spreadsheet
