// ONNX-style documents: the checks in their order, the document, the paths
// an export may and may not reach.
#include "ml/engine/onnx/onnx_export.hpp"

#include <unistd.h>

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "common/log.hpp"
#include "ml/engine/registry/registry.hpp"
#include "support/temp_dir.hpp"

namespace quorvel::ml::engine {
namespace {

namespace fs = std::filesystem;

// Opened in binary mode so that the size matches the bytes on disk. A file that can't be opened
// gives an empty string, which then fails the caller's comparison.
std::string read_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The four features turn up as the second input dimension, the shape [-1, 4], in the document
// test.
ModelArtifact four_features() {
  ModelArtifact a;
  a.algorithm_name = "ridge";
  a.metadata.n_features = 4;
  return a;
}

template <class R>
std::string error_of(const R& r) {
  return r ? std::string("<ok>") : r.error().to_string();
}

// Sorted, because directory iteration has no fixed order. The iterator does not follow directory
// links, so anything created through a link is listed under its real directory.
std::vector<std::string> entries(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(dir)) out.push_back(e.path().lexically_relative(dir).string());
  std::sort(out.begin(), out.end());
  return out;
}

TEST(OnnxExport, TheArtifactDocumentAndItsEvent) {
  testing::TempDir dir;
  // Installed before the export, since the event is logged during that call.
  auto capture = common::log::CaptureSink::install();
  const std::string out = dir.file("m.onnx");
  const auto meta = export_artifact_to_onnx(four_features(), 17, out, {dir.path()});
  ASSERT_TRUE(meta) << error_of(meta);
  EXPECT_EQ(*meta, (OnnxMetadata{"ridge", 1, "quorvel-ml", 17}));
  // Compared as a whole, so key order, the two-space indent and the absence of a final newline are
  // all fixed. Only the input width comes from the artifact; nodes and initializers stay empty.
  EXPECT_EQ(read_text(out),
            "{\n  \"graph\": {\n    \"nodes\": [],\n    \"inputs\": [\n      {\n        \"name\": \"X\",\n"
            "        \"elem_type\": \"DOUBLE\",\n        \"shape\": [\n          -1,\n          4\n        ]\n      }\n"
            "    ],\n    \"outputs\": [\n      {\n        \"name\": \"output\",\n        \"elem_type\": \"DOUBLE\",\n"
            "        \"shape\": [\n          -1,\n          1\n        ]\n      }\n    ],\n    \"initializers\": {}\n"
            "  },\n  \"metadata\": {\n    \"model_name\": \"ridge\",\n    \"model_version\": 1,\n"
            "    \"producer\": \"quorvel-ml\",\n    \"opset_version\": 17\n  }\n}");
  const auto events = capture->find("onnx_bridge.export_to_onnx");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].level, common::log::Level::Info);
  EXPECT_EQ(events[0].target, "quorvel_ml::engine::onnx");
  // Gathered by key so that the order of the fields in the event doesn't matter.
  std::map<std::string, std::string> fields;
  for (const auto& f : events[0].fields) fields[f.key] = f.value;
  // The event carries the resolved path, which can differ from the one passed in when the
  // temporary directory lies behind a link.
  EXPECT_EQ(fields["path"], fs::canonical(out).string());
  EXPECT_EQ(fields["model"], "ridge");
  EXPECT_EQ(fields["opset"], "17");
  EXPECT_EQ(fields["nodes"], "0");
  EXPECT_EQ(fields["bytes"], std::to_string(read_text(out).size()));
  // A refusal logs nothing.
  capture->clear();
  // Opset 0 is refused before anything is written, and with the earlier event cleared, any event
  // found now would come from this call.
  EXPECT_FALSE(export_artifact_to_onnx(four_features(), 0, out, {dir.path()}));
  EXPECT_TRUE(capture->find("onnx_bridge.export_to_onnx").empty());
}

