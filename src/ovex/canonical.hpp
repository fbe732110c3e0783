// The canonical JSON of the trust protocol: the bytes every signature,
// digest and chained hash is computed over, which two independent
// implementations must produce identically from the same record.
//
// `JsonValue` is the protocol's own value type, not core's `Value`: it keeps
// unsigned integers up to 2^64-1 (the core value holds none above 2^63-1)
// and keeps the integer 1 and the double 1.0 apart. Objects are maps that
// iterate in ascending order of their keys' UTF-8 bytes (unsigned), which
// is code-point order, not UTF-16 order.
//
// canonicalize(v) = sort_keys then write_ascii_json: keys sorted at every
// depth, no whitespace, pure ASCII (0x20-0x7E) with \u escapes and
// surrogate pairs, doubles in their shortest digits (1.0, 1e+16, 0.00001,
// 1e-6), values nested at depths 0-255 only. Every walk (sorting, writing,
// the digest bounds, copying, comparing and destroying a value) keeps its
// own stack on the heap, so a value nested 100,000 deep fails with the
// depth error instead of exhausting the call stack.
//
// check_digest_bounds caps the work a hostile record can cause before it is
// hashed: 50 levels, 500 children per container, 100,000 values,
// 10,000,000 bytes of strings and keys.
//
// JSON text becomes a JsonValue through core's one JSON reader
// (parse_json); its nesting limit and error texts are the reader's.
//
// All functions are pure and reentrant; a JsonValue is a plain value, as
// thread-safe as a std::string.
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "common/result.hpp"
#include "core/value/json_reader.hpp"
#include "ovex/error.hpp"

namespace quorvel::ovex::canonical {

// The nesting bound of sort_keys and write_ascii_json: values may sit at
// depths 0 to MAX_DEPTH - 1.
inline constexpr std::size_t MAX_DEPTH = 256;

// The digest bounds.
inline constexpr std::size_t kDigestMaxDepth = 50;
inline constexpr std::size_t kDigestMaxChildren = 500;
inline constexpr std::uint64_t kDigestMaxNodes = 100'000;
inline constexpr std::uint64_t kDigestMaxStringBytes = 10'000'000;

class JsonValue {
 public:
  enum class Kind : std::uint8_t { Null, Bool, Unsigned, Negative, Double, String, Array, Object };
  using Array = std::vector<JsonValue>;
  using Object = std::map<std::string, JsonValue, std::less<>>;

  JsonValue() noexcept = default;
  JsonValue(std::nullptr_t) noexcept {}
  JsonValue(bool b) noexcept : v_(b) {}
  // Integers: non-negative ones are Unsigned, negative ones Negative.
  template <std::integral I>
    requires(!std::same_as<I, bool> && !std::same_as<I, char>)
  JsonValue(I i) noexcept {
    if constexpr (std::is_signed_v<I>) {
      if (i < 0) {
        v_ = NegativeInt{static_cast<std::int64_t>(i)};
        return;
      }
    }
    v_ = static_cast<std::uint64_t>(i);
  }
  // A NaN or infinite double is null.
  JsonValue(double d) noexcept;
  // Texts are held as given; the writer refuses one that is not UTF-8.
  JsonValue(std::string s) noexcept : v_(std::move(s)) {}
  JsonValue(std::string_view s) : v_(std::string(s)) {}
  JsonValue(const char* s) : v_(std::string(s)) {}
  JsonValue(Array a) noexcept : v_(std::move(a)) {}
  JsonValue(Object o) noexcept : v_(std::move(o)) {}

  static JsonValue array() { return JsonValue(Array{}); }
  static JsonValue object() { return JsonValue(Object{}); }

  // Copying and comparing walk the whole tree without recursing.
  JsonValue(const JsonValue& other);
  JsonValue& operator=(const JsonValue& other);
  JsonValue(JsonValue&& other) noexcept = default;
  JsonValue& operator=(JsonValue&& other) noexcept;
  ~JsonValue();

  Kind kind() const noexcept { return static_cast<Kind>(v_.index()); }
  bool is_null() const noexcept { return kind() == Kind::Null; }

  // The payload of one kind, or nullptr for another.
  const bool* as_bool() const noexcept { return std::get_if<bool>(&v_); }
  const std::uint64_t* as_unsigned() const noexcept { return std::get_if<std::uint64_t>(&v_); }
  // A negative integer (below zero).
  const std::int64_t* as_negative() const noexcept {
    const auto* n = std::get_if<NegativeInt>(&v_);
    return n ? &n->value : nullptr;
  }
  const double* as_double() const noexcept { return std::get_if<double>(&v_); }
  const std::string* as_string() const noexcept { return std::get_if<std::string>(&v_); }
  const Array* as_array() const noexcept { return std::get_if<Array>(&v_); }
  Array* as_array() noexcept { return std::get_if<Array>(&v_); }
  const Object* as_object() const noexcept { return std::get_if<Object>(&v_); }
  Object* as_object() noexcept { return std::get_if<Object>(&v_); }

  // Builders: push onto an array, set a member of an object (a present key
  // is replaced). On a value of another kind they do nothing and return
  // false.
  bool push(JsonValue v);
  bool set(std::string key, JsonValue v);

