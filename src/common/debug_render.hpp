// The debug rendering: the one diagnostic text form of every record and
// enumeration of the system (what `__repr__`, error details and log fields
// show). Engine components render their own types with it; the binding
// frame re-exports it.
//
// A value renders into a DebugWriter, which holds the sink, the form (compact
// or pretty) and an optional precision; both reach every nested value.
//
//   compact   Plan { id: "p1", nodes: [1, 2], owner: Some("ann") }
//   pretty    Plan {
//                 id: "p1",
//                 nodes: [
//                     1,
//                     2,
//                 ],
//                 owner: Some(
//                     "ann",
//                 ),
//             }
//
// A type renders itself by a member `void debug_fmt(DebugWriter&) const` or a
// free `debug_fmt(DebugWriter&, const T&)` found by argument-dependent lookup,
// built from the record/tuple/list/map builders below. Texts, integers,
// booleans, floats, durations, std::optional, sequences and std::map render
// out of the box.
//
// Nothing here touches Python; a DebugWriter belongs to one thread.
#pragma once

#include <chrono>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <ranges>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

namespace quorvel::common {

class DebugWriter;
class DebugRecord;
class DebugTuple;
class DebugList;
class DebugMap;

namespace detail {
template <class T>
void debug_dispatch(DebugWriter& w, const T& value);
}

// The sink and the form. Every write indents each new line as deep as the
// value being written is nested (four blanks a level), so a nested value's
// lines land under its parent in the pretty form.
class DebugWriter {
 public:
  // `precision`: the number of fraction digits of durations and floats.
  explicit DebugWriter(std::string& out, bool pretty = false, std::optional<int> precision = std::nullopt) noexcept
      : out_(out), pretty_(pretty), precision_(precision) {}
  DebugWriter(const DebugWriter&) = delete;
  DebugWriter& operator=(const DebugWriter&) = delete;

  bool pretty() const noexcept { return pretty_; }
  std::optional<int> precision() const noexcept { return precision_; }

  // Appends `text` as it is (apart from the indentation of new lines).
  void write(std::string_view text);
  // Appends the debug rendering of `value`.
  template <class T>
  void value(const T& v) {
    detail::debug_dispatch(*this, v);
  }

  // Starts the field lists of the builders; each one nests its values.
  DebugRecord record(std::string_view name);
  DebugTuple tuple(std::string_view name);
  DebugList list();
  DebugMap map();

 private:
  friend class DebugRecord;
  friend class DebugTuple;
  friend class DebugList;
  friend class DebugMap;
  // What follows goes one level deeper, starting a fresh line's indentation.
  void enter() noexcept {
    ++depth_;
    at_line_start_ = true;
  }
  void leave() noexcept { --depth_; }

  std::string& out_;
  bool pretty_;
  std::optional<int> precision_;
  int depth_ = 0;
  bool at_line_start_ = false;
};

// A record, or an enumeration variant with named fields (named by the
// variant alone): `Name { a: 1, b: 2 }`. Without fields: the bare name.
class DebugRecord {
 public:
  DebugRecord(DebugWriter& w, std::string_view name);
  template <class T>
  DebugRecord& field(std::string_view name, const T& value) {
    begin_field(name);
    w_.value(value);
    end_field();
    return *this;
  }
  void finish();

 private:
  void begin_field(std::string_view name);
  void end_field();
  DebugWriter& w_;
  bool has_fields_ = false;
};

// A tuple variant: `Name(value)`; several values are separated by ", ". An
// empty name gives a plain tuple, whose single value keeps a trailing comma.
class DebugTuple {
 public:
  DebugTuple(DebugWriter& w, std::string_view name);
  template <class T>
  DebugTuple& field(const T& value) {
    begin_field();
    w_.value(value);
    end_field();
    return *this;
  }
  void finish();

 private:
  void begin_field();
  void end_field();
  DebugWriter& w_;
  bool empty_name_;
  std::size_t fields_ = 0;
};

// `[a, b]`; empty: `[]`.
class DebugList {
 public:
  explicit DebugList(DebugWriter& w);
  template <class T>
  DebugList& entry(const T& value) {
    begin_entry();
    w_.value(value);
    end_entry();
    return *this;
  }
  template <class Range>
  DebugList& entries(const Range& range) {
    for (const auto& item : range) entry(item);
    return *this;
  }
  void finish();

 private:
  void begin_entry();
  void end_entry();
  DebugWriter& w_;
  bool has_entries_ = false;
};

// `{k: v, k2: v2}`; empty: `{}`.
class DebugMap {
 public:
  explicit DebugMap(DebugWriter& w);
  template <class K, class V>
  DebugMap& entry(const K& key, const V& value) {
    begin_entry();
    w_.value(key);
    between();
    w_.value(value);
    end_entry();
    return *this;
  }
  void finish();

