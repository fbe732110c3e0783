#include "ml/cluster/kmeans.hpp"

#include <algorithm>
#include <cstddef>
#include <limits>
#include <span>
#include <utility>

#include "ml/cluster/frame.hpp"
#include "ml/core/checks.hpp"
#include "ml/core/cpu_clones.hpp"
#include "ml/core/pool.hpp"
#include "ml/core/rng.hpp"

namespace quorvel::ml::cluster {

namespace {

// Rows per block of a chunk: what one BLAS product labels (frame.cpp's block).
constexpr std::size_t kBlockRows = 256;
// A chunk of the fused step has at least this many rows and there are at
// most kMostChunks of them.
constexpr std::size_t kChunkRows = 4096;
constexpr std::size_t kMostChunks = 64;
// The chunks' partial sums of one run hold at most this many doubles.
constexpr std::size_t kPartialValuesPerRun = std::size_t{1} << 20;
// Below this many chunks their assignments are split further over the pool.
constexpr std::size_t kEnoughChunks = 16;
// Centres per BLAS product: runs of a small k share one.
constexpr std::size_t kStackedCentres = 512;
// The chunks' partial sums of the runs in step hold at most this many doubles.
constexpr std::size_t kPartialValuesInStep = std::size_t{1} << 22;

// One run's state while the runs advance together.
struct Run {
  Matrix centres;
  std::vector<std::uint64_t> labels;
  std::size_t n_iter = 0;
};

// How the update's sums are split: rows in chunks fixed by n, k and d
// alone, each chunk summing its rows in row order and the chunks then
// added in chunk order, so a run's centres are the same whatever the
// thread count and whatever other runs share its steps.
struct Chunking {
  std::size_t rows = 0;   // per chunk, whole blocks
  std::size_t count = 0;  // chunks
};

Chunking chunking(std::size_t n, std::size_t centre_values) {
  std::size_t count = std::min(kMostChunks, (n + kChunkRows - 1) / kChunkRows);
  count = std::max<std::size_t>(1, std::min(count, kPartialValuesPerRun / std::max<std::size_t>(1, centre_values)));
  std::size_t rows = (n + count - 1) / count;
  rows = (rows + kBlockRows - 1) / kBlockRows * kBlockRows;
  return {rows, (n + rows - 1) / rows};
}

// Adds rows [begin, end) of X into the chunk's sums and counts of every run
// in step, each under the centre of the row's label.
QUORVEL_ML_AVX2_CLONES void add_rows(MatrixView x, std::size_t begin, std::size_t end, std::span<Run* const> going, std::size_t k,
              double* sums, std::size_t* counts) {
  const std::size_t d = x.cols();
  const bool unit_columns = d < 2 || x.col_stride() == 1;
  for (std::size_t i = begin; i < end; ++i) {
    const double* __restrict row = x.data() + static_cast<std::ptrdiff_t>(i) * x.row_stride();
    for (std::size_t r = 0; r < going.size(); ++r) {
      const auto c = static_cast<std::size_t>(going[r]->labels[i]);
      double* __restrict into = sums + (r * k + c) * d;
      ++counts[r * k + c];
      if (unit_columns) {
        for (std::size_t f = 0; f < d; ++f) into[f] += row[f];
      } else {
        for (std::size_t f = 0; f < d; ++f) into[f] += x(i, f);
      }
    }
  }
}

// One Lloyd step of every run in `going`: the assignment against its
// centres, then the update of its centres to the means of their rows. One
// BLAS product per block of rows labels the rows for a stack of runs (k = 8
// alone leaves the product's kernel short), and the block, still in cache,
// is added into the chunk's sums at once, so X is read from memory once a
// step for all the runs.
void lloyd_step(MatrixView x, std::size_t k, std::span<const double> norms, const Chunking& chunks,
                std::span<Run* const> going, std::vector<double>& sums, std::vector<std::size_t>& counts) {
  const std::size_t n = x.rows();
  const std::size_t d = x.cols();
  const std::size_t g = going.size();
  const std::size_t per_stack = std::max<std::size_t>(1, kStackedCentres / k);
  std::vector<NearestCentres> stacks;
  std::vector<std::vector<std::span<std::uint64_t>>> stack_labels;
  for (std::size_t s0 = 0; s0 < g; s0 += per_stack) {
    const std::size_t runs = std::min(per_stack, g - s0);
    Matrix stacked(runs * k, d);
    std::vector<std::span<std::uint64_t>> labels;
    for (std::size_t r = 0; r < runs; ++r) {
      const auto from = going[s0 + r]->centres.values();
      std::copy(from.begin(), from.end(), stacked.values().begin() + static_cast<std::ptrdiff_t>(r * k * d));
      labels.emplace_back(going[s0 + r]->labels);
    }
    stacks.emplace_back(stacked.view(), d, k);
    stack_labels.push_back(std::move(labels));
  }
  const std::size_t per_chunk = g * k * d;
  sums.assign(chunks.count * per_chunk, 0.0);
  counts.assign(chunks.count * g * k, 0);
  for_each_index(chunks.count, [&](std::size_t chunk) {
    const std::size_t begin = chunk * chunks.rows;
    const std::size_t end = std::min(n, begin + chunks.rows);
    double* chunk_sums = sums.data() + chunk * per_chunk;
    std::size_t* chunk_counts = counts.data() + chunk * g * k;
    if (chunks.count < kEnoughChunks) {
      // Few, large chunks (a large k x d): the assignment, k times the
      // update's work, is split over the pool within the chunk.
      for (std::size_t s = 0; s < stacks.size(); ++s) {
        for_each_block(end - begin, kBlockRows, [&](std::size_t b, std::size_t e) {
          std::vector<double> scratch;
          stacks[s].assign_rows(x, begin + b, begin + e, stack_labels[s], norms, scratch);
        });
      }
      add_rows(x, begin, end, going, k, chunk_sums, chunk_counts);
      return;
    }
    std::vector<double> scratch;
    for (std::size_t i0 = begin; i0 < end; i0 += kBlockRows) {
      const std::size_t i1 = std::min(end, i0 + kBlockRows);
      for (std::size_t s = 0; s < stacks.size(); ++s) stacks[s].assign_rows(x, i0, i1, stack_labels[s], norms, scratch);
      add_rows(x, i0, i1, going, k, chunk_sums, chunk_counts);
    }
  });
  for_each_index(g, [&](std::size_t r) {
    Matrix& centres = going[r]->centres;
    for (std::size_t c = 0; c < k; ++c) {
      std::size_t count = 0;
      for (std::size_t chunk = 0; chunk < chunks.count; ++chunk) count += counts[(chunk * g + r) * k + c];
      for (std::size_t f = 0; f < d; ++f) {
        double total = 0.0;
        for (std::size_t chunk = 0; chunk < chunks.count; ++chunk) total += sums[chunk * per_chunk + (r * k + c) * d + f];
        // A centre that received no row keeps the zero vector.
        centres(c, f) = count == 0 ? 0.0 : total / static_cast<double>(count);
      }
    }
  });
}

// The runs of `seeds`, their Lloyd iterations in step, in waves whose
// partial sums stay bounded. Each run's labels, centres and stopping are its
// own and its arithmetic does not depend on the runs beside it, so every
// result is what the run alone gives, bit for bit.
std::vector<FittedKMeans> runs_in_step(MatrixView x, std::size_t k, std::size_t max_iter, double tol,
                                       std::span<const std::uint64_t> seeds) {
  const std::size_t n = x.rows();
  const std::size_t d = x.cols();
  const Chunking chunks = chunking(n, k * d);
  const std::size_t wave =
      std::max<std::size_t>(1, kPartialValuesInStep / std::max<std::size_t>(1, chunks.count * k * d));
  const std::vector<double> norms = max_iter == 0 ? std::vector<double>{} : NearestCentres::row_norms(x, d);
  std::vector<FittedKMeans> out(seeds.size());
  std::vector<double> sums;
  std::vector<std::size_t> counts;
  for (std::size_t w0 = 0; w0 < seeds.size(); w0 += wave) {
    std::vector<Run> runs(std::min(wave, seeds.size() - w0));
    for_each_index(runs.size(), [&](std::size_t r) {
      MlRng rng = make_rng(seeds[w0 + r]);
      runs[r].centres = kmeans_plus_plus(x, k, rng);
      runs[r].labels.assign(n, 0);
    });
    std::vector<Run*> going;
    if (max_iter > 0) {
      for (Run& run : runs) going.push_back(&run);
    }
    std::vector<Matrix> previous(runs.size());
    while (!going.empty()) {
      for (std::size_t r = 0; r < going.size(); ++r) previous[r] = going[r]->centres;
      lloyd_step(x, k, norms, chunks, going, sums, counts);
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
    for (std::size_t r = 0; r < runs.size(); ++r) {
      const double inertia = labelled_inertia(x, runs[r].centres.view(), runs[r].labels);
      out[w0 + r] = FittedKMeans{std::move(runs[r].centres), std::move(runs[r].labels), inertia, runs[r].n_iter};
    }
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
