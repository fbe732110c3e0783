// Pieces shared by value.cpp and json.cpp: float digit formatting and a
// depth-first walk over values that never recurses on the machine stack.
// Not part of the public interface.
#pragma once

#include <cstddef>
#include <new>
#include <string>
#include <type_traits>
#include <vector>

#include "core/value/value.hpp"

namespace quorvel::core::detail {

// Text form of a float: NaN, Infinity, integral values with one decimal
// ("2.0"), else the shortest round-trip digits, positional, no exponent.
void append_float_text(std::string& out, double d);

// JSON form of a finite float: shortest round-trip digits; integral values
// keep ".0" or an exponent so they read back as floats.
void append_float_json(std::string& out, double d);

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
