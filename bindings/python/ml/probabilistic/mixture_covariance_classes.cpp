/*
 * Exposes a Gaussian mixture, a Bernoulli RBM and four covariance estimators to Python. A
 * constructor fills an engine parameter record; fit passes it with the data to an engine function,
 * and the fitted record that comes back is what later calls read. The mixture and the RBM are read
 * through methods (predict, transform), the covariance estimators through attributes whose names
 * end in an underscore. Thin wrappers give the engine calls the shape the entry templates take.
 * Table helpers are shared where classes list the same names, and tables are spelled out where
 * they differ.
 */
#include "ml/probabilistic/mixture_covariance_classes.hpp"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "ml/choice_text.hpp"
#include "ml/core/estimator.hpp"

namespace quorvel::python::ml {

namespace {

namespace qml = quorvel::ml;
namespace prob = quorvel::ml::probabilistic;

// 3 gives "n_components=3, ", with the separator ready for further text. The unnamed namespace
// keeps this apart from a helper of the same name in another source.
std::string components_field(std::int64_t n) { return "n_components=" + std::to_string(n) + ", "; }

// ---------------------------------------------------------------------------
// GaussianMixture

Result<prob::FittedGaussianMixture, qml::MlError> fit_mixture(const prob::GaussianMixtureParams& p,
                                                               qml::MatrixView x) {
  // Forwards unchanged, record first and data second; a failure travels back inside the Result.
  return prob::fit_gaussian_mixture(p, x);
}
Result<std::vector<double>, qml::MlError> mixture_labels(const prob::FittedGaussianMixture& fitted,
                                                          qml::MatrixView x) {
  // Labels come back as doubles, not integers, because the engine's predict is passed through as
  // it is.
  return fitted.predict(x);
}
Result<std::vector<double>, qml::MlError> new_mixture_labels(prob::FittedGaussianMixture& fitted,
                                                              qml::MatrixView x) {
  // Twin of mixture_labels for fit_predict, on the non-const record straight from the fit. Both
  // call the same predict, so fit_predict labels rows by the same path as fit followed by predict.
  return fitted.predict(x);
}

// parse_choice matches the caller's word against this list. The list of words quoted in
// mixture_new is separate text, so a new type has to be added in both.
constexpr Choice<prob::CovarianceType> kCovarianceTypes[] = {
    {"full", prob::CovarianceType::Full},
    {"tied", prob::CovarianceType::Tied},
    {"diag", prob::CovarianceType::Diag},
    {"spherical", prob::CovarianceType::Spherical},
};
constexpr frame::Param kMixtureParams[] = {{"n_components", false, "3"},
                                           {"covariance_type", false, "\"full\""},
                                           {"max_iter", false, "100"},
                                           {"tol", false, "1e-3"},
                                           {"random_state", false}};
// Positions in kMixtureParams are the indexes used in mixture_new, from 0 for n_components to 4
// for random_state. The 5 repeats the array length and the size of the ArgReader.
constexpr frame::Signature kMixtureSig{"GaussianMixture.__new__()", kMixtureParams, 5};
PyObject* mixture_new(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kw) {
  ArgReader<5> k;
  prob::GaussianMixtureParams p;  // regularisation 1e-6, one initialisation
  // Starts as the word for an omitted argument and has to agree with the default text in
  // kMixtureParams.
  std::string_view covariance_type = "full";
  // Runs left to right and stops at the first failure: parse the call, convert all five arguments,
  // then match the word. With covariance_type="foo" and tol="x" the error is therefore about tol.
  // parse_choice writes the enum into p, so p is complete once the whole condition has passed.
  if (!k.parse(kMixtureSig, args, nargs, kw) ||
      !k.count(0, p.n_components).text(1, covariance_type).count(2, p.max_iter).real(3, p.tol).seed(4, p.random_state)
           .ok() ||
      !parse_choice(covariance_type, "covariance_type", kCovarianceTypes, "'full', 'tied', 'diag', or 'spherical'",
                    p.covariance_type)) {
    return nullptr;
  }
  // The object is made last, from a finished record, so a failed call creates nothing.
  return new_unsupervised<GaussianMixtureClass>(type, p);
}

// ---------------------------------------------------------------------------
// BernoulliRBM

Result<prob::FittedBernoulliRbm, qml::MlError> fit_rbm(const prob::BernoulliRbmParams& p, qml::MatrixView x) {
  return prob::fit_bernoulli_rbm(p, x);
}
Result<qml::Matrix, qml::MlError> rbm_activations(const prob::FittedBernoulliRbm& fitted, qml::MatrixView x) {
  return fitted.transform(x);
}
Result<qml::Matrix, qml::MlError> new_rbm_activations(prob::FittedBernoulliRbm& fitted, qml::MatrixView x) {
  // Same transform as rbm_activations; the separate function exists for the non-const record that
  // fit_transform works on.
  return fitted.transform(x);
}

constexpr frame::Param kRbmParams[] = {{"n_components", false, "256"},
                                       {"learning_rate", false, "0.1"},
                                       {"batch_size", false, "10"},
                                       {"n_iter", false, "10"},
                                       {"random_state", false}};
constexpr frame::Signature kRbmSig{"BernoulliRBM.__new__()", kRbmParams, 5};
// There is no word to translate, so construct does the whole job, unlike in mixture_new.
// batch_size and n_iter sit side by side at positions 2 and 3 with the same default, so a swap of
// their pointers would be easy to miss.
constexpr auto rbm_new =
    &construct<BernoulliRBMClass, kRbmSig, &prob::BernoulliRbmParams::n_components,
               &prob::BernoulliRbmParams::learning_rate, &prob::BernoulliRbmParams::batch_size,
               &prob::BernoulliRbmParams::n_iter, &prob::BernoulliRbmParams::random_state>;

// ---------------------------------------------------------------------------
// Covariance estimators

template <class Fitted>
qml::Matrix covariance_of(const Fitted& fitted) {
  // Returns by value, so the caller gets a copy and cannot reach the fitted matrix through it. The
  // price is a full copy for each call: a million entries for 1000 features.
  return fitted.covariance;
}
template <class Fitted>
qml::Matrix precision_of(const Fitted& fitted) {
  // The precision matrix was stored by the fit; reading it copies it and inverts nothing.
  return fitted.precision;
}
template <class Fitted>
std::vector<double> location_of(const Fitted& fitted) {
  return fitted.location;
}
// Not a template like the three readers above, as shrinkage is read from the Ledoit-Wolf record
// alone.
double shrinkage_of(const prob::FittedLedoitWolf& fitted) { return fitted.shrinkage; }
std::uint64_t n_iter_of(const prob::FittedGraphicalLasso& fitted) { return fitted.n_iter; }

// covariance_, precision_, location_.
template <class Def>
PyGetSetDef* covariance_getsets() {
  using Fitted = typename Def::Fitted;
  // attribute_entry is bound to Def at compile time, so each class needs its own table. It is not
  // freed here because the type goes on reading it; the fourth slot is the terminator.
  return new PyGetSetDef[4]{
      attribute_entry<Def, &covariance_of<Fitted>>("covariance_"),
      attribute_entry<Def, &precision_of<Fitted>>("precision_"),
      attribute_entry<Def, &location_of<Fitted>>("location_"),
      frame::end_of_getsets(),
  };
}

template <class Def, auto Core>
PyMethodDef* fit_and_params() {
  // Three slots: two methods and the terminator. There is no predict or transform, since these
  // estimators give their results as attributes.
  return new PyMethodDef[3]{fit_entry<Def, Core>(), get_params_entry<Def>(), frame::end_of_methods()};
}

// One definition keeps the name and default text alike in the signatures that use it. Its position
// differs, though: 0 for EmpiricalCovariance and LedoitWolf, 2 for MinCovDet, 3 for
// GraphicalLasso, and the member pointers have to follow.
constexpr frame::Param kAssumeCentered{"assume_centered", false, "False"};

constexpr frame::Param kEmpiricalParams[] = {kAssumeCentered};
constexpr frame::Signature kEmpiricalSig{"EmpiricalCovariance.__new__()", kEmpiricalParams, 1};
constexpr auto empirical_new =
    &construct<EmpiricalCovarianceClass, kEmpiricalSig, &prob::EmpiricalCovarianceParams::assume_centered>;

constexpr frame::Param kLedoitWolfParams[] = {kAssumeCentered, {"block_size", false, "1000"}};
constexpr frame::Signature kLedoitWolfSig{"LedoitWolf.__new__()", kLedoitWolfParams, 2};
constexpr auto ledoit_wolf_new = &construct<LedoitWolfClass, kLedoitWolfSig, &prob::LedoitWolfParams::assume_centered,
                                            &prob::LedoitWolfParams::block_size>;

constexpr frame::Param kMinCovDetParams[] = {{"support_fraction", false}, {"random_state", false}, kAssumeCentered};
constexpr frame::Signature kMinCovDetSig{"MinCovDet.__new__()", kMinCovDetParams, 3};
constexpr auto min_cov_det_new =
    &construct<MinCovDetClass, kMinCovDetSig, &prob::MinCovDetParams::support_fraction,
               &prob::MinCovDetParams::random_state, &prob::MinCovDetParams::assume_centered>;

constexpr frame::Param kGraphicalLassoParams[] = {
    {"alpha", false, "0.01"}, {"max_iter", false, "100"}, {"tol", false, "1e-4"}, kAssumeCentered};
constexpr frame::Signature kGraphicalLassoSig{"GraphicalLasso.__new__()", kGraphicalLassoParams, 4};
// alpha is at 0 and tol at 2, both real numbers. With their pointers swapped, a caller's
// alpha=0.01 and tol=1e-4 would be taken the other way round without an error from the types.
constexpr auto graphical_lasso_new =
    &construct<GraphicalLassoClass, kGraphicalLassoSig, &prob::GraphicalLassoParams::alpha,
               &prob::GraphicalLassoParams::max_iter, &prob::GraphicalLassoParams::tol,
               &prob::GraphicalLassoParams::assume_centered>;

template <class Params>
qml::ParamMap assume_centered_map(const Params& p) {
  // assume_centered is the only key written, so support_fraction and random_state do not appear in
  // MinCovDet's map. Any record with that field can be passed; take() ends the chain and hands
  // over the map.
  return qml::ParamWriter().flag("assume_centered", p.assume_centered).take();
}

// Has no newline at its end, so it can close a doc string as it is; LedoitWolf adds its own
// newline before going on with block_size.
constexpr const char kAssumeCenteredDoc[] = "    assume_centered: If True, data is not centered (default False).";

}  // namespace

frame::ClassSpec GaussianMixtureClass::spec() {
  using Def = GaussianMixtureClass;
  return unsupervised_spec<Def, mixture_new>(
      kMixtureSig,
      "Gaussian Mixture Model.\n\n"
      "Args:\n"
      "    n_components: Number of components (default 3).\n"
      "    covariance_type: \"full\", \"tied\", \"diag\", or \"spherical\" (default \"full\").\n"
      "    max_iter: Maximum EM iterations (default 100).\n"
      "    tol: Convergence tolerance (default 1e-3).\n"
      "    random_state: Random seed (None = non-deterministic).",
      new PyMethodDef[5]{
          // fit and fit_predict share fit_mixture, so a model is fitted the same way through
          // either. In the derive entry the function that reads the fitted record comes before the
          // one that makes it.
          fit_entry<Def, &fit_mixture>(),
          apply_entry<Def, kPredictName, &mixture_labels>(),
          fit_derive_entry<Def, kFitPredictName, &new_mixture_labels, &fit_mixture>(),
          get_params_entry<Def>(),
          frame::end_of_methods(),
      },
      nullptr);
}
std::string GaussianMixtureClass::repr_fields(const Params& p) { return components_field(p.n_components); }

frame::ClassSpec BernoulliRBMClass::spec() {
  using Def = BernoulliRBMClass;
  return unsupervised_spec<Def, rbm_new>(kRbmSig,
                                         "Bernoulli Restricted Boltzmann Machine.\n\n"
                                         "Args:\n"
                                         "    n_components: Number of hidden units (default 256).\n"
                                         "    learning_rate: Learning rate (default 0.1).\n"
                                         "    batch_size: Mini-batch size (default 10).\n"
                                         "    n_iter: Training epochs (default 10).\n"
                                         "    random_state: Random seed (None = non-deterministic).",
                                         new PyMethodDef[5]{
                                             // Laid out like the mixture's table, but the fitted
                                             // record is read by transform, and the result is a
                                             // matrix rather than a vector of labels.
                                             fit_entry<Def, &fit_rbm>(),
                                             apply_entry<Def, kTransformName, &rbm_activations>(),
                                             fit_derive_entry<Def, kFitTransformName, &new_rbm_activations, &fit_rbm>(),
                                             get_params_entry<Def>(),
                                             frame::end_of_methods(),
                                         },
                                         nullptr);
}
std::string BernoulliRBMClass::repr_fields(const Params& p) { return components_field(p.n_components); }

frame::ClassSpec EmpiricalCovarianceClass::spec() {
  using Def = EmpiricalCovarianceClass;
  // The text is joined at run time and passed on as a bare pointer, so it needs storage that
  // outlives the call: c_str() of an ordinary local would dangle once spec() returns. The static
  // is built once, on first use.
  static const std::string doc = std::string("Empirical covariance estimator.\n\nArgs:\n") + kAssumeCenteredDoc;
  return unsupervised_spec<Def, empirical_new>(kEmpiricalSig, doc.c_str(),
                                               fit_and_params<Def, &prob::fit_empirical_covariance>(),
                                               covariance_getsets<Def>());
}
std::string EmpiricalCovarianceClass::repr_fields(const Params& /*p*/) { return ""; }
// assume_centered is this class's sole constructor argument, so the shared map covers all that a
// caller can set.
qml::ParamMap EmpiricalCovarianceClass::param_map(const Params& p) { return assume_centered_map(p); }

frame::ClassSpec LedoitWolfClass::spec() {
  using Def = LedoitWolfClass;
  static const std::string doc = std::string("Ledoit-Wolf shrinkage covariance estimator.\n\nArgs:\n") +
                                 kAssumeCenteredDoc + "\n    block_size: Block size for large-p algorithm (default 1000).";
  // covariance_getsets has no slot for shrinkage_, so the table is written out: four attributes
  // and the terminator.
  auto* getsets = new PyGetSetDef[5]{
      attribute_entry<Def, &covariance_of<Fitted>>("covariance_"),
      attribute_entry<Def, &precision_of<Fitted>>("precision_"),
      attribute_entry<Def, &location_of<Fitted>>("location_"),
      attribute_entry<Def, &shrinkage_of>("shrinkage_"),
      frame::end_of_getsets(),
  };
  return unsupervised_spec<Def, ledoit_wolf_new>(kLedoitWolfSig, doc.c_str(),
                                                 fit_and_params<Def, &prob::fit_ledoit_wolf>(), getsets);
}
std::string LedoitWolfClass::repr_fields(const Params& /*p*/) { return ""; }

frame::ClassSpec MinCovDetClass::spec() {
  using Def = MinCovDetClass;
  static const std::string doc = std::string(
                                     "Minimum Covariance Determinant (robust covariance).\n\n"
                                     "Args:\n"
                                     "    support_fraction: Fraction of samples in support (None = auto).\n"
                                     "    random_state: Random seed (None = non-deterministic).\n") +
                                 kAssumeCenteredDoc;
  // The shared attribute table fits here, as nothing beyond covariance, precision and location is
  // offered.
  return unsupervised_spec<Def, min_cov_det_new>(kMinCovDetSig, doc.c_str(),
                                                 fit_and_params<Def, &prob::fit_min_cov_det>(),
                                                 covariance_getsets<Def>());
}
std::string MinCovDetClass::repr_fields(const Params& /*p*/) { return ""; }
qml::ParamMap MinCovDetClass::param_map(const Params& p) { return assume_centered_map(p); }

frame::ClassSpec GraphicalLassoClass::spec() {
  using Def = GraphicalLassoClass;
  static const std::string doc = std::string(
                                     "Graphical Lasso (sparse inverse covariance estimation).\n\n"
                                     "Args:\n"
                                     "    alpha: L1 regularization strength (default 0.01).\n"
                                     "    max_iter: Maximum iterations (default 100).\n"
                                     "    tol: Convergence tolerance (default 1e-4).\n") +
                                 kAssumeCenteredDoc;
  // location_ is not offered here and n_iter_ is, so the shared table does not fit. Three
  // attributes and the terminator fill the four slots.
  auto* getsets = new PyGetSetDef[4]{
      attribute_entry<Def, &covariance_of<Fitted>>("covariance_"),
      attribute_entry<Def, &precision_of<Fitted>>("precision_"),
      attribute_entry<Def, &n_iter_of>("n_iter_"),
      frame::end_of_getsets(),
  };
  return unsupervised_spec<Def, graphical_lasso_new>(kGraphicalLassoSig, doc.c_str(),
                                                     fit_and_params<Def, &prob::fit_graphical_lasso>(), getsets);
}
std::string GraphicalLassoClass::repr_fields(const Params& /*p*/) { return ""; }

}  // namespace quorvel::python::ml
