#include "ml/decomposition/tsne.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "ml/core/checks.hpp"
#include "ml/core/pool.hpp"
#include "ml/core/rng.hpp"
#include "ml/decomposition/frame.hpp"
#include "ml/linalg/blas.hpp"
#include "ml/linalg/rows.hpp"

namespace quorvel::ml::decomposition {
namespace {

// Up to this many rows Barnes-Hut mode keeps the dense affinities: their
// attraction over all pairs is then at most half a million terms a step,
// and the fit is the one of the whole P.
constexpr std::size_t kDenseAttractionRows = 1000;

// About 4 MB of distances a block of rows in the neighbour search (a
// block has at least 16 rows, so past 32,768 rows it holds 16 n).
constexpr std::size_t kNeighbourBlockValues = std::size_t{1} << 19;

struct Gradient {
  Matrix g;
  double kl = 0.0;
};

// fn(i) for i in [0, n) on the shared pool. Every caller writes only what
// belongs to i, so results are those of the plain loop, on any thread count.
template <class Fn>
void each_row(std::size_t n, const Fn& fn) {
  for_each_range(n, 16, [&](std::size_t lo, std::size_t hi) {
    for (std::size_t i = lo; i != hi; ++i) fn(i);
  });
}

// The divergence only when `with_kl`: the fit keeps the last iteration's.
Gradient exact_gradient(const Matrix& y, const Matrix& p, double x, bool with_kl) {
  const std::size_t n = y.rows();
  const std::size_t c = y.cols();
  Matrix q(n, n);
  double z = 0.0;
  each_row(n, [&](std::size_t i) {
    for (std::size_t j = i + 1; j < n; ++j) {
      double d2 = 0.0;
      for (std::size_t f = 0; f < c; ++f) d2 += (y(i, f) - y(j, f)) * (y(i, f) - y(j, f));
      const double v = 1.0 / (1.0 + d2);
      q(i, j) = v;
      q(j, i) = v;
    }
  });
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t j = 0; j < n; ++j) {
      if (j != i) z += q(i, j);
    }
  }
  Gradient out{Matrix(n, c), 0.0};
  if (z < 1e-300) return out;
  each_row(n, [&](std::size_t i) {
    for (std::size_t j = 0; j < n; ++j) {
      if (j == i) continue;
      const double qn = std::max(q(i, j) / z, 1e-12);
      const double w = 4.0 * (x * p(i, j) - qn) * q(i, j);
      for (std::size_t f = 0; f < c; ++f) out.g(i, f) += w * (y(i, f) - y(j, f));
    }
  });
  if (with_kl) {
    for (std::size_t i = 0; i < n; ++i) {
      for (std::size_t j = 0; j < n; ++j) {
        if (j == i) continue;
        const double qn = std::max(q(i, j) / z, 1e-12);
        const double xp = x * p(i, j);
        if (p(i, j) > 1e-300) out.kl += xp * std::log(xp / qn);
      }
    }
  }
  return out;
}

// The Barnes-Hut quadtree, its nodes in one pool (children four in a row).
class QuadTree {
 public:
  QuadTree(std::size_t n, double x_min, double x_max, double y_min, double y_max) : leaf_of_(n, kNone) {
    nodes_.push_back(Node{x_min, x_max, y_min, y_max});
  }

  void insert(std::size_t node, std::size_t point, int depth, double x, double y) {
    {
      const Node& nd = nodes_[node];
      if (!(x >= nd.x_min && x <= nd.x_max && y >= nd.y_min && y <= nd.y_max)) return;  // NaN is outside
    }
    if (nodes_[node].mass == 0) {
      Node& nd = nodes_[node];
      nd.leaf = true;
      nd.point = point;
      nd.cx = x;
      nd.cy = y;
      nd.mass = 1;
      leaf_of_[point] = node;
      return;
    }
    if (depth > 49) {
      absorb(node, x, y);
      leaf_of_[point] = node;
      return;
    }
    if (nodes_[node].first_child == kNone) {
      const std::size_t first = nodes_.size();
      Node vacant;
      vacant.vacant = true;
      nodes_.resize(first + 4, vacant);
      Node& nd = nodes_[node];
      nd.first_child = first;
      if (nd.leaf) {
        nd.leaf = false;
        insert_into_child(node, nd.point, depth + 1, nd.cx, nd.cy);
      }
    }
    insert_into_child(node, point, depth + 1, x, y);
    absorb(node, x, y);
  }

