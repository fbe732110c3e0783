/*
 * Checks the decision tree estimators from the inside out: the parameter structs against ParamMap,
 * the registration table, then the type-erased estimators reached by name. The later tests go
 * through make, which fills the registry, looks a constructor up and hands back a DynEstimator.
 * The last test follows the whole path from estimator to fitted model to predictions, and checks
 * along the way that fitting and deriving new estimators leave the starting one's parameters
 * alone.
 */
#include "ml/tree/estimators.hpp"

#include <gtest/gtest.h>

#include <string_view>
#include <vector>

#include "ml/core/registration.hpp"
#include "ml/registry/register_all.hpp"
#include "ml/tree/registration.hpp"
#include "tree_test_support.hpp"

namespace quorvel::ml::tree {
namespace {

using testing::column_of_indices;
using testing::error_text;

// register_all runs on each call, so a test that uses make does not depend on another test having
// filled the registry first.
std::unique_ptr<DynEstimator> make(std::string_view name, const ParamMap& params = {}) {
  register_all();
  const EstimatorRegistration* r = estimator_list().find(name);
  EXPECT_NE(r, nullptr) << name;
  auto made = r->constructor(params);
  EXPECT_TRUE(made.ok()) << error_text(made);
  // Moves the box out of the Result, so the caller becomes the sole owner of the estimator.
  return std::move(*made);
}

TEST(TreeParams, GetParamsExportsTheTreeFields) {
  EXPECT_EQ(get_params(DecisionTreeRegressorParams{}),
            (ParamMap{{"max_depth", ParamValue::none()}, {"min_samples_split", ParamValue::integer(2)}}));
  // The classifier exports max_depth alone, although its struct also holds min_samples_split.
  EXPECT_EQ(get_params(DecisionTreeClassifierParams{}), (ParamMap{{"max_depth", ParamValue::none()}}));
  // min_node_size is set to 3 here and still does not show up in the exported map.
  EXPECT_EQ(get_params(DecisionTreeRegressorParams{.max_depth = 4, .min_samples_split = 7, .min_node_size = 3}),
            (ParamMap{{"max_depth", ParamValue::integer(4)}, {"min_samples_split", ParamValue::integer(7)}}));
}

TEST(TreeParams, WithParamsTakesOnlyTheExpectedKinds) {
  // No field has its default value (none, 2 and 1), so an entry that is wrongly reset shows up as
  // clearly as one that is wrongly taken.
  const DecisionTreeRegressorParams deep{.max_depth = 6, .min_samples_split = 3, .min_node_size = 2};
  struct Case {
    const char* name;
    ParamMap map;
    DecisionTreeRegressorParams want;
  };
  // A field the map does not name keeps its value from deep: "None clears" drops only the 6 and
  // leaves 3 and 2.
  const std::vector<Case> cases{
      {"Int sets", {{"max_depth", ParamValue::integer(2)}, {"min_samples_split", ParamValue::integer(9)}},
       {.max_depth = 2, .min_samples_split = 9, .min_node_size = 2}},
      {"None clears", {{"max_depth", ParamValue::none()}},
       {.max_depth = std::nullopt, .min_samples_split = 3, .min_node_size = 2}},
      {"Float and Bool are ignored",
       {{"max_depth", ParamValue::real(2.0)}, {"min_samples_split", ParamValue::boolean(true)}}, deep},
      {"unknown names and min_node_size are ignored",
       {{"min_node_size", ParamValue::integer(9)}, {"x", ParamValue::integer(1)}}, deep},
      {"a negative Int is kept for the fit to refuse", {{"max_depth", ParamValue::integer(-1)}},
       {.max_depth = -1, .min_samples_split = 3, .min_node_size = 2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(with_params(deep, c.map), c.want);
  }
  const DecisionTreeClassifierParams cls{.max_depth = 6, .min_samples_split = 3};
  // Of the two entries only max_depth is taken; min_samples_split stays 3 although the map says 5.
  const auto changed = with_params(cls, {{"max_depth", ParamValue::none()}, {"min_samples_split", ParamValue::integer(5)}});
  EXPECT_EQ(changed, (DecisionTreeClassifierParams{.max_depth = std::nullopt, .min_samples_split = 3}));
}

TEST(TreeRegistrations, RegressorPushedFirstSoTheClassifierReadsFirst) {
  register_all();
  const auto names = list_registered_estimators();
  // Stops the test before names[0] and names[1] could be read past the end.
  ASSERT_GE(names.size(), 2u);
  EXPECT_EQ(names[0], "DecisionTreeClassifier");
  EXPECT_EQ(names[1], "DecisionTreeRegressor");
  // The table and the listing run in opposite orders: the regressor is entry 0 here but second in
  // names.
  EXPECT_EQ(kTreeRegistrations[0].name, "DecisionTreeRegressor");
  EXPECT_EQ(kTreeRegistrations[0].kind, EstimatorKind::Regressor);
  EXPECT_EQ(kTreeRegistrations[1].kind, EstimatorKind::Classifier);
  for (const auto& r : kTreeRegistrations) EXPECT_TRUE(r.default_params().empty()) << r.name;
}

TEST(TreeRegistrations, ConstructorsStartFromTheDefaults) {
  for (std::string_view name : {"DecisionTreeRegressor", "DecisionTreeClassifier"}) {
    SCOPED_TRACE(std::string(name));
    // An unknown key is no error for a constructor; the result equals the one built from an empty
    // map.
    EXPECT_EQ(make(name)->get_params(), make(name, {{"x", ParamValue::integer(1)}})->get_params());
  }
  const auto reg = make("DecisionTreeRegressor", {{"max_depth", ParamValue::integer(3)}});
  // A cast to a reference throws std::bad_cast if the box holds another type. Only the 3 came from
  // the map; 2 and 1 are the defaults.
  EXPECT_EQ(dynamic_cast<const DecisionTreeRegressorEstimator&>(*reg).params(),
            (DecisionTreeRegressorParams{.max_depth = 3, .min_samples_split = 2, .min_node_size = 1}));
  const auto cls = make("DecisionTreeClassifier", {{"min_samples_split", ParamValue::integer(9)}});
  EXPECT_EQ(dynamic_cast<const DecisionTreeClassifierEstimator&>(*cls).params().min_samples_split, 2);
  EXPECT_EQ(reg->kind(), EstimatorKind::Regressor);
  EXPECT_EQ(cls->kind(), EstimatorKind::Classifier);
}

TEST(TreeEstimators, FitThroughTheTablesAndKeepTheReceiver) {
  // One split between rows 1 and 2 separates the targets 0, 0 and 1, 1, so both estimators can
  // give y back exactly.
  const Matrix x = column_of_indices(4);
  const std::vector<double> y{0, 0, 1, 1};
  for (std::string_view name : {"DecisionTreeRegressor", "DecisionTreeClassifier"}) {
    SCOPED_TRACE(std::string(name));
    const auto est = make(name);
    const auto before = est->get_params();
    auto fitted = est->fit(x, y, FitOptions{});
    ASSERT_TRUE(fitted.ok()) << error_text(fitted);
    auto p = (*fitted)->predict(x);
    ASSERT_TRUE(p.ok());
    EXPECT_EQ(*p, y);
    EXPECT_EQ(error_text((*fitted)->predict(Matrix(1, 2))),
              "dimension mismatch: expected 1 features, got 2 features");
    EXPECT_EQ(est->get_params(), before);
    // A fit error comes back unchanged and nothing is boxed.
    EXPECT_EQ(error_text(est->fit(x, std::vector<double>{1, 2}, FitOptions{})),
              "dimension mismatch: expected X has 4 samples, got y has 2 samples");
    // Depth 0 leaves a lone root, so rows 0 and 3 must get the same prediction although their
    // targets differ.
    auto shallow = est->with_params({{"max_depth", ParamValue::integer(0)}});
    ASSERT_TRUE(shallow.ok());
    auto leaf = (*shallow)->fit(x, y, FitOptions{});
    ASSERT_TRUE(leaf.ok());
    const auto once = (*leaf)->predict(x);
    ASSERT_TRUE(once.ok());
    EXPECT_EQ((*once)[0], (*once)[3]);
    // with_params accepts the -1 and the error appears only at fit.
    auto refused = (*est->with_params({{"max_depth", ParamValue::integer(-1)}}))->fit(x, y, FitOptions{});
    EXPECT_EQ(error_text(refused), "invalid parameter `max_depth`: must be >= 0, got -1");
    EXPECT_EQ(est->clone_box()->get_params(), before);
  }
}

}  // namespace
}  // namespace quorvel::ml::tree
