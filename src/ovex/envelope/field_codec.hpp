// The table-driven reader and writer of the envelope records.
//
// Each record specialises RecordCodec once: its name in reader messages
// ("struct <kName>"), what its object form does with a key it does not know,
// and its members in wire order as a tuple of records::Field values (the
// trust records' table format, so the tables can move onto the shared
// reader unchanged). A Field's Presence says how an optional member travels:
//   NullWhenAbsent     optional on reading, written as null when empty
//   OmittedWhenAbsent  optional on reading, left out when empty; in the
//                      array form such members are the trailing positions
//                      an array may stop before
//   OmittedWhenEmpty   a list that may be missing (read as empty) and is
//                      left out when empty
// Every other member is required. A member whose Form is kUuidText is read
// as a UUID in any of its text forms and kept in the hyphenated lower-case
// form. A record may add `check(const R&)` returning an error text, run
// once it has been read (the gradient thresholds are validated so).
//
// Reading follows core's json::Reader and json_record.hpp, so errors read
// like those of every other record codec: "unknown field `x`, expected ...",
// "missing field `x`", "duplicate field `x`", "invalid length 8, expected
// struct ConstraintEnvelope with 15 elements", "invalid type: ..., expected
// struct Subject". Writing goes to the trust records' sinks: ValueBuilder
// (a JsonValue, as signing inputs want) or TextWriter (compact text with
// keys in table order).
//
// The same tables give the debug rendering: "Name { field: value, ... }"
// (or the pretty form, one field a line, indented four blanks a level),
// texts quoted, UUIDs and timestamps bare, enumerations by variant name,
// Some(...)/None, lists in brackets, maps in braces, floats with a fraction
// or an exponent ("30.0", "1e16"). A record may name itself differently
// there (kDebugName).
//
// Pure templates; readers and sinks belong to one thread.
#pragma once

#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "common/quote.hpp"
#include "common/result.hpp"
#include "common/time/utc_date_time.hpp"
#include "common/uuid.hpp"
#include "core/value/json.hpp"
#include "core/value/json_record.hpp"
#include "ovex/canonical.hpp"
#include "ovex/records/record_fields.hpp"
#include "ovex/records/record_reader.hpp"

