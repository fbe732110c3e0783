// The unsupervised probabilistic classes over the unsupervised frame:
// GaussianMixture and BernoulliRBM (no attributes), and the four covariance
// estimators EmpiricalCovariance, LedoitWolf, MinCovDet and GraphicalLasso.
//
// GaussianMixture: fit, predict (the component index as a float, ties to
// the higher index), fit_predict, get_params {max_iter, n_components, tol};
// the regularisation 1e-6 and one initialisation are fixed; covariance_type
// is a str matched after every argument is converted, another text
// ValueError "Unknown covariance_type '<text>': expected 'full', 'tied',
// 'diag', or 'spherical'". BernoulliRBM: fit, transform (N x n_components
// activations in [0, 1]), fit_transform, get_params {batch_size,
// learning_rate, n_components, n_iter}. Both repr as "<Class>(n_components=<k>,
// fitted)" or "..., unfitted)"; fit_predict and fit_transform derive their
// result from the new model before storing it.
//
// The covariance four: fit; attributes covariance_, precision_ (p x p
// copies), location_ (not on GraphicalLasso), shrinkage_ (LedoitWolf),
// n_iter_ (GraphicalLasso); get_params {assume_centered} (EmpiricalCovariance,
// MinCovDet), {assume_centered, block_size} (LedoitWolf), {alpha,
// assume_centered, max_iter, tol} (GraphicalLasso); repr "<Class>(fitted)" or
// "(unfitted)". Nothing is range-checked before fit; engine errors are
// RuntimeError with the engine's text and store nothing.
#pragma once

#include <Python.h>

#include <string>

#include "frame/frame.hpp"
#include "ml/probabilistic/covariance/covariance.hpp"
#include "ml/probabilistic/mixture/gaussian_mixture.hpp"
#include "ml/probabilistic/rbm/bernoulli_rbm.hpp"
#include "ml/unsupervised/unsupervised_frame.hpp"

namespace quorvel::python::ml {

// Extra is empty, or the declaration of a param_map for an engine record
// without a map of its own.
#define QV_PROBABILISTIC_CLASS(Name, Config, FittedRecord, Extra) \
  struct Name##Class {                                            \
    static constexpr const char* kName = #Name;                   \
    using Params = quorvel::ml::probabilistic::Config;            \
    using Fitted = quorvel::ml::probabilistic::FittedRecord;      \
    using Value = UnsupervisedValue<Params, Fitted>;              \
    static frame::ClassSpec spec();                               \
    static std::string repr_fields(const Params& p);              \
    Extra                                                         \
  };                                                              \
  using Py##Name = frame::Class<Name##Class>;
// {"assume_centered": Bool}.
#define QV_ASSUME_CENTERED_MAP static quorvel::ml::ParamMap param_map(const Params& p);
QV_PROBABILISTIC_CLASS(GaussianMixture, GaussianMixtureParams, FittedGaussianMixture, )
QV_PROBABILISTIC_CLASS(BernoulliRBM, BernoulliRbmParams, FittedBernoulliRbm, )
QV_PROBABILISTIC_CLASS(EmpiricalCovariance, EmpiricalCovarianceParams, FittedEmpiricalCovariance,
                       QV_ASSUME_CENTERED_MAP)
QV_PROBABILISTIC_CLASS(LedoitWolf, LedoitWolfParams, FittedLedoitWolf, )
QV_PROBABILISTIC_CLASS(MinCovDet, MinCovDetParams, FittedMinCovDet, QV_ASSUME_CENTERED_MAP)
QV_PROBABILISTIC_CLASS(GraphicalLasso, GraphicalLassoParams, FittedGraphicalLasso, )
#undef QV_ASSUME_CENTERED_MAP
#undef QV_PROBABILISTIC_CLASS

}  // namespace quorvel::python::ml
