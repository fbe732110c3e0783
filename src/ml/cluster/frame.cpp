#include "ml/cluster/frame.hpp"

#include <algorithm>
#include <cmath>
#include <bit>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>

#include "ml/core/checks.hpp"
#include "ml/core/cpu_clones.hpp"
#include "ml/core/pool.hpp"
#include "ml/linalg/blas.hpp"

namespace quorvel::ml::cluster {

namespace {

// Rows per BLAS block: the block and its distances stay in cache.
constexpr std::size_t kNearestBlock = 256;

// |BLAS form - column-order sum| <= this * (|x|^2 + |c|^2): both sums err by
// at most about width * epsilon / 2 times that magnitude each, and the slack
// is four times their total, so the rounding of the bound itself never
// matters.
double form_slack(std::size_t cols) {
  return (8.0 * static_cast<double>(cols) + 32.0) * std::numeric_limits<double>::epsilon();
}

// Rows per pool task of a direct pass over X.
constexpr std::size_t kPassBlock = 4096;

// Below this the winner's column-order distance is surely finite and below
// the rule's starting value.
constexpr double kFarForm = 1e300;

}  // namespace

NearestCentres::NearestCentres(MatrixView centres, std::size_t cols, std::size_t group)
    : centres_(centres.rows(), cols), norms_(centres.rows(), 0.0), group_(group == 0 ? centres.rows() : group) {
  for (std::size_t j = 0; j < centres.rows(); ++j) {
    for (std::size_t f = 0; f < cols; ++f) {
      centres_(j, f) = centres(j, f);
      norms_[j] += centres(j, f) * centres(j, f);
    }
  }
}

namespace {

using Doubles = double __attribute__((vector_size(32)));
using Words = std::int64_t __attribute__((vector_size(32)));
constexpr std::size_t kLanes = sizeof(Doubles) / sizeof(double);

// The per-row verdicts of one set of g centres over a block of rows (a
// multiple of kLanes), from the forms (g x rows, centre-major, so the
// vector lanes run over rows): forms become |x|^2 + |c|^2 - 2 x.c; at the
// first centre of the smallest form; reach the bound within which a centre
// may still be the nearest; settled 1 where the form alone decides (all
// finite, and one centre within reach), 2 where the centres within reach
// are to be compared, 0 where the forms cannot be trusted. Indices and
// verdicts are doubles (exact below 2^53), so every array shares the lanes.
QUORVEL_ML_AVX2_CLONES void settle_by_forms(double* forms, std::size_t rows, std::size_t g, const double* row_norms,
                                            const double* norms, double slack, double* at_out, double* reach_out,
                                            double* settled_out) {
  for (std::size_t r = 0; r < rows; r += kLanes) {
    Doubles rn;
    std::memcpy(&rn, row_norms + r, sizeof rn);
    // v - v is 0 for finite v alone.
    Words sound = (rn - rn) == 0.0;
    Doubles best = Doubles{} + std::numeric_limits<double>::infinity();
    Doubles at{};
    for (std::size_t j = 0; j < g; ++j) {
      double* form = forms + j * rows + r;
      Doubles v;
      std::memcpy(&v, form, sizeof v);
      v = v + (rn + norms[j]);
      std::memcpy(form, &v, sizeof v);
      sound &= (v - v) == 0.0;
      const Words take = v < best;
      best = take ? v : best;
      at = take ? (Doubles{} + static_cast<double>(j)) : at;
    }
    Doubles nearest_norm;
    for (std::size_t l = 0; l < kLanes; ++l) nearest_norm[l] = norms[static_cast<std::size_t>(at[l])];
    const Doubles reach = best + slack * (rn + nearest_norm);
    sound &= reach < kFarForm;
    Doubles close{};
    for (std::size_t j = 0; j < g; ++j) {
      Doubles v;
      std::memcpy(&v, forms + j * rows + r, sizeof v);
      close += (v - slack * (rn + norms[j]) <= reach) ? (Doubles{} + 1.0) : Doubles{};
    }
    const Doubles verdict = sound ? (close == 1.0 ? (Doubles{} + 1.0) : (Doubles{} + 2.0)) : Doubles{};
    std::memcpy(at_out + r, &at, sizeof at);
    std::memcpy(reach_out + r, &reach, sizeof reach);
    std::memcpy(settled_out + r, &verdict, sizeof verdict);
  }
}

}  // namespace

void NearestCentres::assign_block(MatrixView x, std::size_t i0, std::size_t rows,
                                  std::span<const std::span<std::uint64_t>> labels, const double* row_norms,
                                  std::vector<double>& scratch) const {
  const std::size_t k = centres_.rows();
  const std::size_t m = centres_.cols();
  // The block is padded with zero rows to whole vector lanes. Rows whose
  // first m entries lie contiguously, in a block without padding, are read
  // in place; others are copied into the scratch block first. After the
  // block: the forms (k x padded), the padded row norms, then three per-row
  // arrays of the verdicts.
  const std::size_t padded = (rows + kLanes - 1) / kLanes * kLanes;
  const bool in_place = padded == rows && (m < 2 || x.col_stride() == 1) &&
                        (rows < 2 || x.row_stride() >= static_cast<std::ptrdiff_t>(m));
  const std::size_t copied = in_place ? 0 : padded * m;
  scratch.resize(copied + padded * k + 4 * padded);
  double* forms = scratch.data() + copied;
  double* norms_of_rows = forms + padded * k;
  double* at = norms_of_rows + padded;
  double* reach = at + padded;
  double* settled = reach + padded;
  std::copy(row_norms, row_norms + rows, norms_of_rows);
  std::fill(norms_of_rows + rows, norms_of_rows + padded, 0.0);
  MatrixView bview;
  if (in_place) {
    const std::size_t stride = rows < 2 ? m : static_cast<std::size_t>(x.row_stride());
    const double* first = x.data() + static_cast<std::ptrdiff_t>(i0) * x.row_stride();
    bview = MatrixView::over(std::span<const double>(first, (rows - 1) * stride + m), 0, rows, m,
                             static_cast<std::ptrdiff_t>(stride), 1)
                .value();
  } else {
    double* block = scratch.data();
    for (std::size_t r = 0; r < rows; ++r) {
      for (std::size_t f = 0; f < m; ++f) block[r * m + f] = x(i0 + r, f);
    }
    std::fill(block + rows * m, block + padded * m, 0.0);
    bview = MatrixView::row_major(std::span<const double>(block, padded * m), padded, m).value();
  }
  linalg::blas::gemm_into(centres_.view(), bview.transposed(), -2.0, 0.0, std::span<double>(forms, k * padded));
  const double slack = form_slack(m);
  const MatrixView cview = centres_.view();
  const std::size_t g = group_;
  for (std::size_t set = 0; set < labels.size(); ++set) {
    const std::size_t c0 = set * g;
    const double* norms = norms_.data() + c0;
    double* set_forms = forms + c0 * padded;
    settle_by_forms(set_forms, padded, g, norms_of_rows, norms, slack, at, reach, settled);
    for (std::size_t r = 0; r < rows; ++r) {
      std::uint64_t& label = labels[set][i0 + r];
      if (settled[r] == 1.0) {
        label = static_cast<std::uint64_t>(at[r]);
        continue;
      }
      // The column-order rule, over the close centres (or all when the form
      // cannot be trusted).
      const bool bounded = settled[r] == 2.0;
      double nearest = std::numeric_limits<double>::max();
      for (std::size_t j = 0; j < g; ++j) {
        if (bounded && set_forms[j * padded + r] - slack * (row_norms[r] + norms[j]) > reach[r]) continue;
        const double dist = squared_distance(bview, r, cview, c0 + j, m);
        if (dist < nearest) {
          nearest = dist;
          label = j;
        }
      }
    }
  }
}

void NearestCentres::assign(MatrixView x, std::span<std::uint64_t> labels, std::span<const double> row_norms) const {
  if (x.rows() == 0 || centres_.rows() == 0) return;
  std::vector<double> formed;
  if (row_norms.empty()) {
    formed = NearestCentres::row_norms(x, centres_.cols());
    row_norms = formed;
  }
  const std::span<std::uint64_t> sets[] = {labels};
  assign_sets(x, sets, row_norms);
}

void NearestCentres::assign_sets(MatrixView x, std::span<const std::span<std::uint64_t>> labels,
                                 std::span<const double> row_norms) const {
  const std::size_t n = x.rows();
  if (n == 0 || centres_.rows() == 0) return;
  for_each_block(n, kNearestBlock, [&](std::size_t begin, std::size_t end) {
    std::vector<double> scratch;
    assign_rows(x, begin, end, labels, row_norms, scratch);
  });
}

void NearestCentres::assign_rows(MatrixView x, std::size_t begin, std::size_t end,
                                 std::span<const std::span<std::uint64_t>> labels, std::span<const double> row_norms,
                                 std::vector<double>& scratch) const {
  if (begin >= end || centres_.rows() == 0) return;
  if (centres_.cols() == 0) {
    // Every distance is 0, below the starting value: centre 0 for all.
    for (const std::span<std::uint64_t> set : labels) {
      std::fill(set.begin() + static_cast<std::ptrdiff_t>(begin), set.begin() + static_cast<std::ptrdiff_t>(end),
                std::uint64_t{0});
    }
    return;
  }
  for (std::size_t i0 = begin; i0 < end; i0 += kNearestBlock) {
    assign_block(x, i0, std::min(kNearestBlock, end - i0), labels, row_norms.data() + i0, scratch);
  }
}

std::vector<double> NearestCentres::row_norms(MatrixView x, std::size_t cols) {
  std::vector<double> norms(x.rows());
  for_each_block(x.rows(), kPassBlock, [&](std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i) {
      double sum = 0.0;
      for (std::size_t f = 0; f < cols; ++f) sum += x(i, f) * x(i, f);
      norms[i] = sum;
    }
  });
  return norms;
}

