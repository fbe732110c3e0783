#include "ml/registry/register_all.hpp"

#include <array>

#include "ml/boosting/registration.hpp"
#include "ml/cluster/registration.hpp"
#include "ml/decomposition/registration.hpp"
#include "ml/ensemble/registration.hpp"
#include "ml/linear/registration.hpp"
#include "ml/neighbors/registration.hpp"
#include "ml/probabilistic/registration.hpp"
#include "ml/svm/registration.hpp"
#include "ml/text/registration.hpp"
#include "ml/tree/registration.hpp"

namespace quorvel::ml {
namespace {

// The estimator families in load order. Each family's issue adds its row in
// its place here (and its component to this folder's CMakeLists):
//   gradient boosting       GradientBoostingClassifier, HistGradientBoostingRegressor, HistGradientBoostingClassifier
//   clustering              SpectralClustering ... MeanShift
//   decomposition           RBFSampler, SparsePCA, DictionaryLearning, Nystroem (transformers)
//   ensembles               RandomForestRegressor ... IsolationForest
//   linear models           LinearRegression ... GammaRegressor
//   probabilistic, neural   GaussianNB ... LabelSpreading, then BernoulliRBM (transformer)
//   neighbours              KNeighborsClassifier ... KNeighborsRegressor
//   support-vector machines OneClassSVM
//   text                    CountVectorizer, HashingVectorizer, TfidfTransformer, TfidfVectorizer (transformers)
//   trees                   DecisionTreeRegressor, DecisionTreeClassifier
constexpr std::array<RegisterFamily, 10> kFamilies{
    &boosting::register_boosting_estimators,
    &cluster::register_cluster_estimators,
    &decomposition::register_decomposition_transformers,
    &ensemble::register_ensemble_estimators,
    &linear::register_linear_estimators,
    &probabilistic::register_probabilistic_estimators,
    &neighbors::register_neighbors_estimators,
    &svm::register_svm_estimators,
    &text::register_text_transformers,
    &tree::register_tree_estimators,
};

}  // namespace

void register_families_once(std::once_flag& once, std::span<const RegisterFamily> families) {
  std::call_once(once, [families] {
    for (RegisterFamily family : families) family();
  });
}

void register_all() {
  static std::once_flag once;
  register_families_once(once, kFamilies);
}

}  // namespace quorvel::ml
