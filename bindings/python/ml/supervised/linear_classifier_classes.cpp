/*
 * Turns Python constructor calls into linear classifier instances and describes the four classes
 * through ClassSpec values. A constructor starts from a default engine record, reads the arguments
 * into it by index and hands it to make, which wraps it in a LinearTable for new_supervised. The
 * spec functions tie each constructor to its class name, signature and documentation. No training
 * happens here, only the settings for it are gathered. Parameter arrays, ArgReader sizes, field
 * indexes and docstrings repeat the same order and defaults by hand, so they have to change
 * together.
 */
#include "ml/supervised/linear_classifier_classes.hpp"

#include <memory>
#include <string>
#include <string_view>

#include "ml/arg_reader.hpp"
#include "ml/supervised/linear_regressor_classes.hpp"
#include "ml/supervised/operation_tables.hpp"

namespace quorvel::python::ml {

namespace {

namespace lin = quorvel::ml::linear;

// The record's type picks the LinearTable instantiation, so one helper serves the four
// constructors. The unique_ptr passes ownership of the new table to new_supervised.
template <class Params>
PyObject* make(PyTypeObject* type, const Params& params) {
  return new_supervised(type, std::make_unique<tables::LinearTable<Params>>(params));
}

// Shared by the arrays below at different positions: index 2 for logistic and perceptron, 1 for
// ridge, 4 for SGD. Each flag() call has to use the index of its own array.
constexpr frame::Param kFitInterceptParam{"fit_intercept", false, "True"};

// The order is what positional callers see: LogisticRegression(0.5, 200) sets c to 0.5 and
// max_iter to 200, and leaves fit_intercept at its default.
constexpr frame::Param kLogisticParams[] = {{"c", false, "1.0"}, {"max_iter", false, "100"}, kFitInterceptParam};
constexpr frame::Signature kLogisticSig{"LogisticRegression.__new__()", kLogisticParams, 3};
PyObject* logistic_new(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kw) {
  ArgReader<3> k;
  lin::LogisticRegressionParams p;
  // parse has to run first, because the readers look up the arguments it has matched to the
  // signature. The || skips them when it fails.
  if (!k.parse(kLogisticSig, args, nargs, kw) || !k.real(0, p.C).count(1, p.max_iter).flag(2, p.fit_intercept).ok()) {
    return nullptr;
  }
  return make(type, p);
}

constexpr frame::Param kRidgeClassifierParams[] = {{"alpha", false, "1.0"}, kFitInterceptParam};
constexpr frame::Signature kRidgeClassifierSig{"RidgeClassifier.__new__()", kRidgeClassifierParams, 2};
PyObject* ridge_classifier_new(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kw) {
  ArgReader<2> k;
  lin::RidgeClassifierParams p;
  if (!k.parse(kRidgeClassifierSig, args, nargs, kw) || !k.real(0, p.alpha).flag(1, p.fit_intercept).ok()) {
    return nullptr;
  }
  return make(type, p);
}

// The loss texts, exact and case-sensitive; false with ValueError set.
bool parse_sgd_classifier_loss(std::string_view text, lin::SgdClassifierLoss& out) {
  static constexpr struct {
    std::string_view text;
    lin::SgdClassifierLoss loss;
  } kLosses[] = {
      {"hinge", lin::SgdClassifierLoss::Hinge},
      {"log_loss", lin::SgdClassifierLoss::LogLoss},
      {"modified_huber", lin::SgdClassifierLoss::ModifiedHuber},
      {"squared_hinge", lin::SgdClassifierLoss::SquaredHinge},
      {"perceptron", lin::SgdClassifierLoss::Perceptron},
  };
  for (const auto& entry : kLosses) {
    if (entry.text == text) {
      out = entry.loss;
      return true;
    }
  }
  // The view is copied into a std::string because the + used here joins strings, not string views.
  frame::raise(PyExc_ValueError, "unknown loss: '" + std::string(text) +
                                     "' \u2014 use hinge, log_loss, modified_huber, squared_hinge, perceptron");
  return false;
}

constexpr frame::Param kSgdParams[] = {{"loss", false, "\"hinge\""},
                                       {"penalty", false, "\"l2\""},
                                       {"alpha", false, "1e-4"},
                                       {"max_iter", false, "1000"},
                                       kFitInterceptParam};
constexpr frame::Signature kSgdSig{"SGDClassifier.__new__()", kSgdParams, 5};
PyObject* sgd_classifier_new(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kw) {
  ArgReader<5> k;
  lin::SGDClassifierParams p;
  // These starting texts stand in for omitted arguments and go through the same parsers as given
  // ones, so they must stay equal to the defaults shown in kSgdParams.
  std::string_view loss = "hinge";
  std::string_view penalty = "l2";
  if (!k.parse(kSgdSig, args, nargs, kw) ||
      !k.text(0, loss).text(1, penalty).real(2, p.alpha).count(3, p.max_iter).flag(4, p.fit_intercept).ok()) {
    return nullptr;
  }
  // The || stops at the first bad text, so a call with both loss and penalty unknown reports the
  // loss alone. The texts become enum values here, and the record keeps no view of the Python
  // strings.
  if (!parse_sgd_classifier_loss(loss, p.loss) || !parse_sgd_penalty(penalty, p.penalty)) return nullptr;
  return make(type, p);
}

// max_iter comes first here, unlike in the other classifiers: Perceptron(50, 0.1) means 50 epochs
// at a learning rate of 0.1.
constexpr frame::Param kPerceptronParams[] = {{"max_iter", false, "1000"}, {"eta0", false, "1.0"}, kFitInterceptParam};
constexpr frame::Signature kPerceptronSig{"Perceptron.__new__()", kPerceptronParams, 3};
PyObject* perceptron_new(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kw) {
  ArgReader<3> k;
  lin::PerceptronParams p;
  if (!k.parse(kPerceptronSig, args, nargs, kw) ||
      !k.count(0, p.max_iter).real(1, p.eta0).flag(2, p.fit_intercept).ok()) {
    return nullptr;
  }
  return make(type, p);
}

}  // namespace

// The class name is written in the full name, the short name and the signature, and the three have
// to agree. This is the only classifier here that passes its own method texts.
frame::ClassSpec LogisticRegressionClass::spec() {
  return supervised_spec<&logistic_new>("quorvel.ml.LogisticRegression", "LogisticRegression", kLogisticSig,
                                        "Logistic regression classifier.\n\n"
                                        "Args:\n"
                                        "    c: Inverse of regularisation strength (default 1.0).\n"
                                        "    max_iter: Maximum number of iterations (default 100).\n"
                                        "    fit_intercept: Whether to fit an intercept (default True).",
                                        SupervisedDocs{"", "", "Return accuracy score for classifiers.", ""});
}

frame::ClassSpec RidgeClassifierClass::spec() {
  return supervised_spec<&ridge_classifier_new>("quorvel.ml.RidgeClassifier", "RidgeClassifier", kRidgeClassifierSig,
                                                "Classification through ridge regression on binarised targets.\n\n"
                                                "Args:\n"
                                                "    alpha: Regularisation strength (default 1.0).\n"
                                                "    fit_intercept: Whether to fit an intercept (default True).");
}

// The loss and penalty names listed in this text are the ones parse_sgd_classifier_loss and
// parse_sgd_penalty accept.
frame::ClassSpec SGDClassifierClass::spec() {
  return supervised_spec<&sgd_classifier_new>(
      "quorvel.ml.SGDClassifier", "SGDClassifier", kSgdSig,
      "Stochastic gradient descent classifier.\n\n"
      "Args:\n"
      "    loss: Loss function, one of \"hinge\", \"log_loss\", \"modified_huber\", \"squared_hinge\", "
      "\"perceptron\" (default \"hinge\").\n"
      "    penalty: Regularisation, one of \"l1\", \"l2\", \"elasticnet\", \"none\" (default \"l2\").\n"
      "    alpha: Regularisation strength (default 1e-4).\n"
      "    max_iter: Maximum number of epochs (default 1000).\n"
      "    fit_intercept: Whether to fit an intercept (default True).");
}

frame::ClassSpec PerceptronClass::spec() {
  return supervised_spec<&perceptron_new>("quorvel.ml.Perceptron", "Perceptron", kPerceptronSig,
                                          "Perceptron linear classifier (SGD with hinge loss and no "
                                          "regularisation).\n\n"
                                          "Args:\n"
                                          "    max_iter: Maximum number of epochs (default 1000).\n"
                                          "    eta0: Learning rate (default 1.0).\n"
                                          "    fit_intercept: Whether to fit an intercept (default True).");
}

}  // namespace quorvel::python::ml
