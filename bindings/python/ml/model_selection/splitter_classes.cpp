/*
 * Gives Python the four fold splitters. A constructor parses its arguments into a small config
 * that the object stores, and the matching split call hands that config and the converted input to
 * a fold builder through engine_call. The resulting folds or error go through folds_to_py, where
 * splits_to_pylist makes the Python lists. KFold and StratifiedKFold share templated constructor
 * and repr code, while the other two have their own. The spec functions at the end tie methods,
 * signatures, docstrings and slots into each class.
 */
#include "ml/model_selection/splitter_classes.hpp"

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "convert/sequence_args.hpp"
#include "frame/method_call.hpp"
#include "ml/arg_reader.hpp"
#include "ml/float64_arrays.hpp"
#include "ml/ml_frame.hpp"
#include "ml/type_slots.hpp"

namespace quorvel::python::ml {

namespace {

namespace qml = quorvel::ml;
namespace ms = quorvel::ml::model_selection;

// The folds as a list of (train, test) tuples. Index i's int is made once
// and shared by every list that holds it; `n` bounds the indices.
PyObject* splits_to_pylist(ms::Folds&& folds, std::size_t n) {
  // Holds one owned reference for each index made so far. The Release guard drops them on every
  // way out, including the early error returns; finished lists keep their items alive through
  // references of their own.
  std::vector<PyObject*> ints;
  struct Release {
    std::vector<PyObject*>& v;
    ~Release() {
      for (PyObject* o : v) Py_XDECREF(o);
    }
  } release{ints};
  // The guard holds the vector by reference, so filling it here, after the guard exists, is still
  // covered. Slots start null, which marks an index not yet made and is why the guard uses
  // Py_XDECREF. With no folds the cache stays empty, whatever n is.
  ints.assign(folds.empty() ? 0 : n, nullptr);
  // Returns a new list, or null with the exception set. With n = 4 and indices {1, 3}, slots 1 and
  // 3 are filled on first use; a later fold that contains 3 takes the same int from slot 3.
  auto index_list = [&](const std::vector<std::size_t>& indices) -> PyObject* {
    PyObject* list = PyList_New(static_cast<Py_ssize_t>(indices.size()));
    if (list == nullptr) return nullptr;
    for (std::size_t j = 0; j < indices.size(); ++j) {
      const std::size_t i = indices[j];
      PyObject* item = nullptr;
      if (i < ints.size()) {
        if (ints[i] == nullptr) ints[i] = PyLong_FromSize_t(i);
        item = ints[i];
        // PyList_SET_ITEM steals a reference, so the list needs one besides the cache's. The X
        // form tolerates a null left by a failed PyLong_FromSize_t, which the check below then
        // reports.
        Py_XINCREF(item);
      } else {
        // An index at or beyond n has no slot, so it gets an int of its own instead of a read past
        // the end of the cache.
        item = PyLong_FromSize_t(i);
      }
      if (item == nullptr) {
        // Dropping a partly filled list is fine: PyList_New leaves its slots null and deallocation
        // skips those.
        Py_DECREF(list);
        return nullptr;
      }
      PyList_SET_ITEM(list, static_cast<Py_ssize_t>(j), item);
    }
    return list;
  };
  // The Ref owns the outer list, so each early return below frees it together with the pairs
  // already stored.
  frame::Ref out = frame::Ref::steal(PyList_New(static_cast<Py_ssize_t>(folds.size())));
  if (!out) return nullptr;
  for (std::size_t f = 0; f < folds.size(); ++f) {
    PyObject* train = index_list(folds[f].train);
    if (train == nullptr) return nullptr;
    PyObject* test = index_list(folds[f].test);
    if (test == nullptr) {
      Py_DECREF(train);
      return nullptr;
    }
    PyObject* pair = PyTuple_New(2);
    if (pair == nullptr) {
      Py_DECREF(train);
      Py_DECREF(test);
      return nullptr;
    }
    // These three calls steal their references, so train, test and pair must not be released
    // afterwards. The macros suit only a new tuple or list, since they do not drop an item already
    // in the slot.
    PyTuple_SET_ITEM(pair, 0, train);
    PyTuple_SET_ITEM(pair, 1, test);
    PyList_SET_ITEM(out.get(), static_cast<Py_ssize_t>(f), pair);
    folds[f] = ms::Fold{};  // each fold's memory goes as soon as it is converted
  }
  return out.release();
}

// Common end of the four split methods. It creates Python objects, so it runs after engine_call
// has returned, with the interpreter lock held. n must be the sample count the indices run over,
// because it sizes the int cache.
PyObject* folds_to_py(Result<ms::Folds, qml::MlError>&& folds, std::size_t n) {
  if (!folds) return ml_error_to_py(folds.error());
  return splits_to_pylist(std::move(*folds), n);
}

// Leaves `out` untouched when the conversion fails, so the caller only has to return null.
bool arg_sample_count(PyObject* o, const char* param, std::size_t& out) {
  std::uint64_t v = 0;
  if (!frame::arg_u64(o, param, v)) return false;
  out = static_cast<std::size_t>(v);
  return true;
}

// A sequence of ints, each through the interpreter's signed 64-bit
// conversion. The reported length is only a capacity hint.
bool arg_i64_list(PyObject* o, const char* param, std::vector<std::int64_t>& out) {
  if (!check_sequence_arg(o, param)) return false;
  const Py_ssize_t hint = PyObject_LengthHint(o, 0);
  if (hint < 0) {
    // A failed length hint must not stay pending. Otherwise a legal item of -1 would find the old
    // exception in the check below and be taken for a conversion failure.
    PyErr_Clear();
  } else {
    out.reserve(static_cast<std::size_t>(hint));
  }
  return for_each_sequence_item(o, param, [&](PyObject* item) {
    const long long v = PyLong_AsLongLong(item);
    // -1 is both a legal group label and the error mark of PyLong_AsLongLong; only a pending
    // exception tells them apart.
    if (v == -1 && PyErr_Occurred()) {
      frame::add_param_note(param);
      return false;
    }
    out.push_back(v);
    return true;
  });
}

// The repr therefore shows lower-case words, as in "KFold(n_splits=5, shuffle=false)", not
// Python's True and False.
std::string shuffle_text(bool shuffle) { return shuffle ? "true" : "false"; }

// ---------------------------------------------------------------------------
// KFold and StratifiedKFold share their constructor.

constexpr frame::Param kKFoldParams[] = {
    {"n_splits", false, "5"}, {"shuffle", false, "False"}, {"random_state", false, "None"}};
// The count must match both the length of kKFoldParams and the Args<3> in kfold_new, which
// addresses the arguments by position.
constexpr frame::Signature kKFoldSig{"KFold.__new__()", kKFoldParams, 3};
constexpr frame::Signature kStratifiedSig{"StratifiedKFold.__new__()", kKFoldParams, 3};

// Sig is a template parameter so that each class parses under its own name in error messages while
// the code stays shared. A reference parameter needs an object with static storage, which the
// namespace-scope signatures have.
template <class Def, const frame::Signature& Sig>
PyObject* kfold_new(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<3> a;
  typename Def::Value config;
  if (!a.parse(Sig, args, nargs, kwnames)) return nullptr;
  // A null slot means the argument was left out, and the config then keeps its initial value. The
  // default texts in kKFoldParams are not read here, so a changed default has to be changed in
  // both places.
  if (a[0] != nullptr && !frame::arg_u64(a[0], a.name(0), config.n_splits)) return nullptr;
  if (a[1] != nullptr && !frame::arg_flag(a[1], a.name(1), config.shuffle)) return nullptr;
  if (frame::given(a[2])) {
    std::uint64_t seed = 0;
    if (!frame::arg_u64(a[2], a.name(2), seed)) return nullptr;
    config.random_state = seed;
  }
  return frame::Class<Def>::create_in(type, config);
}

// The borrow is held until the text is built, because the value is read in place. random_state
// does not appear in the result.
template <class Def>
PyObject* kfold_repr(PyObject* self) {
  auto* obj = frame::Class<Def>::of(self);
  frame::SharedBorrow borrow;
  if (!borrow.take(obj->borrow)) return nullptr;
  return frame::str(std::string(Def::kName) + "(n_splits=" + std::to_string(obj->value.n_splits) +
                    ", shuffle=" + shuffle_text(obj->value.shuffle) + ")");
}

constexpr frame::Param kSamplesParams[] = {{"n_samples"}};
constexpr frame::Signature kKFoldSplitSig{"KFold.split()", kSamplesParams, 1};

PyObject* kfold_split(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyKFold, 1> call;
  std::size_t n = 0;
  // The order of the two tests matters: call[0] can be read only after begin has parsed the
  // arguments.
  if (!call.begin(kKFoldSplitSig, self, args, nargs, kwnames) || !arg_sample_count(call[0], call.name(0), n)) {
    return nullptr;
  }
  // A reference into the object, not a copy; `call` has to outlive the engine call that uses it.
  const ms::KFoldConfig& config = call.value();
  return folds_to_py(engine_call(n, [&] { return ms::kfold_split(config, n); }), n);
}

constexpr frame::Param kYParams[] = {{"y"}};
constexpr frame::Signature kStratifiedSplitSig{"StratifiedKFold.split()", kYParams, 1};

PyObject* stratified_split(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyStratifiedKFold, 1> call;
  Array1 y;
  if (!call.begin(kStratifiedSplitSig, self, args, nargs, kwnames) || !extract_array1_f64(call[0], call.name(0), y)) {
    return nullptr;
  }
  const qml::VectorView yv = y.view();
  // The labels are copied out before engine_call, which may release the interpreter lock. The fold
  // builder then reads only this vector, whatever other threads do to the array meanwhile.
  std::vector<double> labels(yv.size());
  for (std::size_t i = 0; i < yv.size(); ++i) labels[i] = yv[i];
  const ms::StratifiedKFoldConfig& config = call.value();
  // There is no n_samples argument: the number of labels serves as the sample count and as the
  // bound of the indices.
  return folds_to_py(engine_call(labels.size(), [&] { return ms::stratified_kfold_split(config, labels); }),
                     labels.size());
}

// ---------------------------------------------------------------------------
// GroupKFold

constexpr frame::Param kGroupParams[] = {{"n_splits", false, "5"}};
constexpr frame::Signature kGroupSig{"GroupKFold.__new__()", kGroupParams, 1};

PyObject* group_new(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<1> a;
  // The stored value is a bare integer with no config struct to supply a default, so the 5 is
  // written here and must agree with kGroupParams.
  std::uint64_t n_splits = 5;
  if (!a.parse(kGroupSig, args, nargs, kwnames)) return nullptr;
  if (a[0] != nullptr && !frame::arg_u64(a[0], a.name(0), n_splits)) return nullptr;
  return PyGroupKFold::create_in(type, n_splits);
}

PyObject* group_repr(PyObject* self) {
  auto* obj = PyGroupKFold::of(self);
  frame::SharedBorrow borrow;
  if (!borrow.take(obj->borrow)) return nullptr;
  return frame::str("GroupKFold(n_splits=" + std::to_string(obj->value) + ")");
}

constexpr frame::Param kGroupSplitParams[] = {{"n_samples"}, {"groups"}};
constexpr frame::Signature kGroupSplitSig{"GroupKFold.split()", kGroupSplitParams, 2};

PyObject* group_split(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyGroupKFold, 2> call;
  std::size_t n = 0;
  std::vector<std::int64_t> groups;
  if (!call.begin(kGroupSplitSig, self, args, nargs, kwnames) || !arg_sample_count(call[0], call.name(0), n) ||
      !arg_i64_list(call[1], call.name(1), groups)) {
    return nullptr;
  }
  const std::uint64_t n_splits = call.value();
  // groups.size() goes to engine_call, but n bounds the returned indices. The two are not compared
  // here; the fold builder reports a mismatch.
  return folds_to_py(engine_call(groups.size(), [&] { return ms::group_kfold_split(n_splits, n, groups); }), n);
}

// ---------------------------------------------------------------------------
// TimeSeriesSplit

constexpr frame::Param kTimeParams[] = {
    {"n_splits", false, "5"}, {"max_train_size", false, "None"}, {"test_size", false, "None"}, {"gap", false, "0"}};
constexpr frame::Signature kTimeSig{"TimeSeriesSplit.__new__()", kTimeParams, 4};

PyObject* time_new(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<4> a;
  ms::TimeSeriesSplitConfig config;
  if (!a.parse(kTimeSig, args, nargs, kwnames)) return nullptr;
  // Returns true for an absent argument and leaves the field empty; false means a failed
  // conversion. With max_train_size=100 the field becomes 100, and it is assigned only once the
  // conversion has succeeded.
  auto optional = [&](std::size_t i, std::optional<std::uint64_t>& field) {
    if (!frame::given(a[i])) return true;
    std::uint64_t v = 0;
    if (!frame::arg_u64(a[i], a.name(i), v)) return false;
    field = v;
    return true;
  };
  // The arguments convert in parameter order, so with several bad ones the first decides the
  // exception.
  if (a[0] != nullptr && !frame::arg_u64(a[0], a.name(0), config.n_splits)) return nullptr;
  if (!optional(1, config.max_train_size) || !optional(2, config.test_size)) return nullptr;
  if (a[3] != nullptr && !frame::arg_u64(a[3], a.name(3), config.gap)) return nullptr;
  return PyTimeSeriesSplit::create_in(type, config);
}

PyObject* time_repr(PyObject* self) {
  auto* obj = PyTimeSeriesSplit::of(self);
  frame::SharedBorrow borrow;
  if (!borrow.take(obj->borrow)) return nullptr;
  // Only n_splits is shown, so splitters that differ in max_train_size, test_size or gap print
  // alike.
  return frame::str("TimeSeriesSplit(n_splits=" + std::to_string(obj->value.n_splits) + ")");
}

constexpr frame::Signature kTimeSplitSig{"TimeSeriesSplit.split()", kSamplesParams, 1};

PyObject* time_split(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyTimeSeriesSplit, 1> call;
  std::size_t n = 0;
  if (!call.begin(kTimeSplitSig, self, args, nargs, kwnames) || !arg_sample_count(call[0], call.name(0), n)) {
    return nullptr;
  }
  const ms::TimeSeriesSplitConfig& config = call.value();
  return folds_to_py(engine_call(n, [&] { return ms::time_series_split(config, n); }), n);
}

// ---------------------------------------------------------------------------

constexpr const char kKFoldArgs[] =
    "Args:\n"
    "    n_splits: Number of folds (default 5).\n"
    "    shuffle: Whether to shuffle (default False).\n"
    "    random_state: Random seed (None = non-deterministic).";

}  // namespace

frame::ClassSpec KFoldClass::spec() {
  // Static because a CPython type keeps pointing at its method table instead of copying it, so the
  // table must live as long as the type.
  static PyMethodDef methods[] = {
      frame::method<&kfold_split>("split", kKFoldSplitSig, "Generate (train, test) index splits."),
      frame::end_of_methods(),
  };
  // Built once and kept for the life of the process, so the pointer from c_str() stays valid after
  // spec returns.
  static const std::string doc = std::string("K-Fold cross-validation splitter.\n\n") + kKFoldArgs;
  return {"quorvel.ml.KFold", frame::class_doc("KFold", kKFoldSig, doc.c_str()), methods, nullptr,
          new_repr_slots<&kfold_new<KFoldClass, kKFoldSig>, &kfold_repr<KFoldClass>>()};
}

frame::ClassSpec StratifiedKFoldClass::spec() {
  static PyMethodDef methods[] = {
      frame::method<&stratified_split>("split", kStratifiedSplitSig,
                                       "Generate (train, test) index splits preserving class proportions."),
      frame::end_of_methods(),
  };
  static const std::string doc = std::string("Stratified K-Fold: preserves class proportions.\n\n") + kKFoldArgs;
  return {"quorvel.ml.StratifiedKFold", frame::class_doc("StratifiedKFold", kStratifiedSig, doc.c_str()), methods,
          nullptr,
          new_repr_slots<&kfold_new<StratifiedKFoldClass, kStratifiedSig>, &kfold_repr<StratifiedKFoldClass>>()};
}

frame::ClassSpec GroupKFoldClass::spec() {
  static PyMethodDef methods[] = {
      frame::method<&group_split>("split", kGroupSplitSig, "Generate (train, test) splits based on group labels."),
      frame::end_of_methods(),
  };
  return {"quorvel.ml.GroupKFold",
          frame::class_doc("GroupKFold", kGroupSig,
                           "Group K-Fold: no group appears in both train and test.\n\n"
                           "Args:\n"
                           "    n_splits: Number of folds (default 5)."),
          methods, nullptr, new_repr_slots<&group_new, &group_repr>()};
}

frame::ClassSpec TimeSeriesSplitClass::spec() {
  static PyMethodDef methods[] = {
      frame::method<&time_split>("split", kTimeSplitSig, "Generate (train, test) splits preserving temporal order."),
      frame::end_of_methods(),
  };
  return {"quorvel.ml.TimeSeriesSplit",
          frame::class_doc("TimeSeriesSplit", kTimeSig,
                           "Time-series cross-validation with expanding training window.\n\n"
                           "Args:\n"
                           "    n_splits: Number of splits (default 5).\n"
                           "    max_train_size: Maximum training set size (None = unlimited).\n"
                           "    test_size: Test set size (None = auto).\n"
                           "    gap: Gap between train and test (default 0)."),
          methods, nullptr, new_repr_slots<&time_new, &time_repr>()};
}

}  // namespace quorvel::python::ml
