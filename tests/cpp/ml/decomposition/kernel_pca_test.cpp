/*
 * Fits KernelPCA on small matrices and pins its refusals, its kernel formulas and the link between
 * fitting and transforming. Inputs come from literal rows or from a seeded generator, pass through
 * fit, fit_transform or transform, and come back as a result holding either a value or an error
 * whose full text is compared. The kernel function is also called directly, so that a wrong
 * formula shows up apart from the eigenvalue step. Linear-kernel output is checked against
 * ordinary PCA, and equal rows cover the case where there is no variance at all.
 */
#include "ml/decomposition/kernel_pca.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "decomposition_support.hpp"
#include "ml/decomposition/pca.hpp"
#include "support/ml/matrices.hpp"

namespace quorvel::ml::decomposition {
namespace {

using ml::testing::expect_near_matrix;
using ml::testing::matrix_of;
using testing::expect_equal_up_to_sign;
using testing::graded;

TEST(KernelPca, RefusalsInTheirOrder) {
  const Matrix x = graded(4, 3, 1);
  struct Case {
    const char* what;
    Matrix x;
    KernelPCA config;
    std::string message;
  };
  // The component limit follows the rows, not the columns: x is 4 x 3, so 5 is refused as above 4
  // samples. The full text is compared, so the wording and the printed values are part of the
  // contract.
  const Case cases[] = {
      {"one row", matrix_of({{1, 2}}), KernelPCA{}, "invalid input: KernelPCA requires at least 2 samples"},
      {"n + 1 components", x, KernelPCA{.n_components = 5},
       "invalid parameter `n_components`: must be <= n_samples (4), got 5"},
      {"k -1", x, KernelPCA{.n_components = -1}, "invalid parameter `n_components`: must be >= 0, got -1"},
      {"NaN gamma", x, KernelPCA{.gamma = std::numeric_limits<double>::quiet_NaN()},
       "invalid parameter `gamma`: must not be NaN"},
  };
  for (const Case& c : cases) {
    auto fitted = KernelPCA::fit(c.config, c.x);
    ASSERT_FALSE(fitted.ok()) << c.what;
    EXPECT_EQ(fitted.error().to_string(), c.message) << c.what;
  }
  // Both ends of the range are accepted. Four components pass although x has only 3 columns,
  // because the limit is the 4 rows, and zero components give an embedding without columns.
  EXPECT_TRUE(KernelPCA::fit(KernelPCA{.n_components = 4}, x).ok());
  EXPECT_EQ(KernelPCA::fit(KernelPCA{.n_components = 0}, x).value().embedding.cols(), 0u);
}

TEST(KernelPca, AutomaticGammaAndKernelFormulas) {
  const Matrix x = graded(5, 4, 2);
  // Gamma left unset becomes 1 / n_features, here 1 / 4 = 0.25. The linear kernel has no use for
  // gamma, and its fitted spec records 0.0.
  EXPECT_EQ(KernelPCA::fit(KernelPCA{}, x).value().kernel.gamma, 0.25);
  EXPECT_EQ(KernelPCA::fit(KernelPCA{.kernel = KernelPCAKernel::Linear}, x).value().kernel.gamma, 0.0);

  const Matrix a = matrix_of({{1, 2}, {0, 0}});
  const Matrix b = matrix_of({{3, -1}, {0, 0}});
  const Matrix poly = kernel_matrix(a, b, KernelSpec{KernelPCAKernel::Poly, 3, 0.5, 1.0});
  // The dot product of {1, 2} and {3, -1} is 3 - 2 = 1, so the value is (0.5 * 1 + 1)^3 = 3.375.
  EXPECT_DOUBLE_EQ(poly(0, 0), std::pow(0.5 * 1.0 + 1.0, 3));
  // Two zero rows have dot product 0, which leaves only the constant term: 1^3 = 1.
  EXPECT_DOUBLE_EQ(poly(1, 1), 1.0);
  const Matrix rbf = kernel_matrix(a, b, KernelSpec{KernelPCAKernel::Rbf, 3, 0.1, 1.0});
  // The squared distance is (1 - 3)^2 + (2 + 1)^2 = 4 + 9 = 13.
  EXPECT_DOUBLE_EQ(rbf(0, 0), std::exp(-0.1 * 13.0));
  const Matrix sig = kernel_matrix(a, b, KernelSpec{KernelPCAKernel::Sigmoid, 3, 0.2, 1.0});
  EXPECT_DOUBLE_EQ(sig(0, 0), std::tanh(0.2 * 1.0 + 1.0));
  // Cosine: a zero row gives 0 against every row, itself included.
  const Matrix cosine = kernel_matrix(a, a, KernelSpec{KernelPCAKernel::Cosine, 3, 0.0, 1.0});
  EXPECT_DOUBLE_EQ(cosine(0, 0), 1.0);
  EXPECT_EQ(cosine(0, 1), 0.0);
  EXPECT_EQ(cosine(1, 1), 0.0);
  // The result is 2 x 3, so index 5 is its last entry. Rows without features still have to produce
  // a filled matrix of ones.
  EXPECT_EQ(kernel_matrix(Matrix(2, 0), Matrix(3, 0), KernelSpec{}).values()[5], 1.0);
}

TEST(KernelPca, TransformOfTheTrainingRowsIsTheEmbedding) {
  const Matrix x = graded(12, 3, 4);
  // Kernels whose centred matrix is positive semi-definite: the singular
  // values are then the eigenvalues. (The sigmoid kernel is not; a negative
  // eigenvalue's component comes back with the other sign.)
  for (KernelPCAKernel kernel :
       {KernelPCAKernel::Rbf, KernelPCAKernel::Linear, KernelPCAKernel::Poly, KernelPCAKernel::Cosine}) {
    auto both = KernelPCA::fit_transform(KernelPCA{.kernel = kernel, .n_components = 3}, x);
    ASSERT_TRUE(both.ok());
    EXPECT_EQ(both->transformed, both->fitted.embedding);
    // fit_transform has to hand back the embedding exactly, while transform computes its rows
    // again from x, so rounding is allowed there.
    expect_near_matrix(KernelPCA::transform(both->fitted, x).value(), both->fitted.embedding, 1e-10);
    for (std::size_t j = 1; j < both->fitted.eigenvalues.size(); ++j) {
      // Starting at j = 1 compares neighbours only, which is enough to prove the whole list is in
      // descending order. Equal eigenvalues are allowed.
      EXPECT_GE(both->fitted.eigenvalues[j - 1], both->fitted.eigenvalues[j]);
    }
  }
}

TEST(KernelPca, LinearKernelEqualsPcaUpToSign) {
  const Matrix x = graded(15, 4, 6);
  const FittedKernelPCA kpca =
      KernelPCA::fit(KernelPCA{.kernel = KernelPCAKernel::Linear, .n_components = 3}, x).value();
  const FittedPCA pca = PCA::fit(PCA{.n_components = 3, .svd_solver = SvdSolver::Full}, x).value();
  // With a linear kernel the centred matrix holds the dot products of the centred rows, so its
  // scaled eigenvectors are the PCA scores. An eigenvector's sign is arbitrary, hence the
  // comparison column by column up to sign.
  expect_equal_up_to_sign(kpca.embedding, PCA::transform(pca, x).value(), 1e-9, /*by_columns=*/true);
}

TEST(KernelPca, NoVarianceGivesZeroColumns) {
  // Equal rows: the centred kernel is zero, every eigenvalue is 0.
  const Matrix x = matrix_of({{1, 2}, {1, 2}, {1, 2}});
  const FittedKernelPCA fitted = KernelPCA::fit(KernelPCA{.n_components = 2}, x).value();
  for (double v : fitted.embedding.values()) EXPECT_EQ(v, 0.0);
  // The new row differs from the training rows, yet a component with eigenvalue 0 must project it
  // to exactly 0. Scaling by such an eigenvalue without a guard would give NaN or infinity.
  const Matrix z = KernelPCA::transform(fitted, matrix_of({{3, 4}})).value();
  for (double v : z.values()) EXPECT_EQ(v, 0.0);
  EXPECT_EQ(KernelPCA::transform(fitted, matrix_of({{3}})).error().to_string(),
            "dimension mismatch: expected 2 features, got 1 features");
}

}  // namespace
}  // namespace quorvel::ml::decomposition
