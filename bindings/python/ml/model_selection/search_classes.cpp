/*
 * Implements both hyperparameter search classes with one set of templates, parameterised by a
 * small struct that holds the messages, the engine call and the extra display fields. A
 * constructor converts the settings, clones the estimator and reads the grid into a SearchValue.
 * Fit runs the search without the interpreter lock and then swaps the whole result in under the
 * state mutex; predict and the result attributes read it under that same mutex. Until a fit
 * succeeds the result is empty, and those readers raise RuntimeError.
 */
#include "ml/model_selection/search_classes.hpp"

#include <string>
#include <string_view>
#include <utility>

#include "bridge/call.hpp"
#include "frame/method_call.hpp"
#include "ml/engine/param_grid.hpp"
#include "ml/extract_estimator.hpp"
#include "ml/float64_arrays.hpp"
#include "ml/ml_frame.hpp"
#include "ml/type_slots.hpp"

namespace quorvel::python::ml {

namespace {

namespace qml = quorvel::ml;
namespace ms = quorvel::ml::model_selection;

// What differs between the two classes beyond their constructors.
struct GridTexts {
  // Predict and the attributes report an unfitted object with different texts: this one is for
  // predict, kUnfitted for the attributes.
  static constexpr const char* kPredictUnfitted = "GridSearchCV is not fitted yet -- call fit() first";
  static constexpr const char* kNoBestModel = "GridSearchCV was run with refit=False, no best model available";
  static constexpr const char* kUnfitted = "GridSearchCV is not fitted yet";
  // The settings are passed by position, so their order must follow the fields of the engine's
  // struct; the randomized version adds n_iter and random_state at the end.
  static Result<ms::SearchResult, qml::MlError> run(const SearchValue& v, qml::MatrixView x, qml::VectorView y) {
    return ms::grid_search_fit({v.scoring, v.estimator, splitter(v), v.grid}, x, y);
  }
  // No seed and no shuffling, so the folds depend only on row order and cv. cross_val_score
  // shuffles with seed 0, so the same data and cv can give different folds, and so different
  // scores, there.
  static std::shared_ptr<const ms::CvSplitter> splitter(const SearchValue& v) {
    return std::make_shared<ms::KFold>(ms::KFoldConfig{std::nullopt, v.cv, false});
  }
  static std::string repr_fields(const SearchValue&) { return ""; }
};

struct RandomTexts {
  static constexpr const char* kPredictUnfitted = "RandomizedSearchCV is not fitted yet -- call fit() first";
  static constexpr const char* kNoBestModel = "No best model available";
  static constexpr const char* kUnfitted = "Not fitted yet";
  static Result<ms::SearchResult, qml::MlError> run(const SearchValue& v, qml::MatrixView x, qml::VectorView y) {
    return ms::randomized_search_fit(
        {v.scoring, v.estimator, GridTexts::splitter(v), v.grid, v.n_iter, v.random_state}, x, y);
  }
  // Ends with a separator because search_repr appends "scoring=" directly: n_iter = 10 gives
  // "n_iter=10, ".
  static std::string repr_fields(const SearchValue& v) { return "n_iter=" + std::to_string(v.n_iter) + ", "; }
};

using SearchObj = frame::Object<SearchValue>;
// An unchecked cast: the caller must already know that `self` is one of the two search classes,
// which share this object layout.
SearchObj* search_of(PyObject* self) noexcept { return reinterpret_cast<SearchObj*>(self); }

// The constructor's last steps, in order: the estimator copy, then the grid.
PyObject* new_search(PyTypeObject* type, SearchValue value, PyObject* estimator, PyObject* grid) {
  std::unique_ptr<qml::DynEstimator> copy = extract_estimator(estimator);
  if (copy == nullptr) return nullptr;
  // A clone: its candidates and folds fit copies of a registered Python
  // object, never the caller's object, nor one another's.
  value.estimator = copy->clone_box();
  // The grid is read before any Python object exists, so a bad grid returns with nothing
  // half-built to tear down.
  if (!param_grid_from_py(grid, value.grid)) return nullptr;
  // The mutex and the result live behind a pointer, so moving the SearchValue into the object
  // below does not move them.
  value.inner = std::make_unique<SearchInner>();
  // tp_alloc gives zeroed memory and runs no C++ constructors. Both members are therefore built in
  // place straight afterwards, with no early return between, since destroying the object earlier
  // would touch members that were never constructed.
  PyObject* o = type->tp_alloc(type, 0);
  if (o == nullptr) return nullptr;
  auto* obj = search_of(o);
  new (&obj->borrow) std::atomic<std::intptr_t>(0);
  new (&obj->value) SearchValue(std::move(value));
  return o;
}

// The two settings both searches take, each optional.
bool scoring_and_cv(PyObject* scoring, PyObject* cv, SearchValue& value) {
  // The scoring default is set here, while cv keeps the initial value from SearchValue. The
  // defaults in both signatures are display text and must be kept in step with these.
  value.scoring = "r2";
  // Only an omitted argument selects the default; an explicit None goes on to the string
  // conversion.
  if (scoring != nullptr) {
    std::string_view text;
    if (!frame::arg_str(scoring, "scoring", text)) return false;
    // Copied because the view refers to text it does not own, while the search value lives on
    // after this call.
    value.scoring = std::string(text);
  }
  return cv == nullptr || frame::arg_u64(cv, "cv", value.cv);
}

constexpr frame::Param kGridParams[] = {
    {"estimator"}, {"param_grid"}, {"scoring", false, "\"r2\""}, {"cv", false, "5"}};
constexpr frame::Signature kGridSig{"GridSearchCV.__new__()", kGridParams, 4};

PyObject* grid_new(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<4> a;
  // Only the dict type is checked at this point. The contents are read in new_search, after
  // scoring, cv and the estimator, so a bad value list is the last of these to be reported.
  if (!a.parse(kGridSig, args, nargs, kwnames) || !frame::arg_dict(a[1], "param_grid")) return nullptr;
  SearchValue value;
  if (!scoring_and_cv(a[2], a[3], value)) return nullptr;
  return new_search(type, std::move(value), a[0], a[1]);
}

constexpr frame::Param kRandomParams[] = {{"estimator"},
                                          {"param_distributions"},
                                          {"n_iter", false, "10"},
                                          {"scoring", false, "\"r2\""},
                                          {"cv", false, "5"},
                                          {"random_state", false}};
constexpr frame::Signature kRandomSig{"RandomizedSearchCV.__new__()", kRandomParams, 6};

PyObject* random_new(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<6> a;
  if (!a.parse(kRandomSig, args, nargs, kwnames) || !frame::arg_dict(a[1], "param_distributions")) return nullptr;
  SearchValue value;
  // Here n_iter comes before scoring, so scoring and cv are arguments 3 and 4, not 2 and 3 as in
  // grid_new. The indices must follow kRandomParams.
  if ((a[2] != nullptr && !frame::arg_u64(a[2], "n_iter", value.n_iter)) || !scoring_and_cv(a[3], a[4], value)) {
    return nullptr;
  }
  // Without a seed, random_state stays as SearchValue initialises it. A seed of 0 is stored like
  // any other number.
  if (frame::given(a[5])) {
    std::uint64_t seed = 0;
    if (!frame::arg_u64(a[5], "random_state", seed)) return nullptr;
    value.random_state = seed;
  }
  return new_search(type, std::move(value), a[0], a[1]);
}

constexpr frame::Param kXyParams[] = {{"x"}, {"y"}};
constexpr frame::Param kXParams[] = {{"x"}};
// These signatures are passed to the method templates by reference, which requires objects with
// static storage, so they cannot become locals of the spec functions.
constexpr frame::Signature kGridFitSig{"GridSearchCV.fit()", kXyParams, 2};
constexpr frame::Signature kGridPredictSig{"GridSearchCV.predict()", kXParams, 1};
constexpr frame::Signature kRandomFitSig{"RandomizedSearchCV.fit()", kXyParams, 2};
constexpr frame::Signature kRandomPredictSig{"RandomizedSearchCV.predict()", kXParams, 1};

// The adapter through which frame::MethodCall reaches the value type, the object type and the
// cast; it serves both classes because they share SearchObj.
struct SearchPy {
  using Value = SearchValue;
  using Obj = SearchObj;
  static Obj* of(PyObject* self) noexcept { return search_of(self); }
};

// The search works from the settings and the two arrays and touches the stored result only at the
// end. The state mutex is therefore held just for the swap, not for the fitting, and a failed
// search leaves an earlier result in place.
template <class Texts, const frame::Signature& Sig>
PyObject* search_fit(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<SearchPy, 2> call;
  Array2 x;
  Array1 y;
  if (!call.begin(Sig, self, args, nargs, kwnames) || !extract_array2_f64(call[0], call.name(0), x) ||
      !extract_array1_f64(call[1], call.name(1), y)) {
    return nullptr;
  }
  const SearchValue& value = call.value();
  const qml::MatrixView xv = x.view();
  const qml::VectorView yv = y.view();
  // Always without the interpreter lock: candidates of a registered Python
  // estimator are fitted on pool workers that take it themselves.
  auto result = bridge::call_released([&] { return Texts::run(value, xv, yv); });
  if (!result) return ml_error_to_py(result.error());
  // Declared before the lock on purpose: locals are destroyed in reverse order, so the mutex is
  // released first and the old result, with its model, is destroyed afterwards. Declared after
  // `held`, it would be torn down with the mutex still locked.
  std::optional<ms::SearchResult> replaced;
  StateLock held = lock_state_or_raise(value.inner->mutex);
  if (!held) return nullptr;
  // The new result goes in whole and the old one comes out in a single step, so a reader holding
  // the mutex never sees parameters of one search beside scores of another.
  replaced = std::exchange(value.inner->result, std::move(*result));
  return frame::none();
}

// Unlike fit, this holds the state mutex for the whole prediction. The model belongs to the stored
// result, and a fit finishing meanwhile would otherwise replace it while it is in use.
template <class Texts, const frame::Signature& Sig>
PyObject* search_predict(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<SearchPy, 1> call;
  Array2 x;
  if (!call.begin(Sig, self, args, nargs, kwnames) || !extract_array2_f64(call[0], call.name(0), x)) return nullptr;
  SearchInner& inner = *call.value().inner;
  StateLock held = lock_state_or_raise(inner.mutex);
  if (!held) return nullptr;
  if (!inner.result) {
    frame::raise(PyExc_RuntimeError, Texts::kPredictUnfitted);
    return nullptr;
  }
  // A search can succeed and still hold no model, so this case needs its own test and message; the
  // best parameters and score remain readable then.
  if (!inner.result->best_model) {
    frame::raise(PyExc_RuntimeError, Texts::kNoBestModel);
    return nullptr;
  }
  const qml::MatrixView xv = x.view();
  // Only the interpreter lock is given up here. The state mutex stays locked, which keeps
  // best_model in place while other Python threads run.
  auto predicted = bridge::call_released([&] { return inner.result->best_model->predict(xv); });
  if (!predicted) return ml_error_to_py(predicted.error());
  return owned_array(std::move(*predicted));
}

// The stored result read under the state mutex; the not-fitted text without one.
template <class Texts, class F>
PyObject* read_result(PyObject* self, F read) {
  SearchObj* obj = search_of(self);
  // The borrow is taken by hand, because a getter has no argument list for MethodCall to parse. It
  // comes before the mutex, and both last until `read` returns.
  frame::SharedBorrow borrow;
  if (!borrow.take(obj->borrow)) return nullptr;
  StateLock held = lock_state_or_raise(obj->value.inner->mutex);
  if (!held) return nullptr;
  if (!obj->value.inner->result) {
    frame::raise(PyExc_RuntimeError, Texts::kUnfitted);
    return nullptr;
  }
  // `read` gets a reference that is protected only during this call, so it must build a new Python
  // object and not keep hold of the result.
  return read(*obj->value.inner->result);
}

template <class Texts>
PyObject* best_params(PyObject* self) {
  return read_result<Texts>(self, [](const ms::SearchResult& r) { return params_to_pydict(r.best_params); });
}

template <class Texts>
PyObject* best_score(PyObject* self) {
  return read_result<Texts>(self, [](const ms::SearchResult& r) { return PyFloat_FromDouble(r.best_score); });
}

// Bound to GridTexts, so only the grid class offers this attribute. Each access builds a fresh
// list with one dict per candidate, in the stored order and not sorted by rank; changing it leaves
// the stored result as it was.
PyObject* cv_results(PyObject* self) {
  return read_result<GridTexts>(self, [](const ms::SearchResult& r) -> PyObject* {
    // The list starts at full length with null slots. If a later row fails, the Ref releases the
    // list, and Python's list cleanup accepts slots that were never filled.
    frame::Ref list = frame::Ref::steal(PyList_New(static_cast<Py_ssize_t>(r.cv_results.size())));
    if (!list) return nullptr;
    for (std::size_t i = 0; i < r.cv_results.size(); ++i) {
      const ms::CandidateResult& c = r.cv_results[i];
      PyObject* row = DictWriter()
                          .set("params", params_to_pydict(c.params))
                          .set("mean_test_score", PyFloat_FromDouble(c.mean_test_score))
                          .set("std_test_score", PyFloat_FromDouble(c.std_test_score))
                          .set("rank", PyLong_FromUnsignedLongLong(c.rank))
                          .done();
      // The single check for the whole chain above: a failure in any of its conversions has to
      // show up as a null row.
      if (row == nullptr) return nullptr;
      // Steals the reference to `row`, so it must not be released here as well. The macro does no
      // bounds check; the index is safe because the list was created with cv_results.size() slots.
      PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), row);
    }
    return list.release();
  });
}

