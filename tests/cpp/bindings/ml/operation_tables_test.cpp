// The estimator tables behind the supervised classes: kinds, the names
// get_params reports, what with_params takes and ignores (exact names and
// kinds only), clones independent of their source, and a fit that leaves
// the table as it was.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "ml/supervised/operation_tables.hpp"

namespace {

namespace qml = quorvel::ml;
namespace tables = quorvel::python::ml::tables;


// The parameter must exist and be a float: at throws for a missing name, and as_float gives a null
// pointer for a value of another kind, which is dereferenced here.
double real(const qml::DynEstimator& e, const char* name) { return *e.get_params().at(name).as_float(); }

// One table per class: its kind, the parameters get_params reports as
// "name:kind" (F float, I integer, B boolean, S text), and the names
// with_params takes when they are not all of those.
struct Row {
  const char* what;
  // Shared rather than unique ownership keeps Row copyable, which the braced list returned by
  // all_rows needs, since initializer-list elements are copied into the vector.
  std::shared_ptr<qml::DynEstimator> table;
  qml::EstimatorKind kind;
  const char* params;
  // Null means with_params takes each reported name. For LinearSVC it is "C", so tol and max_iter
  // are reported but stay at their defaults.
  const char* takes = nullptr;
};

// Sorted, so a table row may list its names in any order; an empty text gives an empty list.
std::vector<std::string> words(const char* text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string w; in >> w;) out.push_back(w);
  std::sort(out.begin(), out.end());
  return out;
}

// Each as_ call gives null unless the value has that kind. A value of none of the four gives '-',
// which matches no row's text.
char kind_letter(const qml::ParamValue& v) {
  if (v.as_bool()) return 'B';
  if (v.as_int()) return 'I';
  if (v.as_float()) return 'F';
  if (v.as_text()) return 'S';
  return '-';
}

// Gives the same sorted form as words, so a float alpha becomes "alpha:F" and the two lists
// compare directly.
std::vector<std::string> reported(const qml::ParamMap& m) {
  std::vector<std::string> out;
  for (const auto& [k, v] : m) out.push_back(k + ":" + kind_letter(v));
  std::sort(out.begin(), out.end());
  return out;
}

// Returns the base pointer so that different table types fit one Row field; the table is
// default-constructed and so carries its default parameters.
template <class Table>
std::shared_ptr<qml::DynEstimator> make() {
  return std::make_shared<Table>();
}

