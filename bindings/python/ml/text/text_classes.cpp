/*
 * Exposes text vectorizers to Python: documents or count matrices go in, and dense arrays, term
 * lists or a vocabulary dict come out. Corpus methods first copy the Python strings into C++
 * strings, then run an engine function given as a template argument, so one body serves several
 * classes. Sparse engine results pass through dense before they become arrays. The count and
 * TF-IDF classes keep a fitted model that fit stores and that transform and the term methods read
 * under a lock, so these need a fit first. The hashing class keeps nothing but its parameters and
 * can transform at once.
 */
#include "ml/text/text_classes.hpp"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "convert/sequence_args.hpp"
#include "ml/arg_reader.hpp"
#include "ml/core/checks.hpp"
#include "ml/core/dataset.hpp"

namespace quorvel::python::ml {

namespace {

namespace qml = quorvel::ml;
namespace tx = quorvel::ml::text;
using Docs = std::span<const std::string>;

// ---------------------------------------------------------------------------
// Engine results as dense arrays.

Result<qml::Matrix, qml::MlError> dense(const qml::SparseMatrix& m) {
  // Checks the size before allocating, since a sparse result that fits easily can be huge when
  // dense: 100,000 documents by 50,000 terms is 5 billion doubles, or 40 GB.
  QV_TRY(qml::check_dense_size(m.rows(), m.cols()));
  qml::Matrix out(m.rows(), m.cols());
  const bool csr = m.format() == qml::SparseFormat::Csr;
  // Writing the bound as major + 1 < size() keeps an empty indptr from wrapping around, as size()
  // - 1 would on an unsigned type.
  for (std::size_t major = 0; major + 1 < m.indptr().size(); ++major) {
    for (std::size_t k = m.indptr()[major]; k < m.indptr()[major + 1]; ++k) {
      const std::size_t minor = m.indices()[k];
      // The major index is the row in CSR and the column otherwise. With indptr {0, 2, 3}, indices
      // {0, 2, 1} and values {1, 4, 5}, CSR writes 4 to row 0, column 2, while the other layout
      // writes it to row 2, column 0. Cells that are not stored are never written, so the result
      // relies on a new Matrix being filled with 0.0.
      out(csr ? major : minor, csr ? minor : major) = m.values()[k];
    }
  }
  return out;
}

// The cells above 0 of a dense count matrix: the only ones the weighting
// reads, so a negative or NaN cell ends as 0.0 rather than failing the call.
Result<qml::SparseMatrix, qml::MlError> positive_cells(qml::MatrixView x) {
  // Starts with 0 and gains one entry per row, even for a row with nothing to keep. The rows {0,
  // 3, -1} and {0, 0, 2} give indptr {0, 1, 2}, indices {1, 2} and values {3, 2}.
  std::vector<std::size_t> indptr{0};
  std::vector<std::size_t> indices;
  std::vector<double> values;
  indptr.reserve(x.rows() + 1);
  for (std::size_t i = 0; i < x.rows(); ++i) {
    for (std::size_t j = 0; j < x.cols(); ++j) {
      const double v = x(i, j);
      // The comparison is false for NaN as well as for zero and negatives, so a single test drops
      // all three. Columns are visited in rising order, which leaves the indices of each row
      // sorted.
      if (v > 0.0) {
        indices.push_back(j);
        values.push_back(v);
      }
    }
    indptr.push_back(indices.size());
  }
  return qml::SparseMatrix::create(qml::SparseFormat::Csr, x.rows(), x.cols(), std::move(indptr), std::move(indices),
                                   std::move(values));
}

// What a fit_transform hands back: the model to store and the array to return. They travel
// together so that corpus_fit_transform can store the first before it returns the second.
template <class Fitted>
struct Made {
  std::unique_ptr<Fitted> fitted;
  qml::Matrix matrix;
};

// Takes the model as an rvalue. Passing an lvalue would deduce Fitted as a reference type, which
// unique_ptr cannot hold, so callers must use std::move.
template <class Fitted>
Result<Made<Fitted>, qml::MlError> made(Fitted&& fitted, const qml::SparseMatrix& m) {
  // The matrix is converted before the model is moved. If it is too large, the error goes back
  // with no model made, and the instance keeps the one it had.
  auto matrix = dense(m);
  if (!matrix) return Err(matrix.error());
  return Made<Fitted>{std::make_unique<Fitted>(std::move(fitted)), std::move(*matrix)};
}

// ---------------------------------------------------------------------------
// Engine calls.

Result<tx::FittedCountVectorizer, qml::MlError> count_fit(const tx::CountParams& p, Docs docs) {
  return tx::CountVectorizer(p).fit(docs);
}
Result<Made<tx::FittedCountVectorizer>, qml::MlError> count_fit_transform(const tx::CountParams& p, Docs docs) {
  auto r = tx::CountVectorizer(p).text_fit_transform(docs);
  if (!r) return Err(r.error());
  // Moving r->fitted leaves r->counts intact, so both parts of the engine result can be passed in
  // the same call.
  return made(std::move(r->fitted), r->counts);
}
Result<qml::Matrix, qml::MlError> count_transform(const tx::FittedCountVectorizer& f, Docs docs) {
  auto m = f.transform(docs);
  if (!m) return Err(m.error());
  return dense(*m);
}

Result<tx::FittedTfidfVectorizer, qml::MlError> tfidf_fit(const tx::TfidfVectorizerParams& p, Docs docs) {
  return tx::TfidfVectorizer(p).fit(docs);
}
Result<Made<tx::FittedTfidfVectorizer>, qml::MlError> tfidf_fit_transform(const tx::TfidfVectorizerParams& p,
                                                                          Docs docs) {
  auto r = tx::TfidfVectorizer(p).fit_transform(docs);
  if (!r) return Err(r.error());
  return made(std::move(r->fitted), r->weights);
}
Result<qml::Matrix, qml::MlError> tfidf_transform(const tx::FittedTfidfVectorizer& f, Docs docs) {
  auto m = f.transform(docs);
  if (!m) return Err(m.error());
  return dense(*m);
}

// Filters x exactly as weights_transform does, so the cells that count when the weights are
// learned are chosen by the same rule as the cells that are weighted later.
Result<tx::FittedTfidfTransformer, qml::MlError> weights_fit(const tx::TfidfParams& p, qml::MatrixView x) {
  auto counts = positive_cells(x);
  if (!counts) return Err(counts.error());
  return tx::TfidfTransformer(p).fit(*counts);
}
Result<qml::Matrix, qml::MlError> weights_transform(const tx::FittedTfidfTransformer& f, qml::MatrixView x) {
  auto counts = positive_cells(x);
  if (!counts) return Err(counts.error());
  // The model sees the filtered copy, never x itself. A dropped cell is absent from the sparse
  // input and shows up as 0.0 once the result is dense.
  auto m = f.transform(*counts);
  if (!m) return Err(m.error());
  return dense(*m);
}

// The engine writes a dense matrix directly here, so this path does not go through dense and its
// size check.
Result<qml::Matrix, qml::MlError> hashed(const tx::HashingParams& p, Docs docs) {
  return tx::HashingVectorizer(p).transform_dense(docs);
}

// Returns the names by value, which lets fitted_terms keep them after the lock is released. The
// wrapper also gives both vectorizers one function shape to pass as the Names template argument.
std::vector<std::string> count_names(const tx::FittedCountVectorizer& f) { return f.feature_names(); }
std::vector<std::string> tfidf_names(const tx::FittedTfidfVectorizer& f) { return f.feature_names(); }

// ---------------------------------------------------------------------------
// The corpus methods.

constexpr frame::Param kCorpusParams[] = {{"corpus"}};
// The parameter name is part of the Python interface: HashingVectorizer.fit knows its argument as
// _corpus, where the other corpus methods say corpus.
constexpr frame::Param kUnusedCorpusParams[] = {{"_corpus"}};

// Each combination of class, method and parameter array gets its own static signature, built on
// first use. The method table and the argument parser call the same instantiation and so share one
// object.
template <class Def, const char* Method, const frame::Param* Params = kCorpusParams>
const frame::Signature& corpus_signature() {
  static const frame::Signature sig{
      unsupervised_detail::intern(std::string(Def::kName) + "." + Method + "()"), {Params, 1}, 1};
  // The joined name was a temporary std::string; intern turns it into text that the static
  // signature can go on pointing to.
  return sig;
}
template <class Def, const char* Method>
const frame::Signature& bare_signature() {
  static const frame::Signature sig{unsupervised_detail::intern(std::string(Def::kName) + "." + Method + "()"), {}, 0};
  return sig;
}

// Measures the work for engine_call in bytes of text rather than in documents, so one long
// document weighs as much as many short ones: {"ab", "cde"} counts as 5.
std::size_t corpus_bytes(Docs docs) {
  std::size_t n = 0;
  for (const std::string& d : docs) n += d.size();
  return n;
}

// Keeps the parsed call and the copied documents alive together for the length of a method. The
// copies are plain C++ strings, so the engine can read them without touching Python objects.
template <class Def, const char* Method, const frame::Param* Params = kCorpusParams>
struct CorpusCall {
  frame::MethodCall<frame::Class<Def>, 1> call;
  std::vector<std::string> docs;
  // The second half runs after call.begin has succeeded, so call[0] is not read from a call that
  // failed to parse.
  bool begin(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return call.begin(corpus_signature<Def, Method, Params>(), self, args, nargs, kwnames) &&
           arg_str_list(call[0], call.name(0), docs);
  }
};

// Core is the engine function, given at compile time, and must accept the class's parameter record
// and the documents.
template <class Def, auto Core>
PyObject* corpus_fit(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  CorpusCall<Def, kFitName> c;
  if (!c.begin(self, args, nargs, kwnames)) return nullptr;
  auto& value = c.call.value();
  // Fits from the parameters with no state lock held by this method; unlike a transform, it does
  // not read the stored model, so the shared state is first needed at store_fitted.
  auto fitted = engine_call(corpus_bytes(c.docs), [&] { return Core(value.params, c.docs); });
  if (!fitted) return ml_error_to_py(fitted.error());
  using Fitted = typename Def::Fitted;
  // Reached after a successful fit alone, so a failed one leaves the earlier model in place.
  if (!unsupervised_detail::store_fitted(*value.inner, std::make_unique<Fitted>(std::move(*fitted)))) return nullptr;
  return frame::none();
}

template <class Def, auto Core>
PyObject* corpus_fit_transform(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  CorpusCall<Def, kFitTransformName> c;
  if (!c.begin(self, args, nargs, kwnames)) return nullptr;
  auto& value = c.call.value();
  // Core yields a Made here, not a bare model as in corpus_fit, which is why the result is taken
  // apart below.
  auto r = engine_call(corpus_bytes(c.docs), [&] { return Core(value.params, c.docs); });
  if (!r) return ml_error_to_py(r.error());
  // The model is stored before the array is made. If creating the array fails, the call raises but
  // the new fit is already in force.
  if (!unsupervised_detail::store_fitted(*value.inner, std::move(r->fitted))) return nullptr;
  return owned_array(std::move(r->matrix));
}

template <class Def, auto Apply>
PyObject* corpus_transform(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  CorpusCall<Def, kTransformName> c;
  if (!c.begin(self, args, nargs, kwnames)) return nullptr;
  auto& inner = *c.call.value().inner;
  // Declared outside the locked block and left empty, so the result outlives the lock and the
  // Python array is made after it is released. optional also avoids needing a default value for
  // Result.
  std::optional<Result<qml::Matrix, qml::MlError>> out;
  {
    StateLock held = lock_state_or_raise(inner.mutex);
    if (!held) return nullptr;
    if (!inner.fitted) return unsupervised_detail::raise_not_fitted_method(Def::kName);
    // A reference into the shared state, not a copy. The lock has to stay held through the engine
    // call, or a fit on another thread could replace the model while it is being read.
    const auto& fitted = *inner.fitted;
    out.emplace(engine_call(corpus_bytes(c.docs), [&] { return Apply(fitted, c.docs); }));
  }
  if (!*out) return ml_error_to_py(out->error());
  // The first star opens the optional and the second the Result; both were checked by this point.
  return owned_array(std::move(**out));
}

// The terms in column order, copied under the lock; the Python objects are
// made after it is let go.
template <class Def, const char* Method, auto Names>
bool fitted_terms(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames,
                  std::vector<std::string>& terms) {
  frame::MethodCall<frame::Class<Def>> call;
  if (!call.begin(bare_signature<Def, Method>(), self, args, nargs, kwnames)) return false;
  auto& inner = *call.value().inner;
  StateLock held = lock_state_or_raise(inner.mutex);
  if (!held) return false;
  // The term getters report a missing fit through the attribute form of the error, while
  // corpus_transform uses the method form.
  if (!inner.fitted) {
    unsupervised_detail::raise_not_fitted_attribute(Def::kName);
    return false;
  }
  terms = Names(*inner.fitted);
  return true;
}

// Decodes with surrogatepass because a term can carry an encoded lone surrogate from a Python str.
// The bytes ED A0 80 become U+D800 instead of raising UnicodeDecodeError. The explicit length
// keeps embedded zero bytes.
PyObject* term_str(const std::string& term) {
  return PyUnicode_DecodeUTF8(term.data(), static_cast<Py_ssize_t>(term.size()), "surrogatepass");
}

// Named arrays, because a string literal cannot be a template argument and these names select the
// signature at compile time.
inline constexpr char kFeatureNamesName[] = "get_feature_names_out";
inline constexpr char kVocabularyName[] = "get_vocabulary";

template <class Def, auto Names>
PyObject* feature_names_out(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  std::vector<std::string> terms;
  if (!fitted_terms<Def, kFeatureNamesName, Names>(self, args, nargs, kwnames, terms)) return nullptr;
  // The list starts with empty slots. On an early return below, the Ref drops the list, and
  // Python's list cleanup accepts slots that were never filled.
  frame::Ref list = frame::Ref::steal(PyList_New(static_cast<Py_ssize_t>(terms.size())));
  if (!list) return nullptr;
  for (std::size_t j = 0; j < terms.size(); ++j) {
    PyObject* s = term_str(terms[j]);
    if (s == nullptr) return nullptr;
    // PyList_SET_ITEM takes over the reference to s, so s must not be released here.
    PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(j), s);
  }
  return list.release();
}

// Term j of the sorted names is column j, so the dict is built in that
// order.
PyObject* count_vocabulary(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  std::vector<std::string> terms;
  if (!fitted_terms<CountVectorizerClass, kVocabularyName, &count_names>(self, args, nargs, kwnames, terms)) {
    return nullptr;
  }
  frame::Ref dict = frame::Ref::steal(PyDict_New());
  if (!dict) return nullptr;
  for (std::size_t j = 0; j < terms.size(); ++j) {
    frame::Ref key = frame::Ref::steal(term_str(terms[j]));
    frame::Ref index = frame::Ref::steal(PyLong_FromSize_t(j));
    // PyDict_SetItem adds its own references, so key and index stay in Refs that let go on each
    // pass. That is the opposite of the list code above. The terms {"apple", "pear"} give
    // {"apple": 0, "pear": 1}.
    if (!key || !index || PyDict_SetItem(dict.get(), key.get(), index.get()) != 0) return nullptr;
  }
  return dict.release();
}

// ---------------------------------------------------------------------------
// Constructors.

constexpr frame::Param kCountParams[] = {{"max_features", false, "None"},
                                         {"ngram_range_min", false, "1"},
                                         {"ngram_range_max", false, "1"},
                                         {"lowercase", false, "True"},
                                         {"binary", false, "False"}};
// construct pairs the parameters with the member pointers below by position, so the two lists must
// keep the same order and length. Swapping two pointers of the same type would still compile and
// fill the wrong fields.
constexpr frame::Signature kCountSig{"CountVectorizer.__new__()", kCountParams, 5};
constexpr auto count_new =
    &construct<CountVectorizerClass, kCountSig, &tx::CountParams::max_features, &tx::CountParams::ngram_range_min,
               &tx::CountParams::ngram_range_max, &tx::CountParams::lowercase, &tx::CountParams::binary>;

constexpr frame::Param kTfidfParams[] = {{"max_features", false, "None"}, {"ngram_range_min", false, "1"},
                                         {"ngram_range_max", false, "1"}, {"lowercase", false, "True"},
                                         {"use_idf", false, "True"},      {"smooth_idf", false, "True"},
                                         {"sublinear_tf", false, "False"}};
constexpr frame::Signature kTfidfSig{"TfidfVectorizer.__new__()", kTfidfParams, 7};
// Written out by hand because the first four settings live in the nested count record, which a
// pointer to a member of TfidfVectorizerParams cannot reach.
PyObject* tfidf_new(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  ArgReader<7> r;
  tx::TfidfVectorizerParams p;
  // max_features is read as an optional count, since None means no limit; the n-gram bounds are
  // plain counts. The numbers are positions in kTfidfParams.
  if (!r.parse(kTfidfSig, args, nargs, kwnames) || !r.opt_count(0, p.count.max_features)
                                                        .count(1, p.count.ngram_range_min)
                                                        .count(2, p.count.ngram_range_max)
                                                        .flag(3, p.count.lowercase)
                                                        .flag(4, p.use_idf)
                                                        .flag(5, p.smooth_idf)
                                                        .flag(6, p.sublinear_tf)
                                                        .ok()) {
    return nullptr;
  }
  return new_unsupervised<TfidfVectorizerClass>(type, p);
}

constexpr frame::Param kWeightsParams[] = {
    {"use_idf", false, "True"}, {"smooth_idf", false, "True"}, {"sublinear_tf", false, "False"}};
constexpr frame::Signature kWeightsSig{"TfidfTransformer.__new__()", kWeightsParams, 3};
// These three settings sit directly in TfidfParams, so construct can fill them without a
// handwritten constructor.
constexpr auto weights_new = &construct<TfidfTransformerClass, kWeightsSig, &tx::TfidfParams::use_idf,
                                        &tx::TfidfParams::smooth_idf, &tx::TfidfParams::sublinear_tf>;

constexpr frame::Param kHashingParams[] = {
    {"n_features", false, "1048576"}, {"lowercase", false, "True"}, {"alternate_sign", false, "True"}};
constexpr frame::Signature kHashingSig{"HashingVectorizer.__new__()", kHashingParams, 3};
// The parameter record is itself the instance's value: create_in stores it directly, with no inner
// state, mutex or model beside it.
PyObject* hashing_new(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  ArgReader<3> r;
  tx::HashingParams p;
  if (!r.parse(kHashingSig, args, nargs, kwnames) ||
      !r.count(0, p.n_features).flag(1, p.lowercase).flag(2, p.alternate_sign).ok()) {
    return nullptr;
  }
  return PyHashingVectorizer::create_in(type, p);
}

// ---------------------------------------------------------------------------
// HashingVectorizer: no lock, no fitted state.

template <const char* Method>
PyObject* hashing_transform(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  // Method affects nothing but the signature, so that errors name the method that was called.
  // transform and fit_transform otherwise run the same code.
  CorpusCall<HashingVectorizerClass, Method> c;
  if (!c.begin(self, args, nargs, kwnames)) return nullptr;
  const tx::HashingParams& params = c.call.value();
  auto out = engine_call(corpus_bytes(c.docs), [&] { return hashed(params, c.docs); });
  if (!out) return ml_error_to_py(out.error());
  return owned_array(std::move(*out));
}

// The corpus is still parsed and converted, so an argument that is not a list of strings raises
// here as it would in a real fit. The copied documents are then dropped.
PyObject* hashing_fit(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  CorpusCall<HashingVectorizerClass, kFitName, kUnusedCorpusParams> c;
  if (!c.begin(self, args, nargs, kwnames)) return nullptr;
  return frame::none();
}

// With the default setting this gives HashingVectorizer(n_features=1048576). The borrow is taken
// by hand because no method prologue runs for repr.
PyObject* hashing_repr(PyObject* self) {
  auto* obj = PyHashingVectorizer::of(self);
  frame::SharedBorrow borrow;
  if (!borrow.take(obj->borrow)) return nullptr;
  return frame::str("HashingVectorizer(n_features=" + std::to_string(obj->value.n_features) + ")");
}

// Builds one method table row: 0 is fit, 1 is transform, and any other number gives fit_transform.
// Core returns a model, FitTransform a Made, and Apply a matrix, so the three functions cannot
// trade places.
template <class Def, auto Core, auto FitTransform, auto Apply>
PyMethodDef corpus_methods_entry(int which, const char* doc) {
  switch (which) {
    case 0: return frame::method<&corpus_fit<Def, Core>>(kFitName, corpus_signature<Def, kFitName>(), doc);
    case 1:
      return frame::method<&corpus_transform<Def, Apply>>(kTransformName, corpus_signature<Def, kTransformName>(), doc);
    default:
      return frame::method<&corpus_fit_transform<Def, FitTransform>>(kFitTransformName,
                                                                     corpus_signature<Def, kFitTransformName>(), doc);
  }
}

}  // namespace

