// The two PDF components behind PDFReaderNode, each on the whole file held
// in memory: qpdf for the object layer (the page tree's count, the trailer's
// information dictionary) and poppler for the text of every page. Both
// libraries report malformed input as errors, which come back as text;
// neither writes to the process's standard error.
//
// Reentrant: each call parses its own copy of the document.
//
// Page texts lose their trailing line breaks.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/result.hpp"

namespace quorvel::nodes::file::pdf {

struct PdfObjects {
  std::uint64_t page_count = 0;
  // The information dictionary's entries in key order: the key without its
  // slash, the value a string's bytes or other objects in PDF syntax, both
  // as lossy UTF-8. Absent when there is none to read.
  std::optional<std::vector<std::pair<std::string, std::string>>> info;
};

Result<PdfObjects, std::string> read_pdf_objects(const std::string& bytes, bool want_info);

// One text per page, in page order, without trailing line breaks.
Result<std::vector<std::string>, std::string> extract_page_texts(const std::string& bytes);

// The sorted, duplicate-free page numbers a selection such as "1-3, 7"
// names on a document of `count` pages. Err: (expected, got) of the
// InvalidInput on "pages".
Result<std::vector<std::uint64_t>, std::pair<std::string, std::string>> select_pages(std::string_view selection,
                                                                                      std::uint64_t count);

}  // namespace quorvel::nodes::file::pdf
