/*
 * Builds a Birch model in a single pass over the rows, so the result depends on row order. Each
 * row is folded into the nearest subcluster of a LeafList or opens a new one, and the list is then
 * flattened into plain features. If a cluster count is set, merge_subclusters reduces them
 * further. The centroids of what remains become the centres, and the labels are computed afresh
 * from those centres. Distances are taken between cached centroids, which must be refreshed after
 * every change to a feature's sums.
 */
#include "ml/cluster/birch.hpp"

#include <cmath>
#include <limits>
#include <string>

#include "ml/cluster/frame.hpp"
#include "ml/core/checks.hpp"

namespace quorvel::ml::cluster {
namespace {

// Starting value of the strict minimum searches below: a distance that overflowed to infinity is
// never below it, so it never wins.
constexpr double kLargest = std::numeric_limits<double>::max();

// A feature with its centroid kept beside it: the centroid is the sums over
// the count, recomputed whenever the sums change, so it is the same value
// the sums give at every read.
struct Subcluster {
  ClusteringFeature cf;
  std::vector<double> centroid;
};

void set_centroid(Subcluster& s) {
  const std::size_t d = s.cf.linear_sum.size();
  s.centroid.resize(d);
  const double n = static_cast<double>(s.cf.n);
  // A feature with no rows keeps its raw sums, which avoids dividing by zero.
  for (std::size_t f = 0; f < d; ++f) s.centroid[f] = s.cf.n == 0 ? s.cf.linear_sum[f] : s.cf.linear_sum[f] / n;
}

std::vector<double> centroid_of(const ClusteringFeature& cf) {
  Subcluster s{cf, {}};
  set_centroid(s);
  return std::move(s.centroid);
}

double centroid_distance(const std::vector<double>& a, const std::vector<double>& b) {
  const std::size_t len = std::min(a.size(), b.size());
  double sum = 0.0;
  for (std::size_t f = 0; f < len; ++f) {
    const double diff = a[f] - b[f];
    sum += diff * diff;
  }
  return std::sqrt(sum);
}

// Count, sums and squared norms simply add, so two features combine without going back to their
// rows. A centroid cached for the target is stale afterwards.
void absorb(ClusteringFeature& into, const ClusteringFeature& from) {
  into.n += from.n;
  for (std::size_t f = 0; f < into.linear_sum.size() && f < from.linear_sum.size(); ++f) {
    into.linear_sum[f] += from.linear_sum[f];
  }
  into.squared_sum += from.squared_sum;
}

class LeafList {
 public:
  LeafList(double threshold, std::size_t branching_factor)
      : threshold_(threshold), branching_factor_(branching_factor), leaves_(1) {}

  // Scans the subclusters of every leaf, so leaves do not narrow the search; their order only
  // settles ties, where the first one found stays.
  void insert(MatrixView x, std::size_t row) {
    const std::size_t d = x.cols();
    row_.resize(d);
    double norm = 0.0;
    for (std::size_t f = 0; f < d; ++f) {
      row_[f] = x(row, f);
      norm += row_[f] * row_[f];
    }
    std::size_t leaf = 0;
    Subcluster* nearest = nullptr;
    double best = kLargest;
    for (std::size_t l = 0; l < leaves_.size(); ++l) {
      for (Subcluster& s : leaves_[l]) {
        const double dist = centroid_distance(row_, s.centroid);
        if (dist < best) {
          best = dist;
          nearest = &s;
          leaf = l;
        }
      }
    }
    // If no distance was below the starting value, nearest is still null and the row opens a
    // subcluster in leaf 0, which the constructor guarantees exists.
    if (nearest != nullptr && fits(*nearest, norm)) {
      nearest->cf.n += 1;
      for (std::size_t f = 0; f < d; ++f) nearest->cf.linear_sum[f] += row_[f];
      nearest->cf.squared_sum += norm;
      set_centroid(*nearest);
      return;
    }
    Subcluster fresh{ClusteringFeature{row_, 1, norm}, {}};
    set_centroid(fresh);
    // May reallocate the leaf, so nearest must not be used from here on.
    leaves_[leaf].push_back(std::move(fresh));
    if (leaves_[leaf].size() > branching_factor_) split(leaf);
  }