// The three show their status alone.
std::string CountVectorizerClass::repr_fields(const Params& /*p*/) { return ""; }
std::string TfidfVectorizerClass::repr_fields(const Params& /*p*/) { return ""; }
std::string TfidfTransformerClass::repr_fields(const Params& /*p*/) { return ""; }

frame::ClassSpec CountVectorizerClass::spec() {
  using Def = CountVectorizerClass;
  // Fixes the class and its three engine functions once, so the rows below differ just in number
  // and help text.
  constexpr auto entry = &corpus_methods_entry<Def, &count_fit, &count_fit_transform, &count_transform>;
  // Static because the type object keeps pointing at the table after this function returns. The
  // end marker must stay last, as Python walks the rows until it meets it.
  static PyMethodDef methods[] = {
      entry(0, "Fit on a list of text documents."),
      entry(1, "Transform text documents to a dense count matrix."),
      entry(2, "Fit and transform in one step."),
      frame::method<&count_vocabulary>(kVocabularyName, bare_signature<Def, kVocabularyName>(),
                                       "Get the learned vocabulary as a dict mapping terms to column indices."),
      frame::method<&feature_names_out<Def, &count_names>>(kFeatureNamesName, bare_signature<Def, kFeatureNamesName>(),
                                                           "Get the feature names (sorted vocabulary)."),
      frame::end_of_methods(),
  };
  return unsupervised_spec<Def, count_new>(kCountSig,
                                           "CountVectorizer: converts text to a matrix of token counts.\n\n"
                                           "Args:\n"
                                           "    max_features: Maximum vocabulary size (None = unlimited).\n"
                                           "    ngram_range_min: Minimum n-gram length (default 1).\n"
                                           "    ngram_range_max: Maximum n-gram length (default 1).\n"
                                           "    lowercase: Whether to lowercase text (default True).\n"
                                           "    binary: If True, set non-zero counts to 1 (default False).",
                                           methods, nullptr);
}

