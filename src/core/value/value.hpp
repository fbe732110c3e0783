// Value and ValueMap: the engine's dynamic values.
//
// Every node input and output, configuration entry, workflow parameter and
// result is a Value: null, bool, 64-bit integer, 64-bit float, string, bytes,
// array or object. A ValueMap is the string-keyed map that carries a node's
// inputs, outputs and configuration; its entries are kept in byte-wise key
// order, so writing and printing never sort.
//
// Sharing: strings, byte buffers, map keys, arrays and objects all live in
// atomically reference-counted representations, so copying any Value, Array
// or ValueMap is O(1), one atomic increment, however large the value. Texts
// and bytes are immutable. Arrays and maps are copy-on-write: every mutating
// member (push_back, insert, erase, clear, non-const operator[], get(),
// begin()/end(), data(), ...) first makes its representation unique, cloning
// it when another holder shares it, so a change through one copy is never
// seen through another. A clone is one level deep: the children stay shared
// until they are changed in turn. References, pointers and iterators handed
// out by a mutating member (data(), begin()/end(), operator[], at(),
// front()/back(), emplace_back(), insert(), erase(), ValueMap::get()) stay
// valid until the container is changed again or moved into a Value (the end
// of building one: Value(std::move(array))). Handing one out marks the
// representation unshareable: a later copy of the container clones it (one
// level, then every marked child below it) instead of sharing it, so a write
// through such a reference after the copy reaches only the container it
// came from. A copy of an unmarked container stays one atomic increment.
// clear() and the move into a Value remove the mark, so a container built
// through references and then wrapped shares as cheaply as any other. A copy
// of a container assigned through a reference into that same container
// would make it hold itself.
//
// Thread safety: any number of threads may read, copy and release Values
// concurrently (reference counts are atomic). Mutating one Value object from
// two threads needs external synchronization. Copies are independent: a
// copy handed to another thread and changed there never affects this one.
//
// Depth: copying is O(1) and releasing, comparing and printing run on
// explicit work lists, never recursing on the machine stack, so a
// programmatically built 200,000-deep array is safe.
#pragma once

#include <compare>
#include <cstddef>
#include <cstdint>
#include <atomic>
#include <initializer_list>
#include <iterator>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace quorvel::core {

namespace detail {
struct SharedRep;  // refcount + length + bytes, one allocation
struct ArrayRep;   // refcount + the elements of an Array
struct MapRep;     // refcount + the entries of a ValueMap
struct RepAccess;  // the release work list in value.cpp
}

// An immutable, atomically reference-counted byte buffer. Copies share the
// buffer; the last holder frees it. The default-constructed buffer is empty
// and allocates nothing. `Tag` only keeps texts and byte buffers apart.
template <class Tag>
class SharedBuffer {
 public:
  SharedBuffer() noexcept = default;
  explicit SharedBuffer(std::string_view bytes);
  // A buffer of `size` bytes, not yet written: its maker fills them through
  // `bytes` before the buffer is read or copied, so that a large copy can be
  // made apart from the code that sized it (after letting go of a lock).
  static SharedBuffer unfilled(std::size_t size, char*& bytes);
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

// The variants of Value, in the order that ranks different variants.
enum class ValueKind : std::uint8_t { Null, Bool, Integer, Float, String, Bytes, Array, Object };

// The lower-case type word of a kind: "null", "bool", "integer", "float",
// "string", "bytes", "array", "object".
std::string_view type_word(ValueKind kind) noexcept;

// A sequence of Values with the vector operations the engine uses, over a
// shared copy-on-write representation (see the header comment). The empty
// array allocates nothing. Const members never copy; mutating members clone
// the elements (one level, O(size)) when the representation is shared.
class Array {
 public:
  using value_type = Value;
  using size_type = std::size_t;
  using difference_type = std::ptrdiff_t;
  using reference = Value&;
  using const_reference = const Value&;
  using pointer = Value*;
  using const_pointer = const Value*;
  using iterator = Value*;
  using const_iterator = const Value*;
  using reverse_iterator = std::reverse_iterator<iterator>;
  using const_reverse_iterator = std::reverse_iterator<const_iterator>;