template <class Texts>
PyObject* search_repr(PyObject* self, const char* class_name) {
  SearchObj* obj = search_of(self);
  frame::SharedBorrow borrow;
  if (!borrow.take(obj->borrow)) return nullptr;
  bool fitted = false;
  {
    // The inner scope frees the mutex as soon as the flag is read. The settings used below are not
    // covered by it; the methods here only read them, and the borrow is still held.
    StateLock held = lock_state_or_raise(obj->value.inner->mutex);
    if (!held) return nullptr;
    fitted = obj->value.inner->result.has_value();
  }
  const SearchValue& v = obj->value;
  // A new grid search with defaults shows as GridSearchCV(scoring='r2', cv=5, unfitted); a fitted
  // randomized one as RandomizedSearchCV(n_iter=10, scoring='r2', cv=5, fitted). The scoring text
  // is inserted as it is, without escaping.
  return frame::str(std::string(class_name) + "(" + Texts::repr_fields(v) + "scoring='" + v.scoring +
                    "', cv=" + std::to_string(v.cv) + (fitted ? ", fitted)" : ", unfitted)"));
}

// The slot template takes the address of a function with `self` as its only parameter, so these
// wrappers fix the messages and the displayed class name.
PyObject* grid_repr(PyObject* self) { return search_repr<GridTexts>(self, "GridSearchCV"); }
PyObject* random_repr(PyObject* self) { return search_repr<RandomTexts>(self, "RandomizedSearchCV"); }

}  // namespace

