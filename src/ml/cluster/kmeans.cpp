#include "ml/cluster/kmeans.hpp"

#include <algorithm>
#include <limits>
#include <utility>

#include "ml/cluster/frame.hpp"
#include "ml/core/checks.hpp"
#include "ml/core/pool.hpp"
#include "ml/core/rng.hpp"

namespace quorvel::ml::cluster {

namespace {

// Columns per task of the update: one cache line of a row.
constexpr std::size_t kUpdateBand = 8;

// One run's state while the runs advance together.
struct Run {
  Matrix centres;
  std::vector<std::uint64_t> labels;
  std::vector<std::size_t> counts;
  std::size_t n_iter = 0;
};

// The update of Lloyd's step for every run given: each centre the mean of
// its rows, each coordinate summed over the rows in row order. Runs and
// columns are independent sums, so bands of columns run as pool tasks, each
// over all rows and runs: X, larger than the caches, is read from memory
// once a step for all the runs, and every sum keeps the row order of a
// run's own loop. A task sums into a buffer of its own and copies it out at
// the end: a band's columns of a centre share cache lines with the next
// band's, and tasks writing them row by row would pass those lines between
// cores at every row.
void centre_means(MatrixView x, std::span<Run* const> runs) {
  const std::size_t n = x.rows();
  const std::size_t d = x.cols();
  const std::size_t k = runs.empty() ? 0 : runs.front()->counts.size();
  const std::size_t r_count = runs.size();
  std::vector<const std::uint64_t*> labels(r_count);
  for (std::size_t r = 0; r < r_count; ++r) labels[r] = runs[r]->labels.data();
  const bool unit_columns = d < 2 || x.col_stride() == 1;
  const std::size_t bands = (d + kUpdateBand - 1) / kUpdateBand;
  for_each_index(bands, [&](std::size_t band) {
    const std::size_t f0 = band * kUpdateBand;
    const std::size_t width = std::min(kUpdateBand, d - f0);
    // sums[(r * k + c) * kUpdateBand + f]: run r, centre c, column f0 + f.
    std::vector<double> sums(r_count * k * kUpdateBand, 0.0);
    for (std::size_t i = 0; i < n; ++i) {
      if (unit_columns && width == kUpdateBand) {
        const double* row = x.data() + static_cast<std::ptrdiff_t>(i) * x.row_stride() + f0;
        for (std::size_t r = 0; r < r_count; ++r) {
          double* into = sums.data() + (r * k + static_cast<std::size_t>(labels[r][i])) * kUpdateBand;
          for (std::size_t f = 0; f < kUpdateBand; ++f) into[f] += row[f];
        }
      } else {
        for (std::size_t r = 0; r < r_count; ++r) {
          double* into = sums.data() + (r * k + static_cast<std::size_t>(labels[r][i])) * kUpdateBand;
          for (std::size_t f = 0; f < width; ++f) into[f] += x(i, f0 + f);
        }
      }
    }
    for (std::size_t r = 0; r < r_count; ++r) {
      for (std::size_t c = 0; c < k; ++c) {
        const double* from = sums.data() + (r * k + c) * kUpdateBand;
        for (std::size_t f = 0; f < width; ++f) runs[r]->centres(c, f0 + f) = from[f];
      }
    }
  });
  for_each_index(r_count, [&](std::size_t r) {
    Run& run = *runs[r];
    std::fill(run.counts.begin(), run.counts.end(), std::size_t{0});
    for (std::size_t i = 0; i < n; ++i) ++run.counts[static_cast<std::size_t>(run.labels[i])];
    // A centre that received no row keeps the zero vector.
    for (std::size_t c = 0; c < k; ++c) {
      if (run.counts[c] == 0) continue;
      const auto count = static_cast<double>(run.counts[c]);
      for (std::size_t f = 0; f < d; ++f) run.centres(c, f) /= count;
    }
  });
}

// The runs of `seeds` with their Lloyd iterations in step: one BLAS product
// per block of rows labels the rows for every run still going (k = 8 alone
// leaves the product's kernel short, and X is read once a step, not once a
// run), and one pass over X updates all their centres. Each run's labels,
// centres and stopping are its own, so every result is what the run alone
// gives, bit for bit.
std::vector<FittedKMeans> runs_in_step(MatrixView x, std::size_t k, std::size_t max_iter, double tol,
                                       std::span<const std::uint64_t> seeds) {
  const std::size_t n = x.rows();
  const std::size_t d = x.cols();
  std::vector<Run> runs(seeds.size());
  for_each_index(runs.size(), [&](std::size_t r) {
    MlRng rng = make_rng(seeds[r]);
    runs[r].centres = kmeans_plus_plus(x, k, rng);
    runs[r].labels.assign(n, 0);
    runs[r].counts.assign(k, 0);
  });
  const std::vector<double> norms = max_iter == 0 ? std::vector<double>{} : NearestCentres::row_norms(x, d);
  std::vector<Run*> going;
  if (max_iter > 0) {
    for (Run& run : runs) going.push_back(&run);
  }
  std::vector<Matrix> previous(runs.size());
  while (!going.empty()) {
    Matrix stacked(going.size() * k, d);
    std::vector<std::span<std::uint64_t>> labels;
    for (std::size_t r = 0; r < going.size(); ++r) {
      const auto from = going[r]->centres.values();
      std::copy(from.begin(), from.end(), stacked.values().begin() + static_cast<std::ptrdiff_t>(r * k * d));
      labels.emplace_back(going[r]->labels);
    }
    NearestCentres(stacked.view(), d, k).assign_sets(x, labels, norms);
    for (std::size_t r = 0; r < going.size(); ++r) previous[r] = going[r]->centres;
    centre_means(x, going);
    std::vector<Run*> still;
    for (std::size_t r = 0; r < going.size(); ++r) {
      Run& run = *going[r];
      ++run.n_iter;
      double shift = 0.0;
      const auto now = run.centres.values();
      const auto before = previous[r].values();
      for (std::size_t e = 0; e < now.size(); ++e) {
        const double diff = now[e] - before[e];
        shift += diff * diff;
      }
      if (!(tol > shift) && run.n_iter < max_iter) still.push_back(&run);
    }
    going = std::move(still);
  }
  std::vector<FittedKMeans> out(runs.size());
  for (std::size_t r = 0; r < runs.size(); ++r) {
    const double inertia = labelled_inertia(x, runs[r].centres.view(), runs[r].labels);
    out[r] = FittedKMeans{std::move(runs[r].centres), std::move(runs[r].labels), inertia, runs[r].n_iter};
  }
  return out;
}

}  // namespace

FittedKMeans kmeans_single_run(MatrixView x, std::size_t k, std::size_t max_iter, double tol, std::uint64_t seed) {
  const std::uint64_t seeds[] = {seed};
  return std::move(runs_in_step(x, k, max_iter, tol, seeds).front());
}

Result<FittedKMeans, MlError> KMeans::fit(const KMeans& config, MatrixView x) {
  QV_TRY(check_finite(x));
  QV_TRY_ASSIGN(const std::size_t k, check_n_clusters(config.n_clusters, x.rows()));
  QV_TRY_ASSIGN(const std::size_t max_iter, cluster_count("max_iter", config.max_iter));
  QV_TRY(check_not_nan("tol", config.tol));
  QV_TRY_ASSIGN(const std::size_t n_init, cluster_count("n_init", config.n_init));
  QV_TRY(check_dense_size(x.rows(), 1));
  QV_TRY(check_dense_size(k, x.cols()));

  MlRng master = make_rng(config.random_state);
  std::vector<std::uint64_t> seeds(n_init);
  for (std::uint64_t& seed : seeds) seed = master.next_u64();
  std::vector<FittedKMeans> runs = runs_in_step(x, k, max_iter, config.tol, seeds);
  if (runs.empty()) return Err(MlError::invalid_input("KMeans failed to produce any result"));
  std::size_t best = 0;
  for (std::size_t i = 1; i < runs.size(); ++i) {
    if (runs[best].inertia > runs[i].inertia) best = i;
  }
  return std::move(runs[best]);
}

ParamMap KMeans::get_params() const {
  return ParamWriter().count("n_clusters", n_clusters).count("max_iter", max_iter).take();
}

}  // namespace quorvel::ml::cluster