  Array() noexcept = default;
  Array(std::initializer_list<Value> items);
  explicit Array(std::vector<Value> items);
  // (Iterator traits rather than a concept: the concept would be checked,
  // and cached, while Value is still incomplete.)
  template <class It, class = typename std::iterator_traits<It>::iterator_category>
  Array(It first, It last);

  // Copies share (see the header comment; a marked representation is cloned).
  Array(const Array& other);
  Array(Array&& other) noexcept : rep_(std::exchange(other.rep_, nullptr)) {}
  Array& operator=(const Array& other);
  Array& operator=(Array&& other) noexcept;
  ~Array();

  std::size_t size() const noexcept;
  bool empty() const noexcept { return size() == 0; }
  std::size_t capacity() const noexcept;

  // Read access: never copies.
  const Value* data() const noexcept;
  const_iterator begin() const noexcept { return data(); }
  const_iterator end() const noexcept;
  const_iterator cbegin() const noexcept { return begin(); }
  const_iterator cend() const noexcept { return end(); }
  const_reverse_iterator rbegin() const noexcept { return const_reverse_iterator(end()); }
  const_reverse_iterator rend() const noexcept { return const_reverse_iterator(begin()); }
  const Value& operator[](std::size_t i) const noexcept;
  // Bounds-checked: throws std::out_of_range past the end.
  const Value& at(std::size_t i) const;
  const Value& front() const noexcept;
  const Value& back() const noexcept;

  // Write access: makes the representation unique first.
  Value* data();
  iterator begin() { return data(); }
  iterator end();
  reverse_iterator rbegin() { return reverse_iterator(end()); }
  reverse_iterator rend() { return reverse_iterator(begin()); }
  Value& operator[](std::size_t i);
  Value& at(std::size_t i);
  Value& front();
  Value& back();

  void reserve(std::size_t n);
  void clear() noexcept;
  void push_back(const Value& v);
  void push_back(Value&& v);
  template <class... Args>
  Value& emplace_back(Args&&... args);
  void pop_back();
  void resize(std::size_t n);
  iterator insert(const_iterator pos, Value v);
  iterator erase(const_iterator pos);
  iterator erase(const_iterator first, const_iterator last);
  void swap(Array& other) noexcept { std::swap(rep_, other.rep_); }

  // Removes the elements `pred` accepts; returns how many went.
  template <class Pred>
  friend std::size_t erase_if(Array& a, Pred pred);

  // Number of holders of the representation (0 for an empty array that
  // never allocated); for tests.
  long use_count() const noexcept;

  // Equal exactly when the arrays compare equivalent as Values.
  friend bool operator==(const Array& a, const Array& b);

 private:
  friend struct detail::RepAccess;
  // The elements for writing: unique, allocated if there were none.
  std::vector<Value>& own();
  // Makes a shared representation unique (an absent one stays absent).
  void unshare();
  // Drops the unshareable mark (Value's constructor: building has ended).
  friend class Value;
  void end_building() noexcept;

  detail::ArrayRep* rep_ = nullptr;
};

// An ordered map from shared text keys to Values, kept sorted by key bytes.
// Lookups are logarithmic; inserting an existing key replaces the value and
// keeps the key's position. Shared copy-on-write like Array.
class ValueMap {
 public:
  using Entry = std::pair<SharedText, Value>;
  using const_iterator = const Entry*;
  using iterator = Entry*;

  ValueMap() noexcept = default;
  ValueMap(std::initializer_list<std::pair<std::string_view, Value>> entries);
  // Builds a map from entries in any order; of two equal keys the later wins.
  static ValueMap from_entries(std::vector<Entry> entries);

  ValueMap(const ValueMap& other);
  ValueMap(ValueMap&& other) noexcept : rep_(std::exchange(other.rep_, nullptr)) {}
  ValueMap& operator=(const ValueMap& other);
  ValueMap& operator=(ValueMap&& other) noexcept;
  ~ValueMap();

  std::size_t size() const noexcept;
  bool empty() const noexcept { return size() == 0; }

