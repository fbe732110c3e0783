// SpectralClustering: a full RBF affinity A (exp(-gamma * squared distance),
// zero diagonal), the normalised Laplacian L = I - D^-1/2 A D^-1/2 (a row of
// zero degree scales by 0), its eigenpairs by jacobi_eigen, the eigenvectors
// of the k smallest eigenvalues (stable order, ties by index) as the
// embedding, each row scaled to unit length when its norm exceeds 1e-15,
// and KMeans (random_state, k, max_iter 300, tol 1e-6, n_init 10) on it.
//
// fit checks, in order: check_finite; n_clusters in [1, n]; gamma not NaN;
// gamma > 0 ("must be > 0"); the n x n buffers through check_dense_size
// ("{n} x {n} result is too large to allocate", before any allocation). The
// k-means step's error is passed on unchanged. n_neighbors is reported and
// replaced but not read by the fit.
//
// jacobi_eigen makes at most 100 rotations (not sweeps) on the largest
// off-diagonal element above the diagonal (first in scan order), stopping
// early when it is below 1e-12; whatever the diagonal and the rotations
// hold then are the eigenvalues and the column eigenvectors. It costs the
// spectrum's accuracy on large inputs, by design of the bound.
//
// Registered as "SpectralClustering"; its predict gives the training labels,
// one per training row, whatever rows it is handed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "ml/core/estimator.hpp"
#include "ml/core/matrix.hpp"
#include "ml/core/ml_error.hpp"

namespace quorvel::ml::cluster {

struct FittedSpectralClustering {
  std::vector<std::uint64_t> labels;
  Matrix embedding;
  Matrix affinity_matrix;
};

struct SpectralClustering {
  static constexpr std::string_view name = "SpectralClustering";
  std::optional<std::uint64_t> random_state = std::nullopt;
  std::int64_t n_clusters = 8;
  std::int64_t n_neighbors = 10;
  double gamma = 1.0;

  static Result<FittedSpectralClustering, MlError> fit(const SpectralClustering& config, MatrixView x);
  static std::vector<double> predict(const FittedSpectralClustering& fitted, MatrixView x);
  // "gamma" Float, "n_clusters" and "n_neighbors" Int.
  ParamMap get_params() const;
  // Those three from values of those kinds; random_state is kept.
  SpectralClustering with_params(const ParamMap& params) const;
};

struct EigenDecomposition {
  std::vector<double> values;
  Matrix vectors;  // one eigenvector per column
};

// `symmetric` is n x n; it is consumed as the working matrix.
EigenDecomposition jacobi_eigen(Matrix symmetric);

}  // namespace quorvel::ml::cluster
