/*
 * Scores the columns of X one at a time against y and keeps the k best. The score functions each
 * reduce a column to one statistic and pass it to the F or chi-square tail, which are built on
 * ln_gamma and on a series or continued fraction. SelectKBest::fit validates k, scores, and ranks
 * by score alone; the p-values are only carried along in the fitted record. transform then copies
 * the kept columns.
 */
#include "ml/decomposition/feature_selection.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <numeric>
#include <string>

#include "ml/core/checks.hpp"
#include "ml/decomposition/frame.hpp"
#include "ml/decomposition/lda.hpp"

namespace quorvel::ml::decomposition {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

// The rows of each class key (y truncated toward zero), keys ascending.
std::map<std::int64_t, std::vector<std::size_t>> classes_of(VectorView y) {
  std::map<std::int64_t, std::vector<std::size_t>> classes;
  // Row numbers are appended in ascending order, so each class lists its rows in the order of X.
  // Truncation puts -0.5 and 0.5 both under key 0.
  for (std::size_t i = 0; i < y.size(); ++i) classes[saturating_to_int64(y[i])].push_back(i);
  return classes;
}

// The modified Lentz clamp.
double clamp_tiny(double v) { return std::fabs(v) < 1e-30 ? 1e-30 : v; }

// The continued fraction of the regularised incomplete beta function
// I_x(a, b) by the modified Lentz method (at most 200 steps, done at a
// relative change below 1e-14).
double beta_fraction(double a, double b, double x) {
  double c = 1.0;
  // The first denominator is handled before the loop, so d and h start from it and c from 1.
  double d = 1.0 / clamp_tiny(1 - (a + b) * x / (a + 1));
  double h = d;
  for (int m = 1; m <= 200; ++m) {
    const double dm = m;
    // Each pass applies two coefficients, the even one here and the odd one below, and tests
    // convergence after the second. For a whole b up to 200 the even coefficient is zero at m = b;
    // d and c fall back to 1, the next delta is 1 and the loop ends there.
    double alpha = dm * (b - dm) * x / ((a + 2 * dm - 1) * (a + 2 * dm));
    d = 1.0 / clamp_tiny(1 + alpha * d);
    c = clamp_tiny(1 + alpha / c);
    h *= d * c;
    alpha = -(a + dm) * (a + b + dm) * x / ((a + 2 * dm) * (a + 2 * dm + 1));
    d = 1.0 / clamp_tiny(1 + alpha * d);
    c = clamp_tiny(1 + alpha / c);
    const double delta = d * c;
    h *= delta;
    if (std::fabs(delta - 1) < 1e-14) break;
  }
  return h;
}

}  // namespace

// Lanczos's approximation of ln Γ(x), summed in logarithms because Γ itself overflows a double a
// little above 171.
double ln_gamma(double x) {
  constexpr double kPi = 3.141592653589793;
  // The reflection Γ(x)·Γ(1 - x) = π / sin(πx) moves small arguments to 1 - x, which is above 0.5,
  // so the recursion goes one level deep.
  if (x < 0.5) return std::log(kPi / std::sin(kPi * x)) - ln_gamma(1 - x);
  static constexpr double c[9] = {0.9999999999998099,     676.5203681218851,     -1259.1392167224028,
                                  771.3234287776531,      -176.6150291621406,    12.507343278686905,
                                  -0.13857109526572012,   9.984369578019572e-06, 1.5056327351493116e-07};
  const double z = x - 1;
  const double t = z + 7.5;
  double a = c[0];
  for (int i = 1; i <= 8; ++i) a += c[i] / (z + i);
  return std::log(a) + (z + 0.5) * std::log(t) + 0.9189385332046727 - t;
}

