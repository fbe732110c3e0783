/*
 * Puts the file node types into a registry: each make function builds one factory, handed straight
 * to register_step, so this function keeps nothing and the types are registered in the order of
 * the calls.
 */
#include "nodes/file/file_nodes.hpp"

#include <string>
#include <vector>

#include "nodes/file/file_support.hpp"
#include "nodes/support/library_factory.hpp"
#include "nodes/support/param_rows.hpp"

namespace quorvel::nodes::file {

void register_file_nodes(core::NodeRegistry& registry) {
  register_step(registry, make_file_reader_factory());
  register_step(registry, make_file_writer_factory());
  register_step(registry, make_csv_processor_factory());
  register_step(registry, make_directory_reader_factory());
  register_step(registry, make_xml_parser_factory());
  register_step(registry, make_excel_reader_factory());
  register_step(registry, make_pdf_reader_factory());
}

}  // namespace quorvel::nodes::file
