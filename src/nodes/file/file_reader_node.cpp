// FileReaderNode: one whole file decoded by format (the `format` input, else
// the configured one, else the extension), under a size limit checked
// against the file's metadata before anything is read; the read itself is
// capped at the limit too, so a file that grows in between costs no more.
// Only regular files are read: a FIFO or device fails at once instead of
// waiting for a writer or reading without end.
#include <sys/stat.h>

#include <cerrno>

#include "core/nodes/node_support.hpp"
#include "nodes/file/csv_codec.hpp"
#include "nodes/file/file_format.hpp"
#include "nodes/file/file_nodes.hpp"
#include "nodes/file/file_support.hpp"
#include "nodes/support/library_factory.hpp"
#include "nodes/support/param_rows.hpp"

namespace quorvel::nodes::file {

namespace {

using core::NodeError;
using core::ParamType;
using core::Value;
using core::ValueMap;

constexpr std::string_view kType = "FileReaderNode";
constexpr std::uint64_t kDefaultMaxSize = 104857600;

std::vector<ParamRow> input_rows() {
  return {{"path", ParamType::Kind::String, "Path to the file to read", true, true},
          {"format", ParamType::Kind::String, "Format override (json/toml/csv/text/binary)", false, true}};
}

std::vector<ParamRow> output_rows() {
  return {{"content", ParamType::Kind::Any, "Parsed file content", false, true},
          {"format", ParamType::Kind::String, "Detected or specified format name", false, true},
          {"size_bytes", ParamType::Kind::Integer, "File size in bytes", false, true}};
}

class FileReaderNode final : public core::nodes::ParamListNode {
 public:
  FileReaderNode(FileFormat format, std::uint64_t max_size)
      : core::nodes::ParamListNode(instance_params(input_rows()), instance_params(output_rows())),
        format_(format),
        max_size_(max_size) {}

  std::string_view type_name() const override { return kType; }

  boost::asio::awaitable<Result<ValueMap, NodeError>> execute(ValueMap inputs,
                                                             const core::ExecutionContext&) const override {
    const Value* p = inputs.get("path");
    if (p == nullptr || p->as_string() == nullptr) co_return Err(NodeError::missing_input("path"));
    std::string path = p->as_string()->str();
    FileFormat format = FileFormat::Auto;
    if (const Value* f = inputs.get("format"); f != nullptr && f->as_string() != nullptr) {
      format = parse_file_format(f->as_string()->view());
    }
    if (format == FileFormat::Auto) format = format_;
    if (format == FileFormat::Auto) format = detect_file_format(path);

    const std::uint64_t limit = max_size_;
    // A named task: GCC 12 may destroy a temporary in a co_await
    // expression twice.
    auto task = [path, format, limit]() -> Result<ValueMap, NodeError> {
      struct stat st {};
      if (::stat(path.c_str(), &st) != 0) {
        return Err(failed_with("cannot access file '" + path + "': ", os_error_text(errno)));
      }
      const auto size = static_cast<std::uint64_t>(st.st_size);
      if (size > limit) return Err(file_size_limit(limit));
      auto bytes = read_regular_file(path, limit, "failed to read file '" + path + "': ");
      if (!bytes) return Err(std::move(bytes).error());
      auto content = format == FileFormat::Csv ? parse_csv_rows(*bytes, ',', true)
                                               : decode_file_content(*bytes, format);
      if (!content) return Err(std::move(content).error());
      ValueMap out;
      out.insert("content", std::move(content).value());
      out.insert("format", Value(format_name(format)));
      out.insert("size_bytes", Value(static_cast<std::int64_t>(size)));
      return out;
    };
    const std::string_view what = format == FileFormat::Csv ? "CSV parsing" : "file read";
    co_return co_await run_file_task(std::move(task), what);
  }

 private:
  FileFormat format_;
  std::uint64_t max_size_;
};

}  // namespace

std::unique_ptr<core::NodeFactory> make_file_reader_factory() {
  return make_library_factory(
      library_metadata(kType, kCategory, "Reads files in various formats with automatic format detection",
                       metadata_params(input_rows()), metadata_params(output_rows()), {"file", "io", "reader"}),
      [](ValueMap config) -> core::NodeResult {
        FileFormat format = FileFormat::Auto;
        if (const Value* f = config.get("format"); f != nullptr && f->as_string() != nullptr) {
          format = parse_file_format(f->as_string()->view());
        }
        std::uint64_t max_size = kDefaultMaxSize;
        if (const Value* m = config.get("max_size_bytes"); m != nullptr && m->as_integer() != nullptr) {
          max_size = static_cast<std::uint64_t>(*m->as_integer());
        }
        return std::shared_ptr<const core::Node>(std::make_shared<FileReaderNode>(format, max_size));
      });
}

}  // namespace quorvel::nodes::file