TEST(OnnxExport, NodesAttributesAndNonFiniteFloats) {
  OnnxModel m;
  OnnxNode n;
  n.op_type = "Gemm";
  n.inputs = {"X", "W"};
  n.outputs = {"Y"};
  // Each attribute is written under a tag for the type it holds, such as "Float" or "Ints", so a
  // reader can tell the integers 1, 0 from floats.
  n.attributes["alpha"] = 0.1;
  n.attributes["nan"] = std::numeric_limits<double>::quiet_NaN();
  n.attributes["perm"] = std::vector<std::int64_t>{1, 0};
  n.attributes["scales"] = std::vector<double>{1.0, 1e-7};
  // The accented letter is written as it is; only the quote is escaped.
  n.attributes["mode"] = std::string("é\"");
  m.graph.nodes.push_back(n);
  // JSON has no NaN or infinity, so both become null, here and in the "nan" attribute. The encoder
  // does not refuse the model.
  m.graph.initializers["W"] = {{1.0, std::numeric_limits<double>::infinity()}, {2}};
  const std::string text = encode_onnx_model(m);
  for (const char* part : {"\"alpha\": {\n            \"Float\": 0.1\n          }", "\"Float\": null",
                           "\"Ints\": [\n              1,\n              0\n            ]", "\"Floats\": [",
                           "1e-7", "\"String\": \"é\\\"\"", "\"data\": [\n          1.0,\n          null\n        ]"}) {
    EXPECT_NE(text.find(part), std::string::npos) << part << "\n" << text;
  }
}

TEST(OnnxExport, ChecksRunInOrder) {
  testing::TempDir dir;
  const std::string root = dir.path();
  const std::vector<std::string> roots{root};
  // One node over the limit. Some rows combine this model with other faults, so the message that
  // comes back shows which check ran first.
  OnnxModel big;
  big.graph.nodes.resize(kOnnxMaxNodes + 1);
  OnnxModel at_limit;
  at_limit.graph.nodes.resize(kOnnxMaxNodes);
  OnnxModel heavy;
  // Neither array is over the limit alone: 33554432 and 33554433 values add up to 67108865, one
  // too many. The limit applies to the sum over all initializers.
  heavy.graph.initializers["a"].data.resize(kOnnxMaxInitializerValues / 2);
  heavy.graph.initializers["b"].data.resize(kOnnxMaxInitializerValues / 2 + 1);
  const OnnxModel plain = onnx_model_of_artifact(four_features(), 17);
  const std::string p = "invalid input: onnx export: ";
  struct Case {
    const OnnxModel* model;
    std::int64_t opset;
    // A std::string and not a C string, because one row's path holds a NUL byte and must keep its
    // full length.
    std::string path;
    std::vector<std::string> roots;
    std::string error;  // empty: succeeds
  };
  // The first rows stack faults: a bad opset is reported before an empty root list, that before
  // the node count, and the node count before a root that doesn't exist. Names are measured with
  // their suffix: 250 letters plus ".onnx" is 255 bytes and passes, 256 letters make 261 and fail.
  // The suffix is matched in any case, a bare ".onnx" doesn't count as having one, and one
  // existing root is enough even if another is missing.
  const Case cases[] = {
      {&big, 0, "/nowhere/x.json", {}, p + "opset_version must be > 0, got 0"},
      {&plain, -3, root + "/m.onnx", roots, p + "opset_version must be > 0, got -3"},
      {&big, 17, "/nowhere/x.json", {},
       p + "allowed_roots must contain at least one path (fail-closed; passing an empty allowlist would permit "
           "export anywhere on disk)"},
      {&big, 17, "/nowhere/x.json", {"/missing"}, p + "graph has 65537 nodes (limit 65536)"},
      {&heavy, 17, "/nowhere/x.json", {"/missing"}, p + "initializers contain 67108865 values (limit 67108864)"},
      {&plain, 17, root + "/" + std::string(256, 'a') + ".onnx", roots, p + "path component exceeds 255 bytes"},
      {&plain, 17, "/", roots, p + "missing filename"},
      {&plain, 17, "", roots, p + "missing filename"},
      {&plain, 17, root + "/x/..", roots, p + "missing filename"},
      {&plain, 17, root + "/m.onnx", {root + "/missing-a", root + "/missing-b"},
       p + "none of the allowed_roots could be canonicalized (do they exist?)"},
      {&plain, 17, root + "/m.json", roots, p + "output_path must end in .qmlx or .onnx"},
      {&plain, 17, root + "/m.onnx.bak", roots, p + "output_path must end in .qmlx or .onnx"},
      {&plain, 17, root + "/onnx", roots, p + "output_path must end in .qmlx or .onnx"},
      {&plain, 17, root + "/.onnx", roots, p + "output_path must end in .qmlx or .onnx"},
      {&plain, 17, root + std::string("/m\0.onnx", 8), roots, "I/O error: file name contained an unexpected NUL byte"},
      {&at_limit, 17, root + "/limit.onnx", roots, ""},
      {&plain, 17, root + "/" + std::string(250, 'b') + ".onnx", roots, ""},
      {&plain, 17, root + "/upper.ONNX", {root + "/missing", root}, ""},
      {&plain, 17, root + "/mixed.Qmlx", roots, ""},
      {&plain, 17, root + "/trailing.onnx/", roots, ""},
      {&plain, 17, root + "/./dot.onnx/.", roots, ""},
  };
  for (const Case& c : cases) {
    const auto r = export_to_onnx(*c.model, c.opset, c.path, c.roots);
    // The path is cut to 80 characters in the failure text because two rows have names of over
    // 250.
    EXPECT_EQ(r ? std::string() : r.error().to_string(), c.error) << c.path.substr(0, 80);
  }
  // A trailing slash or "/." is dropped, so these two exports made plain files with the names
  // before it.
  EXPECT_TRUE(fs::exists(root + "/trailing.onnx"));
  EXPECT_TRUE(fs::exists(root + "/dot.onnx"));
  EXPECT_TRUE(fs::exists(root + "/upper.ONNX"));
}

