// OnnxBridge and OnnxMetadata of quorvel.ml over the engine's ONNX export
// (ml/engine/onnx/onnx_export.hpp), which owns every path rule (allowed
// roots, traversal, lengths, extension) and writes the file durably: a
// symbolic link at the target's name is replaced, never written through,
// and no half-written file is left.
//
//   OnnxBridge.export_to_onnx_metadata(model_name, n_features, opset_version,
//       output_path, allowed_roots)      static; the signature-only model
//       (input "X" DOUBLE [-1, n_features], output "output" DOUBLE [-1, 1],
//       no nodes, producer "quorvel-ml", version 1)
//   OnnxBridge.export_from_artifact_dict(artifact, opset_version,
//       output_path, allowed_roots)      static; artifact a dict whose keys
//       algorithm_name, n_samples, n_features are required (KeyError
//       "artifact missing '<key>'", read in that order) and fit_time_secs,
//       n_iterations, feature_names optional; a value that does not convert
//       raises that conversion's own error
//   Both return a new OnnxMetadata; an export failure is ValueError
//   "onnx export: " + the engine's display text. The file system work runs
//   with the interpreter lock released.
//
//   OnnxMetadata: not constructible from Python; read-only model_name,
//   model_version, producer, opset_version; to_dict() with those keys in
//   that order; repr OnnxMetadata(model_name="...", model_version=1, ...)
//   with the texts quoted as frame::append_debug_quoted quotes them.
//
// Thread safety: immutable objects; everything needs the interpreter lock.
#pragma once

#include <Python.h>

#include "frame/frame.hpp"
#include "ml/engine/onnx/onnx_export.hpp"

namespace quorvel::python::ml {

struct OnnxBridgeClass {
  static constexpr const char* kName = "OnnxBridge";
  struct Value {};
  static frame::ClassSpec spec();
};
using PyOnnxBridge = frame::Class<OnnxBridgeClass>;

struct OnnxMetadataClass {
  static constexpr const char* kName = "OnnxMetadata";
  using Value = quorvel::ml::engine::OnnxMetadata;
  static frame::ClassSpec spec();
};
using PyOnnxMetadata = frame::Class<OnnxMetadataClass>;

// A new OnnxMetadata holding `metadata`, or nullptr with the error set.
PyObject* onnx_metadata_to_py(quorvel::ml::engine::OnnxMetadata metadata);

}  // namespace quorvel::python::ml
