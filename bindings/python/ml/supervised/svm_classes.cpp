/*
 * Turns Python constructor arguments into parameter records for the support-vector estimators and
 * describes each class to the type builder. A constructor parses its arguments against a
 * signature, fills a record, resolves the kernel text if it has one, and passes the record to
 * make, which wraps the engine estimator in a new unfitted instance. The spec functions at the end
 * tie each constructor to its class name, signature and help text. Reader positions follow the
 * order of the parameter arrays, so an array and its reader chain must change together.
 */
#include "ml/supervised/svm_classes.hpp"

#include <memory>
#include <string>
#include <string_view>

#include "ml/arg_reader.hpp"
#include "ml/supervised/operation_tables.hpp"

namespace quorvel::python::ml {

namespace {

namespace svm = quorvel::ml::svm;

// The kernel texts, exact and case-sensitive; false with ValueError set.
bool parse_kernel(std::string_view text, svm::SvmKernel& out) {
  // A fifth kernel needs a row here and also a mention in the error text below and in
  // QV_KERNEL_NOTE, as neither is built from this table.
  static constexpr struct {
    std::string_view text;
    svm::SvmKernel kernel;
  } kKernels[] = {
      {"linear", svm::SvmKernel::Linear},
      {"rbf", svm::SvmKernel::Rbf},
      {"poly", svm::SvmKernel::Poly},
      {"sigmoid", svm::SvmKernel::Sigmoid},
  };
  for (const auto& entry : kKernels) {
    // Compares whole texts with no trimming or case folding, so "rbf" matches while "RBF" and "rbf
    // " fall through to the ValueError. out is written on a match alone.
    if (entry.text == text) {
      out = entry.kernel;
      return true;
    }
  }
  // The view is copied into a std::string because a string_view cannot be joined with +.
  frame::raise(PyExc_ValueError, "unknown kernel: '" + std::string(text) + "' \u2014 use rbf, linear, poly, sigmoid");
  return false;
}

// Builds the engine estimator from the filled record and gives its ownership to new_supervised.
// Table alone decides which algorithm the new instance runs, since the instance layout is the same
// for all of them.
template <class Table, class Params>
PyObject* make(PyTypeObject* type, const Params& params) {
  return new_supervised(type, std::make_unique<Table>(params));
}

constexpr frame::Param kC{"c", false, "1.0"};
constexpr frame::Param kNu{"nu", false, "0.5"};
// The inner quotes make the default read as a Python string in the signature. The value in force
// without the keyword is the local "rbf" in each constructor, so the two must be changed together.
constexpr frame::Param kKernel{"kernel", false, "\"rbf\""};
// gamma has no default text to show, because its default is None and the record then stays unset.
constexpr frame::Param kGamma{"gamma", false, nullptr};

// The index of an entry is the position the reader uses: c is 0, kernel 1, gamma 2, degree 3 and
// coef0 4. The last number in the signature is the length of this array.
constexpr frame::Param kSvcParams[] = {kC, kKernel, kGamma, {"degree", false, "3"}, {"coef0", false, "0.0"}};
constexpr frame::Signature kSvcSig{"SVC.__new__()", kSvcParams, 5};
PyObject* svc_new(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kw) {
  ArgReader<5> k;
  svm::SVCParams p;
  std::string_view kernel = "rbf";
  // The chain stops at the first failure, so the kernel is looked up after the other keywords have
  // converted. SVC(kernel="cubic", degree=-1) therefore raises the OverflowError for degree, not
  // the unknown kernel error. The view in kernel is used up by parse_kernel, which leaves an enum
  // in the record, so no argument text outlives the call.
  if (!k.parse(kSvcSig, args, nargs, kw) ||
      !k.real(0, p.C).text(1, kernel).opt_real(2, p.gamma).u32(3, p.degree).real(4, p.coef0).ok() ||
      !parse_kernel(kernel, p.kernel)) {
    return nullptr;
  }
  return make<tables::SvcTable>(type, p);
}

constexpr frame::Param kNuSvcParams[] = {kNu, kKernel, kGamma};
constexpr frame::Signature kNuSvcSig{"NuSVC.__new__()", kNuSvcParams, 3};
// Same parameters as NuSVC under another name, so that argument errors name the class being built.
// Both signatures are template arguments by reference and must stay objects with static storage.
constexpr frame::Signature kOneClassSig{"OneClassSVM.__new__()", kNuSvcParams, 3};
// NuSVC and OneClassSVM share the record and the keywords.
template <class Table, const frame::Signature& Sig>
PyObject* nu_svc_new(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kw) {
  ArgReader<3> k;
  svm::NuSVCParams p;
  std::string_view kernel = "rbf";
  if (!k.parse(Sig, args, nargs, kw) || !k.real(0, p.nu).text(1, kernel).opt_real(2, p.gamma).ok() ||
      !parse_kernel(kernel, p.kernel)) {
    return nullptr;
  }
  return make<Table>(type, p);
}

// nu comes before c here, so NuSVR(0.5, 2.0) sets nu to 0.5 and C to 2.0, while the first
// positional argument of SVR is c.
constexpr frame::Param kNuSvrParams[] = {kNu, kC, kKernel, kGamma};
constexpr frame::Signature kNuSvrSig{"NuSVR.__new__()", kNuSvrParams, 4};
PyObject* nu_svr_new(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kw) {
  ArgReader<4> k;
  svm::NuSVRParams p;
  std::string_view kernel = "rbf";
  if (!k.parse(kNuSvrSig, args, nargs, kw) ||
      !k.real(0, p.nu).real(1, p.C).text(2, kernel).opt_real(3, p.gamma).ok() || !parse_kernel(kernel, p.kernel)) {
    return nullptr;
  }
  return make<tables::NuSvrTable>(type, p);
}

// epsilon sits between c and kernel, which puts kernel at 2 and gamma at 3 in the reader chain,
// one further than in SVC.
constexpr frame::Param kSvrParams[] = {kC, {"epsilon", false, "0.1"}, kKernel, kGamma};
constexpr frame::Signature kSvrSig{"SVR.__new__()", kSvrParams, 4};
PyObject* svr_new(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kw) {
  ArgReader<4> k;
  svm::SVRParams p;
  std::string_view kernel = "rbf";
  if (!k.parse(kSvrSig, args, nargs, kw) ||
      !k.real(0, p.C).real(1, p.epsilon).text(2, kernel).opt_real(3, p.gamma).ok() ||
      !parse_kernel(kernel, p.kernel)) {
    return nullptr;
  }
  return make<tables::SvrTable>(type, p);
}

constexpr frame::Param kLinearSvcParams[] = {kC, {"max_iter", false, "1000"}};
constexpr frame::Signature kLinearSvcSig{"LinearSVC.__new__()", kLinearSvcParams, 2};
PyObject* linear_svc_new(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kw) {
  ArgReader<2> k;
  svm::LinearSVCParams p;
  // With no kernel to look up, the reader's ok() is the last check before the estimator is made.
  if (!k.parse(kLinearSvcSig, args, nargs, kw) || !k.real(0, p.C).count(1, p.max_iter).ok()) return nullptr;
  return make<tables::LinearSvcTable>(type, p);
}

// The default epsilon is 0.0 here and 0.1 in SVR, so the two entries are written out separately
// instead of sharing a constant like kC.
constexpr frame::Param kLinearSvrParams[] = {kC, {"epsilon", false, "0.0"}, {"max_iter", false, "1000"}};
constexpr frame::Signature kLinearSvrSig{"LinearSVR.__new__()", kLinearSvrParams, 3};
PyObject* linear_svr_new(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kw) {
  ArgReader<3> k;
  svm::LinearSVRParams p;
  if (!k.parse(kLinearSvrSig, args, nargs, kw) || !k.real(0, p.C).real(1, p.epsilon).count(2, p.max_iter).ok()) {
    return nullptr;
  }
  return make<tables::LinearSvrTable>(type, p);
}

// These are string literals that the compiler joins to their neighbours. The gamma note has no
// newline because it mostly ends a text; SVC continues after it and adds its own.
#define QV_C_NOTE "    c: Regularisation parameter (default 1.0).\n"
#define QV_KERNEL_NOTE "    kernel: Kernel type, one of \"rbf\", \"linear\", \"poly\", \"sigmoid\" (default \"rbf\").\n"
#define QV_GAMMA_NOTE "    gamma: Kernel coefficient (None = 1/n_features)."

}  // namespace

frame::ClassSpec SVCClass::spec() {
  return supervised_spec<&svc_new>("quorvel.ml.SVC", "SVC", kSvcSig,
                                   "C-support vector classification with a kernel.\n\n"
                                   "Args:\n" QV_C_NOTE QV_KERNEL_NOTE QV_GAMMA_NOTE
                                   "\n"
                                   "    degree: Polynomial kernel degree (default 3).\n"
                                   "    coef0: Independent term of the polynomial and sigmoid kernels (default 0.0).");
}

frame::ClassSpec NuSVCClass::spec() {
  // kNuSvcSig appears twice: the template argument is what the constructor parses with, the
  // function argument is what the help text shows. Both must name the same signature.
  return supervised_spec<&nu_svc_new<tables::NuSvcTable, kNuSvcSig>>(
      "quorvel.ml.NuSVC", "NuSVC", kNuSvcSig,
      "Nu-support vector classification.\n\n"
      "Args:\n"
      "    nu: Upper bound on the fraction of margin errors (default 0.5, must be in (0, 1]).\n" QV_KERNEL_NOTE
          QV_GAMMA_NOTE);
}

frame::ClassSpec NuSVRClass::spec() {
  // The order of the notes follows kNuSvrParams, with nu ahead of c, so the help lists arguments
  // in positional order.
  return supervised_spec<&nu_svr_new>(
      "quorvel.ml.NuSVR", "NuSVR", kNuSvrSig,
      "Nu-support vector regression.\n\n"
      "Args:\n"
      "    nu: Upper bound on the fraction of support vectors (default 0.5, must be in (0, 1]).\n" QV_C_NOTE
          QV_KERNEL_NOTE QV_GAMMA_NOTE);
}

frame::ClassSpec SVRClass::spec() {
  return supervised_spec<&svr_new>(
      "quorvel.ml.SVR", "SVR", kSvrSig,
      "Epsilon-support vector regression with a kernel.\n\n"
      "Args:\n" QV_C_NOTE
      "    epsilon: Epsilon of the epsilon-insensitive loss (default 0.1).\n" QV_KERNEL_NOTE QV_GAMMA_NOTE);
}

frame::ClassSpec LinearSVCClass::spec() {
  return supervised_spec<&linear_svc_new>(
      "quorvel.ml.LinearSVC", "LinearSVC", kLinearSvcSig,
      "Fast linear support vector classifier without kernel (coordinate descent on the primal problem).\n\n"
      "Args:\n" QV_C_NOTE "    max_iter: Maximum number of iterations (default 1000).");
}

frame::ClassSpec LinearSVRClass::spec() {
  return supervised_spec<&linear_svr_new>(
      "quorvel.ml.LinearSVR", "LinearSVR", kLinearSvrSig,
      "Fast linear support vector regressor without kernel (subgradient descent on the primal problem).\n\n"
      "Args:\n" QV_C_NOTE
      "    epsilon: Epsilon of the epsilon-insensitive loss (default 0.0).\n"
      "    max_iter: Maximum number of iterations (default 1000).");
}

frame::ClassSpec OneClassSVMClass::spec() {
  // Differs from NuSVC in the engine table and the signature; the shared constructor reads nu,
  // kernel and gamma the same way.
  return supervised_spec<&nu_svc_new<tables::OneClassSvmTable, kOneClassSig>>(
      "quorvel.ml.OneClassSVM", "OneClassSVM", kOneClassSig,
      "One-class support vector machine for novelty or anomaly detection.\n\n"
      "Args:\n"
      "    nu: Upper bound on the fraction of outliers (default 0.5, must be in (0, 1]).\n" QV_KERNEL_NOTE
          QV_GAMMA_NOTE);
}

#undef QV_C_NOTE
#undef QV_KERNEL_NOTE
#undef QV_GAMMA_NOTE

}  // namespace quorvel::python::ml
