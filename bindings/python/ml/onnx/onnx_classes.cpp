/*
 * Offers ONNX export to Python in two forms, one from a model name and feature count, the other
 * from an artifact dict. Both turn their Python input into a ModelArtifact and plain C++ strings
 * while holding the interpreter lock, then release it while the engine exports. With the lock
 * back, finish returns an OnnxMetadata object or raises ValueError. That object exposes its four
 * fields through getters, to_dict and a repr, each reading the stored value under a shared borrow.
 */
#include "ml/onnx/onnx_classes.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "convert/sequence_args.hpp"
#include "frame/debug_render.hpp"
#include "frame/method_call.hpp"
#include "ml/arg_reader.hpp"
#include "ml/core/model_artifact.hpp"
#include "ml/engine/engine_args.hpp"

namespace quorvel::python::ml {

namespace {

namespace qml = quorvel::ml;
namespace eng = quorvel::ml::engine;

// Returns null every time, so a caller can return its result directly. Failures reported by the
// engine in either export end here and share the "onnx export: " prefix; argument errors are
// raised earlier with their own types.
PyObject* raise_export_error(const qml::MlError& error) {
  frame::raise(PyExc_ValueError, "onnx export: " + error.to_string());
  return nullptr;
}

// Creates Python objects or sets an exception, so it must be called only after the GilRelease
// block has closed.
PyObject* finish(Result<eng::OnnxMetadata, qml::MlError>&& written) {
  if (!written) return raise_export_error(written.error());
  return onnx_metadata_to_py(std::move(*written));
}

constexpr frame::Param kMetadataExportParams[] = {
    {"model_name"}, {"n_features"}, {"opset_version"}, {"output_path"}, {"allowed_roots"}};
constexpr frame::Signature kMetadataExportSig{"OnnxBridge.export_to_onnx_metadata()", kMetadataExportParams, 5};

PyObject* export_to_onnx_metadata(PyObject* /*cls*/, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<5> a;
  std::string_view model_name;
  std::int64_t n_features = 0;
  std::int64_t opset = 0;
  std::string_view output_path;
  std::vector<std::string> roots;
  // The conversions run left to right and stop at the first failure, whose exception is the one
  // the caller sees.
  if (!a.parse(kMetadataExportSig, args, nargs, kwnames) || !frame::arg_str(a[0], a.name(0), model_name) ||
      !arg_count(a[1], a.name(1), n_features) || !frame::arg_i64(a[2], a.name(2), opset) ||
      !frame::arg_str(a[3], a.name(3), output_path) || !arg_str_list(a[4], a.name(4), roots)) {
    return nullptr;
  }
  // The artifact export builds exactly the model this export describes.
  qml::ModelArtifact artifact;
  // Only the name, the version and the width are filled in; the other metadata fields keep their
  // initial values.
  artifact.algorithm_name = std::string(model_name);
  artifact.version = 1;
  artifact.metadata.n_features = static_cast<std::uint64_t>(n_features);
  // An owned copy, made while the lock is still held, so the export does not depend on text
  // belonging to a Python object.
  const std::string path(output_path);
  // The result is created inside the unlocked block but used after it. The optional lets it
  // outlive that block without needing an empty Result first.
  std::optional<Result<eng::OnnxMetadata, qml::MlError>> written;
  {
    // The lock is taken again when `unlocked` goes out of scope at the closing brace. Nothing in
    // this block may touch a Python object; the artifact, the path and the roots are all C++
    // values.
    frame::GilRelease unlocked;
    // The opset is passed twice, once to build the model and once to the export itself, and the
    // two must be the same value.
    written.emplace(eng::export_to_onnx(eng::onnx_model_of_artifact(artifact, opset), opset, path, roots));
  }
  return finish(std::move(*written));
}

// ---------------------------------------------------------------------------
// The artifact dict. Its values convert with their own errors, no note.

bool missing_key(const char* key) {
  // Returns false so that dict_value can raise and fail in one statement. An absent n_samples
  // gives "artifact missing 'n_samples'".
  frame::raise(PyExc_KeyError, std::string("artifact missing '") + key + "'");
  return false;
}

// The value under `key`: false with the error set when the lookup fails or
// a required key is absent; `out` stays null for an absent optional key.
bool dict_value(PyObject* dict, const char* key, bool required, PyObject*& out) {
  out = PyDict_GetItemString(dict, key);  // borrowed; a str key's lookup cannot raise
  if (out == nullptr && required) return missing_key(key);
  return true;
}

bool to_u64(PyObject* o, std::uint64_t& out) {
  const unsigned long long v = PyLong_AsUnsignedLongLong(o);
  // The error mark equals 2**64 - 1, which is also a legal value, so a pending exception has to
  // confirm the failure. Negative ints raise OverflowError and values that are not ints raise
  // TypeError.
  if (v == static_cast<unsigned long long>(-1) && PyErr_Occurred()) return false;
  out = v;
  return true;
}

// A str, its own TypeError otherwise (engine_args.hpp's key_str).
bool to_text(PyObject* o, std::string& out) {
  std::string_view text;
  if (!key_str(o, text)) return false;
  out.assign(text);
  return true;
}

// Reads the required keys first, then the optional ones, and stops at the first problem. Keys it
// does not know are ignored, and the version is 1 whatever the dict holds. On false the artifact
// may be half filled, so the caller must drop it.
bool artifact_from_dict(PyObject* dict, qml::ModelArtifact& artifact) {
  PyObject* v = nullptr;
  artifact.version = 1;
  // `v` is reused for every key. That works because dict_value overwrites it each time, with null
  // for an absent key, so no value carries over from the key before.
  if (!dict_value(dict, "algorithm_name", true, v) || !to_text(v, artifact.algorithm_name)) return false;
  if (!dict_value(dict, "n_samples", true, v) || !to_u64(v, artifact.metadata.n_samples)) return false;
  if (!dict_value(dict, "n_features", true, v) || !to_u64(v, artifact.metadata.n_features)) return false;
  // The width is written as a signed shape entry; one past its range would
  // come out negative.
  if (artifact.metadata.n_features > static_cast<std::uint64_t>(INT64_MAX)) {
    // to_u64 accepts values up to 2**64 - 1, so this check is needed: 2**63 - 1 passes and 2**63
    // is refused.
    frame::raise(PyExc_OverflowError, "n_features too large for a tensor shape (at most 2**63 - 1)");
    return false;
  }
  if (!dict_value(dict, "fit_time_secs", false, v)) return false;
  // Absent and None differ: a missing key leaves the field at its initial value, while a key
  // holding None reaches the conversion and raises TypeError. The same goes for n_iterations
  // below.
  if (v != nullptr) {
    const double secs = PyFloat_AsDouble(v);
    // -1.0 can be a real value, so it counts as a failure only with an exception pending.
    if (secs == -1.0 && PyErr_Occurred()) return false;
    artifact.metadata.fit_time_secs = secs;
  }
  if (!dict_value(dict, "n_iterations", false, v)) return false;
  if (v != nullptr) {
    std::uint64_t n = 0;
    if (!to_u64(v, n)) return false;
    artifact.metadata.n_iterations = n;
  }
  if (!dict_value(dict, "feature_names", false, v)) return false;
  if (v != nullptr) {
    // Collected in a local first, so the artifact receives the names only when the whole list has
    // converted. Their number is not compared with n_features here.
    std::vector<std::string> names;
    if (!arg_str_list(v, "feature_names", names)) return false;
    artifact.metadata.feature_names = std::move(names);
  }
  return true;
}

constexpr frame::Param kArtifactExportParams[] = {{"artifact"}, {"opset_version"}, {"output_path"}, {"allowed_roots"}};
constexpr frame::Signature kArtifactExportSig{"OnnxBridge.export_from_artifact_dict()", kArtifactExportParams, 4};

PyObject* export_from_artifact_dict(PyObject* /*cls*/, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<4> a;
  std::int64_t opset = 0;
  std::string_view output_path;
  std::vector<std::string> roots;
  if (!a.parse(kArtifactExportSig, args, nargs, kwnames) || !frame::arg_dict(a[0], a.name(0)) ||
      !frame::arg_i64(a[1], a.name(1), opset) || !frame::arg_str(a[2], a.name(2), output_path) ||
      !arg_str_list(a[3], a.name(3), roots)) {
    return nullptr;
  }
  qml::ModelArtifact artifact;
  // The dict is read only after all four parameters have converted, so a bad opset_version is
  // reported before a missing key. It must also be finished before the lock is released below.
  if (!artifact_from_dict(a[0], artifact)) return nullptr;
  const std::string path(output_path);
  std::optional<Result<eng::OnnxMetadata, qml::MlError>> written;
  {
    frame::GilRelease unlocked;
    written.emplace(eng::export_artifact_to_onnx(artifact, opset, path, roots));
  }
  return finish(std::move(*written));
}

// ---------------------------------------------------------------------------
// OnnxMetadata

eng::OnnxMetadata* borrowed_metadata(PyObject* self, frame::SharedBorrow& borrow) {
  // The borrow belongs to the caller because the returned pointer is usable only while it is held;
  // a local one would end on return. Null means the borrow was refused and the exception is set.
  auto* obj = PyOnnxMetadata::of(self);
  if (!borrow.take(obj->borrow)) return nullptr;
  return &obj->value;
}

// With "replace", bytes that are not valid UTF-8 become U+FFFD, so such text can still be read
// instead of raising UnicodeDecodeError.
PyObject* metadata_text(std::string_view text) {
  return PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "replace");
}

// The field is chosen at compile time, one instance per getter. The numbers 0 to 3 follow the
// order of kMetadataKeys, and the getter table in OnnxMetadataClass::spec relies on them.
template <int Field>
PyObject* metadata_field(PyObject* self) {
  frame::SharedBorrow borrow;
  const eng::OnnxMetadata* m = borrowed_metadata(self, borrow);
  if (m == nullptr) return nullptr;
  if constexpr (Field == 0) return metadata_text(m->model_name);
  if constexpr (Field == 1) return PyLong_FromUnsignedLongLong(m->model_version);
  if constexpr (Field == 2) return metadata_text(m->producer);
  if constexpr (Field == 3) return PyLong_FromLongLong(m->opset_version);
}

// The order must match the `values` array in metadata_to_dict, which pairs keys and values by
// position.
constexpr const char* kMetadataKeys[] = {"model_name", "model_version", "producer", "opset_version"};

constexpr frame::Signature kToDictSig{"OnnxMetadata.to_dict()", {}, 0};

PyObject* metadata_to_dict(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyOnnxMetadata> call;
  if (!call.begin(kToDictSig, self, args, nargs, kwnames)) return nullptr;
  frame::Ref dict = frame::Ref::steal(PyDict_New());
  if (!dict) return nullptr;
  const eng::OnnxMetadata& m = call.value();
  frame::Ref values[] = {
      frame::Ref::steal(metadata_text(m.model_name)), frame::Ref::steal(PyLong_FromUnsignedLongLong(m.model_version)),
      frame::Ref::steal(metadata_text(m.producer)), frame::Ref::steal(PyLong_FromLongLong(m.opset_version))};
  for (std::size_t i = 0; i < 4; ++i) {
    // The null test comes first because PyDict_SetItemString needs a real value. The dict takes a
    // reference of its own, so the Refs still release theirs on every return.
    if (!values[i] || PyDict_SetItemString(dict.get(), kMetadataKeys[i], values[i].get()) != 0) return nullptr;
  }
  return dict.release();
}

PyObject* metadata_repr(PyObject* self) {
  frame::SharedBorrow borrow;
  const eng::OnnxMetadata* m = borrowed_metadata(self, borrow);
  if (m == nullptr) return nullptr;
  std::string out = "OnnxMetadata(model_name=";
  // Both strings go through the quoting helper, while the two numbers are appended as plain
  // decimals.
  frame::append_debug_quoted(out, m->model_name);
  out += ", model_version=" + std::to_string(m->model_version) + ", producer=";
  frame::append_debug_quoted(out, m->producer);
  out += ", opset_version=" + std::to_string(m->opset_version) + ")";
  return frame::str(out);
}

// The bridge takes no arguments and is created from an empty value. An instance is not needed for
// exporting, since both exports are static methods.
PyObject* bridge_new(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr frame::Signature sig{"OnnxBridge.__new__()", {}, 0};
  frame::Args<0> a;
  if (!a.parse(sig, args, nargs, kwnames)) return nullptr;
  return PyOnnxBridge::create_in(type, {});
}

}  // namespace

