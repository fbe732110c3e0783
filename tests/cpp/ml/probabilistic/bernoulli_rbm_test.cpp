/*
 * Checks the Bernoulli restricted Boltzmann machine, from fit_bernoulli_rbm to the transform of
 * the fitted machine, which gives one probability per hidden unit for each row. Input checks come
 * first, then the exact initial weights, rebuilt here from the same random generator, and
 * properties that hold after training, such as equal results for equal seeds. The registered
 * transformer is then run on dense and sparse DataSets, and small or empty data must still give
 * finite numbers.
 */
#include "ml/probabilistic/rbm/bernoulli_rbm.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "ml/core/dataset.hpp"
#include "ml/core/rng.hpp"
#include "ml/probabilistic/registration.hpp"
#include "support/ml/matrices.hpp"

namespace quorvel::ml::probabilistic {
namespace {

using testing::matrix_of;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// A success turns into visible text, so a case that was expected to fail shows up as a plain
// string mismatch and error() is not called on a good result.
template <class R>
std::string error_of(const R& r) {
  return r.ok() ? std::string("(no error)") : r.error().to_string();
}

// 0/1 rows from a seeded generator.
Matrix binary(std::size_t rows, std::size_t cols, std::uint64_t seed) {
  Matrix m = testing::random_matrix(rows, cols, seed);
  // Positive values become 1, while zero and negative ones become 0.
  for (double& v : m.values()) v = v > 0 ? 1.0 : 0.0;
  return m;
}

// The arguments are hidden units, batch size, passes and seed. learning_rate keeps its default,
// and a fixed seed makes the results repeatable.
BernoulliRbmParams seeded(std::int64_t h, std::int64_t batch, std::int64_t iters, std::uint64_t seed) {
  BernoulliRbmParams p{.n_components = h, .batch_size = batch, .n_iter = iters};
  p.random_state = seed;
  return p;
}

TEST(BernoulliRbm, Checks) {
  const Matrix x = binary(6, 5, 1);
  const struct {
    const char* what;
    BernoulliRbmParams params;
    Matrix x;
    // Some cases break two rules and so fix the order of the checks. The NaN cell is reported
    // although n_components is 0, so the data comes before the parameters, and n_components comes
    // before batch_size. In the huge case 2^40 x 5 weights are refused with an error before memory
    // is requested.
    std::string error;
  } cases[] = {
      {"no components", seeded(0, 0, 1, 0), x, "invalid parameter `n_components`: must be >= 1"},
      {"negative components", seeded(-1, 1, 1, 0), x, "invalid parameter `n_components`: must be >= 1"},
      {"no batch", seeded(2, 0, 1, 0), x, "invalid parameter `batch_size`: must be >= 1"},
      {"negative n_iter", seeded(2, 1, -1, 0), x, "invalid parameter `n_iter`: must be >= 0, got -1"},
      {"NaN rate", {.learning_rate = kNaN}, x, "invalid parameter `learning_rate`: must not be NaN"},
      {"NaN cell", seeded(0, 1, 1, 0), matrix_of({{kNaN}}),
       "invalid input: input contains NaN — preprocess with imputation or removal"},
      {"huge", seeded(std::int64_t{1} << 40, 1, 1, 0), x,
       "invalid input: 1099511627776 x 5 result is too large to allocate"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_of(fit_bernoulli_rbm(c.params, c.x)), c.error) << c.what;
  const auto fitted = fit_bernoulli_rbm(seeded(3, 2, 1, 0), x);
  ASSERT_TRUE(fitted.ok());
  EXPECT_EQ(error_of(fitted->transform(Matrix(1, 4))), "dimension mismatch: expected 5 features, got 4 features");
  const auto none = fitted->transform(Matrix(0, 5));
  ASSERT_TRUE(none.ok());
  // No rows is valid for transform: the output is empty but keeps its three columns, one per
  // hidden unit.
  EXPECT_EQ(none->cols(), 3u);
  // random_state is not part of the map, so a machine rebuilt from its parameters does not take
  // over the seed.
  EXPECT_EQ(BernoulliRbmParams{}.get_params(),
            (ParamMap{{"batch_size", ParamValue::integer(10)}, {"learning_rate", ParamValue::real(0.1)},
                      {"n_components", ParamValue::integer(256)}, {"n_iter", ParamValue::integer(10)}}));
  const auto changed = BernoulliRbmParams{}.with_params(
      {{"n_iter", ParamValue::real(3)}, {"batch_size", ParamValue::integer(4)}});
  // n_iter expects an integer; the real 3 is ignored without an error and the default 10 stays.
  EXPECT_EQ(changed.n_iter, 10);
  EXPECT_EQ(changed.batch_size, 4);
}

TEST(BernoulliRbm, InitialWeightsAndTraining) {
  const Matrix x = binary(7, 4, 2);
  const auto initial = fit_bernoulli_rbm(seeded(3, 3, 0, 9), x);
  ASSERT_TRUE(initial.ok());
  // n_iter 0: exactly the 2 h p Box-Muller draws, both biases zero.
  MlRng rng(9);
  // Weights are drawn row by row, hidden unit by hidden unit, two numbers each, so 3 x 4 weights
  // use 24 draws. Another loop order would pair the draws with other weights and fail.
  for (std::size_t r = 0; r < 3; ++r) {
    for (std::size_t c = 0; c < 4; ++c) {
      // The top 53 bits times 2^-53 give a number in [0, 1). The lower bound 1e-15 keeps log away
      // from 0, which would make the weight infinite.
      const double u1 = std::max(static_cast<double>(rng.next_u64() >> 11) * 0x1p-53, 1e-15);
      const double u2 = static_cast<double>(rng.next_u64() >> 11) * 0x1p-53;
      // The comparison is exact, so the grouping matters: the root is multiplied by 0.01 before
      // the cosine, and another order could differ in the last bit. 6.283185307179586 is 2 pi.
      EXPECT_EQ(initial->weights(r, c), std::cos(6.283185307179586 * u2) * (std::sqrt(-2.0 * std::log(u1)) * 0.01));
    }
  }
  EXPECT_EQ(initial->hidden_bias, std::vector<double>(3, 0.0));
  EXPECT_EQ(initial->visible_bias, std::vector<double>(4, 0.0));

  // Training moves the weights; equal seeds give identical machines; the
  // outputs are probabilities and a zero row gives s(hidden_bias).
  for (std::int64_t batch : {1, 3, 100}) {
    const auto a = fit_bernoulli_rbm(seeded(3, batch, 5, 9), x);
    const auto b = fit_bernoulli_rbm(seeded(3, batch, 5, 9), x);
    ASSERT_TRUE(a.ok());
    ASSERT_TRUE(b.ok());
    EXPECT_EQ(a->weights, b->weights);
    EXPECT_EQ(a->hidden_bias, b->hidden_bias);
    EXPECT_NE(a->weights, initial->weights);
    EXPECT_NE(a->visible_bias, initial->visible_bias);
    const auto t = a->transform(matrix_of({{0, 0, 0, 0}, {1, 1, 1, 1}}));
    ASSERT_TRUE(t.ok());
    for (double v : t->values()) {
      EXPECT_GE(v, 0.0);
      EXPECT_LE(v, 1.0);
    }
    // A row of zeros adds nothing through the weights, so only the hidden bias reaches the sigmoid
    // and the value can be checked exactly.
    for (std::size_t c = 0; c < 3; ++c) EXPECT_EQ((*t)(0, c), 1.0 / (1.0 + std::exp(-a->hidden_bias[c])));
  }
  // No rows: the initial weights.
  const auto empty = fit_bernoulli_rbm(seeded(3, 3, 4, 9), Matrix(0, 4));
  ASSERT_TRUE(empty.ok());
  EXPECT_EQ(empty->weights, initial->weights);
}

TEST(BernoulliRbm, TransformerAdapter) {
  // Builds the transformer from a parameter map as registry users do, so what is tested is the
  // adapter and not the fit function directly.
  auto made = kBernoulliRbmRegistration.constructor({{"n_components", ParamValue::integer(4)},
                                                     {"n_iter", ParamValue::integer(2)}});
  ASSERT_TRUE(made.ok());
  const auto data = DataSet::dense(binary(12, 5, 3));
  ASSERT_TRUE(data.ok());
  const auto before = (*made)->dyn_transform(*data);
  ASSERT_FALSE(before.ok());
  EXPECT_EQ(before.error().kind(), MlError::Kind::NotFitted);
  EXPECT_EQ(before.error().to_string(), "transformer has not been fitted — call dyn_fit_transform first");

  const auto fitted = (*made)->dyn_fit_transform(*data, std::nullopt);
  ASSERT_TRUE(fitted.ok()) << error_of(fitted);
  const auto again = fitted->fitted->dyn_transform(*data);
  ASSERT_TRUE(again.ok());
  // Both sides come from the same fitted machine, so the comparison holds although no seed was
  // given.
  EXPECT_EQ(again->require_dense()->to_matrix(), fitted->transformed.require_dense()->to_matrix());
  const auto refit = fitted->fitted->dyn_fit_transform(*data, std::nullopt);
  ASSERT_TRUE(refit.ok());
  EXPECT_EQ(refit->transformed.require_dense()->to_matrix(), again->require_dense()->to_matrix());
  EXPECT_EQ(error_of(fitted->fitted->dyn_transform(*DataSet::dense(Matrix(2, 4)))),
            "dimension mismatch: expected 5 features, got 4 features");

  // The row pointers {0, 1, 1} give row 0 one entry, 1.0 in column 3, and leave row 1 empty. The
  // shape fits the machine's five features, so the refusal can only be about the storage.
  auto sparse = SparseMatrix::create(SparseFormat::Csr, 2, 5, {0, 1, 1}, {3}, {1.0});
  ASSERT_TRUE(sparse.ok());
  const auto sparse_data = DataSet::sparse(std::move(*sparse));
  ASSERT_TRUE(sparse_data.ok());
  const std::string dense_only = "invalid input: expected dense dataset, got sparse — call to_dense() first";
  EXPECT_EQ(error_of((*made)->dyn_fit_transform(*sparse_data, std::nullopt)), dense_only);
  EXPECT_EQ(error_of(fitted->fitted->dyn_transform(*sparse_data)), dense_only);
}

// Tiny and degenerate data: typed errors or finite machines.
TEST(BernoulliRbm, DegenerateDataStaysFinite) {
  // One row, a default-built 4 x 3 matrix, rows without columns, and fewer rows than columns. With
  // no columns there are no weights to check, and transform can only use the hidden biases.
  const Matrix cases[] = {binary(1, 3, 4), Matrix(4, 3), Matrix(5, 0), binary(2, 9, 5)};
  for (const Matrix& x : cases) {
    for (std::int64_t batch : {1, 2, 50}) {
      const auto fitted = fit_bernoulli_rbm(seeded(4, batch, 3, 1), x);
      // Fitting has to succeed in each of these cases, also with a batch of 50, which is larger
      // than any of the row counts.
      ASSERT_TRUE(fitted.ok()) << error_of(fitted);
      for (double v : fitted->weights.values()) EXPECT_TRUE(std::isfinite(v));
      const auto t = fitted->transform(x);
      ASSERT_TRUE(t.ok());
      for (double v : t->values()) EXPECT_TRUE(std::isfinite(v));
    }
  }
}

}  // namespace
}  // namespace quorvel::ml::probabilistic
