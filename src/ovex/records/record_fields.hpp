// The member tables of the trust records, and the one writer that walks
// them (the readers walking the same tables: record_reader.hpp for JSON
// text, record_value_reader.hpp for parsed values, record_yaml_reader.hpp).
//
// Each record lists its members once, in wire order, in a table returned
// by an overload of `record_fields(std::type_identity<R>)` found by
// argument-dependent lookup:
//
//   constexpr auto record_fields(std::type_identity<DelegationScope>) {
//     return record_table("DelegationScope",
//                         field("domain", &DelegationScope::domain),
//                         field("operations", &DelegationScope::operations),
//                         field("max_financial_cents", &DelegationScope::max_financial_cents,
//                               Presence::NullWhenAbsent));
//   }
//
// The table's name is the record's expecting text ("struct DelegationScope")
// and `.refusing_unknown_keys()` makes its reader refuse keys it does not
// name (they are skipped otherwise); `.shown_as("Name")` gives debug
// renderings another name than the reader's. A record may also have
// `check_after_read(const R&)` (found by argument-dependent lookup)
// returning an error text, which the reader runs once the record is read.
//
// A member's C++ type decides its JSON form (text, unsigned number, float, bool,
// date-time with "Z", 32-byte digest as 32 numbers, Signature as 128 hex
// digits, byte list as numbers, list, set, map in key order, pair as a
// two-element array, JsonValue,
// enumeration word, nested record); `Form` overrides it where the wire
// differs for the same type (keys and hashes as hex, "sha256:" digests,
// date-times with "+00:00", UUID texts read in any of their forms, alg_id
// tokens, machine-word counts).
// Optional members are null or omitted as their Presence says;
// `OmittedWhenEmpty` leaves out an empty list, `OmittedWhenDefault` a member
// holding what a default-constructed record holds (pair it with
// `.or_default()` so the reader restores it).
//
// Reading: a std::optional member reads null, or a missing key, as none,
// but must stand (null if need be) in the array form; any other member is
// required. `.or_default()` lets a member be missing from an object, or
// left off the end of the array form, keeping the value a
// default-constructed record has.
//
// Five sinks share the walk: ValueBuilder makes a JsonValue (whose objects
// are key-ordered, as every signing input wants), TextWriter makes the
// whitespace-free text in member order with U+007F and non-ASCII written
// raw (the compact JSON forms, the ledger export and the reasoning-trace
// size check), and KeyOrderedTextWriter the same text with every record's
// keys in byte order: the rendering of the JsonValue, without the tree (the
// dict and JSON forms of delegation records and envelopes). A TextWriter
// made with TextLayout::Indented writes the same members and values with
// whitespace outside strings only: each member or element on its own line,
// two blanks a level, ": " between key and value, "{}" and "[]" for empty
// containers, no line break after the last bracket. CanonicalTextWriter
// writes canonical::canonicalize's text of the JsonValue (keys in byte
// order, ASCII with \u escapes) and DigestBoundsCounter counts what
// canonical::check_digest_bounds limits, both without the tree: a record's
// hashes and bounds come from its fields (check_digest_bounds_of,
// to_canonical_text).
//
// Everything here is pure; sinks are single-use and belong to one thread.
#pragma once

#include <array>
#include <charconv>
#include <concepts>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "common/result.hpp"
#include "common/time/utc_date_time.hpp"
#include "core/value/json_record.hpp"
#include "ovex/canonical.hpp"
#include "ovex/error.hpp"
#include "ovex/keys.hpp"
// Enumerations are written by their word(), which must be declared before
// the writer below, whatever the including file included first.
#include "ovex/records/spellings.hpp"

namespace quorvel::ovex::records {

using canonical::JsonValue;
// A SHA-256 digest, also the shape of a raw Ed25519 public key.
using Digest = std::array<std::uint8_t, 32>;

enum class Presence : std::uint8_t {
  Always,
  NullWhenAbsent,     // an optional member: written as null when empty
  OmittedWhenAbsent,  // an optional member: left out when empty
  OmittedWhenEmpty,   // a list or set: left out when it has no element
  OmittedWhenDefault, // left out when equal to the member of a default-constructed record
};

enum class Form : std::uint8_t {
  Natural,
  Hex,         // a 32-byte value as 64 lowercase hexadecimal digits
  Sha256Hex,   // a 32-byte digest as "sha256:" and 64 hexadecimal digits
  OffsetTime,  // a date-time ending in "+00:00" instead of "Z"
  Uuid,        // a text held in the hyphenated lowercase UUID form, read from any UUID form
  AlgorithmId, // a text that reads only as an active algorithm token ("ovex-v1")
  Count,       // an unsigned machine word: its messages say "usize"
};

template <class R, class T>
struct Field {
  using value_type = T;
  std::string_view name;
  T R::*member;
  Presence presence = Presence::Always;
  Form form = Form::Natural;  // applies to the elements of a list
  bool defaulted = false;     // a reader may go without it

