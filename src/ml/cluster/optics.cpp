/*
 * Orders the rows by density reachability and cuts the resulting plot into clusters. The fit
 * builds the full distance matrix, derives core distances from it, then grows the ordering from a
 * priority queue of candidate rows. Two index spaces are in play: distances, core values and final
 * labels go by row, while the reachability plot and the labels cut from it go by position in the
 * ordering. The fit converts between them just before and just after the extraction.
 */
#include "ml/cluster/optics.hpp"

#include <algorithm>
#include <cmath>
#include <queue>
#include <utility>

#include "ml/cluster/frame.hpp"
#include "ml/cluster/pairwise_distance.hpp"
#include "ml/core/checks.hpp"
#include "ml/core/pool.hpp"

namespace quorvel::ml::cluster {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

// The row itself counts towards min_samples, so with 5 the core distance is that to the fourth
// nearest other row, index 3 after selection. Rows exactly at max_eps count as near. A row with
// fewer than four such neighbours keeps the initial infinity and is not core.
std::vector<double> core_distances(const Matrix& d, std::size_t min_samples, double max_eps) {
  const std::size_t n = d.rows();
  std::vector<double> core(n, kInf);
  for_each_range(n, 1, [&](std::size_t lo, std::size_t hi) {
    std::vector<double> near;
    for (std::size_t i = lo; i != hi; ++i) {
      // A row alone satisfies a minimum of 1. Handling it here also keeps rank - 1 below from
      // wrapping around at rank 0.
      if (min_samples == 1) {
        core[i] = 0.0;
        continue;
      }
      near.clear();
      for (std::size_t j = 0; j < n; ++j) {
        if (j != i && d(i, j) <= max_eps) near.push_back(d(i, j));
      }
      const std::size_t rank = min_samples - 1;
      if (near.size() < rank) continue;
      // Only the value at the rank matters, and a selection gives the same
      // value as a full sort (distances are finite, never NaN).
      std::nth_element(near.begin(), near.begin() + static_cast<std::ptrdiff_t>(rank - 1), near.end());
      core[i] = near[rank - 1];
    }
  });
  return core;
}

// A seed: the smallest candidate is taken first, and among equal ones the
// latest appended — what a stable sort by decreasing candidate followed by
// taking the last entry gives.
struct Seed {
  double candidate;
  // Taken from a counter that rises with each push of a fit, so no two seeds tie completely.
  std::size_t sequence;
  std::size_t row;
};
// std::priority_queue keeps on top the element that orders last, so true means a leaves after b.
// Seeds (0.5, sequence 3), (0.5, sequence 7) and (0.2, sequence 1) leave as 0.2, then sequence 7,
// then sequence 3.
struct TakenLater {
  bool operator()(const Seed& a, const Seed& b) const noexcept {
    if (a.candidate != b.candidate) return a.candidate > b.candidate;
    return a.sequence < b.sequence;
  }
};

}  // namespace

std::vector<std::int64_t> optics_extract(const std::vector<double>& r, double xi) {
  const std::size_t n = r.size();
  std::vector<std::int64_t> labels(n, kNoiseLabel);
  std::int64_t counter = 0;
  if (n > 1) {
    // With xi 0.05 a step down from 1.0 is steep at 0.95 or less, and a step up at about 1.053 or
    // more.
    const double f = 1.0 - xi;
    bool down = false;
    bool scanned_to_end = true;
    std::size_t down_start = 0;
    for (std::size_t i = 0; i + 1 < n; ++i) {
      // No ratio can be taken against infinity, so such pairs are skipped and a drop still open is
      // abandoned. If the skipping reaches the end, the closing step after the loop is suppressed
      // too.
      if (std::isinf(r[i]) || std::isinf(r[i + 1])) {
        while (i + 1 < n && (std::isinf(r[i]) || std::isinf(r[i + 1]))) ++i;
        if (i + 1 >= n) {
          scanned_to_end = false;
          break;
        }
        down = false;
      }
      // From a value of 0 a following 0 would pass both the drop and the rise test, so such steps
      // count as neither.
      if (r[i] > 0.0) {
        if (r[i + 1] <= f * r[i]) {
          // Further drops keep the first start. For inf, 1.0, 0.5, 0.5, 1.0 the drop opens at
          // position 2, the rise after position 3 closes it, and positions 2 and 3 get label 0.
          if (!down) {
            down_start = i + 1;
            down = true;
          }
        } else if (r[i + 1] >= r[i] / f && down) {
          for (std::size_t k = down_start; k <= i; ++k) labels[k] = counter;
          ++counter;
          down = false;
        }
      }
    }
    if (scanned_to_end && down) {
      for (std::size_t k = down_start; k < n; ++k) labels[k] = counter;
      ++counter;
    }
  }
  if (counter > 0) return labels;

  std::vector<double> finite;
  for (const double v : r) {
    if (!std::isinf(v)) finite.push_back(v);
  }
  if (finite.empty()) return labels;
  std::sort(finite.begin(), finite.end(), nan_last_less);
  // For finite values 0.5, 0.5, 0.6 and 3.0 the upper median is 0.6, so positions below 1.2 are
  // dense.
  const double threshold = 2.0 * finite[finite.size() / 2];
  std::int64_t run = 0;
  bool previous_dense = false;
  for (std::size_t k = 0; k < n; ++k) {
    const bool dense = r[k] < threshold && !std::isinf(r[k]);
    if (dense) {
      labels[k] = run;
    } else if (previous_dense) {
      // Advances only when a dense stretch ends, so a longer gap does not skip label numbers.
      ++run;
    }
    previous_dense = dense;
  }
  return labels;
}

