// CSVProcessorNode: CSV text to row objects ("read", from a file or a text),
// row objects to CSV ("write", returned or stored), and row objects to row
// objects ("transform"); a configured field mapping renames keys on read and
// transform. Decoding and encoding run on the blocking pool.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <map>

#include "common/uuid.hpp"
#include "core/nodes/node_support.hpp"
#include "nodes/file/csv_codec.hpp"
#include "nodes/file/file_nodes.hpp"
#include "nodes/file/file_support.hpp"
#include "nodes/support/library_factory.hpp"
#include "nodes/support/param_rows.hpp"
#include "nodes/support/text_support.hpp"

namespace quorvel::nodes::file {

namespace {

using core::NodeError;
using core::ParamType;
using core::Value;
using core::ValueMap;

constexpr std::string_view kType = "CSVProcessorNode";
using FieldMapping = std::map<std::string, std::string, std::less<>>;

// The node instance and the factory's metadata are both built from this list, so a port added here
// shows in both. Apart from `action`, which ports must be present depends on the action, so
// `read`, `write` and `transform` each check their own at run time.
std::vector<ParamRow> input_rows() {
  return {{"action", ParamType::Kind::String, "Action: read, write, or transform", true, true},
          {"source_path", ParamType::Kind::String, "Path to CSV file (for read)", false, true},
          {"content", ParamType::Kind::String, "Raw CSV string (for read)", false, true},
          {"data", ParamType::array(ParamType::Kind::Object), "Array of objects (for write/transform)", false, true},
          {"dest_path", ParamType::Kind::String, "Destination path (for write)", false, true}};
}

// No action fills all of these. Read and transform give `rows`, `row_count` and `columns`; write
// gives `row_count`, `columns` and one of `written_path` or `content`.
std::vector<ParamRow> output_rows() {
  return {{"rows", ParamType::array(ParamType::Kind::Object), "Parsed rows as array of objects", false, true},
          {"row_count", ParamType::Kind::Integer, "Number of rows", false, true},
          {"columns", ParamType::array(ParamType::Kind::String), "Column names", false, true},
          {"written_path", ParamType::Kind::String, "Written file path (for write action)", false, true},
          {"content", ParamType::Kind::String, "CSV string output", false, true}};
}

// Builds new rows with the top-level keys renamed; nested objects keep their keys. With the
// mapping a to id, {"a":1,"b":2} becomes {"id":1,"b":2}. Each key is looked up once under its old
// name, so a mapping of a to b and b to a swaps the two instead of chaining.
Result<Value, NodeError> apply_field_mapping(const Value& value, const FieldMapping& mapping) {
  const core::Array* rows = value.as_array();
  if (rows == nullptr) return Err(NodeError::invalid_input("data", "array of objects", std::string(value.type_word())));
  core::Array out;
  out.reserve(rows->size());
  for (const Value& row : *rows) {
    const ValueMap* m = row.as_object();
    // An element that is not an Object passes through as it is, so the result has as many elements
    // as the input.
    if (m == nullptr) {
      out.push_back(row);
      continue;
    }
    ValueMap renamed;
    for (const auto& [k, v] : *m) {
      // The map's transparent comparator (`std::less<>`) lets `find` take a string_view, so no
      // std::string is built per key.
      const auto hit = mapping.find(k.view());
      if (hit == mapping.end()) {
        renamed.insert(k, v);
      } else {
        renamed.insert(std::string_view(hit->second), v);
      }
    }
    out.push_back(Value(std::move(renamed)));
  }
  return Value(std::move(out));
}

// Only the first row is looked at: [{"a":1},{"a":2,"b":3}] gives just a. An empty array, or a
// first element that is not an Object, gives an empty list.
Value first_row_columns(const core::Array& rows) {
  core::Array cols;
  if (!rows.empty()) {
    if (const ValueMap* m = rows.front().as_object()) {
      for (const auto& [k, v] : *m) cols.push_back(Value(k));
    }
  }
  return Value(std::move(cols));
}

// Last step of both read and transform. It takes the rows by value so that a large array can be
// moved into the output rather than copied.
Result<ValueMap, NodeError> build_rows_output(Value value) {
  const core::Array* rows = value.as_array();
  if (rows == nullptr) return Err(NodeError::internal("expected array after processing"));
  ValueMap out;
  out.insert("row_count", Value(static_cast<std::int64_t>(rows->size())));
  out.insert("columns", first_row_columns(*rows));
  // This has to stay the last insert: `rows` points into `value`, and the count and the columns
  // are read through it before the move.
  out.insert("rows", std::move(value));
  return out;
}

// Writes `text` to `path` through a temporary file renamed over it, so a
// reader never sees half a file.
Result<void, int> write_replacing(const std::string& path, std::string_view text) {
  // The temporary name is the target's path plus a suffix, so both lie in one directory and the
  // rename does not cross file systems, which rename cannot do. The UUID keeps two writers of the
  // same target from sharing a temporary file.
  const std::string tmp = path + ".tmp." + common::uuid_v4();
  // O_EXCL makes the open fail if the name exists already, so no other file is truncated or
  // written into. The process umask narrows the 0666 mode.
  const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) return Err(errno);
  auto wrote = write_all(fd, text);
  ::close(fd);
  if (!wrote || ::rename(tmp.c_str(), path.c_str()) != 0) {
    // The error is taken before the unlink, which may overwrite errno. If the write went through,
    // the failure was the rename's and errno holds it; otherwise `write_all` returned the code.
    const int err = wrote ? errno : wrote.error();
    ::unlink(tmp.c_str());
    return Err(err);
  }
  return {};
}

// The defaults hold for a setting that is absent or of the wrong type. An empty mapping means the
// renaming pass is skipped altogether.
struct CsvConfig {
  char delimiter = ',';
  bool has_headers = true;
  FieldMapping mapping;
};

class CSVProcessorNode final : public core::nodes::ParamListNode {
 public:
  explicit CSVProcessorNode(CsvConfig cfg)
      : core::nodes::ParamListNode(instance_params(input_rows()), instance_params(output_rows())), cfg_(std::move(cfg)) {}