  constexpr Field or_default() const {
    Field f = *this;
    f.defaulted = true;
    return f;
  }
};

template <class R, class T>
constexpr Field<R, T> field(std::string_view name, T R::*member, Presence presence = Presence::Always,
                            Form form = Form::Natural) {
  return {name, member, presence, form};
}

template <class... F>
struct RecordTable {
  std::string_view name;
  std::tuple<F...> fields;
  core::json::UnknownFields unknown = core::json::UnknownFields::Skip;
  std::string_view shown = {};  // the name debug renderings show, when not `name`
  bool surplus_trailing = false;  // an over-long array form is "trailing characters"

  constexpr RecordTable refusing_unknown_keys() const {
    RecordTable t = *this;
    t.unknown = core::json::UnknownFields::Deny;
    return t;
  }
  constexpr RecordTable surplus_elements_trailing() const {
    RecordTable t = *this;
    t.surplus_trailing = true;
    return t;
  }
  constexpr RecordTable shown_as(std::string_view debug_name) const {
    RecordTable t = *this;
    t.shown = debug_name;
    return t;
  }
  constexpr std::string_view debug_name() const noexcept { return shown.empty() ? name : shown; }
};

template <class... F>
constexpr RecordTable<F...> record_table(std::string_view name, F... fields) {
  return {name, std::tuple<F...>(fields...)};
}

template <class R>
concept Record = requires { record_fields(std::type_identity<R>{}).fields; };

// A type with its own writer: `write_custom(sink, value)` found by
// argument-dependent lookup (variants such as the ledger content).
template <class T, class Sink>
concept CustomWritten = requires(Sink& s, const T& v) { write_custom(s, v); };

template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};
template <class T>
struct is_vector : std::false_type {};
template <class T, class A>
struct is_vector<std::vector<T, A>> : std::true_type {};
template <class T>
struct is_set : std::false_type {};
template <class T, class C, class A>
struct is_set<std::set<T, C, A>> : std::true_type {};
template <class T>
struct is_pair : std::false_type {};
template <class A, class B>
struct is_pair<std::pair<A, B>> : std::true_type {};
template <class T>
struct is_string_map : std::false_type {};
template <class V, class C, class A>
struct is_string_map<std::map<std::string, V, C, A>> : std::true_type {};

// Builds a JsonValue; cannot fail.
class ValueBuilder {
 public:
  void begin_object();
  void begin_array();
  void end();
  void key(std::string_view name) { key_.assign(name); }
  void null() { put(JsonValue()); }
  void boolean(bool b) { put(JsonValue(b)); }
  void number(std::uint64_t n) { put(JsonValue(n)); }
  void string(std::string text) { put(JsonValue(std::move(text))); }
  void json(const JsonValue& v) { put(v); }

  bool ok() const noexcept { return true; }
  JsonValue take() { return std::move(result_); }

 private:
  void put(JsonValue v);

  std::vector<JsonValue> open_;
  std::vector<std::string> keys_;  // the key each open container goes under
  std::string key_;
  JsonValue result_;
};

enum class TextLayout : std::uint8_t { Compact, Indented };

// Appends JSON text in member order, whitespace-free or indented; the first
// failure (a text that is not UTF-8, a payload nested too deep) is kept and
// the rest of the walk writes nothing more that matters.
class TextWriter {
 public:
  // How JsonValue doubles are laid out: the canonical form's exponent
  // (1e+20) or the codec's (1e20).
  enum class Floats : std::uint8_t { Canonical, Codec };
  TextWriter() = default;
  explicit TextWriter(TextLayout layout) noexcept : indented_(layout == TextLayout::Indented) {}
  explicit TextWriter(Floats floats) noexcept : floats_(floats) {}

  void begin_object() { open('{'); }
  void begin_array() { open('['); }
  void end();
  void key(std::string_view name);
  void null() { next_value(); out_ += "null"; }
  void boolean(bool b) { next_value(); out_ += b ? "true" : "false"; }
  void number(std::uint64_t n) {
    next_value();
    char buf[24];
    out_.append(buf, std::to_chars(buf, buf + sizeof buf, n).ptr);
  }
  void string(std::string_view text);
  void json(const JsonValue& v);

  bool ok() const noexcept { return !error_; }
  // The text, or Serialization carrying the first failure.
  Result<std::string, OvexError> take();

