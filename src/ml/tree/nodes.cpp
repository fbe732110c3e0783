#include "ml/tree/nodes.hpp"

#include <algorithm>

namespace quorvel::ml::tree {

std::size_t NodeTree::depth() const {
  // Pre-order: a node's depth is known when it is reached; a split hands it
  // on to its left child (the next node) and its right child (by index).
  std::vector<std::size_t> depth_of(nodes_.size(), 0);
  std::size_t deepest = 0;
  for (std::size_t i = 0; i < nodes_.size(); ++i) {
    deepest = std::max(deepest, depth_of[i]);
    if (!nodes_[i].is_leaf()) {
      depth_of[i + 1] = depth_of[i] + 1;
      depth_of[nodes_[i].right] = depth_of[i] + 1;
    }
  }
  return deepest;
}

}  // namespace quorvel::ml::tree
