// XLSB: the binary record reader is not built yet, so an .xlsb file fails
// to open with a plain message and format detection moves on to ODS.
#include "nodes/file/spreadsheet/workbook.hpp"

namespace quorvel::nodes::file::spreadsheet {

Result<std::unique_ptr<Workbook>, std::string> open_xlsb(const std::string&, std::uint64_t) {
  return Err(std::string("XLSB workbooks are not supported"));
}

}  // namespace quorvel::nodes::file::spreadsheet
