// The engine estimator table behind each supervised class, named once so
// that a class's constructor, extract_estimator and the searches all reach
// the same one. A table owns its record: fit gives a new boxed model and
// leaves the record as it was; with_params and clone_box give new tables
// over copies; kind is fixed per class.
//
//   linear records (18 classes, 17 tables: Lasso holds an ElasticNet record)
//       linear::LinearEstimator<Record>             (ml/linear/estimators.hpp)
//   kernel machines SVC, NuSVC, NuSVR, SVR, LinearSVC, LinearSVR
//       probabilistic::FamilyEstimator<the family below>; OneClassSVM is the
//       engine's svm::OneClassSVM
//   probabilistic and neural records (14 classes)
//       probabilistic::FamilyEstimator<Family>      (ml/probabilistic/adapter.hpp)
//
// The kernel machines' families carry the records' own get_params and
// with_params, except LinearSVC, whose table re-parameterises "C" alone
// (a Float; its tol and max_iter stay) although the record reads more.
// None of them fails with_params. LinearDiscriminantAnalysis's table
// (below) leaves its unset parameters out of get_params and never unsets
// one.
#pragma once

#include <cstdint>
#include <map>

#include "common/result.hpp"
#include "ml/core/estimator.hpp"
#include "ml/linear/estimators.hpp"
#include "ml/probabilistic/adapter.hpp"
#include "ml/probabilistic/calibration/calibration.hpp"
#include "ml/probabilistic/cross_decomposition/pls.hpp"
#include "ml/probabilistic/discriminant/discriminant.hpp"
#include "ml/probabilistic/gaussian_process/regressor.hpp"
#include "ml/probabilistic/isotonic/isotonic.hpp"
#include "ml/probabilistic/mlp/mlp.hpp"
#include "ml/probabilistic/naive_bayes_estimators.hpp"
#include "ml/probabilistic/semi_supervised/label_propagation.hpp"
#include "ml/svm/linear.hpp"
#include "ml/svm/nu.hpp"
#include "ml/svm/one_class.hpp"
#include "ml/svm/svc.hpp"
#include "ml/svm/svr.hpp"

namespace quorvel::python::ml::tables {

namespace qml = quorvel::ml;

template <class P, class F, Result<F, qml::MlError> (*Fit)(const P&, qml::MatrixView, qml::VectorView),
          qml::EstimatorKind Kind>
struct SvmFamily {
  using Params = P;
  using Fitted = F;
  static Result<Fitted, qml::MlError> fit(const Params& p, qml::MatrixView x, qml::VectorView y) {
    return Fit(p, x, y);
  }
  static qml::ParamMap get_params(const Params& p) { return qml::svm::get_params(p); }
  static Result<Params, qml::MlError> with_params(Params p, const qml::ParamMap& map) {
    return qml::svm::with_params(std::move(p), map);
  }
  static qml::EstimatorKind kind(const Params&) { return Kind; }
};

using SvcFamily = SvmFamily<qml::svm::SVCParams, qml::svm::FittedSVC, &qml::svm::fit_svc,
                            qml::EstimatorKind::Classifier>;
using NuSvcFamily = SvmFamily<qml::svm::NuSVCParams, qml::svm::FittedSVC, &qml::svm::fit_nu_svc,
                              qml::EstimatorKind::Classifier>;
using NuSvrFamily = SvmFamily<qml::svm::NuSVRParams, qml::svm::FittedSVR, &qml::svm::fit_nu_svr,
                              qml::EstimatorKind::Regressor>;
using SvrFamily = SvmFamily<qml::svm::SVRParams, qml::svm::FittedSVR, &qml::svm::fit_svr,
                            qml::EstimatorKind::Regressor>;
using LinearSvrFamily = SvmFamily<qml::svm::LinearSVRParams, qml::svm::FittedLinearSVR,
                                  &qml::svm::fit_linear_svr, qml::EstimatorKind::Regressor>;

struct LinearSvcFamily : SvmFamily<qml::svm::LinearSVCParams, qml::svm::FittedLinearSVC,
                                   &qml::svm::fit_linear_svc, qml::EstimatorKind::Classifier> {
  static Result<Params, qml::MlError> with_params(Params p, const qml::ParamMap& map) {
    auto it = map.find("C");
    if (it != map.end()) {
      if (const double* c = it->second.as_float()) p.C = *c;
    }
    return p;
  }
};

template <class Family>
using FamilyTable = qml::probabilistic::FamilyEstimator<Family>;
template <class Record>
using LinearTable = qml::linear::LinearEstimator<Record>;

using SvcTable = FamilyTable<SvcFamily>;
using NuSvcTable = FamilyTable<NuSvcFamily>;
using NuSvrTable = FamilyTable<NuSvrFamily>;
using SvrTable = FamilyTable<SvrFamily>;
using LinearSvcTable = FamilyTable<LinearSvcFamily>;
using LinearSvrTable = FamilyTable<LinearSvrFamily>;
using OneClassSvmTable = qml::svm::OneClassSVM;

namespace prob = quorvel::ml::probabilistic;
using MlpClassifierTable = FamilyTable<prob::MlpClassifierFamily>;
using MlpRegressorTable = FamilyTable<prob::MlpRegressorFamily>;
using GaussianProcessTable = FamilyTable<prob::GaussianProcessFamily>;
// The classes' LinearDiscriminantAnalysis reports n_components and
// shrinkage only when set, and a None in a map never unsets them.
struct LdaClassFamily : prob::LdaFamily {
  static qml::ParamMap get_params(const Params& p) {
    qml::ParamMap all = prob::LdaFamily::get_params(p);
    std::erase_if(all, [](const auto& entry) { return entry.second.is_none(); });
    return all;
  }
  static Result<Params, qml::MlError> with_params(const Params& p, const qml::ParamMap& map) {
    qml::ParamMap set = map;
    std::erase_if(set, [](const auto& entry) { return entry.second.is_none(); });
    return prob::LdaFamily::with_params(p, set);
  }
};
using LdaTable = FamilyTable<LdaClassFamily>;
using QdaTable = FamilyTable<prob::QdaFamily>;
using LabelSpreadingTable = FamilyTable<prob::LabelSpreadingFamily>;
using LabelPropagationTable = FamilyTable<prob::LabelPropagationFamily>;
using IsotonicTable = FamilyTable<prob::IsotonicFamily>;
using PlsRegressionTable = FamilyTable<prob::PlsRegressionFamily>;
using CcaTable = FamilyTable<prob::CcaFamily>;
using CalibratedTable = FamilyTable<prob::CalibrationFamily>;
using MultinomialNbTable = FamilyTable<prob::MultinomialNBFamily>;
using BernoulliNbTable = FamilyTable<prob::BernoulliNBFamily>;
using GaussianNbTable = FamilyTable<prob::GaussianNBFamily>;

}  // namespace quorvel::python::ml::tables
