#include "nodes/file/file_nodes.hpp"

#include <string>
#include <vector>

#include "nodes/file/file_support.hpp"
#include "nodes/support/library_factory.hpp"
#include "nodes/support/param_rows.hpp"

namespace quorvel::nodes::file {

namespace {

using core::ParamType;

// A type whose body is not built yet, registered under its real record so
// its parameters show before it runs; creating one fails.
std::unique_ptr<core::NodeFactory> pending_factory(std::string_view type, std::string_view description,
                                                   const std::vector<ParamRow>& inputs,
                                                   const std::vector<ParamRow>& outputs,
                                                   std::vector<std::string> tags) {
  return make_library_factory(
      library_metadata(type, kCategory, description, metadata_params(inputs), metadata_params(outputs),
                       std::move(tags)),
      [type = std::string(type)](core::ValueMap) -> core::NodeResult { return Err(not_built_yet(type)); });
}

std::unique_ptr<core::NodeFactory> excel_reader_pending() {
  const auto str = ParamType::Kind::String;
  return pending_factory(
      "ExcelReaderNode", "Reads Excel spreadsheet files (.xlsx, .xls, .ods, .xlsb)",
      {{"file_path", str, "Path to the spreadsheet file", true, true},
       {"sheet_name", str, "Sheet to read (defaults to first sheet)", false, true},
       {"sheet_index", ParamType::Kind::Integer, "Zero-based sheet index", false, true},
       {"has_header", ParamType::Kind::Boolean, "Treat first row as headers (default: true)", false, true},
       {"range", str, "Cell range to read (e.g. A1:D10)", false, true}},
      {{"data", ParamType::array(ParamType::Kind::Object), "Array of row objects", false, true},
       {"headers", ParamType::array(str), "Column header names", false, true},
       {"row_count", ParamType::Kind::Integer, "Number of data rows", false, true},
       {"sheet_names", ParamType::array(str), "All sheet names in the workbook", false, true}},
      {"file", "excel", "spreadsheet", "io"});
}

std::unique_ptr<core::NodeFactory> pdf_reader_pending() {
  const auto str = ParamType::Kind::String;
  return pending_factory(
      "PDFReaderNode", "Extracts text content from PDF files",
      {{"file_path", str, "Path to the PDF file", true, true},
       {"pages", str, "Page range (e.g. 1-5, 1,3,5)", false, true},
       {"extract_metadata", ParamType::Kind::Boolean, "Whether to extract PDF metadata (default: false)", false, true}},
      {{"text", str, "Full extracted text", false, true},
       {"pages", ParamType::array(ParamType::Kind::Object), "Array of page objects", false, true},
       {"page_count", ParamType::Kind::Integer, "Total number of pages", false, true},
       {"metadata", ParamType::Kind::Object, "PDF metadata", false, true}},
      {"file", "pdf", "text", "io"});
}

}  // namespace

void register_file_nodes(core::NodeRegistry& registry) {
  register_step(registry, make_file_reader_factory());
  register_step(registry, make_file_writer_factory());
  register_step(registry, make_csv_processor_factory());
  register_step(registry, make_directory_reader_factory());
  register_step(registry, make_xml_parser_factory());
  register_step(registry, excel_reader_pending());
  register_step(registry, pdf_reader_pending());
}

}  // namespace quorvel::nodes::file