  // Moves the features out and leaves the list spent, hence callable only on an rvalue. Leaf order
  // here fixes the numbering of the centres.
  std::vector<ClusteringFeature> flatten() && {
    std::vector<ClusteringFeature> out;
    for (std::vector<Subcluster>& leaf : leaves_) {
      for (Subcluster& s : leaf) out.push_back(std::move(s.cf));
    }
    return out;
  }

 private:
  // Tests the radius the subcluster would have with the row added: the root of mean squared norm
  // minus squared norm of the centroid. With one row at 0 and a new row at 1, that is sqrt(1/2 -
  // 0.25) = 0.5, which just fits a threshold of 0.5. Reads the row from row_, so insert must fill
  // that first.
  bool fits(const Subcluster& s, double norm) const {
    const std::size_t d = row_.size();
    const double n = static_cast<double>(s.cf.n + 1);
    double centre_norm = 0.0;
    for (std::size_t f = 0; f < d; ++f) {
      const double c = (s.cf.linear_sum[f] + row_[f]) / n;
      centre_norm += c * c;
    }
    const double bracket = (s.cf.squared_sum + norm) / n - centre_norm;
    // Rounding can push the difference slightly below zero for near-identical rows, and its root
    // would be NaN.
    const double radius = bracket > 0 ? std::sqrt(bracket) : 0.0;
    return radius <= threshold_;
  }

  void split(std::size_t index) {
    std::vector<Subcluster> leaf = std::move(leaves_[index]);
    // Later leaves move down one place, so index no longer names this leaf.
    leaves_.erase(leaves_.begin() + static_cast<std::ptrdiff_t>(index));
    std::size_t seed_a = 0, seed_b = 1;
    // Starts below zero so that even a leaf of coinciding centroids, all at distance 0, picks a
    // pair.
    double farthest = -1.0;
    for (std::size_t i = 0; i < leaf.size(); ++i) {
      for (std::size_t j = i + 1; j < leaf.size(); ++j) {
        const double dist = centroid_distance(leaf[i].centroid, leaf[j].centroid);
        if (dist > farthest) {
          farthest = dist;
          seed_a = i;
          seed_b = j;
        }
      }
    }
    std::vector<Subcluster> first, second;
    for (std::size_t i = 0; i < leaf.size(); ++i) {
      if (i == seed_a) {
        first.push_back(std::move(leaf[i]));
      } else if (i == seed_b) {
        second.push_back(std::move(leaf[i]));
      } else {
        const double to_a = centroid_distance(leaf[i].centroid, leaf[seed_a].centroid);
        const double to_b = centroid_distance(leaf[i].centroid, leaf[seed_b].centroid);
        (to_a <= to_b ? first : second).push_back(std::move(leaf[i]));
      }
    }
    leaves_.push_back(std::move(first));
    leaves_.push_back(std::move(second));
  }