 protected:
  // Texts escaped to ASCII as the canonical form escapes them.
  struct AsciiEscapes {};
  explicit TextWriter(AsciiEscapes) : ascii_(true) { out_.reserve(512); }

 private:
  void open(char bracket);
  bool write_text(std::string_view text);
  void next_value();
  void line_break(std::size_t depth);
  // A JSON container member in the indented layout, walked through the sink.
  void json_indented(const JsonValue& v, std::size_t depth);

  bool indented_ = false;
  std::string out_;
  std::vector<bool> first_;  // per open container: no element written yet
  std::string closers_;      // per open container: its closing bracket
  bool after_key_ = false;
  Floats floats_ = Floats::Canonical;
  bool ascii_ = false;
  std::optional<OvexError> error_;
};

template <class Sink, Record R>
void write_record(Sink& sink, const R& record);

template <class Sink, class T>
void write_value(Sink& sink, const T& v, Form form = Form::Natural) {
  using common::time::UtcDateTime;
  if constexpr (CustomWritten<T, Sink>) {
    write_custom(sink, v);
  } else if constexpr (Record<T>) {
    write_record(sink, v);
  } else if constexpr (std::same_as<T, std::string>) {
    sink.string(v);
  } else if constexpr (std::same_as<T, bool>) {
    sink.boolean(v);
  } else if constexpr (std::unsigned_integral<T>) {
    sink.number(v);
  } else if constexpr (std::same_as<T, double>) {
    sink.json(JsonValue(v));  // the shortest digits; a non-finite value is null
  } else if constexpr (std::same_as<T, UtcDateTime>) {
    sink.string(form == Form::OffsetTime ? v.to_rfc3339_offset() : v.to_rfc3339());
  } else if constexpr (std::same_as<T, Digest>) {
    if (form == Form::Hex) {
      sink.string(canonical::encode_hex(v));
    } else if (form == Form::Sha256Hex) {
      sink.string("sha256:" + canonical::encode_hex(v));
    } else {
      sink.begin_array();
      for (std::uint8_t b : v) sink.number(b);
      sink.end();
    }
  } else if constexpr (std::same_as<T, Signature>) {
    sink.string(v.to_hex());
  } else if constexpr (std::same_as<T, JsonValue>) {
    sink.json(v);
  } else if constexpr (std::is_enum_v<T>) {
    sink.string(std::string(word(v)));
  } else if constexpr (is_vector<T>::value || is_set<T>::value) {
    sink.begin_array();
    for (const auto& e : v) write_value(sink, e, form);
    sink.end();
  } else if constexpr (is_string_map<T>::value) {
    sink.begin_object();
    for (const auto& [k, e] : v) {
      sink.key(k);
      write_value(sink, e, form);
    }
    sink.end();
  } else if constexpr (is_pair<T>::value) {
    sink.begin_array();
    write_value(sink, v.first, form);
    write_value(sink, v.second, form);
    sink.end();
  } else {
    static_assert(sizeof(T) == 0, "no JSON form for this member type");
  }
}

// `Owner` is R or a type derived from it that adds no members.
template <class Sink, class Owner, class R, class T>
void write_field(Sink& sink, const Owner& record, const Field<R, T>& f) {
  const T& v = record.*f.member;
  if constexpr (is_optional<T>::value) {
    if (!v) {
      if (f.presence == Presence::NullWhenAbsent) {
        sink.key(f.name);
        sink.null();
      }
      return;
    }
    sink.key(f.name);
    write_value(sink, *v, f.form);
  } else {
    if constexpr (is_vector<T>::value || is_set<T>::value) {
      if (f.presence == Presence::OmittedWhenEmpty && v.empty()) return;
    }
    if constexpr (std::equality_comparable<T> && std::default_initializable<R>) {
      if (f.presence == Presence::OmittedWhenDefault) {
        static const R kDefault{};
        if (v == kDefault.*f.member) return;
      }
    }
    sink.key(f.name);
    write_value(sink, v, f.form);
  }
}

// A text writer whose records come out with their keys in ascending byte
// order, as the value tree orders them: the same bytes as writing the
// JsonValue of the record, without building it.
class KeyOrderedTextWriter : public TextWriter {
 public:
  static constexpr bool kKeyOrdered = true;
};

// The canonical text (canonical::canonicalize of the record's JsonValue):
// keys in byte order, texts escaped to ASCII, doubles in the canonical
// form. A text that is not UTF-8 fails as canonicalize fails, with
// canonical::kCanonicalUtf8Invalid; a JsonValue member nested past the
// depth bound with write_ascii_json's text.
class CanonicalTextWriter : public TextWriter {
 public:
  static constexpr bool kKeyOrdered = true;
  CanonicalTextWriter() : TextWriter(AsciiEscapes{}) {}
};