namespace quorvel::ovex::envelope {

namespace json = core::json;
using records::Presence;

// A Form value outside the trust records' own: a UUID text.
inline constexpr records::Form kUuidText = static_cast<records::Form>(200);

template <class R>
struct RecordCodec;  // specialised per record

template <class R>
concept CodecRecord = requires {
  RecordCodec<R>::kName;
  RecordCodec<R>::fields();
};

// An enumeration's accepted spellings, in the order an unknown-variant
// message lists them: EnumSpellings<E>::kTable, an array of Spelling<E>.
template <class E>
struct Spelling {
  std::string_view text;
  E value;
};
template <class E>
struct EnumSpellings;

namespace codec_detail {

template <class T>
inline constexpr bool kIsUnsigned = std::is_unsigned_v<T> && !std::is_same_v<T, bool>;

template <class T>
constexpr std::string_view unsigned_name() {
  if constexpr (sizeof(T) == 1) return "u8";
  if constexpr (sizeof(T) == 2) return "u16";
  if constexpr (sizeof(T) == 4) return "u32";
  return "u64";
}

template <class T>
Result<void, json::Error> read_value(json::Reader& r, T& out, records::Form form = records::Form::Natural);

template <class R>
Result<void, json::Error> read_record(json::Reader& r, R& out) {
  using Token = json::Reader::Token;
  using Codec = RecordCodec<R>;
  static constexpr auto kFields = Codec::fields();
  static constexpr std::size_t N = std::tuple_size_v<std::remove_cvref_t<decltype(kFields)>>;
  static constexpr auto kNames =
      std::apply([](const auto&... f) { return std::array<std::string_view, N>{f.name...}; }, kFields);
  // A member that may be missing from the object form, and the shortest
  // array form (every position up to the last one that may not be left off).
  static constexpr auto kOptional = std::apply(
      [](const auto&... f) {
        return std::array<bool, N>{(records::is_optional<std::remove_cvref_t<decltype(out.*f.member)>>::value ||
                                    f.presence == Presence::OmittedWhenEmpty)...};
      },
      kFields);
  static constexpr std::size_t kMinArray = [] {
    std::size_t min = 0, i = 0;
    std::apply([&](const auto&... f) { ((++i, min = f.presence == Presence::OmittedWhenAbsent ? min : i), ...); },
               kFields);
    return min;
  }();

  auto read_field = [&](std::size_t index) -> Result<void, json::Error> {
    Result<void, json::Error> result{};
    std::size_t i = 0;
    std::apply([&](const auto&... f) { ((i++ == index ? (void)(result = read_value(r, out.*f.member, f.form)) : void()), ...); },
               kFields);
    return result;
  };
  auto reset_field = [&](std::size_t index) {
    std::size_t i = 0;
    std::apply(
        [&](const auto&... f) {
          ((i++ == index ? (void)(out.*f.member = std::remove_cvref_t<decltype(out.*f.member)>{}) : void()), ...);
        },
        kFields);
  };

  const Token t = r.peek();
  if (t == Token::ObjectStart) {
    QV_TRY(r.begin_object());
    std::array<bool, N> seen{};
    for (;;) {
      QV_TRY_ASSIGN(std::optional<std::string> key, r.next_key());
      if (!key) break;
      std::size_t i = 0;
      while (i < N && kNames[i] != *key) ++i;
      if (i == N) {
        if (Codec::kUnknown == json::UnknownFields::Deny) {
          return Err(json::unknown_field(r, r.offset(), *key, kNames));
        }
        QV_TRY(r.skip_value());
        continue;
      }
      if (seen[i]) return Err(json::duplicate_field(r, r.offset(), kNames[i]));
      seen[i] = true;
      QV_TRY(read_field(i));
    }
    for (std::size_t i = 0; i < N; ++i) {
      if (seen[i]) continue;
      if (!kOptional[i]) return Err(r.error(json::missing_field(kNames[i])));
      reset_field(i);
    }
  } else {
    const std::string what = "struct " + std::string(Codec::kName);
    if (t != Token::ArrayStart) return Err(r.invalid_type(what));
    QV_TRY(r.begin_array());
    std::size_t count = 0;
    bool ended = false;
    for (; count < N; ++count) {
      QV_TRY_ASSIGN(bool more, r.has_next_element());
      if (!more) {
        ended = true;
        break;
      }
      QV_TRY(read_field(count));
    }
    if (ended) {
      if (count < kMinArray) return Err(r.error(json::invalid_length(count, what, N)));
      for (std::size_t i = count; i < N; ++i) reset_field(i);
    } else {
      for (;;) {
        QV_TRY_ASSIGN(bool more, r.has_next_element());
        if (!more) break;
        QV_TRY(r.skip_value());
        ++count;
      }
      if (count != N) return Err(r.error(json::invalid_length(count, what, N)));
    }
  }
  if constexpr (requires { Codec::check(out); }) {
    std::optional<std::string> fault = Codec::check(out);
    if (fault) return Err(r.error(std::move(*fault)));
  }
  return {};
}

template <class T>
Result<void, json::Error> read_value(json::Reader& r, T& out, records::Form form) {
  using Token = json::Reader::Token;
  using common::time::UtcDateTime;
  if constexpr (records::is_optional<T>::value) {
    if (r.peek() == Token::Null) {
      QV_TRY(r.skip_value());
      out.reset();
      return {};
    }
    typename T::value_type v{};
    QV_TRY(read_value(r, v, form));
    out = std::move(v);
    return {};
  } else if constexpr (records::Record<T>) {
    return records::read_json(r, out);  // a trust record reads through its own table
  } else if constexpr (CodecRecord<T>) {
    return read_record(r, out);
  } else if constexpr (std::is_same_v<T, std::string>) {
    if (form == kUuidText) {
      if (r.peek() != Token::String) return Err(r.invalid_type("a formatted UUID string"));
      QV_TRY_ASSIGN(std::string text, r.read_string());
      auto parsed = common::parse_uuid(text);
      if (!parsed) return Err(r.error("UUID parsing failed: " + parsed.error()));
      out = std::move(*parsed);
      return {};
    }
    return json::read_string_into(r, out);
  } else if constexpr (std::is_same_v<T, bool>) {
    QV_TRY_ASSIGN(out, r.read_bool());
    return {};
  } else if constexpr (std::is_same_v<T, std::uint64_t>) {
    QV_TRY_ASSIGN(out, json::read_u64(r));
    return {};
  } else if constexpr (std::is_same_v<T, std::uint32_t>) {
    QV_TRY_ASSIGN(out, json::read_u32(r));
    return {};
  } else if constexpr (kIsUnsigned<T>) {
    auto read = json::read_u64(r);
    if (!read) {
      // A negative number names the narrower type, as one above its range does.
      json::Error e = std::move(read.error());
      constexpr std::string_view kWide = "expected u64";
      if (e.reason.ends_with(kWide)) e.reason.replace(e.reason.size() - 3, 3, unsigned_name<T>());
      return Err(std::move(e));
    }
    const std::uint64_t n = *read;
    if (n > static_cast<std::uint64_t>(static_cast<T>(~T{}))) {
      return Err(r.error("invalid value: integer `" + std::to_string(n) + "`, expected " +
                         std::string(unsigned_name<T>())));
    }
    out = static_cast<T>(n);
    return {};
  } else if constexpr (std::is_same_v<T, double>) {
    if (r.peek() != Token::Number) return Err(r.invalid_type("f64"));
    QV_TRY_ASSIGN(core::Value v, r.read_value());
    if (const double* d = v.as_float()) {
      out = *d;
    } else if (const std::int64_t* i = v.as_integer()) {
      out = static_cast<double>(*i);
    } else {
      return Err(r.error("invalid type: expected f64"));
    }
    return {};
  } else if constexpr (std::is_same_v<T, UtcDateTime>) {
    if (r.peek() != Token::String) return Err(r.invalid_type("a string"));
    QV_TRY_ASSIGN(std::string text, r.read_string());
    auto parsed = UtcDateTime::parse_rfc3339(text, {.accept_utc_zone = true});
    if (!parsed) return Err(r.error(parsed.error()));
    out = *parsed;
    return {};
  } else if constexpr (std::is_enum_v<T>) {
    if (r.peek() != Token::String) return Err(r.invalid_type("a string"));
    QV_TRY_ASSIGN(std::string text, r.read_string());
    constexpr auto& table = EnumSpellings<T>::kTable;
    for (const auto& s : table) {
      if (s.text == text) {
        out = s.value;
        return {};
      }
    }
    std::array<std::string_view, table.size()> names{};
    for (std::size_t i = 0; i < table.size(); ++i) names[i] = table[i].text;
    return Err(r.error(json::unknown_variant(text, names)));
  } else if constexpr (records::is_vector<T>::value) {
    if (r.peek() != Token::ArrayStart) return Err(r.invalid_type("a sequence"));
    out.clear();
    return json::read_sequence(r, [&]() -> Result<void, json::Error> {
      typename T::value_type v{};
      QV_TRY(read_value(r, v, form));
      out.push_back(std::move(v));
      return {};
    });
  } else if constexpr (records::is_string_map<T>::value) {
    // A key given twice keeps its later value.
    if (r.peek() != Token::ObjectStart) return Err(r.invalid_type("a map"));
    out.clear();
    QV_TRY(r.begin_object());
    for (;;) {
      QV_TRY_ASSIGN(std::optional<std::string> key, r.next_key());
      if (!key) return {};
      typename T::mapped_type v{};
      QV_TRY(read_value(r, v, form));
      out.insert_or_assign(std::move(*key), std::move(v));
    }
  } else {
    static_assert(sizeof(T) == 0, "no reader for this member type");
  }
}

template <class Sink, class T>
void emit_value(Sink& sink, const T& v);

template <class Sink, class R>
void emit_record(Sink& sink, const R& record) {
  sink.begin_object();
  std::apply(
      [&](const auto&... f) {
        (
            [&] {
              const auto& m = record.*f.member;
              using M = std::remove_cvref_t<decltype(m)>;
              if constexpr (records::is_optional<M>::value) {
                if (!m) {
                  if (f.presence == Presence::NullWhenAbsent) {
                    sink.key(f.name);
                    sink.null();
                  }
                  return;
                }
                sink.key(f.name);
                emit_value(sink, *m);
              } else {
                if constexpr (records::is_vector<M>::value) {
                  if (f.presence == Presence::OmittedWhenEmpty && m.empty()) return;
                }
                sink.key(f.name);
                emit_value(sink, m);
              }
            }(),
            ...);
      },
      RecordCodec<R>::fields());
  sink.end();
}

template <class Sink, class T>
void emit_value(Sink& sink, const T& v) {
  if constexpr (CodecRecord<T> && !records::Record<T>) {
    emit_record(sink, v);
  } else if constexpr (std::is_same_v<T, double>) {
    sink.json(canonical::JsonValue(v));  // a non-finite value is null
  } else if constexpr (kIsUnsigned<T>) {
    sink.number(static_cast<std::uint64_t>(v));
  } else if constexpr (records::is_vector<T>::value) {
    sink.begin_array();
    for (const auto& e : v) emit_value(sink, e);
    sink.end();
  } else if constexpr (records::is_string_map<T>::value) {
    sink.begin_object();
    for (const auto& [k, e] : v) {
      sink.key(k);
      emit_value(sink, e);
    }
    sink.end();
  } else {
    records::write_value(sink, v);
  }
}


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
void debug_value(std::string& out, const T& v, bool pretty, int indent, records::Form form = records::Form::Natural);

inline void debug_break(std::string& out, int indent) {
  out += '\n';
  out.append(static_cast<std::size_t>(indent) * 4, ' ');
}

template <class R>
void debug_record(std::string& out, const R& record, bool pretty, int indent) {
  using Codec = RecordCodec<R>;
  if constexpr (requires { Codec::kDebugName; }) {
    out += Codec::kDebugName;
  } else {
    out += Codec::kName;
  }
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
      Codec::fields());
  if (pretty) {
    debug_break(out, indent);
    out += '}';
  } else {
    out += " }";
  }
}

template <class T>
void debug_value(std::string& out, const T& v, bool pretty, int indent, records::Form form) {
  using common::time::UtcDateTime;
  if constexpr (records::is_optional<T>::value) {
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
  } else if constexpr (CodecRecord<T>) {
    debug_record(out, v, pretty, indent);
  } else if constexpr (std::is_same_v<T, std::string>) {
    if (form == kUuidText) {
      out += v;
    } else {
      common::append_quoted(out, v);
    }
  } else if constexpr (std::is_same_v<T, bool>) {
    out += v ? "true" : "false";
  } else if constexpr (kIsUnsigned<T>) {
    out += std::to_string(v);
  } else if constexpr (std::is_same_v<T, double>) {
    out += debug_float(v);
  } else if constexpr (std::is_same_v<T, UtcDateTime>) {
    out += v.to_rfc3339();
  } else if constexpr (std::is_enum_v<T>) {
    if constexpr (requires { variant_name(v); }) {
      out += variant_name(v);
    } else {
      out += word(v);  // the trust records' enumerations write their variant names
    }
  } else if constexpr (records::is_vector<T>::value || records::is_string_map<T>::value) {
    constexpr bool kMap = records::is_string_map<T>::value;
    out += kMap ? '{' : '[';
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
    out += kMap ? '}' : ']';
  } else {
    static_assert(sizeof(T) == 0, "no debug form for this member type");
  }
}

}  // namespace codec_detail

// The record's debug rendering, compact or pretty.
template <class R>
std::string debug_text(const R& record, bool pretty = false) {
  std::string out;
  codec_detail::debug_record(out, record, pretty, 0);
  return out;
}

// Reads one record from `text` (only whitespace may follow it).
template <class R>
Result<R, json::Error> read_text(std::string_view text) {
  return json::read_document<R>(text, [](json::Reader& r, R& out) { return codec_detail::read_record(r, out); });
}

// The record as a JsonValue (objects key-ordered).
template <class R>
canonical::JsonValue to_value(const R& record) {
  records::ValueBuilder b;
  codec_detail::emit_value(b, record);
  return b.take();
}

// The record's compact text, keys in table order; Serialization when a
// text is not UTF-8.
template <class R>
Result<std::string, OvexError> to_text(const R& record) {
  records::TextWriter w;
  codec_detail::emit_value(w, record);
  return w.take();
}

}  // namespace quorvel::ovex::envelope
