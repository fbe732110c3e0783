// SelectKBest: the k features of highest univariate score (f_classif, the
// one-way ANOVA F over the classes; f_regression, the F of each feature's
// correlation with y; chi2, the chi-square of each feature's per-class sums
// against the class shares of its total), with their F or chi-square tail
// p-values.
//
// Checks in order: k (>= 1, <= n_features), then the score function's:
// f_classif and f_regression take X through check_finite and y through
// check_target (a NaN or infinity would otherwise give a silent p-value of
// 1 or an infinite score); chi2 runs its own non-negativity check of X
// first. Scores are ranked highest first, NaN last, ties by lower index.
// Classes are y truncated toward zero (1.0 and 1.7 are one class).
// transform refuses an X narrower than a kept index.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "common/result.hpp"
#include "ml/core/matrix.hpp"
#include "ml/core/ml_error.hpp"

namespace quorvel::ml::decomposition {

enum class ScoreFunc : std::uint8_t { FClassif = 0, FRegression = 1, Chi2 = 2 };

struct FeatureScores {
  std::vector<double> scores;
  std::vector<double> pvalues;
};

Result<FeatureScores, MlError> f_classif(MatrixView x, VectorView y);
Result<FeatureScores, MlError> f_regression(MatrixView x, VectorView y);
Result<FeatureScores, MlError> chi2(MatrixView x, VectorView y);
// P(F(d1, d2) > f) and P(chi-square(df) > s).
double f_distribution_sf(double f, double d1, double d2);
double chi2_distribution_sf(double s, double df);
double ln_gamma(double x);

struct FittedSelectKBest {
  std::vector<std::size_t> selected;  // ascending
  std::vector<double> scores;
  std::vector<double> pvalues;
  std::size_t n_features = 0;
};

struct SelectKBest {
  std::int64_t k = 10;
  ScoreFunc score_func = ScoreFunc::FClassif;

  static Result<FittedSelectKBest, MlError> fit(const SelectKBest& config, MatrixView x, VectorView y);
  static Result<Matrix, MlError> transform(const FittedSelectKBest& fitted, MatrixView x);
};

}  // namespace quorvel::ml::decomposition
