// Every metric over 10^4 entries of awkward data: NaN, both infinities,
// long runs of ties, huge and tiny values. Each call must either answer or
// refuse with one of the documented errors; run under the sanitizers this
// also shows that no input reads or writes out of place.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "ml/core/rng.hpp"
#include "ml/metrics/metrics.hpp"

namespace quorvel::ml::metrics {
namespace {

using Values = std::vector<double>;
constexpr double kNan = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Fills n entries from a generator seeded with the given value. A first draw below 100 picks the
// source: under 3 gives NaN if allowed, under 60 gives a pool entry, and the rest are multiples of
// 1/8 from 0 to 4.875. With NaN switched off, the draws under 3 fall through to the pool.
Values awkward(std::uint64_t seed, std::size_t n, bool with_nan) {
  MlRng rng(seed);
  // 1.0 is listed twice, and 1.0 + 5e-11 lies within the 1e-10 tolerance used for matching a
  // positive label. The list also holds both zeros, both infinities, values near the overflow
  // limit and the smallest positive double.
  const double pool[] = {0.0, 1.0, 1.0, 0.5, -0.0, 2.0, kInf, -kInf, 1e308, -1e308, 5e-324, 1.0 + 5e-11, 3.0};
  Values v(n);
  for (auto& x : v) {
    const auto r = rng.below(100);
    if (with_nan && r < 3) {
      x = kNan;
    } else if (r < 60) {
      x = pool[rng.below(std::size(pool))];  // many ties
    } else {
      x = static_cast<double>(rng.below(40)) / 8.0;
    }
  }
  return v;
}

using Call = std::function<Result<double, MlError>(VectorView, VectorView)>;

// Brings every metric to one shape, two vectors in and a number or an error out, so that the test
// can loop over them. Metrics with an extra argument appear once per setting, wrapped in a lambda.
std::vector<std::pair<std::string, Call>> every_metric() {
  std::vector<std::pair<std::string, Call>> out{
      {"mse", mean_squared_error}, {"rmse", root_mean_squared_error}, {"mae", mean_absolute_error},
      {"median ae", median_absolute_error}, {"max error", max_error}, {"msle", mean_squared_log_error},
      {"mape", mean_absolute_percentage_error}, {"r2", r2_score}, {"explained variance", explained_variance_score},
      {"accuracy", accuracy_score}, {"zero one", zero_one_loss}, {"hamming", hamming_loss},
      {"precision", precision_score}, {"recall", recall_score}, {"f1", f1_score},
      {"matthews", matthews_corrcoef}, {"log loss", log_loss}, {"brier", brier_score_loss}, {"hinge", hinge_loss},
      {"roc auc", roc_auc_score}, {"average precision", average_precision_score},
  };
  for (Average a : {Average::Binary, Average::Micro, Average::Macro, Average::Weighted}) {
    // The setting is captured by value because the stored call outlives the loop variable.
    out.emplace_back("jaccard " + std::to_string(static_cast<int>(a)),
                     [a](VectorView t, VectorView p) { return jaccard_score(t, p, a); });
  }
  for (bool adjusted : {false, true}) {
    out.emplace_back(adjusted ? "balanced adjusted" : "balanced",
                     [adjusted](VectorView t, VectorView p) { return balanced_accuracy_score(t, p, adjusted); });
  }
  out.emplace_back("kappa", [](VectorView t, VectorView p) { return cohen_kappa_score(t, p); });
  // The predictions serve as the weights too, so the weights include negative, infinite and
  // sometimes NaN values.
  out.emplace_back("kappa weighted", [](VectorView t, VectorView p) { return cohen_kappa_score(t, p, p); });
  // The matrix is reduced to the sum of its counts to fit the common shape. The return type is
  // spelled out because the body returns either an error, through the macro, or a plain double.
  out.emplace_back("confusion", [](VectorView t, VectorView p) -> Result<double, MlError> {
    QV_TRY_ASSIGN(const CountMatrix m, confusion_matrix(t, p));
    double total = 0;
    for (auto c : m.counts) total += static_cast<double>(c);
    return total;
  });
  out.emplace_back("auc", [](VectorView t, VectorView p) { return auc(t, p); });
  return out;
}

TEST(MetricsReliability, AwkwardDataIsAnsweredOrRefused) {
  constexpr std::size_t n = 10'000;
  for (bool with_nan : {true, false}) {
    const Values t = awkward(1, n, with_nan);
    const Values p = awkward(2, n, with_nan);
    for (const auto& [name, call] : every_metric()) {
      SCOPED_TRACE(name + (with_nan ? " with NaN" : " without NaN"));
      // The second pass swaps the arguments, so each array serves once as truth and once as
      // prediction.
      for (int pass = 0; pass < 2; ++pass) {
        auto r = pass == 0 ? call(t, p) : call(p, t);
        // An answer of any value is accepted, NaN and infinity included. Only refusals are
        // examined further.
        if (r.ok()) continue;
        const auto kind = r.error().kind();
        EXPECT_TRUE(kind == MlError::Kind::InvalidInput) << r.error().to_string();
        if (!with_nan) {
          // Without NaN only the log metric's sign rule may refuse.
          EXPECT_NE(r.error().to_string().find("non-negative"), std::string::npos) << r.error().to_string();
        }
      }
    }
  }
  // The curves on tie-heavy data without NaN answer, and the confusion
  // matrix counts every pair.
  const Values t = awkward(3, n, false);
  Values s = awkward(4, n, false);
  MlRng fine(5);
  // Every even index gets a fresh value in [0, 1), as the divisor is 2^32 and the draw is at most
  // 2^32 - 1. The odd indices keep their ties and infinities, so the curves meet distinct and tied
  // scores together.
  for (std::size_t i = 0; i < n; i += 2) s[i] = static_cast<double>(fine.next_u32()) / 4294967296.0;
  Values labels(n);
  // Every seventh label is positive, 1429 of the 10,000, so both classes are present and the ROC
  // curve has no reason to refuse.
  for (std::size_t i = 0; i < n; ++i) labels[i] = i % 7 == 0 ? 1.0 : 0.0;
  auto roc = roc_curve(labels, s, 1.0);
  ASSERT_TRUE(roc.ok());
  EXPECT_EQ(roc->fpr.size(), roc->thresholds.size());
  EXPECT_EQ(roc->fpr.back(), 1.0);
  auto pr = precision_recall_curve(labels, s);
  ASSERT_TRUE(pr.ok());
  // One point per sample plus the starting point, however many scores are tied.
  EXPECT_EQ(pr->precision.size(), n + 1);
  auto cm = confusion_matrix(t, awkward(6, n, false));
  ASSERT_TRUE(cm.ok());
  // The counts are summed as integers and must give exactly n, so no pair is dropped or counted
  // twice, even when its labels are infinite.
  std::int64_t total = 0;
  for (auto c : cm->counts) total += c;
  EXPECT_EQ(total, static_cast<std::int64_t>(n));
}

}  // namespace
}  // namespace quorvel::ml::metrics
