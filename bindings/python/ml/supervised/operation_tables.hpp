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
// None of them fails with_params.
#pragma once

#include <cstdint>

#include "common/result.hpp"
#include "ml/core/estimator.hpp"
#include "ml/linear/estimators.hpp"
#include "ml/probabilistic/adapter.hpp"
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

}  // namespace quorvel::python::ml::tables
