// Value and ValueMap: the engine's dynamic values.
//
// Every node input and output, configuration entry, workflow parameter and
// result is a Value: null, bool, 64-bit integer, 64-bit float, string, bytes,
// array or object. A ValueMap is the string-keyed map that carries a node's
// inputs, outputs and configuration; its entries are kept in byte-wise key
// order, so writing and printing never sort.
//
// Strings, byte buffers and map keys are immutable and shared: copying a Value
// raises a reference count instead of copying text. Arrays and objects are
// owned: copying one copies its elements (sharing their texts).
//
// Thread safety: a Value is immutable once built; any number of threads may
// read, copy and release Values concurrently (reference counts are atomic).
// Mutating one Value from two threads needs external synchronization.
//
// Depth: copying, releasing, comparing and printing never recurse on the
// machine stack, so a programmatically built 200,000-deep array is safe.
#pragma once

#include <compare>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace quorvel::core {

namespace detail {
struct SharedRep;  // refcount + length + bytes, one allocation
}

// An immutable, atomically reference-counted byte buffer. Copies share the
// buffer; the last holder frees it. The default-constructed buffer is empty
// and allocates nothing. `Tag` only keeps texts and byte buffers apart.
template <class Tag>
class SharedBuffer {
 public:
  SharedBuffer() noexcept = default;
  explicit SharedBuffer(std::string_view bytes);
  SharedBuffer(const SharedBuffer& other) noexcept;
  SharedBuffer(SharedBuffer&& other) noexcept : rep_(std::exchange(other.rep_, nullptr)) {}
  SharedBuffer& operator=(const SharedBuffer& other) noexcept;
  SharedBuffer& operator=(SharedBuffer&& other) noexcept;
  ~SharedBuffer();

  std::string_view view() const noexcept;
  const char* data() const noexcept { return view().data(); }
  std::size_t size() const noexcept { return view().size(); }
  bool empty() const noexcept { return size() == 0; }
  operator std::string_view() const noexcept { return view(); }
  std::string str() const { return std::string(view()); }
  // Number of holders of the buffer (0 for the empty buffer); for tests.
  long use_count() const noexcept;

  friend bool operator==(const SharedBuffer& a, const SharedBuffer& b) noexcept {
    return a.view() == b.view();
  }
  // Byte-wise (unsigned) order; a prefix sorts first.
  friend std::strong_ordering operator<=>(const SharedBuffer& a, const SharedBuffer& b) noexcept {
    return a.view() <=> b.view();
  }

 private:
  detail::SharedRep* rep_ = nullptr;
};

struct TextTag {};
struct BytesTag {};
using SharedText = SharedBuffer<TextTag>;    // UTF-8 text (strings, map keys)
using SharedBytes = SharedBuffer<BytesTag>;  // raw bytes

extern template class SharedBuffer<TextTag>;
extern template class SharedBuffer<BytesTag>;

class Value;
using Array = std::vector<Value>;

// The variants of Value, in the order that ranks different variants.
enum class ValueKind : std::uint8_t { Null, Bool, Integer, Float, String, Bytes, Array, Object };

// The lower-case type word of a kind: "null", "bool", "integer", "float",
// "string", "bytes", "array", "object".
std::string_view type_word(ValueKind kind) noexcept;

// An ordered map from shared text keys to Values, kept sorted by key bytes.
// Lookups are logarithmic; inserting an existing key replaces the value and
// keeps the key's position.
class ValueMap {
 public:
  using Entry = std::pair<SharedText, Value>;
  using const_iterator = std::vector<Entry>::const_iterator;
  using iterator = std::vector<Entry>::iterator;

  ValueMap() = default;
  ValueMap(std::initializer_list<std::pair<std::string_view, Value>> entries);
  // Builds a map from entries in any order; of two equal keys the later wins.
  static ValueMap from_entries(std::vector<Entry> entries);

  std::size_t size() const noexcept { return entries_.size(); }
  bool empty() const noexcept { return entries_.empty(); }

  const Value* get(std::string_view key) const noexcept;
  Value* get(std::string_view key) noexcept;
  bool contains(std::string_view key) const noexcept { return get(key) != nullptr; }

  // Inserts or replaces; returns true when the key was new.
  bool insert(SharedText key, Value value);
  bool insert(std::string_view key, Value value);
  // Removes the key; returns true when it was present.
  bool erase(std::string_view key);
  void clear() noexcept;