// Takes the metadata by value and moves it into the new object, so a caller that moves its
// argument in avoids copying the strings.
PyObject* onnx_metadata_to_py(eng::OnnxMetadata metadata) { return PyOnnxMetadata::create(std::move(metadata)); }

frame::ClassSpec OnnxBridgeClass::spec() {
  static PyMethodDef methods[] = {
      frame::static_method<&export_to_onnx_metadata>(
          "export_to_onnx_metadata", kMetadataExportSig,
          "Exports a Phase-1 metadata-only ONNX model to `output_path`.\n\n"
          "Validation rules are enforced entirely by the export entry point;\n"
          "this wrapper adds none of its own:\n\n"
          "- `output_path` MUST canonicalize under one of `allowed_roots`\n"
          "- filename MUST end in `.qmlx` or `.onnx`\n"
          "- `opset_version` MUST be > 0\n"
          "- empty `allowed_roots` is fail-closed rejected\n\n"
          "`n_features` controls the graph's input tensor shape: `[-1,\n"
          "n_features]`. For non-tabular models that do not have a\n"
          "well-defined feature count, pass 1."),
      frame::static_method<&export_from_artifact_dict>(
          "export_from_artifact_dict", kArtifactExportSig,
          "Exports a registry-stored artifact (passed as a Python dict matching\n"
          "`ModelArtifact`'s field schema) to ONNX.\n\n"
          "Required dict keys: `algorithm_name` (str), `n_samples` (int),\n"
          "`n_features` (int). Optional: `feature_names` (list[str]),\n"
          "`fit_time_secs` (float, default 0.0), `n_iterations` (int)."),
      frame::end_of_methods(),
  };
  // The entry with slot 0 ends the array and has to stay last.
  static PyType_Slot slots[] = {
      {Py_tp_new, reinterpret_cast<void*>(&frame::new_trampoline<&bridge_new>)},
      {0, nullptr},
  };
  static constexpr frame::Signature new_sig{"OnnxBridge.__new__()", {}, 0};
  return {"quorvel.ml.OnnxBridge", frame::class_doc("OnnxBridge", new_sig, "Cross-language ONNX export bridge."),
          methods, nullptr, slots};
}

