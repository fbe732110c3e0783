// The file node family: FileReaderNode, FileWriterNode, CSVProcessorNode,
// DirectoryReaderNode, XMLParserNode, ExcelReaderNode (spreadsheet/) and
// PDFReaderNode (pdf/).
//
// Every factory reads its configuration once and never fails; a key of the
// wrong kind takes its default. Instances are immutable, so executions of
// one instance may run at once. Paths are used as given: these nodes reach
// every path the process can.
//
// The writer goes through `{path}.tmp.{uuid}`, synced and renamed over the
// target, then syncs the directory, so a reader never sees half a file; mode
// "fail" creates with O_EXCL or renames without replacing, so a file made
// after the first check is never overwritten. XML generation writes element
// and attribute names unchecked: callers taking names from users check them.
#pragma once

#include <memory>

#include "core/node/node.hpp"
#include "core/node/node_registry.hpp"

namespace quorvel::nodes::file {

// Registers the seven file types in the family's order.
void register_file_nodes(core::NodeRegistry& registry);

std::unique_ptr<core::NodeFactory> make_file_reader_factory();
std::unique_ptr<core::NodeFactory> make_file_writer_factory();
std::unique_ptr<core::NodeFactory> make_csv_processor_factory();
std::unique_ptr<core::NodeFactory> make_directory_reader_factory();
std::unique_ptr<core::NodeFactory> make_xml_parser_factory();
std::unique_ptr<core::NodeFactory> make_excel_reader_factory();
std::unique_ptr<core::NodeFactory> make_pdf_reader_factory();

}  // namespace quorvel::nodes::file