  friend bool operator==(const JsonValue& a, const JsonValue& b);

 private:
  struct NegativeInt {
    std::int64_t value;
    friend bool operator==(const NegativeInt&, const NegativeInt&) = default;
  };
  using Storage = std::variant<std::monostate, bool, std::uint64_t, NegativeInt, double, std::string, Array, Object>;

  // Moves nested containers out one by one, so destroying a deep value
  // never recurses more than one level.
  void release_children() noexcept;

  Storage v_;
};

// sort_keys then write_ascii_json, both from depth 0. Errors: Serialization
// "canonical sort_keys: max depth exceeded (256)"; Serialization
// kCanonicalUtf8Invalid for a text that is not UTF-8 (a JsonValue built
// from bytes; JSON text never gives one).
inline constexpr std::string_view kCanonicalUtf8Invalid = "canonical write_ascii_json: invalid UTF-8 in string";
Result<std::string, OvexError> canonicalize(const JsonValue& value);

// A copy whose objects are in key order, starting at `depth`; a value at
// depth MAX_DEPTH or more fails with "canonical sort_keys: max depth
// exceeded (256)".
Result<JsonValue, OvexError> sort_keys(const JsonValue& value, std::size_t depth = 0);

// Appends the canonical text of `value` (starting at `depth`) to `out`.
// Errors: "canonical write_ascii_json: max depth exceeded (256)", or the
// invalid UTF-8 error above; `out` then holds a partial text the caller
// drops.
Result<void, OvexError> write_ascii_json(const JsonValue& value, std::string& out, std::size_t depth = 0);

// Appends `text` quoted with the canonical escapes. False, with `out`
// partly written, when `text` is not UTF-8.
bool write_json_string(std::string_view text, std::string& out);

// The same text as write_ascii_json but for strings, which write U+007F
// and every non-ASCII character as itself in UTF-8 (the export text of
// trust records, which is read by people, not signed). Errors: "json text:
// max depth exceeded (256)" and kUtf8TextInvalid.
inline constexpr std::string_view kUtf8TextInvalid = "json text: invalid UTF-8 in string";
Result<void, OvexError> write_utf8_json(const JsonValue& value, std::string& out, std::size_t depth = 0);
// The same text with doubles exactly as core's JSON codec writes them (1e20,
// 1.5e-7: no sign on a positive exponent), the byte form the delegation
// spine's records travel in.
Result<void, OvexError> write_utf8_codec_json(const JsonValue& value, std::string& out, std::size_t depth = 0);

// Appends `text` quoted with the canonical escapes but for U+007F and
// non-ASCII characters, copied as they are. False when `text` is not UTF-8.
bool write_json_string_utf8(std::string_view text, std::string& out);

// The text audit anchors and ledger entries hash their metadata in: keys
// in byte order, no whitespace, non-ASCII as \u escapes (surrogate pairs
// above U+FFFF), but U+007F raw and doubles exactly as core's JSON codec
// writes them (1.0, 1e16): not the canonical form above. Errors as
// write_ascii_json's.
Result<void, OvexError> write_anchor_json(const JsonValue& value, std::string& out);
// Appends `text` quoted as write_anchor_json quotes strings; false when
// `text` is not UTF-8.
bool write_anchor_json_string(std::string_view text, std::string& out);

// Appends \u and four lowercase hexadecimal digits.
void write_unicode_escape(std::uint16_t unit, std::string& out);

// Two lowercase hexadecimal digits per byte ("" for no bytes).
std::string encode_hex(std::string_view bytes);
std::string encode_hex(std::span<const std::uint8_t> bytes);

// The digest bounds; Err is ResourceLimitExceeded with the resource
// ("digest_depth", "digest_container_children", "digest_total_nodes",
// "digest_string_bytes"), its limit and the amount used.
Result<void, OvexError> check_digest_bounds(const JsonValue& value);

struct JsonReadOptions {
  // An integer (no fraction or exponent) past 64 bits fails as "number out
  // of range" instead of becoming a rounded double; for values a caller
  // hands over to be stored and handed back exactly.
  bool refuse_wide_integers = false;
  // How deep parse_json lets containers nest (read_json_value keeps its
  // reader's own bound).
  int max_depth = core::json::kMaxDepth;
};

// One JSON text as a JsonValue: integers without fraction or exponent are
// Unsigned up to 2^64-1 or Negative down to -2^63 (larger magnitudes, and
// "-0", are doubles, so -0 keeps its sign as -0.0); other numbers are
// doubles; a repeated key keeps its last value. Errors are the reader's,
// as Serialization "<reason> at line L column C"; a number too large for a
// double is "number out of range" (one too small is zero).
Result<JsonValue, OvexError> parse_json(std::string_view text, const JsonReadOptions& options = {});

// The one JSON value at the reader's position, read as parse_json reads a
// text; the reader is left after it. Errors are the reader's.
Result<JsonValue, core::json::Error> read_json_value(core::json::Reader& r, const JsonReadOptions& options = {});

}  // namespace quorvel::ovex::canonical