// The upper tail of F equals I_x(d2/2, d1/2) at x = d2 / (d1·f + d2), so a large f means a small x
// and a small p-value. With f = 1 and d1 = d2 = 2, x is 0.5, a and b are 1, front is 0.25 and the
// fraction is 2, giving 1 - 0.25·2 = 0.5.
double f_distribution_sf(double f, double d1, double d2) {
  // The negated comparison also catches NaN, which gives 1 like a zero score; positive infinity
  // gives 0.
  if (!(f > 0) || !std::isfinite(f)) return std::isinf(f) ? 0.0 : 1.0;
  const double x = d2 / (d1 * f + d2);
  if (x <= 0) return 0.0;
  if (x >= 1) return 1.0;
  const double a = d2 / 2;
  const double b = d1 / 2;
  // Worked out in logarithms so that large degrees of freedom do not overflow the gamma terms.
  // Swapping a with b and x with 1 - x leaves this factor unchanged, which is why both branches
  // below can use it.
  const double front = std::exp(b * std::log(1 - x) + a * std::log(x) - (ln_gamma(a) + ln_gamma(b) - ln_gamma(a + b)));
  // The continued fraction converges only below (a + 1) / (a + b + 2);
  // above it (a large d2 with a small F: most f_regression features) it is
  // taken for the mirrored I_{1-x}(b, a) and subtracted from 1.
  const double v = x < (a + 1) / (a + b + 2) ? (front / a) * beta_fraction(a, b, x)
                                             : 1.0 - (front / b) * beta_fraction(b, a, 1 - x);
  // NaN is returned before the clamp because std::max(0.0, v) would turn it into 0, the strongest
  // possible p-value.
  return std::isnan(v) ? v : std::min(1.0, std::max(0.0, v));
}

// Uses the regularised incomplete gamma function with a = df/2 and x = s/2: a series for the lower
// tail when x < a + 1, a continued fraction for the upper tail otherwise, each where it converges
// quickly. For df = 2 and s = 2, a and x are 1, the series sums to e - 1, p is (e - 1)/e, about
// 0.632, and the result is about 0.368.
double chi2_distribution_sf(double s, double df) {
  if (!(s > 0) || !std::isfinite(s)) return std::isinf(s) ? 0.0 : 1.0;
  const double a = df / 2;
  const double x = s / 2;
  if (x <= 0) return 1.0;
  if (x < a + 1) {
    double term = 1 / a;
    double sum = term;
    for (int n = 1; n <= 200; ++n) {
      term = term * x / (a + n);
      sum += term;
      if (std::fabs(term) < std::fabs(sum) * 1e-14) break;
    }
    const double p = sum * std::exp(a * std::log(x) - x - ln_gamma(a));
    return 1 - std::min(1.0, std::max(0.0, p));
  }
  // In this branch x is at least a + 1, so b starts at 2 or more and 1 / b is finite.
  double b = x + 1 - a;
  // The modified Lentz start: a huge c stands in for division by a zero numerator, so the first
  // alpha / c hardly counts.
  double c = 1 / 1e-30;
  double d = 1 / b;
  double h = d;
  for (int n = 1; n <= 200; ++n) {
    const double alpha = -n * (n - a);
    b += 2;
    d = 1.0 / clamp_tiny(alpha * d + b);
    c = clamp_tiny(b + alpha / c);
    const double delta = d * c;
    h *= delta;
    if (std::fabs(delta - 1) < 1e-14) break;
  }
  const double q = h * std::exp(a * std::log(x) - x - ln_gamma(a));
  return std::min(1.0, std::max(0.0, q));
}

