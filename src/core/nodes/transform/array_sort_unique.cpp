#include "core/nodes/transform/array_sort_unique.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/nodes/transform/sort_order.hpp"

namespace quorvel::core::nodes {
namespace array_sort_unique_detail {

constexpr std::uint64_t kSignBit = std::uint64_t{1} << 63;

// Every element is an integer or a float: the typed forms apply.
bool all_numbers(const Array& items) {
  for (const Value& v : items) {
    const ValueKind k = v.kind();
    if (k != ValueKind::Integer && k != ValueKind::Float) return false;
  }
  return true;
}

// Order-preserving keys: unsigned order of the key is the numeric order of
// the number. For floats this holds for everything but NaN, and the key
// gives the bits back, so equal keys are the same float.
std::uint64_t int_key(std::int64_t i) { return std::bit_cast<std::uint64_t>(i) ^ kSignBit; }
std::int64_t int_of_key(std::uint64_t k) { return std::bit_cast<std::int64_t>(k ^ kSignBit); }
std::uint64_t float_key(double d) {
  const auto bits = std::bit_cast<std::uint64_t>(d);
  return (bits & kSignBit) != 0 ? ~bits : bits | kSignBit;
}
double float_of_key(std::uint64_t k) {
  return std::bit_cast<double>((k & kSignBit) != 0 ? k & ~kSignBit : ~k);
}

// LSD radix sort, 11-bit digits, skipping digits every key shares. Equal
// keys are equal numbers, so stability is not needed (nor lost).
void sort_keys(std::vector<std::uint64_t>& keys) {
  const std::size_t n = keys.size();
  if (n < 512) {
    std::sort(keys.begin(), keys.end());
    return;
  }
  constexpr int kBits = 11;
  constexpr int kPasses = 6;  // 66 bits cover 64
  constexpr std::size_t kBuckets = std::size_t{1} << kBits;
  std::vector<std::array<std::uint32_t, kBuckets>> counts(kPasses);
  for (auto& c : counts) c.fill(0);
  for (const std::uint64_t k : keys) {
    for (int p = 0; p < kPasses; ++p) ++counts[p][(k >> (p * kBits)) & (kBuckets - 1)];
  }
  std::vector<std::uint64_t> scratch(n);
  for (int p = 0; p < kPasses; ++p) {
    auto& c = counts[p];
    if (c[(keys[0] >> (p * kBits)) & (kBuckets - 1)] == n) continue;  // one bucket: nothing moves
    std::uint32_t sum = 0;
    for (auto& slot : c) sum += std::exchange(slot, sum);
    for (const std::uint64_t k : keys) scratch[c[(k >> (p * kBits)) & (kBuckets - 1)]++] = k;
    keys.swap(scratch);
  }
}

Array sort_numbers(Array items) {
  std::vector<std::uint64_t> ints;
  std::vector<std::uint64_t> floats;   // neither zero nor NaN
  std::vector<double> zeros;           // 0.0 and -0.0, in input order
  std::vector<double> nans;            // in input order, bits kept
  // Read through const: the array may be shared, and a write access would copy it.
  for (const Value& v : std::as_const(items)) {
    if (const std::int64_t* i = v.as_integer()) {
      ints.push_back(int_key(*i));
      continue;
    }
    const double d = *v.as_float();
    if (std::isnan(d)) {
      nans.push_back(d);
    } else if (d == 0.0) {
      zeros.push_back(d);
    } else {
      floats.push_back(float_key(d));
    }
  }
  sort_keys(ints);
  sort_keys(floats);
  // Negative floats have keys below the sign bit; the zeros go between.
  const auto first_positive =
      std::partition_point(floats.begin(), floats.end(), [](std::uint64_t k) { return (k & kSignBit) == 0; });

  std::vector<Value> out;
  out.reserve(items.size());
  for (const std::uint64_t k : ints) out.emplace_back(int_of_key(k));
  for (auto it = floats.begin(); it != first_positive; ++it) out.emplace_back(float_of_key(*it));
  for (const double z : zeros) out.emplace_back(z);
  for (auto it = first_positive; it != floats.end(); ++it) out.emplace_back(float_of_key(*it));
  for (const double x : nans) out.emplace_back(x);
  return Array(std::move(out));
}

// Open-addressing set of 64-bit keys (linear probing, at most two thirds
// full); key 0 is tracked beside the table.
class KeySet {
 public:
  explicit KeySet(std::size_t expected) {
    std::size_t cap = 16;
    while (cap < expected + expected / 2) cap *= 2;
    slots_.assign(cap, 0);
    mask_ = cap - 1;
  }
  // Brings the slot `k` starts at into the cache ahead of insert(k).
  void prefetch(std::uint64_t k) const { __builtin_prefetch(&slots_[mix(k) & mask_]); }
  // True when `k` was not in the set.
  bool insert(std::uint64_t k) {
    if (k == 0) return !std::exchange(has_zero_, true);
    std::size_t i = mix(k) & mask_;
    for (;;) {
      std::uint64_t& s = slots_[i];
      if (s == 0) {
        s = k;
        return true;
      }
      if (s == k) return false;
      i = (i + 1) & mask_;
    }
  }