  std::string_view type_name() const override { return kType; }

  boost::asio::awaitable<Result<ValueMap, NodeError>> execute(ValueMap inputs,
                                                             const core::ExecutionContext&) const override {
    const Value* a = inputs.get("action");
    if (a == nullptr || a->as_string() == nullptr) co_return Err(NodeError::missing_input("action"));
    // Lower-casing first makes the action case-insensitive, so "READ" works like "read"; the error
    // for an unknown action shows the lower-cased text.
    const std::string action = unicode_lower(a->as_string()->view());
    // `read` and `write` take `inputs` by reference across their suspension. That holds because
    // `inputs` is a parameter of this coroutine, which stays suspended here until they finish.
    if (action == "read") co_return co_await read(inputs);
    if (action == "write") co_return co_await write(inputs);
    if (action == "transform") co_return transform(inputs);
    co_return Err(NodeError::invalid_input("action", "read, write, or transform", action));
  }

 private:
  boost::asio::awaitable<Result<ValueMap, NodeError>> read(const ValueMap& inputs) const {
    std::optional<std::string> source;
    std::string content;
    // A String `source_path` wins when both inputs are given. One of another type, Null included,
    // counts as absent and `content` is tried next.
    if (const Value* s = inputs.get("source_path"); s != nullptr && s->as_string() != nullptr) {
      source = s->as_string()->str();
    } else if (const Value* c = inputs.get("content"); c != nullptr && c->as_string() != nullptr) {
      content = c->as_string()->str();
    } else {
      co_return Err(NodeError::missing_input("source_path or content"));
    }
    // Copied to locals so that the task on the blocking pool captures plain values and not `this`.
    const char delim = cfg_.delimiter;
    const bool headers = cfg_.has_headers;
    // A named task: GCC 12 may destroy a temporary in a co_await
    // expression twice.
    auto task = [source = std::move(source), content = std::move(content), delim, headers]() -> Result<Value, NodeError> {
          if (source) {
            auto bytes = read_regular_file(*source, UINT64_MAX, "failed to read CSV file '" + *source + "': ");
            if (!bytes) return Err(std::move(bytes).error());
            return parse_csv_rows(*bytes, delim, headers);
          }
          return parse_csv_rows(content, delim, headers);
        };
    auto rows = co_await run_file_task(std::move(task), "CSV read");
    if (!rows) co_return Err(std::move(rows).error());
    Value value = std::move(rows).value();
    // Renaming comes after the parse and before the output is built, so `columns` shows the new
    // names: a header a mapped to id is reported as id.
    if (!cfg_.mapping.empty()) {
      auto mapped = apply_field_mapping(value, cfg_.mapping);
      if (!mapped) co_return Err(std::move(mapped).error());
      value = std::move(mapped).value();
    }
    co_return build_rows_output(std::move(value));
  }

