/*
 * Turns paired samples into a monotone piecewise-linear curve and evaluates it. Fitting checks the
 * input, sorts by x, negates y for a decreasing curve, pools violators and collapses runs of equal
 * fitted values into knots. Prediction reads only those knots and the stored out-of-range mode,
 * and its search relies on knots_x being non-decreasing, which the sort in the fit provides. The
 * matrix entry points copy out their one column and hand it to the vector forms, so both routes
 * share the same checks.
 */
#include "ml/probabilistic/isotonic/isotonic.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <string>

#include "common/float_text.hpp"
#include "ml/core/checks.hpp"

namespace quorvel::ml::probabilistic {
namespace {

// An absolute tolerance, not scaled to the data. It decides when fitted values form one run, when
// the x range has any width, and when two knots are too close to divide by their distance.
constexpr double kEpsilon = 2.220446049250313e-16;

std::string samples(const char* what, std::size_t n) { return std::string(what) + " has " + std::to_string(n) + " samples"; }

Result<std::vector<double>, MlError> single_column(MatrixView x) {
  if (x.cols() != 1) {
    return Err(MlError::dimension_mismatch("1 feature (1-D isotonic regression)", std::to_string(x.cols()) + " features"));
  }
  std::vector<double> column(x.rows());
  for (std::size_t i = 0; i < x.rows(); ++i) column[i] = x(i, 0);
  return column;
}

// Pool adjacent violators: a block joins the one before it while that one's
// mean is strictly greater, so every block mean ends non-decreasing.
std::vector<double> pooled(const std::vector<double>& ys) {
  struct Block {
    double sum;
    std::size_t count;
    double mean() const { return sum / static_cast<double>(count); }
  };
  std::vector<Block> blocks;
  blocks.reserve(ys.size());
  for (const double v : ys) {
    // For 3, 1, 2: the 1 merges into the 3 (sum 4, count 2, mean 2), then the 2 stays separate
    // because 2 > 2 is false. The fitted values are 2, 2, 2.
    blocks.push_back(Block{v, 1});
    while (blocks.size() > 1 && blocks[blocks.size() - 2].mean() > blocks.back().mean()) {
      const Block last = blocks.back();
      blocks.pop_back();
      // Sums and counts are merged rather than means, so each sample keeps equal weight whatever
      // the block sizes.
      blocks.back().sum += last.sum;
      blocks.back().count += last.count;
    }
  }
  std::vector<double> fitted;
  fitted.reserve(ys.size());
  // Expands the blocks to one value per sample, so that the result lines up index by index with
  // the sorted x.
  for (const Block& b : blocks) fitted.insert(fitted.end(), b.count, b.mean());
  return fitted;
}

}  // namespace

Result<FittedIsotonicRegression, MlError> fit_isotonic(const IsotonicParams& params, VectorView x, VectorView y) {
  const std::size_t n = x.size();
  if (y.size() != n) return Err(MlError::dimension_mismatch(samples("x", n), samples("y", y.size())));
  if (n == 0) return Err(MlError::invalid_input("x has 0 samples"));
  // check_finite's two texts on each vector: a NaN x has no place in the
  // sort, a NaN y would pool into a NaN model.
  QV_TRY(check_target(x));
  QV_TRY(check_target(y));

  std::vector<std::size_t> order(n);
  std::iota(order.begin(), order.end(), 0);
  // Samples with equal x keep their input order, and that is the order in which pooling meets
  // their y values.
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return nan_last_less(x[a], x[b]); });
  std::vector<double> xs(n), ys(n);
  const double sign = params.increasing ? 1.0 : -1.0;
  for (std::size_t i = 0; i < n; ++i) {
    xs[i] = x[order[i]];
    // Pooling only yields non-decreasing fits. A decreasing one is found on -y, and sign turns the
    // knot values back.
    ys[i] = params.increasing ? y[order[i]] : -y[order[i]];
  }
  const std::vector<double> g = pooled(ys);

  FittedIsotonicRegression m;
  m.increasing = params.increasing;
  m.out_of_bounds = params.out_of_bounds;
  for (std::size_t start = 0; start < n;) {
    // Each candidate is compared with the first value of the run, not its neighbour, so small
    // steps cannot add up to a long drift.
    std::size_t end = start;
    while (end + 1 < n && std::fabs(g[end + 1] - g[start]) < kEpsilon) ++end;
    // With xs 1, 2, 3, 4, 5 and a run covering indices 1 to 3, the knot sits at (2 + 4) * 0.5 = 3.
    const double at = start == 0 ? xs[0] : end == n - 1 ? xs[n - 1] : (xs[start] + xs[end]) * 0.5;
    m.knots_x.push_back(at);
    m.knots_y.push_back(sign * g[start]);
    start = end + 1;
  }
  // A completely flat fit leaves one knot at the smallest x. The second knot keeps the whole
  // training range in bounds.
  if (n != 1 && m.knots_x.size() == 1 && std::fabs(xs[0] - xs[n - 1]) > kEpsilon) {
    m.knots_x = {xs[0], xs[n - 1]};
    m.knots_y = {m.knots_y[0], m.knots_y[0]};
  }
  return m;
}