std::vector<Row> all_rows() {
  namespace lin = qml::linear;
  constexpr auto C = qml::EstimatorKind::Classifier;
  constexpr auto R = qml::EstimatorKind::Regressor;
  return {
      {"RidgeClassifier", make<tables::LinearTable<lin::RidgeClassifierParams>>(), C, "alpha:F fit_intercept:B"},
      {"SGDClassifier", make<tables::LinearTable<lin::SGDClassifierParams>>(), C,
       "alpha:F l1_ratio:F max_iter:I tol:F eta0:F fit_intercept:B"},
      {"Perceptron", make<tables::LinearTable<lin::PerceptronParams>>(), C, "max_iter:I tol:F eta0:F fit_intercept:B"},
      {"SGDRegressor", make<tables::LinearTable<lin::SGDRegressorParams>>(), R,
       "alpha:F max_iter:I tol:F eta0:F fit_intercept:B"},
      {"RidgeCV", make<tables::LinearTable<lin::RidgeCVParams>>(), R, "fit_intercept:B"},
      {"ARDRegression", make<tables::LinearTable<lin::ARDRegressionParams>>(), R, "max_iter:I tol:F fit_intercept:B"},
      {"BayesianRidge", make<tables::LinearTable<lin::BayesianRidgeParams>>(), R, "max_iter:I tol:F fit_intercept:B"},
      {"HuberRegressor", make<tables::LinearTable<lin::HuberRegressorParams>>(), R,
       "epsilon:F alpha:F max_iter:I fit_intercept:B"},
      {"RANSACRegressor", make<tables::LinearTable<lin::RANSACRegressorParams>>(), R, "max_trials:I fit_intercept:B"},
      {"TheilSenRegressor", make<tables::LinearTable<lin::TheilSenRegressorParams>>(), R,
       "max_subpopulation:I fit_intercept:B"},
      {"PoissonRegressor", make<tables::LinearTable<lin::PoissonRegressorParams>>(), R, "alpha:F fit_intercept:B"},
      {"GammaRegressor", make<tables::LinearTable<lin::GammaRegressorParams>>(), R, "alpha:F fit_intercept:B"},
      {"TweedieRegressor", make<tables::LinearTable<lin::TweedieRegressorParams>>(), R,
       "power:F alpha:F fit_intercept:B max_iter:I"},
      {"ElasticNet and Lasso", make<tables::LinearTable<lin::ElasticNetParams>>(), R,
       "alpha:F l1_ratio:F fit_intercept:B"},
      {"Ridge", make<tables::LinearTable<lin::RidgeParams>>(), R, "alpha:F fit_intercept:B"},
      {"LinearRegression", make<tables::LinearTable<lin::LinearRegressionParams>>(), R, "fit_intercept:B"},
      {"LogisticRegression", make<tables::LinearTable<lin::LogisticRegressionParams>>(), C,
       "C:F max_iter:I tol:F fit_intercept:B l1_ratio:F"},
      {"SVC", make<tables::SvcTable>(), C, "C:F tol:F max_iter:I degree:I coef0:F", "C tol max_iter"},
      {"NuSVC", make<tables::NuSvcTable>(), C, "nu:F tol:F max_iter:I degree:I coef0:F", "nu tol max_iter"},
      {"NuSVR", make<tables::NuSvrTable>(), R, "nu:F C:F tol:F max_iter:I degree:I coef0:F", "nu C tol max_iter"},
      {"LinearSVC", make<tables::LinearSvcTable>(), C, "C:F tol:F max_iter:I", "C"},
      {"SVR", make<tables::SvrTable>(), R, "C:F epsilon:F tol:F max_iter:I degree:I coef0:F", "C epsilon tol max_iter"},
      {"LinearSVR", make<tables::LinearSvrTable>(), R, "C:F epsilon:F tol:F max_iter:I", "C epsilon"},
      {"OneClassSVM", make<tables::OneClassSvmTable>(), qml::EstimatorKind::OutlierDetector,
       "nu:F tol:F max_iter:I degree:I coef0:F", "nu tol max_iter"},
      {"MLPClassifier", make<tables::MlpClassifierTable>(), C, "alpha:F learning_rate_init:F max_iter:I tol:F"},
      {"MLPRegressor", make<tables::MlpRegressorTable>(), R, "alpha:F learning_rate_init:F max_iter:I tol:F"},
      {"GaussianProcessRegressor", make<tables::GaussianProcessTable>(), R,
       "alpha:F n_restarts_optimizer:I optimize_hyperparameters:B"},
      // Both of its parameters unset: they are reported once set (below).
      {"LinearDiscriminantAnalysis", make<tables::LdaTable>(), C, ""},
      {"QuadraticDiscriminantAnalysis", make<tables::QdaTable>(), C, "reg_param:F"},
      {"LabelSpreading", make<tables::LabelSpreadingTable>(), C, "n_neighbors:I max_iter:I tol:F gamma:F alpha:F"},
      {"LabelPropagation", make<tables::LabelPropagationTable>(), C, "n_neighbors:I max_iter:I tol:F gamma:F"},
      {"IsotonicRegression", make<tables::IsotonicTable>(), R, "increasing:B"},
      {"PLSRegression", make<tables::PlsRegressionTable>(), R, "n_components:I max_iter:I tol:F scale:B"},
      {"CCA", make<tables::CcaTable>(), R, "n_components:I max_iter:I tol:F"},
      {"CalibratedClassifierCV", make<tables::CalibratedTable>(), C, "method:S cv:I"},
      {"MultinomialNB", make<tables::MultinomialNbTable>(), C, "alpha:F"},
      {"BernoulliNB", make<tables::BernoulliNbTable>(), C, "alpha:F"},
      {"GaussianNB", make<tables::GaussianNbTable>(), C, "var_smoothing:F"},
  };
}

