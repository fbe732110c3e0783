/*
 * Defines a tiny regressor and its fitted model, then uses them to pin the contract between
 * parameter maps, estimators and models. Parameters travel from get_params() through a ParamMap
 * into with_params(), where ParamReader copies over entries whose name and kind match. Range
 * checks wait until fit(), which returns a separate model that predicts on its own. The tests
 * compare whole maps or predictions, so an unwanted side effect on another parameter or an earlier
 * model shows up too.
 */
#include "ml/core/estimator.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <optional>
#include <string>

#include "ml/core/checks.hpp"

namespace quorvel::ml {
namespace {

// A small estimator written the way the families write theirs: a parameter
// record, with_params through ParamReader, checks at fit.
struct ShiftParams {
  // Kept as a signed 64-bit value although fit() accepts only the 32-bit unsigned range, so an
  // out-of-range number survives unchanged until it can be reported.
  std::int64_t n_neighbors = 5;
  double alpha = 1.0;
  bool fit_intercept = true;
  std::string method = "mean";
  // An empty optional appears in the map as None, and None sets it back to empty.
  std::optional<std::int64_t> max_depth;
  std::optional<double> shrinkage;
};

// Holds nothing but the shift, so it stays valid after the estimator that made it is gone or has
// been refitted.
class ShiftModel final : public DynFittedModel {
 public:
  explicit ShiftModel(double shift) : shift_(shift) {}
  Result<std::vector<double>, MlError> predict(MatrixView x) const override {
    std::vector<double> out(x.rows());
    // Only column 0 is used; a matrix with rows must have at least one column.
    for (std::size_t i = 0; i < x.rows(); ++i) out[i] = x(i, 0) + shift_;
    return out;
  }

 private:
  double shift_;
};

class ShiftRegressor final : public DynEstimator {
 public:
  explicit ShiftRegressor(ShiftParams p = {}) : p_(std::move(p)) {}
  Result<std::unique_ptr<DynFittedModel>, MlError> fit(MatrixView x, VectorView y,
                                                       const FitOptions&) const override {
    // Runs first because the loop and the division below rely on it: x and y have equal length and
    // at least one sample, so y.size() is not zero. The later checks fix which error is reported
    // when several apply.
    QV_TRY(check_consistent_length(x, y));
    QV_TRY(check_finite(x));
    QV_TRY(check_target(y));
    QV_TRY(check_count<std::uint32_t>("n_neighbors", p_.n_neighbors, 1));
    double mean = 0;
    for (std::size_t i = 0; i < y.size(); ++i) mean += y[i] - x(i, 0);
    // Until this division mean holds a sum. For x = 1, 2, 3 and y = 11, 12, 13 it is 30, so with
    // alpha 1 the shift is 30 / 3 = 10.
    return std::unique_ptr<DynFittedModel>(new ShiftModel(p_.alpha * mean / static_cast<double>(y.size())));
  }
  ParamMap get_params() const override {
    // The names and value kinds must agree with those read in with_params(); otherwise a map taken
    // from here would not restore the same estimator.
    return {{"alpha", ParamValue::real(p_.alpha)},
            {"fit_intercept", ParamValue::boolean(p_.fit_intercept)},
            {"max_depth", p_.max_depth ? ParamValue::integer(*p_.max_depth) : ParamValue::none()},
            {"method", ParamValue::text(p_.method)},
            {"n_neighbors", ParamValue::integer(p_.n_neighbors)},
            {"shrinkage", p_.shrinkage ? ParamValue::real(*p_.shrinkage) : ParamValue::none()}};
  }
  Result<std::unique_ptr<DynEstimator>, MlError> with_params(const ParamMap& map) const override {
    // Starting from a copy of the current parameters is what lets a partial map keep everything it
    // does not mention, and leaves this object unchanged.
    ShiftParams p = p_;
    ParamReader(map)
        .count("n_neighbors", p.n_neighbors)
        .real("alpha", p.alpha)
        .flag("fit_intercept", p.fit_intercept)
        .text("method", p.method)
        .optional_count("max_depth", p.max_depth)
        .optional_real("shrinkage", p.shrinkage);
    return std::unique_ptr<DynEstimator>(new ShiftRegressor(std::move(p)));
  }
  std::unique_ptr<DynEstimator> clone_box() const override { return std::make_unique<ShiftRegressor>(p_); }
  EstimatorKind kind() const override { return EstimatorKind::Regressor; }

