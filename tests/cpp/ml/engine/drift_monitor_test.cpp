/*
 * Checks drift detection from the binning of one column up to the monitor's state over its
 * lifetime. A monitor is created from a reference matrix and names; check then compares a batch
 * with it column by column, by PSI over the reference's bins and by the KS statistic, and appends
 * the report to a bounded history. Predictions have a separate reference, which must be set before
 * they can be checked. Consecutive integers serve as data, so most expected figures can be worked
 * out by hand.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <numeric>
#include <string>
#include <vector>

#include "common/log.hpp"
#include "ml/engine/drift/drift_monitor.hpp"

namespace quorvel::ml::engine {
namespace {

namespace log = common::log;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// A column-per-feature table as a row-major matrix.
Matrix matrix_of(const std::vector<std::vector<double>>& columns, std::size_t rows) {
  Matrix m(rows, columns.size());
  for (std::size_t c = 0; c < columns.size(); ++c)
    for (std::size_t r = 0; r < rows; ++r) m(r, c) = columns[c][r];
  return m;
}

std::vector<double> range(double from, std::size_t n) {
  std::vector<double> v(n);
  std::iota(v.begin(), v.end(), from);
  return v;
}

DriftMonitor monitor_of(const Matrix& reference, std::vector<std::string> names, DriftConfig config = {}) {
  auto m = DriftMonitor::create(reference, std::move(names), config);
  // ASSERT_TRUE returns without a value and so cannot be used in a function that returns one.
  EXPECT_TRUE(m) << (m ? "" : m.error().to_string());
  return std::move(m).value();
}

// Success becomes "ok", so tables of expected errors can also list inputs that must be accepted.
std::string error_of(const auto& result) { return result ? std::string("ok") : result.error().to_string(); }

TEST(DriftMonitor, ShiftedBatchGivesKnownPsiAndKs) {
  const Matrix reference = matrix_of({range(0, 100)}, 100);
  DriftMonitor monitor = monitor_of(reference, {"x"});

  auto far = monitor.check(matrix_of({range(50, 100)}, 100));
  ASSERT_TRUE(far) << error_of(far);
  const FeatureDrift& f = far->features.at("x");
  // Ten bins hold 10 reference values each. The batch 50..149 leaves the lower five empty and puts
  // 60 values into the last, which adds (0.6 - 0.1) ln 6 = 0.896. The other 10.36 comes from the
  // empty bins, whose share must be raised above zero, or the logarithm would make the PSI
  // infinite.
  EXPECT_NEAR(f.psi, 11.2575126427, 1e-9);
  // Just below 50 half of the reference has been passed and nothing of the batch, which is the
  // widest gap.
  EXPECT_DOUBLE_EQ(f.ks_statistic, 0.5);
  // Compared as a ratio, because an absolute tolerance would accept nearly any tiny p-value, even
  // 0.
  EXPECT_NEAR(f.ks_p_value / 1.05534455e-11, 1.0, 1e-6);
  EXPECT_TRUE(f.drifted);
  EXPECT_TRUE(far->overall_drifted);
  EXPECT_FALSE(far->prediction_drift);

  auto near = monitor.check(matrix_of({range(5, 100)}, 100));
  ASSERT_TRUE(near) << error_of(near);
  const FeatureDrift& g = near->features.at("x");
  EXPECT_NEAR(g.ks_statistic, 0.05, 1e-12);
  // Only the outer bins change: the first falls from 10 values to 5 and the last grows from 10 to
  // 15. That gives 0.05 ln 2 + 0.05 ln 1.5 = 0.0347 + 0.0203 = 0.0549.
  EXPECT_NEAR(g.psi, 0.0549306144, 1e-9);
  // The series ends on a term's magnitude: the first negative term must not
  // end it (that would leave p = 2 exp(-2 l^2) clamped to 1).
  EXPECT_NEAR(g.ks_p_value, 0.9994802342883593, 1e-12);
  EXPECT_FALSE(g.drifted);

  auto same = monitor.check(reference);
  ASSERT_TRUE(same);
  // Exact comparison is intended: equal shares have a logarithm of 0, so no rounding error can
  // build up.
  EXPECT_EQ(same->features.at("x").psi, 0.0);
  EXPECT_EQ(same->features.at("x").ks_statistic, 0.0);
  EXPECT_EQ(same->features.at("x").ks_p_value, 1.0);
  EXPECT_FALSE(same->overall_drifted);
  EXPECT_EQ(monitor.history().size(), 3u);
}

TEST(DriftMonitor, ReferenceBinning) {
  // 0..10 in 10 bins: inner edges at 1, 2, ..., 9.
  const FeatureReference r = build_feature_reference(range(0, 11), 10);
  ASSERT_EQ(r.bin_edges.size(), 11u);
  EXPECT_EQ(r.bin_edges.front(), 0.0);
  // The last edge lies just above the maximum, so 10 itself falls inside the last bin.
  EXPECT_EQ(r.bin_edges.back(), 10.0 + 2.220446049250313e-15);
  // 0 and 1 in bin 0 (1 is on an inner edge: the lower bin), then one each.
  EXPECT_EQ(r.bin_counts, (std::vector<std::uint64_t>{2, 1, 1, 1, 1, 1, 1, 1, 1, 1}));
  // Values outside the edges are not dropped but go to the outer bins: -50 joins the first, 1e9
  // the last. The value 2 sits on an edge and takes the lower bin, while 2.5 goes to the next.
  EXPECT_EQ(count_into_bins(std::vector<double>{-50, 2, 2.5, 10, 1e9}, r.bin_edges),
            (std::vector<std::uint64_t>{1, 1, 1, 0, 0, 0, 0, 0, 0, 2}));

  // The one-pass count of sorted values agrees with the binary search, also
  // on edges, below the first and above the last.
  const std::vector<double> sorted = {-50, 0, 1, 1, 1.5, 2, 9, 9.5, 10, 10, 11, 1e9};
  EXPECT_EQ(count_sorted_into_bins(sorted, r.bin_edges), count_into_bins(sorted, r.bin_edges));
  // The first bin takes -50, 0, 1 and 1, the second 1.5 and 2. The 9 lies on an edge and stays in
  // the ninth bin, and the five values from 9.5 upward fill the last.
  EXPECT_EQ(count_sorted_into_bins(sorted, r.bin_edges),
            (std::vector<std::uint64_t>{4, 2, 0, 0, 0, 0, 0, 0, 1, 5}));

  // A constant column has no width to divide, so the range is widened by 1 on both sides: 4 gives
  // 3..5 in four bins of 0.5. The values sit on the edge at 4 and are counted in the lower bin.
  const FeatureReference constant = build_feature_reference({4, 4, 4}, 4);
  EXPECT_EQ(constant.bin_edges, (std::vector<double>{3, 3.5, 4, 4.5, 5}));
  EXPECT_EQ(constant.bin_counts, (std::vector<std::uint64_t>{0, 3, 0, 0}));
  EXPECT_EQ(constant.sorted_values, (std::vector<double>{4, 4, 4}));

  const FeatureReference unsorted = build_feature_reference({3, 1, 2}, 1);
  EXPECT_EQ(unsorted.sorted_values, (std::vector<double>{1, 2, 3}));
  EXPECT_EQ(unsorted.bin_counts, (std::vector<std::uint64_t>{3}));
}

TEST(DriftMonitor, ConstantAndOneRowReferences) {
  // The batch may have another size than the reference, since shares are compared and not counts.
  DriftMonitor one = monitor_of(matrix_of({{7.0}}, 1), {"x"});
  auto same = one.check(matrix_of({{7.0, 7.0}}, 2));
  ASSERT_TRUE(same) << error_of(same);
  EXPECT_FALSE(same->overall_drifted);
  EXPECT_EQ(same->features.at("x").ks_statistic, 0.0);
}

TEST(DriftMonitor, RefusalsNameTheFirstFault) {
  const Matrix three = matrix_of({range(0, 5), range(0, 5), range(0, 5)}, 5);
  const Matrix no_rows(0, 1);
  struct Case {
    const Matrix* reference;
    std::vector<std::string> names;
    DriftConfig config;
    std::string error;
  };
  auto cfg = [](double psi, double ks, std::size_t bins) { return DriftConfig{psi, ks, bins, 100}; };
  const std::string psi_text = "invalid input: psi_threshold must be a finite positive number";
  const std::string ks_text = "invalid input: ks_threshold must be in the range (0, 1)";
  // Several rows have more than one fault and so pin the order of the checks: no rows comes before
  // a wrong number of names, and the bin limit before the PSI threshold. Both thresholds exclude
  // their bounds, as 0 and 1 are refused for KS but 0.999 is accepted.
  const std::vector<Case> cases = {
      {&no_rows, {"a", "b"}, {}, "invalid input: reference data must have at least one row"},
      {&three, {"a", "b"}, {}, "dimension mismatch: expected 3 features, got 2 feature names"},
      {&three, {"a", "b", "c"}, cfg(0.2, 0.05, 0), "invalid input: num_bins must be at least 1"},
      // A bin count past the cap is refused before anything is sized by it.
      {&three, {"a", "b", "c"}, cfg(0.2, 0.05, kMaxDriftBins + 1), "invalid input: num_bins must be at most 16777216"},
      {&three, {"a", "b", "c"}, cfg(0.2, 0.05, SIZE_MAX), "invalid input: num_bins must be at most 16777216"},
      {&three, {"a", "b", "c"}, cfg(0, 0.05, SIZE_MAX), "invalid input: num_bins must be at most 16777216"},
      {&three, {"a", "b", "c"}, cfg(0, 0.05, 10), psi_text},
      {&three, {"a", "b", "c"}, cfg(-1, 0.05, 10), psi_text},
      {&three, {"a", "b", "c"}, cfg(kNaN, 0.05, 10), psi_text},
      {&three, {"a", "b", "c"}, cfg(kInf, 0.05, 10), psi_text},
      {&three, {"a", "b", "c"}, cfg(0.2, 0, 10), ks_text},
      {&three, {"a", "b", "c"}, cfg(0.2, 1, 10), ks_text},
      {&three, {"a", "b", "c"}, cfg(0.2, kNaN, 10), ks_text},
      {&three, {"a", "b", "c"}, cfg(0.2, 0.999, 10), "ok"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_of(DriftMonitor::create(*c.reference, c.names, c.config)), c.error);

  Matrix with_nan = three;
  with_nan(2, 1) = kNaN;
  EXPECT_EQ(error_of(DriftMonitor::create(with_nan, {"a", "b", "c"})),
            "invalid input: input contains NaN — preprocess with imputation or removal");
  Matrix with_inf = three;
  // Negative infinity must be caught like positive infinity.
  with_inf(0, 0) = -kInf;
  EXPECT_EQ(error_of(DriftMonitor::create(with_inf, {"a", "b", "c"})),
            "invalid input: input contains Inf — scale or clip extreme values");
}

TEST(DriftMonitor, FailedCheckLeavesHistoryAlone) {
  DriftMonitor monitor = monitor_of(matrix_of({range(0, 10), range(0, 10)}, 10), {"a", "b"});
  ASSERT_TRUE(monitor.check(matrix_of({range(0, 10), range(0, 10)}, 10)));
  // This batch also has the wrong number of columns, but the missing rows are reported first.
  EXPECT_EQ(error_of(monitor.check(Matrix(0, 5))), "invalid input: current data must have at least one row");
  EXPECT_EQ(error_of(monitor.check(Matrix(3, 3))), "dimension mismatch: expected 2 columns, got 3 columns");

  // A large batch with one NaN near its end is refused whole.
  constexpr std::size_t kRows = 100000;
  Matrix big(kRows, 2);
  // The values repeat the reference range 0..9, so the NaN placed below is the only fault in the
  // batch.
  for (std::size_t r = 0; r < kRows; ++r) big(r, 0) = big(r, 1) = static_cast<double>(r % 10);
  big(kRows - 1, 1) = kNaN;
  EXPECT_EQ(error_of(monitor.check(big)),
            "invalid input: input contains NaN — preprocess with imputation or removal");
  EXPECT_EQ(monitor.history().size(), 1u);
}

TEST(DriftMonitor, HistoryIsBoundedByTheWindow) {
  const Matrix reference = matrix_of({range(0, 10)}, 10);
  // A window of 0 keeps no reports, yet check still returns its result.
  for (const std::size_t window : {0u, 1u, 3u}) {
    DriftMonitor monitor = monitor_of(reference, {"x"}, DriftConfig{0.2, 0.05, 10, window});
    for (int i = 0; i < 5; ++i) {
      auto r = monitor.check(matrix_of({range(static_cast<double>(i), 10)}, 10));
      ASSERT_TRUE(r) << error_of(r);
    }
    ASSERT_EQ(monitor.history().size(), window);
    // Oldest first, the latest last: shifts 5 - window .. 4.
    for (std::size_t k = 0; k < window; ++k) {
      // Of the shifts 0..4 a window of 3 keeps 2, 3 and 4. Moving ten consecutive integers by s
      // opens a gap of s / 10 between the distributions, so the KS statistic tells which check a
      // kept report came from.
      const double shift = static_cast<double>(5 - window + k);
      EXPECT_NEAR(monitor.history()[k].features.at("x").ks_statistic, shift / 10.0, 1e-12) << window;
    }
  }
}

TEST(DriftMonitor, PredictionReferenceLifecycle) {
  DriftMonitor monitor = monitor_of(matrix_of({range(0, 10)}, 10), {"x"});
  const std::vector<double> preds = range(0, 100);
  EXPECT_EQ(error_of(monitor.check_predictions(preds)),
            "invalid input: no reference prediction distribution set — call set_prediction_reference first");
  // No reference is set yet either, so this shows that emptiness is tested first.
  EXPECT_EQ(error_of(monitor.check_predictions(std::vector<double>{})),
            "invalid input: predictions array must not be empty");
  EXPECT_EQ(error_of(monitor.set_prediction_reference(std::vector<double>{})),
            "invalid input: prediction reference must have at least one value");
  EXPECT_EQ(error_of(monitor.set_prediction_reference(std::vector<double>{1, kNaN})),
            "invalid input: input contains NaN — preprocess with imputation or removal");
  // Neither refused call above may leave a partly set reference behind.
  EXPECT_FALSE(monitor.prediction_reference());
  ASSERT_TRUE(monitor.set_prediction_reference(preds));

  auto sink = log::CaptureSink::install();
  auto shifted = monitor.check_predictions(range(50, 100));
  ASSERT_TRUE(shifted) << error_of(shifted);
  EXPECT_EQ(shifted->feature_name, "predictions");
  EXPECT_DOUBLE_EQ(shifted->ks_statistic, 0.5);
  EXPECT_TRUE(shifted->drifted);
  EXPECT_EQ(sink->find("drift_monitor.prediction_drifted").size(), 1u);
  EXPECT_EQ(error_of(monitor.check_predictions(std::vector<double>{1, kInf})),
            "invalid input: input contains Inf — scale or clip extreme values");
  // Prediction checks, whether they succeed or fail, are not entered in the history.
  EXPECT_TRUE(monitor.history().empty());

  ASSERT_TRUE(monitor.check(matrix_of({range(0, 10)}, 10)));
  // A refused reset must change nothing, so the report from the check above is still there.
  EXPECT_EQ(error_of(monitor.reset_reference(Matrix(2, 3))),
            "dimension mismatch: expected 3 features, got 1 feature names");
  EXPECT_EQ(monitor.history().size(), 1u);
  // A successful reset replaces the feature reference and also drops the history and the
  // prediction reference, so predictions cannot be checked again until a new one is set.
  ASSERT_TRUE(monitor.reset_reference(matrix_of({range(100, 10)}, 10)));
  EXPECT_TRUE(monitor.history().empty());
  EXPECT_EQ(monitor.reference("x")->sorted_values.front(), 100.0);
  EXPECT_EQ(error_of(monitor.check_predictions(preds)),
            "invalid input: no reference prediction distribution set — call set_prediction_reference first");
  EXPECT_EQ(sink->find("drift_monitor.reference_reset").size(), 1u);
}

TEST(DriftMonitor, EventsAndRepeatedNames) {
  auto sink = log::CaptureSink::install();
  // Two columns named "a": the later column's reference and result win.
  DriftMonitor monitor = monitor_of(matrix_of({range(0, 10), range(100, 10), range(0, 10)}, 10), {"a", "a", "b"});
  EXPECT_EQ(monitor.reference("a")->sorted_values.front(), 100.0);
  auto r = monitor.check(matrix_of({range(0, 10), range(100, 10), range(50, 10)}, 10));
  ASSERT_TRUE(r) << error_of(r);
  // Results are keyed by name, so three columns leave two entries, though the events below still
  // count three.
  EXPECT_EQ(r->features.size(), 2u);
  EXPECT_FALSE(r->features.at("a").drifted);
  EXPECT_TRUE(r->features.at("b").drifted);

  const auto set = sink->find("drift_monitor.reference_set");
  ASSERT_EQ(set.size(), 1u);
  EXPECT_EQ(set[0].target, "quorvel_ml::engine::drift");
  EXPECT_EQ(set[0].fields[0].key, "features");
  EXPECT_EQ(set[0].fields[0].value, "3");
  EXPECT_EQ(set[0].fields[1].value, "10");
  // Column 0 is compared with the reference of its name ("a" = 100..109).
  EXPECT_EQ(sink->find("drift_monitor.feature_drifted").size(), 2u);
  EXPECT_EQ(sink->find("drift_monitor.feature_ok").size(), 1u);
  const auto done = sink->find("drift_monitor.check_complete");
  ASSERT_EQ(done.size(), 1u);
  // The first field is the overall verdict, true because of b, and the second the number of
  // columns checked.
  EXPECT_EQ(done[0].fields[0].value, "true");
  EXPECT_EQ(done[0].fields[1].value, "3");

  // Only the replaced position drifts: the report's results all say no, and
  // so does the report.
  auto quiet = monitor.check(matrix_of({range(0, 10), range(100, 10), range(0, 10)}, 10));
  ASSERT_TRUE(quiet) << error_of(quiet);
  EXPECT_FALSE(quiet->features.at("a").drifted);
  EXPECT_FALSE(quiet->features.at("b").drifted);
  EXPECT_FALSE(quiet->overall_drifted);
  EXPECT_FALSE(monitor.history().back().overall_drifted);
}

TEST(DriftMonitor, NoFeatures) {
  // The matrices have rows but no columns, so they pass the test for at least one row and leave
  // nothing to compare; without features nothing can drift.
  DriftMonitor monitor = monitor_of(Matrix(4, 0), {});
  auto r = monitor.check(Matrix(2, 0));
  ASSERT_TRUE(r) << error_of(r);
  EXPECT_TRUE(r->features.empty());
  EXPECT_FALSE(r->overall_drifted);
}

}  // namespace
}  // namespace quorvel::ml::engine
