/*
 * Checks is_missing and the SimpleImputer built on it, which learns one fill value per column in
 * fit and puts it in place of missing entries in transform. The marker decides what counts as
 * missing, and the strategy how the fill value is found from the entries that remain. Later tests
 * cover indicator columns, the DataSet form, and a most-frequent tie that must come out the same
 * across processes and threads.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "ml/preprocessing/missing.hpp"
#include "ml/preprocessing/simple_imputer.hpp"
#include "preprocessing_test_support.hpp"

namespace quorvel::ml::preprocessing {
namespace {

using namespace testing;
constexpr double kNan = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Puts a list into a one-column matrix, since fill values are worked out per column.
Matrix column_matrix(const std::vector<double>& v) {
  Matrix m(v.size(), 1);
  for (std::size_t i = 0; i < v.size(); ++i) m(i, 0) = v[i];
  return m;
}

// Takes the marker before the fill value, while SimpleImputerParams has the fill value first.
// Check the order when passing both.
SimpleImputer imputer(ImputeStrategy s, double marker = kNaNMarker, double fill = 0.0, bool indicator = false) {
  return SimpleImputer(SimpleImputerParams{s, fill, marker, indicator});
}

// A NaN marker matches NaN only. Another marker matches when |x - marker| is strictly below
// epsilon, 2^-52: -0.9999999999999999 is 2^-53 from -1 and matches, -1.0000000000000002 is exactly
// 2^-52 away and does not. An infinite marker does not even match itself, because inf - inf is
// NaN.
TEST(MissingRule, NaNMarkerOrWithinEpsilonOfAnother) {
  struct Case {
    double x, marker;
    bool missing;
  } cases[] = {
      {kNan, kNan, true},       {1.0, kNan, false},       {kInf, kNan, false},
      {-1.0, -1.0, true},       {-0.9999999999999999, -1.0, true},
      {-1.0000000000000002, -1.0, false},                 {kNan, -1.0, false},
      {kInf, -1.0, false},      {kInf, kInf, false},      {0.0, -0.0, true},
  };
  for (const auto& c : cases) EXPECT_EQ(is_missing(c.x, c.marker), c.missing) << c.x << " marker " << c.marker;
}

TEST(SimpleImputer, FillValueOfEachStrategy) {
  struct Case {
    ImputeStrategy strategy;
    std::vector<double> column;
    // The wanted values follow from the present entries alone: the mean of 1 and 3 is 2, and the
    // median of 1, 2, 3, 4 is 2.5. Of 9, 4 and 7, each seen twice, the smallest wins. An infinity
    // is a present value and carries into the mean.
    double want;
  } cases[] = {
      {ImputeStrategy::Mean, {1, kNan, 3}, 2.0},
      {ImputeStrategy::Mean, {kInf, 1, kNan}, kInf},
      {ImputeStrategy::Median, {3, 1, 4, 2}, 2.5},
      {ImputeStrategy::Median, {3, 1, 2}, 2.0},
      {ImputeStrategy::Median, {kNan, 5, kNan}, 5.0},
      {ImputeStrategy::MostFrequent, {1, 2, 2, 3}, 2.0},
      {ImputeStrategy::MostFrequent, {0.0, -0.0, -0.0}, -0.0},
      {ImputeStrategy::MostFrequent, {0.0, -0.0}, -0.0},  // tied: the smaller, -0.0
      {ImputeStrategy::MostFrequent, {9, 4, kNan, 7, 7, 4, 9}, 4.0},
      {ImputeStrategy::Constant, {kNan, 1}, 0.0},
  };
  for (const auto& c : cases) {
    auto fitted = imputer(c.strategy).fit(column_matrix(c.column));
    ASSERT_TRUE(fitted.ok()) << error_text(fitted);
    ASSERT_EQ(fitted->fill_values().size(), 1u);
    // The bits are compared because 0.0 == -0.0 would hide which of the two zeros was chosen.
    EXPECT_TRUE(same_bits(fitted->fill_values()[0], c.want))
        << static_cast<int>(c.strategy) << " got " << fitted->fill_values()[0];
  }
}

TEST(SimpleImputer, AllMissingColumnsAndNaNUnderAnotherMarker) {
  const Matrix x = matrix_of({{1, kNan, kNan}, {2, kNan, kNan}});
  for (ImputeStrategy s : {ImputeStrategy::Mean, ImputeStrategy::Median, ImputeStrategy::MostFrequent}) {
    EXPECT_EQ(error_text(imputer(s).fit(x)), "invalid input: all values in feature 1 are missing");
    // With no rows there is no present value in any column, so the first column, 0, is the one
    // reported.
    EXPECT_EQ(error_text(imputer(s).fit(Matrix(0, 2))), "invalid input: all values in feature 0 are missing");
  }
  // Constant needs nothing from the data, so a column with no present value, or a matrix with no
  // rows, is fitted without an error.
  auto constant = imputer(ImputeStrategy::Constant, kNaNMarker, 7.5).fit(x);
  ASSERT_TRUE(constant.ok());
  const Matrix filled = *constant->transform(x);
  EXPECT_EQ(column(filled, 1), (std::vector<double>{7.5, 7.5}));
  EXPECT_EQ(column(filled, 0), (std::vector<double>{1, 2}));
  EXPECT_TRUE(imputer(ImputeStrategy::Constant).fit(Matrix(0, 2)).ok());
  auto none = imputer(ImputeStrategy::Mean).fit(Matrix(3, 0));
  ASSERT_TRUE(none.ok());
  EXPECT_TRUE(none->fill_values().empty());

  // Marker -1: a NaN is a present value, refused rather than averaged.
  const Matrix with_nan = matrix_of({{-1, 1}, {kNan, 2}, {3, -1}});
  for (ImputeStrategy s : {ImputeStrategy::Mean, ImputeStrategy::Median, ImputeStrategy::MostFrequent}) {
    // Column 0 holds a NaN that the marker -1 does not cover. The statistics have no meaningful
    // answer for it, so fit fails even though the other entries are usable.
    EXPECT_EQ(error_text(imputer(s, -1.0).fit(with_nan)),
              "invalid input: input contains NaN \u2014 preprocess with imputation or removal");
  }
  // Constant does not read the entries; the NaN passes through transform.
  auto c = imputer(ImputeStrategy::Constant, -1.0, 0.5).fit(with_nan);
  ASSERT_TRUE(c.ok());
  const Matrix out = *c->transform(with_nan);
  EXPECT_EQ(out(0, 0), 0.5);
  EXPECT_TRUE(std::isnan(out(1, 0)));
  EXPECT_EQ(out(2, 1), 0.5);
}

TEST(SimpleImputer, NonNaNMarkerMatchesWithinEpsilon) {
  const Matrix x = column_matrix({-1.0, -0.9999999999999999, -1.0000000000000002, 4.0, kInf});
  auto fitted = imputer(ImputeStrategy::Constant, -1.0, 9.0).fit(x);
  ASSERT_TRUE(fitted.ok());
  const Matrix out = *fitted->transform(x);
  EXPECT_EQ(column(out, 0), (std::vector<double>{9.0, 9.0, -1.0000000000000002, 4.0, kInf}));
  auto mean = imputer(ImputeStrategy::Mean, -1.0).fit(column_matrix({-1.0, 2.0, -0.9999999999999999, 4.0}));
  ASSERT_TRUE(mean.ok());
  // Both -1.0 and its near neighbour count as missing, which leaves (2 + 4) / 2 = 3.
  EXPECT_EQ(mean->fill_values()[0], 3.0);
}

TEST(SimpleImputer, TransformShapeIndicatorAndCopies) {
  const Matrix x = matrix_of({{1, 2}, {kNan, 4}});
  auto fitted = imputer(ImputeStrategy::Mean, kNaNMarker, 0.0, true).fit(x);
  ASSERT_TRUE(fitted.ok());
  const Matrix out = *fitted->transform(x);
  // Two features plus one indicator column for each. Column 1 had nothing missing and still gets
  // an indicator, of zeros, so the width does not depend on the data.
  ASSERT_EQ(out.cols(), 4u);
  EXPECT_EQ(column(out, 0), (std::vector<double>{1, 1}));
  EXPECT_EQ(column(out, 2), (std::vector<double>{0, 1}));
  EXPECT_EQ(column(out, 3), (std::vector<double>{0, 0}));

  const std::vector<double> before = fitted->fill_values();
  EXPECT_EQ(error_text(fitted->transform(Matrix(2, 3))), "dimension mismatch: expected 2 features, got 3 features");
  // A refused transform leaves the fitted state as it was.
  EXPECT_EQ(fitted->fill_values(), before);

  // No missing entries: an equal copy; a strided view reads the same.
  const Matrix full = matrix_of({{1, 2}, {3, 4}});
  auto plain = imputer(ImputeStrategy::Median).fit(full);
  ASSERT_TRUE(plain.ok());
  EXPECT_EQ(*plain->transform(full), full);
  const Matrix t = matrix_of({{1, kNan}, {2, 4}});  // transposed: rows [1, 2] and [NaN, 4]
  EXPECT_EQ(*fitted->transform(t.view().transposed()), out);

  // The pipeline form: names kept without the indicator, dropped with it.
  const DataSet set = dense(x, FeatureNames(std::vector<std::string>{"a", "b"}));
  auto both = imputer(ImputeStrategy::Mean).dyn_fit_transform(set, std::nullopt);
  ASSERT_TRUE(both.ok());
  EXPECT_EQ(both->transformed.feature_names(), set.feature_names());
  auto wide = fitted->dyn_transform(set);
  ASSERT_TRUE(wide.ok());
  // The indicator widens the output to four columns, which the two input names can no longer
  // describe.
  EXPECT_FALSE(wide->feature_names().has_value());
  EXPECT_EQ(error_text(imputer(ImputeStrategy::Mean).dyn_transform(set)),
            "transformer has not been fitted \u2014 call dyn_fit_transform first");
}

// The answer must rest on the values alone: anything that varies between runs, such as the
// iteration order of a container, must not decide the tie.
TEST(SimpleImputer, MostFrequentTieIsTheSameInEveryProcessAndThread) {
  // Three values tied on count 3, in an order that puts the smallest last.
  std::vector<double> v;
  for (int k = 0; k < 3; ++k) v.insert(v.end(), {8.5, kNan, 2.25, -3.0});
  const Matrix x = column_matrix(v);
  // Separate processes first (before any thread of this test exists): each
  // reports the bits of its fill value through a pipe.
  for (int p = 0; p < 5; ++p) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      const double fill = imputer(ImputeStrategy::MostFrequent).fit(x)->fill_values()[0];
      const auto n = write(fds[1], &fill, sizeof fill);
      // _exit skips the exit handlers and the flushing of buffers inherited from the parent, so
      // the child does not print the parent's pending output a second time or go on running tests.
      // The status tells whether the whole value was written.
      _exit(n == static_cast<ssize_t>(sizeof fill) ? 0 : 1);
    }
    // The parent gives up its write end so that read returns end of file if the child dies before
    // writing. With that end still open, read would wait forever.
    close(fds[1]);
    double fill = 0.0;
    // Eight bytes are far below the pipe's atomic write limit, so one read gets the value whole.
    EXPECT_EQ(read(fds[0], &fill, sizeof fill), static_cast<ssize_t>(sizeof fill));
    close(fds[0]);
    int status = 0;
    // Waiting also reaps the child, so no zombie is left before the next round.
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(fill, -3.0) << "process " << p;
  }
  std::vector<double> got(16, 0.0);
  std::vector<std::thread> threads;
  for (std::size_t t = 0; t < got.size(); ++t) {
    // t is captured by value because the loop changes it. Each thread writes only its own element
    // of the presized vector and x is only read, so no lock is needed.
    threads.emplace_back([&, t] { got[t] = imputer(ImputeStrategy::MostFrequent).fit(x)->fill_values()[0]; });
  }
  // The joins must come before got is read, since they make the threads' writes visible here.
  for (auto& th : threads) th.join();
  for (double g : got) EXPECT_EQ(g, -3.0);
}

}  // namespace
}  // namespace quorvel::ml::preprocessing