void for_each_block(std::size_t n, std::size_t block, const std::function<void(std::size_t, std::size_t)>& fn) {
  const std::size_t blocks = (n + block - 1) / block;
  if (blocks <= 1) {
    if (n > 0) fn(0, n);
    return;
  }
  for_each_range(blocks, 1, [&](std::size_t lo, std::size_t hi) {
    fn(lo * block, std::min(n, hi * block));
  });
}

double labelled_inertia(MatrixView x, MatrixView centres, const std::vector<std::uint64_t>& labels) {
  const std::size_t d = x.cols();
  std::vector<double> terms(x.rows());
  for_each_block(x.rows(), kPassBlock, [&](std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i) terms[i] = squared_distance(x, i, centres, labels[i], d);
  });
  double total = 0.0;
  for (const double term : terms) total += term;
  return total;
}

std::vector<std::uint64_t> nearest_centre_labels(MatrixView centres, MatrixView x) {
  const std::size_t cols = std::min(x.cols(), centres.cols());
  std::vector<std::uint64_t> labels(x.rows(), 0);
  NearestCentres(centres, cols).assign(x, labels);
  return labels;
}

std::vector<double> labels_as_floats(const std::vector<std::uint64_t>& labels) {
  return std::vector<double>(labels.begin(), labels.end());
}

