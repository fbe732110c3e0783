/*
 * Exposes the engine's model registry as a Python type and converts artifacts in both directions.
 * On the way in, register_model sets raw model bytes aside, turns the rest into JSON text, reads
 * that text into an artifact and then puts the bytes back. On the way out, model_entry_to_pydict
 * builds a dict from JSON text and adds the byte list separately. The methods share the registry
 * pointer and the on_disk flag, both set once in registry_new. The flag decides whether a model
 * name must also pass as a path component before the registry is called.
 */
#include "ml/engine/model_registry_class.hpp"

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "convert/sequence_args.hpp"
#include "core/value/json.hpp"
#include "core/value/json_record.hpp"
#include "frame/method_call.hpp"
#include "ml/engine/engine_args.hpp"
#include "ml/engine/json_conversion.hpp"
#include "ml/engine/registry/filesystem_registry.hpp"
#include "ml/ml_frame.hpp"

namespace quorvel::python::ml {

namespace engine = quorvel::ml::engine;
namespace json = quorvel::core::json;
using quorvel::ml::ModelArtifact;
using quorvel::ml::TrainingMetadata;

namespace {

using Token = json::Reader::Token;
using Read = Result<void, json::Error>;

Read read_f64(json::Reader& r, double& out) {
  // Peeking before reading lets the refusal name the expected type "f64" for a string, null or
  // other non-number.
  if (r.peek() != Token::Number) return Err(r.invalid_type("f64"));
  QV_TRY_ASSIGN(core::Value v, r.read_value());
  // A whole number in the JSON arrives as an integer, so 3 is accepted and becomes 3.0. Integers
  // beyond 2^53 in magnitude may be rounded by the cast.
  if (const std::int64_t* i = v.as_integer()) {
    out = static_cast<double>(*i);
  } else if (const double* d = v.as_float()) {
    out = *d;
  }
  return {};
}

// An array longer than the record: counted on a copy of the reader, as the
// record reader would otherwise name the record's length instead.
Read refuse_long_array(const json::Reader& r, std::size_t fields) {
  json::Reader probe = r;
  // An object or any other value passes straight through, since only the array form has a length
  // to check.
  if (probe.peek() != Token::ArrayStart) return {};
  QV_TRY(probe.begin_array());
  std::size_t n = 0;
  for (;;) {
    QV_TRY_ASSIGN(bool more, probe.has_next_element());
    if (!more) break;
    QV_TRY(probe.skip_value());
    ++n;
  }
  // Only a surplus is refused here. For the six metadata fields an array of 7 gives
  // too_many_elements(7), while one of 5 passes and is left to read_record.
  if (n > fields) return Err(probe.error(json::too_many_elements(n)));
  return {};
}

// Reads a value that may be null. Null is consumed and out stays as it was, which is empty for a
// fresh record. Otherwise the value is read into a local and moved to out only once the read has
// succeeded.
template <class T, class F>
Read read_optional(json::Reader& r, std::optional<T>& out, F read) {
  if (r.peek() == Token::Null) return r.skip_value();
  T value{};
  QV_TRY(read(value));
  out = std::move(value);
  return {};
}

Read read_metadata(json::Reader& r, TrainingMetadata& m) {
  // A field's position here is both the case number in the switch below and its place in the array
  // form, so names and cases have to be reordered together.
  static constexpr std::array<std::string_view, 6> kFields = {
      "n_samples", "n_features", "fit_time_secs", "n_iterations", "feature_importances", "feature_names"};
  QV_TRY(refuse_long_array(r, kFields.size()));
  // The form passed at the end marks the fields from index 3 on, so n_iterations,
  // feature_importances and feature_names may be missing from an object. Moving a field across
  // that index changes whether it is optional.
  return json::read_record(
      r, "TrainingMetadata", kFields,
      [&](std::size_t i) -> Read {
        switch (i) {
          case 0: {
            QV_TRY_ASSIGN(m.n_samples, json::read_u64(r));
            return {};
          }
          case 1: {
            QV_TRY_ASSIGN(m.n_features, json::read_u64(r));
            return {};
          }
          case 2:
            return read_f64(r, m.fit_time_secs);
          case 3:
            return read_optional(r, m.n_iterations, [&](std::uint64_t& v) -> Read {
              QV_TRY_ASSIGN(v, json::read_u64(r));
              return {};
            });
          case 4:
            // The elements go through read_f64, so whole numbers are accepted in the list, but a
            // null inside it is refused even though the whole field may be null.
            return read_optional(r, m.feature_importances, [&](std::vector<double>& v) {
              return json::read_sequence(r, [&]() -> Read {
                double d = 0;
                QV_TRY(read_f64(r, d));
                v.push_back(d);
                return {};
              });
            });
          // Index 5, feature_names. It is the default so that each path through the lambda
          // returns.
          default:
            return read_optional(r, m.feature_names, [&](std::vector<std::string>& v) {
              return json::read_sequence(r, [&]() -> Read {
                QV_TRY_ASSIGN(std::string s, r.read_string());
                v.push_back(std::move(s));
                return {};
              });
            });
        }
      },
      json::RecordForm{.optional_in_object = json::fields_from(3)});
}

Read read_artifact(json::Reader& r, ModelArtifact& a) {
  static constexpr std::array<std::string_view, 4> kFields = {"algorithm_name", "version", "metadata", "model_bytes"};
  QV_TRY(refuse_long_array(r, kFields.size()));
  // Unlike the metadata, this record is read with no optional fields marked. That is why
  // without_raw_model_bytes leaves an empty list under model_bytes and does not drop the key.
  return json::read_record(r, "ModelArtifact", kFields, [&](std::size_t i) -> Read {
    switch (i) {
      case 0:
        return json::read_string_into(r, a.algorithm_name);
      case 1: {
        QV_TRY_ASSIGN(a.version, json::read_u32(r));
        return {};
      }
      case 2:
        return read_metadata(r, a.metadata);
      default:
        // One JSON number is read for each byte. When register_model has set the bytes aside the
        // list is empty and this loop adds nothing.
        return json::read_sequence(r, [&]() -> Read {
          QV_TRY_ASSIGN(std::uint8_t b, json::read_u8(r));
          a.model_bytes.push_back(b);
          return {};
        });
    }
  });
}

// ---------------------------------------------------------------------------

void write_u64(std::string& out, std::uint64_t v) { out += std::to_string(v); }

// The artifact's JSON form, fields in declaration order, with model_bytes
// null: its list is built straight from the bytes.
std::string artifact_json_without_bytes(const ModelArtifact& a) {
  // The text is put together by hand, and each later key literal carries its own leading comma.
  // The keys are fixed and can be appended raw, but names from the artifact have to go through
  // json::write_string.
  std::string out = "{\"algorithm_name\":";
  json::write_string(out, a.algorithm_name);
  out += ",\"version\":";
  write_u64(out, a.version);
  const TrainingMetadata& m = a.metadata;
  out += ",\"metadata\":{\"n_samples\":";
  write_u64(out, m.n_samples);
  out += ",\"n_features\":";
  write_u64(out, m.n_features);
  out += ",\"fit_time_secs\":";
  json::write_float(out, m.fit_time_secs);
  out += ",\"n_iterations\":";
  // An absent optional is written as null and not left out, so the dict has the same keys for each
  // artifact.
  if (m.n_iterations) {
    write_u64(out, *m.n_iterations);
  } else {
    out += "null";
  }
  out += ",\"feature_importances\":";
  if (m.feature_importances) {
    out += '[';
    for (std::size_t i = 0; i < m.feature_importances->size(); ++i) {
      // The comma goes before each element but the first, so an empty list comes out as [] and
      // stays distinct from the null of an absent one.
      if (i != 0) out += ',';
      json::write_float(out, (*m.feature_importances)[i]);
    }
    out += ']';
  } else {
    out += "null";
  }
  out += ",\"feature_names\":";
  if (m.feature_names) {
    out += '[';
    for (std::size_t i = 0; i < m.feature_names->size(); ++i) {
      if (i != 0) out += ',';
      json::write_string(out, (*m.feature_names)[i]);
    }
    out += ']';
  } else {
    out += "null";
  }
  // The first brace closes metadata and the last one the artifact. Writing model_bytes as null
  // reserves the key, so model_entry_to_pydict replaces a value and the key keeps its place in the
  // dict.
  out += "},\"model_bytes\":null}";
  return out;
}

// Builds a list of ints with one shared int object for each byte value. The 256 objects are
// fetched once, and each list slot then costs an array lookup and a reference count.
PyObject* byte_list(const std::vector<std::uint8_t>& bytes) {
  // PyList_New leaves the slots null, so they must all be filled before the list reaches Python
  // code. The Ref frees the list on the early returns.
  frame::Ref list = frame::Ref::steal(PyList_New(static_cast<Py_ssize_t>(bytes.size())));
  if (!list) return nullptr;
  // The 256 small ints are the interpreter's own cached objects.
  std::array<PyObject*, 256> ints{};
  for (int i = 0; i < 256; ++i) {
    ints[static_cast<std::size_t>(i)] = PyLong_FromLong(i);
    // If fetching int i fails, the entries below i hold references that nothing else would drop.
    // The list itself is freed by its Ref.
    if (ints[static_cast<std::size_t>(i)] == nullptr) {
      for (int j = 0; j < i; ++j) Py_DECREF(ints[static_cast<std::size_t>(j)]);
      return nullptr;
    }
  }
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    PyObject* o = ints[bytes[i]];
    // PyList_SET_ITEM takes over a reference, so each slot needs one of its own. For the bytes 7,
    // 7 the int 7 gains two here, on top of the one held by the table.
    Py_INCREF(o);
    PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), o);
  }
  // Drops the table's own references. The loop above has no early exit, so this line is reached
  // whenever the table was filled.
  for (PyObject* o : ints) Py_DECREF(o);
  return list.release();
}

