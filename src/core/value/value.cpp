/*
 * Implements the storage behind dynamic values: reference-counted text and byte buffers,
 * copy-on-write arrays and sorted maps, their ordering, and their text and float formatting. A
 * container copy shares one counted representation, or clones it when it is marked unshareable,
 * and a change goes through own() or unshare() first. Freeing, cloning and comparing push nested
 * containers on explicit work lists, so nesting depth costs heap memory and not call stack. The
 * order matters within each: detach children before deleting a parent, reserve slots before
 * pointing jobs at them, and advance a compare frame before pushing another.
 */
#include "core/value/value.hpp"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>
#include <stdexcept>
#include <type_traits>
#include <vector>

#include "core/value/value_internal.hpp"

namespace quorvel::core {

namespace detail {

// Header of a shared buffer; the bytes follow it in the same allocation.
struct SharedRep {
  // Holders of this buffer; whoever takes it from 1 to 0 frees it.
  std::atomic<long> refs;
  std::size_t size;

  char* bytes() noexcept { return reinterpret_cast<char*>(this + 1); }
};

namespace {

// Returns a buffer whose count of 1 already belongs to the caller, so storing the pointer needs no
// retain(). The constructor calls it for non-empty input only, which keeps a null rep_ as the
// single form of the empty buffer.
SharedRep* make_rep(std::string_view bytes) {
  void* mem = ::operator new(sizeof(SharedRep) + bytes.size());
  auto* rep = new (mem) SharedRep{{1}, bytes.size()};
  std::memcpy(rep->bytes(), bytes.data(), bytes.size());
  return rep;
}

void retain(SharedRep* rep) noexcept {
  if (rep) rep->refs.fetch_add(1, std::memory_order_relaxed);
}

// fetch_sub returns the count before the drop, so seeing 1 means this was the last holder. The
// header came from placement new in raw memory, hence the explicit destructor call followed by the
// matching raw delete.
void release(SharedRep* rep) noexcept {
  if (rep && rep->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) {
    rep->~SharedRep();
    ::operator delete(rep);
  }
}

}  // namespace
}  // namespace detail

// ---------------------------------------------------------------------------
// SharedBuffer

template <class Tag>
SharedBuffer<Tag>::SharedBuffer(std::string_view bytes) {
  if (!bytes.empty()) rep_ = detail::make_rep(bytes);
}

// For size 0 it hands back the empty buffer and sets `bytes` to nullptr, so there is nothing to
// fill. Otherwise `bytes` points into the allocation owned by the returned buffer and is good only
// while some holder of it lives.
template <class Tag>
SharedBuffer<Tag> SharedBuffer<Tag>::unfilled(std::size_t size, char*& bytes) {
  SharedBuffer out;
  bytes = nullptr;
  if (size == 0) return out;
  void* mem = ::operator new(sizeof(detail::SharedRep) + size);
  out.rep_ = new (mem) detail::SharedRep{{1}, size};
  bytes = out.rep_->bytes();
  return out;
}

template <class Tag>
SharedBuffer<Tag>::SharedBuffer(const SharedBuffer& other) noexcept : rep_(other.rep_) {
  detail::retain(rep_);
}

template <class Tag>
SharedBuffer<Tag>& SharedBuffer<Tag>::operator=(const SharedBuffer& other) noexcept {
  detail::retain(other.rep_);  // first, so self-assignment is safe
  detail::release(rep_);
  rep_ = other.rep_;
  return *this;
}

template <class Tag>
SharedBuffer<Tag>& SharedBuffer<Tag>::operator=(SharedBuffer&& other) noexcept {
  // Without this test a self-move would release the buffer and then null the only pointer to it,
  // losing the text.
  if (this != &other) {
    detail::release(rep_);
    rep_ = std::exchange(other.rep_, nullptr);
  }
  return *this;
}

template <class Tag>
SharedBuffer<Tag>::~SharedBuffer() {
  detail::release(rep_);
}

template <class Tag>
std::string_view SharedBuffer<Tag>::view() const noexcept {
  // The empty buffer still gives a non-null data pointer, so callers can pass it on without a null
  // test.
  if (!rep_) return std::string_view("", 0);
  return std::string_view(rep_->bytes(), rep_->size);
}

template <class Tag>
long SharedBuffer<Tag>::use_count() const noexcept {
  // A relaxed snapshot: other threads may change the count right after it is read, so no decision
  // to write or free may rest on it.
  return rep_ ? rep_->refs.load(std::memory_order_relaxed) : 0;
}

// The member templates are defined in this source file and value.hpp declares these two
// instantiations extern, so other files link against the code generated here. A new tag needs its
// own line here and in the header.
template class SharedBuffer<TextTag>;
template class SharedBuffer<BytesTag>;

std::string_view type_word(ValueKind kind) noexcept {
  switch (kind) {
    case ValueKind::Null: return "null";
    case ValueKind::Bool: return "bool";
    case ValueKind::Integer: return "integer";
    case ValueKind::Float: return "float";
    case ValueKind::String: return "string";
    case ValueKind::Bytes: return "bytes";
    case ValueKind::Array: return "array";
    case ValueKind::Object: return "object";
  }
  // Reached only by a number cast to ValueKind that names none of the enumerators.
  return "null";
}

std::int64_t saturating_to_int64(double d) noexcept {
  // NaN has to go first: both range tests below are false for it, and converting it to an integer
  // is undefined.
  if (std::isnan(d)) return 0;
  // 2^63 itself is out of range; (double)INT64_MAX rounds up to it.
  if (d >= 9223372036854775808.0) return std::numeric_limits<std::int64_t>::max();
  // -2^63 is exactly representable as a double, so everything past this line lies strictly between
  // the limits and the cast is defined. It truncates: -2.7 gives -2.
  if (d <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(d);
}

// ---------------------------------------------------------------------------
// Releasing shared representations without recursion

namespace detail {

// Frees representations whose last holder went away. Before a representation
// is freed, each child container's reference is dropped here and the child
// is detached from its holder; a child that this drop orphaned goes on the
// work list instead of being freed from inside its parent's destructor. So
// every ~Value run by the standard containers below sees only shallow values.
struct RepAccess {
  struct Dead {
    void* rep;
    bool is_map;
  };
  using WorkList = SmallStack<Dead, 16>;

  // Moves the reference out of `v` and drops it. With rep_ now null, the later ~Value of `v` finds
  // nothing to release, so the count falls once. A child with other holders just loses one count;
  // one that reaches zero is queued. Strings and bytes are left for their own destructors, as they
  // hold no children.
  static void take(Value& v, WorkList& work) {
    if (Array* a = std::get_if<Array>(&v.v_)) {
      ArrayRep* rep = std::exchange(a->rep_, nullptr);
      if (rep != nullptr && rep->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) work.push(Dead{rep, false});
    } else if (ValueMap* m = std::get_if<ValueMap>(&v.v_)) {
      MapRep* rep = std::exchange(m->rep_, nullptr);
      if (rep != nullptr && rep->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) work.push(Dead{rep, true});
    }
  }

  // One container of a clone still to fill: `dest` holds an empty Array or
  // ValueMap, `src` the marked representation it copies. Jobs run from a
  // work list, so a marked chain of any depth never recurses.
  struct CloneJob {
    // Points at a slot inside a vector of the clone, or at the root, so that vector must not
    // reallocate while the job waits.
    Value* dest;
    const void* src;
    bool is_map;
  };

  // The job for `from` when it is a marked container, else nothing.
  static bool marked(const Value& from, const void*& rep, bool& is_map) {
    // `rep` and `is_map` are also written for an unmarked container, so they mean something to the
    // caller only when the result is true.
    if (const Array* a = std::get_if<Array>(&from.v_)) {
      rep = a->rep_;
      is_map = false;
      return a->rep_ != nullptr && a->rep_->unshareable;
    }
    if (const ValueMap* m = std::get_if<ValueMap>(&from.v_)) {
      rep = m->rep_;
      is_map = true;
      return m->rep_ != nullptr && m->rep_->unshareable;
    }
    return false;
  }

  // Appends `from` to `into` (whose capacity is reserved, so the slot stays
  // put): shared, or for a marked container an empty one that a job fills.
  static void append(const Value& from, std::vector<Value>& into, std::vector<CloneJob>& jobs) {
    const void* rep = nullptr;
    bool is_map = false;
    if (!marked(from, rep, is_map)) {
      // Copying is cheap here because `from` is not a marked container. Copying a marked one this
      // way would call clone_unshareable() from inside a clone and recurse once per level.
      into.push_back(from);
    } else {
      into.push_back(is_map ? Value(ValueMap()) : Value(Array()));
      jobs.push_back({&into.back(), rep, is_map});
    }
  }

  // Fills one container and queues its marked children instead of descending into them. The new
  // representation starts unmarked with a count of 1, and entries are copied in order, so a map's
  // keys stay sorted.
  static void fill(const CloneJob& job, std::vector<CloneJob>& jobs) {
    if (job.is_map) {
      const auto* src = static_cast<const MapRep*>(job.src);
      ValueMap& map = *std::get_if<ValueMap>(&job.dest->v_);
      map.rep_ = new MapRep;
      auto& entries = map.rep_->entries;
      // Reserved up front because jobs keep the addresses of slots in this vector; a reallocation
      // would leave them dangling.
      entries.reserve(src->entries.size());
      for (const ValueMap::Entry& e : src->entries) {
        const void* rep = nullptr;
        bool is_map = false;
        if (!marked(e.second, rep, is_map)) {
          entries.emplace_back(e.first, e.second);
        } else {
          entries.emplace_back(e.first, is_map ? Value(ValueMap()) : Value(Array()));
          jobs.push_back({&entries.back().second, rep, is_map});
        }
      }
    } else {
      const auto* src = static_cast<const ArrayRep*>(job.src);
      Array& array = *std::get_if<Array>(&job.dest->v_);
      array.rep_ = new ArrayRep;
      array.rep_->items.reserve(src->items.size());
      for (const Value& e : src->items) append(e, array.rep_->items, jobs);
    }
  }

  // The clone is owned by `root` while it is built, so a failed allocation
  // frees what was made.
  template <class Container, class Rep>
  static Rep* clone(const Rep* rep) {
    Value root{Container()};
    std::vector<CloneJob> jobs;
    jobs.push_back({&root, rep, std::is_same_v<Container, ValueMap>});
    while (!jobs.empty()) {
      // Taken by value before the pop, since fill() pushes onto the same vector and may move its
      // storage.
      const CloneJob job = jobs.back();
      jobs.pop_back();
      fill(job, jobs);
    }
    // Detaches the finished representation from `root`, so root's destructor frees nothing and its
    // count of 1 passes to the caller.
    return std::exchange(std::get_if<Container>(&root.v_)->rep_, nullptr);
  }

  // Expects a representation whose count has already reached zero. For [[[]]] held once with each
  // level allocated, the outer array is popped, its child is detached and queued, the outer one is
  // deleted, and the same repeats inward, so each delete sees only emptied child containers.
  static void destroy(Dead first) noexcept {
    WorkList work;
    work.push(first);
    while (!work.empty()) {
      Dead d = work.back();
      work.pop();
      if (d.is_map) {
        auto* rep = static_cast<MapRep*>(d.rep);
        // Must run before the delete: a child still attached would be released by its own
        // destructor, which would start a nested destroy().
        for (ValueMap::Entry& e : rep->entries) take(e.second, work);
        delete rep;
      } else {
        auto* rep = static_cast<ArrayRep*>(d.rep);
        for (Value& e : rep->items) take(e, work);
        delete rep;
      }
    }
  }
};

void throw_out_of_range(std::size_t index, std::size_t size) {
  throw std::out_of_range("array index " + std::to_string(index) + " is out of range for size " + std::to_string(size));
}

// Called by release_rep() after the drop that took the count to zero, so no holder remains.
void destroy_array(ArrayRep* rep) noexcept { RepAccess::destroy({rep, false}); }
void destroy_map(MapRep* rep) noexcept { RepAccess::destroy({rep, true}); }

// share_rep() comes here when a marked container is copied; the template arguments choose which
// alternative the temporary root holds.
ArrayRep* clone_unshareable(const ArrayRep* rep) { return RepAccess::clone<Array>(rep); }
MapRep* clone_unshareable(const MapRep* rep) { return RepAccess::clone<ValueMap>(rep); }

}  // namespace detail

// ---------------------------------------------------------------------------
// Array

Array::Array(std::initializer_list<Value> items) : Array(items.begin(), items.end()) {}

Array::Array(std::vector<Value> items) {
  // An empty vector leaves rep_ null, whatever its capacity, so an empty array costs no
  // allocation.
  if (items.empty()) return;
  rep_ = new detail::ArrayRep;
  rep_->items = std::move(items);
}

// ---------------------------------------------------------------------------
// ValueMap

namespace {

// Compares an entry with a bare key, so a lookup need not allocate a SharedText.
struct KeyLess {
  bool operator()(const ValueMap::Entry& e, std::string_view key) const noexcept { return e.first.view() < key; }
};

}  // namespace

ValueMap::ValueMap(std::initializer_list<std::pair<std::string_view, Value>> entries) {
  std::vector<Entry> list;
  list.reserve(entries.size());
  // Elements of an initializer_list are const, so each value is copied, which for an unmarked
  // container or a text only adds a reference.
  for (const auto& [key, value] : entries) list.emplace_back(SharedText(key), value);
  *this = from_entries(std::move(list));
}

ValueMap ValueMap::from_entries(std::vector<Entry> entries) {
  ValueMap map;
  if (entries.empty()) return map;
  auto less = [](const Entry& a, const Entry& b) { return a.first.view() < b.first.view(); };
  // Input already in strictly rising key order skips the sort. An equal neighbour also clears the
  // flag, because duplicates have to be removed.
  bool strictly_sorted = true;
  for (std::size_t i = 1; i < entries.size(); ++i) {
    if (!(entries[i - 1].first.view() < entries[i].first.view())) {
      strictly_sorted = false;
      break;
    }
  }
  if (!strictly_sorted) {
    std::stable_sort(entries.begin(), entries.end(), less);
    // Keep the last of each run of equal keys (stable sort kept input order).
    std::size_t out = 0;
    // Compacts in place, with `out` as the next slot to keep. From b=1, a=2, b=3 the sort gives
    // a=2, b=1, b=3; a stays in slot 0, b=1 is skipped because the next key is equal, b=3 moves to
    // slot 1, and the tail from 2 is erased.
    for (std::size_t i = 0; i < entries.size(); ++i) {
      if (i + 1 < entries.size() && entries[i].first.view() == entries[i + 1].first.view()) continue;
      // The test avoids moving an entry onto itself while nothing has been dropped yet.
      if (out != i) entries[out] = std::move(entries[i]);
      ++out;
    }
    entries.erase(entries.begin() + static_cast<std::ptrdiff_t>(out), entries.end());
  }
  map.rep_ = new detail::MapRep;
  map.rep_->entries = std::move(entries);
  return map;
}

// If the copy throws, rep_ is untouched and the map keeps its old contents. The old representation
// goes through release_rep() and not a plain decrement, because the other holders may have let go
// during the copy, making this the last reference.
void ValueMap::unshare() {
  if (detail::is_shared(rep_)) {
    auto* fresh = new detail::MapRep;
    try {
      fresh->entries = rep_->entries;  // one level: keys and values are count increments
    } catch (...) {
      delete fresh;
      throw;
    }
    detail::release_rep(std::exchange(rep_, fresh));
  }
}

// The way in for writes that return no reference: it does not mark the map, so later copies can
// still share it. A caller must keep the keys sorted and unique in the vector it receives.
std::vector<ValueMap::Entry>& ValueMap::own() {
  if (rep_ == nullptr) {
    rep_ = new detail::MapRep;
  } else {
    unshare();
  }
  return rep_->entries;
}

std::size_t ValueMap::lower_bound(std::string_view key) const noexcept {
  // 0 equals size() here, so the callers' bounds test fails before they touch rep_.
  if (rep_ == nullptr) return 0;
  const auto& entries = rep_->entries;
  return static_cast<std::size_t>(std::lower_bound(entries.begin(), entries.end(), key, KeyLess{}) - entries.begin());
}

const Value* ValueMap::get(std::string_view key) const noexcept {
  const std::size_t i = lower_bound(key);
  if (i < size() && rep_->entries[i].first.view() == key) return &rep_->entries[i].second;
  return nullptr;
}

Value* ValueMap::get(std::string_view key) {
  const std::size_t i = lower_bound(key);
  // Tested before unshare(), so a miss neither clones nor marks the map.
  if (i >= size() || rep_->entries[i].first.view() != key) return nullptr;  // nothing to write: no clone
  unshare();
  // The returned pointer can be written through at any later time, so from now on a copy must
  // clone. Marking comes after unshare() because the flag may be set only on a representation with
  // a single holder.
  detail::mark_unshareable(rep_);
  return &rep_->entries[i].second;
}

bool ValueMap::insert(SharedText key, Value value) {
  // The position is found before own(), and it stays right afterwards because a clone keeps the
  // order. For a map with no representation it is 0, the start of the new empty vector.
  const std::size_t i = lower_bound(key.view());
  const bool present = i < size() && rep_->entries[i].first.view() == key.view();
  std::vector<Entry>& entries = own();
  if (present) {
    // Only the value is replaced; the stored key object stays, and the `key` argument is dropped.
    entries[i].second = std::move(value);
    return false;
  }
  entries.emplace(entries.begin() + static_cast<std::ptrdiff_t>(i), std::move(key), std::move(value));
  return true;
}

bool ValueMap::insert(std::string_view key, Value value) {
  // Looks up first so that replacing an existing value allocates no key text. A new key is
  // searched for again in the other overload.
  const std::size_t i = lower_bound(key);
  if (i < size() && rep_->entries[i].first.view() == key) {
    own()[i].second = std::move(value);
    return false;
  }
  // The key bytes are copied here before anything changes, so `key` may even view text held by
  // this map.
  return insert(SharedText(key), std::move(value));
}

bool ValueMap::erase(std::string_view key) {
  const std::size_t i = lower_bound(key);
  if (i >= size() || rep_->entries[i].first.view() != key) return false;
  std::vector<Entry>& entries = own();
  entries.erase(entries.begin() + static_cast<std::ptrdiff_t>(i));
  return true;
}

void ValueMap::clear() noexcept {
  if (rep_ == nullptr) return;
  // When shared, dropping this reference is enough and the other holders keep their entries. When
  // unique, the vector is emptied but keeps its capacity, and the mark can go because references
  // to the erased entries are no longer valid.
  if (detail::is_shared(rep_)) {
    detail::release_rep(std::exchange(rep_, nullptr));
  } else {
    rep_->entries.clear();
    rep_->unshareable = false;
  }
}

bool operator==(const ValueMap& a, const ValueMap& b) { return compare(a, b) == 0; }

// ---------------------------------------------------------------------------
// Ordering

namespace {

// Relies on the enumerator order in ValueKind. Different kinds never compare by content: Integer 9
// ranks below Float 1.0.
std::partial_ordering rank(ValueKind a, ValueKind b) {
  return static_cast<int>(a) <=> static_cast<int>(b);
}

// Both sides of a frame walk one level of a container. When the two
// containers share one representation (`same`), only side a is walked: every
// element equals itself except a float NaN, so such a frame answers
// unordered at its first NaN and equivalent otherwise, exactly as the
// pairwise walk would, at half the reads and no element comparisons.
struct CompareFrame {
  // Borrowed cursors: a frame holds no reference, so neither container may change while the
  // comparison runs.
  const Value* a;
  const Value* a_end;
  const Value* b;
  const Value* b_end;
  ValueMap::const_iterator ma, ma_end, mb, mb_end;
  bool is_map;
  bool same;
};

using CompareStack = detail::SmallStack<CompareFrame, 16>;

CompareFrame array_frame(const Array& a, const Array& b) {
  // The parameters are const, so this picks the reading data(), which neither unshares nor marks.
  const bool same = a.data() == b.data();  // one buffer, one representation (or both empty)
  return CompareFrame{a.data(), a.data() + a.size(), b.data(), b.data() + b.size(), {}, {}, {}, {}, false, same};
}

CompareFrame map_frame(const ValueMap& a, const ValueMap& b) {
  const bool same = a.begin() == b.begin();
  return CompareFrame{nullptr, nullptr, nullptr, nullptr, a.begin(), a.end(), b.begin(), b.end(), true, same};
}

// Compares two values one level deep. When both are containers of the same
// kind it pushes a frame and reports `equivalent` so far (`stack` may be null
// when neither is a container).
std::partial_ordering compare_step(const Value& a, const Value& b, CompareStack* stack) {
  ValueKind ka = a.kind();
  ValueKind kb = b.kind();
  // Decided before `stack` is used, which is why a null stack is fine for two different kinds even
  // if one is a container.
  if (ka != kb) return rank(ka, kb);
  switch (ka) {
    case ValueKind::Null: return std::partial_ordering::equivalent;
    case ValueKind::Bool: return *a.as_bool() <=> *b.as_bool();
    case ValueKind::Integer: return *a.as_integer() <=> *b.as_integer();
    // Follows IEEE rules: -0.0 and 0.0 are equivalent, and a NaN on either side gives unordered.
    case ValueKind::Float: return *a.as_float() <=> *b.as_float();
    case ValueKind::String: return a.as_string()->view() <=> b.as_string()->view();
    case ValueKind::Bytes: return a.as_bytes()->view() <=> b.as_bytes()->view();
    case ValueKind::Array:
      // `equivalent` here only means undecided; the real answer comes when run_compare() walks the
      // pushed frame.
      stack->push(array_frame(*a.as_array(), *b.as_array()));
      return std::partial_ordering::equivalent;
    case ValueKind::Object:
      stack->push(map_frame(*a.as_object(), *b.as_object()));
      return std::partial_ordering::equivalent;
  }
  return std::partial_ordering::equivalent;
}

// A value compared with itself, inside a shared representation.
std::partial_ordering self_step(const Value& x, CompareStack& stack) {
  switch (x.kind()) {
    case ValueKind::Float:
      return std::isnan(*x.as_float()) ? std::partial_ordering::unordered : std::partial_ordering::equivalent;
    case ValueKind::Array: stack.push(array_frame(*x.as_array(), *x.as_array())); break;
    case ValueKind::Object: stack.push(map_frame(*x.as_object(), *x.as_object())); break;
    default: break;
  }
  return std::partial_ordering::equivalent;
}

// Depth first: a pushed child frame is finished before its parent goes on to the next sibling, so
// the first difference in reading order decides. An empty stack means no difference was found.
std::partial_ordering run_compare(CompareStack& stack) {
  while (!stack.empty()) {
    CompareFrame& f = stack.back();
    const Value* x;
    const Value* y;
    if (f.same) {
      if (f.is_map ? f.ma == f.ma_end : f.a == f.a_end) {
        stack.pop();
        continue;
      }
      // The cursor moves before self_step(), since a push may relocate the frames and leave `f`
      // unusable.
      x = f.is_map ? &(f.ma++)->second : f.a++;
      std::partial_ordering r = self_step(*x, stack);  // may invalidate `f`
      // Unordered also differs from 0, so a NaN ends the walk here as a real difference would.
      if (r != 0) return r;
      continue;
    }
    if (f.is_map) {
      bool a_done = f.ma == f.ma_end;
      bool b_done = f.mb == f.mb_end;
      if (a_done || b_done) {
        // The side that runs out first is less: [1, 2] comes before [1, 2, 0].
        if (a_done != b_done) return a_done ? std::partial_ordering::less : std::partial_ordering::greater;
        stack.pop();
        continue;
      }
      // Keys are compared before values, and values before length: {"a": 2} is greater than {"a":
      // 1, "b": 0}, decided at the first entry.
      std::partial_ordering keys = f.ma->first.view() <=> f.mb->first.view();
      if (keys != 0) return keys;
      x = &f.ma->second;
      y = &f.mb->second;
      ++f.ma;
      ++f.mb;
    } else {
      bool a_done = f.a == f.a_end;
      bool b_done = f.b == f.b_end;
      if (a_done || b_done) {
        if (a_done != b_done) return a_done ? std::partial_ordering::less : std::partial_ordering::greater;
        stack.pop();
        continue;
      }
      x = f.a++;
      y = f.b++;
    }
    std::partial_ordering r = compare_step(*x, *y, &stack);  // may invalidate `f`
    if (r != 0) return r;
  }
  return std::partial_ordering::equivalent;
}

}  // namespace

std::partial_ordering compare(const Value& a, const Value& b) {
  // Scalars and mismatched kinds are settled in one step without setting up a stack.
  if (!detail::is_container(a) || a.kind() != b.kind()) return compare_step(a, b, nullptr);
  CompareStack stack;
  compare_step(a, b, &stack);
  return run_compare(stack);
}

std::partial_ordering compare(const ValueMap& a, const ValueMap& b) {
  CompareStack stack;
  stack.push(map_frame(a, b));
  return run_compare(stack);
}

// On the containers themselves: a Value wrapped around either would be a
// copy, and a copy of a marked one is a clone.
bool operator==(const Array& a, const Array& b) {
  // Different lengths can never be equivalent, so this saves walking the elements.
  if (a.size() != b.size()) return false;
  CompareStack stack;
  stack.push(array_frame(a, b));
  return run_compare(stack) == 0;
}

bool operator==(const Value& a, const Value& b) { return compare(a, b) == 0; }

// ---------------------------------------------------------------------------
// Text form

namespace detail {

namespace {

// Shortest round-trip digits of a finite, non-zero |d|: value = 0.DIGITS * 10^point.
struct Digits {
  // Not null-terminated; `count` gives the length. The shortest form of a double needs at most 17
  // digits.
  char digits[24];
  int count = 0;
  int point = 0;
};

Digits shortest_digits(double magnitude) {
  char buf[48];
  auto res = std::to_chars(buf, buf + sizeof buf, magnitude, std::chars_format::scientific);
  Digits d;
  const char* p = buf;
  for (; p < res.ptr && *p != 'e'; ++p) {
    if (*p != '.') d.digits[d.count++] = *p;
  }
  int exp = 0;
  // from_chars rejects a leading '+', so it is stepped over; a '-' is left for it to parse.
  std::from_chars(p + 1 + (p[1] == '+' ? 1 : 0), res.ptr, exp);
  // Moves the point in front of the first digit. 0.00025 prints as 2.5e-04, giving digits 25 and
  // point -3, since 0.25 * 10^-3 is the same number.
  d.point = exp + 1;
  return d;
}

char* put(char* p, const char* s, int n) {
  std::memcpy(p, s, static_cast<std::size_t>(n));
  return p + n;
}

char* put_zeros(char* p, int n) {
  if (n <= 0) return p;
  std::memset(p, '0', static_cast<std::size_t>(n));
  return p + n;
}

}  // namespace

// Writes at `p` without a terminator and returns the new end; the caller provides kFloatTextMax
// bytes.
char* format_float_text(char* p, double d) {
  if (std::isnan(d)) return put(p, "NaN", 3);
  if (std::isinf(d)) return d > 0 ? put(p, "Infinity", 8) : put(p, "-Infinity", 9);
  // True for whole numbers in the int64 range, which print with one decimal: 2.0, and -0.0 keeps
  // its sign. It also takes zero out of the way, which shortest_digits() does not expect.
  if (static_cast<double>(saturating_to_int64(d)) == d) {
    return std::to_chars(p, p + kFloatTextMax, d, std::chars_format::fixed, 1).ptr;
  }
  if (std::signbit(d)) *p++ = '-';
  const Digits g = shortest_digits(std::fabs(d));
  // Whole numbers beyond the int64 range: 1e300 becomes a 1 and 300 zeros, without a decimal
  // point.
  if (g.point >= g.count) {
    p = put(p, g.digits, g.count);
    return put_zeros(p, g.point - g.count);
  }
  if (g.point > 0) {
    p = put(p, g.digits, g.point);
    *p++ = '.';
    return put(p, g.digits + g.point, g.count - g.point);
  }
  p = put(p, "0.", 2);
  // With point -3 and digits 25 this writes three zeros after "0.", giving 0.00025.
  p = put_zeros(p, -g.point);
  return put(p, g.digits, g.count);
}

// `d` must be finite, because shortest_digits() looks for an exponent that NaN and infinity do not
// have. Magnitudes from 1e-5 up to but not including 1e16 are written plainly, others with an
// exponent.
char* format_float_json(char* p, double d) {
  if (std::signbit(d)) *p++ = '-';
  if (d == 0) return put(p, "0.0", 3);
  const Digits g = shortest_digits(std::fabs(d));
  const int n = g.count;
  const int point = g.point;  // 10^(point-1) <= |d| < 10^point
  // 100.0 has digits 1 and point 3, so two zeros and ".0" follow. 1e16 has point 17 and falls
  // through to the exponent form.
  if (point >= n && point <= 16) {
    p = put(p, g.digits, n);
    p = put_zeros(p, point - n);
    return put(p, ".0", 2);
  }
  if (point > 0 && point <= 16) {
    p = put(p, g.digits, point);
    *p++ = '.';
    return put(p, g.digits + point, n - point);
  }
  // 0.00001 has point -4 and is still written out; 0.000001 has point -5 and becomes 1e-6.
  if (point > -5 && point <= 0) {
    p = put(p, "0.", 2);
    p = put_zeros(p, -point);
    return put(p, g.digits, n);
  }
  *p++ = g.digits[0];
  if (n > 1) {
    *p++ = '.';
    p = put(p, g.digits + 1, n - 1);
  }
  *p++ = 'e';
  // The exponent counts from after the first digit, hence point - 1. to_chars writes no '+', so
  // 2.5e300 stays as it is; the longest exponent, -324, fits easily in 8 bytes.
  return std::to_chars(p, p + 8, point - 1).ptr;
}

}  // namespace detail

namespace {

struct TextSink {
  detail::OutBuffer& out;

  void leaf(const Value& v) {
    switch (v.kind()) {
      case ValueKind::Null: out.put("null"); break;
      case ValueKind::Bool: out.put(*v.as_bool() ? std::string_view("true") : std::string_view("false")); break;
      case ValueKind::Integer: {
        // The longest int64, -9223372036854775808, takes 20 characters.
        char* p = out.reserve(24);
        out.commit(std::to_chars(p, p + 24, *v.as_integer()).ptr);
        break;
      }
      case ValueKind::Float: {
        char* p = out.reserve(detail::kFloatTextMax);
        out.commit(detail::format_float_text(p, *v.as_float()));
        break;
      }
      case ValueKind::String:
        out.put('"');
        out.put(v.as_string()->view());
        out.put('"');
        break;
      case ValueKind::Bytes: {
        // '<', at most 20 digits of a 64-bit size and the 7 characters of " bytes>" make 28,
        // within the 40 reserved.
        char* p = out.reserve(40);
        *p++ = '<';
        p = std::to_chars(p, p + 24, v.as_bytes()->size()).ptr;
        std::memcpy(p, " bytes>", 7);
        out.commit(p + 7);
        break;
      }
      case ValueKind::Array:
      case ValueKind::Object: break;  // walked by the caller
    }
  }
  void begin_array() { out.put('['); }
  void end_array() { out.put(']'); }
  void begin_object() { out.put('{'); }
  void end_object() { out.put('}'); }
  void separator() { out.put(", "); }
  void key(std::string_view k) {
    out.put('"');
    out.put(k);
    out.put("\": ");
  }
};

}  // namespace

void Value::append_text(std::string& out) const {
  detail::OutBuffer buffer(out);
  TextSink sink{buffer};
  // A scalar goes straight to the sink, so the walker is started only for an array or object.
  if (!detail::is_container(*this)) {
    sink.leaf(*this);
    return;
  }
  detail::Walker<TextSink>(sink).run(*this);
}

std::string Value::to_text() const {
  std::string out;
  append_text(out);
  return out;
}

}  // namespace quorvel::core