Result<FittedOPTICS, MlError> OPTICS::fit(const OPTICS& config, MatrixView x) {
  QV_TRY(check_finite(x));
  QV_TRY_ASSIGN(const std::size_t min_samples, check_count<std::size_t>("min_samples", config.min_samples, 1));
  QV_TRY(check_not_nan("max_eps", config.max_eps));
  if (config.max_eps <= 0.0) return Err(MlError::invalid_parameter("max_eps", "must be > 0 or INFINITY"));
  QV_TRY(check_not_nan("xi", config.xi));
  if (config.xi <= 0.0 || config.xi >= 1.0) return Err(MlError::invalid_parameter("xi", "must be in (0, 1)"));
  FittedOPTICS fitted;
  const std::size_t n = x.rows();
  if (n == 0) return fitted;
  QV_TRY_ASSIGN(const Matrix d, pairwise_distance_matrix(x));
  fitted.core_distances = core_distances(d, min_samples, config.max_eps);
  const std::vector<double>& core = fitted.core_distances;

  std::vector<double> reach(n, kInf);
  std::vector<char> processed(n, 0);
  fitted.ordering.reserve(n);
  std::priority_queue<Seed, std::vector<Seed>, TakenLater> seeds;
  std::size_t sequence = 0;
  // Offers the unprocessed rows within max_eps a reachability through current, never below its
  // core distance: core 0.4 and distance 0.1 give 0.4. An improved row is pushed again rather than
  // updated in the queue.
  auto update_seeds = [&](std::size_t current) {
    for (std::size_t j = 0; j < n; ++j) {
      if (processed[j] || d(current, j) > config.max_eps) continue;
      const double candidate = std::max(core[current], d(current, j));
      if (reach[j] > candidate) {
        reach[j] = candidate;
        seeds.push(Seed{candidate, sequence++, j});
      }
    }
  };
  for (std::size_t i = 0; i < n; ++i) {
    // The queue is empty here and a row with finite reach has already been taken from it, so an
    // unprocessed row opens a new run at infinity.
    if (processed[i]) continue;
    processed[i] = 1;
    fitted.ordering.push_back(i);
    if (std::isinf(core[i])) continue;
    update_seeds(i);
    while (!seeds.empty()) {
      const std::size_t row = seeds.top().row;
      seeds.pop();
      // An older, larger entry for a row already placed; its smallest candidate came out first.
      if (processed[row]) continue;
      processed[row] = 1;
      fitted.ordering.push_back(row);
      // A row that is not core still takes its place in the ordering but does not extend the run.
      if (!std::isinf(core[row])) update_seeds(row);
    }
  }
  fitted.reachability.resize(n);
  for (std::size_t k = 0; k < n; ++k) fitted.reachability[k] = reach[fitted.ordering[k]];

  const std::vector<std::int64_t> by_position = optics_extract(fitted.reachability, config.xi);
  fitted.labels.assign(n, kNoiseLabel);
  std::int64_t largest = kNoiseLabel;
  for (std::size_t k = 0; k < n; ++k) {
    // Back from position to row: with ordering 2, 0, 1 the first label belongs to row 2.
    fitted.labels[fitted.ordering[k]] = by_position[k];
    largest = std::max(largest, by_position[k]);
  }
  // Labels are numbered from 0 without gaps, so this is their count, and 0 when all rows are
  // noise.
  fitted.n_clusters = static_cast<std::size_t>(largest + 1);
  return fitted;
}

std::vector<double> OPTICS::predict(const FittedOPTICS& fitted, MatrixView x) {
  (void)x;  // the training labels, whatever rows are given
  return labels_as_floats(fitted.labels);
}

ParamMap OPTICS::get_params() const { return ParamWriter().count("min_samples", min_samples).real("max_eps", max_eps).real("xi", xi).take(); }

OPTICS OPTICS::with_params(const ParamMap& params) const {
  OPTICS next = *this;
  ParamReader(params).count("min_samples", next.min_samples).real("max_eps", next.max_eps).real("xi", next.xi);
  return next;
}

}  // namespace quorvel::ml::cluster
