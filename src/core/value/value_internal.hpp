// Pieces shared by value.cpp and json.cpp: float digit formatting and a
// depth-first walk over values that never recurses on the machine stack.
// Not part of the public interface.
#pragma once

#include <cstddef>
#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "core/value/value.hpp"

namespace quorvel::core::detail {

// Room for any float's text form ("0." + 323 zeros + 17 digits at worst).
inline constexpr std::size_t kFloatTextMax = 400;
// Room for any finite float's JSON form.
inline constexpr std::size_t kFloatJsonMax = 32;

// Text form of a float at `p` (kFloatTextMax bytes free); returns the end.
// NaN, Infinity, integral values with one decimal ("2.0"), else the shortest
// round-trip digits, positional, no exponent.
char* format_float_text(char* p, double d);

// JSON form of a finite float at `p` (kFloatJsonMax bytes free); returns the
// end. Shortest round-trip digits; integral values keep ".0" or an exponent
// so they read back as floats.
char* format_float_json(char* p, double d);

// Appends to a string through a fixed local buffer, so the many tiny writes of
// a printer cost a pointer bump rather than a string call each. Flushes on
// destruction.
class OutBuffer {
 public:
  static constexpr std::size_t kSize = 4096;

  explicit OutBuffer(std::string& out) : out_(out) {}
  ~OutBuffer() { flush(); }
  OutBuffer(const OutBuffer&) = delete;
  OutBuffer& operator=(const OutBuffer&) = delete;

  void put(char c) {
    if (n_ == kSize) flush();
    buf_[n_++] = c;
  }
  void put(std::string_view s) {
    if (s.size() > kSize - n_) {
      flush();
      if (s.size() > kSize / 2) {
        out_.append(s);
        return;
      }
    }
    std::memcpy(buf_ + n_, s.data(), s.size());
    n_ += s.size();
  }
  // At least `k` (<= kSize) writable bytes; then commit() their end.
  char* reserve(std::size_t k) {
    if (kSize - n_ < k) flush();
    return buf_ + n_;
  }
  void commit(char* end) { n_ = static_cast<std::size_t>(end - buf_); }
  // Everything written so far, for appending to the string directly.
  std::string& flushed() {
    flush();
    return out_;
  }

 private:
  void flush() {
    out_.append(buf_, n_);
    n_ = 0;
  }

  std::string& out_;
  std::size_t n_ = 0;
  char buf_[kSize];
};

inline bool is_container(const Value& v) noexcept {
  return v.kind() == ValueKind::Array || v.kind() == ValueKind::Object;
}

// A stack of trivially copyable frames that keeps its first N elements inline
// (left uninitialised until pushed), so shallow walks allocate nothing.
template <class T, std::size_t N>
class SmallStack {
  static_assert(std::is_trivially_copyable_v<T> && std::is_trivially_destructible_v<T>);

 public:
  SmallStack() noexcept {}
  SmallStack(const SmallStack&) = delete;
  SmallStack& operator=(const SmallStack&) = delete;

  bool empty() const noexcept { return size_ == 0; }
  std::size_t size() const noexcept { return size_; }
  T& back() noexcept { return size_ <= N ? inline_[size_ - 1] : heap_[size_ - N - 1]; }
  void push(const T& t) {
    if (size_ < N) {
      new (&inline_[size_]) T(t);
    } else {
      heap_.push_back(t);
    }
    ++size_;
  }
  void pop() noexcept {
    if (size_ > N) heap_.pop_back();
    --size_;
  }

 private:
  union {
    T inline_[N];
  };
  std::vector<T> heap_;
  std::size_t size_ = 0;
};

// Visits `root` depth-first. The sink receives:
//   leaf(const Value&)                for every non-container value
//   begin_array() / end_array()
//   begin_object() / end_object()
//   separator()                       between elements or entries
//   key(std::string_view)             before each entry's value
struct WalkFrame {
  const Value* it;
  const Value* end;
  ValueMap::const_iterator mit;
  ValueMap::const_iterator mend;
  bool is_map;
  bool first;
};

template <class Sink>
class Walker {
 public:
  explicit Walker(Sink& sink) : sink_(sink) {}

  void run(const Value& root) {
    if (!is_container(root)) {
      sink_.leaf(root);
      return;
    }
    open(root);
    loop();
  }

  void run(const ValueMap& root) {
    open_map(root);
    loop();
  }

 private:
  void open(const Value& v) {
    if (const Array* a = v.as_array()) {
      sink_.begin_array();
      if (a->empty()) {
        sink_.end_array();
        return;
      }
      stack_.push(WalkFrame{a->data(), a->data() + a->size(), {}, {}, false, true});
    } else {
      open_map(*v.as_object());
    }
  }

  void open_map(const ValueMap& m) {
    sink_.begin_object();
    if (m.empty()) {
      sink_.end_object();
      return;
    }
    stack_.push(WalkFrame{nullptr, nullptr, m.begin(), m.end(), true, true});
  }

  void loop() {
    while (!stack_.empty()) {
      WalkFrame& f = stack_.back();
      const Value* child;
      if (f.is_map) {
        if (f.mit == f.mend) {
          stack_.pop();
          sink_.end_object();
          continue;
        }
        if (!f.first) sink_.separator();
        f.first = false;
        const ValueMap::Entry& e = *f.mit++;
        sink_.key(e.first.view());
        child = &e.second;
      } else {
        if (f.it == f.end) {
          stack_.pop();
          sink_.end_array();
          continue;
        }
        if (!f.first) sink_.separator();
        f.first = false;
        child = f.it++;
      }
      // `f` may dangle after open() pushes; it is not used past this point.
      if (is_container(*child)) {
        open(*child);
      } else {
        sink_.leaf(*child);
      }
    }
  }

  Sink& sink_;
  SmallStack<WalkFrame, 24> stack_;
};

}  // namespace quorvel::core::detail
