/*
 * Decides what the scalars of a parsed YAML tree mean and reads them into leaf values, leaving the
 * walk over records, lists and maps to the header's templates. Small classifiers for booleans,
 * integers and floats work on the raw text; the leaf readers use them to convert, and the error
 * wording uses them to name what was found. Leaf readers expect a node whose aliases are already
 * followed and, except for spellings, whose tag is already refused. The reader object holds the
 * counters of one walk: alias and nesting depth must be raised and lowered in pairs, while the
 * expansion count only grows.
 */
#include "ovex/records/record_yaml_reader.hpp"

#include <cctype>

namespace quorvel::ovex::records {

namespace {

// Writes `value` only on a match, so read_yaml_bool can pass its output straight in and leave it
// untouched on failure.
bool is_core_bool(std::string_view t, bool& value) {
  if (t == "true" || t == "True" || t == "TRUE") {
    value = true;
    return true;
  }
  if (t == "false" || t == "False" || t == "FALSE") {
    value = false;
    return true;
  }
  return false;
}

bool all_digits(std::string_view t, int base) {
  // Refusing empty text is what makes a lone "+" or "-" no integer once integer_text has removed
  // the sign.
  if (t.empty()) return false;
  for (char c : t) {
    const bool ok = base == 16 ? std::isxdigit(static_cast<unsigned char>(c)) != 0
                    : base == 8 ? (c >= '0' && c <= '7')
                    : base == 2 ? (c == '0' || c == '1')
                                : (c >= '0' && c <= '9');
    if (!ok) return false;
  }
  return true;
}

// The digits and base of a plain integer scalar of the core schema, its
// sign apart; nullopt when the text is no integer.
struct IntegerText {
  bool negative = false;
  std::string_view digits;
  int base = 10;
};
// Splits without converting, so a number too large for 64 bits still counts as an integer and
// fails later as an invalid value. "0x1F" gives digits "1F" in base 16, and "007" stays decimal.
// The digits are a view into `t` and must not outlive its text.
std::optional<IntegerText> integer_text(std::string_view t) {
  IntegerText out;
  if (!t.empty() && (t[0] == '+' || t[0] == '-')) {
    out.negative = t[0] == '-';
    t.remove_prefix(1);
  }
  if (t.size() > 2 && t[0] == '0' && (t[1] == 'x' || t[1] == 'o' || t[1] == 'b')) {
    // A minus is refused before a base prefix, so "-0x10" is no integer, while "+0x10" is one.
    if (out.negative) return std::nullopt;
    out.base = t[1] == 'x' ? 16 : t[1] == 'o' ? 8 : 2;
    t.remove_prefix(2);
  }
  if (!all_digits(t, out.base)) return std::nullopt;
  out.digits = t;
  return out;
}

// A plain float of the core schema: [-+]?(\.[0-9]+|[0-9]+(\.[0-9]*)?)([eE][-+]?[0-9]+)?
bool is_float_text(std::string_view t) {
  std::size_t i = 0;
  if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
  const std::size_t int_start = i;
  while (i < t.size() && t[i] >= '0' && t[i] <= '9') ++i;
  const bool int_digits = i > int_start;
  bool frac_digits = false;
  if (i < t.size() && t[i] == '.') {
    ++i;
    const std::size_t f = i;
    while (i < t.size() && t[i] >= '0' && t[i] <= '9') ++i;
    frac_digits = i > f;
  }
  if (!int_digits && !frac_digits) return false;
  if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
    ++i;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
    const std::size_t e = i;
    while (i < t.size() && t[i] >= '0' && t[i] <= '9') ++i;
    if (i == e) return false;
  }
  // Trailing characters make the text no float: "1.5x" stops at the x. Bare digits such as "12" do
  // pass, so callers that care must test for an integer first.
  return i == t.size();
}

std::optional<double> special_float(std::string_view t) {
  bool negative = false;
  if (!t.empty() && (t[0] == '+' || t[0] == '-')) {
    negative = t[0] == '-';
    t.remove_prefix(1);
    if (t == ".nan" || t == ".NaN" || t == ".NAN") return std::nullopt;  // the core schema signs no NaN
  }
  if (t == ".inf" || t == ".Inf" || t == ".INF") {
    return negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
  }
  if (t == ".nan" || t == ".NaN" || t == ".NAN") return std::numeric_limits<double>::quiet_NaN();
  return std::nullopt;
}

// What an invalid-type error says the node is.
std::string describe(const YamlNode& n) {
  switch (n.kind) {
    case YamlNode::Kind::Sequence: return "sequence";
    case YamlNode::Kind::Mapping: return "map";
    case YamlNode::Kind::Alias: return "alias";
    case YamlNode::Kind::Scalar: break;
  }
  if (n.is_null()) return "unit value";
  if (n.plain) {
    bool b = false;
    if (is_core_bool(n.text, b)) return "boolean `" + n.text + "`";
    // Integers are tested before floats because is_float_text also accepts "12", which would
    // otherwise be reported as a floating point.
    if (integer_text(n.text)) return "integer `" + n.text + "`";
    if (is_float_text(n.text) || special_float(n.text)) return "floating point `" + n.text + "`";
  }
  std::string out = "string \"";
  out += n.text;
  out += '"';
  return out;
}

}  // namespace