  // Encodes the rows, then stores or returns the text. The first row's keys decide the columns; a
  // key found only in later rows is not written. For [{"a":1},{"b":2}] with headers the records
  // are a, 1 and a quoted empty field, since the second row has no a.
  boost::asio::awaitable<Result<ValueMap, NodeError>> write(const ValueMap& inputs) const {
    const Value* d = inputs.get("data");
    if (d == nullptr) co_return Err(NodeError::missing_input("data"));
    if (d->as_array() == nullptr) {
      co_return Err(NodeError::invalid_input("data", "array of objects", std::string(d->type_word())));
    }
    // The task captures copies of `rows` and `columns`, because both are read again after the
    // await to build the output.
    core::Array rows = *d->as_array();
    std::vector<std::string> columns;
    if (!rows.empty()) {
      if (const ValueMap* m = rows.front().as_object()) {
        for (const auto& [k, v] : *m) columns.push_back(k.str());
      }
    }
    std::optional<std::string> dest;
    if (const Value* p = inputs.get("dest_path"); p != nullptr && p->as_string() != nullptr) dest = p->as_string()->str();
    const char delim = cfg_.delimiter;
    const bool headers = cfg_.has_headers;
    // A named task: GCC 12 may destroy a temporary in a co_await
    // expression twice.
    auto task = [rows, columns, delim, headers, dest]() -> Result<std::string, NodeError> {
      auto text = write_csv_rows(rows, columns, delim, headers);
      // Encoding has to succeed before the disk is touched, so a failed encoding leaves an
      // existing target as it was. Without a destination the text itself is the result.
      if (!text || !dest) return text;
      const std::string parent(parent_of(*dest));
      // The directories must exist before `write_replacing` runs, since it opens its temporary
      // file next to the target.
      if (auto made = create_directories(parent); !made) {
        return Err(failed_with("failed to create directories: ", os_error_text(made.error())));
      }
      if (auto wrote = write_replacing(*dest, *text); !wrote) {
        return Err(failed_with("failed to write CSV file '" + *dest + "': ", os_error_text(wrote.error())));
      }
      return text;
    };
    auto text = co_await run_file_task(std::move(task), "CSV write");
    if (!text) co_return Err(std::move(text).error());
    ValueMap out;
    // The count is the length of `data`: the header record is not in it, while elements that give
    // no record are. For [{"a":1}, 5] it is 2.
    out.insert("row_count", Value(static_cast<std::int64_t>(rows.size())));
    core::Array cols;
    for (const std::string& c : columns) cols.push_back(Value(c));
    out.insert("columns", Value(std::move(cols)));
    if (dest) {
      out.insert("written_path", Value(*dest));
    } else {
      out.insert("content", Value(std::move(text).value()));
    }
    co_return out;
  }

  // Does no file work and has nothing to wait for, so unlike `read` and `write` it is a plain
  // function. With no mapping the rows go out as they came, with the count and columns added.
  Result<ValueMap, NodeError> transform(const ValueMap& inputs) const {
    const Value* d = inputs.get("data");
    if (d == nullptr) return Err(NodeError::missing_input("data"));
    if (cfg_.mapping.empty()) return build_rows_output(*d);
    auto mapped = apply_field_mapping(*d, cfg_.mapping);
    if (!mapped) return Err(std::move(mapped).error());
    return build_rows_output(std::move(mapped).value());
  }

  CsvConfig cfg_;
};

}  // namespace

std::unique_ptr<core::NodeFactory> make_csv_processor_factory() {
  return make_library_factory(
      library_metadata(kType, kCategory, "CSV processing: read, write, and transform with field mapping",
                       metadata_params(input_rows()), metadata_params(output_rows()), {"file", "csv", "io"}),
      [](ValueMap config) -> core::NodeResult {
        CsvConfig cfg;
        if (const Value* d = config.get("delimiter"); d != nullptr && d->as_string() != nullptr) {
          const std::string_view text = d->as_string()->view();
          // Only the first byte is used: "||" gives a single bar, and an empty text keeps the
          // comma.
          if (!text.empty()) cfg.delimiter = text.front();
        }
        if (const Value* h = config.get("has_headers"); h != nullptr && h->as_bool() != nullptr) {
          cfg.has_headers = *h->as_bool();
        }
        if (const Value* m = config.get("field_mapping"); m != nullptr && m->as_object() != nullptr) {
          for (const auto& [k, v] : *m->as_object()) {
            // Mapping entries whose value is not a String are dropped, so those keys keep their
            // names.
            if (const auto* s = v.as_string()) cfg.mapping.emplace(k.str(), s->str());
          }
        }
        return std::shared_ptr<const core::Node>(std::make_shared<CSVProcessorNode>(std::move(cfg)));
      });
}

}  // namespace quorvel::nodes::file
