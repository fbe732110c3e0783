/*
 * Binds estimator names to construction functions in constant tables and pushes those tables into
 * the registries. The estimator entries point at instances of the construct_family template, one
 * per family type, so a new estimator needs a family and a row here rather than a constructor of
 * its own. The RBM is a transformer and has a record of another type, which goes to a separate
 * list. Nothing is registered until register_probabilistic_estimators is called.
 */
#include "ml/probabilistic/registration.hpp"

#include "ml/probabilistic/adapter.hpp"
#include "ml/probabilistic/calibration/calibration.hpp"
#include "ml/probabilistic/cross_decomposition/pls.hpp"
#include "ml/probabilistic/discriminant/discriminant.hpp"
#include "ml/probabilistic/gaussian_process/regressor.hpp"
#include "ml/probabilistic/isotonic/isotonic.hpp"
#include "ml/probabilistic/mlp/mlp.hpp"
#include "ml/probabilistic/naive_bayes_estimators.hpp"
#include "ml/probabilistic/rbm/bernoulli_rbm.hpp"
#include "ml/probabilistic/semi_supervised/label_propagation.hpp"

namespace quorvel::ml::probabilistic {

// Returns an empty map by value, so a caller can fill its copy without affecting other entries.
ParamMap no_params() { return {}; }

// The header's extern declaration gives this const array external linkage; without it the name
// would be local to this translation unit. The length 15 is written there too, so adding a row
// means changing both places.
const std::array<EstimatorRegistration, 15> kProbabilisticRegistrations{
    EstimatorRegistration{"GaussianNB", &construct_family<GaussianNBFamily>, &no_params, EstimatorKind::Classifier},
    EstimatorRegistration{"BernoulliNB", &construct_family<BernoulliNBFamily>, &no_params,
                          EstimatorKind::Classifier},
    EstimatorRegistration{"LinearDiscriminantAnalysis", &construct_family<LdaFamily>,
                          &no_params, EstimatorKind::Classifier},
    EstimatorRegistration{"QuadraticDiscriminantAnalysis",
                          &construct_family<QdaFamily>, &no_params,
                          EstimatorKind::Classifier},
    EstimatorRegistration{"GaussianProcessRegressor",
                          &construct_family<GaussianProcessFamily>, &no_params,
                          EstimatorKind::Regressor},
    EstimatorRegistration{"MLPClassifier", &construct_family<MlpClassifierFamily>, &no_params,
                          EstimatorKind::Classifier},
    EstimatorRegistration{"MLPRegressor", &construct_family<MlpRegressorFamily>, &no_params,
                          EstimatorKind::Regressor},
    EstimatorRegistration{"CalibratedClassifierCV", &construct_family<CalibrationFamily>,
                          &no_params, EstimatorKind::Classifier},
    EstimatorRegistration{"IsotonicRegression", &construct_family<IsotonicFamily>,
                          &no_params, EstimatorKind::Regressor},
    EstimatorRegistration{"PLSRegression", &construct_family<PlsRegressionFamily>, &no_params,
                          EstimatorKind::Regressor},
    EstimatorRegistration{"PLSCanonical", &construct_family<PlsCanonicalFamily>, &no_params,
                          EstimatorKind::Regressor},
    EstimatorRegistration{"MultinomialNB", &construct_family<MultinomialNBFamily>, &no_params,
                          EstimatorKind::Classifier},
    EstimatorRegistration{"CCA", &construct_family<CcaFamily>, &no_params, EstimatorKind::Regressor},
    EstimatorRegistration{"LabelPropagation", &construct_family<LabelPropagationFamily>, &no_params,
                          EstimatorKind::Classifier},
    EstimatorRegistration{"LabelSpreading", &construct_family<LabelSpreadingFamily>, &no_params,
                          EstimatorKind::Classifier},
};

// Has no EstimatorKind field, unlike the rows above, and names its own construct function because
// the RBM has no family type.
const TransformerRegistration kBernoulliRbmRegistration{
    "BernoulliRBM", &construct_bernoulli_rbm, &no_params};

void register_probabilistic_estimators() {
  // The records have static storage, so the references passed here stay valid after this function
  // returns.
  for (const EstimatorRegistration& record : kProbabilisticRegistrations) register_estimator(record);
  register_transformer(kBernoulliRbmRegistration);
}

}  // namespace quorvel::ml::probabilistic