  // The node's share of the normaliser; adds its repulsion on point `self`
  // at (x, y). The point's own leaf counts it out: its kernel with itself
  // is 1, and counted in it would add n to the normaliser, a bias that
  // swamps the true sum once the embedding spreads.
  double repulsion(std::size_t node, double& fx, double& fy, std::size_t self, double x, double y, double theta) const {
    const Node& nd = nodes_[node];
    const double mass = node == leaf_of_[self] ? nd.mass - 1 : nd.mass;
    if (mass == 0) return 0.0;
    const double dx = x - nd.cx;
    const double dy = y - nd.cy;
    const double d2 = dx * dx + dy * dy;
    const double s = std::max(nd.x_max - nd.x_min, nd.y_max - nd.y_min);
    if (nd.first_child == kNone || theta * theta * d2 > s * s) {
      const double q = 1.0 / (1.0 + d2);
      fx += dx * mass * q * q;
      fy += dy * mass * q * q;
      return mass * q;
    }
    double sum = 0.0;
    for (std::size_t k = 0; k < 4; ++k) {
      if (!nodes_[nd.first_child + k].vacant) sum += repulsion(nd.first_child + k, fx, fy, self, x, y, theta);
    }
    return sum;
  }

 private:
  static constexpr std::size_t kNone = std::numeric_limits<std::size_t>::max();
  struct Node {
    double x_min = 0, x_max = 0, y_min = 0, y_max = 0;
    double cx = 0, cy = 0, mass = 0;
    std::size_t point = 0;
    std::size_t first_child = kNone;
    bool leaf = false;
    bool vacant = false;
  };

  void absorb(std::size_t node, double x, double y) {
    Node& nd = nodes_[node];
    nd.cx = (x + nd.mass * nd.cx) / (nd.mass + 1);
    nd.cy = (y + nd.mass * nd.cy) / (nd.mass + 1);
    nd.mass += 1;
  }

  void insert_into_child(std::size_t node, std::size_t point, int depth, double x, double y) {
    const Node nd = nodes_[node];
    const double x_mid = (nd.x_min + nd.x_max) / 2;
    const double y_mid = (nd.y_min + nd.y_max) / 2;
    const std::size_t quadrant = (x >= x_mid ? 1 : 0) + (y >= y_mid ? 2 : 0);
    const std::size_t child = nd.first_child + quadrant;
    if (nodes_[child].vacant) {
      // A vacant slot receives its box and becomes an empty node.
      nodes_[child] = Node{quadrant & 1 ? x_mid : nd.x_min, quadrant & 1 ? nd.x_max : x_mid,
                           quadrant & 2 ? y_mid : nd.y_min, quadrant & 2 ? nd.y_max : y_mid};
    }
    insert(child, point, depth, x, y);
  }

  std::vector<Node> nodes_;
  std::vector<std::size_t> leaf_of_;  // the leaf each point sits in
};

struct Repulsion {
  std::vector<double> rx, ry;
  double z = 0.0;
};

// The tree's repulsion on every point and the normaliser Z.
Repulsion tree_repulsion(const Matrix& y, double theta) {
  const std::size_t n = y.rows();
  double x_min = std::numeric_limits<double>::infinity(), x_max = -x_min;
  double y_min = x_min, y_max = -x_min;
  for (std::size_t i = 0; i < n; ++i) {
    if (!std::isnan(y(i, 0))) {
      x_min = std::min(x_min, y(i, 0));
      x_max = std::max(x_max, y(i, 0));
    }
    if (!std::isnan(y(i, 1))) {
      y_min = std::min(y_min, y(i, 1));
      y_max = std::max(y_max, y(i, 1));
    }
  }
  QuadTree tree(n, x_min - 1e-5, x_max + 1e-5, y_min - 1e-5, y_max + 1e-5);
  for (std::size_t i = 0; i < n; ++i) tree.insert(0, i, 0, y(i, 0), y(i, 1));
  Repulsion out{std::vector<double>(n, 0.0), std::vector<double>(n, 0.0), 0.0};
  std::vector<double> shares(n, 0.0);
  each_row(n, [&](std::size_t i) { shares[i] = tree.repulsion(0, out.rx[i], out.ry[i], i, y(i, 0), y(i, 1), theta); });
  for (std::size_t i = 0; i < n; ++i) out.z += shares[i];
  return out;
}