YamlError YamlReader::error(const YamlNode& n, std::string reason) const {
  YamlError e;
  e.reason = std::move(reason);
  e.line = n.line;
  e.column = n.column;
  return e;
}

YamlError YamlReader::invalid_type(const YamlNode& n, std::string_view expected) const {
  return error(n, "invalid type: " + describe(n) + ", expected " + std::string(expected));
}

Result<void, YamlError> YamlReader::refuse_tag(const YamlNode& n) const {
  if (n.tag.empty()) return {};
  return Err(error(n, "unexpected tag `" + n.tag + "`"));
}

Result<void, YamlError> YamlReader::visit(const YamlNode& n) {
  // Nodes outside any alias cost nothing. The count is kept across aliases, so one target reached
  // through many aliases is charged again each time.
  if (alias_depth_ > 0 && ++expanded_ > kYamlAliasBudget) {
    return Err(error(n, "alias expansion exceeds " + std::to_string(kYamlAliasBudget) + " nodes"));
  }
  return {};
}

Result<void, YamlError> YamlReader::open(const YamlNode& n) {
  // A refused open leaves the depth unchanged, so the caller must call close() only after a
  // successful one.
  if (depth_ >= kYamlMaxDepth) return Err(error(n, "recursion limit exceeded"));
  ++depth_;
  return {};
}

// Mapping keys do not pass through read_yaml_member, so aliases and tags are handled here. An
// aliased key is charged twice, once for the alias and once for its target.
Result<std::string, YamlError> YamlReader::key_text(std::uint32_t index) {
  const YamlNode* n = &node(index);
  if (n->kind == YamlNode::Kind::Alias) {
    enter_alias();
    auto counted = visit(*n);
    n = &node(n->target);
    if (counted) counted = visit(*n);
    // Runs before the error is passed on, so the alias depth is restored on failure too.
    leave_alias();
    QV_TRY(std::move(counted));
  }
  if (n->kind != YamlNode::Kind::Scalar) return Err(invalid_type(*n, "a string key"));
  QV_TRY(refuse_tag(*n));
  return n->text;
}

Result<void, YamlError> read_yaml_text_member(YamlReader& y, const YamlNode& n, std::string& out, Form form) {
  if (n.kind != YamlNode::Kind::Scalar) {
    return Err(y.invalid_type(n, form == Form::Uuid ? "a formatted UUID string" : "a string"));
  }
  if (form == Form::Uuid) {
    auto uuid = common::parse_uuid(n.text);
    if (!uuid) return Err(y.error(n, "UUID parsing failed: " + std::move(uuid).error()));
    out = std::move(*uuid);
    return {};
  }
  out = n.text;
  return {};
}

Result<void, YamlError> read_yaml_bool(YamlReader& y, const YamlNode& n, bool& out) {
  if (n.kind == YamlNode::Kind::Scalar && n.plain && is_core_bool(n.text, out)) return {};
  return Err(y.invalid_type(n, "a boolean"));
}

