/*
 * Exposes versioned storage of feature matrices to Python. Saving turns the array and its
 * descriptions into a matrix view and a metadata record and hands both to the engine store;
 * loading gives the matrix back as an array together with a metadata dict. Metadata reaches Python
 * by way of the engine's JSON encoding, so that encoder alone decides the keys and value forms.
 * The constructor chooses between files and memory, and the methods reach either through the same
 * store pointer.
 */
#include "ml/engine/feature_store_class.hpp"

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "convert/sequence_args.hpp"
#include "core/value/json.hpp"
#include "frame/method_call.hpp"
#include "ml/engine/engine_args.hpp"
#include "ml/engine/feature_store/filesystem_feature_store.hpp"
#include "ml/engine/json_conversion.hpp"
#include "ml/float64_arrays.hpp"
#include "ml/ml_frame.hpp"

namespace quorvel::python::ml {

namespace engine = quorvel::ml::engine;
namespace json = quorvel::core::json;

namespace {

// Encodes the record as JSON text and parses that into Python objects. A field added to the
// encoder therefore shows up in the dict without a change here. Returns a new reference, or
// nullptr with a RuntimeError set.
PyObject* metadata_dict(const engine::FeatureMetadata& m) {
  frame::Ref d = frame::Ref::steal(json_value_to_py(engine::encode_feature_metadata(m)));
  if (!d) {
    frame::raise_from_pending(PyExc_RuntimeError, "metadata serialization: failed");
    return nullptr;
  }
  // The parser returns whatever the text holds, so this check keeps the promise that callers get a
  // dict.
  if (!PyDict_Check(d.get())) {
    frame::raise(PyExc_RuntimeError, "metadata did not serialize to a dict");
    return nullptr;
  }
  return d.release();
}

// Puts the name and version around the encoded metadata as one JSON object. For name a"b and
// version 3 the text is {"name":"a\"b","version":3,"metadata":...}.
PyObject* info_dict(const engine::FeatureSetInfo& info) {
  std::string text = "{\"name\":";
  // Adds the quotes and escapes; appending the raw name would break the JSON on a quote or
  // backslash. The metadata below is JSON already and must not be escaped again.
  json::write_string(text, info.name);
  text += ",\"version\":" + std::to_string(info.version) + ",\"metadata\":";
  text += engine::encode_feature_metadata(info.metadata);
  text += '}';
  frame::Ref d = frame::Ref::steal(json_value_to_py(text));
  if (!d) {
    frame::raise_from_pending(PyExc_RuntimeError, "feature set info serialization: failed");
    return nullptr;
  }
  return d.release();
}

// Splits the wall-clock time into whole seconds and the rest in nanoseconds: 1700000000.25 s gives
// {1700000000, 250000000}. The casts to unsigned rely on a clock set at or after the epoch, where
// the rest lies between 0 and 999999999.
engine::EpochTime now() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(since);
  const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since - secs);
  return {static_cast<std::uint64_t>(secs.count()), static_cast<std::uint32_t>(nanos.count())};
}

constexpr frame::Param kNewParams[] = {{"dir", false}};
constexpr frame::Signature kNewSig{"FeatureStore.__new__()", kNewParams, 1};

// The directory is opened first and the store is built around it only on success, so a failed open
// creates no Python object.
PyObject* store_new(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<1> a;
  if (!a.parse(kNewSig, args, nargs, kwnames)) return nullptr;
  std::unique_ptr<engine::FeatureStoreBackend> backend;
  if (frame::given(a[0])) {
    std::string_view dir;
    if (!frame::arg_str(a[0], a.name(0), dir)) return nullptr;
    auto opened = engine::FilesystemFeatureStore::open(std::filesystem::path(std::string(dir)));
    if (!opened) return ml_error_to_py(opened.error());
    backend = std::make_unique<engine::FilesystemFeatureStore>(std::move(*opened));
  } else {
    backend = std::make_unique<engine::InMemoryFeatureStore>();
  }
  return PyFeatureStore::create_in(type, {std::make_unique<engine::FeatureStore>(std::move(backend))});
}

// Counts list entries, and list() has one for each stored version: a name saved three times adds
// 3. The borrow is taken by hand, as there is no MethodCall.
PyObject* store_repr(PyObject* self) {
  frame::SharedBorrow b;
  if (!b.take(PyFeatureStore::of(self)->borrow)) return nullptr;
  return frame::str("FeatureStore(feature_sets=" + std::to_string(PyFeatureStore::of(self)->value.store->list().size()) +
                    ")");
}

constexpr frame::Param kSaveParams[] = {{"name"},           {"features"},     {"feature_names"},
                                        {"version", false}, {"source", false}, {"pipeline_hash", false}};
constexpr frame::Signature kSaveSig{"FeatureStore.save()", kSaveParams, 6};