  // Entries in key order. Mutable iteration may change values, never keys.
  const_iterator begin() const noexcept { return entries_.begin(); }
  const_iterator end() const noexcept { return entries_.end(); }
  iterator begin() noexcept { return entries_.begin(); }
  iterator end() noexcept { return entries_.end(); }

  // Equal exactly when compare() gives equivalent (NaN values make maps unequal).
  friend bool operator==(const ValueMap& a, const ValueMap& b);

 private:
  friend class Value;
  std::vector<Entry> entries_;
};

class Value {
 public:
  using Storage =
      std::variant<std::monostate, bool, std::int64_t, double, SharedText, SharedBytes, Array, ValueMap>;

  Value() noexcept = default;  // Null
  Value(std::nullptr_t) noexcept {}
  Value(bool b) noexcept : v_(b) {}
  template <class I>
    requires std::is_integral_v<I> && (!std::is_same_v<I, bool>) && (!std::is_same_v<I, char>) &&
             (std::is_signed_v<I> || sizeof(I) < sizeof(std::int64_t))
  Value(I i) noexcept : v_(static_cast<std::int64_t>(i)) {}
  Value(double d) noexcept : v_(d) {}
  Value(SharedText s) noexcept : v_(std::move(s)) {}
  Value(SharedBytes b) noexcept : v_(std::move(b)) {}
  Value(std::string_view s) : v_(SharedText(s)) {}
  Value(const char* s) : v_(SharedText(std::string_view(s))) {}
  Value(const std::string& s) : v_(SharedText(std::string_view(s))) {}
  Value(Array a) noexcept : v_(std::move(a)) {}
  Value(ValueMap m) noexcept : v_(std::move(m)) {}

  static Value bytes(std::string_view raw) { return Value(SharedBytes(raw)); }

  // Copying and releasing use an explicit work list, never deep recursion.
  Value(const Value& other);
  Value(Value&& other) noexcept = default;
  Value& operator=(const Value& other);
  Value& operator=(Value&& other) noexcept;
  ~Value();

  ValueKind kind() const noexcept { return static_cast<ValueKind>(v_.index()); }
  std::string_view type_word() const noexcept { return core::type_word(kind()); }

  bool is_null() const noexcept { return kind() == ValueKind::Null; }
  // Typed access: a pointer to the payload, or nullptr for another variant.
  const bool* as_bool() const noexcept { return std::get_if<bool>(&v_); }
  const std::int64_t* as_integer() const noexcept { return std::get_if<std::int64_t>(&v_); }
  const double* as_float() const noexcept { return std::get_if<double>(&v_); }
  const SharedText* as_string() const noexcept { return std::get_if<SharedText>(&v_); }
  const SharedBytes* as_bytes() const noexcept { return std::get_if<SharedBytes>(&v_); }
  const Array* as_array() const noexcept { return std::get_if<Array>(&v_); }
  Array* as_array() noexcept { return std::get_if<Array>(&v_); }
  const ValueMap* as_object() const noexcept { return std::get_if<ValueMap>(&v_); }
  ValueMap* as_object() noexcept { return std::get_if<ValueMap>(&v_); }

  const Storage& storage() const noexcept { return v_; }

  // The text form used in match keys and messages (not JSON): 2.0, "ab",
  // <3 bytes>, [1, "x"], {"a": 1}.
  std::string to_text() const;
  void append_text(std::string& out) const;

  // Equal exactly when compare() gives equivalent; NaN is unequal to itself.
  friend bool operator==(const Value& a, const Value& b);

 private:
  Storage v_;
};

// Total order over variants (Null < Bool < Integer < Float < String < Bytes <
// Array < Object), numeric within numbers, byte-wise within texts, element-wise
// within arrays and maps. Gives unordered when a float NaN decides.
std::partial_ordering compare(const Value& a, const Value& b);
std::partial_ordering compare(const ValueMap& a, const ValueMap& b);
inline std::partial_ordering operator<=>(const Value& a, const Value& b) { return compare(a, b); }

// Saturating float to int64 conversion: truncates toward zero, clamps to the
// int64 range, and maps NaN to 0. The one place float-to-integer casts go.
std::int64_t saturating_to_int64(double d) noexcept;

}  // namespace quorvel::core
