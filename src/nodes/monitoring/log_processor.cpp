/*
 * Turns raw log lines into key-value entries, counts their severity, filters them and gathers
 * chosen fields. For each line process_log_lines has the parser for the requested format build an
 * entry, adds it to the level counts, tests it against the prepared filters, copies the wanted
 * fields and finally moves it into the output. A line that does not parse is dropped without an
 * error. Patterns and key texts are built once and shared, and the groups a match yields are views
 * into the line, so they must be copied into values before the line goes away.
 */
#include "nodes/monitoring/log_processor.hpp"

#include <re2/re2.h>

#include <array>
#include <charconv>
#include <cstdint>
#include <string>
#include <vector>

#include "common/ascii.hpp"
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

// RE2 logs a pattern that fails to compile by default. Filter patterns come from the inputs, so
// that is switched off and the failure is noticed through ok() instead.
RE2::Options quiet_options() {
  RE2::Options options;
  options.set_log_errors(false);
  return options;
}

// The access-log line is matched by
//   ^(\S+) \S+ (\S+) \[([^\]]+)\] "(\S+) (\S+) (\S+)" (\d+) (\d+|-)
// run as three anchored pieces. Each piece's end is fixed by its last
// separator, which its classes cannot cross, so chaining them matches exactly
// the lines the whole pattern matches, with the same groups; but each piece
// has at most four groups, few enough for RE2's one-pass matcher, where the
// whole pattern's eight groups take its backtracking one, several times
// slower. The third request token is taken whole ("(\S+)" followed by a
// space) and must end in the closing quote, which is then cut off: a run of
// non-space characters can only be followed by the space at its end.
struct AccessPieces {
  // Only this piece carries a ^, since the other two start in the middle of the text, where ^
  // would not match. They are held in place by ANCHOR_START at their start offset.
  RE2 head{R"re(^(\S+) \S+ (\S+) \[([^\]]+)\] ")re", quiet_options()};
  RE2 request{R"re((\S+) (\S+) )re", quiet_options()};
  RE2 tail{R"re((\S+) (\d+) (\d+|-))re", quiet_options()};
};

const AccessPieces& access_pieces() {
  static const AccessPieces pieces;
  return pieces;
}

// Groups 1 to 8 of the access-log pattern in g[1..8], or false.
bool match_access_line(std::string_view line, re2::StringPiece (&g)[9]) {
  const AccessPieces& p = access_pieces();
  const re2::StringPiece text(line.data(), line.size());
  re2::StringPiece a[4], b[3], c[4];
  if (!p.head.Match(text, 0, text.size(), RE2::ANCHOR_START, a, 4)) return false;
  std::size_t at = static_cast<std::size_t>(a[0].end() - text.data());
  if (!p.request.Match(text, at, text.size(), RE2::ANCHOR_START, b, 3)) return false;
  at = static_cast<std::size_t>(b[0].end() - text.data());
  if (!p.tail.Match(text, at, text.size(), RE2::ANCHOR_START, c, 4)) return false;
  // At least one character must stand before the closing quote, so a lone quote is rejected; the
  // size test also guards the index that follows.
  if (c[1].size() < 2 || c[1][c[1].size() - 1] != '"') return false;
  g[1] = a[1];
  g[2] = a[2];
  g[3] = a[3];
  g[4] = b[1];
  g[5] = b[2];
  // Drops the closing quote: `HTTP/1.1"` becomes `HTTP/1.1`.
  g[6] = re2::StringPiece(c[1].data(), c[1].size() - 1);
  g[7] = c[2];
  g[8] = c[3];
  return true;
}

const RE2& syslog_pattern() {
  // The process name is matched lazily so that a bracketed number after it goes to the pid group:
  // "sshd[42]: ok" gives "sshd", "42" and "ok". Without brackets the fourth group takes no part in
  // the match.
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

// Succeeds only if the whole text is one number that fits; overflow, empty text or trailing
// characters give nullopt, never a partial value.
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
  // Every other format name, "custom" included, keeps the line unparsed under "raw", so such
  // entries carry no level.
  ValueMap entry;
  entry.insert(keys().raw, Value(line));
  return entry;
}

// Level words compared after ASCII lower-casing: no other character
// lower-cases to one of the letters these words use.
enum class Level { None, Warning, Error };

Level level_of(const ValueMap& entry) {
  const Value* v = entry.get("level");
  // The first key present decides, even if its value is unusable: with a numeric "level" and a
  // "severity" of "error" the entry counts as None.
  if (v == nullptr) v = entry.get("severity");
  if (v == nullptr) v = entry.get("log_level");
  if (v == nullptr || v->as_string() == nullptr) return Level::None;
  const std::string lower = common::to_lower(v->as_string()->view());
  if (lower == "warn" || lower == "warning") return Level::Warning;
  if (lower == "error" || lower == "fatal" || lower == "critical") return Level::Error;
  return Level::None;
}

struct Filter {
  std::string field;
  std::string op;
  Value operand;
  // Held by pointer because an RE2 object can be neither copied nor moved, while filters are moved
  // into a vector.
  std::unique_ptr<RE2> pattern;  // for "regex" with a string operand
};

// Compiles the patterns once, ahead of the lines. A filter without a string `field` or without a
// `value` is skipped and so restricts nothing; a missing operator means "eq".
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
      // A pattern that does not compile is kept all the same; passes() then rejects every entry
      // for it.
      filter.pattern = std::make_unique<RE2>(re2::StringPiece(pattern.data(), pattern.size()), quiet_options());
    }
    out.push_back(std::move(filter));
  }
  return out;
}