// Each method is the shared template instantiated with this class's messages and signature. The
// tables are static because the type's descriptors keep pointing into them after this function
// returns.
frame::ClassSpec GridSearchCVClass::spec() {
  static PyMethodDef methods[] = {
      frame::method<&search_fit<GridTexts, kGridFitSig>>("fit", kGridFitSig, "Run the grid search."),
      frame::method<&search_predict<GridTexts, kGridPredictSig>>(
          "predict", kGridPredictSig, "Predict using the best model found by grid search."),
      frame::end_of_methods(),
  };
  static PyGetSetDef getsets[] = {
      frame::getter<&best_params<GridTexts>>("best_params_", "Best hyperparameters found."),
      frame::getter<&best_score<GridTexts>>("best_score_", "Best mean cross-validation score."),
      frame::getter<&cv_results>("cv_results_", "Cross-validation results as a list of dicts."),
      frame::end_of_getsets(),
  };
  return {"quorvel.ml.GridSearchCV",
          frame::class_doc(kName, kGridSig,
                           "Exhaustive grid search with cross-validation.\n\n"
                           "Args:\n"
                           "    estimator: The estimator to tune (any supervised estimator).\n"
                           "    param_grid: Dict of parameter name -> list of values to try.\n"
                           "    scoring: Scoring metric name (e.g. \"r2\", \"accuracy\", \"neg_mean_squared_error\").\n"
                           "    cv: Number of cross-validation folds (default 5).\n\n"
                           "Example:\n"
                           "    >>> gs = GridSearchCV(Ridge(), {\"alpha\": [0.1, 1.0, 10.0]}, scoring=\"r2\")\n"
                           "    >>> gs.fit(X, y)\n"
                           "    >>> print(gs.best_params_)\n"
                           "    >>> print(gs.best_score_)"),
          methods, getsets, new_repr_slots<&grid_new, &grid_repr>()};
}

