// ONNX-style model documents: a JSON file laid out like an ONNX model (a
// graph of operator nodes with named inputs, outputs and initializer
// tensors, plus model metadata), named *.onnx or *.qmlx. JSON text, not the
// protocol-buffer encoding. Exports from artifacts describe the signature
// only: input "X" DOUBLE [-1, n_features], output "output" DOUBLE [-1, 1],
// no nodes, no initializers, model_version 1, producer "quorvel-ml".
//
// The document is written in the one pretty JSON form, members in field
// order; maps (initializers, attributes) in key order; an attribute is an
// object with one key, its variant's name ("Float", "Ints", "Floats",
// "String"); floats shortest round trip, NaN and infinities as null.
//
// export_to_onnx checks, in this order, each refusal InvalidInput
// "onnx export: ...":
//    1 opset_version > 0                "opset_version must be > 0, got 0"
//    2 allowed_roots not empty          "allowed_roots must contain at least one path (fail-closed; ...)"
//    3 at most 65,536 nodes             "graph has 65537 nodes (limit 65536)"
//    4 at most 67,108,864 initializer values  "initializers contain N values (limit 67108864)"
//    5 no path component past 255 bytes "path component exceeds 255 bytes"
//    6 the last component a file name   "missing filename" ("/", "", "x/..")
//    7 some root canonicalises          "none of the allowed_roots could be canonicalized (do they exist?)"
//    8 the parent, or for a missing one its deepest existing ancestor plus
//      plain names, lies in a root       "output_path resolves outside the allowlist (path traversal blocked)"
//   10 the canonical target <= 3,072 bytes "canonical path exceeds 3072 bytes (got N)"
//   11 the canonical target in a root (component by component: /data/exp
//      does not admit /data/exp2)       the traversal message
//   12 extension onnx or qmlx, any case "output_path must end in .qmlx or .onnx"
// A NUL byte in the path is Io "file name contained an unexpected NUL byte".
// All checks run before anything is created; then the missing directories
// are made (0777 before the umask), the parent is canonicalised and checked
// again, and the document goes through write_file_durably into that
// canonical parent: a symbolic link at the target's name is replaced, never
// written through. Relative paths are taken from the working directory.
//
// A successful export logs INFO "onnx_bridge.export_to_onnx" (target
// "quorvel_ml::engine::onnx", fields path, model, opset, nodes, bytes) and
// gives the written metadata. Reentrant; takes no lock.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "common/result.hpp"
#include "ml/core/ml_error.hpp"
#include "ml/core/model_artifact.hpp"

namespace quorvel::ml::engine {

// Float, Ints, Floats, String, in this order.
using OnnxAttribute = std::variant<double, std::vector<std::int64_t>, std::vector<double>, std::string>;

struct OnnxNode {
  std::string op_type;
  std::vector<std::string> inputs;
  std::vector<std::string> outputs;
  std::map<std::string, OnnxAttribute> attributes;
};

struct OnnxValueInfo {
  std::string name;
  std::string elem_type;
  std::vector<std::int64_t> shape;
};

struct OnnxInitializer {
  std::vector<double> data;
  std::vector<std::int64_t> shape;
};

struct OnnxGraph {
  std::vector<OnnxNode> nodes;
  std::vector<OnnxValueInfo> inputs;
  std::vector<OnnxValueInfo> outputs;
  std::map<std::string, OnnxInitializer> initializers;
};

struct OnnxMetadata {
  std::string model_name;
  std::uint64_t model_version = 0;
  std::string producer;
  std::int64_t opset_version = 0;

  friend bool operator==(const OnnxMetadata&, const OnnxMetadata&) = default;
};

struct OnnxModel {
  OnnxGraph graph;
  OnnxMetadata metadata;
};

inline constexpr std::size_t kOnnxMaxNodes = 65'536;
inline constexpr std::size_t kOnnxMaxInitializerValues = 67'108'864;
inline constexpr std::size_t kOnnxMaxComponentBytes = 255;
inline constexpr std::size_t kOnnxMaxCanonicalPathBytes = 3'072;

std::string encode_onnx_model(const OnnxModel& model);
// The signature-only model of an artifact (above).
OnnxModel onnx_model_of_artifact(const ModelArtifact& artifact, std::int64_t opset_version);

Result<OnnxMetadata, MlError> export_to_onnx(const OnnxModel& model, std::int64_t opset_version,
                                             std::string_view output_path,
                                             const std::vector<std::string>& allowed_roots);
Result<OnnxMetadata, MlError> export_artifact_to_onnx(const ModelArtifact& artifact, std::int64_t opset_version,
                                                      std::string_view output_path,
                                                      const std::vector<std::string>& allowed_roots);

}  // namespace quorvel::ml::engine
