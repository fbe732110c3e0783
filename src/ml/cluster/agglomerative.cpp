#include "ml/cluster/agglomerative.hpp"

#include <cmath>
#include <limits>
#include <numeric>

#include "ml/cluster/frame.hpp"
#include "ml/core/checks.hpp"

namespace quorvel::ml::cluster {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr std::size_t kNone = std::numeric_limits<std::size_t>::max();

// A live cluster: its ID, size, centroid and members, held in the slot of
// the sample it started from.
struct Cluster {
  std::uint64_t id = 0;
  std::uint64_t size = 1;
  std::vector<double> centroid;
  std::vector<std::size_t> members;
};

double cluster_distance(const Cluster& a, const Cluster& b) {
  const std::size_t len = std::min(a.centroid.size(), b.centroid.size());
  double sum = 0.0;
  for (std::size_t f = 0; f < len; ++f) {
    const double diff = a.centroid[f] - b.centroid[f];
    sum += diff * diff;
  }
  const double na = static_cast<double>(a.size);
  const double nb = static_cast<double>(b.size);
  return std::sqrt(sum) * std::sqrt(2.0 * na * nb / (na + nb));
}

class WardMerger {
 public:
  WardMerger(MatrixView x, std::size_t n_clusters) : n_(x.rows()), target_(n_clusters), dist_(n_, n_) {
    const std::size_t d = x.cols();
    clusters_.resize(n_);
    for (std::size_t i = 0; i < n_; ++i) {
      clusters_[i].id = i;
      clusters_[i].centroid.resize(d);
      for (std::size_t f = 0; f < d; ++f) clusters_[i].centroid[f] = x(i, f);
      clusters_[i].members = {i};
    }
    for (std::size_t i = 0; i < n_; ++i) {
      for (std::size_t j = i + 1; j < n_; ++j) {
        const double v = std::sqrt(squared_distance(x, i, x, j, d));
        dist_(i, j) = v;
        dist_(j, i) = v;
      }
    }
    live_.resize(n_);
    std::iota(live_.begin(), live_.end(), std::size_t{0});
    best_.assign(n_, kNone);
    best_distance_.assign(n_, kInf);
    for (std::size_t slot : live_) refresh(slot);
  }

  FittedAgglomerativeClustering run() {
    FittedAgglomerativeClustering out;
    out.n_clusters = target_;
    out.n_samples = n_;
    out.children.reserve(n_ - target_);
    while (live_.size() > target_) merge_once(out.children);
    out.labels.assign(n_, 0);
    for (std::size_t label = 0; label < live_.size(); ++label) {
      for (std::size_t sample : clusters_[live_[label]].members) out.labels[sample] = label;
    }
    return out;
  }

 private:
  // The live list holds slots in ascending ID order (a new cluster, the
  // highest ID, goes to the end), so "a later position" is "a higher ID".
  void refresh(std::size_t slot) {
    best_[slot] = kNone;
    best_distance_[slot] = kInf;
    const std::uint64_t id = clusters_[slot].id;
    for (std::size_t other : live_) {
      if (clusters_[other].id <= id) continue;
      const double v = dist_(slot, other);
      if (v < best_distance_[slot]) {
        best_distance_[slot] = v;
        best_[slot] = other;
      }
    }
  }

  void merge_once(std::vector<MergeStep>& children) {
    // The pair the full scan would find: the first live cluster (in ID
    // order) with the strictly smallest cached distance, and its cached
    // partner. No pair below +inf: the first two, at +inf.
    std::size_t pos_a = 0;
    double best = kInf;
    for (std::size_t p = 0; p < live_.size(); ++p) {
      if (best_distance_[live_[p]] < best) {
        best = best_distance_[live_[p]];
        pos_a = p;
      }
    }
    const std::size_t sa = best < kInf ? live_[pos_a] : live_[0];
    const std::size_t sb = best < kInf ? best_[sa] : live_[1];
    Cluster& ca = clusters_[sa];
    Cluster& cb = clusters_[sb];
    const std::uint64_t new_id = n_ + children.size();
    children.push_back(MergeStep{ca.id, cb.id, best, ca.size + cb.size});

    const double d_ab = cluster_distance(ca, cb);
    const double na = static_cast<double>(ca.size);
    const double nb = static_cast<double>(cb.size);
    for (std::size_t k : live_) {
      if (k == sa || k == sb) continue;
      const double nk = static_cast<double>(clusters_[k].size);
      const double dka = dist_(k, sa);
      const double dkb = dist_(k, sb);
      const double bracket = ((nk + na) * dka * dka + (nk + nb) * dkb * dkb - nk * d_ab * d_ab) / (nk + na + nb);
      const double v = bracket > 0 ? std::sqrt(bracket) : 0.0;  // a NaN bracket gives 0 too
      // The new cluster lives in slot sa.
      dist_(k, sa) = v;
      dist_(sa, k) = v;
    }
    const double total = na + nb;
    for (std::size_t f = 0; f < ca.centroid.size(); ++f) {
      ca.centroid[f] = (nb * cb.centroid[f] + na * ca.centroid[f]) / total;
    }
    ca.members.insert(ca.members.end(), cb.members.begin(), cb.members.end());
    ca.size += cb.size;
    ca.id = new_id;
    cb.members.clear();
    cb.members.shrink_to_fit();

    // The live list: drop both, append the new cluster (highest ID).
    std::vector<std::size_t> next;
    next.reserve(live_.size() - 1);
    for (std::size_t slot : live_) {
      if (slot != sa && slot != sb) next.push_back(slot);
    }
    next.push_back(sa);
    live_ = std::move(next);

    best_[sb] = kNone;
    best_distance_[sb] = kInf;
    best_[sa] = kNone;  // nothing has a higher ID
    best_distance_[sa] = kInf;
    for (std::size_t k : live_) {
      if (k == sa) continue;
      if (best_[k] == sa || best_[k] == sb) {
        refresh(k);
      } else if (dist_(k, sa) < best_distance_[k]) {
        best_distance_[k] = dist_(k, sa);
        best_[k] = sa;
      }
    }
  }

  std::size_t n_;
  std::size_t target_;
  Matrix dist_;  // by slot
  std::vector<Cluster> clusters_;
  std::vector<std::size_t> live_;
  std::vector<std::size_t> best_;  // per slot: the slot of the closest live cluster of higher ID
  std::vector<double> best_distance_;
};

}  // namespace

Result<FittedAgglomerativeClustering, MlError> AgglomerativeClustering::fit(const AgglomerativeClustering& config,
                                                                           MatrixView x) {
  QV_TRY(check_finite(x));
  QV_TRY_ASSIGN(const std::size_t k, check_n_clusters(config.n_clusters, x.rows()));
  QV_TRY(check_dense_size(x.rows(), x.rows()));
  return WardMerger(x, k).run();
}

}  // namespace quorvel::ml::cluster
