/*
 * Groups rows by the graph of their similarities instead of their raw coordinates. fit builds the
 * affinity, derives the Laplacian from it and moves that into jacobi_eigen, then gives the chosen
 * eigenvectors, one row per sample, to KMeans, whose labels become the result. The affinity stays
 * a separate buffer because the fitted record keeps it.
 */
#include "ml/cluster/spectral.hpp"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <utility>

#include "ml/cluster/frame.hpp"
#include "ml/cluster/kmeans.hpp"
#include "ml/core/checks.hpp"

namespace quorvel::ml::cluster {

EigenDecomposition jacobi_eigen(Matrix w) {
  const std::size_t n = w.rows();
  Matrix v(n, n);
  for (std::size_t i = 0; i < n; ++i) v(i, i) = 1.0;
  // A bound on rotations, not sweeps: the embedding is what the fixed
  // budget gives, so results never depend on a convergence heuristic.
  constexpr int kMaxRotations = 100;
  for (int rotation = 0; rotation < kMaxRotations; ++rotation) {
    std::size_t p = 0;
    std::size_t q = 1;
    double largest = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
      for (std::size_t j = i + 1; j < n; ++j) {
        if (std::abs(w(i, j)) > largest) {
          largest = std::abs(w(i, j));
          p = i;
          q = j;
        }
      }
    }
    // With n of 0 or 1 no pair is scanned, so largest stays 0 and this break comes before p = 0, q
    // = 1 could index outside the matrix.
    if (largest < 1e-12) break;
    const double app = w(p, p);
    const double aqq = w(q, q);
    const double apq = w(p, q);
    // The angle that makes the rotated w(p, q) zero satisfies tan(2 theta) = 2 apq / (app - aqq);
    // equal diagonals would divide by zero, so they take pi/4 directly. With app = aqq = 1 and apq
    // = -0.5, the new diagonal entries are 0.5 and 1.5.
    const double theta = std::abs(app - aqq) < 1e-30 ? 0.7853981633974483 : 0.5 * std::atan(2.0 * apq / (app - aqq));
    const double c = std::cos(theta);
    const double s = std::sin(theta);
    for (std::size_t k = 0; k < n; ++k) {
      // The 2 x 2 block of p and q is set below from the saved app, aqq and apq, so this loop must
      // leave it alone. The other entries are written on both sides of the diagonal to keep w
      // symmetric.
      if (k == p || k == q) continue;
      const double wkp = w(k, p);
      const double wkq = w(k, q);
      const double new_kp = c * wkp + s * wkq;
      const double new_kq = c * wkq - s * wkp;
      w(k, p) = w(p, k) = new_kp;
      w(k, q) = w(q, k) = new_kq;
    }
    w(p, p) = c * c * app + 2.0 * s * c * apq + s * s * aqq;
    w(q, q) = s * s * app - 2.0 * s * c * apq + c * c * aqq;
    // Stored as an exact zero instead of a rounding residue, so the scan passes over this pair
    // until a later rotation fills it again.
    w(p, q) = w(q, p) = 0.0;
    // The same rotation is applied to the columns of v, which keeps column i paired with the value
    // at w(i, i).
    for (std::size_t k = 0; k < n; ++k) {
      const double vkp = v(k, p);
      const double vkq = v(k, q);
      v(k, p) = c * vkp + s * vkq;
      v(k, q) = c * vkq - s * vkp;
    }
  }
  std::vector<double> values(n);
  for (std::size_t i = 0; i < n; ++i) values[i] = w(i, i);
  return EigenDecomposition{std::move(values), std::move(v)};
}

Result<FittedSpectralClustering, MlError> SpectralClustering::fit(const SpectralClustering& config, MatrixView x) {
  QV_TRY(check_finite(x));
  const std::size_t n = x.rows();
  const std::size_t d = x.cols();
  QV_TRY_ASSIGN(const std::size_t k, check_n_clusters(config.n_clusters, n));
  QV_TRY(check_not_nan("gamma", config.gamma));
  if (config.gamma <= 0.0) return Err(MlError::invalid_parameter("gamma", "must be > 0"));
  QV_TRY(check_dense_size(n, n));

  Matrix affinity(n, n);
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t j = i + 1; j < n; ++j) {
      const double a = std::exp(-config.gamma * squared_distance(x, i, x, j, d));
      affinity(i, j) = a;
      affinity(j, i) = a;
    }
  }
  std::vector<double> scale(n, 0.0);
  for (std::size_t i = 0; i < n; ++i) {
    double degree = 0.0;
    for (std::size_t j = 0; j < n; ++j) degree += affinity(i, j);
    // With gamma 1, a row at squared distance 800 from every other has affinities exp(-800), which
    // underflow to 0. Its scale then stays 0 instead of becoming infinite, and its Laplacian row
    // is that of the identity.
    if (degree > 0.0) scale[i] = 1.0 / std::sqrt(degree);
  }
  Matrix laplacian(n, n);
  for (std::size_t i = 0; i < n; ++i) {
    // For two rows with affinity a > 0, both degrees are a, so the off-diagonal entries come to
    // about -1 and the eigenvalues to 0 and 2.
    for (std::size_t j = 0; j < n; ++j) laplacian(i, j) = i == j ? 1.0 : ((-scale[i]) * affinity(i, j)) * scale[j];
  }
  const EigenDecomposition eigen = jacobi_eigen(std::move(laplacian));
  std::vector<std::size_t> order(n);
  std::iota(order.begin(), order.end(), std::size_t{0});
  // Strictly smaller first, equal eigenvalues in index order (finite input
  // keeps every eigenvalue finite).
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return eigen.values[a] < eigen.values[b]; });

  Matrix embedding(n, k);
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t c = 0; c < k; ++c) embedding(i, c) = eigen.vectors(i, order[c]);
    double squared = 0.0;
    for (std::size_t c = 0; c < k; ++c) squared += embedding(i, c) * embedding(i, c);
    const double norm = std::sqrt(squared);
    // A row that is almost zero has no usable direction, so it goes to KMeans unscaled instead of
    // being divided by a tiny norm.
    if (norm > 1e-15) {
      for (std::size_t c = 0; c < k; ++c) embedding(i, c) /= norm;
    }
  }
  KMeans kmeans;
  kmeans.random_state = config.random_state;
  kmeans.n_clusters = static_cast<std::int64_t>(k);
  kmeans.max_iter = 300;
  kmeans.tol = 0.000001;
  kmeans.n_init = 10;
  // KMeans works on a view of embedding, so the matrix may be moved into the result only after
  // this call.
  QV_TRY_ASSIGN(FittedKMeans clustered, KMeans::fit(kmeans, embedding.view()));
  return FittedSpectralClustering{std::move(clustered.labels), std::move(embedding), std::move(affinity)};
}

std::vector<double> SpectralClustering::predict(const FittedSpectralClustering& fitted, MatrixView /*x*/) {
  return labels_as_floats(fitted.labels);
}

ParamMap SpectralClustering::get_params() const {
  return ParamWriter().count("n_clusters", n_clusters).count("n_neighbors", n_neighbors).real("gamma", gamma).take();
}

SpectralClustering SpectralClustering::with_params(const ParamMap& params) const {
  SpectralClustering next = *this;
  ParamReader(params).count("n_clusters", next.n_clusters).count("n_neighbors", next.n_neighbors).real("gamma", next.gamma);
  return next;
}

}  // namespace quorvel::ml::cluster