PyObject* not_a_dict(const char* what) {
  frame::raise(PyExc_RuntimeError, what);
  return nullptr;
}

}  // namespace

Result<ModelArtifact, std::string> read_model_artifact(std::string_view json_text) {
  auto read = json::read_document<ModelArtifact>(json_text, read_artifact);
  if (!read) return Err(std::move(read.error().reason));
  return std::move(*read);
}

PyObject* model_entry_to_pydict(const engine::ModelVersion& entry) {
  // The bytes are left out of the text because a JSON number for each of them would have to be
  // written and parsed again just to arrive at the same list.
  frame::Ref artifact = frame::Ref::steal(json_value_to_py(artifact_json_without_bytes(entry.artifact)));
  if (!artifact) {
    frame::raise_from_pending(PyExc_RuntimeError, "artifact serialization: failed");
    return nullptr;
  }
  if (!PyDict_Check(artifact.get())) return not_a_dict("artifact serialization: not an object");
  frame::Ref bytes = frame::Ref::steal(byte_list(entry.artifact.model_bytes));
  // The null test comes first so that a failed byte_list is not passed on as a value.
  // PyDict_SetItemString takes its own reference, unlike PyList_SET_ITEM, so the Ref still drops
  // the one it holds.
  if (!bytes || PyDict_SetItemString(artifact.get(), "model_bytes", bytes.get()) != 0) return nullptr;
  frame::Ref tags = frame::Ref::steal(list_of(entry.tags, [](const std::string& tag) { return frame::str(tag); }));
  if (!tags) return nullptr;
  frame::Ref d = frame::Ref::steal(PyDict_New());
  // A 32-bit version fits in unsigned long on any platform, as that type has at least 32 bits.
  frame::Ref version = frame::Ref::steal(PyLong_FromUnsignedLong(entry.version));
  frame::Ref stage = frame::Ref::steal(frame::str(engine::model_stage_name(entry.stage)));
  // The three objects above are tested together before any is used. The order of the insertions is
  // the order Python shows the keys in: version, stage, tags, artifact.
  if (!d || !version || !stage || PyDict_SetItemString(d.get(), "version", version.get()) != 0 ||
      PyDict_SetItemString(d.get(), "stage", stage.get()) != 0 ||
      PyDict_SetItemString(d.get(), "tags", tags.get()) != 0 ||
      PyDict_SetItemString(d.get(), "artifact", artifact.get()) != 0) {
    return nullptr;
  }
  return d.release();
}

