/*
 * Checks the MLP classifier and regressor through their public fits, and the weight initialiser
 * and Adam step directly on inputs small enough to work out by hand. The fitting tests fill an
 * MlpParams, fit it and read the model's layers, loss, epoch count and predictions. Exact equality
 * between runs rests on a fixed random_state, because the starting weights come from a seeded
 * generator. Two settings serve as tools: max_iter 0 gives an untrained network of the right
 * shape, and tol 0 makes a fit run its full number of epochs.
 */
#include "ml/probabilistic/mlp/mlp.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "support/ml/matrices.hpp"

namespace quorvel::ml::probabilistic {
namespace {

using testing::matrix_of;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Turns a success into a fixed text, so a case that expects an error fails on a readable mismatch
// instead of asking a successful result for its error.
template <class R>
std::string error_of(const R& r) {
  return r.ok() ? std::string("(no error)") : r.error().to_string();
}

// Four blobs at (+-3, +-3), labels by the sign of the first coordinate.
struct Blobs {
  Matrix x;
  std::vector<double> y;
};
// Rows 0 to 3 get the centres (3, 3), (-3, 3), (3, -3), (-3, -3), and the pattern repeats, so the
// labels run 1, 0, 1, 0. The label follows the centre and not the noisy coordinate.
Blobs blobs(std::size_t n, std::uint64_t seed) {
  const Matrix noise = testing::random_matrix(n, 2, seed);
  Blobs b{Matrix(n, 2), std::vector<double>(n)};
  for (std::size_t i = 0; i < n; ++i) {
    const double cx = (i % 2 == 0) ? 3.0 : -3.0;
    const double cy = (i % 4 < 2) ? 3.0 : -3.0;
    b.x(i, 0) = cx + noise(i, 0);
    b.x(i, 1) = cy + noise(i, 1);
    b.y[i] = cx > 0 ? 1.0 : 0.0;
  }
  return b;
}

TEST(Mlp, ParameterMap) {
  const MlpParams defaults;
  EXPECT_EQ(defaults.get_params(), (ParamMap{{"alpha", ParamValue::real(0.0001)},
                                             {"learning_rate_init", ParamValue::real(0.001)},
                                             {"max_iter", ParamValue::integer(200)},
                                             {"tol", ParamValue::real(0.0001)}}));
  // Only max_iter is taken over. An integer offered for the real alpha leaves it at its default,
  // and hidden_layer_sizes, which is not in the map, is ignored.
  const MlpParams changed = defaults.with_params({{"alpha", ParamValue::integer(3)},
                                                  {"max_iter", ParamValue::integer(50)},
                                                  {"hidden_layer_sizes", ParamValue::integer(5)}});
  EXPECT_EQ(changed.alpha, 0.0001);
  EXPECT_EQ(changed.max_iter, 50);
  EXPECT_EQ(changed.hidden_layer_sizes, std::vector<std::size_t>{100});
}

TEST(Mlp, FitChecksInOrder) {
  const Matrix x = matrix_of({{0, 1}, {1, 0}, {2, 2}, {3, 1}});
  const std::vector<double> y{0, 1, 0, 1};
  struct Case {
    const char* what;
    MlpParams params;
    std::vector<double> y;
    std::string error;
  };
  // Each case starts from fresh defaults, so it differs from a valid fit only in the fields its
  // lambda changes.
  const auto with = [](auto change) {
    MlpParams p;
    change(p);
    return p;
  };
  // Two cases break two rules at once to pin the order: an empty layer list is reported before
  // alpha -1, and alpha -0.1 before a zero rate. The huge layer is 2^40 units wide on two
  // features, so its 2 x 1099511627776 weights must be refused with an error and not attempted.
  const Case cases[] = {
      {"no hidden layer", with([](MlpParams& p) { p.hidden_layer_sizes.clear(); p.alpha = -1; }), y,
       "invalid parameter `hidden_layer_sizes`: must have at least one hidden layer"},
      {"zero layer", with([](MlpParams& p) { p.hidden_layer_sizes = {10, 0, 5}; }), y,
       "invalid parameter `hidden_layer_sizes`: layer 1 has size 0"},
      {"alpha before rate", with([](MlpParams& p) { p.alpha = -0.1; p.learning_rate_init = 0; }), y,
       "invalid parameter `alpha`: must be >= 0"},
      {"zero rate", with([](MlpParams& p) { p.learning_rate_init = 0; }), y,
       "invalid parameter `learning_rate_init`: must be > 0"},
      {"NaN alpha", with([](MlpParams& p) { p.alpha = kNaN; }), y, "invalid parameter `alpha`: must not be NaN"},
      {"NaN rate", with([](MlpParams& p) { p.learning_rate_init = kNaN; }), y,
       "invalid parameter `learning_rate_init`: must not be NaN"},
      {"NaN tol", with([](MlpParams& p) { p.tol = kNaN; }), y, "invalid parameter `tol`: must not be NaN"},
      {"negative max_iter", with([](MlpParams& p) { p.max_iter = -1; }), y,
       "invalid parameter `max_iter`: must be >= 0, got -1"},
      {"negative batch", with([](MlpParams& p) { p.batch_size = -1; }), y,
       "invalid parameter `batch_size`: must be >= 0, got -1"},
      {"huge layer", with([](MlpParams& p) { p.hidden_layer_sizes = {std::size_t{1} << 40}; }), y,
       "invalid input: 2 x 1099511627776 result is too large to allocate"},
      {"one class", {}, {1, 1, 1, 1}, "invalid input: MLPClassifier requires at least 2 classes"},
      {"NaN label", {}, {0, kNaN, 1, 0}, "invalid input: input contains NaN — preprocess with imputation or removal"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(error_of(fit_mlp_classifier(c.params, x, c.y)), c.error) << c.what;
  }
  EXPECT_EQ(error_of(fit_mlp_regressor({}, x, std::vector<double>{0, 1, kNaN, 2})),
            "invalid input: input contains NaN — preprocess with imputation or removal");
  EXPECT_EQ(error_of(fit_mlp_regressor({}, matrix_of({{kInf}}), std::vector<double>{0})),
            "invalid input: input contains Inf — scale or clip extreme values");
}

TEST(Mlp, InitialisationAndAdamStep) {
  MlRng rng(7);
  // The copy has to be taken before the layer is initialised, since it replays the draws from the
  // same starting state.
  MlRng copy = rng;
  const DenseLayer layer = init_dense_layer(2, 3, rng);
  EXPECT_EQ(layer.bias, std::vector<double>(3, 0.0));
  // The bound is sqrt(6 / (inputs + outputs)), here 6 / (2 + 3) = 1.2. The range is half open:
  // -limit may occur, +limit may not.
  const double limit = std::sqrt(1.2);
  for (double w : layer.weights.values()) {
    EXPECT_GE(w, -limit);
    EXPECT_LT(w, limit);
  }
  // One draw for each of the 2 x 3 weights and none for the biases. An extra draw would shift the
  // random stream for everything that follows it.
  for (int i = 0; i < 6; ++i) copy.next_u64();
  EXPECT_EQ(rng, copy);  // exactly 6 draws

  // On the first step the corrected moments are the gradient 0.5 and its square 0.25. The weight
  // moves by 0.001 * 0.5 / (0.5 + 1e-8), about 0.00099999998, which takes 1.0 to 0.99900000002.
  std::vector<DenseLayer> layers{{matrix_of({{1.0}}), {0.0}}};
  std::vector<LayerGradient> grads{{matrix_of({{0.5}}), {0.0}}};
  std::vector<AdamState> state{{Matrix(1, 1), Matrix(1, 1), {0.0}, {0.0}}};
  adam_update(layers, grads, state, 0.001, 0.0, 1);
  EXPECT_NEAR(layers[0].weights(0, 0), 0.99900000002, 1e-15);
}

TEST(Mlp, TrainsBlobsWithBothSolvers) {
  const Blobs data = blobs(200, 1);
  for (MlpSolver solver : {MlpSolver::Adam, MlpSolver::Sgd}) {
    MlpParams params;
    params.hidden_layer_sizes = {10};
    params.learning_rate_init = 0.01;
    // A tolerance stop would make the epoch count depend on the data; with tol 0 both solvers must
    // report exactly max_iter epochs.
    params.tol = 0;
    params.max_iter = 200;
    params.solver = solver;
    params.random_state = 0;
    const auto fitted = fit_mlp_classifier(params, data.x, data.y);
    ASSERT_TRUE(fitted.ok()) << error_of(fitted);
    EXPECT_EQ(fitted->n_iter, 200u);
    const auto predicted = fitted->predict(data.x);
    ASSERT_TRUE(predicted.ok());
    EXPECT_EQ(*predicted, data.y) << static_cast<int>(solver);
    // The same parameters and data must reproduce weights and loss exactly, not just closely, so
    // the comparison has no tolerance.
    const auto again = fit_mlp_classifier(params, data.x, data.y);
    ASSERT_TRUE(again.ok());
    EXPECT_EQ(again->layers, fitted->layers);
    EXPECT_EQ(again->loss, fitted->loss);
    EXPECT_EQ(error_of(fitted->predict(Matrix(1, 5))), "dimension mismatch: expected 2 features, got 5 features");
    // An input without rows but with the right number of columns is valid and gives an empty
    // result, unlike the five-column matrix above.
    const auto none = fitted->predict_proba(Matrix(0, 2));
    ASSERT_TRUE(none.ok());
    EXPECT_EQ(none->rows(), 0u);
  }
}

TEST(Mlp, StoppingRules) {
  const Blobs data = blobs(60, 2);
  MlpParams params;
  params.hidden_layer_sizes = {4};
  params.random_state = 3;
  // With no epoch run there is no loss to report, so it stays at its starting value of infinity.
  params.max_iter = 0;
  const auto initial = fit_mlp_regressor(params, data.x, data.y);
  ASSERT_TRUE(initial.ok());
  EXPECT_EQ(initial->n_iter, 0u);
  EXPECT_EQ(initial->loss, kInf);

  // A tolerance stop at epoch e reports e + 1 and the best earlier loss,
  // which a fit of exactly e epochs reaches too.
  params.max_iter = 10000;
  params.tol = 1e-2;
  const auto stopped = fit_mlp_regressor(params, data.x, data.y);
  ASSERT_TRUE(stopped.ok());
  // At least 2 is needed because the shorter fit below runs n_iter - 1 epochs, and with 0 epochs
  // its loss would be infinite. Staying under 10000 proves that the tolerance ended the fit and
  // not the epoch limit.
  ASSERT_GE(stopped->n_iter, 2u);
  ASSERT_LT(stopped->n_iter, 10000u);
  // The copy keeps random_state, so the shorter fit follows the same path: if the first stopped
  // with n_iter 40, this one runs 39 epochs.
  MlpParams shorter = params;
  shorter.tol = 0;
  shorter.max_iter = static_cast<std::int64_t>(stopped->n_iter - 1);
  const auto prefix = fit_mlp_regressor(shorter, data.x, data.y);
  ASSERT_TRUE(prefix.ok());
  EXPECT_EQ(prefix->loss, stopped->loss);

  // Batch sizes 0 (one row a step), 1 and above n all train and end.
  for (std::int64_t b : {0, 1, 1000}) {
    MlpParams p = params;
    p.batch_size = b;
    p.max_iter = 3;
    // Overrides the 1e-2 inherited from params, which could otherwise end the fit before its third
    // epoch.
    p.tol = 0;
    const auto fitted = fit_mlp_classifier(p, data.x, data.y);
    ASSERT_TRUE(fitted.ok()) << b;
    EXPECT_EQ(fitted->n_iter, 3u);
    EXPECT_TRUE(std::isfinite(fitted->loss));
  }
}

TEST(Mlp, ClassesAndProbabilities) {
  // Labels 3 and 7: column 1 is 7's; a zero network outputs exactly 0.5,
  // which predicts classes[0].
  const Matrix x = matrix_of({{0}, {1}, {2}, {3}});
  MlpParams params;
  params.hidden_layer_sizes = {3};
  params.max_iter = 0;
  params.random_state = 1;
  auto fitted = fit_mlp_classifier(params, x, std::vector<double>{3, 7, 3, 7});
  ASSERT_TRUE(fitted.ok());
  EXPECT_EQ(fitted->classes, (std::vector<double>{3, 7}));
  // Clearing the weights is enough: the biases start at zero and no epoch has changed them, so the
  // output score is 0 and its sigmoid 0.5.
  for (DenseLayer& l : fitted->layers) {
    for (double& w : l.weights.values()) w = 0;
  }
  const auto proba = fitted->predict_proba(x);
  ASSERT_TRUE(proba.ok());
  EXPECT_EQ((*proba)(0, 0), 0.5);
  EXPECT_EQ((*proba)(0, 1), 0.5);
  EXPECT_EQ(*fitted->predict(x), std::vector<double>(4, 3.0));

  // Three classes predict through the softmax: equal scores, equal thirds.
  auto three = fit_mlp_classifier(params, x, std::vector<double>{2, 0, 1, 0});
  ASSERT_TRUE(three.ok());
  // Classes are sorted and free of duplicates whatever the label order, and they fix the
  // probability columns: column 2 belongs to label 2.
  EXPECT_EQ(three->classes, (std::vector<double>{0, 1, 2}));
  for (DenseLayer& l : three->layers) {
    for (double& w : l.weights.values()) w = 0;
  }
  const auto thirds = three->predict_proba(x);
  ASSERT_TRUE(thirds.ok());
  EXPECT_DOUBLE_EQ((*thirds)(1, 2), 1.0 / 3.0);
  EXPECT_EQ((*three->predict(x))[0], 0.0);

  // Trained on three classes, it separates them.
  const Matrix xs = matrix_of({{0}, {0.1}, {5}, {5.1}, {10}, {10.1}});
  MlpParams train;
  train.hidden_layer_sizes = {8};
  train.learning_rate_init = 0.05;
  train.max_iter = 400;
  // Keeps all 400 epochs, so the result doesn't hang on when the loss flattens out.
  train.tol = 0;
  train.random_state = 4;
  const auto trained = fit_mlp_classifier(train, xs, std::vector<double>{0, 0, 1, 1, 2, 2});
  ASSERT_TRUE(trained.ok());
  EXPECT_EQ(*trained->predict(xs), (std::vector<double>{0, 0, 1, 1, 2, 2}));
}

// Tiny and degenerate fits: typed errors or finite weights, never more
// epochs than allowed.
TEST(Mlp, TinyFitsStayFinite) {
  // The standard fixes the sequence of this engine for a given seed, so a failing round can be
  // repeated.
  std::mt19937_64 pick(99);
  for (int round = 0; round < 50; ++round) {
    // One to four rows and zero to two columns, so inputs without features are covered as well.
    const std::size_t rows = 1 + pick() % 4;
    const std::size_t cols = pick() % 3;
    Matrix x = testing::random_matrix(rows, cols, round);
    std::vector<double> y(rows);
    // About one label in seven is NaN, the others are 0, 1 or 2. With so few rows a single class
    // is common too.
    for (std::size_t i = 0; i < rows; ++i) y[i] = pick() % 7 == 0 ? kNaN : static_cast<double>(pick() % 3);
    MlpParams p;
    p.hidden_layer_sizes = {1 + pick() % 4};
    p.max_iter = static_cast<std::int64_t>(pick() % 6);
    const std::int64_t batches[] = {0, 1, 100};
    p.batch_size = batches[pick() % 3];
    p.random_state = round;
    const auto c = fit_mlp_classifier(p, x, y);
    // A refusal is accepted here, as a NaN label or a single class is a legitimate reason for one.
    if (c.ok()) {
      EXPECT_LE(c->n_iter, static_cast<std::size_t>(p.max_iter));
      for (const DenseLayer& l : c->layers) {
        for (double w : l.weights.values()) EXPECT_TRUE(std::isfinite(w));
      }
    }
    const auto r = fit_mlp_regressor(p, x, y);
    if (r.ok()) {
      EXPECT_LE(r->n_iter, static_cast<std::size_t>(p.max_iter));
      const auto predicted = r->predict(x);
      ASSERT_TRUE(predicted.ok());
      for (double v : *predicted) EXPECT_TRUE(std::isfinite(v));
    } else {
      // The regressor has no class requirement, and the parameters drawn above are all in range,
      // so only the input can be at fault.
      EXPECT_EQ(r.error().kind(), MlError::Kind::InvalidInput);
    }
  }
}

}  // namespace
}  // namespace quorvel::ml::probabilistic