frame::ClassSpec TfidfVectorizerClass::spec() {
  using Def = TfidfVectorizerClass;
  // Same row builder as CountVectorizer with the TF-IDF functions. The empty texts below leave the
  // signature as the whole help text of each method.
  constexpr auto entry = &corpus_methods_entry<Def, &tfidf_fit, &tfidf_fit_transform, &tfidf_transform>;
  static PyMethodDef methods[] = {
      entry(0, ""),
      entry(1, ""),
      entry(2, ""),
      frame::method<&feature_names_out<Def, &tfidf_names>>(kFeatureNamesName, bare_signature<Def, kFeatureNamesName>(),
                                                           ""),
      frame::end_of_methods(),
  };
  // The constructor is passed by address because tfidf_new is a function, whereas count_new and
  // weights_new are already pointers.
  return unsupervised_spec<Def, &tfidf_new>(kTfidfSig,
                                            "TfidfVectorizer: combines CountVectorizer + TfidfTransformer.\n\n"
                                            "Args:\n"
                                            "    max_features: Maximum vocabulary size (None = unlimited).\n"
                                            "    ngram_range_min: Minimum n-gram length (default 1).\n"
                                            "    ngram_range_max: Maximum n-gram length (default 1).\n"
                                            "    lowercase: Whether to lowercase text (default True).\n"
                                            "    use_idf: Whether to apply IDF (default True).\n"
                                            "    smooth_idf: Smooth IDF (default True).\n"
                                            "    sublinear_tf: Apply sublinear TF scaling (default False).",
                                            methods, nullptr);
}