TEST(OperationTables, KindsAndNamesPerClass) {
  for (const Row& r : all_rows()) {
    EXPECT_EQ(r.table->kind(), r.kind) << r.what;
    // Both lists are complete, so a parameter that is missing, added or of a changed kind fails
    // here.
    EXPECT_EQ(reported(r.table->get_params()), words(r.params)) << r.what;
    EXPECT_EQ(r.table->clone_box()->kind(), r.kind) << r.what;
  }
}

// A map as text, each value with its kind, exact enough to compare.
std::string shown(const qml::ParamMap& m) {
  // Comparing two such texts relies on both maps giving their entries in the same order, name by
  // name.
  std::string out;
  // Seventeen significant digits tell any two different finite doubles apart: 0.1 prints as
  // 0.10000000000000001. 64 bytes hold the longest such text with its prefix.
  char buf[64];
  for (const auto& [k, v] : m) {
    out += k + "=";
    if (const bool* b = v.as_bool()) out += *b ? "bool:true" : "bool:false";
    else if (const std::int64_t* i = v.as_int()) out += "int:" + std::to_string(*i);
    else if (const double* d = v.as_float()) out += (std::snprintf(buf, sizeof buf, "float:%.17g", *d), buf);
    else if (const std::string* t = v.as_text()) out += "text:" + *t;
    else out += "none";
    out += " ";
  }
  return out;
}

// A value of the same kind as `v`, not equal to it.
qml::ParamValue another_of_its_kind(const qml::ParamValue& v) {
  // For example true becomes false, 3 becomes 4 and 1.0 becomes 2.5. Adding 0.5 makes zero move
  // too, which doubling alone would not. The results need not suit a fit, as the test that uses
  // them only reads parameters back.
  if (const bool* b = v.as_bool()) return qml::ParamValue::boolean(!*b);
  if (const std::int64_t* i = v.as_int()) return qml::ParamValue::integer(*i + 1);
  if (const double* d = v.as_float()) return qml::ParamValue::real(*d * 2 + 0.5);
  // The one text parameter is calibration's method.
  return qml::ParamValue::text(*v.as_text() == "sigmoid" ? "isotonic" : "sigmoid");
}

// Values of every other kind than `v`'s, None among them.
std::vector<qml::ParamValue> of_other_kinds(const qml::ParamValue& v) {
  // The integer, float and text candidates all spell three, values that a converting table could
  // readily accept. A float parameter is given None, true, 3 and "3".
  std::vector<qml::ParamValue> out = {qml::ParamValue::none()};
  if (!v.as_bool()) out.push_back(qml::ParamValue::boolean(true));
  if (!v.as_int()) out.push_back(qml::ParamValue::integer(3));
  if (!v.as_float()) out.push_back(qml::ParamValue::real(3.0));
  if (!v.as_text()) out.push_back(qml::ParamValue::text("3"));
  return out;
}

