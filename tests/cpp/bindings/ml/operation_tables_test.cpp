// The estimator tables behind the supervised classes: kinds, the names
// get_params reports, what with_params takes and ignores (exact names and
// kinds only), clones independent of their source, and a fit that leaves
// the table as it was.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "ml/supervised/operation_tables.hpp"

namespace {

namespace qml = quorvel::ml;
namespace tables = quorvel::python::ml::tables;

std::vector<std::string> names(const qml::ParamMap& m) {
  std::vector<std::string> out;
  for (const auto& [k, v] : m) out.push_back(k);
  return out;
}

double real(const qml::DynEstimator& e, const char* name) { return *e.get_params().at(name).as_float(); }

struct Row {
  const char* what;
  std::unique_ptr<qml::DynEstimator> table;
  qml::EstimatorKind kind;
  std::vector<std::string> params;
};

TEST(OperationTables, KindsAndNamesPerClass) {
  using qml::EstimatorKind;
  Row rows[] = {
      {"SVC", std::make_unique<tables::SvcTable>(), EstimatorKind::Classifier,
       {"C", "coef0", "degree", "max_iter", "tol"}},
      {"NuSVC", std::make_unique<tables::NuSvcTable>(), EstimatorKind::Classifier,
       {"coef0", "degree", "max_iter", "nu", "tol"}},
      {"NuSVR", std::make_unique<tables::NuSvrTable>(), EstimatorKind::Regressor,
       {"C", "coef0", "degree", "max_iter", "nu", "tol"}},
      {"SVR", std::make_unique<tables::SvrTable>(), EstimatorKind::Regressor,
       {"C", "coef0", "degree", "epsilon", "max_iter", "tol"}},
      {"LinearSVC", std::make_unique<tables::LinearSvcTable>(), EstimatorKind::Classifier, {"C", "max_iter", "tol"}},
      {"LinearSVR", std::make_unique<tables::LinearSvrTable>(), EstimatorKind::Regressor,
       {"C", "epsilon", "max_iter", "tol"}},
      {"OneClassSVM", std::make_unique<tables::OneClassSvmTable>(), EstimatorKind::OutlierDetector,
       {"coef0", "degree", "max_iter", "nu", "tol"}},
      {"Lasso", std::make_unique<tables::LinearTable<qml::linear::ElasticNetParams>>(), EstimatorKind::Regressor,
       {"alpha", "fit_intercept", "l1_ratio"}},
      {"LinearRegression", std::make_unique<tables::LinearTable<qml::linear::LinearRegressionParams>>(),
       EstimatorKind::Regressor, {"fit_intercept"}},
      {"Perceptron", std::make_unique<tables::LinearTable<qml::linear::PerceptronParams>>(),
       EstimatorKind::Classifier, {"eta0", "fit_intercept", "max_iter", "tol"}},
      {"MLPClassifier", std::make_unique<tables::MlpClassifierTable>(), EstimatorKind::Classifier,
       {"alpha", "learning_rate_init", "max_iter", "tol"}},
      {"MLPRegressor", std::make_unique<tables::MlpRegressorTable>(), EstimatorKind::Regressor,
       {"alpha", "learning_rate_init", "max_iter", "tol"}},
      {"GaussianProcessRegressor", std::make_unique<tables::GaussianProcessTable>(), EstimatorKind::Regressor,
       {"alpha", "n_restarts_optimizer", "optimize_hyperparameters"}},
      {"LinearDiscriminantAnalysis", std::make_unique<tables::LdaTable>(), EstimatorKind::Classifier, {}},
      {"QuadraticDiscriminantAnalysis", std::make_unique<tables::QdaTable>(), EstimatorKind::Classifier,
       {"reg_param"}},
      {"LabelSpreading", std::make_unique<tables::LabelSpreadingTable>(), EstimatorKind::Classifier,
       {"alpha", "gamma", "max_iter", "n_neighbors", "tol"}},
      {"LabelPropagation", std::make_unique<tables::LabelPropagationTable>(), EstimatorKind::Classifier,
       {"gamma", "max_iter", "n_neighbors", "tol"}},
      {"IsotonicRegression", std::make_unique<tables::IsotonicTable>(), EstimatorKind::Regressor, {"increasing"}},
      {"PLSRegression", std::make_unique<tables::PlsRegressionTable>(), EstimatorKind::Regressor,
       {"max_iter", "n_components", "scale", "tol"}},
      {"CCA", std::make_unique<tables::CcaTable>(), EstimatorKind::Regressor, {"max_iter", "n_components", "tol"}},
      {"CalibratedClassifierCV", std::make_unique<tables::CalibratedTable>(), EstimatorKind::Classifier,
       {"cv", "method"}},
      {"MultinomialNB", std::make_unique<tables::MultinomialNbTable>(), EstimatorKind::Classifier, {"alpha"}},
      {"BernoulliNB", std::make_unique<tables::BernoulliNbTable>(), EstimatorKind::Classifier, {"alpha"}},
      {"GaussianNB", std::make_unique<tables::GaussianNbTable>(), EstimatorKind::Classifier, {"var_smoothing"}},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(r.table->kind(), r.kind) << r.what;
    EXPECT_EQ(names(r.table->get_params()), r.params) << r.what;
    EXPECT_EQ(r.table->clone_box()->kind(), r.kind) << r.what;
  }
}

TEST(OperationTables, WithParamsTakesExactNamesOfTheirKindOnly) {
  tables::SvcTable svc;
  auto changed = svc.with_params({{"c", qml::ParamValue::real(2.0)}, {"degree", qml::ParamValue::integer(5)}});
  ASSERT_TRUE(changed);
  EXPECT_EQ(real(**changed, "C"), 1.0);
  EXPECT_EQ(*(*changed)->get_params().at("degree").as_int(), 3);

  tables::LinearSvcTable linear_svc;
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
  EXPECT_EQ(real(ridge, "alpha"), 1.0);
}

TEST(OperationTables, DiscriminantParametersAppearOnceSetAndStaySet) {
  tables::LdaTable lda;
  auto set = lda.with_params({{"n_components", qml::ParamValue::integer(1)}});
  ASSERT_TRUE(set);
  EXPECT_EQ(names((*set)->get_params()), std::vector<std::string>{"n_components"});
  auto kept = (*set)->with_params({{"n_components", qml::ParamValue::none()}});
  ASSERT_TRUE(kept);
  EXPECT_EQ(*(*kept)->get_params().at("n_components").as_int(), 1);
}

TEST(OperationTables, CalibrationRefusesAnUnknownMethodText) {
  tables::CalibratedTable calibrated;
  auto refused = calibrated.with_params({{"method", qml::ParamValue::text("Sigmoid")}});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().to_string(),
            "invalid parameter `method`: expected 'sigmoid' or 'isotonic', got 'Sigmoid'");
  auto ignored = calibrated.with_params({{"method", qml::ParamValue::integer(1)}, {"cv", qml::ParamValue::integer(4)}});
  ASSERT_TRUE(ignored);
  EXPECT_EQ(*(*ignored)->get_params().at("method").as_text(), "sigmoid");
  EXPECT_EQ(*(*ignored)->get_params().at("cv").as_int(), 4);
}

TEST(OperationTables, ClonesAreIndependentAndFitsLeaveTheTable) {
  qml::linear::RidgeCVParams p;
  p.alphas = {0.5, 2.0};
  tables::LinearTable<qml::linear::RidgeCVParams> ridge_cv(p);
  auto clone = ridge_cv.clone_box();
  auto changed = clone->with_params({{"fit_intercept", qml::ParamValue::boolean(false)}});
  ASSERT_TRUE(changed);
  EXPECT_EQ(ridge_cv.params().alphas, (std::vector<double>{0.5, 2.0}));
  EXPECT_TRUE(*ridge_cv.get_params().at("fit_intercept").as_bool());
  EXPECT_FALSE(*(*changed)->get_params().at("fit_intercept").as_bool());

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
  EXPECT_EQ(real(svc, "C"), 1.0);
}

}  // namespace