frame::ClassSpec TfidfTransformerClass::spec() {
  using Def = TfidfTransformerClass;
  // These rows come from the matrix helpers, not the corpus ones, because this class takes a count
  // matrix instead of text. It offers fit and transform, with no combined method.
  static PyMethodDef methods[] = {
      fit_entry<Def, &weights_fit>("Fit on a dense count matrix (learns IDF weights)."),
      apply_entry<Def, kTransformName, &weights_transform>("Transform a dense count matrix to TF-IDF matrix."),
      frame::end_of_methods(),
  };
  return unsupervised_spec<Def, weights_new>(
      kWeightsSig,
      "TfidfTransformer: applies TF-IDF weighting to a count matrix.\n\n"
      "Args:\n"
      "    use_idf: Whether to apply IDF weighting (default True).\n"
      "    smooth_idf: Smooth IDF by adding 1 to document frequencies (default True).\n"
      "    sublinear_tf: Apply sublinear TF scaling (1+log(tf)) (default False).",
      methods, nullptr);
}

// Fills in the class description by hand because this class has no fitted model or locked state
// for the shared spec helper to work with.
frame::ClassSpec HashingVectorizerClass::spec() {
  using Def = HashingVectorizerClass;
  // The signature given for fit must use kUnusedCorpusParams, as hashing_fit does, or the help
  // would show a parameter name that the parser does not use.
  static PyMethodDef methods[] = {
      frame::method<&hashing_transform<kTransformName>>(kTransformName, corpus_signature<Def, kTransformName>(),
                                                        "Transform text documents to a dense feature matrix.\n"
                                                        "HashingVectorizer is stateless -- no separate fit needed."),
      frame::method<&hashing_fit>(kFitName, corpus_signature<Def, kFitName, kUnusedCorpusParams>(),
                                  "Fit is a no-op for HashingVectorizer (stateless)."),
      frame::method<&hashing_transform<kFitTransformName>>(kFitTransformName,
                                                           corpus_signature<Def, kFitTransformName>(), ""),
      frame::end_of_methods(),
  };
  // Constructor and repr are listed here because no shared helper supplies them for this class.
  // The array is static and ends with a zero row, which is how Python finds its end.
  static PyType_Slot slots[] = {
      {Py_tp_new, reinterpret_cast<void*>(&frame::new_trampoline<&hashing_new>)},
      {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&hashing_repr>)},
      {0, nullptr},
  };
  return {"quorvel.ml.HashingVectorizer",
          frame::class_doc("HashingVectorizer", kHashingSig,
                           "HashingVectorizer: stateless text vectorizer using feature hashing.\n\n"
                           "Args:\n"
                           "    n_features: Number of hash buckets (default 2^20).\n"
                           "    lowercase: Whether to lowercase text (default True).\n"
                           "    alternate_sign: Use alternate sign to reduce collision impact (default True)."),
          methods, nullptr, slots};
}

}  // namespace quorvel::python::ml