  const Value* get(std::string_view key) const noexcept;
  // A writable value (makes the map unique when the key is present).
  Value* get(std::string_view key);
  bool contains(std::string_view key) const noexcept { return get(key) != nullptr; }

  // Inserts or replaces; returns true when the key was new.
  bool insert(SharedText key, Value value);
  bool insert(std::string_view key, Value value);
  // Removes the key; returns true when it was present.
  bool erase(std::string_view key);
  void clear() noexcept;

  // Entries in key order. Mutable iteration makes the map unique first and
  // may change values, never keys.
  const_iterator begin() const noexcept;
  const_iterator end() const noexcept;
  iterator begin();
  iterator end();

  // Number of holders of the representation (0 for an empty map that never
  // allocated); for tests.
  long use_count() const noexcept;

  // Equal exactly when compare() gives equivalent (NaN values make maps unequal).
  friend bool operator==(const ValueMap& a, const ValueMap& b);

 private:
  friend struct detail::RepAccess;
  std::vector<Entry>& own();
  void unshare();
  friend class Value;
  void end_building() noexcept;
  // Position of the first entry whose key is not below `key`.
  std::size_t lower_bound(std::string_view key) const noexcept;

  detail::MapRep* rep_ = nullptr;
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
  Value(Array a) noexcept : v_(std::move(a)) { std::get_if<Array>(&v_)->end_building(); }
  Value(ValueMap m) noexcept : v_(std::move(m)) { std::get_if<ValueMap>(&v_)->end_building(); }

  static Value bytes(std::string_view raw) { return Value(SharedBytes(raw)); }

  // Copying shares (a marked container is cloned, which allocates);
  // releasing the last holder of a deep value walks an explicit work list,
  // never the machine stack.
  Value(const Value& other) = default;
  Value(Value&& other) noexcept = default;
  Value& operator=(const Value& other);
  Value& operator=(Value&& other) noexcept;
  ~Value() = default;

  ValueKind kind() const noexcept { return static_cast<ValueKind>(v_.index()); }
  std::string_view type_word() const noexcept { return core::type_word(kind()); }