Gradient barnes_hut_gradient(const Matrix& y, const Matrix& p, double theta, double x, bool with_kl) {
  const std::size_t n = y.rows();
  const Repulsion r = tree_repulsion(y, theta);
  const std::vector<double>& rx = r.rx;
  const std::vector<double>& ry = r.ry;
  const double z = r.z;
  Gradient out{Matrix(n, 2), 0.0};
  if (z < 1e-300) return out;
  // The attraction of each point in the order the pass over the upper
  // triangle gives it: first the pairs (i, k) with i < k, subtracted, then
  // its own (k, j) with j > k, added; so every point's sum is formed alone.
  std::vector<double> ax(n, 0.0), ay(n, 0.0);
  each_row(n, [&](std::size_t k) {
    double sx = 0.0, sy = 0.0;
    for (std::size_t i = 0; i < k; ++i) {
      if (!(p(i, k) >= 1e-300)) continue;
      const double pe = x * p(i, k);
      const double dx = y(i, 0) - y(k, 0);
      const double dy = y(i, 1) - y(k, 1);
      const double t = 1.0 / (1.0 + dx * dx + dy * dy);
      sx -= dx * pe * t;
      sy -= dy * pe * t;
    }
    for (std::size_t j = k + 1; j < n; ++j) {
      if (!(p(k, j) >= 1e-300)) continue;
      const double pe = x * p(k, j);
      const double dx = y(k, 0) - y(j, 0);
      const double dy = y(k, 1) - y(j, 1);
      const double t = 1.0 / (1.0 + dx * dx + dy * dy);
      sx += dx * pe * t;
      sy += dy * pe * t;
    }
    ax[k] = sx;
    ay[k] = sy;
  });
  if (with_kl) {
    for (std::size_t i = 0; i < n; ++i) {
      for (std::size_t j = i + 1; j < n; ++j) {
        if (!(p(i, j) >= 1e-300)) continue;
        const double pe = x * p(i, j);
        const double dx = y(i, 0) - y(j, 0);
        const double dy = y(i, 1) - y(j, 1);
        const double t = 1.0 / (1.0 + dx * dx + dy * dy);
        if (pe > 1e-300) out.kl += 2 * pe * std::log(pe / std::max(t / z, 1e-12));
      }
    }
  }
  for (std::size_t i = 0; i < n; ++i) {
    out.g(i, 0) = 4 * (ax[i] - rx[i] / z);
    out.g(i, 1) = 4 * (ay[i] - ry[i] / z);
  }
  return out;
}

// P on the neighbour graph: both halves, each row's columns ascending.
struct SparseAffinities {
  std::vector<std::size_t> start;  // n + 1 offsets into col and value
  std::vector<std::size_t> col;
  std::vector<double> value;
};

// Each row's k nearest other rows (ties to the lower index), by ascending
// index, with their squared distances (n x k each). A block of rows' distances to
// every row are one BLAS product, so no n x n matrix is ever held; each
// row's choice is its own, so the blocks' order and the thread count
// change nothing.
struct NearestRows {
  std::vector<std::size_t> index;
  std::vector<double> squared_distance;
};