// Every parameter a table reports is replaced by with_params given its exact
// name with a value of its own kind, and nothing else moves; the name with
// its first letter's case flipped, or a value of another kind (an integer
// for a float too), leaves every parameter as it was; the source never
// changes. The kernel machines report parameters they do not take.
TEST(OperationTables, EachParameterIsReplacedByItsExactNameAndKindAlone) {
  for (const Row& r : all_rows()) {
    const qml::ParamMap before = r.table->get_params();
    // LinearDiscriminantAnalysis reports nothing by default, so the loop body does not run for it;
    // its parameters have a test of their own below.
    for (const auto& [name, value] : before) {
      const std::string where = std::string(r.what) + "." + name;
      const std::vector<std::string> takes = words(r.takes ? r.takes : "");
      // Without a takes list each reported name counts as taken; with one, a name outside it must
      // leave the result equal to before.
      const bool taken = !r.takes || std::find(takes.begin(), takes.end(), name) != takes.end();
      const qml::ParamValue replacement = another_of_its_kind(value);
      auto changed = r.table->with_params({{name, replacement}});
      ASSERT_TRUE(changed) << where << ": " << changed.error().to_string();
      // The expected map is the snapshot with at most this one entry replaced, so a change that
      // spilled into a second parameter would show.
      qml::ParamMap expected = before;
      if (taken) expected.at(name) = replacement;
      EXPECT_EQ(shown((*changed)->get_params()), shown(expected)) << where;
      EXPECT_EQ((*changed)->kind(), r.kind) << where;

      // alpha becomes Alpha and C becomes c. The cast to unsigned char is needed because isupper
      // is undefined for negative char values.
      std::string flipped = name;
      flipped[0] = std::isupper(static_cast<unsigned char>(flipped[0])) ? std::tolower(flipped[0]) : std::toupper(flipped[0]);
      // An unknown name is not an error: the call succeeds and returns a table with the parameters
      // it had.
      auto misnamed = r.table->with_params({{flipped, replacement}});
      ASSERT_TRUE(misnamed) << where;
      EXPECT_EQ(shown((*misnamed)->get_params()), shown(before)) << where << " as " << flipped;
      for (const qml::ParamValue& wrong : of_other_kinds(value)) {
        auto ignored = r.table->with_params({{name, wrong}});
        ASSERT_TRUE(ignored) << where;
        EXPECT_EQ(shown((*ignored)->get_params()), shown(before)) << where << " given another kind";
      }
      // with_params works on a copy, so after all these calls the source still reports its first
      // values.
      EXPECT_EQ(shown(r.table->get_params()), shown(before)) << where;
    }
  }
}

TEST(OperationTables, WithParamsTakesExactNamesOfTheirKindOnly) {
  tables::SvcTable svc;
  // Neither entry is taken: the parameter is named C in upper case, and degree is reported by this
  // table but not settable through it. The defaults 1.0 and 3 remain.
  auto changed = svc.with_params({{"c", qml::ParamValue::real(2.0)}, {"degree", qml::ParamValue::integer(5)}});
  ASSERT_TRUE(changed);
  EXPECT_EQ(real(**changed, "C"), 1.0);
  EXPECT_EQ(*(*changed)->get_params().at("degree").as_int(), 3);

  tables::LinearSvcTable linear_svc;
  // Entries are judged one at a time: C is taken while tol and max_iter beside it are dropped
  // without an error.
  auto c_only = linear_svc.with_params({{"C", qml::ParamValue::real(3.0)},
                                        {"tol", qml::ParamValue::real(0.5)},
                                        {"max_iter", qml::ParamValue::integer(7)}});
  ASSERT_TRUE(c_only);
  EXPECT_EQ(real(**c_only, "C"), 3.0);
  EXPECT_EQ(real(**c_only, "tol"), 1e-4);
  EXPECT_EQ(*(*c_only)->get_params().at("max_iter").as_int(), 1000);

  tables::LinearSvrTable linear_svr;
  auto svr = linear_svr.with_params({{"tol", qml::ParamValue::real(0.1)}, {"epsilon", qml::ParamValue::real(0.2)}});
  ASSERT_TRUE(svr);
  EXPECT_EQ(real(**svr, "tol"), 1e-4);
  EXPECT_EQ(real(**svr, "epsilon"), 0.2);

  tables::LinearTable<qml::linear::RidgeParams> ridge;
  auto int_alpha = ridge.with_params({{"alpha", qml::ParamValue::integer(1)}});
  auto float_alpha = ridge.with_params({{"alpha", qml::ParamValue::real(4.0)}});
  ASSERT_TRUE(int_alpha && float_alpha);
  EXPECT_EQ(real(**int_alpha, "alpha"), 1.0);
  EXPECT_EQ(real(**float_alpha, "alpha"), 4.0);
  // The call that set 4.0 was made on ridge itself, whose alpha must still be 1.0.
  EXPECT_EQ(real(ridge, "alpha"), 1.0);
}

