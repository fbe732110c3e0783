/*
 * Turns an in-memory model graph into pretty-printed JSON text and writes it to a file that must
 * lie under one of the caller's allowed roots. Export runs in a fixed order: limits on the
 * arguments and the model, then the path's components, then the canonical roots, then the place
 * where the target would land, and only after that directory creation, encoding and the durable
 * write. The target is checked twice with the same helper, before directories are made and again
 * once the parent exists. An artifact takes the same route after being wrapped in a model. No
 * state is kept between calls, and refusals come back as error results.
 */
#include "ml/engine/onnx/onnx_export.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <optional>
#include <system_error>

#include "common/log.hpp"
#include "core/value/json_pretty.hpp"
#include "ml/core/durable_file.hpp"

namespace quorvel::ml::engine {

namespace fs = std::filesystem;
namespace json = core::json;

namespace {

void write_ints(json::PrettyWriter& w, const std::vector<std::int64_t>& v) {
  w.begin_array();
  for (const std::int64_t i : v) w.integer(i);
  w.end_array();
}

void write_reals(json::PrettyWriter& w, const std::vector<double>& v) {
  w.begin_array();
  for (const double d : v) w.real(d);
  w.end_array();
}

void write_strings(json::PrettyWriter& w, const std::vector<std::string>& v) {
  w.begin_array();
  for (const std::string& s : v) w.string(s);
  w.end_array();
}

void write_value_infos(json::PrettyWriter& w, const std::vector<OnnxValueInfo>& infos) {
  w.begin_array();
  for (const OnnxValueInfo& v : infos) {
    w.begin_object();
    w.key("name");
    w.string(v.name);
    w.key("elem_type");
    w.string(v.elem_type);
    w.key("shape");
    write_ints(w, v.shape);
    w.end_object();
  }
  w.end_array();
}

// Writes an object with a single key naming the kind held, so a reader can tell an integer list
// from a real list. The case numbers are positions in the variant's alternative list, so
// reordering that list means changing this switch too.
void write_attribute(json::PrettyWriter& w, const OnnxAttribute& a) {
  w.begin_object();
  switch (a.index()) {
    case 0:
      w.key("Float");
      w.real(std::get<0>(a));
      break;
    case 1:
      w.key("Ints");
      write_ints(w, std::get<1>(a));
      break;
    case 2:
      w.key("Floats");
      write_reals(w, std::get<2>(a));
      break;
    default:
      w.key("String");
      w.string(std::get<3>(a));
      break;
  }
  w.end_object();
}

MlError refused(std::string_view what) { return MlError::invalid_input("onnx export: " + std::string(what)); }
MlError traversal() { return refused("output_path resolves outside the allowlist (path traversal blocked)"); }
MlError nul_in_name() { return MlError::io_text("file name contained an unexpected NUL byte"); }

// The components of a path in its normal form: a leading "/" is one, empty
// pieces do not count, "." counts only at the very start, ".." always.
std::vector<std::string> components_of(std::string_view path) {
  // For example "a//b/./c" gives a, b, c, and "/tmp/m.onnx" gives "/", "tmp", "m.onnx". An empty
  // path gives an empty list.
  std::vector<std::string> out;
  if (path.starts_with('/')) out.emplace_back("/");
  std::size_t start = 0;
  while (start <= path.size()) {
    // For the last piece find returns npos, which min turns into the path's length; start then
    // passes the end and the loop stops.
    const std::size_t slash = std::min(path.find('/', start), path.size());
    const std::string_view piece = path.substr(start, slash - start);
    if (!piece.empty() && (piece != "." || start == 0)) out.emplace_back(piece);
    start = slash + 1;
  }
  return out;
}

bool plain_name(const std::string& c) { return c != "/" && c != "." && c != ".."; }

// Joins the first count components. With none, as for the parent of a bare "m.onnx", the result is
// "." so that later calls have a real directory to resolve.
fs::path join(const std::vector<std::string>& parts, std::size_t count) {
  fs::path p;
  for (std::size_t i = 0; i < count; ++i) p /= parts[i];
  return p.empty() ? fs::path(".") : p;
}

// Follows symbolic links, so a dangling link counts as absent, as does a path that stat fails on
// for another reason.
bool present(const fs::path& p) {
  struct stat st{};
  return ::stat(p.c_str(), &st) == 0;
}

// Whether `path`'s components begin with all of `root`'s.
bool within(const fs::path& path, const fs::path& root) {
  auto p = path.begin();
  for (auto r = root.begin(); r != root.end(); ++r, ++p) {
    if (r->empty()) continue;  // a root's trailing separator
    // Comparing whole components rather than characters keeps "/data/models2" from matching the
    // root "/data/models".
    if (p == path.end() || *p != *r) return false;
  }
  return true;
}

bool within_any(const fs::path& path, const std::vector<fs::path>& roots) {
  for (const fs::path& root : roots) {
    if (within(path, root)) return true;
  }
  return false;
}

// Steps 10 to 12 for a canonical target.
Result<void, MlError> check_target(const fs::path& target, const std::vector<fs::path>& roots,
                                   std::string_view file_name) {
  const std::size_t length = target.native().size();
  if (length > kOnnxMaxCanonicalPathBytes) {
    return Err(refused("canonical path exceeds " + std::to_string(kOnnxMaxCanonicalPathBytes) + " bytes (got " +
                       std::to_string(length) + ")"));
  }
  if (!within_any(target, roots)) return Err(traversal());
  const std::size_t dot = file_name.rfind('.');
  std::string extension;
  // A dot in first position starts a hidden name, not an extension, so ".onnx" is refused while
  // "a.b.onnx" yields "onnx".
  if (dot != std::string_view::npos && dot != 0) extension = file_name.substr(dot + 1);
  // Lowers ASCII letters only, independent of the locale, so "Model.ONNX" is accepted.
  for (char& c : extension) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  if (extension != "onnx" && extension != "qmlx") return Err(refused("output_path must end in .qmlx or .onnx"));
  return {};
}

}  // namespace

// The writer is driven by hand, so each begin call needs its matching end and each object value
// needs its key first. Keys of the fixed objects come out in the order written here; attributes
// and initializers follow their container's iteration order.
std::string encode_onnx_model(const OnnxModel& model) {
  std::string out;
  json::PrettyWriter w(out);
  w.begin_object();
  w.key("graph");
  w.begin_object();
  w.key("nodes");
  w.begin_array();
  for (const OnnxNode& n : model.graph.nodes) {
    w.begin_object();
    w.key("op_type");
    w.string(n.op_type);
    w.key("inputs");
    write_strings(w, n.inputs);
    w.key("outputs");
    write_strings(w, n.outputs);
    w.key("attributes");
    w.begin_object();
    for (const auto& [name, a] : n.attributes) {
      w.key(name);
      write_attribute(w, a);
    }
    w.end_object();
    w.end_object();
  }
  w.end_array();
  w.key("inputs");
  write_value_infos(w, model.graph.inputs);
  w.key("outputs");
  write_value_infos(w, model.graph.outputs);
  w.key("initializers");
  w.begin_object();
  for (const auto& [name, init] : model.graph.initializers) {
    w.key(name);
    w.begin_object();
    w.key("data");
    write_reals(w, init.data);
    w.key("shape");
    write_ints(w, init.shape);
    w.end_object();
  }
  w.end_object();
  w.end_object();
  const OnnxMetadata& m = model.metadata;
  w.key("metadata");
  w.begin_object();
  w.key("model_name");
  w.string(m.model_name);
  w.key("model_version");
  w.unsigned_integer(m.model_version);
  w.key("producer");
  w.string(m.producer);
  w.key("opset_version");
  w.integer(m.opset_version);
  w.end_object();
  w.end_object();
  return out;
}

OnnxModel onnx_model_of_artifact(const ModelArtifact& artifact, std::int64_t opset_version) {
  OnnxModel model;
  const auto features = static_cast<std::int64_t>(artifact.metadata.n_features);
  // The first dimension, -1, leaves the row count open; an artifact with 4 features gets the input
  // shape {-1, 4}.
  model.graph.inputs.push_back({"X", "DOUBLE", {-1, features}});
  model.graph.outputs.push_back({"output", "DOUBLE", {-1, 1}});
  model.metadata = {artifact.algorithm_name, 1, "quorvel-ml", opset_version};
  return model;
}

Result<OnnxMetadata, MlError> export_to_onnx(const OnnxModel& model, std::int64_t opset_version,
                                             std::string_view output_path,
                                             const std::vector<std::string>& allowed_roots) {
  if (opset_version <= 0) return Err(refused("opset_version must be > 0, got " + std::to_string(opset_version)));
  if (allowed_roots.empty()) {
    return Err(refused("allowed_roots must contain at least one path (fail-closed; passing an empty allowlist "
                       "would permit export anywhere on disk)"));
  }
  const std::size_t nodes = model.graph.nodes.size();
  if (nodes > kOnnxMaxNodes) {
    return Err(refused("graph has " + std::to_string(nodes) + " nodes (limit " + std::to_string(kOnnxMaxNodes) +
                       ")"));
  }
  // The limit applies to the sum over all initializers, not to each one; a total exactly at the
  // limit passes.
  std::size_t values = 0;
  for (const auto& [name, init] : model.graph.initializers) values += init.data.size();
  if (values > kOnnxMaxInitializerValues) {
    return Err(refused("initializers contain " + std::to_string(values) + " values (limit " +
                       std::to_string(kOnnxMaxInitializerValues) + ")"));
  }
  const std::vector<std::string> parts = components_of(output_path);
  for (const std::string& c : parts) {
    if (c.size() > kOnnxMaxComponentBytes) {
      return Err(refused("path component exceeds " + std::to_string(kOnnxMaxComponentBytes) + " bytes"));
    }
  }
  // An empty path, "/", "." and "dir/.." all end here, since none of them ends in a name a file
  // could have.
  if (parts.empty() || !plain_name(parts.back())) return Err(refused("missing filename"));
  const std::string& file_name = parts.back();

  std::vector<fs::path> roots;
  for (const std::string& root : allowed_roots) {
    // C path functions stop at a NUL, so such a root would resolve to a shorter path than the one
    // listed.
    if (root.find('\0') != std::string::npos) continue;
    std::error_code ec;
    // Canonical form requires the root to exist and resolves its links, which makes it comparable
    // with the canonical target. A root that fails is dropped and the others still apply.
    fs::path canonical = fs::canonical(root, ec);
    if (!ec) roots.push_back(std::move(canonical));
  }
  if (roots.empty()) return Err(refused("none of the allowed_roots could be canonicalized (do they exist?)"));

  const std::size_t parent_count = parts.size() - 1;
  const fs::path parent = join(parts, parent_count);
  // Must come before the first stat or mkdir, which would act on the path cut at the NUL.
  if (output_path.find('\0') != std::string_view::npos) return Err(nul_in_name());

  // Where the target will be, found before anything is made: for a missing
  // parent, its deepest existing ancestor's canonical form and the plain
  // names below it.
  std::error_code ec;
  // Counts the leading components that exist. For "/data/a/b/m.onnx" with only "/data" present, it
  // falls from 4 to 2, leaving "a" and "b" to be made.
  std::size_t existing = parent_count;
  while (existing > 0 && !present(join(parts, existing))) --existing;
  // The loop never tests count 0, so the second condition covers a bare file name whose parent "."
  // cannot be reached.
  const bool parent_missing = existing < parent_count || !present(parent);
  fs::path prospective;
  if (parent_missing) {
    const fs::path ancestor = fs::canonical(join(parts, existing), ec);
    // The existing ancestor must already be inside a root, so directories are never created on the
    // way down to one.
    if (ec || !within_any(ancestor, roots)) return Err(traversal());
    prospective = ancestor;
    for (std::size_t i = existing; i < parent_count; ++i) {
      // A ".." below a directory that does not exist yet cannot be resolved against the disk, so
      // it is refused rather than guessed.
      if (!plain_name(parts[i])) return Err(traversal());
      prospective /= parts[i];
    }
  } else {
    prospective = fs::canonical(parent, ec);
    if (ec) return Err(MlError::io(ec));
  }
  // Runs before any mkdir, so a refused location or extension leaves no new directories behind.
  QV_TRY(check_target(prospective / file_name, roots, file_name));

  if (parent_missing) {
    fs::path made = join(parts, existing);
    for (std::size_t i = existing; i < parent_count; ++i) {
      made /= parts[i];
      // EEXIST is accepted because another process may create the same level first. Levels already
      // made stay in place if a later step fails.
      if (::mkdir(made.c_str(), 0777) != 0 && errno != EEXIST) {
        return Err(MlError::io(std::error_code(errno, std::generic_category())));
      }
    }
  }
  // Again on what is there now: a link swapped in meanwhile is caught.
  const fs::path canonical_parent = fs::canonical(parent, ec);
  if (ec) return Err(MlError::io(ec));
  const fs::path target = canonical_parent / file_name;
  QV_TRY(check_target(target, roots, file_name));

  // The caller's model is const, so the opset goes into a copy; the argument overrides whatever
  // the model's own metadata says.
  OnnxModel document = model;
  document.metadata.opset_version = opset_version;
  const std::string text = encode_onnx_model(document);
  // A failed write returns here, so the log line below appears only for completed exports.
  QV_TRY(write_file_durably(target, text));

  common::log::info("quorvel_ml::engine::onnx", "onnx_bridge.export_to_onnx",
                    {{"path", target.string()},
                     {"model", document.metadata.model_name},
                     {"opset", std::to_string(opset_version)},
                     {"nodes", std::to_string(nodes)},
                     {"bytes", std::to_string(text.size())}});
  // Returns the metadata as written, including the overriding opset version.
  return document.metadata;
}

Result<OnnxMetadata, MlError> export_artifact_to_onnx(const ModelArtifact& artifact, std::int64_t opset_version,
                                                      std::string_view output_path,
                                                      const std::vector<std::string>& allowed_roots) {
  return export_to_onnx(onnx_model_of_artifact(artifact, opset_version), opset_version, output_path, allowed_roots);
}

}  // namespace quorvel::ml::engine