std::vector<double> labels_as_floats(const std::vector<std::int64_t>& labels) {
  return std::vector<double>(labels.begin(), labels.end());
}

std::vector<double> predict_nearest_centre(MatrixView centres, MatrixView x, double empty_label) {
  if (centres.rows() == 0) return std::vector<double>(x.rows(), empty_label);
  return labels_as_floats(nearest_centre_labels(centres, x));
}

std::uint64_t uniform_index_u64(MlRng& rng, std::uint64_t n) noexcept {
  const std::uint64_t zone = (n << std::countl_zero(n)) - 1;
  for (;;) {
    const unsigned __int128 p = static_cast<unsigned __int128>(rng.next_u64()) * n;
    if (static_cast<std::uint64_t>(p) <= zone) return static_cast<std::uint64_t>(p >> 64);
  }
}

Matrix kmeans_plus_plus(MatrixView x, std::size_t k, MlRng& rng) {
  const std::size_t n = x.rows();
  const std::size_t d = x.cols();
  Matrix centres(k, d);
  auto copy_row = [&](std::size_t row, std::size_t centre) {
    for (std::size_t f = 0; f < d; ++f) centres(centre, f) = x(row, f);
  };
  copy_row(static_cast<std::size_t>(uniform_index_u64(rng, n)), 0);
  if (k < 2) return centres;
  const MatrixView chosen = centres.view();
  // The smallest distance to centres 0 .. c-1 is kept from one centre to the
  // next and lowered by the newest one only: a minimum does not round, so it
  // equals the full rescan from the largest double.
  std::vector<double> nearest(n, std::numeric_limits<double>::max());
  for (std::size_t c = 1; c < k; ++c) {
    for_each_block(n, kPassBlock, [&](std::size_t begin, std::size_t end) {
      for (std::size_t i = begin; i < end; ++i) {
        const double dist = squared_distance(x, i, chosen, c - 1, d);
        if (dist < nearest[i]) nearest[i] = dist;
      }
    });
    double total = 0.0;
    for (std::size_t i = 0; i < n; ++i) total += nearest[i];
    const double u = static_cast<double>(rng.next_u64() >> 11) * 0x1p-53;
    const double target = total * u;
    std::size_t pick = 0;
    double running = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
      running += nearest[i];
      if (running >= target) {
        pick = i;
        break;
      }
    }
    copy_row(pick, c);
  }
  return centres;
}

Result<std::size_t, MlError> cluster_count(std::string_view name, std::int64_t value) {
  return check_count<std::size_t>(name, value, 0);
}

Result<std::size_t, MlError> check_n_clusters(std::int64_t n_clusters, std::size_t n_samples) {
  if (n_clusters < 1 || static_cast<std::uint64_t>(n_clusters) > n_samples) {
    return Err(MlError::invalid_parameter(
        "n_clusters", "must be in [1, " + std::to_string(n_samples) + "], got " + std::to_string(n_clusters)));
  }
  return static_cast<std::size_t>(n_clusters);
}

}  // namespace quorvel::ml::cluster
