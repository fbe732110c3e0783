#include "ml/cluster/hdbscan.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <unordered_map>
#include <utility>

#include "ml/cluster/frame.hpp"
#include "ml/cluster/pairwise_distance.hpp"
#include "ml/core/checks.hpp"

namespace quorvel::ml::cluster {

UnionFind::UnionFind(std::size_t n) : parent_(n), rank_(n, 0) { std::iota(parent_.begin(), parent_.end(), 0); }

std::size_t UnionFind::find(std::size_t a) noexcept {
  while (parent_[a] != a) {
    parent_[a] = parent_[parent_[a]];
    a = parent_[a];
  }
  return a;
}

void UnionFind::unite(std::size_t a, std::size_t b) noexcept {
  const std::size_t ra = find(a);
  const std::size_t rb = find(b);
  if (ra == rb) return;
  if (rank_[ra] < rank_[rb]) {
    parent_[ra] = rb;
  } else if (rank_[ra] > rank_[rb]) {
    parent_[rb] = ra;
  } else {
    parent_[rb] = ra;
    ++rank_[ra];
  }
}

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

struct Edge {
  std::size_t from;
  std::size_t to;
  double weight;
};

struct Merge {
  std::size_t left;
  std::size_t right;
  double distance;
};

// A cluster of the condensed tree: the hierarchy node it was born as and
// how many of that node's rows have not yet left it.
struct CondensedCluster {
  std::size_t node = 0;
  std::size_t remaining = 0;
  std::vector<std::size_t> children;
  double lambda_birth = 0.0;
  double stability = 0.0;
};

// The member rows of a hierarchy node, left subtree before right, walked
// without recursion so a chain-shaped tree cannot exhaust the stack.
void node_rows(const std::vector<Merge>& merges, std::size_t n, std::size_t node, std::vector<std::size_t>& out) {
  std::vector<std::size_t> stack{node};
  while (!stack.empty()) {
    const std::size_t top = stack.back();
    stack.pop_back();
    if (top < n) {
      out.push_back(top);
      continue;
    }
    stack.push_back(merges[top - n].right);
    stack.push_back(merges[top - n].left);
  }
}

// Mutual reachability over D in place: the core distances are read from D
// before it is overwritten.
void to_mutual_reachability(Matrix& d, std::size_t s) {
  const std::size_t n = d.rows();
  std::vector<double> core(n);
  std::vector<double> others;
  for (std::size_t i = 0; i < n; ++i) {
    others.clear();
    for (std::size_t j = 0; j < n; ++j) {
      if (j != i) others.push_back(d(i, j));
    }
    const std::size_t at = std::min(s - 1, n - 2);
    std::nth_element(others.begin(), others.begin() + static_cast<std::ptrdiff_t>(at), others.end(), nan_last_less);
    core[i] = others[at];
  }
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t j = 0; j < n; ++j) {
      if (i != j) d(i, j) = std::max({d(i, j), core[i], core[j]});
    }
  }
}

std::vector<Edge> prim_tree(const Matrix& mr) {
  const std::size_t n = mr.rows();
  std::vector<char> in_tree(n, 0);
  std::vector<double> key(n);
  std::vector<std::size_t> parent(n, 0);
  in_tree[0] = 1;
  for (std::size_t u = 0; u < n; ++u) key[u] = mr(0, u);
  std::vector<Edge> edges;
  edges.reserve(n - 1);
  for (std::size_t step = 1; step < n; ++step) {
    std::size_t chosen = n;
    double best = kInf;
    for (std::size_t u = 0; u < n; ++u) {
      if (in_tree[u]) continue;
      if (chosen == n || key[u] < best) {
        chosen = u;
        best = key[u];
      }
    }
    in_tree[chosen] = 1;
    edges.push_back(Edge{parent[chosen], chosen, key[chosen]});
    for (std::size_t k = 0; k < n; ++k) {
      if (!in_tree[k] && mr(chosen, k) < key[k]) {
        key[k] = mr(chosen, k);
        parent[k] = chosen;
      }
    }
  }
  std::stable_sort(edges.begin(), edges.end(),
                   [](const Edge& a, const Edge& b) { return nan_last_less(a.weight, b.weight); });
  return edges;
}

