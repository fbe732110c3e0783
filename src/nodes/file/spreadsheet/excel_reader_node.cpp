// ExcelReaderNode: one worksheet of an XLSX, XLS or ODS workbook as row
// objects keyed by headers. Inputs override the configuration per key; the
// read itself runs on the blocking pool.
#include "core/nodes/node_support.hpp"
#include "nodes/file/file_nodes.hpp"
#include "nodes/file/file_support.hpp"
#include "nodes/file/spreadsheet/read_spreadsheet.hpp"
#include "nodes/support/library_factory.hpp"
#include "nodes/support/param_rows.hpp"

namespace quorvel::nodes::file {

namespace {

using core::NodeError;
using core::ParamType;
using core::Value;
using core::ValueMap;
using spreadsheet::SheetRequest;

constexpr std::string_view kType = "ExcelReaderNode";
constexpr std::uint64_t kDefaultMaxSize = 104857600;

// The same rows describe the registered metadata and the node instance. The size cap is absent
// here because it is read from the configuration alone.
std::vector<ParamRow> input_rows() {
  const auto str = ParamType::Kind::String;
  return {{"file_path", str, "Path to the spreadsheet file", true, true},
          {"sheet_name", str, "Sheet to read (defaults to first sheet)", false, true},
          {"sheet_index", ParamType::Kind::Integer, "Zero-based sheet index", false, true},
          {"has_header", ParamType::Kind::Boolean, "Treat first row as headers (default: true)", false, true},
          {"range", str, "Cell range to read (e.g. A1:D10)", false, true}};
}

std::vector<ParamRow> output_rows() {
  const auto str = ParamType::Kind::String;
  return {{"data", ParamType::array(ParamType::Kind::Object), "Array of row objects", false, true},
          {"headers", ParamType::array(str), "Column header names", false, true},
          {"row_count", ParamType::Kind::Integer, "Number of data rows", false, true},
          {"sheet_names", ParamType::array(str), "All sheet names in the workbook", false, true}};
}

// Fallbacks for inputs that are not given. An optional left empty here and in the inputs stays
// empty in the request, which leaves the choice to read_spreadsheet.
struct ExcelConfig {
  std::optional<std::int64_t> sheet_index;
  std::optional<std::string> sheet_name;
  std::optional<std::string> range;
  std::uint64_t max_file_size = kDefaultMaxSize;
  bool has_header = true;
};

// A null pointer and a value of another type both give nullopt, so callers can fall back without
// telling the two apart.
std::optional<std::string> string_of(const Value* v) {
  if (v == nullptr || v->as_string() == nullptr) return std::nullopt;
  return v->as_string()->str();
}

std::optional<std::int64_t> integer_of(const Value* v) {
  if (v == nullptr || v->as_integer() == nullptr) return std::nullopt;
  return *v->as_integer();
}

class ExcelReaderNode final : public core::nodes::ParamListNode {
 public:
  explicit ExcelReaderNode(ExcelConfig cfg)
      : core::nodes::ParamListNode(instance_params(input_rows()), instance_params(output_rows())), cfg_(std::move(cfg)) {}

  std::string_view type_name() const override { return kType; }

  // Fills a SheetRequest key by key, input first and configuration second, then passes it to
  // read_spreadsheet on the pool. Only a missing or non-string file_path is refused here; other
  // checks are left to the read.
  boost::asio::awaitable<Result<ValueMap, NodeError>> execute(ValueMap inputs,
                                                             const core::ExecutionContext&) const override {
    auto path = string_of(inputs.get("file_path"));
    if (!path) co_return Err(NodeError::missing_input("file_path"));
    SheetRequest req;
    req.path = std::move(*path);
    const Value* h = inputs.get("has_header");
    // The type is tested, not the truth of the value, so an explicit false input overrides a
    // configured true.
    req.has_header = h != nullptr && h->as_bool() != nullptr ? *h->as_bool() : cfg_.has_header;
    req.sheet_name = string_of(inputs.get("sheet_name"));
    // Name and index are resolved separately, so a request can carry a name from the inputs
    // together with an index from the configuration. Nothing here decides between them.
    if (!req.sheet_name) req.sheet_name = cfg_.sheet_name;
    // A negative index survives this step and the conversion below: -1 becomes
    // 18446744073709551615.
    auto index = integer_of(inputs.get("sheet_index"));
    if (!index) index = cfg_.sheet_index;
    // Taken as unsigned, so a negative index is simply out of range.
    if (index) req.sheet_index = static_cast<std::uint64_t>(*index);
    req.range = string_of(inputs.get("range"));
    if (!req.range) req.range = cfg_.range;
    // Taken from the configuration alone; an input cannot raise the cap.
    req.max_file_size_bytes = cfg_.max_file_size;
    // A named task: GCC 12 may destroy a temporary in a co_await
    // expression twice.
    auto task = [req = std::move(req)]() { return spreadsheet::read_spreadsheet(req); };
    // The request was moved into the task, so req and path must not be used from here on.
    co_return co_await run_file_task(std::move(task), "Excel read");
  }

 private:
  ExcelConfig cfg_;
};

}  // namespace

// Pairs the node's metadata with a builder for configured instances. Since string_of and
// integer_of turn wrong types into nullopt, such entries act as if they were not set.
std::unique_ptr<core::NodeFactory> make_excel_reader_factory() {
  return make_library_factory(
      library_metadata(kType, kCategory, "Reads Excel spreadsheet files (.xlsx, .xls, .ods, .xlsb)",
                       metadata_params(input_rows()), metadata_params(output_rows()),
                       {"file", "excel", "spreadsheet", "io"}),
      [](ValueMap config) -> core::NodeResult {
        ExcelConfig cfg;
        if (const Value* h = config.get("has_header"); h != nullptr && h->as_bool() != nullptr) {
          cfg.has_header = *h->as_bool();
        }
        cfg.sheet_name = string_of(config.get("sheet_name"));
        // Stored with its sign; execute does the conversion to unsigned.
        cfg.sheet_index = integer_of(config.get("sheet_index"));
        cfg.range = string_of(config.get("range"));
        // Zero, negative and non-integer values keep the default. Testing the sign first also
        // keeps the cast below from turning a negative number into a huge cap.
        if (auto m = integer_of(config.get("max_file_size_bytes")); m && *m > 0) {
          cfg.max_file_size = static_cast<std::uint64_t>(*m);
        }
        return std::shared_ptr<const core::Node>(std::make_shared<ExcelReaderNode>(std::move(cfg)));
      });
}

}  // namespace quorvel::nodes::file