TEST(OnnxExport, PathsOutsideTheRootsAreRefusedAndMakeNothing) {
  testing::TempDir dir;
  const fs::path base = dir.path();
  // exp2 begins with the same letters as the allowed exp. Comparing the paths as plain text would
  // let exp2/m.onnx through; they have to be compared by component.
  fs::create_directories(base / "exp");
  fs::create_directories(base / "exp2");
  fs::create_directories(base / "other");
  // A link inside the root that leads out of it, so a path can look allowed and still end in
  // other.
  fs::create_symlink(base / "other", base / "exp" / "link");
  const std::vector<std::string> roots{(base / "exp").string()};
  const OnnxModel m = onnx_model_of_artifact(four_features(), 17);
  const std::string traversal =
      "invalid input: onnx export: output_path resolves outside the allowlist (path traversal blocked)";
  // The two paths with ".." climb out through directories that don't exist:
  // exp/sub/../../elsewhere comes to elsewhere, and exp/new/../../other to other. The last two
  // leave through the link, one of them with a directory still to be made.
  for (const fs::path& out : {base / "exp2" / "m.onnx", base / "new" / "deep" / "m.onnx",
                              base / "exp" / "sub" / ".." / ".." / "elsewhere" / "m.onnx",
                              base / "exp" / "new" / ".." / ".." / "other" / "m.onnx",
                              base / "exp" / "link" / "m.onnx", base / "exp" / "link" / "made" / "m.onnx"}) {
    EXPECT_EQ(error_of(export_to_onnx(m, 17, out.string(), roots)), traversal) << out;
  }
  // Refusal comes before any directory is created: there is no new, elsewhere or exp/sub, and no
  // other/made behind the link.
  EXPECT_EQ(entries(base), (std::vector<std::string>{"exp", "exp/link", "exp2", "other"}));

  // Inside: directly, and two new levels down.
  ASSERT_TRUE(export_to_onnx(m, 17, (base / "exp" / "m.onnx").string(), roots));
  // Missing parents inside the root are created, here both a and b.
  ASSERT_TRUE(export_to_onnx(m, 17, (base / "exp" / "a" / "b" / "m.qmlx").string(), roots));
  EXPECT_TRUE(fs::is_regular_file(base / "exp" / "a" / "b" / "m.qmlx"));
  // A relative path and root, from the working directory.
  const fs::path cwd = fs::current_path();
  // The working directory belongs to the whole process. It is put back before the assertion,
  // because a failed ASSERT returns at once and would leave later tests in this directory.
  fs::current_path(base);
  const auto relative = export_to_onnx(m, 17, "exp/rel.onnx", {"exp"});
  fs::current_path(cwd);
  ASSERT_TRUE(relative) << error_of(relative);
  EXPECT_TRUE(fs::exists(base / "exp" / "rel.onnx"));
}