 private:
  void begin_entry();
  void between();
  void end_entry();
  DebugWriter& w_;
  bool has_entries_ = false;
};

inline DebugRecord DebugWriter::record(std::string_view name) { return DebugRecord(*this, name); }
inline DebugTuple DebugWriter::tuple(std::string_view name) { return DebugTuple(*this, name); }
inline DebugList DebugWriter::list() { return DebugList(*this); }
inline DebugMap DebugWriter::map() { return DebugMap(*this); }

// A name written bare: a variant or record without fields.
struct BareName {
  std::string_view name;
};

// A span of time as seconds and nanoseconds (below one second).
struct DebugDuration {
  std::uint64_t secs = 0;
  std::uint32_t nanos = 0;
};

// ---------------------------------------------------------------------------
// Leaf values

// In double quotes; `"` and `\` get a backslash, tab, carriage return, line
// feed and NUL are \t \r \n \0, other non-printable characters (controls,
// format and separator characters, unassigned code points, combining marks)
// are \u{hex} in lowercase. A byte that is not UTF-8 shows as U+FFFD.
void append_debug_quoted(std::string& out, std::string_view text);
// The same text as a new string.
std::string debug_quoted(std::string_view text);

void debug_fmt(DebugWriter& w, std::string_view text);
inline void debug_fmt(DebugWriter& w, const std::string& text) { debug_fmt(w, std::string_view(text)); }
inline void debug_fmt(DebugWriter& w, const char* text) { debug_fmt(w, std::string_view(text)); }
void debug_fmt(DebugWriter& w, bool b);
void debug_fmt(DebugWriter& w, std::int64_t i);
void debug_fmt(DebugWriter& w, std::uint64_t u);
// Shortest round-trip text with at least one fraction digit (1.0, 0.1);
// below 1e-4 or from 1e16 on in exponent form (1e-7, 1.5e16); NaN, inf, -inf.
// With a precision: exactly that many fraction digits.
void debug_fmt(DebugWriter& w, double d);
void debug_fmt(DebugWriter& w, float f);
// In the largest unit that fits: whole seconds give seconds with the rest as
// a fraction, else milliseconds, microseconds or nanoseconds ("30s", "1.5s",
// "250ms", "1.000001ms", "10µs", "5ns"). The fraction has no trailing zeros;
// with a precision it has exactly that many digits (at most 9), rounded half
// up.
void debug_fmt(DebugWriter& w, DebugDuration d);
inline void debug_fmt(DebugWriter& w, BareName n) { w.write(n.name); }

template <std::integral I>
  requires(!std::same_as<I, bool> && !std::same_as<I, char>)
void debug_fmt(DebugWriter& w, I i) {
  if constexpr (std::is_signed_v<I>) {
    debug_fmt(w, static_cast<std::int64_t>(i));
  } else {
    debug_fmt(w, static_cast<std::uint64_t>(i));
  }
}

// A std::chrono duration; a negative one renders its size after a '-'.
template <class Rep, class Period>
void debug_fmt(DebugWriter& w, std::chrono::duration<Rep, Period> d) {
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(d).count();
  std::uint64_t mag = ns < 0 ? 0 - static_cast<std::uint64_t>(ns) : static_cast<std::uint64_t>(ns);
  if (ns < 0) w.write("-");
  debug_fmt(w, DebugDuration{mag / 1'000'000'000u, static_cast<std::uint32_t>(mag % 1'000'000'000u)});
}

// ---------------------------------------------------------------------------
// Containers

template <class T>
void debug_fmt(DebugWriter& w, const std::optional<T>& o) {
  if (!o) {
    w.write("None");
    return;
  }
  w.tuple("Some").field(*o).finish();
}

template <class K, class V, class C, class A>
void debug_fmt(DebugWriter& w, const std::map<K, V, C, A>& m) {
  DebugMap out = w.map();
  for (const auto& [k, v] : m) out.entry(k, v);
  out.finish();
}

// Any other range (vector, array, span, set) renders as a list; texts and
// maps have their own forms above.
template <std::ranges::input_range R>
  requires(!std::convertible_to<const R&, std::string_view>)
void debug_fmt(DebugWriter& w, const R& range) {
  w.list().entries(range).finish();
}

namespace detail {
template <class T>
concept HasMemberDebug = requires(const T& t, DebugWriter& w) { t.debug_fmt(w); };

template <class T>
void debug_dispatch(DebugWriter& w, const T& value) {
  if constexpr (HasMemberDebug<T>) {
    value.debug_fmt(w);
  } else {
    debug_fmt(w, value);  // found in this namespace or the type's own
  }
}
}  // namespace detail

// The rendering of `value` as a new string.
template <class T>
std::string debug_string(const T& value, bool pretty = false, std::optional<int> precision = std::nullopt) {
  std::string out;
  DebugWriter w(out, pretty, precision);
  w.value(value);
  return out;
}

}  // namespace quorvel::common