namespace {


// A model name for the registry: one path component in a directory one.
bool model_name(PyObject* o, const char* param, bool on_disk, std::string_view& out) {
  if (!frame::arg_str(o, param, out)) return false;
  // For a registry in memory the name is just a key and passes unchecked here, so "a/b" is
  // accepted there and refused in a directory registry.
  return !on_disk || check_path_component(out, "model name");
}

// Parses the stage text without touching the registry. On failure a Python error is set and out
// keeps its old value.
bool parse_stage(PyObject* o, const char* param, engine::ModelStage& out) {
  std::string_view text;
  if (!frame::arg_str(o, param, text)) return false;
  auto stage = engine::parse_model_stage(text);
  if (!stage) {
    // Called only for the Python error it raises; the false below is what tells the caller.
    ml_error_to_py(stage.error());
    return false;
  }
  out = *stage;
  return true;
}

// A bytes or bytearray model_bytes of the artifact (its dict's key, or the
// fourth of its four values) reads as the same bytes whichever way it goes,
// and as text it is four characters a byte: it is copied out and the
// artifact converted with an empty list in its place. Anything else comes
// back unchanged. A new reference, or nullptr with an error set.
frame::Ref without_raw_model_bytes(PyObject* artifact, frame::Ref& raw) {
  // A bytearray is copied now: code the conversion runs could resize it.
  auto take = [&](PyObject* b) {
    // A bytes object cannot change, so holding a reference to it is enough and its contents need
    // no copy.
    if (PyBytes_Check(b)) {
      raw = frame::Ref::borrow(b);
    } else {
      raw = frame::Ref::steal(PyBytes_FromStringAndSize(PyByteArray_AS_STRING(b), PyByteArray_GET_SIZE(b)));
    }
  };
  auto raw_like = [](PyObject* b) { return b != nullptr && (PyBytes_Check(b) || PyByteArray_Check(b)); };
  if (PyDict_Check(artifact)) {
    // The result is a borrowed reference, or null when the key is missing. raw_like turns null
    // away, so an artifact without model_bytes goes on unchanged and the record reader deals with
    // the missing field.
    PyObject* b = PyDict_GetItemString(artifact, "model_bytes");
    if (!raw_like(b)) return frame::Ref::borrow(artifact);
    take(b);
    // raw is empty only if copying a bytearray failed, and the Python error is already set then.
    if (!raw) return {};
    // The caller's dict must not be altered, so the key is replaced in a copy. The copy is shallow
    // and shares the other values.
    frame::Ref copy = frame::Ref::steal(PyDict_Copy(artifact));
    frame::Ref empty = frame::Ref::steal(PyList_New(0));
    if (!copy || !empty || PyDict_SetItemString(copy.get(), "model_bytes", empty.get()) != 0) return {};
    return copy;
  }
  // The PySequence_Fast macros read list or tuple storage directly, so the type tests have to come
  // first, and the length test before item 3 is read. A list of 3 or 5 values is handed on
  // unchanged for the reader to judge.
  if ((PyList_Check(artifact) || PyTuple_Check(artifact)) && PySequence_Fast_GET_SIZE(artifact) == 4 &&
      raw_like(PySequence_Fast_GET_ITEM(artifact, 3))) {
    take(PySequence_Fast_GET_ITEM(artifact, 3));
    if (!raw) return {};
    frame::Ref copy = frame::Ref::steal(PyList_New(4));
    if (!copy) return {};
    for (Py_ssize_t i = 0; i < 3; ++i) {
      PyObject* item = PySequence_Fast_GET_ITEM(artifact, i);
      // The items are borrowed from the artifact and PyList_SET_ITEM takes over a reference, so
      // each needs one of its own before it is stored.
      Py_INCREF(item);
      PyList_SET_ITEM(copy.get(), i, item);
    }
    PyObject* empty = PyList_New(0);
    // Slot 3 is still null at this point. A list may be freed with null slots, so the Ref can drop
    // the partly filled copy.
    if (empty == nullptr) return {};
    PyList_SET_ITEM(copy.get(), 3, empty);
    return copy;
  }
  return frame::Ref::borrow(artifact);
}

constexpr frame::Param kNewParams[] = {{"dir", false}};
constexpr frame::Signature kNewSig{"ModelRegistry.__new__()", kNewParams, 1};

PyObject* registry_new(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<1> a;
  if (!a.parse(kNewSig, args, nargs, kwnames)) return nullptr;
  // Both no argument and None select the registry in memory. Its on_disk is false, which switches
  // the path check on names off for the life of the object.
  if (!frame::given(a[0])) {
    return PyModelRegistry::create_in(
        type, {std::make_unique<engine::ModelRegistry>(std::make_unique<engine::InMemoryModelRegistry>()), false});
  }
  std::string_view dir;
  if (!frame::arg_str(a[0], a.name(0), dir)) return nullptr;
  // An empty path is the working directory, which the path library would
  // not create or open as such.
  auto opened = engine::FilesystemModelRegistry::open(dir.empty() ? std::filesystem::path(".")
                                                                  : std::filesystem::path(std::string(dir)));
  if (!opened) return ml_error_to_py(opened.error());
  // The opened registry is moved out of the result into the object. The true stored beside it
  // turns on the path check that the methods make before they use a name.
  return PyModelRegistry::create_in(
      type, {std::make_unique<engine::ModelRegistry>(std::make_unique<engine::FilesystemModelRegistry>(std::move(*opened))),
             true});
}

PyObject* registry_repr(PyObject* self) {
  frame::SharedBorrow b;
  // A repr slot has no MethodCall to take the borrow, so it is taken by hand and b has to live
  // until the count has been read.
  if (!b.take(PyModelRegistry::of(self)->borrow)) return nullptr;
  // The count is of list() entries, which pair a name with its latest version, so a model with
  // three versions adds one and not three.
  return frame::str("ModelRegistry(models=" + std::to_string(PyModelRegistry::of(self)->value.registry->list().size()) +
                    ")");
}

constexpr frame::Param kRegisterParams[] = {{"name"}, {"artifact"}};
constexpr frame::Signature kRegisterSig{"ModelRegistry.register()", kRegisterParams, 2};

PyObject* register_model(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyModelRegistry, 2> call;
  if (!call.begin(kRegisterSig, self, args, nargs, kwnames)) return nullptr;
  std::string_view name;
  if (!frame::arg_str(call[0], call.name(0), name)) return nullptr;
  std::string text;
  frame::Ref raw_bytes;
  // raw_bytes is filled only when model_bytes was bytes or a bytearray. An empty shallow means the
  // Python error is already set, so the return below raises nothing itself.
  frame::Ref shallow = without_raw_model_bytes(call[1], raw_bytes);
  if (!shallow || !py_to_json(shallow.get(), text)) return nullptr;
  auto artifact = read_model_artifact(text);
  if (!artifact) {
    frame::raise(PyExc_ValueError, "invalid model artifact: " + artifact.error());
    return nullptr;
  }
  // The artifact was read with an empty list, and the real bytes go in here. The test is on the
  // reference and not on the length, so b"" also takes this path and assigns zero bytes. raw_bytes
  // has to stay alive until assign has copied from its buffer.
  if (raw_bytes) {
    const auto* data = reinterpret_cast<const std::uint8_t*>(PyBytes_AS_STRING(raw_bytes.get()));
    artifact->model_bytes.assign(data, data + PyBytes_GET_SIZE(raw_bytes.get()));
  }
  // The name is judged after the artifact, so a call with both wrong reports the artifact's
  // ValueError. Testing for empty before the path check gives both kinds of registry the same
  // message.
  if (name.empty()) {
    frame::raise(PyExc_RuntimeError, "invalid input: model name must not be empty");
    return nullptr;
  }
  if (call.value().on_disk && !check_path_component(name, "model name")) return nullptr;
  return result_to_py(call.value().registry->register_model(name, *artifact),
                      [](std::uint32_t v) { return PyLong_FromUnsignedLong(v); });
}

constexpr frame::Param kGetParams[] = {{"name"}, {"version", false}};
constexpr frame::Signature kGetSig{"ModelRegistry.get()", kGetParams, 2};

PyObject* get(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyModelRegistry, 2> call;
  if (!call.begin(kGetSig, self, args, nargs, kwnames)) return nullptr;
  std::string_view name;
  std::optional<std::uint32_t> version;
  if (!model_name(call[0], call.name(0), call.value().on_disk, name) ||
      !optional_u32(call[1], call.name(1), version)) {
    return nullptr;
  }
  // The comparison is true only when a version is present and equal to 0; an absent one compares
  // unequal. Version 0 therefore becomes "none given", which selects the latest.
  if (version == 0u) version.reset();
  return result_to_py(call.value().registry->get(name, version),
                      [](engine::ModelVersion&& e) { return model_entry_to_pydict(e); });
}

constexpr frame::Signature kListSig{"ModelRegistry.list()", {}, 0};

PyObject* list(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyModelRegistry> call;
  if (!call.begin(kListSig, self, args, nargs, kwnames)) return nullptr;
  // The s# format takes a pointer and a length, so the name's size is passed explicitly. The k
  // format reads an unsigned long from the variable arguments, so the 32-bit version needs the
  // cast.
  return list_of(call.value().registry->list(), [](const std::pair<std::string, std::uint32_t>& e) {
    return Py_BuildValue("(s#k)", e.first.data(), static_cast<Py_ssize_t>(e.first.size()),
                         static_cast<unsigned long>(e.second));
  });
}

constexpr frame::Param kDeleteParams[] = {{"name"}, {"version"}};
constexpr frame::Signature kDeleteSig{"ModelRegistry.delete()", kDeleteParams, 2};

PyObject* delete_version(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyModelRegistry, 2> call;
  if (!call.begin(kDeleteSig, self, args, nargs, kwnames)) return nullptr;
  std::string_view name;
  std::uint32_t version = 0;
  // Version is required here, and unlike in get a 0 is passed on as it is and does not come to
  // mean the latest.
  if (!model_name(call[0], call.name(0), call.value().on_disk, name) ||
      !frame::arg_u32(call[1], call.name(1), version)) {
    return nullptr;
  }
  return none_or_raise(call.value().registry->delete_version(name, version));
}

// Shared by the two signatures below, as both methods take nothing but the name.
constexpr frame::Param kNameParams[] = {{"name"}};
constexpr frame::Signature kVersionsSig{"ModelRegistry.list_versions()", kNameParams, 1};
constexpr frame::Signature kCompareSig{"ModelRegistry.compare_versions()", kNameParams, 1};

PyObject* list_versions(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyModelRegistry, 1> call;
  if (!call.begin(kVersionsSig, self, args, nargs, kwnames)) return nullptr;
  std::string_view name;
  if (!model_name(call[0], call.name(0), call.value().on_disk, name)) return nullptr;
  // The outer lambda runs on the version vector of a successful call, and the inner one turns each
  // number into a Python int.
  return result_to_py(call.value().registry->list_versions(name), [](std::vector<std::uint32_t>&& vs) {
    return list_of(vs, [](std::uint32_t v) { return PyLong_FromUnsignedLong(v); });
  });
}

PyObject* compare_versions(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyModelRegistry, 1> call;
  if (!call.begin(kCompareSig, self, args, nargs, kwnames)) return nullptr;
  std::string_view name;
  if (!model_name(call[0], call.name(0), call.value().on_disk, name)) return nullptr;
  return result_to_py(call.value().registry->compare_versions(name),
                      [](std::vector<engine::ModelVersion>&& entries) {
                        // Each version becomes a complete entry dict, byte list included. Ten
                        // versions of a 1,000,000-byte model make ten lists of a million slots.
                        return list_of(entries, [](const engine::ModelVersion& e) { return model_entry_to_pydict(e); });
                      });
}

constexpr frame::Param kSetStageParams[] = {{"name"}, {"version"}, {"stage"}};
constexpr frame::Signature kSetStageSig{"ModelRegistry.set_stage()", kSetStageParams, 3};

PyObject* set_stage(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyModelRegistry, 3> call;
  if (!call.begin(kSetStageSig, self, args, nargs, kwnames)) return nullptr;
  std::string_view name;
  std::uint32_t version = 0;
  engine::ModelStage stage{};
  // The name is only read as a string here, not passed through model_name, because the path check
  // has to wait until the stage has been parsed. With the name ".." and an unknown stage, the
  // stage error is the one raised.
  if (!frame::arg_str(call[0], call.name(0), name) || !frame::arg_u32(call[1], call.name(1), version) ||
      !parse_stage(call[2], call.name(2), stage)) {
    return nullptr;
  }
  if (call.value().on_disk && !check_path_component(name, "model name")) return nullptr;
  return none_or_raise(call.value().registry->set_stage(name, version, stage));
}

constexpr frame::Param kByStageParams[] = {{"name"}, {"stage"}};
constexpr frame::Signature kByStageSig{"ModelRegistry.get_by_stage()", kByStageParams, 2};

PyObject* get_by_stage(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyModelRegistry, 2> call;
  if (!call.begin(kByStageSig, self, args, nargs, kwnames)) return nullptr;
  std::string_view name;
  engine::ModelStage stage{};
  if (!frame::arg_str(call[0], call.name(0), name) || !parse_stage(call[1], call.name(1), stage)) return nullptr;
  // The path check follows the stage here too, as in set_stage.
  if (call.value().on_disk && !check_path_component(name, "model name")) return nullptr;
  return result_to_py(call.value().registry->get_by_stage(name, stage),
                      [](std::optional<engine::ModelVersion>&& e) {
                        // Having no model at the stage is a successful result and gives None; a
                        // failed lookup goes through the error side of result_to_py.
                        return e ? model_entry_to_pydict(*e) : frame::none();
                      });
}

constexpr frame::Param kTagParams[] = {{"name"}, {"version"}, {"tag"}};
constexpr frame::Signature kAddTagSig{"ModelRegistry.add_tag()", kTagParams, 3};
constexpr frame::Signature kRemoveTagSig{"ModelRegistry.remove_tag()", kTagParams, 3};

// One body serves add_tag and remove_tag. The two instantiations differ in the signature, the
// empty-tag test and the registry call, so a change to the argument handling affects both methods.
template <bool Add>
PyObject* change_tag(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyModelRegistry, 3> call;
  if (!call.begin(Add ? kAddTagSig : kRemoveTagSig, self, args, nargs, kwnames)) return nullptr;
  std::string_view name, tag;
  std::uint32_t version = 0;
  if (!model_name(call[0], call.name(0), call.value().on_disk, name) ||
      !frame::arg_u32(call[1], call.name(1), version) || !frame::arg_str(call[2], call.name(2), tag)) {
    return nullptr;
  }
  if constexpr (Add) {
    // The test is made only when adding, after the arguments have been converted. Removing passes
    // an empty tag on to the registry.
    if (tag.empty()) {
      frame::raise(PyExc_RuntimeError, "invalid input: tag must not be empty");
      return nullptr;
    }
    return none_or_raise(call.value().registry->add_tag(name, version, tag));
  } else {
    return none_or_raise(call.value().registry->remove_tag(name, version, tag));
  }
}

// As with n_bins in the evaluator, the "17" is text, and the default in force is the initialiser
// of opset in export_to_onnx.
constexpr frame::Param kExportParams[] = {
    {"name"}, {"output_path"}, {"allowed_roots"}, {"version", false}, {"opset_version", false, "17"}};
constexpr frame::Signature kExportSig{"ModelRegistry.export_to_onnx()", kExportParams, 5};

PyObject* export_to_onnx(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyModelRegistry, 5> call;
  if (!call.begin(kExportSig, self, args, nargs, kwnames)) return nullptr;
  std::string_view name, output_path;
  std::vector<std::string> roots;
  std::optional<std::uint32_t> version;
  std::int64_t opset = 17;
  // Arguments are converted in table order and the first failure ends the call before anything is
  // exported. opset_version keeps 17 only when its slot is null; an explicit None goes to arg_i64.
  if (!model_name(call[0], call.name(0), call.value().on_disk, name) ||
      !frame::arg_str(call[1], call.name(1), output_path) || !arg_str_list(call[2], call.name(2), roots) ||
      !optional_u32(call[3], call.name(3), version) ||
      (call[4] != nullptr && !frame::arg_i64(call[4], call.name(4), opset))) {
    return nullptr;
  }
  // The same rule as in get: 0 means the latest version.
  if (version == 0u) version.reset();
  auto exported = call.value().registry->export_to_onnx(name, output_path, roots, version, opset);
  if (!exported) return ml_error_to_py(exported.error());
  // The metadata goes out through JSON text as an artifact does. Model name and producer are
  // written by json::write_string, and the two numbers can be appended as plain digits.
  std::string text = "{\"model_name\":";
  json::write_string(text, exported->model_name);
  text += ",\"model_version\":" + std::to_string(exported->model_version) +
          ",\"opset_version\":" + std::to_string(exported->opset_version) + ",\"producer\":";
  json::write_string(text, exported->producer);
  text += '}';
  frame::Ref d = frame::Ref::steal(json_value_to_py(text));
  if (!d) {
    frame::raise_from_pending(PyExc_RuntimeError, "onnx metadata serialization: failed");
    return nullptr;
  }
  if (!PyDict_Check(d.get())) return not_a_dict("onnx metadata did not serialize to a dict");
  return d.release();
}

// Each row names the same signature object that its function passes to call.begin, so a changed
// signature reaches both. The row from end_of_methods has to stay last, as Python reads the table
// until it meets the terminator.
PyMethodDef kMethods[] = {
    frame::method<&register_model>("register", kRegisterSig,
                                   "Registers a model artifact under `name` and returns the assigned version.\n\n"
                                   "`artifact` is a dict matching the ModelArtifact shape {algorithm_name, "
                                   "version, metadata, model_bytes}."),
    frame::method<&get>("get", kGetSig, "A model entry as a dict; `version=None` (or 0) selects the latest."),
    frame::method<&list>("list", kListSig, "The (name, latest version) pairs currently registered."),
    frame::method<&delete_version>("delete", kDeleteSig, "Deletes one version of a model."),
    frame::method<&list_versions>("list_versions", kVersionsSig, "The version numbers registered under `name`."),
    frame::method<&set_stage>("set_stage", kSetStageSig,
                              "Sets the lifecycle stage of a model version: development/dev, staging, "
                              "production/prod or archived, in any letter case."),
    frame::method<&get_by_stage>("get_by_stage", kByStageSig,
                                 "The model entry at the given stage, or None if there is none."),
    frame::method<&change_tag<true>>("add_tag", kAddTagSig, "Adds a tag to a model version."),
    frame::method<&change_tag<false>>("remove_tag", kRemoveTagSig, "Removes a tag from a model version."),
    frame::method<&compare_versions>("compare_versions", kCompareSig,
                                     "All versions of a model side by side, as a list of entry dicts."),
    frame::method<&export_to_onnx>("export_to_onnx", kExportSig,
                                   "Exports a model version to ONNX at `output_path` and returns a metadata dict; "
                                   "`version=None` selects the latest. `allowed_roots` MUST be non-empty: the "
                                   "path is checked fail-closed against it."),
    frame::end_of_methods(),
};

// The zero slot ends the table. Methods are not listed as a slot here, since spec() hands kMethods
// over separately.
PyType_Slot kSlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(&frame::new_trampoline<&registry_new>)},
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&registry_repr>)},
    {0, nullptr},
};

}  // namespace

// The result refers to kMethods and kSlots by address. Both have static storage, which the type
// needs because its methods keep using their table entries after it is created.
frame::ClassSpec ModelRegistryClass::spec() {
  return {"quorvel.ml.ModelRegistry",
          frame::class_doc("ModelRegistry", kNewSig,
                           "Version-controlled model registry.\n\nWraps the engine's model registry: register, "
                           "get, list, lifecycle-stage management, tagging, version comparison and ONNX export. "
                           "Each registration auto-assigns an incrementing version number. A registry lives in "
                           "memory (the default) or in a filesystem directory."),
          kMethods, nullptr, kSlots};
}

}  // namespace quorvel::python::ml