// Converts every argument before the store is called. The conditions run from left to right, so
// with several bad arguments the first in parameter order raises.
PyObject* save(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyFeatureStore, 6> call;
  if (!call.begin(kSaveSig, self, args, nargs, kwnames)) return nullptr;
  std::string_view name;
  Array2 features;
  engine::FeatureMetadata metadata;
  std::optional<std::uint64_t> version;
  if (!frame::arg_str(call[0], call.name(0), name) || !extract_array2_f64(call[1], call.name(1), features) ||
      !arg_str_list(call[2], call.name(2), metadata.feature_names) || !optional_u64(call[3], call.name(3), version) ||
      !optional_str(call[4], call.name(4), metadata.source) ||
      !optional_str(call[5], call.name(5), metadata.pipeline_hash)) {
    return nullptr;
  }
  // The view refers to the data held by `features`, which must stay alive until save() has
  // returned.
  const quorvel::ml::MatrixView x = features.view();
  // The shape is taken from the array and the time from the clock, so the caller cannot record
  // values that disagree with the matrix.
  metadata.row_count = x.rows();
  metadata.col_count = x.cols();
  metadata.created_at = now();
  return result_to_py(call.value().store->save(name, version, x, metadata), [](std::uint64_t v) { return py_u64(v); });
}

constexpr frame::Param kLoadParams[] = {{"name"}, {"version", false}};
constexpr frame::Signature kLoadSig{"FeatureStore.load()", kLoadParams, 2};

PyObject* load(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyFeatureStore, 2> call;
  if (!call.begin(kLoadSig, self, args, nargs, kwnames)) return nullptr;
  std::string_view name;
  std::optional<std::uint64_t> version;
  if (!frame::arg_str(call[0], call.name(0), name) || !optional_u64(call[1], call.name(1), version)) return nullptr;
  // Gives the tuple (array, metadata). The matrix is moved into the array, which spares a second
  // copy of what may be a large block.
  return result_to_py(call.value().store->load(name, version), [](engine::StoredFeatures&& stored) -> PyObject* {
    frame::Ref meta = frame::Ref::steal(metadata_dict(stored.metadata));
    if (!meta) return nullptr;
    frame::Ref array = frame::Ref::steal(owned_array(std::move(stored.features)));
    if (!array) return nullptr;
    // PyTuple_Pack takes its own references, so the two Refs still release theirs; calling
    // release() on them here would leak both objects.
    return PyTuple_Pack(2, array.get(), meta.get());
  });
}

constexpr frame::Signature kListSig{"FeatureStore.list()", {}, 0};

PyObject* list(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyFeatureStore> call;
  if (!call.begin(kListSig, self, args, nargs, kwnames)) return nullptr;
  return list_of(call.value().store->list(), info_dict);
}

constexpr frame::Param kDeleteParams[] = {{"name"}, {"version", false}};
constexpr frame::Signature kDeleteSig{"FeatureStore.delete()", kDeleteParams, 2};

// Named delete_set because `delete` is a C++ keyword; Python sees it as "delete". Here
// `version=None` means every version of the name, whereas in load() it means the latest, so the
// two calls must not be treated alike.
PyObject* delete_set(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyFeatureStore, 2> call;
  if (!call.begin(kDeleteSig, self, args, nargs, kwnames)) return nullptr;
  std::string_view name;
  std::optional<std::uint64_t> version;
  if (!frame::arg_str(call[0], call.name(0), name) || !optional_u64(call[1], call.name(1), version)) return nullptr;
  return none_or_raise(call.value().store->delete_set(name, version));
}

constexpr frame::Param kLatestParams[] = {{"name"}};
constexpr frame::Signature kLatestSig{"FeatureStore.latest_version()", kLatestParams, 1};

PyObject* latest_version(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyFeatureStore, 1> call;
  if (!call.begin(kLatestSig, self, args, nargs, kwnames)) return nullptr;
  std::string_view name;
  if (!frame::arg_str(call[0], call.name(0), name)) return nullptr;
  // An empty optional is a success and becomes None, while an engine error raises. Callers can
  // thus tell a name without versions from a failed lookup.
  return result_to_py(call.value().store->latest_version(name),
                      [](std::optional<std::uint64_t>&& v) { return v ? py_u64(*v) : frame::none(); });
}

// Each entry repeats the signature that its function parses with, and the two must stay the same
// object. The table is static because the Python type goes on pointing to it.
PyMethodDef kMethods[] = {
    frame::method<&save>("save", kSaveSig,
                         "Saves a 2-D float64 array with its column names as a new version of `name` and returns "
                         "the version; `version=None` takes the next one."),
    frame::method<&load>("load", kLoadSig,
                         "The stored array and its metadata dict, as a tuple; `version=None` loads the latest."),
    frame::method<&list>("list", kListSig, "Every stored version as a dict of metadata, name and version."),
    frame::method<&delete_set>("delete", kDeleteSig, "Deletes one version, or with `version=None` every version."),
    frame::method<&latest_version>("latest_version", kLatestSig,
                                   "The highest stored version of `name`, or None when it has none."),
    frame::end_of_methods(),
};

PyType_Slot kSlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(&frame::new_trampoline<&store_new>)},
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&store_repr>)},
    {0, nullptr},
};

}  // namespace

// Ties the docstring, method table and slots together for the type; the constructor's signature is
// reused for the class documentation, so both show the same parameters.
frame::ClassSpec FeatureStoreClass::spec() {
  return {"quorvel.ml.FeatureStore",
          frame::class_doc("FeatureStore", kNewSig,
                           "Versioned feature matrices: 2-D float64 arrays saved under a name with their column "
                           "names, creation time, shape, source and pipeline hash.\n\nIn memory by default; with "
                           "`dir` every version is kept as files under that directory."),
          kMethods, nullptr, kSlots};
}

}  // namespace quorvel::python::ml