 private:
  ShiftParams p_;
};

// Applies start to the defaults and then change to that result, so a test can see what change does
// to values already set. The results are dereferenced unchecked because this with_params() has no
// failing path.
ParamMap reparameterised(const ParamMap& start, const ParamMap& change) {
  auto base = ShiftRegressor().with_params(start);
  auto next = (*base)->with_params(change);
  return (*next)->get_params();
}

TEST(ParamReader, TakesOnlyKnownNamesWithTheExpectedKind) {
  const ParamMap defaults = ShiftRegressor().get_params();
  struct Case {
    const char* what;
    ParamMap change;
    // Laid over the defaults before comparing, so a change to a parameter not listed here fails
    // the case as well.
    ParamMap expected_changes;
  };
  const Case cases[] = {
      {"an empty map keeps everything", {}, {}},
      {"an unknown name is ignored", {{"n_neighbours", ParamValue::integer(9)}}, {}},
      {"names compare byte for byte", {{"Alpha", ParamValue::real(9.0)}}, {}},
      {"a count given as Float keeps the old value", {{"n_neighbors", ParamValue::real(3.0)}}, {}},
      {"a real given as Int keeps the old value", {{"alpha", ParamValue::integer(2)}}, {}},
      {"a flag given as Text keeps the old value", {{"fit_intercept", ParamValue::text("false")}}, {}},
      {"a known name of the right kind is taken",
       {{"alpha", ParamValue::real(0.25)}, {"fit_intercept", ParamValue::boolean(false)},
        {"method", ParamValue::text("median")}},
       {{"alpha", ParamValue::real(0.25)}, {"fit_intercept", ParamValue::boolean(false)},
        {"method", ParamValue::text("median")}}},
      {"a count is kept as given, not wrapped",
       {{"n_neighbors", ParamValue::integer(std::int64_t{1} << 40)}},
       {{"n_neighbors", ParamValue::integer(std::int64_t{1} << 40)}}},
      {"Int sets an optional count", {{"max_depth", ParamValue::integer(7)}}, {{"max_depth", ParamValue::integer(7)}}},
      {"Float sets an optional real", {{"shrinkage", ParamValue::real(0.5)}}, {{"shrinkage", ParamValue::real(0.5)}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ParamMap expected = defaults;
    for (const auto& [name, value] : c.expected_changes) expected[name] = value;
    EXPECT_EQ(reparameterised({}, c.change), expected);
  }
}

TEST(ParamReader, NoneClearsAnOptionalAndAnotherKindKeepsIt) {
  const ParamMap set{{"max_depth", ParamValue::integer(4)}, {"shrinkage", ParamValue::real(0.1)}};
  const ParamMap cleared =
      reparameterised(set, {{"max_depth", ParamValue::none()}, {"shrinkage", ParamValue::none()}});
  EXPECT_TRUE(cleared.at("max_depth").is_none());
  EXPECT_TRUE(cleared.at("shrinkage").is_none());
  const ParamMap kept =
      reparameterised(set, {{"max_depth", ParamValue::real(2.0)}, {"shrinkage", ParamValue::integer(1)}});
  // A value of the wrong kind neither clears the optional nor gets converted: 2.0 does not become
  // 2, and 1 does not become 1.0.
  EXPECT_EQ(kept.at("max_depth"), ParamValue::integer(4));
  EXPECT_EQ(kept.at("shrinkage"), ParamValue::real(0.1));
  // None for a plain (non-optional) parameter is another kind: ignored.
  EXPECT_EQ(reparameterised({}, {{"alpha", ParamValue::none()}}).at("alpha"), ParamValue::real(1.0));
}

TEST(ParamMap, OrdersNamesByBytes) {
  // By byte value B (0x42) precedes _ (0x5f), which precedes b (0x62), so "a_b" comes before "ab".
  // The name starting with 0xc3 comes last only if bytes compare as unsigned.
  ParamMap m{{"b", ParamValue()}, {"B", ParamValue()}, {"\xc3\xa9", ParamValue()}, {"a_b", ParamValue()},
             {"ab", ParamValue()}};
  std::vector<std::string> names;
  for (const auto& [name, value] : m) names.push_back(name);
  EXPECT_EQ(names, (std::vector<std::string>{"B", "a_b", "ab", "b", "\xc3\xa9"}));
}

TEST(DynEstimator, FittingLeavesTheEstimatorAndEarlierModelsAlone) {
  const ShiftRegressor est;
  const std::vector<double> x1{1, 2, 3};
  const std::vector<double> y1{2, 3, 4};
  const std::vector<double> y2{11, 12, 13};
  const MatrixView x = *MatrixView::row_major(x1, 3, 1);
  const ParamMap before = est.get_params();
  auto a = est.fit(x, y1, FitOptions{});
  // Both fits finish before either model predicts, so state shared between them would spoil the
  // first model's answer.
  auto b = est.fit(x, y2, FitOptions{});
  ASSERT_TRUE(a.ok() && b.ok());
  EXPECT_EQ(est.get_params(), before);
  EXPECT_EQ(*(*a)->predict(x), y1);
  EXPECT_EQ(*(*b)->predict(x), y2);
  // with_params gives a new estimator; the receiver keeps its parameters.
  auto changed = est.with_params({{"alpha", ParamValue::real(0.0)}});
  EXPECT_EQ(est.get_params(), before);
  // An alpha of 0 makes the shift 0, so the new estimator's model returns column 0 of X itself.
  EXPECT_EQ(*(*(*changed)->fit(x, y2, FitOptions{}))->predict(x), x1);
  EXPECT_EQ(est.clone_box()->get_params(), before);
  EXPECT_EQ(est.kind(), EstimatorKind::Regressor);
  // Pins the numeric value, so reordering the enumerators fails here.
  EXPECT_EQ(static_cast<std::uint64_t>(EstimatorKind::OutlierDetector), 4u);
}

TEST(DynEstimator, AnOutOfRangeCountIsRefusedAtFitNotAtWithParams) {
  const std::vector<double> v{1, 2};
  const MatrixView x = *MatrixView::row_major(v, 2, 1);
  // Two values below the minimum of 1, and 2^32, one past the largest 32-bit unsigned number,
  // which would wrap to 0 if it were narrowed unchecked.
  for (std::int64_t bad : {std::int64_t{0}, std::int64_t{-1}, std::int64_t{1} << 32}) {
    SCOPED_TRACE(bad);
    auto est = ShiftRegressor().with_params({{"n_neighbors", ParamValue::integer(bad)}});
    ASSERT_TRUE(est.ok());
    auto fitted = (*est)->fit(x, v, FitOptions{});
    ASSERT_FALSE(fitted.ok());
    EXPECT_EQ(fitted.error().kind(), MlError::Kind::InvalidParameter);
    // The parameter's name is read from the typed error, so callers need not parse the message.
    EXPECT_EQ(fitted.error().get<MlError::InvalidParameter>()->name, "n_neighbors");
  }
  // A NaN target is refused after X, with the NaN text.
  const std::vector<double> nan_y{1, std::nan("")};
  // X is finite and the lengths match, so the target check is the first that can fail.
  auto fitted = ShiftRegressor().fit(x, nan_y, FitOptions{});
  ASSERT_FALSE(fitted.ok());
  EXPECT_NE(fitted.error().to_string().find("input contains NaN"), std::string::npos);
}

}  // namespace
}  // namespace quorvel::ml