// The bound is checked in 64 bits before the caller narrows the result: for a u8 the maximum is
// 255, so "300" is an invalid value and not 44.
Result<std::uint64_t, YamlError> read_yaml_unsigned(YamlReader& y, const YamlNode& n, std::uint64_t max,
                                                    std::string_view expected) {
  std::optional<IntegerText> t;
  if (n.kind == YamlNode::Kind::Scalar && n.plain) t = integer_text(n.text);
  if (!t) return Err(y.invalid_type(n, expected));
  std::uint64_t v = 0;
  const auto [end, ec] = std::from_chars(t->digits.data(), t->digits.data() + t->digits.size(), v, t->base);
  // On overflow from_chars leaves `v` at 0, which would pass the range check, so its error code
  // has to be tested.
  const bool overflow = ec == std::errc::result_out_of_range || end != t->digits.data() + t->digits.size();
  // The sign was split off earlier, so "-5" arrives as 5 with `negative` set and is refused here,
  // while "-0" reads as 0.
  if (overflow || v > max || (t->negative && v != 0)) {
    return Err(y.error(n, "invalid value: integer `" + n.text + "`, expected " + std::string(expected)));
  }
  return v;
}

Result<void, YamlError> read_yaml_float(YamlReader& y, const YamlNode& n, double& out) {
  if (n.kind == YamlNode::Kind::Scalar && n.plain) {
    if (auto special = special_float(n.text)) {
      out = *special;
      return {};
    }
    if (is_float_text(n.text)) {
      std::string_view t = n.text;
      // from_chars accepts no leading plus. The text cannot be empty, since is_float_text requires
      // a digit.
      if (t[0] == '+') t.remove_prefix(1);
      std::string digits(t);
      // from_chars wants a digit before the point ("-.5" is "-0.5").
      const std::size_t point = digits.find('.');
      if (point == 0 || (point == 1 && digits[0] == '-')) digits.insert(point, "0");
      double v = 0.0;
      const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v);
      if (end == digits.data() + digits.size() && (ec == std::errc() || ec == std::errc::result_out_of_range)) {
        // from_chars does not store a result when the number is out of range, so `v` must be set
        // by hand: "1e400" becomes infinity.
        if (ec == std::errc::result_out_of_range) {
          // Past the range of a double: infinity or zero, as a YAML reader rounds.
          const bool negative = digits[0] == '-';
          const bool tiny = digits.find_first_of("eE") != std::string::npos &&
                            digits[digits.find_first_of("eE") + 1] == '-';
          v = tiny ? (negative ? -0.0 : 0.0)
                   : (negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity());
        }
        out = v;
        return {};
      }
    }
    // Decimal integers were already read as floats above, leaving the prefixed bases: "0x10" gives
    // 16.0. One beyond 64 bits falls through to the invalid type error.
    if (auto t = integer_text(n.text); t && t->base != 10) {
      std::uint64_t v = 0;
      const auto [end, ec] = std::from_chars(t->digits.data(), t->digits.data() + t->digits.size(), v, t->base);
      if (ec == std::errc() && end == t->digits.data() + t->digits.size()) {
        out = static_cast<double>(v);
        return {};
      }
    }
  }
  return Err(y.invalid_type(n, "f64"));
}

Result<void, YamlError> read_yaml_date_time(YamlReader& y, const YamlNode& n, common::time::UtcDateTime& out) {
  if (n.kind != YamlNode::Kind::Scalar) {
    return Err(y.invalid_type(n, "a formatted date and time string or a unix timestamp"));
  }
  auto instant = common::time::UtcDateTime::parse_rfc3339(n.text, {.accept_utc_zone = true});
  if (!instant) return Err(y.error(n, std::move(instant).error()));
  out = *instant;
  return {};
}

// The caller does not refuse tags before this call, so a tag that names no variant has to be
// refused here.
Result<std::string, YamlError> read_yaml_spelling(YamlReader& y, const YamlNode& n) {
  if (n.kind != YamlNode::Kind::Scalar) return Err(y.invalid_type(n, "a plain variant name"));
  if (n.tag.empty()) return n.text;
  // The tag names the variant on an empty or null value (`!public`, `!public ~`).
  const bool null_value = n.plain && (n.text.empty() || n.text == "~" || n.text == "null" || n.text == "Null" ||
                                      n.text == "NULL");
  // A tag beside a real value, as in `!public x`, is refused, and so is a lone "!", which would
  // leave an empty name.
  if (!null_value || n.tag.size() < 2 || n.tag[0] != '!') {
    return Err(y.error(n, "unexpected tag `" + n.tag + "`"));
  }
  return n.tag.substr(1);
}

}  // namespace quorvel::ovex::records