TEST(OperationTables, DiscriminantParametersAppearOnceSetAndStaySet) {
  tables::LdaTable lda;
  // n_components is absent from the map until it is set; setting it makes it appear with its kind.
  auto set = lda.with_params({{"n_components", qml::ParamValue::integer(1)}});
  ASSERT_TRUE(set);
  EXPECT_EQ(reported((*set)->get_params()), words("n_components:I"));
  // None is ignored like any value of another kind, so a parameter once set cannot be unset this
  // way.
  auto kept = (*set)->with_params({{"n_components", qml::ParamValue::none()}});
  ASSERT_TRUE(kept);
  EXPECT_EQ(*(*kept)->get_params().at("n_components").as_int(), 1);
  // shrinkage likewise, and only as a float.
  auto ignored = (*kept)->with_params({{"shrinkage", qml::ParamValue::integer(1)}});
  ASSERT_TRUE(ignored);
  EXPECT_EQ(reported((*ignored)->get_params()), words("n_components:I"));
  // Starts from kept, which already holds n_components, so the result must report both.
  auto both = (*kept)->with_params({{"shrinkage", qml::ParamValue::real(0.25)}});
  ASSERT_TRUE(both);
  EXPECT_EQ(reported((*both)->get_params()), words("n_components:I shrinkage:F"));
  auto still = (*both)->with_params({{"shrinkage", qml::ParamValue::none()}, {"n_components", qml::ParamValue::none()}});
  ASSERT_TRUE(still);
  EXPECT_EQ(real(**still, "shrinkage"), 0.25);
  EXPECT_EQ(reported(lda.get_params()), words(""));
}

TEST(OperationTables, CalibrationRefusesAnUnknownMethodText) {
  tables::CalibratedTable calibrated;
  // Text is the right kind for method, so this value is examined rather than ignored, and a name
  // that is not an exact match is an error.
  auto refused = calibrated.with_params({{"method", qml::ParamValue::text("Sigmoid")}});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().to_string(),
            "invalid parameter `method`: expected 'sigmoid' or 'isotonic', got 'Sigmoid'");
  // An integer is the wrong kind for method and is passed over, while cv in the same call is
  // taken.
  auto ignored = calibrated.with_params({{"method", qml::ParamValue::integer(1)}, {"cv", qml::ParamValue::integer(4)}});
  ASSERT_TRUE(ignored);
  EXPECT_EQ(*(*ignored)->get_params().at("method").as_text(), "sigmoid");
  EXPECT_EQ(*(*ignored)->get_params().at("cv").as_int(), 4);
}

TEST(OperationTables, ClonesAreIndependentAndFitsLeaveTheTable) {
  qml::linear::RidgeCVParams p;
  // alphas is not among the names get_params reports for this table, so the test reads it back
  // through params().
  p.alphas = {0.5, 2.0};
  tables::LinearTable<qml::linear::RidgeCVParams> ridge_cv(p);
  auto clone = ridge_cv.clone_box();
  auto changed = clone->with_params({{"fit_intercept", qml::ParamValue::boolean(false)}});
  ASSERT_TRUE(changed);
  EXPECT_EQ(ridge_cv.params().alphas, (std::vector<double>{0.5, 2.0}));
  EXPECT_TRUE(*ridge_cv.get_params().at("fit_intercept").as_bool());
  EXPECT_FALSE(*(*changed)->get_params().at("fit_intercept").as_bool());

  // Six rows of two: (0,0), (1,1), (2,0), (3,1), (4,0), (5,1). The label is -1 where the first
  // column is below 3 and 1 from there on, so one threshold separates the classes.
  const std::vector<double> xs = {0, 0, 1, 1, 2, 0, 3, 1, 4, 0, 5, 1};
  const std::vector<double> ys = {-1, -1, -1, 1, 1, 1};
  auto made = qml::MatrixView::row_major(xs, 6, 2);
  ASSERT_TRUE(made);
  const qml::MatrixView x = *made;
  tables::SvcTable svc;
  auto fitted = svc.fit(x, qml::VectorView(ys), qml::FitOptions{});
  ASSERT_TRUE(fitted) << fitted.error().to_string();
  auto predicted = (*fitted)->predict(x);
  ASSERT_TRUE(predicted);
  EXPECT_EQ(predicted->size(), 6u);
  // fit hands back a separate model and leaves the table's parameters alone.
  EXPECT_EQ(real(svc, "C"), 1.0);
}

}  // namespace