Result<FeatureScores, MlError> f_classif(MatrixView x, VectorView y) {
  QV_TRY(check_consistent_length(x, y));
  const auto classes = classes_of(y);
  if (classes.size() < 2) return Err(MlError::invalid_input("f_classif requires at least 2 classes"));
  const std::size_t n = x.rows();
  const std::size_t p = x.cols();
  const std::size_t g = classes.size();
  // Each row's class position; every sum below runs over the rows in row
  // order, row by row (so X is read along its rows), which is each
  // feature's and each class's row order too.
  std::vector<std::size_t> class_of(n);
  std::vector<double> class_size;
  for (const auto& [key, rows] : classes) {
    // The current size of class_size is this class's position, so the push_back has to follow this
    // loop.
    for (std::size_t i : rows) class_of[i] = class_size.size();
    class_size.push_back(static_cast<double>(rows.size()));
  }
  std::vector<double> total(p, 0.0);
  std::vector<double> class_sum(g * p, 0.0);
  for (std::size_t i = 0; i < n; ++i) {
    double* sum = class_sum.data() + class_of[i] * p;
    for (std::size_t j = 0; j < p; ++j) {
      const double v = x(i, j);
      total[j] += v;
      sum[j] += v;
    }
  }
  std::vector<double> class_mean(g * p);
  for (std::size_t c = 0; c < g; ++c) {
    for (std::size_t j = 0; j < p; ++j) class_mean[c * p + j] = class_sum[c * p + j] / class_size[c];
  }
  // SSW per class, then summed over the classes in key order.
  std::vector<double> class_ssw(g * p, 0.0);
  for (std::size_t i = 0; i < n; ++i) {
    const double* mean = class_mean.data() + class_of[i] * p;
    double* ssw = class_ssw.data() + class_of[i] * p;
    for (std::size_t j = 0; j < p; ++j) {
      const double d = x(i, j) - mean[j];
      ssw[j] += d * d;
    }
  }
  // The g class means leave g - 1 degrees of freedom between classes and n - g within them; the
  // second is 0 when each row is its own class, a case handled apart below.
  const double df_between = static_cast<double>(g) - 1;
  const double df_within = static_cast<double>(n) - static_cast<double>(g);
  FeatureScores out{std::vector<double>(p), std::vector<double>(p)};
  for (std::size_t j = 0; j < p; ++j) {
    const double mean = total[j] / static_cast<double>(n);
    double ssb = 0.0, ssw = 0.0;
    for (std::size_t c = 0; c < g; ++c) {
      const double mc = class_mean[c * p + j];
      ssb += class_size[c] * (mc - mean) * (mc - mean);
      ssw += class_ssw[c * p + j];
    }
    // With no spread inside the classes the ratio would divide by zero. A column whose class means
    // differ then separates the classes perfectly and scores infinity with p-value 0; a constant
    // one scores 0 with p-value 1.
    if (n == g || ssw == 0) {
      out.scores[j] = ssb > 0 ? kInf : 0.0;
      out.pvalues[j] = ssb > 0 ? 0.0 : 1.0;
    } else {
      // Values 1, 3 in one class and 5, 7 in the other have class means 2 and 6 around 4: ssb =
      // 16, ssw = 4, so F = (16 / 1) / (4 / 2) = 8.
      out.scores[j] = (ssb / df_between) / (ssw / df_within);
      out.pvalues[j] = f_distribution_sf(out.scores[j], df_between, df_within);
    }
  }
  return out;
}

Result<FeatureScores, MlError> f_regression(MatrixView x, VectorView y) {
  QV_TRY(check_consistent_length(x, y));
  const std::size_t n = x.rows();
  const std::size_t p = x.cols();
  // The F below has n - 2 degrees of freedom, which must be at least 1.
  if (n < 3) return Err(MlError::invalid_input("f_regression requires at least 3 samples"));
  double ysum = 0.0;
  for (std::size_t i = 0; i < n; ++i) ysum += y[i];
  const double ymean = ysum / static_cast<double>(n);
  std::vector<double> yc(n);
  double syy = 0.0;
  for (std::size_t i = 0; i < n; ++i) {
    yc[i] = y[i] - ymean;
    syy += yc[i] * yc[i];
  }
  FeatureScores out{std::vector<double>(p, 0.0), std::vector<double>(p, 1.0)};
  // A constant y correlates with nothing, so the preset score 0 and p-value 1 stand for all
  // columns; a constant column keeps them in the same way further down.
  if (syy == 0) return out;
  // Column sums, then the centred products, each over the rows in row
  // order, read row by row.
  std::vector<double> mean(p, 0.0);
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t j = 0; j < p; ++j) mean[j] += x(i, j);
  }
  for (double& m : mean) m /= static_cast<double>(n);
  std::vector<double> sxx(p, 0.0), sxy(p, 0.0);
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t j = 0; j < p; ++j) {
      const double d = x(i, j) - mean[j];
      sxx[j] += d * d;
      sxy[j] += d * yc[i];
    }
  }
  for (std::size_t j = 0; j < p; ++j) {
    if (sxx[j] == 0) continue;
    const double r = sxy[j] / std::sqrt(syy * sxx[j]);
    const double rest = 1 - r * r;
    // F = r² / (1 - r²) · (n - 2): r = 0.5 with n = 5 gives 0.25 / 0.75 · 3 = 1. The floor keeps a
    // perfect correlation finite, and also covers an r² that rounding has pushed just past 1,
    // where the score would turn negative.
    const double f = r * r / (rest > 1e-15 ? rest : 1e-15) * (static_cast<double>(n) - 2);
    out.scores[j] = f;
    out.pvalues[j] = f_distribution_sf(f, 1, static_cast<double>(n) - 2);
  }
  return out;
}

