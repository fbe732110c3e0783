// The debug rendering of a record, walked from the member table its JSON
// forms use (record_fields.hpp), so the fields come in table order:
//
//   debug_text(envelope)        // "ConstraintEnvelope { envelope_id: 3f2b..., version: \"1\", ... }"
//   debug_text(envelope, true)  // one field a line, indented four blanks a level
//
// Texts are quoted; UUID texts (Form::Uuid) and timestamps bare;
// enumerations by variant name (the spelling table's variant_name(), or an
// enumeration's own found by argument-dependent lookup); Some(...)/None;
// lists in brackets, maps in braces; floats with a fraction or an exponent
// ("30.0", "1e16"). A table's `.shown_as()` name heads its rendering.
// Digests show as their list of numbers, signatures as their hex digits,
// free JSON values as Null, Bool(true), Number(1.5), String("a"),
// Array [...] and Object {"k": ...}; a type with its own form supplies
// `debug_custom(std::string&, const T&)`, found by argument-dependent lookup.
//
// Pure templates; any thread.
#pragma once

#include <charconv>
#include <cmath>
#include <concepts>
#include <cstdlib>
#include <string>
#include <type_traits>

#include "common/quote.hpp"
#include "common/time/utc_date_time.hpp"
#include "ovex/records/record_fields.hpp"
#include "ovex/records/spellings.hpp"

namespace quorvel::ovex::records {

namespace debug_detail {

// A float as its debug form shows it: the shortest digits, with a ".0"
// for a whole number, an exponent outside 1e-4 <= |v| < 1e16.
inline std::string debug_float(double v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v < 0 ? "-inf" : "inf";
  char buf[64];
  const double a = std::fabs(v);
  if (a == 0.0 || (a >= 1e-4 && a < 1e16)) {
    std::string out(buf, std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed).ptr);
    if (out.find('.') == std::string::npos) out += ".0";
    return out;
  }
  std::string out(buf, std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific).ptr);
  const std::size_t e = out.find('e');
  std::string exponent = out.substr(e + 1);
  const bool negative = exponent[0] == '-';
  exponent.erase(0, exponent.find_first_not_of("+-"));
  exponent.erase(0, std::min(exponent.find_first_not_of('0'), exponent.size() - 1));
  return out.substr(0, e) + "e" + (negative ? "-" : "") + exponent;
}

template <class T>
void debug_value(std::string& out, const T& v, bool pretty, int indent, Form form = Form::Natural);

template <class T>
concept CustomDebug = requires(std::string& out, const T& v) { debug_custom(out, v); };

// A free JSON value, compact.
void debug_json(std::string& out, const JsonValue& v);

inline void debug_break(std::string& out, int indent) {
  out += '\n';
  out.append(static_cast<std::size_t>(indent) * 4, ' ');
}

template <Record R>
void debug_record(std::string& out, const R& record, bool pretty, int indent) {
  static constexpr auto table = record_fields(std::type_identity<R>{});
  out += table.debug_name();
  out += pretty ? " {" : " { ";
  bool first = true;
  std::apply(
      [&](const auto&... f) {
        (
            [&] {
              if (pretty) {
                debug_break(out, indent + 1);
              } else if (!first) {
                out += ", ";
              }
              first = false;
              out += f.name;
              out += ": ";
              debug_value(out, record.*f.member, pretty, indent + 1, f.form);
              if (pretty) out += ',';
            }(),
            ...);
      },
      table.fields);
  if (pretty) {
    debug_break(out, indent);
    out += '}';
  } else {
    out += " }";
  }
}

template <class T>
void debug_value(std::string& out, const T& v, bool pretty, int indent, Form form) {
  using common::time::UtcDateTime;
  if constexpr (CustomDebug<T>) {
    debug_custom(out, v);
  } else if constexpr (std::is_same_v<T, JsonValue>) {
    debug_json(out, v);
  } else if constexpr (std::is_same_v<T, Digest>) {
    out += '[';
    for (std::size_t i = 0; i < v.size(); ++i) {
      if (i != 0) out += ", ";
      out += std::to_string(v[i]);
    }
    out += ']';
  } else if constexpr (std::is_same_v<T, Signature>) {
    out += v.to_hex();
  } else if constexpr (is_optional<T>::value) {
    if (!v) {
      out += "None";
      return;
    }
    out += "Some(";
    if (pretty) debug_break(out, indent + 1);
    debug_value(out, *v, pretty, indent + 1, form);
    if (pretty) {
      out += ',';
      debug_break(out, indent);
    }
    out += ')';
  } else if constexpr (Record<T>) {
    debug_record(out, v, pretty, indent);
  } else if constexpr (std::is_same_v<T, std::string>) {
    if (form == Form::Uuid) {
      out += v;
    } else {
      common::append_quoted(out, v);
    }
  } else if constexpr (std::is_same_v<T, bool>) {
    out += v ? "true" : "false";
  } else if constexpr (std::unsigned_integral<T>) {
    out += std::to_string(v);
  } else if constexpr (std::is_same_v<T, double>) {
    out += debug_float(v);
  } else if constexpr (std::is_same_v<T, UtcDateTime>) {
    out += v.to_rfc3339();
  } else if constexpr (std::is_enum_v<T>) {
    out += variant_name(v);  // the spelling table's, or the enumeration's own
  } else if constexpr (is_vector<T>::value || is_set<T>::value || is_string_map<T>::value) {
    // Sets are shown in braces, in their order, like the maps.
    constexpr bool kMap = is_string_map<T>::value;
    constexpr bool kBraces = kMap || is_set<T>::value;
    out += kBraces ? '{' : '[';
    bool first = true;
    for (const auto& e : v) {
      if (pretty) {
        debug_break(out, indent + 1);
      } else if (!first) {
        out += ", ";
      }
      first = false;
      if constexpr (kMap) {
        common::append_quoted(out, e.first);
        out += ": ";
        debug_value(out, e.second, pretty, indent + 1);
      } else {
        debug_value(out, e, pretty, indent + 1, form);
      }
      if (pretty) out += ',';
    }
    if (pretty && !v.empty()) debug_break(out, indent);
    out += kBraces ? '}' : ']';
  } else {
    static_assert(sizeof(T) == 0, "no debug form for this member type");
  }
}

}  // namespace debug_detail

// The record's debug rendering, compact or pretty.
template <Record R>
std::string debug_text(const R& record, bool pretty = false) {
  std::string out;
  debug_detail::debug_record(out, record, pretty, 0);
  return out;
}

}  // namespace quorvel::ovex::records
