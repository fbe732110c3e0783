// Label propagation and spreading: the graph, the two iterations, the
// neighbour vote of prediction and the refusals of fit.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "ml/probabilistic/semi_supervised/label_propagation.hpp"
#include "support/ml/matrices.hpp"

namespace quorvel::ml::probabilistic {
namespace {

using testing::matrix_of;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Reduces a result to "ok" or its error text, so the tables below can compare whole messages.
template <class R>
std::string error_of(const R& r) {
  return r.ok() ? std::string("ok") : r.error().to_string();
}

// Makes a matrix with one feature and one row per value, so distances in these tests are plain
// differences.
Matrix column(const std::vector<double>& values) {
  Matrix m(values.size(), 1);
  for (std::size_t i = 0; i < values.size(); ++i) m(i, 0) = values[i];
  return m;
}

TEST(LabelPropagation, TwoGroupsLabelTheirNeighbourhoods) {
  // Two groups with a gap of 8 between them and one labeled row each, rows 0 and 3. The other rows
  // can get their class only through the graph.
  const Matrix x = column({0, 1, 2, 10, 11, 12});
  const std::vector<double> y{0, -1, -1, 1, -1, -1};
  const Matrix queries = column({0.5, 11.5, 6, 1000});
  // 6 is as near to 2 as to 10: both votes weigh e^-16 and the tie goes to
  // the larger class; 1000 underflows every weight, and 0 ties go there too.
  const std::vector<double> want{0, 1, 1, 1};
  const auto propagated =
      fit_label_propagation(LabelPropagationParams{.n_neighbors = 2, .gamma = 1.0}, x, y).value();
  // A prediction weighs the two nearest training rows by exp(-gamma · d²). For 0.5 these are 0 and
  // 1, both at e^-0.25 and both in the first group, so class 0 wins.
  EXPECT_EQ(propagated.predict(queries).value(), want);
  EXPECT_EQ(propagated.classes, (std::vector<std::int64_t>{0, 1}));
  const auto spread = fit_label_spreading(LabelSpreadingParams{.n_neighbors = 2, .gamma = 1.0}, x, y).value();
  EXPECT_EQ(spread.predict(queries).value(), want);
  for (std::size_t i = 0; i < 6; ++i) {
    // Spreading's rows are normalised; propagation keeps its labeled rows.
    EXPECT_NEAR(spread.label_distributions(i, 0) + spread.label_distributions(i, 1), 1.0, 1e-12) << i;
    EXPECT_EQ(propagated.label_distributions(i, 0) > propagated.label_distributions(i, 1), i < 3) << i;
  }
  // Exact equality holds because propagation puts labeled rows back to their given class, so
  // repeated averaging leaves no rounding in them.
  EXPECT_EQ(propagated.label_distributions(0, 0), 1.0);
  EXPECT_EQ(propagated.label_distributions(3, 1), 1.0);

  // Labels truncate: 2.7 is class 2, -0.5 class 0, -1 unlabeled.
  const auto truncated =
      fit_label_propagation(LabelPropagationParams{.n_neighbors = 2, .gamma = 1.0}, x,
                            std::vector<double>{2.7, -1, -0.5, 5, -1, -1})
          .value();
  // The classes are the distinct truncated labels in ascending order. Rounding -0.5 down instead
  // would make it -1, and a labeled row would turn into an unlabeled one.
  EXPECT_EQ(truncated.classes, (std::vector<std::int64_t>{0, 2, 5}));
  // The answer is the class value 5, not its position 2 in the list of classes.
  EXPECT_EQ(truncated.predict(column({11})).value(), std::vector<double>{5.0});
  EXPECT_TRUE(truncated.predict(Matrix(0, 1)).value().empty());
  EXPECT_EQ(error_of(truncated.predict(Matrix(1, 2))), "dimension mismatch: expected 1 features, got 2 features");
}

TEST(LabelPropagation, EqualDistancesTakeTheLowerIndex) {
  // With one neighbour, 1 is as near to row 0 as to row 1, and 3 to rows 1
  // and 2: the lower index is the one taken.
  const std::vector<double> y{0, 1, 1};
  // The query at 1 is the one that shows the rule, since row 0 has class 0 and row 1 class 1. Rows
  // 1 and 2, equally near to 3, share class 1.
  const auto fitted = fit_label_propagation({.n_neighbors = 1, .gamma = 0.1}, column({0, 2, 4}), y).value();
  EXPECT_EQ(fitted.predict(column({1, 3})).value(), (std::vector<double>{0, 1}));
}

TEST(LabelPropagation, IterationLimitsAndFullyLabeledData) {
  const Matrix x = column({0, 1, 2, 10, 11, 12});
  const std::vector<double> y{0, -1, -1, 1, -1, -1};
  // The state before the first iteration: a labeled row puts 1 on its class, and an unlabeled row
  // spreads its weight evenly, 1/2 for each of two classes.
  const Matrix initial = matrix_of({{1, 0}, {0.5, 0.5}, {0.5, 0.5}, {0, 1}, {0.5, 0.5}, {0.5, 0.5}});
  // A limit of 0 is valid and returns the starting state untouched, which makes the initial
  // distributions visible without a separate accessor.
  EXPECT_EQ(fit_label_propagation({.n_neighbors = 2, .max_iter = 0}, x, y).value().label_distributions, initial);
  // Spreading still normalises rows that already sum to 1.
  EXPECT_EQ(fit_label_spreading({.n_neighbors = 2, .max_iter = 0}, x, y).value().label_distributions, initial);
  const std::vector<double> all{0, 0, 0, 1, 1, 1};
  // With no unlabeled rows there is nothing to learn, and propagation must hand the labels back
  // exactly, however the graph mixes them.
  EXPECT_EQ(fit_label_propagation({.n_neighbors = 3, .gamma = 0.1}, x, all).value().label_distributions,
            matrix_of({{1, 0}, {1, 0}, {1, 0}, {0, 1}, {0, 1}, {0, 1}}));
  // One class: every prediction is it.
  const std::vector<double> one{4, -1, -1, -1, -1, -1};
  // The query at 100 lies far from the training rows, but with a single class even vanishing
  // weights can only choose 4.
  EXPECT_EQ(fit_label_spreading({.n_neighbors = 2}, x, one).value().predict(column({100, 0})).value(),
            (std::vector<double>{4, 4}));
}

TEST(LabelPropagation, RefusalsInOrder) {
  const Matrix x = column({0, 1, 2, 3, 4});
  const std::vector<double> y{0, -1, 1, -1, 0};
  // The -3 matters: other negative labels count as unlabeled too, so this input has no labeled
  // sample, though not every value is -1.
  const std::vector<double> unlabeled{-1, -1, -3, -1, -1};
  const std::vector<double> nan_label{0, kNaN, 1, -1, 0};
  // The neighbour count must stay below the sample count, so 5 is refused for 5 rows. Rows about
  // other checks set it to 2, which is valid here, so that the check they name is the one that
  // answers.
  const struct {
    LabelPropagationParams params;
    std::vector<double> y;
    std::string want;
  } cases[] = {
      {{.n_neighbors = 0}, y, "invalid parameter `n_neighbors`: must be >= 1"},
      {{.n_neighbors = -1}, y, "invalid parameter `n_neighbors`: must be >= 1"},
      {{.n_neighbors = 5}, y, "invalid parameter `n_neighbors`: must be < n_samples (5), got 5"},
      {{.n_neighbors = 2, .max_iter = -1}, y, "invalid parameter `max_iter`: must be >= 0, got -1"},
      {{.n_neighbors = 2, .tol = kNaN}, y, "invalid parameter `tol`: must not be NaN"},
      {{.n_neighbors = 2, .gamma = kNaN}, y, "invalid parameter `gamma`: must not be NaN"},
      {{.n_neighbors = 2}, unlabeled, "invalid input: no labeled samples found (all y == -1)"},
      {{.n_neighbors = 2}, nan_label, "invalid input: input contains NaN — preprocess with imputation or removal"},
      {{.n_neighbors = 2}, {0, 1}, "dimension mismatch: expected X has 5 samples, got y has 2 samples"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_of(fit_label_propagation(c.params, x, c.y)), c.want);
  Matrix holed = x;
  holed(2, 0) = kNaN;
  EXPECT_EQ(error_of(fit_label_propagation({.n_neighbors = 2}, holed, y)),
            "invalid input: input contains NaN — preprocess with imputation or removal");
  EXPECT_EQ(error_of(fit_label_spreading({.n_neighbors = 2}, holed, y)),
            "invalid input: input contains NaN — preprocess with imputation or removal");
  // NaN fails every comparison, so the range test has to be one that NaN can't pass. It shares the
  // message of values outside the range.
  for (double alpha : {-0.1, 1.5, kNaN}) {
    EXPECT_EQ(error_of(fit_label_spreading({.n_neighbors = 2, .alpha = alpha}, x, y)),
              "invalid parameter `alpha`: must be in [0, 1]")
        << alpha;
  }
  // Both ends of the range belong to it and must give a fitted model.
  for (double alpha : {0.0, 1.0}) EXPECT_TRUE(fit_label_spreading({.n_neighbors = 2, .alpha = alpha}, x, y).ok());
  // The graph matrices are refused before they are allocated.
  std::vector<double> many(60000, -1);
  // One labeled row is needed here; without it the refusal for having no labeled samples could
  // answer in place of the size check.
  many[0] = 1;
  EXPECT_EQ(error_of(fit_label_propagation({}, Matrix(60000, 1), many)),
            "invalid input: 60000 x 60000 result is too large to allocate");
}

TEST(LabelPropagation, Parameters) {
  // The names come out in alphabetical order. Spreading has alpha on top of the four parameters
  // that propagation reports.
  const ParamMap spreading = LabelSpreadingParams{}.get_params();
  std::vector<std::string> keys;
  for (const auto& [name, value] : spreading) keys.push_back(name);
  EXPECT_EQ(keys, (std::vector<std::string>{"alpha", "gamma", "max_iter", "n_neighbors", "tol"}));
  // Entries that don't fit are skipped without an error: an integer for tol leaves the default
  // 1e-3, and alpha is unknown to propagation. The valid n_neighbors in the same map is still
  // applied.
  const LabelPropagationParams changed = LabelPropagationParams{}.with_params(
      {{"tol", ParamValue::integer(1)}, {"n_neighbors", ParamValue::integer(3)}, {"alpha", ParamValue::real(0.9)}});
  EXPECT_EQ(changed.tol, 1e-3);
  EXPECT_EQ(changed.n_neighbors, 3);
  EXPECT_EQ(LabelPropagationParams{}.get_params().size(), 4u);
}

// Duplicate rows with infinite or huge gammas: the weights become 0, inf or
// NaN, and the labels given are still classes of the fit.
TEST(LabelPropagation, ExtremeGammasStillPredictClasses) {
  const Matrix x = column({0, 0, 1, 5, 5, 6});
  const std::vector<double> y{0, -1, -1, 3, -1, -1};
  const Matrix queries = column({0, 5, 2.5, 100});
  // At distance 0 an infinite gamma gives ∞ · 0 = NaN. At other distances +inf gives weight 0 and
  // -inf gives infinity. With 1e300 only duplicates keep a weight, and with 0 every weight is 1.
  for (const double gamma : {kInf, -kInf, 1e300, 0.0}) {
    const auto propagated = fit_label_propagation({.n_neighbors = 2, .gamma = gamma}, x, y);
    const auto spread = fit_label_spreading({.n_neighbors = 2, .gamma = gamma}, x, y);
    // Both fits return the same type, so one loop applies the same checks to the two algorithms.
    for (const auto* fitted : {&propagated, &spread}) {
      // ASSERT ends the test here, because the next line reads the model and a failed fit has
      // none.
      ASSERT_TRUE(fitted->ok()) << gamma;
      const std::vector<double> labels = (*fitted)->predict(queries).value();
      // The classes are 0 and 3, so a bare class index 1 or a NaN would fail. Which of the two
      // wins is left open, as such weights carry no usable order.
      for (const double v : labels) EXPECT_TRUE(v == 0.0 || v == 3.0) << gamma << " gave " << v;
    }
  }
}

}  // namespace
}  // namespace quorvel::ml::probabilistic
