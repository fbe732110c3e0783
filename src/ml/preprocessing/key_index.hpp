// Category keys and the flat hash maps the encoders look them up in.
// Internal to the component.
//
// A category key is the value truncated toward zero into a signed 64-bit
// integer, saturating at both ends (NaN gives 0, but every encoder refuses
// NaN before it gets here): 2.7 and 2.0 are category 2, -0.5 is 0, +inf is
// INT64_MAX.
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "ml/core/checks.hpp"

namespace quorvel::ml::preprocessing::detail {

inline std::int64_t category_key(double v) noexcept { return saturating_to_int64(v); }

// Open addressing with linear probing over a power-of-two table at most half
// full; every order the encoders give comes from sorting, never from here.
class KeyIndex {
 public:
  static constexpr std::size_t npos = static_cast<std::size_t>(-1);

  KeyIndex() = default;
  // keys[p] maps to p; keys are distinct.
  explicit KeyIndex(std::span<const std::int64_t> keys) {
    reserve(keys.size());
    for (std::size_t p = 0; p < keys.size(); ++p) slot_for(keys[p]) = p;
  }

  std::size_t find(std::int64_t key) const noexcept {
    if (slots_.empty()) return npos;
    for (std::size_t i = hash(key);; i = (i + 1) & mask_) {
      const Slot& s = slots_[i];
      if (s.position == npos) return npos;
      if (s.key == key) return s.position;
    }
  }

 private:
  struct Slot {
    std::int64_t key = 0;
    std::size_t position = npos;
  };

  void reserve(std::size_t n) {
    const std::size_t capacity = std::bit_ceil(std::max<std::size_t>(2 * n, 8));
    slots_.assign(capacity, Slot{});
    mask_ = capacity - 1;
    shift_ = 64 - static_cast<unsigned>(std::countr_zero(capacity));
  }
  std::size_t hash(std::int64_t key) const noexcept {
    return static_cast<std::size_t>((static_cast<std::uint64_t>(key) * 0x9E3779B97F4A7C15ULL) >> shift_) & mask_;
  }
  std::size_t& slot_for(std::int64_t key) {
    std::size_t i = hash(key);
    while (slots_[i].position != npos && slots_[i].key != key) i = (i + 1) & mask_;
    slots_[i].key = key;
    return slots_[i].position;
  }

  std::vector<Slot> slots_;
  std::size_t mask_ = 0;
  unsigned shift_ = 64;
};

// Counts of distinct keys, growing as keys arrive.
class KeyCounter {
 public:
  KeyCounter() { grow(16); }

  void add(std::int64_t key) {
    std::size_t i = hash(key);
    while (true) {
      Slot& s = slots_[i];
      if (s.count == 0) {
        s.key = key;
        s.count = 1;
        if (++size_ * 2 > slots_.size()) grow(slots_.size() * 2);
        return;
      }
      if (s.key == key) {
        ++s.count;
        return;
      }
      i = (i + 1) & mask_;
    }
  }

  // (key, count) pairs in ascending key order.
  std::vector<std::pair<std::int64_t, std::uint64_t>> sorted() const;

 private:
  struct Slot {
    std::int64_t key = 0;
    std::uint64_t count = 0;
  };
  std::size_t hash(std::int64_t key) const noexcept {
    return static_cast<std::size_t>((static_cast<std::uint64_t>(key) * 0x9E3779B97F4A7C15ULL) >> shift_) & mask_;
  }
  void grow(std::size_t capacity) {
    std::vector<Slot> old = std::move(slots_);
    slots_.assign(capacity, Slot{});
    mask_ = capacity - 1;
    shift_ = 64 - static_cast<unsigned>(std::countr_zero(capacity));
    for (const Slot& s : old) {
      if (s.count == 0) continue;
      std::size_t i = hash(s.key);
      while (slots_[i].count != 0) i = (i + 1) & mask_;
      slots_[i] = s;
    }
  }

  std::vector<Slot> slots_;
  std::size_t size_ = 0;
  std::size_t mask_ = 0;
  unsigned shift_ = 64;
};

}  // namespace quorvel::ml::preprocessing::detail