  double threshold_;
  std::size_t branching_factor_;
  std::vector<std::vector<Subcluster>> leaves_;
  // Scratch copy of the row being inserted, reused between calls.
  std::vector<double> row_;
};

}  // namespace

double subcluster_distance(const ClusteringFeature& a, const ClusteringFeature& b) {
  return centroid_distance(centroid_of(a), centroid_of(b));
}

// Every round rescans all pairs, using centroids kept in step with features by position. With
// single-row features at 0, 1 and 5 and target 2, the first two merge into a centroid of 0.5,
// leaving 0.5 and 5. A target of 0, or one not below the current count, changes nothing.
std::size_t merge_subclusters(std::vector<ClusteringFeature>& features, std::size_t target) {
  if (target == 0 || target >= features.size()) return features.size();
  std::vector<std::vector<double>> centroids;
  centroids.reserve(features.size());
  for (const ClusteringFeature& cf : features) centroids.push_back(centroid_of(cf));
  while (features.size() > target) {
    // At least two features remain here, so this pair is valid even when every distance overflows,
    // and the loop still shrinks the list.
    std::size_t bi = 0, bj = 1;
    double best = kLargest;
    for (std::size_t i = 0; i < features.size(); ++i) {
      for (std::size_t j = i + 1; j < features.size(); ++j) {
        const double dist = centroid_distance(centroids[i], centroids[j]);
        if (dist < best) {
          best = dist;
          bi = i;
          bj = j;
        }
      }
    }
    absorb(features[bi], features[bj]);
    centroids[bi] = centroid_of(features[bi]);
    // bj is always above bi, so erasing it leaves the merged feature in place.
    features.erase(features.begin() + static_cast<std::ptrdiff_t>(bj));
    centroids.erase(centroids.begin() + static_cast<std::ptrdiff_t>(bj));
  }
  return target;
}

Result<FittedBirch, MlError> Birch::fit(const Birch& config, MatrixView x) {
  QV_TRY(check_finite(x));
  QV_TRY(check_not_nan("threshold", config.threshold));
  if (config.threshold <= 0) return Err(MlError::invalid_parameter("threshold", "must be > 0"));
  // Negative values pass by this test and are left to check_count.
  if (config.branching_factor >= 0 && config.branching_factor < 2) {
    return Err(MlError::invalid_parameter("branching_factor", "must be >= 2"));
  }
  QV_TRY_ASSIGN(const std::size_t branching_factor,
                check_count<std::size_t>("branching_factor", config.branching_factor, 2));
  std::optional<std::size_t> n_clusters;
  if (config.n_clusters) {
    if (*config.n_clusters == 0) return Err(MlError::invalid_parameter("n_clusters", "must be >= 1"));
    QV_TRY_ASSIGN(n_clusters, check_count<std::size_t>("n_clusters", *config.n_clusters, 1));
  }
  const std::size_t d = x.cols();
  FittedBirch fitted;
  // Parameters have been checked by now, so bad ones are refused even without rows. The empty
  // centre matrix keeps the column count.
  if (x.rows() == 0) {
    fitted.cluster_centers = Matrix(0, d);
    return fitted;
  }
  LeafList leaves(config.threshold, branching_factor);
  for (std::size_t i = 0; i < x.rows(); ++i) leaves.insert(x, i);
  std::vector<ClusteringFeature> features = std::move(leaves).flatten();
  // Without n_clusters, every subcluster becomes a cluster of its own.
  if (n_clusters && *n_clusters < features.size()) merge_subclusters(features, *n_clusters);
  fitted.cluster_centers = Matrix(features.size(), d);
  for (std::size_t c = 0; c < features.size(); ++c) {
    const std::vector<double> centre = centroid_of(features[c]);
    for (std::size_t f = 0; f < d; ++f) fitted.cluster_centers(c, f) = centre[f];
  }
  fitted.n_clusters = features.size();
  // Labels are not tracked during insertion, since centroids drift as rows arrive and merges
  // renumber them.
  fitted.labels = nearest_centre_labels(fitted.cluster_centers, x);
  return fitted;
}

// Uses the same nearest-centre routine as fit, so the training rows get their fitted labels back,
// as doubles.
std::vector<double> Birch::predict(const FittedBirch& fitted, MatrixView x) {
  return predict_nearest_centre(fitted.cluster_centers.view(), x, -1.0);
}

ParamMap Birch::get_params() const {
  return ParamWriter()
      .real("threshold", threshold)
      .count("branching_factor", branching_factor)
      .optional_count("n_clusters", n_clusters)
      .take();
}

// Changes a copy and leaves this object alone; the range checks wait until fit.
Birch Birch::with_params(const ParamMap& params) const {
  Birch next = *this;
  ParamReader(params)
      .real("threshold", next.threshold)
      .count("branching_factor", next.branching_factor)
      .optional_count("n_clusters", next.n_clusters);
  return next;
}

}  // namespace quorvel::ml::cluster