Result<FeatureScores, MlError> chi2(MatrixView x, VectorView y) {
  QV_TRY(check_consistent_length(x, y));
  QV_TRY(check_non_negative(x, "chi2 input"));
  const auto classes = classes_of(y);
  const std::size_t p = x.cols();
  // Column j's sum within each class against what the class's share of the
  // rows would hold of the column's total: a statistic of the column and y
  // alone, so a constant column scores 0 whatever the other columns hold.
  std::vector<std::vector<double>> observed;
  std::vector<double> feature_total(p, 0.0);
  std::vector<double> class_share;
  const double n = static_cast<double>(x.rows());
  for (const auto& [key, rows] : classes) {
    std::vector<double> sums(p, 0.0);
    for (std::size_t i : rows) {
      for (std::size_t j = 0; j < p; ++j) sums[j] += x(i, j);
    }
    for (std::size_t j = 0; j < p; ++j) feature_total[j] += sums[j];
    observed.push_back(std::move(sums));
    // A single class is accepted: its share is 1, observed equals expected, and the columns score
    // 0 with p-value 1.
    class_share.push_back(static_cast<double>(rows.size()) / n);
  }
  FeatureScores out{std::vector<double>(p, 0.0), std::vector<double>(p)};
  const double df = static_cast<double>(classes.size()) - 1;
  for (std::size_t j = 0; j < p; ++j) {
    double score = 0.0;
    for (std::size_t c = 0; c < observed.size(); ++c) {
      // Classes of 3 and 1 rows have shares 0.75 and 0.25, so a column total of 8 is expected to
      // split 6 and 2. Observed sums of 4 and 4 then score 4/6 + 4/2, about 2.67.
      const double expected = class_share[c] * feature_total[j];
      // A column of zeros expects 0 in each class; skipping avoids 0 / 0 and leaves its score at
      // 0.
      if (!(expected > 0)) continue;
      score += (observed[c][j] - expected) * (observed[c][j] - expected) / expected;
    }
    out.scores[j] = score;
    out.pvalues[j] = chi2_distribution_sf(score, df);
  }
  return out;
}

Result<FittedSelectKBest, MlError> SelectKBest::fit(const SelectKBest& config, MatrixView x, VectorView y) {
  QV_TRY_ASSIGN(const std::size_t k, positive_count("k", config.k));
  const std::size_t p = x.cols();
  if (k > p) {
    return Err(MlError::invalid_parameter("k", "must be <= n_features (" + std::to_string(p) + "), got " +
                                                   std::to_string(k)));
  }
  FeatureScores scored;
  if (config.score_func == ScoreFunc::Chi2) {
    QV_TRY_ASSIGN(scored, chi2(x, y));
  } else {
    QV_TRY(check_finite(x));
    QV_TRY(check_target(y));
    if (config.score_func == ScoreFunc::FClassif) {
      QV_TRY_ASSIGN(scored, f_classif(x, y));
    } else {
      QV_TRY_ASSIGN(scored, f_regression(x, y));
    }
  }
  std::vector<std::size_t> order(p);
  std::iota(order.begin(), order.end(), std::size_t{0});
  const std::vector<double>& s = scored.scores;
  // Highest first, NaN after every number, ties in index order.
  std::stable_sort(order.begin(), order.end(), [&s](std::size_t a, std::size_t b) { return nan_last_less(-s[a], -s[b]); });
  FittedSelectKBest fitted;
  // Scores 3, NaN, 9, 3 rank as columns 2, 0, 3, 1, so k = 2 takes 2 and 0, stored as 0, 2. The
  // second sort drops the rank but lets transform keep X's column order; scores and pvalues stay
  // indexed by original column.
  fitted.selected.assign(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(k));
  std::sort(fitted.selected.begin(), fitted.selected.end());
  // The sort reads scored.scores through s, so the move may only happen after it.
  fitted.scores = std::move(scored.scores);
  fitted.pvalues = std::move(scored.pvalues);
  fitted.n_features = p;
  return fitted;
}

Result<Matrix, MlError> SelectKBest::transform(const FittedSelectKBest& fitted, MatrixView x) {
  // Only the kept indices are tested, not the exact width: with columns 0 and 2 kept, an X of
  // three columns passes even if the fit saw ten.
  for (std::size_t c : fitted.selected) {
    if (c >= x.cols()) {
      return Err(MlError::dimension_mismatch(std::to_string(fitted.n_features) + " features",
                                             std::to_string(x.cols()) + " features"));
    }
  }
  // The output size is checked before the matrix is allocated.
  QV_TRY(check_dense_size(x.rows(), fitted.selected.size()));
  Matrix out(x.rows(), fitted.selected.size());
  for (std::size_t i = 0; i < x.rows(); ++i) {
    for (std::size_t c = 0; c < fitted.selected.size(); ++c) out(i, c) = x(i, fitted.selected[c]);
  }
  return out;
}

}  // namespace quorvel::ml::decomposition
