/*
 * Checks the tables of candidate models for classification and regression: their order, parameter
 * grids, reported defaults, and how `with_params`, `fit` and `predict` behave through the common
 * estimator interface. Tests build a table, look up an entry by name and derive a configured
 * estimator from it. What the interface does not report, such as the depth of a forest's trees, is
 * read by casting the fitted model to its concrete type. Results are asserted before they are
 * dereferenced, so a refused call ends the test with a message.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ml/engine/automl/candidates.hpp"
#include "ml/ensemble/estimators.hpp"
#include "ml/tree/estimators.hpp"

namespace quorvel::ml::engine {
namespace {

// Keeps the table's order, so comparing the result with a list checks order and count as well as
// the names.
std::vector<std::string> names_of(const std::vector<AutoMlCandidate>& table) {
  std::vector<std::string> out;
  for (const AutoMlCandidate& c : table) out.push_back(c.name);
  return out;
}

// Returns a reference into `table`, so the table must outlive its use. A temporary table works
// only when the whole use sits in one expression, as in the forest test. An unknown name records a
// failure but does not stop the test: the first entry is returned instead, so the table must not
// be empty.
const AutoMlCandidate& find(const std::vector<AutoMlCandidate>& table, std::string_view name) {
  for (const AutoMlCandidate& c : table) {
    if (c.name == name) return c;
  }
  ADD_FAILURE() << "no candidate " << name;
  return table.front();
}

// rows x 3 features, y = 1 when the first feature is above 0.5.
struct Data {
  Matrix x;
  std::vector<double> y;
};
// The comparison is strict, so a row at exactly 0.5 gets 0: with 60 rows, i = 30 gives 0.5, making
// 31 zeros and 29 ones. The other two columns cycle with periods 11 and 5, which gives varied
// values without a random generator.
Data step_data(std::size_t rows) {
  Data d{Matrix(rows, 3), std::vector<double>(rows)};
  for (std::size_t i = 0; i < rows; ++i) {
    const double t = static_cast<double>(i) / static_cast<double>(rows);
    d.x(i, 0) = t;
    d.x(i, 1) = static_cast<double>((i * 7) % 11);
    d.x(i, 2) = static_cast<double>((i * 3) % 5);
    d.y[i] = t > 0.5 ? 1.0 : 0.0;
  }
  return d;
}

TEST(AutoMlCandidates, TablesInOrderWithKindsAndGrids) {
  const auto cls = classification_candidates();
  EXPECT_EQ(names_of(cls), (std::vector<std::string>{"LogisticRegression", "DecisionTreeClassifier",
                                                     "RandomForestClassifier", "KNeighborsClassifier", "GaussianNB"}));
  const auto reg = regression_candidates();
  EXPECT_EQ(names_of(reg),
            (std::vector<std::string>{"LinearRegression", "Ridge", "ElasticNet", "DecisionTreeRegressor",
                                      "RandomForestRegressor", "KNeighborsRegressor"}));
  for (const AutoMlCandidate& c : cls) EXPECT_EQ(c.estimator->kind(), EstimatorKind::Classifier) << c.name;
  for (const AutoMlCandidate& c : reg) EXPECT_EQ(c.estimator->kind(), EstimatorKind::Regressor) << c.name;

  using V = ParamValue;
  // The expected grids for forests, trees and neighbours are shared by the classifier and
  // regressor of each family, so changing a grid for one side alone fails here. The forest grid
  // spans 2 x 2 = 4 combinations.
  const model_selection::ParamGrid forest{{"max_depth", {V::integer(5), V::integer(10)}},
                                          {"n_estimators", {V::integer(50), V::integer(100)}}};
  const model_selection::ParamGrid depths{
      {"max_depth", {V::integer(3), V::integer(5), V::integer(10), V::integer(20)}}};
  const model_selection::ParamGrid neighbours{{"n_neighbors", {V::integer(3), V::integer(5), V::integer(7)}}};
  EXPECT_EQ(find(cls, "LogisticRegression").param_grid,
            (model_selection::ParamGrid{{"C", {V::real(0.01), V::real(0.1), V::real(1.0), V::real(10.0)}}}));
  EXPECT_EQ(find(cls, "DecisionTreeClassifier").param_grid, depths);
  EXPECT_EQ(find(cls, "RandomForestClassifier").param_grid, forest);
  EXPECT_EQ(find(cls, "KNeighborsClassifier").param_grid, neighbours);
  // An empty grid means the candidate has no parameter values to search over.
  EXPECT_TRUE(find(cls, "GaussianNB").param_grid.empty());
  EXPECT_TRUE(find(reg, "LinearRegression").param_grid.empty());
  EXPECT_EQ(find(reg, "Ridge").param_grid,
            (model_selection::ParamGrid{{"alpha", {V::real(0.01), V::real(0.1), V::real(1.0), V::real(10.0)}}}));
  EXPECT_EQ(find(reg, "ElasticNet").param_grid,
            (model_selection::ParamGrid{{"alpha", {V::real(0.01), V::real(0.1), V::real(1.0)}},
                                        {"l1_ratio", {V::real(0.1), V::real(0.5), V::real(0.9)}}}));
  EXPECT_EQ(find(reg, "DecisionTreeRegressor").param_grid, depths);
  EXPECT_EQ(find(reg, "RandomForestRegressor").param_grid, forest);
  EXPECT_EQ(find(reg, "KNeighborsRegressor").param_grid, neighbours);
}

TEST(AutoMlCandidates, DefaultsAsReported) {
  using V = ParamValue;
  const auto cls = classification_candidates();
  const auto reg = regression_candidates();
  struct Case {
    // Points into `cls` or `reg`, which are named locals so that they live as long as the cases.
    const AutoMlCandidate* candidate;
    ParamMap expected;
  };
  const Case cases[] = {
      {&find(cls, "LogisticRegression"),
       {{"C", V::real(1.0)}, {"fit_intercept", V::boolean(true)}, {"l1_ratio", V::real(0.5)},
        {"max_iter", V::integer(100)}, {"tol", V::real(0.0001)}}},
      {&find(cls, "DecisionTreeClassifier"), {{"max_depth", V::none()}}},
      {&find(cls, "RandomForestClassifier"), {{"n_estimators", V::integer(100)}, {"oob_score", V::boolean(false)}}},
      {&find(cls, "KNeighborsClassifier"), {{"n_neighbors", V::integer(5)}}},
      {&find(cls, "GaussianNB"), {{"var_smoothing", V::real(1e-9)}}},
      {&find(reg, "LinearRegression"), {{"fit_intercept", V::boolean(true)}}},
      {&find(reg, "Ridge"), {{"alpha", V::real(1.0)}, {"fit_intercept", V::boolean(true)}}},
      {&find(reg, "ElasticNet"),
       {{"alpha", V::real(1.0)}, {"fit_intercept", V::boolean(true)}, {"l1_ratio", V::real(0.5)}}},
      {&find(reg, "DecisionTreeRegressor"), {{"max_depth", V::none()}, {"min_samples_split", V::integer(2)}}},
      {&find(reg, "RandomForestRegressor"), {{"n_estimators", V::integer(100)}, {"oob_score", V::boolean(false)}}},
      {&find(reg, "KNeighborsRegressor"), {{"n_neighbors", V::integer(5)}}},
  };
  // The whole map is compared, so an extra or missing entry fails just as a wrong value does. The
  // two tree candidates differ here: only the regressor reports `min_samples_split`.
  for (const Case& c : cases) EXPECT_EQ(c.candidate->estimator->get_params(), c.expected) << c.candidate->name;
}

TEST(AutoMlCandidates, WithParamsReadsOnlyTheExpectedKinds) {
  using V = ParamValue;
  const auto cls = classification_candidates();
  const auto reg = regression_candidates();
  // A Float where an Int is read is ignored.
  auto knn = find(cls, "KNeighborsClassifier").estimator->with_params({{"n_neighbors", V::real(3.0)}});
  ASSERT_TRUE(knn);
  // The value of the wrong kind is neither converted to 3 nor reported as an error: the default of
  // 5 stays.
  EXPECT_EQ((*knn)->get_params().at("n_neighbors"), V::integer(5));

  const DynEstimator& tree = *find(reg, "DecisionTreeRegressor").estimator;
  auto limited = tree.with_params({{"max_depth", V::integer(5)}, {"min_samples_split", V::integer(4)}});
  ASSERT_TRUE(limited);
  EXPECT_EQ((*limited)->get_params().at("max_depth"), V::integer(5));
  EXPECT_EQ((*limited)->get_params().at("min_samples_split"), V::integer(4));
  // Starts from the tree already limited to 5, so the result shows that an explicit none clears a
  // limit. Starting from the default would prove nothing, as its depth is none already.
  auto unlimited = (*limited)->with_params({{"max_depth", V::none()}});
  ASSERT_TRUE(unlimited);
  EXPECT_EQ((*unlimited)->get_params().at("max_depth"), V::none());
  // The classifier tree reads max_depth only.
  auto cls_tree = find(cls, "DecisionTreeClassifier")
                      .estimator->with_params({{"max_depth", V::integer(3)}, {"min_samples_split", V::integer(9)}});
  ASSERT_TRUE(cls_tree);
  EXPECT_EQ((*cls_tree)->get_params(), (ParamMap{{"max_depth", V::integer(3)}}));

  auto nb = find(cls, "GaussianNB").estimator->with_params({{"var_smoothing", V::real(1e-3)}, {"C", V::real(2)}});
  ASSERT_TRUE(nb);
  // `C` is not a parameter of this model, and it is dropped without an error or a trace in the
  // reported map.
  EXPECT_EQ((*nb)->get_params(), (ParamMap{{"var_smoothing", V::real(1e-3)}}));
  auto clone = find(reg, "ElasticNet").estimator->with_params({{"alpha", V::real(0.1)}});
  ASSERT_TRUE(clone);
  // 0.1 differs from the default of 1.0, so this fails if `clone_box` were to rebuild the
  // estimator from defaults.
  EXPECT_EQ((*clone)->clone_box()->get_params().at("alpha"), V::real(0.1));
}

// The library's forest reads n_estimators only; the candidate also takes
// max_depth, while reporting the same two entries.
TEST(AutoMlCandidates, ForestCandidatesTakeTheirDepthLimit) {
  using V = ParamValue;
  const Data d = step_data(60);
  // Both values differ from the forest's defaults of no depth limit and 100 trees, so finding them
  // in the fitted model shows that they were passed on.
  const ParamMap grid_point{{"max_depth", V::integer(2)}, {"n_estimators", V::integer(7)}};
  {
    auto forest = find(classification_candidates(), "RandomForestClassifier").estimator->with_params(grid_point);
    ASSERT_TRUE(forest);
    // `max_depth` is accepted but not reported, so the limit can be observed only on the fitted
    // trees below.
    EXPECT_EQ((*forest)->get_params(), (ParamMap{{"n_estimators", V::integer(7)}, {"oob_score", V::boolean(false)}}));
    auto fitted = (*forest)->fit(d.x, d.y, FitOptions{});
    ASSERT_TRUE(fitted) << fitted.error().to_string();
    const auto* model =
        dynamic_cast<const ensemble::FittedEnsembleModel<ensemble::FittedRandomForestClassifier>*>(fitted->get());
    // The cast gives null if the fit produced another model type, so this has to stop the test
    // before `model` is used.
    ASSERT_NE(model, nullptr);
    ASSERT_EQ(model->model().trees.size(), 7u);
    for (const auto& member : model->model().trees) EXPECT_LE(member.tree.tree().depth(), 2u);
  }
  {
    // A continuous target: every unlimited tree, whatever columns it drew,
    // grows deeper than 2.
    std::vector<double> sums(d.y.size());
    // The last two columns are whole numbers and the first is i / 60, so the 60 sums all have
    // different fractional parts. A tree of depth 2 has at most 4 leaves and cannot separate them,
    // so growth stops there only because of the limit.
    for (std::size_t i = 0; i < sums.size(); ++i) sums[i] = d.x(i, 0) + d.x(i, 1) + d.x(i, 2);
    auto forest = find(regression_candidates(), "RandomForestRegressor").estimator->with_params(grid_point);
    ASSERT_TRUE(forest);
    auto fitted = (*forest)->fit(d.x, sums, FitOptions{});
    ASSERT_TRUE(fitted) << fitted.error().to_string();
    const auto* model =
        dynamic_cast<const ensemble::FittedEnsembleModel<ensemble::FittedRandomForestRegressor>*>(fitted->get());
    ASSERT_NE(model, nullptr);
    ASSERT_EQ(model->model().trees.size(), 7u);
    for (const auto& member : model->model().trees) EXPECT_LE(member.tree.tree().depth(), 2u);
    // None lifts the limit again, and the copy is a forest candidate too.
    auto deep = (*forest)->clone_box()->with_params({{"max_depth", V::none()}});
    ASSERT_TRUE(deep);
    auto deep_fit = (*deep)->fit(d.x, sums, FitOptions{});
    ASSERT_TRUE(deep_fit);
    const auto* deep_model =
        dynamic_cast<const ensemble::FittedEnsembleModel<ensemble::FittedRandomForestRegressor>*>(deep_fit->get());
    ASSERT_NE(deep_model, nullptr);
    std::size_t deepest = 0;
    // One tree deeper than 2 is enough to show that the limit is gone, so only the maximum is
    // kept.
    for (const auto& member : deep_model->model().trees) deepest = std::max(deepest, member.tree.tree().depth());
    EXPECT_GT(deepest, 2u);
  }
}

TEST(AutoMlCandidates, MaxEstimatorsKeepsTheFirstEntries) {
  struct Case {
    std::optional<std::size_t> limit;
    std::size_t classifiers;
    std::size_t regressors;
  };
  // No limit gives the full tables of 5 and 6, and a limit of 0 gives empty ones. A limit of 6
  // exceeds the classifiers but equals the regressors, so it yields 5 and 6. SIZE_MAX checks that
  // a huge limit is cut to the table size.
  for (const Case c : {Case{std::nullopt, 5, 6}, Case{0, 0, 0}, Case{2, 2, 2}, Case{5, 5, 5}, Case{6, 5, 6},
                       Case{SIZE_MAX, 5, 6}}) {
    EXPECT_EQ(classification_candidates(c.limit).size(), c.classifiers);
    EXPECT_EQ(regression_candidates(c.limit).size(), c.regressors);
  }
  EXPECT_EQ(names_of(classification_candidates(2)),
            (std::vector<std::string>{"LogisticRegression", "DecisionTreeClassifier"}));
  EXPECT_EQ(names_of(regression_candidates(2)), (std::vector<std::string>{"LinearRegression", "Ridge"}));
}

TEST(AutoMlCandidates, FitErrorsPassThroughUnchanged) {
  const Data d = step_data(10);
  const std::vector<double> short_y(9, 0.0);
  // Every candidate must return the same text for 9 targets against 10 rows, so a wrapper that
  // adds its own name or prefix to the error fails.
  for (const auto& table : {classification_candidates(), regression_candidates()}) {
    for (const AutoMlCandidate& c : table) {
      auto fitted = c.estimator->fit(d.x, short_y, FitOptions{});
      ASSERT_FALSE(fitted) << c.name;
      EXPECT_EQ(fitted.error().to_string(), "dimension mismatch: expected X has 10 samples, got y has 9 samples")
          << c.name;
      // The same estimator is used again after its refused fit, now with matching lengths. The
      // regressors take the 0/1 targets as plain numbers, and 10 rows are enough for the default
      // of 5 neighbours.
      auto ok = c.estimator->fit(d.x, d.y, FitOptions{});
      ASSERT_TRUE(ok) << c.name << ": " << ok.error().to_string();
      auto predicted = (*ok)->predict(d.x);
      ASSERT_TRUE(predicted) << c.name;
      EXPECT_EQ(predicted->size(), 10u);
    }
  }
}

}  // namespace
}  // namespace quorvel::ml::engine
