// PDFReaderNode: the text of a PDF file page by page, optionally restricted
// to a page selection, and optionally its information dictionary. The file
// is parsed twice, once for objects and once for text, on the blocking pool.
// It is read whole into memory, so its size is capped as the spreadsheet
// reader's is: `max_file_size_bytes` (an Integer greater than 0, default
// 100 MiB), checked before anything is read and again while reading.
#include "core/nodes/node_support.hpp"
#include "nodes/file/file_nodes.hpp"
#include "nodes/file/file_support.hpp"
#include "nodes/file/pdf/pdf_document.hpp"
#include "nodes/support/library_factory.hpp"
#include "nodes/support/param_rows.hpp"

namespace quorvel::nodes::file {

namespace {

using core::NodeError;
using core::ParamType;
using core::Value;
using core::ValueMap;

constexpr std::string_view kType = "PDFReaderNode";
constexpr std::uint64_t kDefaultMaxSize = 104857600;

// The flag selects between two wordings of a description and nothing else: the factory's metadata
// passes true, a node instance passes false. Names and kinds must stay equal in both, and execute
// looks values up by these names.
std::vector<ParamRow> input_rows(bool registered) {
  return {{"file_path", ParamType::Kind::String, "Path to the PDF file", true, true},
          {"pages", ParamType::Kind::String,
           registered ? "Page range (e.g. 1-5, 1,3,5)" : "Page range (e.g. 1-5, 1,3,5, 1-3,7)", false, true},
          {"extract_metadata", ParamType::Kind::Boolean, "Whether to extract PDF metadata (default: false)", false,
           true}};
}

std::vector<ParamRow> output_rows(bool registered) {
  return {{"text", ParamType::Kind::String, "Full extracted text", false, true},
          {"pages", ParamType::array(ParamType::Kind::Object),
           registered ? "Array of page objects" : "Array of page objects with page_number and text", false, true},
          {"page_count", ParamType::Kind::Integer, registered ? "Total number of pages" : "Total number of pages in the PDF",
           false, true},
          {"metadata", ParamType::Kind::Object, registered ? "PDF metadata" : "PDF metadata (author, title, etc.)", false,
           true}};
}

// Does the whole blocking job: reads the file, parses it for objects, extracts the texts, resolves
// the selection and builds the output map. The first failing step ends it, and parse and
// extraction errors carry the path in front of the library's message.
Result<ValueMap, NodeError> read_pdf(const std::string& path, const std::optional<std::string>& selection,
                                     bool want_info, std::uint64_t max_size) {
  auto bytes = read_regular_file(path, max_size, "failed to read PDF file '" + path + "': ");
  if (!bytes) return Err(std::move(bytes).error());
  auto objects = pdf::read_pdf_objects(*bytes, want_info);
  if (!objects) return Err(failed_with("failed to parse PDF '" + path + "': ", std::move(objects).error()));
  auto texts = pdf::extract_page_texts(*bytes);
  if (!texts) return Err(failed_with("failed to extract text from PDF '" + path + "': ", std::move(texts).error()));
  const std::uint64_t count = objects->page_count;
  std::vector<std::uint64_t> selected;
  // The selection is checked against qpdf's page count, not the number of texts poppler returned.
  // It comes after both parses, so a broken file is reported ahead of a bad selection.
  if (selection) {
    auto chosen = pdf::select_pages(*selection, count);
    if (!chosen) return Err(NodeError::invalid_input("pages", chosen.error().first, chosen.error().second));
    selected = std::move(chosen).value();
  } else {
    // Without a selection the list is 1 to count; a document of zero pages leaves it empty and
    // still succeeds.
    for (std::uint64_t p = 1; p <= count; ++p) selected.push_back(p);
  }
  core::Array pages;
  std::string text;
  for (std::uint64_t p : selected) {
    const std::string empty;
    // Page numbers start at 1, so p - 1 cannot wrap. If poppler found fewer pages than qpdf, the
    // surplus ones get an empty text. The named empty string lets t bind to an existing object in
    // both cases instead of copying the page's text.
    const std::string& t = p - 1 < texts->size() ? (*texts)[static_cast<std::size_t>(p - 1)] : empty;
    if (!t.empty()) {
      // The separator goes between non-empty texts, so a blank page adds no extra line: "A", "",
      // "B" joins to "A\nB". The blank page still gets its own entry in pages.
      if (!text.empty()) text += '\n';
      text += t;
    }
    ValueMap page;
    // The number is the page's place in the document, not in the selection: "5,7" gives 5 and 7.
    page.insert("page_number", Value(static_cast<std::int64_t>(p)));
    page.insert("text", Value(t));
    pages.push_back(Value(std::move(page)));
  }
  // Stays a default Value when metadata was not asked for or the document has none; the output key
  // is inserted either way.
  Value metadata;
  if (want_info && objects->info) {
    ValueMap m;
    for (auto& [k, v] : *objects->info) m.insert(std::string_view(k), Value(v));
    metadata = Value(std::move(m));
  }
  ValueMap out;
  out.insert("text", Value(text));
  out.insert("pages", Value(std::move(pages)));
  out.insert("page_count", Value(static_cast<std::int64_t>(count)));
  out.insert("metadata", std::move(metadata));
  return out;
}

// Settings fixed when the node is made. Absent pages means the whole document. Inputs can replace
// pages and extract_metadata at run time, but not the size cap.
struct PdfConfig {
  std::optional<std::string> pages;
  bool extract_metadata = false;
  std::uint64_t max_file_size = kDefaultMaxSize;
};

class PDFReaderNode final : public core::nodes::ParamListNode {
 public:
  explicit PDFReaderNode(PdfConfig cfg)
      : core::nodes::ParamListNode(instance_params(input_rows(false)), instance_params(output_rows(false))),
        cfg_(std::move(cfg)) {}