 private:
  static std::size_t mix(std::uint64_t k) {
    k ^= k >> 33;
    k *= 0xff51afd7ed558ccdULL;
    k ^= k >> 33;
    return static_cast<std::size_t>(k);
  }
  std::vector<std::uint64_t> slots_;
  std::size_t mask_ = 0;
  bool has_zero_ = false;
};

// One key for every NaN, bits for every other float.
constexpr std::uint64_t kNaNKey = 0x7ff8000000000000ULL;

Array unique_numbers(const Array& items) {
  const std::size_t n = items.size();
  // Keys first, so that the set's slots can be fetched ahead of their turn:
  // the probes miss the cache, and a miss per element would dominate.
  std::vector<std::uint64_t> keys(n);
  std::vector<bool> is_int(n);
  std::size_t n_ints = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const Value& v = items[i];
    if (const std::int64_t* x = v.as_integer()) {
      keys[i] = std::bit_cast<std::uint64_t>(*x);
      is_int[i] = true;
      ++n_ints;
    } else {
      const double d = *v.as_float();
      keys[i] = std::isnan(d) ? kNaNKey : std::bit_cast<std::uint64_t>(d);
    }
  }
  KeySet ints(n_ints);
  KeySet floats(n - n_ints);
  constexpr std::size_t kAhead = 16;
  std::vector<Value> out;
  out.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    if (i + kAhead < n) (is_int[i + kAhead] ? ints : floats).prefetch(keys[i + kAhead]);
    if ((is_int[i] ? ints : floats).insert(keys[i])) out.push_back(items[i]);  // a number: a plain copy
  }
  return Array(std::move(out));
}

}  // namespace array_sort_unique_detail

Array sort_values_generic(Array items) {
  SortOrder order;
  std::stable_sort(items.begin(), items.end(),
                   [&order](const Value& a, const Value& b) { return order.compare(a, b) < 0; });
  return items;
}

Array sort_values(Array items) {
  if (array_sort_unique_detail::all_numbers(items)) return array_sort_unique_detail::sort_numbers(std::move(items));
  return sort_values_generic(std::move(items));
}

// Duplicates are elements with the same text form: 1 and 1.0 differ, two
// NaNs do not.
Array unique_values_generic(Array items) {
  std::unordered_set<std::string> seen;
  Array out;
  std::string text;
  for (Value& v : items) {
    text.clear();
    v.append_text(text);
    if (seen.insert(text).second) out.push_back(std::move(v));
  }
  return out;
}

Array unique_values(Array items) {
  if (array_sort_unique_detail::all_numbers(items)) return array_sort_unique_detail::unique_numbers(items);
  return unique_values_generic(std::move(items));
}

}  // namespace quorvel::core::nodes