NearestRows nearest_rows(MatrixView x, std::size_t k) {
  const std::size_t n = x.rows();
  const std::size_t p = x.cols();
  const std::vector<double> norms = linalg::squared_row_norms(x);
  // |x_i - x_j|^2 = |x_i|^2 + (|x_j|^2 - 2 x_i . x_j): the bracket is one
  // product of [x_i, 1] with [-2 x_j, |x_j|^2], so the scan over j reads
  // the block's own products alone.
  Matrix right(n, p + 1);
  for (std::size_t j = 0; j < n; ++j) {
    for (std::size_t c = 0; c < p; ++c) right(j, c) = -2.0 * x(j, c);
    right(j, p) = norms[j];
  }
  const std::size_t block = std::clamp<std::size_t>(kNeighbourBlockValues / n, 16, 256);
  const std::size_t blocks = (n + block - 1) / block;
  NearestRows out{std::vector<std::size_t>(n * k), std::vector<double>(n * k)};
  for_each_index(blocks, [&](std::size_t b) {
    const std::size_t i0 = b * block;
    const std::size_t i1 = std::min(n, i0 + block);
    Matrix left(i1 - i0, p + 1);
    for (std::size_t i = i0; i < i1; ++i) {
      for (std::size_t c = 0; c < p; ++c) left(i - i0, c) = x(i, c);
      left(i - i0, p) = 1.0;
    }
    std::vector<double> products((i1 - i0) * n);
    linalg::blas::gemm_into(left, right.view().transposed(), 1.0, 0.0, products);
    // The k least (squared distance, index) pairs, kept as a max-heap
    // while the row is scanned: a later index never displaces an equal
    // distance, so ties go to the lower index.
    std::vector<std::pair<double, std::size_t>> nearest;
    nearest.reserve(k);
    for (std::size_t i = i0; i < i1; ++i) {
      const double* bracket = &products[(i - i0) * n];
      const double own = norms[i];
      nearest.clear();
      for (std::size_t j = 0; j < n; ++j) {
        if (j == i) continue;
        const double sq = own + bracket[j];
        const std::pair<double, std::size_t> pair{sq > 0 ? sq : 0.0, j};
        if (nearest.size() < k) {
          nearest.push_back(pair);
          std::push_heap(nearest.begin(), nearest.end());
        } else if (pair < nearest.front()) {
          std::pop_heap(nearest.begin(), nearest.end());
          nearest.back() = pair;
          std::push_heap(nearest.begin(), nearest.end());
        }
      }
      std::sort(nearest.begin(), nearest.end(), [](const auto& a, const auto& b) { return a.second < b.second; });
      for (std::size_t m = 0; m < k; ++m) {
        out.index[i * k + m] = nearest[m].second;
        out.squared_distance[i * k + m] = nearest[m].first;
      }
    }
  });
  return out;
}

// Each row's width is bisected as in joint_probabilities, over its k
// nearest rows only, which then carry all of its conditional mass;
// P_ij = max((c_ij + c_ji) / 2n, 1e-12) on every pair either row chose, and
// no pair beyond the graph attracts.
SparseAffinities neighbour_affinities(const NearestRows& nearest, double perplexity, std::size_t k) {
  const std::size_t n = nearest.index.size() / k;
  const double target = std::log(perplexity);
  const std::vector<std::size_t>& nbr = nearest.index;
  std::vector<double> cond(n * k);
  each_row(n, [&](std::size_t i) {
    std::vector<double> d2(k), e(k);
    for (std::size_t m = 0; m < k; ++m) d2[m] = nearest.squared_distance[i * k + m];
    double* row = &cond[i * k];
    double lo = 1e-10, hi = 10000;
    for (int step = 0; step < 50; ++step) {
      const double sigma = (lo + hi) / 2;
      double sum = 0.0;
      for (std::size_t m = 0; m < k; ++m) {
        e[m] = std::exp(-d2[m] / (2 * sigma * sigma));
        sum += e[m];
      }
      if (sum < 1e-300) {
        lo = sigma;
        std::copy(e.begin(), e.end(), row);
        continue;
      }
      double entropy = 0.0;
      for (std::size_t m = 0; m < k; ++m) {
        row[m] = e[m] / sum;
        if (row[m] > 1e-300) entropy -= row[m] * std::log(row[m]);
      }
      if (entropy > target) {
        hi = sigma;
      } else {
        lo = sigma;
      }
    }
  });
  // Who chose each row, in ascending order of the chooser.
  std::vector<std::size_t> chosen_start(n + 1, 0);
  for (std::size_t v : nbr) ++chosen_start[v + 1];
  for (std::size_t i = 0; i < n; ++i) chosen_start[i + 1] += chosen_start[i];
  std::vector<std::size_t> chooser(n * k);
  std::vector<double> chooser_c(n * k);
  {
    std::vector<std::size_t> fill(chosen_start.begin(), chosen_start.end() - 1);
    for (std::size_t i = 0; i < n; ++i) {
      for (std::size_t m = 0; m < k; ++m) {
        const std::size_t at = fill[nbr[i * k + m]]++;
        chooser[at] = i;
        chooser_c[at] = cond[i * k + m];
      }
    }
  }
  // Row i's pairs: the merge of its own choices with its choosers.
  std::vector<std::size_t> width(n);
  const auto merge = [&](std::size_t i, auto&& emit) {
    std::size_t a = i * k, a_end = a + k, b = chosen_start[i], b_end = chosen_start[i + 1];
    while (a < a_end || b < b_end) {
      if (b == b_end || (a < a_end && nbr[a] < chooser[b])) {
        emit(nbr[a], cond[a] + 0.0);
        ++a;
      } else if (a == a_end || chooser[b] < nbr[a]) {
        emit(chooser[b], 0.0 + chooser_c[b]);
        ++b;
      } else {
        emit(nbr[a], cond[a] + chooser_c[b]);
        ++a;
        ++b;
      }
    }
  };
  each_row(n, [&](std::size_t i) {
    std::size_t w = 0;
    merge(i, [&](std::size_t, double) { ++w; });
    width[i] = w;
  });
  SparseAffinities out;
  out.start.assign(n + 1, 0);
  for (std::size_t i = 0; i < n; ++i) out.start[i + 1] = out.start[i] + width[i];
  out.col.resize(out.start[n]);
  out.value.resize(out.start[n]);
  const double scale = 2.0 * static_cast<double>(n);
  each_row(n, [&](std::size_t i) {
    std::size_t at = out.start[i];
    merge(i, [&](std::size_t j, double both) {
      out.col[at] = j;
      out.value[at] = std::max(both / scale, 1e-12);
      ++at;
    });
  });
  return out;
}