// Both sides must have the same type, with no conversion: a status stored as the integer 404 does
// not equal the string "404". An entry without the field fails whatever the operator.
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
    // Searches anywhere in the text; a pattern that must cover all of it needs its own ^ and $.
    return RE2::PartialMatch(re2::StringPiece(l.data(), l.size()), *f.pattern);
  }
  // An operator not handled above lets through each entry that has the field.
  return true;
}

}  // namespace

std::optional<std::array<std::string_view, 8>> access_log_groups(std::string_view line) {
  re2::StringPiece g[9];
  if (!match_access_line(line, g)) return std::nullopt;
  std::array<std::string_view, 8> out;
  // Group n of the pattern lands at index n - 1. The views point into `line` and are valid only as
  // long as its text is.
  for (std::size_t i = 0; i < 8; ++i) out[i] = std::string_view(g[i + 1].data(), g[i + 1].size());
  return out;
}

std::optional<ValueMap> parse_json_log_line(std::string_view line) {
  auto doc = core::json::read(line);
  if (!doc) return std::nullopt;
  ValueMap* object = doc->as_object();
  if (object == nullptr) return std::nullopt;
  ValueMap entry = std::move(*object);
  for (auto& [key, value] : entry) {
    // Nested arrays and objects are replaced by their JSON text, so [1,2] becomes the string
    // "[1,2]" and the text operators can search it.
    if (value.as_array() != nullptr || value.as_object() != nullptr) value = Value(core::json::write(value));
  }
  return entry;
}

std::optional<ValueMap> parse_access_log_line(std::string_view line) {
  re2::StringPiece g[9];
  if (!match_access_line(line, g)) return std::nullopt;
  const Keys& k = keys();
  // Entries are built in key order in one allocation.
  std::vector<ValueMap::Entry> e;
  // Nine is the most entries a line can give; the size and the level may be left out. A new key
  // has to be added at its alphabetical place.
  e.reserve(9);
  const auto status = decimal_int64(std::string_view(g[7].data(), g[7].size()));
  // "-" means that no size was logged, and the key is then absent instead of 0. A size too large
  // for 64 bits is left out as well.
  if (g[8] != "-") {
    if (auto bytes = decimal_int64(std::string_view(g[8].data(), g[8].size()))) {
      e.emplace_back(k.body_bytes_sent, Value(*bytes));
    }
  }
  // The level is derived from the status, as the format has none: 200 gives info, 404 warning and
  // 503 error. A status too large to convert gets no level and is stored below as text.
  if (status) e.emplace_back(k.level, Value(*status < 400 ? k.info : *status < 500 ? k.warning : k.error));
  e.emplace_back(k.method, text(g[4]));
  e.emplace_back(k.path, text(g[5]));
  e.emplace_back(k.protocol, text(g[6]));
  e.emplace_back(k.remote_addr, text(g[1]));
  e.emplace_back(k.remote_user, text(g[2]));
  e.emplace_back(k.status, status ? Value(*status) : text(g[7]));
  e.emplace_back(k.timestamp, text(g[3]));
  return ValueMap::from_entries(std::move(e));
}

std::optional<ValueMap> parse_syslog_line(std::string_view line) {
  re2::StringPiece g[6];
  const RE2& re = syslog_pattern();
  if (!re.Match(re2::StringPiece(line.data(), line.size()), 0, line.size(), RE2::ANCHOR_START, g, 6)) {
    return std::nullopt;
  }
  const Keys& k = keys();
  std::vector<ValueMap::Entry> e;
  e.reserve(6);
  e.emplace_back(k.hostname, text(g[2]));
  // The pattern captures no priority, so every syslog entry is "info" and adds nothing to the
  // warning or error counts.
  e.emplace_back(k.level, Value(k.info));
  e.emplace_back(k.message, text(g[5]));
  // RE2 gives a null data pointer for a group that took no part in the match, which tells a
  // missing pid from a captured one.
  if (g[4].data() != nullptr) {
    if (auto pid = decimal_int64(std::string_view(g[4].data(), g[4].size()))) e.emplace_back(k.pid, Value(*pid));
  }
  e.emplace_back(k.process, text(g[3]));
  e.emplace_back(k.timestamp, text(g[1]));
  return ValueMap::from_entries(std::move(e));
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
  kept.reserve(lines->size());
  std::int64_t errors = 0;
  std::int64_t warnings = 0;
  ValueMap extracted;
  for (const Value& line : *lines) {
    const SharedText* text_line = line.as_string();
    if (text_line == nullptr) continue;
    std::optional<ValueMap> entry = parse_line(format, text_line->view());
    if (!entry) continue;
    // Counted before the filters run, so the error and warning counts also cover entries that are
    // then filtered out, while `matched_count` covers only those kept.
    switch (level_of(*entry)) {
      case Level::Warning: ++warnings; break;
      case Level::Error: ++errors; break;
      case Level::None: break;
    }
    bool keep = true;
    // All filters must pass; the first that fails settles it. With no filters every parsed entry
    // is kept.
    for (const Filter& f : filters) {
      if (!passes(f, *entry)) {
        keep = false;
        break;
      }
    }
    if (!keep) continue;
    // Each name collects its values in line order. Entries without the field add no placeholder,
    // so lists of different names can differ in length and do not line up by index.
    for (const SharedText& name : names) {
      const Value* v = std::as_const(*entry).get(name.view());
      if (v == nullptr) continue;
      if (Value* list = extracted.get(name.view())) {
        // The pointer from as_array() needs no check, since `extracted` only ever receives arrays,
        // inserted just below.
        list->as_array()->push_back(*v);
      } else {
        extracted.insert(name, Value(Array{*v}));
      }
    }
    // Must stay last in the loop, because the entry is moved from here and the extraction above
    // still reads it.
    kept.push_back(Value(std::move(*entry)));
  }

  ValueMap out;
  // Taken before `kept` is moved into the output on the next line.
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
