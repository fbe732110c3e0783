// ModelRegistry: versioned model artifacts from Python, over the engine's
// registry (src/ml/engine/registry/) in memory or in a directory, with the
// ONNX-named export of src/ml/engine/onnx/.
//
// An artifact comes in as any Python value: py_to_json (json_conversion.hpp)
// writes it as JSON and read_model_artifact reads that as the artifact's
// record, an object (unknown keys skipped) or an array of its four fields
// (its metadata six), every refusal ValueError "invalid model artifact:
// <reason>"; a bytes or bytearray model_bytes is taken as it is rather
// than through its text, which reads the same. Entries go out as model_entry_to_pydict: version, stage name,
// sorted tags, and the artifact's JSON form as a dict (keys ascending,
// non-finite floats None, model_bytes a list of ints).
//
// In a directory registry every model name must be one path component
// ("", ".", "..", '/', '\\' and NUL refused before any file is touched);
// stage texts are parsed before the registry is looked at. Methods take the
// shared borrow and keep the interpreter lock, file work included.
#pragma once

#include <Python.h>

#include <memory>
#include <string>
#include <string_view>

#include "common/result.hpp"
#include "frame/frame.hpp"
#include "ml/engine/registry/registry.hpp"

namespace quorvel::python::ml {

struct ModelRegistryClass {
  struct Value {
    std::unique_ptr<quorvel::ml::engine::ModelRegistry> registry;
    bool on_disk = false;
  };
  static constexpr const char* kName = "ModelRegistry";
  static frame::ClassSpec spec();
};
using PyModelRegistry = frame::Class<ModelRegistryClass>;

// The artifact of a JSON document, or the reader's reason (no position).
Result<quorvel::ml::ModelArtifact, std::string> read_model_artifact(std::string_view json_text);

// A new dict, or nullptr with RuntimeError "artifact serialization: ...".
PyObject* model_entry_to_pydict(const quorvel::ml::engine::ModelVersion& entry);

}  // namespace quorvel::python::ml
