// The Gaussian-process kernels (values, log-space hyper-parameters, text
// form) and the regressor (checks, Cholesky, likelihood, tuning, posterior
// means).
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "ml/probabilistic/gaussian_process/kernels.hpp"
#include "ml/probabilistic/gaussian_process/regressor.hpp"
#include "support/ml/matrices.hpp"

namespace quorvel::ml::probabilistic {
namespace {

using testing::matrix_of;
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Turns a result into one comparable string, with "ok" standing for success, so a table of cases
// can hold accepted and refused inputs in the same want column.
template <class R>
std::string error_of(const R& r) {
  return r.ok() ? std::string("ok") : r.error().to_string();
}

TEST(GpKernels, LeafValuesAndTheirForms) {
  const Matrix a = matrix_of({{0, 0}, {1, 0}});
  // The rows lie 1 apart and the length scale is 1, so the value is exp(-1² / (2 · 1²)) =
  // exp(-0.5). A row against itself has distance 0 and gives exactly 1.
  EXPECT_DOUBLE_EQ(GpKernel::rbf(1.0).evaluate(a, a)(0, 1), std::exp(-0.5));
  EXPECT_EQ(GpKernel::rbf(1.0).evaluate(a, a)(1, 1), 1.0);

  const Matrix far = matrix_of({{0, 0}, {2, 0}});
  // The scaled distance: the rows lie 2 apart and the length scale is 1.5, so t is about 1.333.
  // The closed forms below are written in t.
  const double t = 2.0 / 1.5;
  // How nu picks the formula: a value within 5e-11 of 0.5 still takes the plain exponential, 1.5
  // and 2.5 have their own closed forms, and infinity gives the RBF form exp(-t²/2). The values
  // 3.7 and NaN match none of these and fall to the 2.5 form instead of being refused.
  struct Case {
    double nu;
    double want;
  } cases[] = {
      {0.5 + 5e-11, std::exp(-t)},
      {1.5, (1 + std::sqrt(3.0) * t) * std::exp(-std::sqrt(3.0) * t)},
      {2.5, (1 + std::sqrt(5.0) * t + 5.0 / 3.0 * t * t) * std::exp(-std::sqrt(5.0) * t)},
      {3.7, (1 + std::sqrt(5.0) * t + 5.0 / 3.0 * t * t) * std::exp(-std::sqrt(5.0) * t)},
      {kNaN, (1 + std::sqrt(5.0) * t + 5.0 / 3.0 * t * t) * std::exp(-std::sqrt(5.0) * t)},
      {kInf, std::exp(-t * t / 2)},
  };
  for (const Case& c : cases) EXPECT_NEAR(GpKernel::matern(1.5, c.nu).evaluate(far, far)(0, 1), c.want, 1e-14) << c.nu;
  // Compared exactly, not within a tolerance, so the infinite-nu branch must yield the same bits
  // as the RBF kernel of that length scale.
  EXPECT_EQ(GpKernel::matern(1.5, kInf).evaluate(far, far), GpKernel::rbf(1.5).evaluate(far, far));

  // White puts noise on the diagonal of a matrix against itself only.
  const Matrix copy = a;
  EXPECT_EQ(GpKernel::white(0.5).evaluate(a, a), matrix_of({{0.5, 0}, {0, 0.5}}));
  // The copy holds equal values and still gets no noise: what counts is being the same matrix, not
  // having the same contents. Comparing contents instead would add noise between training rows and
  // queries that happen to equal them.
  EXPECT_EQ(GpKernel::white(0.5).evaluate(a, copy), matrix_of({{0, 0}, {0, 0}}));
  // The result has one row for each row of the first matrix and one column for each row of the
  // second, here 2 x 1.
  EXPECT_EQ(GpKernel::constant(3.0).evaluate(a, matrix_of({{7, 7}})), matrix_of({{3}, {3}}));
  // No columns: every distance is 0.
  EXPECT_EQ(GpKernel::rbf(1.0).evaluate(Matrix(2, 0), Matrix(1, 0)), matrix_of({{1}, {1}}));

  // Sums and products combine their sides element-wise, on the same views.
  const GpKernel noisy = GpKernel::sum(GpKernel::rbf(1.0), GpKernel::white(0.5));
  // On the diagonal both sides contribute, 1 + 0.5 = 1.5; off it White adds 0 and the RBF value
  // stands alone.
  EXPECT_DOUBLE_EQ(noisy.evaluate(a, a)(0, 0), 1.5);
  EXPECT_DOUBLE_EQ(noisy.evaluate(a, a)(0, 1), std::exp(-0.5));
  const GpKernel scaled = GpKernel::product(GpKernel::constant(2.0), GpKernel::rbf(1.0));
  EXPECT_DOUBLE_EQ(scaled.evaluate(a, a)(0, 1), 2.0 * std::exp(-0.5));
}

TEST(GpKernels, ThetaTextAndDeepCopies) {
  const GpKernel k = GpKernel::sum(GpKernel::rbf(2.0), GpKernel::white(0.5));
  EXPECT_EQ(k.n_hyperparameters(), 2u);
  // Theta holds natural logs, with the left side's values before the right side's. with_theta
  // reads the same order back, so the two must change together.
  EXPECT_EQ(k.theta(), (std::vector<double>{std::log(2.0), std::log(0.5)}));
  EXPECT_EQ(k.text(), "Sum(Rbf(RbfKernel { length_scale: 2.0 }), White(WhiteKernel { noise_level: 0.5 }))");
  const std::vector<double> zeros{0.0, 0.0};
  // with_theta builds a new kernel of the same shape and takes the exponential of the values, so a
  // theta of 0 becomes the hyper-parameter 1. The length must match exactly; a short theta is an
  // error.
  const GpKernel unit = k.with_theta(zeros).value();
  EXPECT_EQ(unit.left().value(), 1.0);
  EXPECT_EQ(unit.right().value(), 1.0);
  EXPECT_EQ(unit.tag(), GpKernel::Tag::Sum);
  const std::vector<double> one{0.0};
  EXPECT_EQ(error_of(k.with_theta(one)), "invalid input: theta has 1 values, kernel expects 2");

  const GpKernel m = GpKernel::product(GpKernel::matern(1.0, 1.5), GpKernel::constant(1e-10));
  EXPECT_EQ(m.text(), "Product(Matern(MaternKernel { length_scale: 1.0, nu: 1.5 }), "
                      "Constant(ConstantKernel { constant_value: 1e-10 }))");
  // Two values are enough for this product, one for the length scale and one for the constant.
  // Matern's nu is no part of theta, so tuning can't move it and with_theta has to carry it over.
  const std::vector<double> theta{std::log(3.0), 0.0};
  EXPECT_EQ(m.with_theta(theta).value().left().nu(), 1.5);

  // A hyper-parameter 0 is -inf in log space and comes back as 0.
  const GpKernel zero = GpKernel::white(0.0);
  EXPECT_EQ(zero.theta(), std::vector<double>{-kInf});
  EXPECT_EQ(zero.with_theta(zero.theta()).value().value(), 0.0);

  // A copy owns its tree.
  GpKernel copy = k;
  // Giving the copy new values must leave k at its length scale of 2.0. If the two shared nodes,
  // changing one kernel would alter the other.
  copy = copy.with_theta(zeros).value();
  EXPECT_EQ(k.left().value(), 2.0);
}

TEST(GpCholesky, FactorsAndRefusesNonPositivePivots) {
  // By hand: the first pivot is √4 = 2, the entry below it 2 / 2 = 1, and the second pivot √(3 -
  // 1²) = √2. The upper triangle is left at 0.
  const Matrix l = cholesky(matrix_of({{4, 2}, {2, 3}})).value();
  EXPECT_EQ(l, matrix_of({{2, 0}, {1, std::sqrt(2.0)}}));
  const std::string refused = "linear algebra error: Cholesky decomposition failed — matrix is not positive definite";
  // The second pivot is 1 - 1² = 0, so a zero pivot is refused just like a negative one.
  EXPECT_EQ(error_of(cholesky(matrix_of({{1, 1}, {1, 1}}))), refused);
  // A NaN pivot is neither above nor below 0, so a test written only as "pivot <= 0" would let it
  // through. NaN is tried as the first pivot and as the last one.
  EXPECT_EQ(error_of(cholesky(matrix_of({{kNaN}}))), refused);
  EXPECT_EQ(error_of(cholesky(matrix_of({{1, 0}, {0, kNaN}}))), refused);
  EXPECT_EQ(error_of(cholesky(Matrix(2, 3))), "invalid input: Cholesky requires a square matrix");
}

TEST(GpRegressor, ChecksInOrder) {
  const Matrix x = matrix_of({{0}, {1}, {2}});
  const std::vector<double> y{1, 2, 3};
  const std::vector<double> nan_y{1, kNaN, 3};
  const std::vector<double> short_y{1, 2};
  // Builds parameters with tuning switched off, so an accepted row factorises the default kernel
  // once and doesn't depend on the optimiser.
  auto with = [](double alpha, std::int64_t restarts) {
    GaussianProcessParams p;
    p.alpha = alpha;
    p.n_restarts_optimizer = restarts;
    p.optimize_hyperparameters = false;
    return p;
  };
  // Several rows are wrong in two ways, which pins the order of the checks: an Inf in X and a
  // length mismatch are both reported ahead of a negative alpha, and alpha ahead of the restart
  // count. Moving a check changes which message a caller sees. An alpha of exactly 0 is accepted,
  // as three distinct rows already give a positive definite covariance.
  const struct {
    GaussianProcessParams params;
    Matrix x;
    std::vector<double> y;
    std::string want;
  } cases[] = {
      {with(-1e-12, 0), matrix_of({{kInf}, {1}, {2}}), y, "invalid input: input contains Inf — scale or clip extreme values"},
      {with(-1e-12, 0), x, short_y, "dimension mismatch: expected X has 3 samples, got y has 2 samples"},
      {with(1e-10, 0), x, nan_y, "invalid input: input contains NaN — preprocess with imputation or removal"},
      {with(-1e-12, -1), x, y, "invalid parameter `alpha`: must be >= 0"},
      {with(kNaN, 0), x, y, "invalid parameter `alpha`: must not be NaN"},
      {with(1e-10, -1), x, y, "invalid parameter `n_restarts_optimizer`: must be >= 0, got -1"},
      {with(0.0, 0), x, y, "ok"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_of(fit_gaussian_process(c.params, c.x, c.y)), c.want);

  // Two equal rows with alpha 0: every covariance is singular, tuning counts
  // each likelihood as -inf and the final factorisation fails.
  GaussianProcessParams tuned;
  tuned.alpha = 0.0;
  tuned.n_restarts_optimizer = 1;
  tuned.random_state = 3;
  const std::vector<double> two{1, 2};
  // Equal rows have distance 0 whatever the length scale, so the covariance is {{1, 1}, {1, 1}}
  // and its second pivot is 0. No tuned value can rescue the fit, and the error must come out as a
  // result.
  EXPECT_EQ(error_of(fit_gaussian_process(tuned, matrix_of({{1}, {1}}), two)),
            "linear algebra error: Cholesky decomposition failed — matrix is not positive definite");
  // The covariance would need 60000² doubles, 28.8 GB, so the size has to be refused as an error
  // instead of being tried.
  EXPECT_EQ(error_of(fit_gaussian_process(with(0.0, 0), Matrix(60000, 1), std::vector<double>(60000, 0.0))),
            "invalid input: 60000 x 60000 result is too large to allocate");
}

TEST(GpRegressor, LikelihoodTuningAndPosteriorMeans) {
  const Matrix x2 = matrix_of({{0}, {1}});
  const std::vector<double> yc{1, -1};
  // By hand: the off-diagonal covariance is r = exp(-0.5), about 0.6065. The data term is -1 / (1
  // - r) = -2.5415, half the log determinant taken away adds 0.2293, and -log(2π) = -1.8379
  // completes the sum to about -4.1500.
  EXPECT_NEAR(log_marginal_likelihood(1e-10, GpKernel::rbf(1.0), x2, yc).value(), -4.150033575764882, 1e-12);

  const Matrix x = matrix_of({{0}, {0.5}, {1.3}, {2}, {3.1}, {4}});
  std::vector<double> y;
  // The shift by 2 gives the targets a mean well away from 0, so a fit that forgot to subtract the
  // mean, or a prediction that forgot to add it back, would show.
  for (std::size_t i = 0; i < x.rows(); ++i) y.push_back(std::sin(x(i, 0)) + 2.0);
  GaussianProcessParams fixed;
  fixed.optimize_hyperparameters = false;
  const auto plain = fit_gaussian_process(fixed, x, y).value();
  EXPECT_DOUBLE_EQ(plain.y_mean, (y[0] + y[1] + y[2] + y[3] + y[4] + y[5]) / 6.0);
  const std::vector<double> back = plain.predict(x).value();
  // With no noise in the kernel the posterior mean passes almost through the training targets. The
  // tolerance leaves room for what alpha adds to the diagonal.
  for (std::size_t i = 0; i < y.size(); ++i) EXPECT_NEAR(back[i], y[i], 1e-6) << i;
  EXPECT_EQ(plain.kernel.text(), "Rbf(RbfKernel { length_scale: 1.0 })");
  EXPECT_EQ(error_of(plain.predict(Matrix(1, 2))), "dimension mismatch: expected 1 features, got 2 features");
  // A query without rows but with the right number of columns is valid and gives an empty answer.
  EXPECT_TRUE(plain.predict(Matrix(0, 1)).value().empty());

  // Tuning never lowers the likelihood below the untuned kernel's, and
  // equal seeds give equal kernels.
  GaussianProcessParams tuned;
  tuned.n_restarts_optimizer = 2;
  tuned.random_state = 11;
  const auto a = fit_gaussian_process(tuned, x, y).value();
  const auto b = fit_gaussian_process(tuned, x, y).value();
  EXPECT_EQ(a.kernel.theta(), b.kernel.theta());
  // The model describes deviations from y_mean, so both likelihoods below are taken on targets
  // with that mean removed. Raw targets would compare the kernels on a quantity that tuning didn't
  // raise.
  std::vector<double> centred = y;
  for (double& v : centred) v -= a.y_mean;
  EXPECT_GE(log_marginal_likelihood(tuned.alpha, a.kernel, x, centred).value(),
            log_marginal_likelihood(tuned.alpha, tuned.kernel, x, centred).value());
  // The untuned length scale is 1, so a different value shows that the optimiser really ran and
  // that its result reached the fitted kernel.
  EXPECT_NE(a.kernel.value(), 1.0);

  // A constant target, and a White kernel alone, predict the mean.
  const std::vector<double> flat(6, 4.0);
  // The centred targets are all 0, so the posterior adds nothing and even the far query at 9 gets
  // the mean 4.
  EXPECT_EQ(fit_gaussian_process(fixed, x, flat).value().predict(matrix_of({{9}})).value(), std::vector<double>{4.0});
  GaussianProcessParams white = fixed;
  white.kernel = GpKernel::white(1.0);
  // The query 0.5 equals a training row, yet White is 0 between two different matrices, so nothing
  // is added to the mean.
  EXPECT_DOUBLE_EQ(fit_gaussian_process(white, x, y).value().predict(matrix_of({{0.5}})).value()[0], plain.y_mean);
  EXPECT_EQ(fixed.get_params().size(), 3u);
  EXPECT_EQ(fixed.with_params({{"alpha", ParamValue::integer(1)}, {"n_restarts_optimizer", ParamValue::integer(0)}})
                .n_restarts_optimizer,
            0);
}

// Duplicate rows, alpha 0 or NaN and every restart count up to 5: a typed
// error or a model whose means are finite.
TEST(GpReliability, DegenerateFitsGiveTypedErrorsOrFiniteModels) {
  // Rows 0 and 1 are equal, as are rows 2 and 3, so without added noise the covariance is singular
  // at whatever length scale the tuner tries.
  const Matrix x = matrix_of({{0, 1}, {0, 1}, {2, 0}, {2, 0}, {1, 1}});
  const std::vector<double> y{1, 1, -2, -2, 0.5};
  for (const double alpha : {0.0, 1e-10, 1e-3, kNaN}) {
    for (std::int64_t restarts = 0; restarts <= 5; ++restarts) {
      GaussianProcessParams p;
      // Only the 1e-3 runs get real White noise. In the others its level is 0, which is -inf in
      // theta, so the tuner starts from a point that isn't finite.
      p.kernel = GpKernel::sum(GpKernel::rbf(1.0), GpKernel::white(alpha == 1e-3 ? 0.1 : 0.0));
      p.alpha = alpha;
      p.n_restarts_optimizer = restarts;
      p.random_state = static_cast<std::uint64_t>(restarts);
      const auto fitted = fit_gaussian_process(p, x, y);
      if (!fitted.ok()) {
        const auto kind = fitted.error().kind();
        // A NaN alpha is an invalid parameter and a singular covariance a linear algebra error.
        // Another kind would mean that a failure was reported from the wrong place.
        EXPECT_TRUE(kind == MlError::Kind::LinearAlgebra || kind == MlError::Kind::InvalidParameter)
            << fitted.error().to_string();
        continue;
      }
      const std::vector<double> means = fitted->predict(x).value();
      for (const double v : means) EXPECT_TRUE(std::isfinite(v)) << alpha << " " << restarts;
    }
  }
}

}  // namespace
}  // namespace quorvel::ml::probabilistic
