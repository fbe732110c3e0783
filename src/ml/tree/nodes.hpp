// The node storage of every tree of the ML library (the CART trees here and
// the extremely randomised trees of the ensembles): one flat array in
// pre-order, left subtree first, so the left child of node i is node i + 1
// and a split stores only its right child's index. Trees are built, walked
// and dropped without recursion, so no depth of tree can exhaust a thread's
// stack, and the node order is the one a recursive left-first build gives.
//
// A NodeTree is an immutable value once built; any number of threads may
// walk it at once.
#pragma once

#include <cstddef>
#include <limits>
#include <utility>
#include <vector>

namespace quorvel::ml::tree {

struct TreeNode {
  static constexpr std::size_t kLeaf = std::numeric_limits<std::size_t>::max();

  // The split's column, or kLeaf.
  std::size_t feature = kLeaf;
  // A split's threshold (a row goes left when its value is <= threshold,
  // right otherwise and when it is NaN); a leaf's prediction.
  double value = 0.0;
  // A split's right child; unused in a leaf.
  std::size_t right = 0;

  bool is_leaf() const noexcept { return feature == kLeaf; }
  friend bool operator==(const TreeNode&, const TreeNode&) = default;
};

class NodeTree {
 public:
  NodeTree() = default;
  explicit NodeTree(std::vector<TreeNode> nodes) : nodes_(std::move(nodes)) {}

  // The leaf value reached by a row whose column c reads value_at(c).
  template <class ValueAt>
  double walk(ValueAt&& value_at) const {
    std::size_t i = 0;
    while (!nodes_[i].is_leaf()) {
      const TreeNode& node = nodes_[i];
      i = value_at(node.feature) <= node.value ? i + 1 : node.right;
    }
    return nodes_[i].value;
  }

  const std::vector<TreeNode>& nodes() const noexcept { return nodes_; }
  std::size_t node_count() const noexcept { return nodes_.size(); }
  // The longest root-to-leaf path in splits (0 for a lone leaf), by one
  // pass over the pre-order array.
  std::size_t depth() const;

  friend bool operator==(const NodeTree&, const NodeTree&) = default;

 private:
  std::vector<TreeNode> nodes_;
};

// Grows a NodeTree in pre-order from an explicit stack of pending nodes.
// Each pending node carries the caller's payload (a range of sample rows,
// a depth). The caller pops with next(), then either makes it a leaf or a
// split whose two children it hands back as payloads; the left one is
// taken next, the right one after the whole left subtree.
template <class Payload>
class PreorderBuilder {
 public:
  explicit PreorderBuilder(Payload root) { pending_.push_back({std::move(root), kNoParent}); }

  bool done() const noexcept { return pending_.empty(); }

  // The next pending node's payload; it becomes the node at index
  // node_count() when made a leaf or a split.
  Payload next() {
    Pending p = std::move(pending_.back());
    pending_.pop_back();
    if (p.parent != kNoParent) nodes_[p.parent].right = nodes_.size();
    return std::move(p.payload);
  }

  void leaf(double value) { nodes_.push_back(TreeNode{TreeNode::kLeaf, value, 0}); }

  void split(std::size_t feature, double threshold, Payload left, Payload right) {
    const std::size_t index = nodes_.size();
    nodes_.push_back(TreeNode{feature, threshold, 0});
    pending_.push_back({std::move(right), index});
    pending_.push_back({std::move(left), kNoParent});
  }

  NodeTree finish() && { return NodeTree(std::move(nodes_)); }

 private:
  static constexpr std::size_t kNoParent = std::numeric_limits<std::size_t>::max();
  struct Pending {
    Payload payload;
    std::size_t parent;  // the split whose right child this is
  };
  std::vector<Pending> pending_;
  std::vector<TreeNode> nodes_;
};

}  // namespace quorvel::ml::tree