  std::string_view type_name() const override { return kType; }

  // Resolves the inputs against the configuration and hands the work to run_file_task. A file_path
  // that is not a string is reported as missing.
  boost::asio::awaitable<Result<ValueMap, NodeError>> execute(ValueMap inputs,
                                                             const core::ExecutionContext&) const override {
    const Value* p = inputs.get("file_path");
    if (p == nullptr || p->as_string() == nullptr) co_return Err(NodeError::missing_input("file_path"));
    std::string path = p->as_string()->str();
    bool want_info = cfg_.extract_metadata;
    // A value of another type is ignored and the configured one stays; the pages input below
    // follows the same rule.
    if (const Value* m = inputs.get("extract_metadata"); m != nullptr && m->as_bool() != nullptr) want_info = *m->as_bool();
    std::optional<std::string> selection = cfg_.pages;
    // An empty string counts as given: it replaces the configured selection and then names no
    // page.
    if (const Value* s = inputs.get("pages"); s != nullptr && s->as_string() != nullptr) selection = s->as_string()->str();
    // A named task: GCC 12 may destroy a temporary in a co_await
    // expression twice.
    auto task = [path = std::move(path), selection = std::move(selection), want_info,
                 max_size = cfg_.max_file_size]() {
      // Works on the values captured by the task, with the size cap copied out of the
      // configuration, so it uses neither the node nor the coroutine's locals.
      return read_pdf(path, selection, want_info, max_size);
    };
    co_return co_await run_file_task(std::move(task), "PDF read");
  }

 private:
  PdfConfig cfg_;
};

}  // namespace

// Registers the metadata and a builder that turns a configuration map into a node. The builder
// reports no errors itself: entries of the wrong type are skipped and the defaults of PdfConfig
// remain.
std::unique_ptr<core::NodeFactory> make_pdf_reader_factory() {
  return make_library_factory(
      library_metadata(kType, kCategory, "Extracts text content from PDF files", metadata_params(input_rows(true)),
                       metadata_params(output_rows(true)), {"file", "pdf", "text", "io"}),
      [](ValueMap config) -> core::NodeResult {
        PdfConfig cfg;
        if (const Value* m = config.get("extract_metadata"); m != nullptr && m->as_bool() != nullptr) {
          cfg.extract_metadata = *m->as_bool();
        }
        if (const Value* s = config.get("pages"); s != nullptr && s->as_string() != nullptr) cfg.pages = s->as_string()->str();
        // The sign is tested before the cast, because -1 as unsigned would be 18446744073709551615
        // and lift the cap. Zero and negative values leave the default.
        if (const Value* m = config.get("max_file_size_bytes");
            m != nullptr && m->as_integer() != nullptr && *m->as_integer() > 0) {
          cfg.max_file_size = static_cast<std::uint64_t>(*m->as_integer());
        }
        return std::shared_ptr<const core::Node>(std::make_shared<PDFReaderNode>(std::move(cfg)));
      });
}

}  // namespace quorvel::nodes::file