// Counts, over the walk, what canonical::check_digest_bounds limits in the
// JsonValue the walk would build (values, their depths, each container's
// members, the bytes of texts and keys), so that within() is that check's
// verdict on the tree without the tree. A JsonValue member is not looked
// into: within() is then false and the caller takes the tree walk.
class DigestBoundsCounter {
 public:
  void begin_object() { open(); }
  void begin_array() { open(); }
  void end() { --open_; }
  void key(std::string_view name) { bytes_ += name.size(); }
  void null() { value(); }
  void boolean(bool) { value(); }
  void number(std::uint64_t) { value(); }
  void string(std::string_view text) {
    value();
    bytes_ += text.size();
  }
  void json(const JsonValue&) {
    value();
    opaque_ = true;
  }

  bool ok() const noexcept { return true; }
  bool within() const noexcept {
    return !opaque_ && !too_deep_ && !too_wide_ && values_ <= canonical::kDigestMaxNodes &&
           bytes_ <= canonical::kDigestMaxStringBytes;
  }

 private:
  // A value at the depth of the containers now open.
  void value() {
    ++values_;
    if (open_ >= canonical::kDigestMaxDepth) {
      too_deep_ = true;
    } else if (open_ > 0 && ++members_[open_ - 1] > canonical::kDigestMaxChildren) {
      too_wide_ = true;
    }
  }
  void open() {
    value();
    if (open_ < members_.size()) members_[open_] = 0;
    ++open_;
  }

  std::array<std::size_t, canonical::kDigestMaxDepth> members_{};  // per open container
  std::size_t open_ = 0;
  std::uint64_t values_ = 0;
  std::uint64_t bytes_ = 0;
  bool opaque_ = false, too_deep_ = false, too_wide_ = false;
};

// The positions of a table's members sorted by key bytes.
template <std::size_t N>
constexpr std::array<std::size_t, N> key_order(const std::array<std::string_view, N>& names) {
  std::array<std::size_t, N> order{};
  for (std::size_t i = 0; i < N; ++i) order[i] = i;
  for (std::size_t i = 1; i < N; ++i) {
    for (std::size_t j = i; j > 0 && names[order[j]] < names[order[j - 1]]; --j) std::swap(order[j], order[j - 1]);
  }
  return order;
}

template <class Sink, Record R>
void write_record(Sink& sink, const R& record) {
  static constexpr auto table = record_fields(std::type_identity<R>{});
  sink.begin_object();
  if constexpr (requires { Sink::kKeyOrdered; }) {
    static constexpr std::size_t N = std::tuple_size_v<std::remove_cvref_t<decltype(table.fields)>>;
    static constexpr auto order = key_order(
        std::apply([](const auto&... f) { return std::array<std::string_view, N>{f.name...}; }, table.fields));
    [&]<std::size_t... K>(std::index_sequence<K...>) {
      (write_field(sink, record, std::get<order[K]>(table.fields)), ...);
    }(std::make_index_sequence<N>{});
  } else {
    std::apply([&](const auto&... f) { (write_field(sink, record, f), ...); }, table.fields);
  }
  sink.end();
}

// The record's JsonValue.
template <class T>
JsonValue to_value(const T& v) {
  ValueBuilder b;
  write_value(b, v);
  return b.take();
}

// The record's text in member order, or Serialization.
template <class T>
Result<std::string, OvexError> to_text(const T& v, TextLayout layout = TextLayout::Compact) {
  TextWriter w(layout);
  write_value(w, v);
  return w.take();
}

// canonical::check_digest_bounds of the record's JsonValue. The bounds are
// counted from the fields; only a record breaking one (or holding a
// JsonValue) has its tree built and walked, so that the bound reported,
// when several are broken, is still the one that walk meets first.
template <class T>
Result<void, OvexError> check_digest_bounds_of(const T& v) {
  DigestBoundsCounter counter;
  write_value(counter, v);
  if (counter.within()) return {};
  return canonical::check_digest_bounds(to_value(v));
}

// canonical::canonicalize of the record's JsonValue, written straight from
// the record.
template <class T>
Result<std::string, OvexError> to_canonical_text(const T& v) {
  CanonicalTextWriter w;
  write_value(w, v);
  return w.take();
}

// The text of the record's JsonValue (keys ascending at every depth, as
// canonical::write_utf8_json renders it), written straight from the record.
template <class T>
Result<std::string, OvexError> to_key_ordered_text(const T& v) {
  KeyOrderedTextWriter w;
  write_value(w, v);
  return w.take();
}

}  // namespace quorvel::ovex::records
