// KernelPCA: PCA in a kernel feature space. The n x n kernel matrix of the
// training rows is centred (K - row means - column means + grand mean) and
// decomposed; its singular values (the magnitudes of its eigenvalues, by a
// symmetric eigendecomposition), sorted largest first (stable), are the
// eigenvalues, and column j of the embedding is U's column times
// sqrt(lambda_j) (all zeros when lambda_j <= 1e-15). New rows are embedded
// through their kernel values against the kept training rows.
//
// The n x n kernel matrix (and each transform's m x n one) is sized through
// check_dense_size before anything is allocated. A gamma <= 0 means 1 / p
// for Rbf, Poly and Sigmoid; a NaN gamma is refused for every kernel.
#pragma once

#include <cstdint>
#include <vector>

#include "common/result.hpp"
#include "ml/core/estimator.hpp"
#include "ml/core/matrix.hpp"
#include "ml/core/ml_error.hpp"
#include "ml/decomposition/frame.hpp"

namespace quorvel::ml::decomposition {

enum class KernelPCAKernel : std::uint32_t { Linear = 0, Rbf = 1, Poly = 2, Sigmoid = 3, Cosine = 4 };

struct KernelSpec {
  KernelPCAKernel kernel = KernelPCAKernel::Rbf;
  std::int32_t degree = 3;
  double gamma = 0.0;
  double coef0 = 1.0;
};

// The a x b matrix of k(A row i, B row j), in row-major order of the result.
// The caller sizes it first.
Matrix kernel_matrix(MatrixView a, MatrixView b, const KernelSpec& kernel);

struct FittedKernelPCA {
  KernelSpec kernel;    // gamma resolved
  Matrix embedding;     // n x k
  std::vector<double> eigenvalues;
  Matrix x_fit;         // n x p copy of the training rows
  std::vector<double> fit_row_means;
  double fit_mean = 0.0;
  std::size_t n_features = 0;
};

struct KernelPCA {
  using Fitted = FittedKernelPCA;
  KernelPCAKernel kernel = KernelPCAKernel::Rbf;
  std::int32_t degree = 3;
  double gamma = 0.0;
  double coef0 = 1.0;
  std::int64_t n_components = 2;

  static Result<FittedKernelPCA, MlError> fit(const KernelPCA& config, MatrixView x);
  static Result<Fitting<FittedKernelPCA>, MlError> fit_transform(const KernelPCA& config, MatrixView x);
  static Result<Matrix, MlError> transform(const FittedKernelPCA& fitted, MatrixView x);
  ParamMap get_params() const;
};

}  // namespace quorvel::ml::decomposition
