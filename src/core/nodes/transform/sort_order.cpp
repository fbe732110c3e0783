/*
 * Orders two values of any kind, returning -1, 0 or 1. Scalars are decided at once, while arrays
 * and objects are walked in step on an explicit stack, so deep nesting uses heap memory and not
 * the call stack. The stack is a member that compare clears and refills, so one SortOrder must not
 * run two comparisons at the same time.
 */
#include "core/nodes/transform/sort_order.hpp"

#include <cmath>
#include <string_view>

namespace quorvel::core::nodes {
namespace sort_order_detail {

template <class T>
int three_way(const T& x, const T& y) {
  return x < y ? -1 : (y < x ? 1 : 0);
}

int float_order(double x, double y) {
  const bool xn = std::isnan(x);
  const bool yn = std::isnan(y);
  // NaN sorts after every number and equals any other NaN: NaN against 1.0 gives 1 - 0 = 1. Plain
  // `<` would make NaN equivalent to everything and break the ordering that sorting needs.
  if (xn || yn) return static_cast<int>(xn) - static_cast<int>(yn);
  return three_way(x, y);  // -0.0 and 0.0 are equivalent
}

int bytes_order(std::string_view x, std::string_view y) {
  const int c = x.compare(y);  // char_traits<char>::compare is byte-wise unsigned
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

}  // namespace sort_order_detail

int SortOrder::step(const Value& a, const Value& b) {
  using namespace sort_order_detail;
  const ValueKind ka = a.kind();
  const ValueKind kb = b.kind();
  // Kinds are ranked before values, so Integer 5 sorts before Float 1.5.
  if (ka != kb) return three_way(static_cast<int>(ka), static_cast<int>(kb));
  switch (ka) {
    case ValueKind::Null: return 0;
    case ValueKind::Bool: return three_way(*a.as_bool(), *b.as_bool());
    case ValueKind::Integer: return three_way(*a.as_integer(), *b.as_integer());
    case ValueKind::Float: return float_order(*a.as_float(), *b.as_float());
    case ValueKind::String: return bytes_order(a.as_string()->view(), b.as_string()->view());
    case ValueKind::Bytes: return bytes_order(a.as_bytes()->view(), b.as_bytes()->view());
    case ValueKind::Array: {
      const Array& x = *a.as_array();
      const Array& y = *b.as_array();
      // The 0 here means "not decided yet": the frame makes compare go on with the elements. It
      // holds pointers into both arrays, which must stay unchanged meanwhile.
      stack_.push_back(Frame{x.data(), x.data() + x.size(), y.data(), y.data() + y.size(), {}, {}, {}, {}, false});
      return 0;
    }
    case ValueKind::Object: {
      const ValueMap& x = *a.as_object();
      const ValueMap& y = *b.as_object();
      stack_.push_back(Frame{nullptr, nullptr, nullptr, nullptr, x.begin(), x.end(), y.begin(), y.end(), true});
      return 0;
    }
  }
  return 0;
}

int SortOrder::compare(const Value& a, const Value& b) {
  stack_.clear();
  int r = step(a, b);
  while (r == 0 && !stack_.empty()) {
    Frame& f = stack_.back();
    const Value* x;
    const Value* y;
    if (f.is_map) {
      const bool a_done = f.ma == f.ma_end;
      const bool b_done = f.mb == f.mb_end;
      if (a_done || b_done) {
        // The object with fewer entries sorts first.
        if (a_done != b_done) r = a_done ? -1 : 1;
        stack_.pop_back();
        continue;
      }
      // Keys are compared before values, so a differing key decides whatever the values are.
      r = sort_order_detail::bytes_order(f.ma->first.view(), f.mb->first.view());
      if (r != 0) break;
      x = &f.ma->second;
      y = &f.mb->second;
      ++f.ma;
      ++f.mb;
    } else {
      const bool a_done = f.a == f.a_end;
      const bool b_done = f.b == f.b_end;
      if (a_done || b_done) {
        // A proper prefix sorts first.
        if (a_done != b_done) r = a_done ? -1 : 1;
        stack_.pop_back();
        continue;
      }
      // Moves on before descending, so that the parent resumes at its next pair. For [[1], 2] and
      // [[1], 3] the inner frames end equal and are popped, then 2 against 3 gives -1.
      x = f.a++;
      y = f.b++;
    }
    r = step(*x, *y);  // may reallocate stack_; `f` is not used past here
  }
  stack_.clear();
  return r;
}

}  // namespace quorvel::core::nodes
