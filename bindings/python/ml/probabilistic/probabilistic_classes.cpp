/*
 * Builds the Python constructors and class descriptions for the supervised probabilistic
 * estimators. Each constructor checks the call against its signature, reads the arguments by
 * position into an engine parameter record, matches text options against a table, and passes the
 * finished record to make, which wraps it in the operation table for that estimator. The spec
 * methods at the end bind constructor, signature and help text into one ClassSpec. No model is
 * fitted here, and a constructor that meets a bad argument returns nullptr before any operation
 * table is allocated.
 */
#include "ml/probabilistic/probabilistic_classes.hpp"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "ml/arg_reader.hpp"
#include "ml/choice_text.hpp"
#include "ml/supervised/operation_tables.hpp"

namespace quorvel::python::ml {

namespace {

namespace prob = quorvel::ml::probabilistic;

// Moves the record into a heap-allocated Table and gives the unique_ptr to new_supervised, so
// ownership leaves this file at this point. Callers name Table and let Params be deduced. They
// come here only after their checks have passed, so the record is complete.
template <class Table, class Params>
PyObject* make(PyTypeObject* type, Params params) {
  return new_supervised(type, std::make_unique<Table>(std::move(params)));
}

// ---------------------------------------------------------------------------
// Calibration, perceptrons, Gaussian process, discriminant analysis

constexpr Choice<prob::CalibrationMethod> kMethods[] = {
    {"sigmoid", prob::CalibrationMethod::Sigmoid},
    {"isotonic", prob::CalibrationMethod::Isotonic},
};
// The position of an entry is the index the constructor reads it by: 0 is method, 1 is cv.
// Reordering the entries without changing the reads would put values into the wrong fields. The
// count in the signature and the ArgReader size follow the length of this array.
constexpr frame::Param kCalibratedParams[] = {{"method", false, "\"sigmoid\""}, {"cv", false, "5"}};
constexpr frame::Signature kCalibratedSig{"CalibratedClassifierCV.__new__()", kCalibratedParams, 2};
PyObject* calibrated_new(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kw) {
  ArgReader<2> k;
  // The starting value of cv comes from this record, so it has to agree with the default text "5"
  // in the parameter table.
  prob::CalibrationParams p;
  std::string_view method = "sigmoid";
  // The steps short-circuit in order: call shape, conversions, then the text choice. With an
  // unknown method and an unconvertible cv, the cv error is the one reported, because parse_choice
  // is not reached. Returning nullptr relies on the failed step having set the Python exception.
  if (!k.parse(kCalibratedSig, args, nargs, kw) || !k.text(0, method).count(1, p.cv).ok() ||
      !parse_choice(method, "method", kMethods, "'sigmoid' or 'isotonic'", p.method)) {
    return nullptr;
  }
  return make<tables::CalibratedTable>(type, p);
}

// Matching is by text, so the order of entries does not decide the default. The list of accepted
// names in the error message is written by hand at the parse_choice call, so a new entry here
// needs that text extended too.
constexpr Choice<prob::HiddenActivation> kActivations[] = {
    {"relu", prob::HiddenActivation::Relu},
    {"tanh", prob::HiddenActivation::Tanh},
    {"logistic", prob::HiddenActivation::Logistic},
};
// The default is "adam" although "sgd" stands first: it comes from the text that mlp_new starts
// with, not from the position in this table.
constexpr Choice<prob::MlpSolver> kSolvers[] = {
    {"sgd", prob::MlpSolver::Sgd},
    {"adam", prob::MlpSolver::Adam},
};
// Shared by both perceptron signatures, so an edit here changes both classes. The entries for
// hidden_layer_sizes and random_state carry no default text; their defaults are described in
// kMlpArgs instead.
constexpr frame::Param kMlpParams[] = {{"hidden_layer_sizes", false},
                                       {"activation", false, "\"relu\""},
                                       {"solver", false, "\"adam\""},
                                       {"alpha", false, "1e-4"},
                                       {"learning_rate_init", false, "0.001"},
                                       {"max_iter", false, "200"},
                                       {"random_state", false}};
// The two signatures differ only in the callable's name. They have to stay objects with static
// storage, because mlp_new takes one by reference as a template argument.
constexpr frame::Signature kMlpClassifierSig{"MLPClassifier.__new__()", kMlpParams, 7};
constexpr frame::Signature kMlpRegressorSig{"MLPRegressor.__new__()", kMlpParams, 7};
// The two perceptrons build one record and differ in their table alone.
template <class Table, const frame::Signature& Sig>
PyObject* mlp_new(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kw) {
  ArgReader<7> k;
  prob::MlpParams p;  // hidden [100], tol 1e-4, batch size unset
  // The default is decided by this text and not by the record's own activation: the text goes
  // through parse_choice even when the caller omits the argument. The same holds for solver.
  std::string_view activation = "relu";
  std::string_view solver = "adam";
  // Indices 0 to 6 follow kMlpParams. Both text options wait until all seven conversions have
  // succeeded, and activation is matched before solver, so a call with two unknown names reports
  // the activation.
  if (!k.parse(Sig, args, nargs, kw) ||
      !k.count_list(0, p.hidden_layer_sizes)
           .text(1, activation)
           .text(2, solver)
           .real(3, p.alpha)
           .real(4, p.learning_rate_init)
           .count(5, p.max_iter)
           .seed(6, p.random_state)
           .ok() ||
      !parse_choice(activation, "activation", kActivations, "'relu', 'tanh', or 'logistic'", p.activation) ||
      !parse_choice(solver, "solver", kSolvers, "'adam' or 'sgd'", p.solver)) {
    return nullptr;
  }
  // Moved rather than copied because the record carries the list of layer sizes.
  return make<Table>(type, std::move(p));
}

using KernelTag = prob::GpKernel::Tag;
// Maps text to a tag only. The kernel object needs starting parameters as well, so kernel_of
// builds it in a second step.
constexpr Choice<KernelTag> kKernels[] = {
    {"rbf", KernelTag::Rbf},
    {"matern", KernelTag::Matern},
    {"white", KernelTag::White},
    {"constant", KernelTag::Constant},
};
// Turns a tag into a kernel with fixed starting parameters, which the Python caller cannot set:
// "matern" gives KernelTag::Matern and then matern(1.0, 1.5). Rbf is handled by the default
// branch, so a tag added to kKernels needs its own case here or it would quietly become an rbf
// kernel.
prob::GpKernel kernel_of(KernelTag tag) {
  switch (tag) {
    case KernelTag::Matern:
      return prob::GpKernel::matern(1.0, 1.5);
    case KernelTag::White:
      return prob::GpKernel::white(1.0);
    case KernelTag::Constant:
      return prob::GpKernel::constant(1.0);
    default:
      return prob::GpKernel::rbf(1.0);
  }
}
constexpr frame::Param kGaussianProcessParams[] = {{"kernel", false, "\"rbf\""},
                                                   {"alpha", false, "1e-10"},
                                                   {"n_restarts_optimizer", false, "5"},
                                                   {"random_state", false}};
constexpr frame::Signature kGaussianProcessSig{"GaussianProcessRegressor.__new__()", kGaussianProcessParams, 4};
PyObject* gaussian_process_new(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kw) {
  ArgReader<4> k;
  prob::GaussianProcessParams p;  // tuning on
  std::string_view kernel = "rbf";
  // Receives the result of parse_choice, since the record holds a kernel object and not a tag.
  KernelTag tag = KernelTag::Rbf;
  if (!k.parse(kGaussianProcessSig, args, nargs, kw) ||
      !k.text(0, kernel).real(1, p.alpha).count(2, p.n_restarts_optimizer).seed(3, p.random_state).ok() ||
      !parse_choice(kernel, "kernel", kKernels, "'rbf', 'matern', 'white', or 'constant'", tag)) {
    return nullptr;
  }
  // Has to follow the successful check, when tag holds the caller's choice. It replaces whatever
  // kernel the record started with, also when the argument was omitted and the text is still
  // "rbf".
  p.kernel = kernel_of(tag);
  return make<tables::GaussianProcessTable>(type, std::move(p));
}

constexpr frame::Param kLdaParams[] = {{"n_components", false}, {"shrinkage", false}};
constexpr frame::Signature kLdaSig{"LinearDiscriminantAnalysis.__new__()", kLdaParams, 2};
PyObject* lda_new(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kw) {
  ArgReader<2> k;
  prob::LdaParams p;
  // Both arguments use the opt_ readers because None is a meaningful value here: automatic
  // component count and no shrinkage, as the class help says. Compare bernoulli_new, where None is
  // refused.
  if (!k.parse(kLdaSig, args, nargs, kw) || !k.opt_count(0, p.n_components).opt_real(1, p.shrinkage).ok()) {
    return nullptr;
  }
  return make<tables::LdaTable>(type, p);
}

constexpr frame::Param kQdaParams[] = {{"reg_param", false, "0.0"}};
constexpr frame::Signature kQdaSig{"QuadraticDiscriminantAnalysis.__new__()", kQdaParams, 1};
PyObject* qda_new(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kw) {
  ArgReader<1> k;
  prob::QdaParams p;
  if (!k.parse(kQdaSig, args, nargs, kw) || !k.real(0, p.reg_param).ok()) return nullptr;
  return make<tables::QdaTable>(type, p);
}

// ---------------------------------------------------------------------------
// Label propagation and isotonic regression

constexpr frame::Param kLabelPropagationParams[] = {
    {"n_neighbors", false, "7"}, {"max_iter", false, "30"}, {"tol", false, "1e-3"}, {"gamma", false, "20.0"}};
// Takes its first four entries from the propagation table, so names, default texts and indices 0
// to 3 stay equal in both classes. alpha has to remain after them, at index 4, where
// label_spreading_new reads it.
constexpr frame::Param kLabelSpreadingParams[] = {kLabelPropagationParams[0], kLabelPropagationParams[1],
                                                  kLabelPropagationParams[2], kLabelPropagationParams[3],
                                                  {"alpha", false, "0.2"}};
constexpr frame::Signature kLabelSpreadingSig{"LabelSpreading.__new__()", kLabelSpreadingParams, 5};
constexpr frame::Signature kLabelPropagationSig{"LabelPropagation.__new__()", kLabelPropagationParams, 4};
PyObject* label_spreading_new(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kw) {
  ArgReader<5> k;
  prob::LabelSpreadingParams p;
  // Set before the arguments are read, so that it acts as a default: an omitted max_iter stays 30,
  // while max_iter=50 replaces it. Placed after the reads, it would discard the caller's value.
  p.max_iter = 30;
  if (!k.parse(kLabelSpreadingSig, args, nargs, kw) ||
      !k.count(0, p.n_neighbors).count(1, p.max_iter).real(2, p.tol).real(3, p.gamma).real(4, p.alpha).ok()) {
    return nullptr;
  }
  return make<tables::LabelSpreadingTable>(type, p);
}
PyObject* label_propagation_new(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kw) {
  ArgReader<4> k;
  prob::LabelPropagationParams p;
  // Repeats the default of label_spreading_new for a separate record type. Both assignments have
  // to match the single "30" in kLabelPropagationParams, which the two signatures share.
  p.max_iter = 30;
  if (!k.parse(kLabelPropagationSig, args, nargs, kw) ||
      !k.count(0, p.n_neighbors).count(1, p.max_iter).real(2, p.tol).real(3, p.gamma).ok()) {
    return nullptr;
  }
  return make<tables::LabelPropagationTable>(type, p);
}

constexpr Choice<prob::OutOfBounds> kOutOfBounds[] = {
    {"clip", prob::OutOfBounds::Clip},
    {"nan", prob::OutOfBounds::Nan},
    {"error", prob::OutOfBounds::Error},
};
constexpr frame::Param kIsotonicParams[] = {{"increasing", false, "True"}, {"out_of_bounds", false, "\"clip\""}};
constexpr frame::Signature kIsotonicSig{"IsotonicRegression.__new__()", kIsotonicParams, 2};
PyObject* isotonic_new(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kw) {
  ArgReader<2> k;
  prob::IsotonicParams p;
  std::string_view out_of_bounds = "clip";
  // increasing is written straight into the record, while out_of_bounds stays text until both
  // conversions have passed and is then matched to its enum value.
  if (!k.parse(kIsotonicSig, args, nargs, kw) || !k.flag(0, p.increasing).text(1, out_of_bounds).ok() ||
      !parse_choice(out_of_bounds, "out_of_bounds", kOutOfBounds, "'clip', 'nan', or 'error'", p.out_of_bounds)) {
    return nullptr;
  }
  return make<tables::IsotonicTable>(type, p);
}

// ---------------------------------------------------------------------------
// Cross decomposition and naive Bayes

constexpr frame::Param kCcaParams[] = {
    {"n_components", false, "2"}, {"max_iter", false, "500"}, {"tol", false, "1e-6"}};
// Extends the CCA parameters by scale at index 3. The first three entries are copied, so a changed
// default text there shows up in both classes, but the starting values live in two separate
// records, PlsParams and CcaParams.
constexpr frame::Param kPlsParams[] = {kCcaParams[0], kCcaParams[1], kCcaParams[2], {"scale", false, "True"}};
constexpr frame::Signature kPlsSig{"PLSRegression.__new__()", kPlsParams, 4};
constexpr frame::Signature kCcaSig{"CCA.__new__()", kCcaParams, 3};
PyObject* pls_new(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kw) {
  ArgReader<4> k;
  prob::PlsParams p;
  if (!k.parse(kPlsSig, args, nargs, kw) ||
      !k.count(0, p.n_components).count(1, p.max_iter).real(2, p.tol).flag(3, p.scale).ok()) {
    return nullptr;
  }
  return make<tables::PlsRegressionTable>(type, p);
}
PyObject* cca_new(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kw) {
  ArgReader<3> k;
  prob::CcaParams p;
  // Reads the same indices 0 to 2 as pls_new. There is no scale entry in kCcaParams, so there is
  // nothing to read at index 3.
  if (!k.parse(kCcaSig, args, nargs, kw) || !k.count(0, p.n_components).count(1, p.max_iter).real(2, p.tol).ok()) {
    return nullptr;
  }
  return make<tables::CcaTable>(type, p);
}

constexpr frame::Param kMultinomialParams[] = {{"alpha", false, "1.0"}};
constexpr frame::Signature kMultinomialSig{"MultinomialNB.__new__()", kMultinomialParams, 1};
PyObject* multinomial_new(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kw) {
  ArgReader<1> k;
  prob::MultinomialNBParams p;  // priors learned
  if (!k.parse(kMultinomialSig, args, nargs, kw) || !k.real(0, p.alpha).ok()) return nullptr;
  return make<tables::MultinomialNbTable>(type, p);
}

constexpr frame::Param kBernoulliParams[] = {{"alpha", false, "1.0"}, {"binarize", false, "0.0"}};
constexpr frame::Signature kBernoulliSig{"BernoulliNB.__new__()", kBernoulliParams, 2};
PyObject* bernoulli_new(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kw) {
  ArgReader<2> k;
  prob::BernoulliNBParams p;  // priors learned
  double threshold = 0.0;     // always present: None is refused like any non-float
  if (!k.parse(kBernoulliSig, args, nargs, kw) || !k.real(0, p.alpha).real(1, threshold).ok()) return nullptr;
  // Stored on every successful call, so an omitted argument gives 0.0, in line with the default
  // text, whatever value the record began with.
  p.binarize = threshold;
  return make<tables::BernoulliNbTable>(type, p);
}

constexpr frame::Param kGaussianNbParams[] = {{"var_smoothing", false, "1e-9"}};
constexpr frame::Signature kGaussianNbSig{"GaussianNB.__new__()", kGaussianNbParams, 1};
PyObject* gaussian_nb_new(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kw) {
  ArgReader<1> k;
  prob::GaussianNBParams p;
  if (!k.parse(kGaussianNbSig, args, nargs, kw) || !k.real(0, p.var_smoothing).ok()) return nullptr;
  return make<tables::GaussianNbTable>(type, p);
}

// Brings its own "Args:" heading, so the two perceptron specs only put a title and a blank line in
// front of it.
constexpr const char kMlpArgs[] =
    "Args:\n"
    "    hidden_layer_sizes: List of hidden layer sizes (default [100]).\n"
    "    activation: \"relu\", \"tanh\", or \"logistic\" (default \"relu\").\n"
    "    solver: \"adam\" or \"sgd\" (default \"adam\").\n"
    "    alpha: L2 regularization (default 1e-4).\n"
    "    learning_rate_init: Initial learning rate (default 0.001).\n"
    "    max_iter: Maximum number of epochs (default 200).\n"
    "    random_state: Random seed (None = non-deterministic).";

// Holds no "Args:" heading and ends without a newline. The callers supply the heading, and
// PLSRegression can append one more argument line after it.
constexpr const char kPlsArgs[] =
    "    n_components: Number of components (default 2).\n"
    "    max_iter: Maximum number of NIPALS iterations (default 500).\n"
    "    tol: Convergence tolerance (default 1e-6).";

}  // namespace

// The signature given here has to be the one calibrated_new parses with, otherwise the published
// parameters and the accepted ones would differ. The same pairing holds for the other specs.
frame::ClassSpec CalibratedClassifierCVClass::spec() {
  return supervised_spec<&calibrated_new>(
      "quorvel.ml.CalibratedClassifierCV", "CalibratedClassifierCV", kCalibratedSig,
      "Probability calibration with cross-validation.\n\n"
      "Args:\n"
      "    method: \"sigmoid\" (default) or \"isotonic\".\n"
      "    cv: Number of cross-validation folds (default 5).");
}

frame::ClassSpec MLPClassifierClass::spec() {
  // Static so that the pointer from c_str() stays valid after spec() returns; with an automatic
  // string it would dangle. The text is joined once, on the first call.
  static const std::string doc = std::string("Multi-Layer Perceptron classifier.\n\n") + kMlpArgs;
  // The signature appears twice: as a template argument it is what the constructor parses with,
  // and as a function argument it is what the class description receives. Both places have to name
  // the same object.
  return supervised_spec<&mlp_new<tables::MlpClassifierTable, kMlpClassifierSig>>(
      "quorvel.ml.MLPClassifier", "MLPClassifier", kMlpClassifierSig, doc.c_str());
}

frame::ClassSpec MLPRegressorClass::spec() {
  static const std::string doc = std::string("Multi-Layer Perceptron regressor.\n\n") + kMlpArgs;
  return supervised_spec<&mlp_new<tables::MlpRegressorTable, kMlpRegressorSig>>(
      "quorvel.ml.MLPRegressor", "MLPRegressor", kMlpRegressorSig, doc.c_str());
}

frame::ClassSpec GaussianProcessRegressorClass::spec() {
  return supervised_spec<&gaussian_process_new>(
      "quorvel.ml.GaussianProcessRegressor", "GaussianProcessRegressor", kGaussianProcessSig,
      "Gaussian Process Regressor.\n\n"
      "Args:\n"
      "    kernel: Kernel type string: \"rbf\" (default), \"matern\", \"white\", or \"constant\".\n"
      "    alpha: Noise level (default 1e-10).\n"
      "    n_restarts_optimizer: Number of optimizer restarts (default 5).\n"
      "    random_state: Random seed (None = non-deterministic).");
}

frame::ClassSpec LinearDiscriminantAnalysisClass::spec() {
  return supervised_spec<&lda_new>("quorvel.ml.LinearDiscriminantAnalysis", "LinearDiscriminantAnalysis", kLdaSig,
                                   "Linear Discriminant Analysis classifier.\n\n"
                                   "Args:\n"
                                   "    n_components: Number of components for reduction (None = automatic).\n"
                                   "    shrinkage: Shrinkage parameter (None = no shrinkage).");
}

frame::ClassSpec QuadraticDiscriminantAnalysisClass::spec() {
  return supervised_spec<&qda_new>("quorvel.ml.QuadraticDiscriminantAnalysis", "QuadraticDiscriminantAnalysis",
                                   kQdaSig,
                                   "Quadratic Discriminant Analysis classifier.\n\n"
                                   "Args:\n"
                                   "    reg_param: Regularization of the per-class covariance (default 0.0).");
}

frame::ClassSpec LabelSpreadingClass::spec() {
  return supervised_spec<&label_spreading_new>("quorvel.ml.LabelSpreading", "LabelSpreading", kLabelSpreadingSig,
                                               "Semi-supervised label spreading (with clamping).\n\n"
                                               "Args:\n"
                                               "    n_neighbors: Number of neighbors for the k-NN graph (default 7).\n"
                                               "    max_iter: Maximum number of iterations (default 30).\n"
                                               "    tol: Convergence tolerance (default 1e-3).\n"
                                               "    gamma: RBF bandwidth (default 20.0).\n"
                                               "    alpha: Clamping factor (default 0.2).");
}

frame::ClassSpec LabelPropagationClass::spec() {
  return supervised_spec<&label_propagation_new>(
      "quorvel.ml.LabelPropagation", "LabelPropagation", kLabelPropagationSig,
      "Semi-supervised label propagation.\n\n"
      "Args:\n"
      "    n_neighbors: Number of neighbors for the k-NN graph (default 7).\n"
      "    max_iter: Maximum number of propagation iterations (default 30).\n"
      "    tol: Convergence tolerance (default 1e-3).\n"
      "    gamma: RBF bandwidth (default 20.0).");
}

frame::ClassSpec IsotonicRegressionClass::spec() {
  return supervised_spec<&isotonic_new>("quorvel.ml.IsotonicRegression", "IsotonicRegression", kIsotonicSig,
                                        "Isotonic (monotonic) regression.\n\n"
                                        "Args:\n"
                                        "    increasing: Whether the fit should be non-decreasing (default True).\n"
                                        "    out_of_bounds: \"clip\" (default), \"nan\", or \"error\".");
}

frame::ClassSpec PLSRegressionClass::spec() {
  // The scale line begins with a newline because kPlsArgs ends without one; otherwise it would run
  // on from the tol line.
  static const std::string doc = std::string("Partial Least Squares Regression.\n\nArgs:\n") + kPlsArgs +
                                 "\n    scale: Whether to scale X and Y (default True).";
  return supervised_spec<&pls_new>("quorvel.ml.PLSRegression", "PLSRegression", kPlsSig, doc.c_str());
}

frame::ClassSpec CCAClass::spec() {
  static const std::string doc = std::string("Canonical Correlation Analysis.\n\nArgs:\n") + kPlsArgs;
  return supervised_spec<&cca_new>("quorvel.ml.CCA", "CCA", kCcaSig, doc.c_str());
}

frame::ClassSpec MultinomialNBClass::spec() {
  return supervised_spec<&multinomial_new>("quorvel.ml.MultinomialNB", "MultinomialNB", kMultinomialSig, "");
}

frame::ClassSpec BernoulliNBClass::spec() {
  return supervised_spec<&bernoulli_new>("quorvel.ml.BernoulliNB", "BernoulliNB", kBernoulliSig, "");
}

frame::ClassSpec GaussianNBClass::spec() {
  return supervised_spec<&gaussian_nb_new>("quorvel.ml.GaussianNB", "GaussianNB", kGaussianNbSig, "");
}

}  // namespace quorvel::python::ml
