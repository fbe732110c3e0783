/*
 * Builds the Python type descriptions for eleven decomposition estimators out of method, attribute
 * and constructor tables. A constructor turns Python arguments into an engine parameter record;
 * fit runs the engine on that record and stores a fitted record, which transform, the attributes
 * and repr then read. The small functions at the top are the steps the frame calls with the
 * interpreter details already stripped away, so they deal only in engine matrices and results. The
 * frame does the locking, the storing and the conversion to Python objects, so these functions
 * must return values that own their memory. Each spec() ties one class's tables, docstring and
 * constructor together.
 */
#include "ml/unsupervised/decomposition_classes.hpp"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ml/core/estimator.hpp"

namespace quorvel::python::ml {

namespace {

namespace qml = quorvel::ml;
namespace dc = quorvel::ml::decomposition;

// ---------------------------------------------------------------------------
// What the methods call, in the frame's forms.

// fit_transform's result: the class's own transform of the same rows on the
// new record, so it is what transform answers right after.
template <class Params, class Fitted>
Result<qml::Matrix, qml::MlError> transform_new(Fitted& fitted, qml::MatrixView x) {
  // fit_derive calls this before it stores the new record, so an error returned here leaves the
  // object's earlier fitted state in place.
  return Params::transform(fitted, x);
}

// Kernel PCA and t-SNE already hold the embedding of the rows they were fit
// on; the result is a copy of it, the kernel not computed again.
template <class Fitted>
qml::Matrix embedding_copy(Fitted& fitted, qml::MatrixView /*x*/) {
  // This has to stay a copy although the reference is not const: the same record is stored right
  // afterwards, and moving the matrix out would leave TSNE's embedding_ reading an emptied one.
  return fitted.embedding;
}

// x · components + mean: the rows mapped back to the feature space.
Result<qml::Matrix, qml::MlError> pca_inverse(const dc::FittedPCA& fitted, qml::MatrixView x) {
  // The check comes before the product because multiply needs x's columns to equal the rows of
  // components. With 2 components fitted on 5 features, components is 2 x 5, so an n x 2 input
  // gives an n x 5 result and an n x 5 input is refused.
  QV_TRY(dc::check_features(fitted.components.rows(), x.cols()));
  qml::Matrix out = dc::multiply(x, fitted.components.view());
  // p is the feature count, taken from the product; the loop below relies on fitted.mean having
  // that many entries.
  const std::size_t p = out.cols();
  std::span<double> values = out.values();
  for (std::size_t i = 0; i < out.rows(); ++i) {
    // Rows lie one after another, so row i starts at i * p: with p = 3, row 2 starts at value 6.
    double* row = values.data() + i * p;
    // The product alone is relative to the training mean; adding the mean per feature puts the
    // rows back at their original offset. An input with no rows skips both loops.
    for (std::size_t j = 0; j < p; ++j) row[j] += fitted.mean[j];
  }
  return out;
}

// A first partial_fit fits as fit does (batch_size applied); a later one is
// the engine's one-batch update, which changes the state only on success.
Result<void, qml::MlError> incremental_update(const dc::IncrementalPCA& params,
                                              std::unique_ptr<dc::FittedIncrementalPCA>& slot, qml::MatrixView x) {
  // The slot is the object's stored record, and the frame holds the state lock for this whole
  // call. The parameter record is not passed on here, so batch_size does not split a later batch.
  // A record left by fit() counts as well: partial_fit then continues from it.
  if (slot) return dc::IncrementalPCA::partial_fit(*slot, x);
  // A failed first fit returns from this line with the slot still empty, so the object stays
  // unfitted and the next partial_fit takes this path again.
  QV_TRY_ASSIGN(dc::FittedIncrementalPCA made, dc::IncrementalPCA::fit(params, x));
  slot = std::make_unique<dc::FittedIncrementalPCA>(std::move(made));
  return {};
}

// The fits whose engine call also gives the training rows' factors or codes:
// only what transform and components_ read is kept.
Result<dc::FittedNMF, qml::MlError> nmf_fit(const dc::NMF& params, qml::MatrixView x) {
  // Python's fit and fit_transform both use this as their core, so both store the same trimmed
  // record.
  QV_TRY_ASSIGN(dc::FittedNMF fitted, dc::NMF::fit(params, x));
  // The factors of the training rows would otherwise stay in memory as long as the fitted object.
  // Code that later reads w from a stored record gets an empty matrix, and fit_transform gets its
  // result from transform instead.
  fitted.w = qml::Matrix();
  return fitted;
}
Result<dc::FittedLatentDirichletAllocation, qml::MlError> lda_fit(const dc::LatentDirichletAllocation& params,
                                                                  qml::MatrixView x) {
  QV_TRY_ASSIGN(dc::FittedLatentDirichletAllocation fitted, dc::LatentDirichletAllocation::fit(params, x));
  // Same trimming as in nmf_fit: the per-document topics of the training rows are dropped before
  // the record is stored, and transform computes topics for whatever rows it is given.
  fitted.doc_topic = qml::Matrix();
  return fitted;
}
template <class Params>
Result<typename Params::Fitted, qml::MlError> coding_fit(const Params& params, qml::MatrixView x) {
  // The engine call returns the fitted record bundled with more results of the fit. Just the
  // record is taken, so Python's fit_transform computes its codes again through transform_new.
  QV_TRY_ASSIGN(auto fitting, Params::fit_transform(params, x));
  // The explicit move is needed because a member of a local is not moved implicitly on return;
  // without it the record would be copied.
  return std::move(fitting.fitted);
}

// Attribute reads: copies out of the record.
template <class Fitted>
qml::Matrix components_of(const Fitted& fitted) {
  // The frame calls this under the state lock and builds the Python array after letting the lock
  // go, so returning a reference or view into the record would not do.
  return fitted.components;
}
// The engine holds the loadings one row per feature; components_ is one
// row per factor.
qml::Matrix factor_components(const dc::FittedFactorAnalysis& fitted) {
  // For 5 features and 2 factors the stored matrix is 5 x 2 and the result 2 x 5. to_matrix makes
  // an owned copy, since the transposed view still points into the record.
  return fitted.components.view().transposed().to_matrix();
}
// A vector returned by value becomes a 1-D array that takes over its memory, so changing the array
// in Python does not touch the record.
std::vector<double> explained_variance_of(const dc::FittedPCA& fitted) { return fitted.explained_variance; }
std::vector<double> explained_variance_ratio_of(const dc::FittedPCA& fitted) { return fitted.explained_variance_ratio; }
qml::Matrix embedding_of(const dc::FittedTSNE& fitted) { return fitted.embedding; }
double kl_divergence_of(const dc::FittedTSNE& fitted) { return fitted.kl_divergence; }

// The trailing comma and space are needed because repr appends the fitted state directly: n = 2
// gives "PCA(n_components=2, unfitted)".
std::string n_components_field(std::int64_t n) { return "n_components=" + std::to_string(n) + ", "; }

// ---------------------------------------------------------------------------
// Method tables: fit, transform, fit_transform (then any further method),
// in the order the types list them; get_params comes after the attributes,
// which the getset table carries.

template <class Def, auto Core = &Def::Params::fit,
          auto Derive = &transform_new<typename Def::Params, typename Def::Fitted>>
PyMethodDef* projection_methods() {
  // The table is never deleted, because the Python type keeps pointing at its entries for as long
  // as it lives. Each call allocates a new one. The size counts four methods and the end marker,
  // so a further method needs a larger size as well as its entry.
  return new PyMethodDef[5]{
      // Core goes to fit and fit_transform alike, which keeps the record they store the same; a
      // class that changes Core for one of them alone would have two kinds of fitted state.
      fit_entry<Def, Core>(),
      apply_entry<Def, kTransformName, &Def::Params::transform>(),
      fit_derive_entry<Def, kFitTransformName, Derive, Core>(),
      get_params_entry<Def>(),
      frame::end_of_methods(),
  };
}

// Read can be replaced where the stored layout differs from the one Python should see, as
// FactorAnalysis does with factor_components.
template <class Def, auto Read = &components_of<typename Def::Fitted>>
PyGetSetDef* components_only() {
  return new PyGetSetDef[2]{
      attribute_entry<Def, Read>("components_"),
      frame::end_of_getsets(),
  };
}
// The table cannot simply be left out of the spec call, so a class without attributes gets one
// holding just the end marker.
PyGetSetDef* no_attributes() { return new PyGetSetDef[1]{frame::end_of_getsets()}; }

// ---------------------------------------------------------------------------
// Constructors: the fields each argument fills, in signature order.

constexpr frame::Param kPcaParams[] = {{"n_components", false, "2"}};
// The last number is the length of the parameter array and must match the number of fields given
// to construct. The default texts set no value: an omitted argument keeps the default of the
// engine record, so a changed default has to be changed in both places.
constexpr frame::Signature kPcaSig{"PCA.__new__()", kPcaParams, 1};
constexpr auto pca_new = &construct<PCAClass, kPcaSig, &dc::PCA::n_components>;

// batch_size carries no default text; leaving it out keeps the record's own default.
constexpr frame::Param kIncrementalParams[] = {
    {"n_components", false, "2"}, {"batch_size", false}, {"whiten", false, "False"}};
constexpr frame::Signature kIncrementalSig{"IncrementalPCA.__new__()", kIncrementalParams, 3};
// Fields are matched to parameters by position, not by name: in IncrementalPCA(3, 50) the 50 goes
// to batch_size because that field is listed second. Two fields of the same type in the wrong
// order would compile and swap their values.
constexpr auto incremental_new = &construct<IncrementalPCAClass, kIncrementalSig, &dc::IncrementalPCA::n_components,
                                            &dc::IncrementalPCA::batch_size, &dc::IncrementalPCA::whiten>;

constexpr frame::Param kKernelParams[] = {
    {"n_components", false, "2"}, {"kernel", false, "\"rbf\""}, {"gamma", false, "0.0"}};
constexpr frame::Signature kKernelSig{"KernelPCA.__new__()", kKernelParams, 3};

// The kernel texts, exact and case-sensitive; false with ValueError set.
bool parse_kernel(std::string_view text, dc::KernelPCAKernel& out) {
  // The error message below spells out these names by hand, so a new kernel has to be added in
  // both places.
  static constexpr std::pair<std::string_view, dc::KernelPCAKernel> kKernels[] = {
      {"linear", dc::KernelPCAKernel::Linear}, {"rbf", dc::KernelPCAKernel::Rbf},
      {"poly", dc::KernelPCAKernel::Poly},     {"sigmoid", dc::KernelPCAKernel::Sigmoid},
      {"cosine", dc::KernelPCAKernel::Cosine},
  };
  for (const auto& [name, kind] : kKernels) {
    // "RBF" or "rbf " matches no entry and ends in the error; out is then left as it was.
    if (text == name) {
      out = kind;
      return true;
    }
  }
  frame::raise(PyExc_ValueError,
               "Unknown kernel: '" + std::string(text) + "'. Use 'rbf', 'linear', 'poly', 'sigmoid', or 'cosine'.");
  return false;
}

// Written out by hand because construct reads every argument straight into a record field, while
// the kernel arrives as text and must first be mapped to an enum value.
PyObject* kernel_pca_new(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  ArgReader<3> r;
  dc::KernelPCA params;
  // This is the value used when the argument is left out, so it must agree with the default text
  // in kKernelParams.
  std::string_view kernel = "rbf";
  // The order decides which error the caller sees: arguments are bound first, then all three are
  // converted, and the kernel name is looked up last. With both an unknown kernel and a gamma that
  // is not a number, the gamma error is raised.
  if (!r.parse(kKernelSig, args, nargs, kwnames) ||
      !r.count(0, params.n_components).text(1, kernel).real(2, params.gamma).ok() ||
      !parse_kernel(kernel, params.kernel)) {
    // Each failing step has already set a Python exception, and no instance has been created yet.
    return nullptr;
  }
  return new_unsupervised<KernelPCAClass>(type, params);
}

constexpr frame::Param kSvdParams[] = {{"n_components", false, "2"}, {"n_iter", false, "5"}, {"random_state", false}};
constexpr frame::Signature kSvdSig{"TruncatedSVD.__new__()", kSvdParams, 3};
constexpr auto svd_new = &construct<TruncatedSVDClass, kSvdSig, &dc::TruncatedSVD::n_components,
                                    &dc::TruncatedSVD::n_iter, &dc::TruncatedSVD::random_state>;

// n_components has no default text here, unlike in the other classes, because leaving it out means
// all components.
constexpr frame::Param kIcaParams[] = {
    {"n_components", false}, {"max_iter", false, "200"}, {"tol", false, "1e-4"}, {"random_state", false}};
constexpr frame::Signature kIcaSig{"FastICA.__new__()", kIcaParams, 4};
constexpr auto ica_new = &construct<FastICAClass, kIcaSig, &dc::FastICA::n_components, &dc::FastICA::max_iter,
                                    &dc::FastICA::tol, &dc::FastICA::random_state>;

constexpr frame::Param kFactorParams[] = {
    {"n_components", false, "2"}, {"max_iter", false, "1000"}, {"tol", false, "1e-2"}};
constexpr frame::Signature kFactorSig{"FactorAnalysis.__new__()", kFactorParams, 3};
constexpr auto factor_new = &construct<FactorAnalysisClass, kFactorSig, &dc::FactorAnalysis::n_components,
                                       &dc::FactorAnalysis::max_iter, &dc::FactorAnalysis::tol>;

constexpr frame::Param kNmfParams[] = {
    {"n_components", false, "2"}, {"max_iter", false, "200"}, {"tol", false, "1e-4"}, {"random_state", false}};
constexpr frame::Signature kNmfSig{"NMF.__new__()", kNmfParams, 4};
constexpr auto nmf_new =
    &construct<NMFClass, kNmfSig, &dc::NMF::n_components, &dc::NMF::max_iter, &dc::NMF::tol, &dc::NMF::random_state>;

constexpr frame::Param kLdaParams[] = {
    {"n_components", false, "10"}, {"max_iter", false, "10"}, {"random_state", false}};
constexpr frame::Signature kLdaSig{"LatentDirichletAllocation.__new__()", kLdaParams, 3};
constexpr auto lda_new =
    &construct<LatentDirichletAllocationClass, kLdaSig, &dc::LatentDirichletAllocation::n_components,
               &dc::LatentDirichletAllocation::max_iter, &dc::LatentDirichletAllocation::random_state>;

// SparsePCA and DictionaryLearning share this array, so a change to a name, an order or a default
// text reaches both constructors.
constexpr frame::Param kSparseParams[] = {
    {"n_components", false, "2"}, {"alpha", false, "1.0"}, {"max_iter", false, "1000"}, {"random_state", false}};
constexpr frame::Signature kSparseSig{"SparsePCA.__new__()", kSparseParams, 4};
constexpr auto sparse_new = &construct<SparsePCAClass, kSparseSig, &dc::SparsePCA::n_components, &dc::SparsePCA::alpha,
                                       &dc::SparsePCA::max_iter, &dc::SparsePCA::random_state>;
constexpr frame::Signature kDictionarySig{"DictionaryLearning.__new__()", kSparseParams, 4};
// The member pointers name DictionaryLearning's own record, so although the parameter texts are
// shared, the values used for omitted arguments come from that record and not from SparsePCA's.
constexpr auto dictionary_new = &construct<DictionaryLearningClass, kDictionarySig,
                                           &dc::DictionaryLearning::n_components, &dc::DictionaryLearning::alpha,
                                           &dc::DictionaryLearning::max_iter, &dc::DictionaryLearning::random_state>;

constexpr frame::Param kTsneParams[] = {{"n_components", false, "2"},
                                        {"perplexity", false, "30.0"},
                                        {"learning_rate", false, "200.0"},
                                        {"n_iter", false, "1000"},
                                        {"random_state", false}};
constexpr frame::Signature kTsneSig{"TSNE.__new__()", kTsneParams, 5};
// perplexity and learning_rate stand next to each other and both take real numbers, so keep this
// order in step with kTsneParams.
constexpr auto tsne_new = &construct<TSNEClass, kTsneSig, &dc::TSNE::n_components, &dc::TSNE::perplexity,
                                     &dc::TSNE::learning_rate, &dc::TSNE::n_iter, &dc::TSNE::random_state>;

}  // namespace

// ---------------------------------------------------------------------------
// Projections.

frame::ClassSpec PCAClass::spec() {
  // The array is static because the spec hands out a pointer to it that must stay valid after this
  // function returns. PCA has its own table rather than projection_methods because of the added
  // inverse_transform.
  static PyMethodDef methods[] = {
      fit_entry<PCAClass>("Fit PCA on data (unsupervised)."),
      apply_entry<PCAClass, kTransformName, &dc::PCA::transform>("Transform data to reduced dimensionality."),
      fit_derive_entry<PCAClass, kFitTransformName, &transform_new<dc::PCA, dc::FittedPCA>>(
          "Fit and transform in one step."),
      apply_entry<PCAClass, kInverseTransformName, &pca_inverse>("Reconstruct data from reduced representation."),
      get_params_entry<PCAClass>(),
      frame::end_of_methods(),
  };
  static PyGetSetDef getsets[] = {
      attribute_entry<PCAClass, &components_of<dc::FittedPCA>>("components_",
                                                               "Principal components (n_components x n_features)."),
      attribute_entry<PCAClass, &explained_variance_of>("explained_variance_", "Explained variance per component."),
      attribute_entry<PCAClass, &explained_variance_ratio_of>("explained_variance_ratio_",
                                                              "Explained variance ratio per component."),
      frame::end_of_getsets(),
  };
  return unsupervised_spec<PCAClass, pca_new>(kPcaSig,
                                              "Principal Component Analysis.\n\n"
                                              "Args:\n"
                                              "    n_components: Number of components to keep.",
                                              methods, getsets);
}
std::string PCAClass::repr_fields(const Params& p) { return n_components_field(p.n_components); }

frame::ClassSpec IncrementalPCAClass::spec() {
  // partial_fit is an update entry, not a fit entry: it works on the stored record under the state
  // lock, whereas fit computes outside the lock and then swaps its record in, discarding what
  // earlier batches had built up.
  static PyMethodDef methods[] = {
      fit_entry<IncrementalPCAClass>(),
      apply_entry<IncrementalPCAClass, kTransformName, &dc::IncrementalPCA::transform>(),
      fit_derive_entry<IncrementalPCAClass, kFitTransformName,
                       &transform_new<dc::IncrementalPCA, dc::FittedIncrementalPCA>>(),
      update_entry<IncrementalPCAClass, kPartialFitName, &incremental_update>(
          "Incrementally update the model with a new batch."),
      get_params_entry<IncrementalPCAClass>(),
      frame::end_of_methods(),
  };
  return unsupervised_spec<IncrementalPCAClass, incremental_new>(
      kIncrementalSig,
      "Incremental PCA that processes data in batches.\n\n"
      "Args:\n"
      "    n_components: Number of components to keep.\n"
      "    batch_size: Samples per batch (None = all at once).\n"
      "    whiten: Whether to whiten output to unit variance (default False).",
      methods, no_attributes());
}
std::string IncrementalPCAClass::repr_fields(const Params& p) { return n_components_field(p.n_components); }

frame::ClassSpec KernelPCAClass::spec() {
  // Core is the plain default but has to be written out, since it comes before Derive in the
  // template's argument list.
  return unsupervised_spec<KernelPCAClass, &kernel_pca_new>(
      kKernelSig,
      "Kernel PCA \u2014 nonlinear dimensionality reduction via the kernel trick.\n\n"
      "Args:\n"
      "    n_components: Number of components to keep.\n"
      "    kernel: Kernel type (\"rbf\", \"linear\", \"poly\", \"sigmoid\", \"cosine\").\n"
      "    gamma: Kernel parameter (default 0.0 = auto for RBF/poly/sigmoid).",
      projection_methods<KernelPCAClass, &dc::KernelPCA::fit, &embedding_copy<dc::FittedKernelPCA>>(), no_attributes());
}
std::string KernelPCAClass::repr_fields(const Params& p) { return n_components_field(p.n_components); }

frame::ClassSpec TruncatedSVDClass::spec() {
  // All defaults apply: fit is the engine's own, fit_transform goes through transform, and
  // components_ is copied as stored.
  return unsupervised_spec<TruncatedSVDClass, svd_new>(kSvdSig,
                                                       "Truncated SVD (LSA). Works on sparse or dense matrices.\n\n"
                                                       "Args:\n"
                                                       "    n_components: Number of components.\n"
                                                       "    n_iter: Number of power iterations (default 5).\n"
                                                       "    random_state: Random seed.",
                                                       projection_methods<TruncatedSVDClass>(),
                                                       components_only<TruncatedSVDClass>());
}
std::string TruncatedSVDClass::repr_fields(const Params& p) { return n_components_field(p.n_components); }

// ---------------------------------------------------------------------------
// Latent factors.

frame::ClassSpec FastICAClass::spec() {
  return unsupervised_spec<FastICAClass, ica_new>(kIcaSig,
                                                  "FastICA \u2014 Independent Component Analysis.\n\n"
                                                  "Args:\n"
                                                  "    n_components: Number of components (None = all).\n"
                                                  "    max_iter: Maximum iterations (default 200).\n"
                                                  "    tol: Convergence tolerance (default 1e-4).\n"
                                                  "    random_state: Random seed (None = non-deterministic).",
                                                  projection_methods<FastICAClass>(), no_attributes());
}
// The empty text makes repr read "FastICA(unfitted)". n_components may be None here, and
// n_components_field takes a plain integer.
std::string FastICAClass::repr_fields(const Params& /*p*/) { return ""; }

frame::ClassSpec FactorAnalysisClass::spec() {
  // transform still works on the loadings as the engine holds them; just the components_ attribute
  // is turned.
  return unsupervised_spec<FactorAnalysisClass, factor_new>(
      kFactorSig,
      "Factor Analysis \u2014 latent factor model with EM algorithm.\n\n"
      "Args:\n"
      "    n_components: Number of factors.\n"
      "    max_iter: Maximum EM iterations (default 1000).\n"
      "    tol: Convergence tolerance (default 1e-2).",
      projection_methods<FactorAnalysisClass>(), components_only<FactorAnalysisClass, &factor_components>());
}
std::string FactorAnalysisClass::repr_fields(const Params& p) { return n_components_field(p.n_components); }

frame::ClassSpec NMFClass::spec() {
  // nmf_fit replaces the default core so that no stored record keeps the training factors,
  // whichever of fit and fit_transform made it.
  return unsupervised_spec<NMFClass, nmf_new>(kNmfSig,
                                              "Non-negative Matrix Factorization.\n\n"
                                              "Args:\n"
                                              "    n_components: Number of components.\n"
                                              "    max_iter: Maximum iterations (default 200).\n"
                                              "    tol: Convergence tolerance (default 1e-4).\n"
                                              "    random_state: Random seed.",
                                              projection_methods<NMFClass, &nmf_fit>(), components_only<NMFClass>());
}
std::string NMFClass::repr_fields(const Params& p) { return n_components_field(p.n_components); }

frame::ClassSpec LatentDirichletAllocationClass::spec() {
  return unsupervised_spec<LatentDirichletAllocationClass, lda_new>(
      kLdaSig,
      "Latent Dirichlet Allocation (topic modeling).\n\n"
      "Args:\n"
      "    n_components: Number of topics (default 10).\n"
      "    max_iter: Maximum EM iterations (default 10).\n"
      "    random_state: Random seed.",
      projection_methods<LatentDirichletAllocationClass, &lda_fit>(),
      components_only<LatentDirichletAllocationClass>());
}
std::string LatentDirichletAllocationClass::repr_fields(const Params& p) { return n_components_field(p.n_components); }

// ---------------------------------------------------------------------------
// Sparse coding and the embedding.

frame::ClassSpec SparsePCAClass::spec() {
  // coding_fit serves as the core because it takes the record out of the engine's fit_transform
  // result; the default Derive then transforms the same rows with it.
  return unsupervised_spec<SparsePCAClass, sparse_new>(kSparseSig,
                                                       "Sparse PCA \u2014 PCA with L1-regularized components.\n\n"
                                                       "Args:\n"
                                                       "    n_components: Number of components (default 2).\n"
                                                       "    alpha: Sparsity penalty (default 1.0).\n"
                                                       "    max_iter: Maximum iterations (default 1000).\n"
                                                       "    random_state: Random seed.",
                                                       projection_methods<SparsePCAClass, &coding_fit<dc::SparsePCA>>(),
                                                       components_only<SparsePCAClass>());
}
std::string SparsePCAClass::repr_fields(const Params& p) { return n_components_field(p.n_components); }

frame::ClassSpec DictionaryLearningClass::spec() {
  return unsupervised_spec<DictionaryLearningClass, dictionary_new>(
      kDictionarySig,
      "Dictionary Learning \u2014 learns a sparse dictionary of atoms.\n\n"
      "Args:\n"
      "    n_components: Number of dictionary atoms (default 2).\n"
      "    alpha: Sparsity penalty (default 1.0).\n"
      "    max_iter: Maximum iterations (default 1000).\n"
      "    random_state: Random seed.",
      projection_methods<DictionaryLearningClass, &coding_fit<dc::DictionaryLearning>>(),
      components_only<DictionaryLearningClass>());
}
std::string DictionaryLearningClass::repr_fields(const Params& p) { return n_components_field(p.n_components); }

frame::ClassSpec TSNEClass::spec() {
  // Both methods run the engine's fit_transform, whose result is itself the fitted record with the
  // embedding inside. projection_methods does not fit here, as it would add a transform entry.
  static PyMethodDef methods[] = {
      fit_entry<TSNEClass, &dc::TSNE::fit_transform>(),
      fit_derive_entry<TSNEClass, kFitTransformName, &embedding_copy<dc::FittedTSNE>, &dc::TSNE::fit_transform>(
          "Fit and return the embedding."),
      get_params_entry<TSNEClass>(),
      frame::end_of_methods(),
  };
  // Each read of embedding_ makes a new array, separate from the one fit_transform returned, so
  // editing either in Python leaves the stored embedding unchanged.
  static PyGetSetDef getsets[] = {
      attribute_entry<TSNEClass, &embedding_of>("embedding_", "The low-dimensional embedding."),
      attribute_entry<TSNEClass, &kl_divergence_of>("kl_divergence_", "Final KL divergence."),
      frame::end_of_getsets(),
  };
  return unsupervised_spec<TSNEClass, tsne_new>(kTsneSig,
                                                "t-SNE \u2014 t-distributed Stochastic Neighbor Embedding.\n\n"
                                                "Note: t-SNE is fit-only (no separate transform on new data).\n\n"
                                                "Args:\n"
                                                "    n_components: Output dimensions (default 2).\n"
                                                "    perplexity: Effective number of neighbors (default 30.0).\n"
                                                "    learning_rate: Gradient descent step size (default 200.0).\n"
                                                "    n_iter: Number of iterations (default 1000).\n"
                                                "    random_state: Random seed.",
                                                methods, getsets);
}
std::string TSNEClass::repr_fields(const Params& p) { return n_components_field(p.n_components); }

}  // namespace quorvel::python::ml
