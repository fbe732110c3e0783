// The order ArrayOperationsNode sorts by: the engine's value order (variant
// rank, numeric within Integer and within Float, byte-wise texts, element-wise
// arrays, entry-wise objects) made total, so that sorting is well defined.
//
// The engine's order leaves a float NaN unordered against every float; here
// every NaN (of either sign) sorts after all other floats and equal to other
// NaNs, at any depth. That is a strict weak order, so a stable sort keeps
// equal elements in input order and never misbehaves on NaN.
//
// compare() walks nested values on an explicit stack, so arbitrarily deep
// values are safe. A SortOrder reuses its stack between calls and belongs to
// one thread.
#pragma once

#include <vector>

#include "core/value/value.hpp"

namespace quorvel::core::nodes {

class SortOrder {
 public:
  // Negative when a sorts before b, zero when equivalent, positive after.
  int compare(const Value& a, const Value& b);

 private:
  struct Frame {
    const Value* a;
    const Value* a_end;
    const Value* b;
    const Value* b_end;
    ValueMap::const_iterator ma, ma_end, mb, mb_end;
    bool is_map;
  };
  // Compares one level; pushes a frame for two containers of the same kind.
  int step(const Value& a, const Value& b);

  std::vector<Frame> stack_;
};

}  // namespace quorvel::core::nodes
