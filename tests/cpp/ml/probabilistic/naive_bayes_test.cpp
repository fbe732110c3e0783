#include "ml/probabilistic/naive_bayes.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <string>
#include <vector>

#include "support/ml/matrices.hpp"

namespace quorvel::ml::probabilistic {
namespace {

using testing::matrix_of;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

template <class R>
std::string error_of(const R& r) {
  return r.ok() ? std::string("(no error)") : r.error().to_string();
}

TEST(GaussianNB, FitsMeansVariancesAndPriors) {
  const Matrix x = matrix_of({{0}, {2}, {10}, {12}});
  const std::vector<double> y{0, 0, 1, 1};
  const auto fitted = fit_gaussian_nb({}, x, y);
  ASSERT_TRUE(fitted.ok()) << error_of(fitted);
  EXPECT_EQ(fitted->classes, (std::vector<std::int64_t>{0, 1}));
  EXPECT_EQ(fitted->theta, matrix_of({{1}, {11}}));
  // Population variance 1 in both classes, plus 1e-9 of the largest (1).
  EXPECT_EQ(fitted->var, matrix_of({{1 + 1e-9}, {1 + 1e-9}}));
  EXPECT_DOUBLE_EQ(fitted->class_log_prior[0], std::log(0.5));
  EXPECT_EQ(fitted->n_features, 1u);
  const auto predicted = fitted->predict(matrix_of({{1}, {11}, {6}}));
  ASSERT_TRUE(predicted.ok());
  // 6 is as far from both means: the tie goes to the smaller class.
  EXPECT_EQ(*predicted, (std::vector<double>{0, 1, 0}));
}

TEST(GaussianNB, LabelsTruncateToClasses) {
  const Matrix x = matrix_of({{0}, {1}, {2}, {3}});
  const auto fitted = fit_gaussian_nb({}, x, std::vector<double>{0.0, 1.0, 1.9, -0.2});
  ASSERT_TRUE(fitted.ok());
  EXPECT_EQ(fitted->classes, (std::vector<std::int64_t>{0, 1}));
  EXPECT_EQ(fitted->theta, matrix_of({{1.5}, {1.5}}));
}

TEST(GaussianNB, SmoothingOfZeroVariances) {
  // Every variance zero: eps = var_smoothing * 1e-300, and the fit succeeds.
  const Matrix x = matrix_of({{5, 0}, {7, 0}});
  const auto fitted = fit_gaussian_nb({}, x, std::vector<double>{1, 2});
  ASSERT_TRUE(fitted.ok());
  for (double v : fitted->var.values()) EXPECT_EQ(v, 1e-9 * 1e-300);
  // A column of zeros gets the shared eps in every class.
  const Matrix z = matrix_of({{0, 1}, {0, 3}, {0, 5}, {0, 9}});
  const auto other = fit_gaussian_nb({.var_smoothing = 0.5}, z, std::vector<double>{0, 0, 1, 1});
  ASSERT_TRUE(other.ok());
  EXPECT_EQ(other->var(0, 0), 0.5 * 4.0);
  EXPECT_EQ(other->var(1, 0), 0.5 * 4.0);
  EXPECT_EQ(other->var(0, 1), 1.0 + 2.0);
}

TEST(GaussianNB, ZeroSmoothingOnAZeroVarianceGivesTheFirstClass) {
  // var_smoothing 0 and a zero variance: every score is NaN or -inf, and the
  // row goes to the first class (3), never to a label that is not a class.
  const Matrix x = matrix_of({{1}, {1}, {1}, {1}});
  const auto fitted = fit_gaussian_nb({.var_smoothing = 0.0}, x, std::vector<double>{3, 3, 4, 4});
  ASSERT_TRUE(fitted.ok());
  const auto predicted = fitted->predict(matrix_of({{2}, {1}}));
  ASSERT_TRUE(predicted.ok());
  EXPECT_EQ(*predicted, (std::vector<double>{3, 3}));
}

TEST(GaussianNB, NoFeaturesPicksTheMostFrequentClass) {
  const Matrix x(4, 0);
  const auto fitted = fit_gaussian_nb({}, x, std::vector<double>{5, 7, 7, 9});
  ASSERT_TRUE(fitted.ok());
  const auto predicted = fitted->predict(Matrix(2, 0));
  ASSERT_TRUE(predicted.ok());
  EXPECT_EQ(*predicted, (std::vector<double>{7, 7}));
}

TEST(GaussianNB, ProbabilitiesAreNormalisedJointLikelihoods) {
  const Matrix x = matrix_of({{0, 1}, {1, 0}, {4, 5}, {5, 6}, {6, 4}});
  const auto fitted = fit_gaussian_nb({}, x, std::vector<double>{0, 0, 1, 1, 1});
  ASSERT_TRUE(fitted.ok());
  const Matrix q = matrix_of({{0.5, 0.5}, {3, 3}, {5, 5}});
  const auto jll = fitted->joint_log_likelihood(q);
  const auto log_proba = fitted->predict_log_proba(q);
  const auto proba = fitted->predict_proba(q);
  ASSERT_TRUE(jll.ok() && log_proba.ok() && proba.ok());
  for (std::size_t i = 0; i < q.rows(); ++i) {
    EXPECT_NEAR((*proba)(i, 0) + (*proba)(i, 1), 1.0, 1e-15);
    EXPECT_NEAR((*log_proba)(i, 0) - (*log_proba)(i, 1), (*jll)(i, 0) - (*jll)(i, 1), 1e-9);
  }
  EXPECT_GT((*proba)(0, 0), 0.99);
  EXPECT_GT((*proba)(2, 1), 0.99);
  // Joint log-likelihood of the first row by the formula.
  double want = std::log(0.4);
  for (std::size_t j = 0; j < 2; ++j) {
    const double dev = 0.5 - fitted->theta(0, j);
    want += (std::log(fitted->var(0, j)) + dev * dev / fitted->var(0, j) + std::log(2 * std::numbers::pi)) * -0.5;
  }
  EXPECT_NEAR((*jll)(0, 0), want, 1e-12);
}

TEST(NaiveBayes, InputErrors) {
  const Matrix five(5, 1);
  const std::vector<double> four(4, 0.0);
  struct Case {
    const char* name;
    std::string got;
    const char* want;
  };
  const Matrix three = matrix_of({{1, 2, 3}, {4, 5, 6}});
  const std::vector<double> two{0, 1};
  const auto g = fit_gaussian_nb({}, three, two);
  const auto m = fit_multinomial_nb({}, three, two);
  const auto b = fit_bernoulli_nb({}, three, two);
  ASSERT_TRUE(g.ok() && m.ok() && b.ok());
  const Matrix wide(1, 4);
  const std::vector<double> nan_label{0, kNaN};
  const Matrix with_nan = matrix_of({{1, kNaN, 3}, {4, 5, 6}});
  const Matrix with_inf = matrix_of({{1, 2, kInf}, {4, 5, 6}});
  const char* kLength = "dimension mismatch: expected X has 5 samples, got y has 4 samples";
  const char* kEmpty = "invalid input: X has 0 samples";
  const char* kWide = "dimension mismatch: expected 3 features, got 4 features";
  const char* kNaNText = "invalid input: input contains NaN — preprocess with imputation or removal";
  const char* kInfText = "invalid input: input contains Inf — scale or clip extreme values";
  const char* kAlpha = "invalid parameter `alpha`: must be >= 0";
  const Case cases[] = {
      {"gaussian length", error_of(fit_gaussian_nb({}, five, four)), kLength},
      {"multinomial length", error_of(fit_multinomial_nb({}, five, four)), kLength},
      {"bernoulli length", error_of(fit_bernoulli_nb({}, five, four)), kLength},
      {"length before alpha", error_of(fit_multinomial_nb({.alpha = -0.5}, five, four)), kLength},
      {"negative alpha", error_of(fit_multinomial_nb({.alpha = -0.5}, three, two)), kAlpha},
      {"gaussian empty", error_of(fit_gaussian_nb({}, Matrix(0, 2), std::vector<double>{})), kEmpty},
      {"bernoulli empty", error_of(fit_bernoulli_nb({}, Matrix(0, 2), std::vector<double>{})), kEmpty},
      {"gaussian wide", error_of(g->predict(wide)), kWide},
      {"multinomial wide", error_of(m->predict(wide)), kWide},
      {"bernoulli wide", error_of(b->predict_proba(wide)), kWide},
      {"gaussian NaN label", error_of(fit_gaussian_nb({}, three, nan_label)), kNaNText},
      {"multinomial NaN label", error_of(fit_multinomial_nb({}, three, nan_label)), kNaNText},
      {"bernoulli NaN label", error_of(fit_bernoulli_nb({}, three, nan_label)), kNaNText},
      {"gaussian NaN in X", error_of(fit_gaussian_nb({}, with_nan, two)), kNaNText},
      {"gaussian Inf in X", error_of(fit_gaussian_nb({}, with_inf, two)), kInfText},
      {"multinomial NaN in X", error_of(fit_multinomial_nb({}, with_nan, two)), kNaNText},
      {"bernoulli without threshold, NaN in X",
       error_of(fit_bernoulli_nb({.binarize = std::nullopt}, with_nan, two)), kNaNText},
      {"bernoulli with threshold, NaN in X", error_of(fit_bernoulli_nb({}, with_nan, two)), kNaNText},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.want) << c.name;
  // A NaN alpha passes the test it is named in; with a threshold an
  // infinity is read as 1, and predict reads a NaN as absent.
  EXPECT_TRUE(fit_multinomial_nb({.alpha = kNaN}, three, two).ok());
  const auto high = fit_bernoulli_nb({}, with_inf, two);
  ASSERT_TRUE(high.ok());
  EXPECT_EQ(high->predict(matrix_of({{1, kNaN, 3}})).value(), b->predict(matrix_of({{1, 0, 3}})).value());
}

TEST(MultinomialNB, SmoothedLogProbabilities) {
  // One class, feature sums 3 and 1: ln(4/6), ln(2/6).
  const Matrix x = matrix_of({{1, 1}, {2, 0}});
  const auto fitted = fit_multinomial_nb({}, x, std::vector<double>{4, 4});
  ASSERT_TRUE(fitted.ok());
  EXPECT_EQ(fitted->feature_count, matrix_of({{3, 1}}));
  EXPECT_DOUBLE_EQ(fitted->feature_log_prob(0, 0), std::log(4.0 / 6.0));
  EXPECT_DOUBLE_EQ(fitted->feature_log_prob(0, 1), std::log(2.0 / 6.0));
  EXPECT_EQ(fitted->class_count, (std::vector<double>{2}));
  EXPECT_EQ(fitted->class_log_prior, (std::vector<double>{0.0}));
}

TEST(MultinomialNB, PredictsTheHeavierClassAndUniformPriors) {
  const Matrix x = matrix_of({{5, 0, 1}, {4, 1, 0}, {0, 6, 1}, {1, 5, 0}, {0, 4, 2}, {1, 1, 6}});
  const std::vector<double> y{0, 0, 1, 1, 1, 2};
  const auto fitted = fit_multinomial_nb({}, x, y);
  ASSERT_TRUE(fitted.ok());
  EXPECT_DOUBLE_EQ(fitted->class_log_prior[1], std::log(0.5));
  const auto predicted = fitted->predict(matrix_of({{9, 0, 0}, {0, 9, 0}, {0, 0, 9}}));
  ASSERT_TRUE(predicted.ok());
  EXPECT_EQ(*predicted, (std::vector<double>{0, 1, 2}));
  const auto uniform = fit_multinomial_nb({.fit_prior = false}, x, y);
  ASSERT_TRUE(uniform.ok());
  for (double p : uniform->class_log_prior) EXPECT_DOUBLE_EQ(p, -std::log(3.0));
}

TEST(MultinomialNB, ZeroAlphaNaNScoresGoToTheFirstClass) {
  // alpha 0 and a zero count give ln 0 = -inf; 0 * -inf is NaN, so every
  // score of the query is NaN: the first class, not the integer 0.
  const Matrix x = matrix_of({{1, 0}, {0, 1}});
  const auto fitted = fit_multinomial_nb({.alpha = 0.0}, x, std::vector<double>{2, 5});
  ASSERT_TRUE(fitted.ok());
  const auto predicted = fitted->predict(matrix_of({{0, 0}, {1, 1}}));
  ASSERT_TRUE(predicted.ok());
  EXPECT_EQ(*predicted, (std::vector<double>{2, 2}));
}

TEST(BernoulliNB, BinarisesAtTheThreshold) {
  // 0.0, -3 and -2 are absent, 0.2 present: feature 0 is present in 2 of
  // the 4 rows of class 0, ln(3/6); feature 1 in none, ln(1/6).
  const Matrix x = matrix_of({{0.2, 0.0}, {0.0, -3}, {0.0, -2}, {5, -1}, {1, 1}});
  const auto fitted = fit_bernoulli_nb({}, x, std::vector<double>{0, 0, 0, 0, 1});
  ASSERT_TRUE(fitted.ok()) << error_of(fitted);
  EXPECT_EQ(fitted->feature_count, matrix_of({{2, 0}, {1, 1}}));
  EXPECT_DOUBLE_EQ(fitted->feature_log_prob(0, 0), std::log(3.0 / 6.0));
  EXPECT_DOUBLE_EQ(fitted->feature_log_prob(0, 1), std::log(1.0 / 6.0));
  EXPECT_DOUBLE_EQ(fitted->class_log_prior[0], std::log(0.8));
  EXPECT_DOUBLE_EQ(fitted->class_log_prior[1], std::log(0.2));
  // A threshold of 1: only values above it count, at fit and at predict.
  const auto high = fit_bernoulli_nb({.binarize = 1.0}, x, std::vector<double>{0, 0, 0, 0, 1});
  ASSERT_TRUE(high.ok());
  EXPECT_EQ(high->feature_count, matrix_of({{1, 0}, {0, 0}}));
}

TEST(BernoulliNB, CertainFeatureCostsAFiniteFloor) {
  // alpha 0, feature 0 present in every row of class 0: p = 0, and a row
  // without it adds ln(1e-300) rather than -inf.
  const Matrix x = matrix_of({{1, 0}, {1, 1}, {0, 1}});
  const auto fitted = fit_bernoulli_nb({.alpha = 0.0}, x, std::vector<double>{0, 0, 1});
  ASSERT_TRUE(fitted.ok());
  EXPECT_EQ(fitted->feature_log_prob(0, 0), 0.0);
  const Matrix q = matrix_of({{0, 0}});
  const auto jll = fitted->joint_log_likelihood(q);
  ASSERT_TRUE(jll.ok());
  // Class 0: prior ln(2/3), feature 0 absent ln(1e-300), feature 1 (p = ln 0.5) absent ln 0.5.
  EXPECT_NEAR((*jll)(0, 0), std::log(2.0 / 3.0) + std::log(1e-300) + std::log(0.5), 1e-9);
  EXPECT_NEAR(std::log(1e-300), -690.7755278982137, 1e-9);
  // Class 1 never saw feature 0 (p = -inf): a row with it scores -inf there.
  const auto predicted = fitted->predict(matrix_of({{1, 0}}));
  ASSERT_TRUE(predicted.ok());
  EXPECT_EQ(*predicted, (std::vector<double>{0}));
}

TEST(NaiveBayes, ReadsStridedViews) {
  // The transposed view of a row-major buffer gives the same fit as the
  // matrix itself.
  const Matrix x = matrix_of({{1, 3, 0}, {2, 0, 4}, {0, 5, 1}, {6, 1, 0}});
  const Matrix xt = matrix_of({{1, 2, 0, 6}, {3, 0, 5, 1}, {0, 4, 1, 0}});
  const std::vector<double> y{0, 1, 0, 1};
  const auto direct = fit_multinomial_nb({}, x, y);
  const auto viewed = fit_multinomial_nb({}, xt.view().transposed(), y);
  ASSERT_TRUE(direct.ok() && viewed.ok());
  EXPECT_EQ(direct->feature_log_prob, viewed->feature_log_prob);
  const auto g1 = fit_gaussian_nb({}, x, y);
  const auto g2 = fit_gaussian_nb({}, xt.view().transposed(), y);
  ASSERT_TRUE(g1.ok() && g2.ok());
  EXPECT_EQ(g1->var, g2->var);
  EXPECT_EQ(*g1->predict(x), *g2->predict(xt.view().transposed()));
}

TEST(NaiveBayes, BlocksOfRowsScoreAsSingleRows) {
  // 21 rows span blocks of several rows and a partial last one; each row's
  // scores are the same as when it is scored alone.
  const Matrix x = testing::random_matrix(21, 5, 3);
  Matrix counts(21, 5);
  for (std::size_t i = 0; i < 21; ++i) {
    for (std::size_t j = 0; j < 5; ++j) counts(i, j) = std::floor(std::fabs(x(i, j)) * 3);
  }
  std::vector<double> y(21);
  for (std::size_t i = 0; i < 21; ++i) y[i] = static_cast<double>(i % 3);
  const auto m = fit_multinomial_nb({}, counts, y);
  const auto b = fit_bernoulli_nb({.binarize = 1.0}, counts, y);
  ASSERT_TRUE(m.ok() && b.ok());
  for (const FittedDiscreteNB* model : {&*m, &*b}) {
    const auto all = model->joint_log_likelihood(counts);
    ASSERT_TRUE(all.ok());
    for (std::size_t i = 0; i < 21; ++i) {
      Matrix one(1, 5);
      for (std::size_t j = 0; j < 5; ++j) one(0, j) = counts(i, j);
      const auto alone = model->joint_log_likelihood(one);
      ASSERT_TRUE(alone.ok());
      for (std::size_t c = 0; c < 3; ++c) EXPECT_EQ((*all)(i, c), (*alone)(0, c)) << i;
      double want = model->class_log_prior[0];
      for (std::size_t j = 0; j < 5; ++j) {
        const double v = model->bernoulli ? (counts(i, j) > 1.0 ? 1.0 : 0.0) : counts(i, j);
        const double p = model->feature_log_prob(0, j);
        want += model->bernoulli ? (1.0 - v) * std::log(std::max(1.0 - std::exp(p), 1e-300)) + p * v : v * p;
      }
      EXPECT_EQ((*all)(i, 0), want) << i;
    }
  }
}

}  // namespace
}  // namespace quorvel::ml::probabilistic
