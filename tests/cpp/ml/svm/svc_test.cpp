/*
 * Checks the binary C classifier from fit to prediction: coefficients against reference values,
 * refusal texts, label handling, strided input and parameters by name. A fit encodes two distinct
 * labels for the solver, and the model keeps the support rows, their signed coefficients, the
 * intercept and the original labels. predict turns the sign of the decision value back into one of
 * those labels, with 0 going to the larger. Several tests therefore compare predictions with the
 * labels exactly as they were given.
 */
#include "ml/svm/svc.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

#include "svm_test_support.hpp"

namespace quorvel::ml::svm {
namespace {

using testing::error_text;
using testing::matrix_of;
using testing::value_of;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

TEST(SVC, FourPointsWithTheDefaults) {
  const Matrix x = matrix_of({{0}, {0.1}, {1}, {1.1}});
  const std::vector<double> y{0, 0, 1, 1};
  const FittedSVC m = value_of(fit_svc(SVCParams{}, x, y));
  // gamma is unset, so it becomes one over the column count, here 1 / 1.
  EXPECT_EQ(m.kernel.gamma, 1.0);
  EXPECT_EQ(m.support, (std::vector<std::size_t>{0, 1, 2, 3}));
  EXPECT_EQ(m.n_support, (std::vector<std::size_t>{2, 2}));
  EXPECT_EQ(m.classes, (std::vector<double>{0, 1}));
  // The peer's dual coefficients: -0.53837, -1, 1, 0.53837, intercept 0.
  const std::vector<double> want{-0.53837011, -1, 1, 0.53837011};
  // The inner rows 0.1 and 1 sit at the bound C = 1 and the outer ones are free. Coefficients of
  // the smaller label are negative, and the four sum to zero.
  for (std::size_t k = 0; k < 4; ++k) EXPECT_NEAR(m.dual_coef[k], want[k], 1e-3) << k;
  // The rows mirror each other around 0.55 with opposite labels, so the two sides cancel and the
  // intercept is 0.
  EXPECT_NEAR(m.intercept, 0.0, 1e-9);
  EXPECT_EQ(value_of(m.predict(x)), y);
}

TEST(SVC, AgreesWithThePeerOnAWalk) {
  // scikit-learn 1.2.1 SVC(C=1, gamma=0.5, tol=1e-6) on the same rows.
  const Matrix x = testing::walk_features();
  const std::vector<double> y = testing::walk_labels(x);
  SVCParams params;
  params.gamma = 0.5;
  // The stopping tolerance is well below the 1e-4 used in the comparisons, so differences in where
  // two solvers stop do not show. The larger budget makes room for the extra iterations.
  params.tol = 1e-6;
  params.max_iter = 1000000;
  const FittedSVC m = value_of(fit_svc(params, x, y));
  const std::vector<std::size_t> peer_support{0, 1, 3, 4, 5, 7, 9, 10, 11, 12, 13, 14, 16,
                                              17, 18, 21, 22, 23, 28, 29, 31, 33, 34, 35, 37};
  EXPECT_EQ(m.support, peer_support);
  // Counts follow the order of classes, and 12 + 13 accounts for all 25 support rows.
  EXPECT_EQ(m.n_support, (std::vector<std::size_t>{12, 13}));
  // The peer lists the -1 vectors first; its coefficients by row index:
  const std::vector<std::pair<std::size_t, double>> peer_coef{
      {0, -1.0},      {5, -1.0},      {16, -1.0},     {17, -0.734058}, {18, -1.0},     {21, -1.0},
      {22, -1.0},     {23, -1.0},     {28, -1.0},     {31, -1.0},      {33, -0.286886}, {34, -0.574914},
      {1, 0.352041},  {3, 0.795704},  {4, 1.0},       {7, 1.0},        {9, 1.0},       {10, 0.078837},
      {11, 0.372901}, {12, 1.0},      {13, 1.0},      {14, 1.0},       {29, 0.996375}, {35, 1.0},
      {37, 1.0}};
  for (const auto& [row, coef] : peer_coef) {
    // m.support is in ascending row order while the peer groups by class, so coefficients are
    // matched by row number and not by position.
    const auto at = std::find(m.support.begin(), m.support.end(), row) - m.support.begin();
    EXPECT_NEAR(m.dual_coef[static_cast<std::size_t>(at)], coef, 1e-4) << "row " << row;
  }
  EXPECT_NEAR(m.intercept, -0.15799469, 1e-4);
  // These points are fresh queries, so they exercise the kernel sum and the intercept together; a
  // positive value means the larger label.
  const Matrix q = matrix_of({{0.5, 0.5}, {-1, 0.2}, {1.5, -1}});
  const std::vector<double> peer_decision{0.5364180824434216, -0.8999885048608882, 0.8226779987823669};
  const std::vector<double> got = value_of(m.decision_function(q));
  for (std::size_t i = 0; i < 3; ++i) EXPECT_NEAR(got[i], peer_decision[i], 1e-4) << i;
}

TEST(SVC, RefusalsInCheckOrder) {
  const Matrix x = matrix_of({{0}, {1}, {2}, {3}});
  const std::vector<double> two{0, 0, 1, 1};
  // Starts from the defaults and applies one change, so a case shows just the settings it breaks.
  const auto with = [](auto change) {
    SVCParams p;
    change(p);
    return p;
  };
  // The case with C = -1 and a NaN gamma breaks two rules at once and expects the text for C,
  // which fixes the order of those checks. The other cases break one rule each.
  const struct {
    SVCParams params;
    std::vector<double> y;
    const char* text;
  } cases[] = {
      {{}, {0, 1, 0}, "dimension mismatch: expected X has 4 samples, got y has 3 samples"},
      {{}, {0, kNaN, 1, 1}, "invalid input: input contains NaN — preprocess with imputation or removal"},
      {with([](SVCParams& p) { p.C = 0; }), two, "invalid parameter `C`: must be > 0"},
      {with([](SVCParams& p) { p.C = kNaN; }), two, "invalid parameter `C`: must be > 0"},
      {with([](SVCParams& p) { p.C = -1; p.gamma = kNaN; }), two, "invalid parameter `C`: must be > 0"},
      {with([](SVCParams& p) { p.gamma = kNaN; }), two, "invalid parameter `gamma`: must not be NaN"},
      {with([](SVCParams& p) { p.tol = kNaN; }), two, "invalid parameter `tol`: must not be NaN"},
      {with([](SVCParams& p) { p.max_iter = -1; }), two, "invalid parameter `max_iter`: must be >= 0, got -1"},
      {with([](SVCParams& p) { p.max_iter = 0; }), two,
       "convergence failed after 0 iterations: SMO did not converge in 0 iterations (tol=1.00e-3)"},
      {{}, {2, 2, 2, 2}, "invalid input: SVC requires at least 2 classes"},
      {{}, {1, 2, 3, 1},
       "invalid input: SVC supports binary classification only (found 3 classes). Use "
       "OneVsRestClassifier(SVC) for multi-class."},
  };
  for (const auto& c : cases) EXPECT_EQ(error_text(fit_svc(c.params, x, c.y)), c.text) << c.text;
  const Matrix one = matrix_of({{0}});
  // A single row can hold only one class, so it gets the same refusal as a column of equal labels.
  EXPECT_EQ(error_text(fit_svc(SVCParams{}, one, std::vector<double>{1})),
            "invalid input: SVC requires at least 2 classes");
  const Matrix inf = matrix_of({{0}, {std::numeric_limits<double>::infinity()}});
  EXPECT_EQ(error_text(fit_svc(SVCParams{}, inf, std::vector<double>{0, 1})),
            "invalid input: input contains Inf — scale or clip extreme values");
}

TEST(SVC, LabelsGammaAndColumnCount) {
  // Labels come back as given; gamma unset at 4 features is 0.25.
  Matrix x(6, 4);
  for (std::size_t i = 0; i < 6; ++i) {
    // The offset is 0.1 times the remainder of i * j by 3, so at most 0.2: row 2, column 1 gives
    // -1 + 0.2 = -0.8. The two groups stay far apart and the fit can recover each label.
    for (std::size_t j = 0; j < 4; ++j) x(i, j) = (i < 3 ? -1.0 : 1.0) + 0.1 * static_cast<double>(i * j % 3);
  }
  const std::vector<double> y{3, 3, 3, 7, 7, 7};
  const FittedSVC m = value_of(fit_svc(SVCParams{}, x, y));
  EXPECT_EQ(m.kernel.gamma, 0.25);
  EXPECT_EQ(m.n_features, 4u);
  EXPECT_EQ(value_of(m.predict(x)), y);
  const Matrix three(2, 3);
  EXPECT_EQ(error_text(m.predict(three)), "dimension mismatch: expected 4 features, got 3 features");
  EXPECT_EQ(error_text(m.decision_function(three)), "dimension mismatch: expected 4 features, got 3 features");
  // A negative gamma is used as given.
  SVCParams negative;
  negative.gamma = -0.5;
  negative.kernel = SvmKernel::Sigmoid;
  auto fitted = fit_svc(negative, x, y);
  // Fatal, because the next line reads the model and a refused fit has none.
  ASSERT_TRUE(fitted.ok()) << error_text(fitted);
  EXPECT_EQ(fitted->kernel.gamma, -0.5);
}

TEST(SVC, LabelsCloserThanTheEncodingToleranceStayTwoClasses) {
  const Matrix x = matrix_of({{0}, {1}, {2}});
  // The labels differ by 1e-12, less than the 1e-10 encoding tolerance, so both are encoded +1 and
  // the solver sees one label. It returns zero multipliers and intercept 0, each decision value is
  // 0, and the tie gives the larger label for every row.
  const std::vector<double> y{1.0, 1.0 + 1e-12, 1.0};
  const FittedSVC m = value_of(fit_svc(SVCParams{}, x, y));
  EXPECT_EQ(m.classes.size(), 2u);
  EXPECT_TRUE(m.support.empty());
  EXPECT_EQ(m.intercept, 0.0);
  EXPECT_EQ(value_of(m.predict(x)), (std::vector<double>(3, 1.0 + 1e-12)));
}

TEST(SVC, AStridedViewFitsAndPredictsAsTheContiguousRows) {
  const Matrix x = testing::walk_features();
  const std::vector<double> y = testing::walk_labels(x);
  // Stores the transpose, so that viewing it transposed yields the same elements as x while the
  // features of one row lie apart in memory.
  Matrix columns(x.cols(), x.rows());
  for (std::size_t i = 0; i < x.rows(); ++i) {
    for (std::size_t j = 0; j < x.cols(); ++j) columns(j, i) = x(i, j);
  }
  const MatrixView strided = columns.view().transposed();
  const FittedSVC a = value_of(fit_svc(SVCParams{}, x, y));
  const FittedSVC b = value_of(fit_svc(SVCParams{}, strided, y));
  EXPECT_EQ(a.support, b.support);
  EXPECT_EQ(a.support_vectors, b.support_vectors);
  // Coefficients and decision values may differ by rounding between the two layouts, while the
  // support rows and their vectors must be identical.
  for (std::size_t k = 0; k < a.dual_coef.size(); ++k) EXPECT_NEAR(a.dual_coef[k], b.dual_coef[k], 1e-12);
  const std::vector<double> da = value_of(a.decision_function(x));
  // Uses the model fitted on contiguous rows, so this checks reading strided input in prediction
  // apart from fitting.
  const std::vector<double> db = value_of(a.decision_function(strided));
  for (std::size_t i = 0; i < da.size(); ++i) EXPECT_NEAR(da[i], db[i], 1e-12);
}

TEST(SVC, Params) {
  SVCParams p;
  // A value other than the default shows that degree is read from the struct and that with_params
  // leaves it alone.
  p.degree = 4;
  const ParamMap got = get_params(p);
  const ParamMap want{{"C", ParamValue::real(1.0)},
                      {"coef0", ParamValue::real(0.0)},
                      {"degree", ParamValue::integer(4)},
                      {"max_iter", ParamValue::integer(10000)},
                      {"tol", ParamValue::real(1e-3)}};
  EXPECT_EQ(got, want);
  // Only tol and max_iter take effect: C is given as an integer where a real is needed, and
  // degree, coef0 and gamma are not changed by this route.
  const SVCParams changed = with_params(p, {{"C", ParamValue::integer(5)},
                                            {"tol", ParamValue::real(0.1)},
                                            {"max_iter", ParamValue::integer(7)},
                                            {"degree", ParamValue::integer(9)},
                                            {"coef0", ParamValue::real(2.0)},
                                            {"gamma", ParamValue::real(2.0)}});
  // Built from p, so the comparison also catches a change to a field that should have stayed as it
  // was.
  SVCParams expect = p;
  expect.tol = 0.1;
  expect.max_iter = 7;
  EXPECT_EQ(changed, expect);
  EXPECT_EQ(with_params(p, {{"C", ParamValue::real(3.0)}}).C, 3.0);
}

}  // namespace
}  // namespace quorvel::ml::svm