  bool is_null() const noexcept { return kind() == ValueKind::Null; }
  // Typed access: a pointer to the payload, or nullptr for another variant.
  // The Array or ValueMap inside a Value belongs to that Value alone (only
  // its representation is shared), and its own mutating members unshare,
  // so the non-const accessors hand it out without copying anything.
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
  friend struct detail::RepAccess;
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

// ---------------------------------------------------------------------------
// Shared representations and the inline members that need them.
//
// Memory order: taking a reference is relaxed (the taker already holds one,
// so the representation cannot go away meanwhile). Dropping one is acq_rel:
// the release half orders this holder's reads before the drop, the acquire
// half lets the last holder see every other holder's reads finished before
// it frees. The "am I the only holder" check before a write is an acquire
// load: a count of one means every other holder has dropped its reference
// with a release, so their reads happen-before our write and none of them can
// observe it. A count of one cannot rise behind our back, since only a holder
// can copy and we are the only one.

namespace detail {

// `unshareable` is set only while the holder is the only one (refs 1) and a
// marked representation is never shared, so it needs no atomics: a reader
// of the flag holds a reference, and the writer holds the only one.
struct ArrayRep {
  std::atomic<long> refs{1};
  bool unshareable = false;
  std::vector<Value> items;
};

struct MapRep {
  std::atomic<long> refs{1};
  bool unshareable = false;
  std::vector<ValueMap::Entry> entries;
};

[[noreturn]] void throw_out_of_range(std::size_t index, std::size_t size);

// Frees `rep` and every representation only it kept alive.
void destroy_array(ArrayRep* rep) noexcept;
void destroy_map(MapRep* rep) noexcept;

inline void release_rep(ArrayRep* rep) noexcept {
  if (rep != nullptr && rep->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) destroy_array(rep);
}
inline void release_rep(MapRep* rep) noexcept {
  if (rep != nullptr && rep->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) destroy_map(rep);
}
template <class Rep>
inline bool is_shared(const Rep* rep) noexcept {
  return rep != nullptr && rep->refs.load(std::memory_order_acquire) != 1;
}

// A fresh, unmarked representation equal to the marked `rep`: its elements
// shared, except marked containers among them (at any depth), which are
// cloned in turn, on a work list rather than the machine stack.
ArrayRep* clone_unshareable(const ArrayRep* rep);
MapRep* clone_unshareable(const MapRep* rep);

// What a copy of a container holding `rep` holds: `rep` itself with one more
// reference, or its clone when it is marked.
template <class Rep>
inline Rep* share_rep(Rep* rep) {
  if (rep == nullptr) return nullptr;
  if (rep->unshareable) [[unlikely]]
    return clone_unshareable(rep);
  rep->refs.fetch_add(1, std::memory_order_relaxed);
  return rep;
}
template <class Rep>
inline void mark_unshareable(Rep* rep) noexcept {
  if (rep != nullptr) rep->unshareable = true;
}
// Written only when set: an unmarked representation may be shared, a marked
// one never is.
template <class Rep>
inline void unmark(Rep* rep) noexcept {
  if (rep != nullptr && rep->unshareable) rep->unshareable = false;
}

}  // namespace detail

inline Array::Array(const Array& other) : rep_(detail::share_rep(other.rep_)) {}

inline Array& Array::operator=(const Array& other) {
  // Shared (or cloned) first: `other` may live inside our elements.
  detail::ArrayRep* incoming = detail::share_rep(other.rep_);
  detail::ArrayRep* old = std::exchange(rep_, incoming);
  detail::release_rep(old);
  return *this;
}

inline Array& Array::operator=(Array&& other) noexcept {
  if (this != &other) {
    detail::ArrayRep* old = std::exchange(rep_, std::exchange(other.rep_, nullptr));
    detail::release_rep(old);  // last: `other` may have lived inside it
  }
  return *this;
}

inline Array::~Array() { detail::release_rep(rep_); }

inline void Array::end_building() noexcept { detail::unmark(rep_); }

template <class It, class>
Array::Array(It first, It last) {
  if (first == last) return;
  rep_ = new detail::ArrayRep;
  try {
    rep_->items.assign(first, last);
  } catch (...) {
    delete rep_;
    throw;
  }
}

inline std::size_t Array::size() const noexcept { return rep_ ? rep_->items.size() : 0; }
inline std::size_t Array::capacity() const noexcept { return rep_ ? rep_->items.capacity() : 0; }
inline const Value* Array::data() const noexcept { return rep_ ? rep_->items.data() : nullptr; }

inline Array::const_iterator Array::end() const noexcept { return data() + size(); }
inline const Value& Array::operator[](std::size_t i) const noexcept { return data()[i]; }
inline const Value& Array::at(std::size_t i) const {
  if (i >= size()) detail::throw_out_of_range(i, size());
  return data()[i];
}
inline const Value& Array::front() const noexcept { return data()[0]; }
inline const Value& Array::back() const noexcept { return data()[size() - 1]; }

inline void Array::unshare() {
  if (detail::is_shared(rep_)) {
    auto* fresh = new detail::ArrayRep;
    try {
      fresh->items = rep_->items;  // one level: each element copy is a count increment
    } catch (...) {
      delete fresh;
      throw;
    }
    detail::release_rep(std::exchange(rep_, fresh));
  }
}

inline std::vector<Value>& Array::own() {
  if (rep_ == nullptr) {
    rep_ = new detail::ArrayRep;
  } else {
    unshare();
  }
  return rep_->items;
}

inline Value* Array::data() {
  unshare();
  detail::mark_unshareable(rep_);
  return rep_ ? rep_->items.data() : nullptr;
}

inline Array::iterator Array::end() {
  Value* first = data();  // unshares before the size is read
  return first + size();
}
inline Value& Array::operator[](std::size_t i) { return data()[i]; }
inline Value& Array::at(std::size_t i) {
  if (i >= size()) detail::throw_out_of_range(i, size());
  return data()[i];
}
inline Value& Array::front() { return data()[0]; }
inline Value& Array::back() {
  Value* first = data();
  return first[size() - 1];
}

inline void Array::reserve(std::size_t n) {
  if (n > capacity() || detail::is_shared(rep_)) own().reserve(n);
}

inline void Array::clear() noexcept {
  if (rep_ == nullptr) return;
  if (detail::is_shared(rep_)) {
    detail::release_rep(std::exchange(rep_, nullptr));
  } else {
    rep_->items.clear();
    rep_->unshareable = false;
  }
}

// The new element is built before the representation may be cloned and the
// old one dropped: the argument may refer into it.
inline void Array::push_back(const Value& v) {
  Value copy(v);
  own().push_back(std::move(copy));
}

inline void Array::push_back(Value&& v) {
  Value moved(std::move(v));
  own().push_back(std::move(moved));
}

template <class... Args>
Value& Array::emplace_back(Args&&... args) {
  Value made(std::forward<Args>(args)...);
  Value& placed = own().emplace_back(std::move(made));
  detail::mark_unshareable(rep_);
  return placed;
}

inline void Array::pop_back() { own().pop_back(); }

inline void Array::resize(std::size_t n) {
  if (n == size()) return;
  own().resize(n);
}

inline Array::iterator Array::insert(const_iterator pos, Value v) {
  const auto at = pos - std::as_const(*this).begin();  // before `pos` may go stale
  std::vector<Value>& items = own();
  Value* placed = &*items.insert(items.begin() + at, std::move(v));
  detail::mark_unshareable(rep_);
  return placed;
}

inline Array::iterator Array::erase(const_iterator pos) { return erase(pos, pos + 1); }

inline Array::iterator Array::erase(const_iterator first, const_iterator last) {
  const auto from = first - std::as_const(*this).begin();
  const auto to = last - std::as_const(*this).begin();
  if (from == to) return begin() + from;
  std::vector<Value>& items = own();
  items.erase(items.begin() + from, items.begin() + to);
  detail::mark_unshareable(rep_);
  return items.data() + from;
}

template <class Pred>
std::size_t erase_if(Array& a, Pred pred) {
  if (a.empty()) return 0;
  std::vector<Value>& items = a.own();
  return std::erase_if(items, pred);
}

inline long Array::use_count() const noexcept {
  return rep_ ? rep_->refs.load(std::memory_order_relaxed) : 0;
}

inline ValueMap::ValueMap(const ValueMap& other) : rep_(detail::share_rep(other.rep_)) {}

inline ValueMap& ValueMap::operator=(const ValueMap& other) {
  detail::MapRep* incoming = detail::share_rep(other.rep_);
  detail::MapRep* old = std::exchange(rep_, incoming);
  detail::release_rep(old);
  return *this;
}

inline ValueMap& ValueMap::operator=(ValueMap&& other) noexcept {
  if (this != &other) {
    detail::MapRep* old = std::exchange(rep_, std::exchange(other.rep_, nullptr));
    detail::release_rep(old);
  }
  return *this;
}

inline ValueMap::~ValueMap() { detail::release_rep(rep_); }

inline void ValueMap::end_building() noexcept { detail::unmark(rep_); }

inline std::size_t ValueMap::size() const noexcept { return rep_ ? rep_->entries.size() : 0; }

inline ValueMap::const_iterator ValueMap::begin() const noexcept {
  return rep_ ? rep_->entries.data() : nullptr;
}

inline ValueMap::iterator ValueMap::begin() {
  unshare();
  detail::mark_unshareable(rep_);
  return rep_ ? rep_->entries.data() : nullptr;
}

inline ValueMap::const_iterator ValueMap::end() const noexcept { return begin() + size(); }

inline ValueMap::iterator ValueMap::end() {
  Entry* first = begin();
  return first + size();
}

inline long ValueMap::use_count() const noexcept {
  return rep_ ? rep_->refs.load(std::memory_order_relaxed) : 0;
}

inline Value& Value::operator=(const Value& other) {
  Value copy(other);  // before releasing: `other` may live inside *this
  v_ = std::move(copy.v_);
  return *this;
}

inline Value& Value::operator=(Value&& other) noexcept {
  if (this != &other) {
    Value old(std::move(*this));  // released last: `other` may live inside it
    v_ = std::move(other.v_);
  }
  return *this;
}

}  // namespace quorvel::core