// barnes_hut_gradient with the attraction over the neighbour graph: each
// row's sum in its columns' order, the divergence over the pairs i < j.
Gradient sparse_barnes_hut_gradient(const Matrix& y, const SparseAffinities& p, double theta, double x,
                                    bool with_kl) {
  const std::size_t n = y.rows();
  const Repulsion r = tree_repulsion(y, theta);
  Gradient out{Matrix(n, 2), 0.0};
  if (r.z < 1e-300) return out;
  std::vector<double> kl(with_kl ? n : 0, 0.0);
  each_row(n, [&](std::size_t i) {
    double sx = 0.0, sy = 0.0, part = 0.0;
    for (std::size_t e = p.start[i]; e != p.start[i + 1]; ++e) {
      const std::size_t j = p.col[e];
      const double pe = x * p.value[e];
      const double dx = y(i, 0) - y(j, 0);
      const double dy = y(i, 1) - y(j, 1);
      const double t = 1.0 / (1.0 + dx * dx + dy * dy);
      sx += dx * pe * t;
      sy += dy * pe * t;
      if (with_kl && j > i && pe > 1e-300) part += 2 * pe * std::log(pe / std::max(t / r.z, 1e-12));
    }
    out.g(i, 0) = 4 * (sx - r.rx[i] / r.z);
    out.g(i, 1) = 4 * (sy - r.ry[i] / r.z);
    if (with_kl) kl[i] = part;
  });
  for (double v : kl) out.kl += v;
  return out;
}

std::string shortest(double v) {
  char buffer[32];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, v);
  return std::string(buffer, result.ptr);
}

}  // namespace

Matrix joint_probabilities(const Matrix& distances, double perplexity) {
  const std::size_t n = distances.rows();
  const double target = std::log(perplexity);
  Matrix cond(n, n);
  each_row(n, [&](std::size_t i) {
    std::vector<double> e(n);
    double lo = 1e-10, hi = 10000;
    double* row = &cond(i, 0);
    for (int step = 0; step < 50; ++step) {
      const double sigma = (lo + hi) / 2;
      double sum = 0.0;
      for (std::size_t j = 0; j < n; ++j) {
        if (j == i) {
          e[j] = 0.0;
          continue;
        }
        const double d = distances(i, j);
        e[j] = std::exp(-d * d / (2 * sigma * sigma));
        sum += e[j];
      }
      if (sum < 1e-300) {
        lo = sigma;
        std::copy(e.begin(), e.end(), row);
        continue;
      }
      double entropy = 0.0;
      for (std::size_t j = 0; j < n; ++j) {
        row[j] = j == i ? 0.0 : e[j] / sum;
        if (row[j] > 1e-300) entropy -= row[j] * std::log(row[j]);
      }
      if (entropy > target) {
        hi = sigma;
      } else {
        lo = sigma;
      }
    }
  });
  Matrix p(n, n);
  const double scale = 2.0 * static_cast<double>(n);
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t j = 0; j < n; ++j) {
      if (i != j) p(i, j) = std::max((cond(i, j) + cond(j, i)) / scale, 1e-12);
    }
  }
  return p;
}