// Reuses the same templates with the randomized messages and signatures. A null attribute text
// leaves that attribute without a docstring.
frame::ClassSpec RandomizedSearchCVClass::spec() {
  static PyMethodDef methods[] = {
      frame::method<&search_fit<RandomTexts, kRandomFitSig>>("fit", kRandomFitSig, ""),
      frame::method<&search_predict<RandomTexts, kRandomPredictSig>>("predict", kRandomPredictSig, ""),
      frame::end_of_methods(),
  };
  static PyGetSetDef getsets[] = {
      frame::getter<&best_params<RandomTexts>>("best_params_", nullptr),
      frame::getter<&best_score<RandomTexts>>("best_score_", nullptr),
      frame::end_of_getsets(),
  };
  return {"quorvel.ml.RandomizedSearchCV",
          frame::class_doc(kName, kRandomSig,
                           "Randomized hyperparameter search with cross-validation.\n\n"
                           "Args:\n"
                           "    estimator: The estimator to tune.\n"
                           "    param_distributions: Dict of param name -> list of candidate values.\n"
                           "    n_iter: Number of parameter settings sampled (default 10).\n"
                           "    scoring: Scoring metric name (default \"r2\").\n"
                           "    cv: Number of CV folds (default 5).\n"
                           "    random_state: Random seed (None = non-deterministic)."),
          methods, getsets, new_repr_slots<&random_new, &random_repr>()};
}

}  // namespace quorvel::python::ml