frame::ClassSpec OnnxMetadataClass::spec() {
  static PyMethodDef methods[] = {
      frame::method<&metadata_to_dict>("to_dict", kToDictSig,
                                       "Returns the metadata as a plain Python dict (key set is parity-\n"
                                       "pinned with quorvel-py's `OnnxExportResult.to_dict()`)."),
      frame::end_of_methods(),
  };
  // Each template number must fit the name beside it; swapping two would compile and return the
  // wrong field.
  static PyGetSetDef getsets[] = {
      frame::getter<&metadata_field<0>>("model_name",
                                        "Human-readable model identifier (typically the algorithm name)."),
      frame::getter<&metadata_field<1>>("model_version", "Sequential model version recorded at export time."),
      frame::getter<&metadata_field<2>>("producer", "Producer string; always \"quorvel-ml\" for this library."),
      frame::getter<&metadata_field<3>>("opset_version", "ONNX opset version targeted."),
      frame::end_of_getsets(),
  };
  static PyType_Slot slots[] = {
      {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&metadata_repr>)},
      {0, nullptr},
  };
  return {"quorvel.ml.OnnxMetadata",
          "Cross-SDK metadata returned by an ONNX export.\n\n"
          "The four fields are byte-shape parity-pinned with quorvel-py's\n"
          "`OnnxExportResult` summary (see `test-vectors/onnx-bridge-metadata.json`).",
          methods, getsets, slots};
}

}  // namespace quorvel::python::ml