Result<FittedTSNE, MlError> TSNE::fit_transform(const TSNE& config, MatrixView x) {
  QV_TRY(check_finite(x));
  const std::size_t n = x.rows();
  if (n < 2) return Err(MlError::invalid_input("t-SNE requires at least 2 samples"));
  QV_TRY_ASSIGN(const std::size_t c, positive_count("n_components", config.n_components));
  QV_TRY(check_not_nan("perplexity", config.perplexity));
  if (config.perplexity <= 0) return Err(MlError::invalid_parameter("perplexity", "must be positive"));
  if (config.perplexity >= static_cast<double>(n)) {
    return Err(MlError::invalid_parameter("perplexity", "perplexity (" + shortest(config.perplexity) +
                                                            ") must be less than n_samples (" + std::to_string(n) +
                                                            ")"));
  }
  QV_TRY(check_not_nan("learning_rate", config.learning_rate));
  QV_TRY(check_not_nan("theta", config.theta));
  QV_TRY_ASSIGN(const std::uint64_t n_iter, check_count<std::uint64_t>("n_iter", config.n_iter, 0));
  QV_TRY_ASSIGN(const std::uint64_t early,
                check_count<std::uint64_t>("early_exaggeration_iters", config.early_exaggeration_iters, 0));
  const bool barnes_hut = config.theta > 0 && c == 2;
  // 3 x perplexity neighbours a row, as the peer takes them.
  const double wanted = std::floor(3 * config.perplexity + 1);
  const std::size_t k = wanted >= static_cast<double>(n - 1) ? n - 1 : static_cast<std::size_t>(wanted);
  const bool sparse = barnes_hut && n > kDenseAttractionRows && k < n - 1;
  // The neighbour graph holds n x k pairs, the dense affinities n x n.
  QV_TRY(check_dense_size(n, sparse ? k : n));
  QV_TRY(check_dense_size(n, c));
  Matrix p;
  SparseAffinities sparse_p;
  if (sparse) {
    sparse_p = neighbour_affinities(nearest_rows(x, k), config.perplexity, k);
  } else {
    QV_TRY_ASSIGN(const Matrix d, linalg::euclidean_distances(x, x));
    p = joint_probabilities(d, config.perplexity);
  }
  MlRng rng = make_rng(config.random_state);
  FittedTSNE fitted;
  Matrix& y = fitted.embedding;
  y = Matrix(n, c);
  for (double& v : y.values()) v = static_cast<double>(rng.next_u64() >> 11) * 0x1p-53 * 1e-4;
  Matrix gains(n, c);
  for (double& v : gains.values()) v = 1.0;
  Matrix update(n, c);
  for (std::uint64_t t = 0; t < n_iter; ++t) {
    const double exaggeration = t < early ? config.early_exaggeration : 1.0;
    const bool last = t + 1 == n_iter;
    const Gradient g = sparse       ? sparse_barnes_hut_gradient(y, sparse_p, config.theta, exaggeration, last)
                       : barnes_hut ? barnes_hut_gradient(y, p, config.theta, exaggeration, last)
                                    : exact_gradient(y, p, exaggeration, last);
    const double momentum = t < 250 ? 0.5 : 0.8;
    for (std::size_t k = 0; k < y.size(); ++k) {
      const double gk = g.g.values()[k];
      double& gain = gains.values()[k];
      double& u = update.values()[k];
      gain = ((gk > 0) != (u > 0)) ? std::min(gain + 0.2, 10.0) : std::max(gain * 0.8, 0.01);
      u = momentum * u - gk * (gain * config.learning_rate);
      y.values()[k] += u;
    }
    for (std::size_t f = 0; f < c; ++f) {
      double mean = 0.0;
      for (std::size_t i = 0; i < n; ++i) mean += y(i, f);
      mean /= static_cast<double>(n);
      for (std::size_t i = 0; i < n; ++i) y(i, f) -= mean;
    }
    fitted.kl_divergence = g.kl;
  }
  fitted.n_iter = n_iter;
  return fitted;
}

ParamMap TSNE::get_params() const {
  return ParamWriter()
      .count("n_components", n_components)
      .real("perplexity", perplexity)
      .real("learning_rate", learning_rate)
      .count("n_iter", n_iter)
      .real("theta", theta)
      .take();
}

}  // namespace quorvel::ml::decomposition