void deselect_descendants(const std::vector<CondensedCluster>& clusters, std::size_t c, std::vector<char>& selected) {
  std::vector<std::size_t> stack(clusters[c].children.begin(), clusters[c].children.end());
  while (!stack.empty()) {
    const std::size_t top = stack.back();
    stack.pop_back();
    selected[top] = 0;
    stack.insert(stack.end(), clusters[top].children.begin(), clusters[top].children.end());
  }
}

void largest_gap_fallback(const std::vector<Edge>& edges, std::size_t n, std::size_t m, FittedHDBSCAN& fitted) {
  std::size_t cut = 0;
  double best = 0.0;
  for (std::size_t k = 1; k < edges.size(); ++k) {
    const double gap = edges[k].weight - edges[k - 1].weight;
    if (gap > best) {
      best = gap;
      cut = k;
    }
  }
  if (cut == 0) {
    fitted.labels.assign(n, 0);
    fitted.probabilities.assign(n, 1.0);
    fitted.n_clusters = 1;
    return;
  }
  UnionFind components(n);
  for (std::size_t k = 0; k < cut; ++k) components.unite(edges[k].from, edges[k].to);
  std::unordered_map<std::size_t, std::size_t> sizes;
  for (std::size_t i = 0; i < n; ++i) ++sizes[components.find(i)];
  std::unordered_map<std::size_t, std::int64_t> numbers;
  std::int64_t next = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const std::size_t root = components.find(i);
    if (sizes[root] < m) continue;
    auto [it, fresh] = numbers.try_emplace(root, next);
    if (fresh) ++next;
    fitted.labels[i] = it->second;
    fitted.probabilities[i] = 1.0;
  }
  fitted.n_clusters = static_cast<std::size_t>(next);
}

}  // namespace

