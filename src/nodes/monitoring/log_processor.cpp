#include "nodes/monitoring/log_processor.hpp"

#include <re2/re2.h>

#include <charconv>
#include <cstdint>
#include <string>
#include <vector>

#include "core/value/json.hpp"
#include "nodes/monitoring/monitoring_frame.hpp"

namespace quorvel::nodes::monitoring {

namespace {

using core::Array;
using core::NodeError;
using core::ParamType;
using core::SharedText;
using core::Value;
using core::ValueMap;

MonitorTypeSpec spec() {
  return {
      "LogProcessorNode",
      kMonitoringCategory,
      "Parse and filter structured log entries (JSON, nginx, Apache, syslog)",
      {"monitoring", "logging", "parsing"},
      {
          {"log_lines", ParamType::array(ParamType::Kind::String), "Array of raw log line strings", true},
          {"format", ParamType::Kind::String, "Log format: json, nginx, apache, syslog, custom (default: json)"},
          {"filters", ParamType::array(ParamType::Kind::Object), "Filter conditions: [{field, operator, value}]"},
          {"fields_to_extract", ParamType::array(ParamType::Kind::String), "Field names to extract from parsed entries",
           false, false},
      },
      {
          {"parsed_entries", ParamType::array(ParamType::Kind::Object), "Parsed and filtered log entries"},
          {"error_count", ParamType::Kind::Integer, "Number of entries at error level"},
          {"warning_count", ParamType::Kind::Integer, "Number of entries at warning level"},
          {"matched_count", ParamType::Kind::Integer, "Number of entries matching filters"},
          {"extracted_fields", ParamType::Kind::Object, "Aggregated extracted field values", false, false},
      },
  };
}

RE2::Options quiet_options() {
  RE2::Options options;
  options.set_log_errors(false);
  return options;
}

const RE2& access_pattern() {
  static const RE2 re(R"re(^(\S+) \S+ (\S+) \[([^\]]+)\] "(\S+) (\S+) (\S+)" (\d+) (\d+|-))re", quiet_options());
  return re;
}

const RE2& syslog_pattern() {
  static const RE2 re(R"re(^(\w+\s+\d+\s+[\d:]+)\s+(\S+)\s+(\S+?)(?:\[(\d+)\])?\s*:\s*(.*))re", quiet_options());
  return re;
}

// Keys are made once and shared by every entry: copying one is a reference
// count, not an allocation.
struct Keys {
  SharedText remote_addr{"remote_addr"}, remote_user{"remote_user"}, timestamp{"timestamp"}, method{"method"},
      path{"path"}, protocol{"protocol"}, status{"status"}, body_bytes_sent{"body_bytes_sent"}, level{"level"},
      hostname{"hostname"}, process{"process"}, pid{"pid"}, message{"message"}, raw{"raw"};
  SharedText info{"info"}, warning{"warning"}, error{"error"};
};

const Keys& keys() {
  static const Keys k;
  return k;
}

std::optional<std::int64_t> decimal_int64(std::string_view digits) noexcept {
  std::int64_t out = 0;
  const auto res = std::from_chars(digits.data(), digits.data() + digits.size(), out);
  if (res.ec != std::errc() || res.ptr != digits.data() + digits.size()) return std::nullopt;
  return out;
}

Value text(re2::StringPiece piece) { return Value(std::string_view(piece.data(), piece.size())); }

std::optional<ValueMap> parse_line(std::string_view format, std::string_view line) {
  if (format == "json") return parse_json_log_line(line);
  if (format == "nginx" || format == "apache") return parse_access_log_line(line);
  if (format == "syslog") return parse_syslog_line(line);
  ValueMap entry;
  entry.insert(keys().raw, Value(line));
  return entry;
}

// Level words compared after ASCII lower-casing: no other character
// lower-cases to one of the letters these words use.
enum class Level { None, Warning, Error };

Level level_of(const ValueMap& entry) {
  const Value* v = entry.get("level");
  if (v == nullptr) v = entry.get("severity");
  if (v == nullptr) v = entry.get("log_level");
  if (v == nullptr || v->as_string() == nullptr) return Level::None;
  std::string lower(v->as_string()->view());
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  if (lower == "warn" || lower == "warning") return Level::Warning;
  if (lower == "error" || lower == "fatal" || lower == "critical") return Level::Error;
  return Level::None;
}

struct Filter {
  std::string field;
  std::string op;
  Value operand;
  std::unique_ptr<RE2> pattern;  // for "regex" with a string operand
};

std::vector<Filter> read_filters(const Array* filters) {
  std::vector<Filter> out;
  if (filters == nullptr) return out;
  for (const Value& element : *filters) {
    const ValueMap* f = element.as_object();
    if (f == nullptr) continue;
    const Value* field = f->get("field");
    if (field == nullptr || field->as_string() == nullptr) continue;
    const Value* operand = f->get("value");
    if (operand == nullptr) continue;
    Filter filter{field->as_string()->str(), std::string(string_or(*f, "operator", "eq")), *operand, nullptr};
    if (filter.op == "regex" && operand->as_string() != nullptr) {
      const std::string_view pattern = operand->as_string()->view();
      filter.pattern = std::make_unique<RE2>(re2::StringPiece(pattern.data(), pattern.size()), quiet_options());
    }
    out.push_back(std::move(filter));
  }
  return out;
}

bool passes(const Filter& f, const ValueMap& entry) {
  const Value* left = entry.get(f.field);
  if (left == nullptr) return false;
  const Value& right = f.operand;
  if (f.op == "eq") {
    if (left->as_integer() && right.as_integer()) return *left->as_integer() == *right.as_integer();
    if (left->as_string() && right.as_string()) return left->as_string()->view() == right.as_string()->view();
    return false;
  }
  if (f.op == "gt" || f.op == "lt") {
    const bool gt = f.op == "gt";
    if (left->as_integer() && right.as_integer()) {
      return gt ? *left->as_integer() > *right.as_integer() : *left->as_integer() < *right.as_integer();
    }
    if (left->as_float() && right.as_float()) {
      return gt ? *left->as_float() > *right.as_float() : *left->as_float() < *right.as_float();
    }
    return false;
  }
  if (f.op == "contains") {
    if (!left->as_string() || !right.as_string()) return false;
    return left->as_string()->view().find(right.as_string()->view()) != std::string_view::npos;
  }
  if (f.op == "regex") {
    if (!left->as_string() || f.pattern == nullptr || !f.pattern->ok()) return false;
    const std::string_view l = left->as_string()->view();
    return RE2::PartialMatch(re2::StringPiece(l.data(), l.size()), *f.pattern);
  }
  return true;
}

}  // namespace

std::optional<ValueMap> parse_json_log_line(std::string_view line) {
  auto doc = core::json::read(line);
  if (!doc) return std::nullopt;
  ValueMap* object = doc->as_object();
  if (object == nullptr) return std::nullopt;
  ValueMap entry = std::move(*object);
  for (auto& [key, value] : entry) {
    if (value.as_array() != nullptr || value.as_object() != nullptr) value = Value(core::json::write(value));
  }
  return entry;
}

std::optional<ValueMap> parse_access_log_line(std::string_view line) {
  re2::StringPiece g[9];
  const RE2& re = access_pattern();
  if (!re.Match(re2::StringPiece(line.data(), line.size()), 0, line.size(), RE2::ANCHOR_START, g, 9)) {
    return std::nullopt;
  }
  const Keys& k = keys();
  ValueMap entry;
  entry.insert(k.remote_addr, text(g[1]));
  entry.insert(k.remote_user, text(g[2]));
  entry.insert(k.timestamp, text(g[3]));
  entry.insert(k.method, text(g[4]));
  entry.insert(k.path, text(g[5]));
  entry.insert(k.protocol, text(g[6]));
  if (auto status = decimal_int64(std::string_view(g[7].data(), g[7].size()))) {
    entry.insert(k.status, Value(*status));
    entry.insert(k.level, Value(*status < 400 ? k.info : *status < 500 ? k.warning : k.error));
  } else {
    entry.insert(k.status, text(g[7]));
  }
  if (g[8] != "-") {
    if (auto bytes = decimal_int64(std::string_view(g[8].data(), g[8].size()))) {
      entry.insert(k.body_bytes_sent, Value(*bytes));
    }
  }
  return entry;
}

std::optional<ValueMap> parse_syslog_line(std::string_view line) {
  re2::StringPiece g[6];
  const RE2& re = syslog_pattern();
  if (!re.Match(re2::StringPiece(line.data(), line.size()), 0, line.size(), RE2::ANCHOR_START, g, 6)) {
    return std::nullopt;
  }
  const Keys& k = keys();
  ValueMap entry;
  entry.insert(k.timestamp, text(g[1]));
  entry.insert(k.hostname, text(g[2]));
  entry.insert(k.process, text(g[3]));
  if (g[4].data() != nullptr) {
    if (auto pid = decimal_int64(std::string_view(g[4].data(), g[4].size()))) entry.insert(k.pid, Value(*pid));
  }
  entry.insert(k.message, text(g[5]));
  entry.insert(k.level, Value(k.info));
  return entry;
}

Result<ValueMap, NodeError> process_log_lines(const ValueMap& inputs) {
  const Array* lines = array_input(inputs, "log_lines");
  if (lines == nullptr) return Err(NodeError::missing_input("log_lines"));
  const std::string_view format = string_or(inputs, "format", "json");
  const std::vector<Filter> filters = read_filters(array_input(inputs, "filters"));
  std::vector<SharedText> names;
  if (const Array* wanted = array_input(inputs, "fields_to_extract")) {
    for (const Value& v : *wanted) {
      if (const SharedText* s = v.as_string()) names.push_back(*s);
    }
  }

  Array kept;
  std::int64_t errors = 0;
  std::int64_t warnings = 0;
  ValueMap extracted;
  for (const Value& line : *lines) {
    const SharedText* text_line = line.as_string();
    if (text_line == nullptr) continue;
    std::optional<ValueMap> entry = parse_line(format, text_line->view());
    if (!entry) continue;
    switch (level_of(*entry)) {
      case Level::Warning: ++warnings; break;
      case Level::Error: ++errors; break;
      case Level::None: break;
    }
    bool keep = true;
    for (const Filter& f : filters) {
      if (!passes(f, *entry)) {
        keep = false;
        break;
      }
    }
    if (!keep) continue;
    for (const SharedText& name : names) {
      const Value* v = std::as_const(*entry).get(name.view());
      if (v == nullptr) continue;
      if (Value* list = extracted.get(name.view())) {
        list->as_array()->push_back(*v);
      } else {
        extracted.insert(name, Value(Array{*v}));
      }
    }
    kept.push_back(Value(std::move(*entry)));
  }

  ValueMap out;
  const auto matched = static_cast<std::int64_t>(kept.size());
  out.insert("parsed_entries", Value(std::move(kept)));
  out.insert("error_count", Value(errors));
  out.insert("warning_count", Value(warnings));
  out.insert("matched_count", Value(matched));
  out.insert("extracted_fields", Value(std::move(extracted)));
  return out;
}

std::unique_ptr<core::NodeFactory> make_log_processor_factory() {
  return make_pure_monitor_factory(spec(), process_log_lines);
}

}  // namespace quorvel::nodes::monitoring