Result<FittedIsotonicRegression, MlError> fit_isotonic_matrix(const IsotonicParams& params, MatrixView x,
                                                              VectorView y) {
  QV_TRY_ASSIGN(const std::vector<double> column, single_column(x));
  return fit_isotonic(params, column, y);
}

Result<double, MlError> FittedIsotonicRegression::predict_value(double x) const {
  const std::size_t k = knots_x.size();
  // A default-constructed record has no knots, and front() and back() below need at least one.
  if (k == 0) return Err(MlError::not_fitted("IsotonicRegression"));
  const double lo_x = knots_x.front();
  const double hi_x = knots_x.back();
  if (x < lo_x || x > hi_x) {
    switch (out_of_bounds) {
      case OutOfBounds::Clip:
        return x < lo_x ? knots_y.front() : knots_y.back();
      case OutOfBounds::Nan:
        return std::numeric_limits<double>::quiet_NaN();
      case OutOfBounds::Error:
        return Err(MlError::invalid_input("input " + common::plain_float(x) + " is outside training range [" +
                                          common::plain_float(lo_x) + ", " + common::plain_float(hi_x) + "]"));
    }
  }
  if (k == 1) return knots_y[0];
  std::size_t lo = 0;
  std::size_t hi = k - 1;
  // Narrows to two adjacent knots around x. With knots 1, 3, 5 and x = 4, mid = 1 moves lo to 1,
  // and the interpolation weight is (4 - 3) / (5 - 3) = 0.5.
  while (lo + 1 < hi) {
    const std::size_t mid = (lo + hi) / 2;
    if (x >= knots_x[mid]) {
      lo = mid;
    } else {
      hi = mid;
    }
  }
  // Repeated x values can put two knots at the same place; averaging them avoids dividing by a
  // zero width.
  if (std::fabs(knots_x[hi] - knots_x[lo]) < kEpsilon) return (knots_y[lo] + knots_y[hi]) * 0.5;
  return knots_y[lo] + (knots_y[hi] - knots_y[lo]) * ((x - knots_x[lo]) / (knots_x[hi] - knots_x[lo]));
}

Result<std::vector<double>, MlError> FittedIsotonicRegression::predict(VectorView x) const {
  std::vector<double> out(x.size());
  for (std::size_t i = 0; i < x.size(); ++i) {
    // The first value that fails ends the call, and the outputs gathered so far are dropped.
    QV_TRY_ASSIGN(out[i], predict_value(x[i]));
  }
  return out;
}

Result<std::vector<double>, MlError> FittedIsotonicRegression::predict_matrix(MatrixView x) const {
  QV_TRY_ASSIGN(const std::vector<double> column, single_column(x));
  // Naming VectorView selects the vector overload; the MatrixView overload forwards back to this
  // method.
  return predict(VectorView(column));
}

ParamMap IsotonicParams::get_params() const { return ParamWriter().flag("increasing", increasing).take(); }

IsotonicParams IsotonicParams::with_params(const ParamMap& map) const {
  IsotonicParams next = *this;
  ParamReader(map).flag("increasing", next.increasing);
  return next;
}

}  // namespace quorvel::ml::probabilistic