Result<FittedHDBSCAN, MlError> HDBSCAN::fit(const HDBSCAN& config, MatrixView x) {
  QV_TRY(check_finite(x));
  QV_TRY_ASSIGN(const std::size_t m, check_count<std::size_t>("min_cluster_size", config.min_cluster_size, 2));
  std::size_t s = m;
  if (config.min_samples) {
    QV_TRY_ASSIGN(s, check_count<std::size_t>("min_samples", *config.min_samples, 1));
  }
  const double eps = config.cluster_selection_epsilon;
  QV_TRY(check_not_nan("cluster_selection_epsilon", eps));
  if (eps < 0.0) return Err(MlError::invalid_parameter("cluster_selection_epsilon", "must be >= 0.0"));

  const std::size_t n = x.rows();
  // The size check comes before the per-row results, so a huge row count is
  // refused rather than allocated.
  if (n >= m) QV_TRY(check_dense_size(n, n));
  FittedHDBSCAN fitted;
  fitted.labels.assign(n, kNoiseLabel);
  fitted.probabilities.assign(n, 0.0);
  if (n < m) return fitted;

  QV_TRY_ASSIGN(Matrix mr, pairwise_distance_matrix(x));
  to_mutual_reachability(mr, s);
  const std::vector<Edge> edges = prim_tree(mr);
  mr = Matrix();

  // Single-linkage hierarchy: node n + k is merge k.
  std::vector<Merge> merges;
  merges.reserve(n - 1);
  std::vector<std::size_t> size(2 * n - 1, 1);
  std::vector<std::size_t> node_of_root(n);
  std::iota(node_of_root.begin(), node_of_root.end(), 0);
  UnionFind sets(n);
  for (const Edge& e : edges) {
    const std::size_t ra = sets.find(e.from);
    const std::size_t rb = sets.find(e.to);
    if (ra == rb) continue;
    const std::size_t left = node_of_root[ra];
    const std::size_t right = node_of_root[rb];
    const std::size_t node = n + merges.size();
    merges.push_back(Merge{left, right, e.weight});
    size[node] = size[left] + size[right];
    sets.unite(e.from, e.to);
    node_of_root[sets.find(e.from)] = node;
  }

  // Condensed tree, root (node 2n - 2) first. A cluster's stability is the
  // mass its rows keep while they belong to it: each row adds
  // (lambda at which it leaves - lambda_birth), whether it leaves by falling
  // out in a small subtree, by the cluster splitting, or when the cluster's
  // last big node parts into two small ones. Counting only the rows still
  // there at a split undervalued every leaf that sheds rows on the way down,
  // so the root outweighed well-separated groups and took every row.
  const double smallest_positive = [&] {
    for (const Edge& e : edges) {
      if (e.weight > 0.0) return e.weight;
    }
    return 1.0;
  }();
  // Rows at distance 0 leave at the largest finite lambda of the tree, so
  // duplicates add finite mass.
  auto lambda_of = [&](double w) { return w > 0.0 ? 1.0 / w : 1.0 / smallest_positive; };
  std::vector<CondensedCluster> clusters(1);
  clusters[0].node = 2 * n - 2;
  clusters[0].remaining = n;
  std::unordered_map<std::size_t, std::size_t> cluster_of_node{{2 * n - 2, 0}};
  auto big = [&](std::size_t node) { return node >= n && size[node] >= m; };
  // Rows that fell out of the root before its split: the only rows a
  // selected root leaves as noise.
  std::vector<char> out_of_root(n, 0);
  std::vector<std::size_t> rows;
  auto leave = [&](std::size_t cluster, std::size_t count, double lambda) {
    CondensedCluster& c = clusters[cluster];
    c.stability += static_cast<double>(count) * (lambda - c.lambda_birth);
  };
  auto fall_out = [&](std::size_t cluster, std::size_t node, double lambda) {
    leave(cluster, size[node], lambda);
    clusters[cluster].remaining -= size[node];
    if (cluster != 0) return;
    rows.clear();
    node_rows(merges, n, node, rows);
    for (const std::size_t r : rows) out_of_root[r] = 1;
  };
  for (std::size_t k = merges.size(); k-- > 0;) {
    const auto found = cluster_of_node.find(n + k);
    if (found == cluster_of_node.end()) continue;
    const std::size_t s_index = found->second;
    const Merge merge = merges[k];
    const double lambda = lambda_of(merge.distance);
    const bool left_big = big(merge.left);
    const bool right_big = big(merge.right);
    if (left_big && right_big && merge.distance > eps) {
      leave(s_index, clusters[s_index].remaining, lambda);
      const std::size_t first = clusters.size();
      for (const std::size_t child : {merge.left, merge.right}) {
        cluster_of_node[child] = clusters.size();
        clusters.push_back(CondensedCluster{.node = child, .remaining = size[child], .children = {}, .lambda_birth = lambda, .stability = 0.0});
      }
      clusters[s_index].children = {first, first + 1};
    } else if (left_big && !right_big) {
      fall_out(s_index, merge.right, lambda);
      cluster_of_node[merge.left] = s_index;
    } else if (!left_big && right_big) {
      fall_out(s_index, merge.left, lambda);
      cluster_of_node[merge.right] = s_index;
    } else if (left_big && right_big) {
      cluster_of_node[merge.left] = s_index;
      cluster_of_node[merge.right] = s_index;
    } else {
      // The cluster's last rows part here; they stay its members.
      leave(s_index, size[n + k], lambda);
    }
  }

  std::vector<char> selected(clusters.size(), 0);
  for (std::size_t c = clusters.size(); c-- > 0;) {
    if (clusters[c].children.empty()) {
      selected[c] = 1;
      continue;
    }
    double children = 0.0;
    for (const std::size_t child : clusters[c].children) children += clusters[child].stability;
    if (clusters[c].stability >= children) {
      selected[c] = 1;
      deselect_descendants(clusters, c, selected);
    } else {
      clusters[c].stability = children;
    }
  }

  // A selected cluster takes every row of its node, the rows that fell out
  // of it on the way down included; a selected root leaves the rows that
  // fell out of it before any split as noise.
  std::int64_t next = 0;
  for (std::size_t c = 0; c < clusters.size(); ++c) {
    if (!selected[c]) continue;
    rows.clear();
    node_rows(merges, n, clusters[c].node, rows);
    if (c == 0) std::erase_if(rows, [&](std::size_t r) { return out_of_root[r] != 0; });
    if (rows.size() < m) continue;
    for (const std::size_t r : rows) {
      fitted.labels[r] = next;
      fitted.probabilities[r] = 1.0;
    }
    ++next;
  }
  fitted.n_clusters = static_cast<std::size_t>(next);
  if (next == 0) largest_gap_fallback(edges, n, m, fitted);
  return fitted;
}

ParamMap HDBSCAN::get_params() const {
  return ParamWriter()
      .count("min_cluster_size", min_cluster_size)
      .optional_count("min_samples", min_samples)
      .real("cluster_selection_epsilon", cluster_selection_epsilon)
      .take();
}

}  // namespace quorvel::ml::cluster