// A link at the target's name, pointing outside the roots: the export lands
// inside and the file it pointed at is untouched.
TEST(OnnxExport, ALinkAtTheTargetNameIsReplacedNotWrittenThrough) {
  testing::TempDir dir;
  const fs::path base = dir.path();
  fs::create_directories(base / "exp");
  const fs::path outside = base / "precious.txt";
  {
    // The unnamed stream is destroyed at the end of the statement, so the text is on disk before
    // the export runs.
    std::ofstream(outside) << "keep me";
  }
  fs::create_symlink(outside, base / "exp" / "m.onnx");
  const auto r = export_artifact_to_onnx(four_features(), 17, (base / "exp" / "m.onnx").string(),
                                         {(base / "exp").string()});
  ASSERT_TRUE(r) << error_of(r);
  EXPECT_EQ(read_text(outside), "keep me");
  // The link itself has been replaced by a regular file, which is why the file it pointed at keeps
  // its text.
  EXPECT_FALSE(fs::is_symlink(base / "exp" / "m.onnx"));
  EXPECT_NE(read_text(base / "exp" / "m.onnx").find("\"producer\": \"quorvel-ml\""), std::string::npos);
  // Twice to one path: the second replaces the first.
  ASSERT_TRUE(export_artifact_to_onnx(four_features(), 9, (base / "exp" / "m.onnx").string(),
                                      {(base / "exp").string()}));
  // The first export wrote opset 17, so finding 9 proves that the second one took its place.
  EXPECT_NE(read_text(base / "exp" / "m.onnx").find("\"opset_version\": 9"), std::string::npos);
}

TEST(OnnxExport, TheRegistryExportsTheVersionItFetches) {
  testing::TempDir dir;
  ModelRegistry reg(std::make_unique<InMemoryModelRegistry>());
  ModelArtifact a = four_features();
  ASSERT_TRUE(reg.register_model("m", a));
  // The same object is changed after version 1 was registered. Version 1 must still export as
  // "ridge" below, so the registry can't be sharing it with the caller.
  a.algorithm_name = "lasso";
  a.metadata.n_features = 2;
  ASSERT_TRUE(reg.register_model("m", a));
  // With no version or opset given, the newest version and opset 17 are used. The call for m1.onnx
  // passes both, version 1 and opset 13.
  const auto latest = reg.export_to_onnx("m", dir.file("m.onnx"), {dir.path()});
  ASSERT_TRUE(latest) << error_of(latest);
  EXPECT_EQ(latest->model_name, "lasso");
  EXPECT_EQ(latest->opset_version, 17);
  const auto first = reg.export_to_onnx("m", dir.file("m1.onnx"), {dir.path()}, 1, 13);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->model_name, "ridge");
  EXPECT_EQ(error_of(reg.export_to_onnx("m", dir.file("x.onnx"), {dir.path()}, 7)),
            "invalid input: model 'm' version 7 not found");
  // The version is looked up first, so a failed lookup leaves no file behind.
  EXPECT_FALSE(fs::exists(dir.file("x.onnx")));
}

}  // namespace
}  // namespace quorvel::ml::engine
