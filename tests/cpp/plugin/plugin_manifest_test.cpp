/*
 * Checks the manifest format from both ends: from_json turns text into a PluginManifest or a
 * PluginError, and to_json writes one back. The tests feed in short JSON strings or a manifest
 * built field by field, then compare fields, output text and error text. An absent limit stays
 * std::nullopt in its field, while the effective_* methods supply the default. Because output and
 * messages are compared literally, a change in key order, wording or a default value shows up here
 * as a failure.
 */
#include "plugin/plugin_manifest.hpp"

#include <gtest/gtest.h>

#include <string>

namespace quorvel::plugin {
namespace {

// Holds no optional key, so the first test sees pure defaults; one error case appends a character
// to it to get trailing text. The first test's expected output starts with the same keys in the
// same order, so edit both together.
constexpr const char* kMinimal =
    R"({"name":"resize","version":"0.1.0","description":"","abi_version":1,"inputs":[],"outputs":[]})";

TEST(PluginManifest, MissingOptionalKeysReadAsDefaultsAndWriteEveryKey) {
  auto manifest = PluginManifest::from_json(kMinimal);
  ASSERT_TRUE(manifest) << manifest.error().to_string();
  EXPECT_EQ(manifest->memory_limit_bytes, std::nullopt);
  EXPECT_EQ(manifest->fuel_limit, std::nullopt);
  EXPECT_EQ(manifest->wasi_capabilities, WasiCapabilities{});
  // 67,108,864 is 64 * 1024 * 1024, so the default is 64 MiB. The field itself stays empty, which
  // lets to_json write null below instead of the default.
  EXPECT_EQ(manifest->effective_memory_limit(), 67'108'864u);
  EXPECT_EQ(manifest->effective_fuel_limit(), 1'000'000'000u);
  EXPECT_EQ(manifest->to_json(),
            R"({"name":"resize","version":"0.1.0","description":"","abi_version":1,"inputs":[],"outputs":[],)"
            R"("memory_limit_bytes":null,"fuel_limit":null,)"
            R"("wasi_capabilities":{"filesystem":false,"network":false,"env_vars":[],"clock":false}})");
}

TEST(PluginManifest, FullManifestRoundTrips) {
  PluginManifest m;
  m.name = "image.resize";
  m.version = "1.2.3";
  m.description = "Resizes \"images\"";
  // Two inputs share the name "width"; the reader neither merges nor rejects them, and both must
  // survive the round trip.
  m.inputs = {{"width", "Integer", true, "pixels"}, {"width", "Integer", false, std::nullopt}};
  m.outputs = {{"image", "Object", false, std::nullopt}};
  m.memory_limit_bytes = 1024;
  // The largest unsigned 64-bit value, 2^64 - 1. A reader that went through a signed integer or a
  // double could not bring it back exactly.
  m.fuel_limit = 18446744073709551615ull;
  m.wasi_capabilities = {true, false, {"HOME", "TZ"}, true};
  const std::string text = m.to_json();
  auto back = PluginManifest::from_json(text);
  ASSERT_TRUE(back) << back.error().to_string();
  EXPECT_EQ(*back, m);
  // Equality alone would not show how defaults are written, so this pins false and null in the
  // text, with no key dropped.
  EXPECT_NE(text.find(R"({"name":"width","param_type":"Integer","required":false,"description":null})"),
            std::string::npos);
}

TEST(PluginManifest, ValidationAndReaderErrors) {
  struct Case {
    std::string json;
    PluginError::Kind kind;
    std::string message;  // whole text, or a prefix when ending in "..."
  };
  // Ends in a comma, so a case that starts with it supplies the remaining keys and the closing
  // brace.
  const std::string head = R"({"description":"","inputs":[],"outputs":[],)";
  // An abi_version of 0 or 2 parses and then fails the version check as AbiMismatch, while -1 and
  // 4294967296 (2^32, one past the largest unsigned 32-bit value) already fail in the reader as
  // Manifest. Column 68 in the missing abi_version case is the closing brace, the last of that
  // text's 68 characters.
  const Case cases[] = {
      {head + R"("name":"","version":"","abi_version":1})", PluginError::Kind::Manifest,
       "plugin manifest error: manifest 'name' must not be empty"},
      {head + R"("name":"n","version":"","abi_version":1})", PluginError::Kind::Manifest,
       "plugin manifest error: manifest 'version' must not be empty"},
      {head + R"("name":"n","version":"1","abi_version":2})", PluginError::Kind::AbiMismatch,
       "plugin ABI mismatch: plugin ABI version 2 does not match host version 1"},
      {head + R"("name":"n","version":"1","abi_version":0})", PluginError::Kind::AbiMismatch,
       "plugin ABI mismatch: plugin ABI version 0 does not match host version 1"},
      {head + R"("name":"n","version":"1","abi_version":-1})", PluginError::Kind::Manifest,
       "plugin manifest error: invalid manifest JSON: invalid value: integer `-1`..."},
      {head + R"("name":"n","version":"1","abi_version":4294967296})", PluginError::Kind::Manifest,
       "plugin manifest error: invalid manifest JSON: invalid value: integer `4294967296`..."},
      {R"({"name":"n","version":"1","description":"","inputs":[],"outputs":[]})", PluginError::Kind::Manifest,
       "plugin manifest error: invalid manifest JSON: missing field `abi_version` at line 1 column 68"},
      {R"({"name":"n","version":"1","abi_version":1,"inputs":[],"outputs":[]})", PluginError::Kind::Manifest,
       "plugin manifest error: invalid manifest JSON: missing field `description`..."},
      {head + R"("name":"n","name":"m","version":"1","abi_version":1})", PluginError::Kind::Manifest,
       "plugin manifest error: invalid manifest JSON: duplicate field `name`..."},
      {R"({"name":"n","version":"1","description":"","abi_version":1,"inputs":[{"name":"x"}],"outputs":[]})",
       PluginError::Kind::Manifest, "plugin manifest error: invalid manifest JSON: missing field `param_type`..."},
      {std::string(kMinimal) + "x", PluginError::Kind::Manifest,
       "plugin manifest error: invalid manifest JSON: trailing characters..."},
      {"[]", PluginError::Kind::Manifest,
       "plugin manifest error: invalid manifest JSON: invalid type: sequence, expected struct PluginManifest..."},
  };
  for (const Case& c : cases) {
    auto result = PluginManifest::from_json(c.json);
    // An ASSERT leaves the whole test, so error() is not called on a successful result and later
    // cases do not run.
    ASSERT_FALSE(result) << c.json;
    EXPECT_EQ(result.error().kind(), c.kind) << c.json;
    const std::string text = result.error().to_string();
    // Drops the three dots before comparing, so whatever follows the prefix is not pinned.
    if (c.message.ends_with("...")) {
      EXPECT_TRUE(text.starts_with(c.message.substr(0, c.message.size() - 3))) << text;
    } else {
      EXPECT_EQ(text, c.message);
    }
  }
}

TEST(PluginManifest, LenientWhereTheFormatAllows) {
  // Blanks are not empty; unknown keys are ignored; "required" defaults to
  // false; null limits are absent.
  auto m = PluginManifest::from_json(
      R"({"name":" ","version":"1","description":"","abi_version":1,"extra":{"a":[1]},)"
      R"("inputs":[{"name":"x","param_type":"Whatever","description":null}],"outputs":[],)"
      R"("memory_limit_bytes":null,"fuel_limit":5,"wasi_capabilities":{"network":true}})");
  ASSERT_TRUE(m) << m.error().to_string();
  EXPECT_EQ(m->name, " ");
  ASSERT_EQ(m->inputs.size(), 1u);
  EXPECT_FALSE(m->inputs[0].required);
  EXPECT_EQ(m->inputs[0].description, std::nullopt);
  EXPECT_EQ(m->memory_limit_bytes, std::nullopt);
  EXPECT_EQ(m->fuel_limit, 5u);
  EXPECT_TRUE(m->wasi_capabilities.network);
  // The object names network alone; a flag it leaves out falls back to false instead of causing a
  // missing field error.
  EXPECT_FALSE(m->wasi_capabilities.filesystem);
}

TEST(PluginError, EveryKindHasItsText) {
  // The text is a fixed lead for the kind, then a colon and the detail given to the constructor;
  // kind_name gives the bare kind.
  EXPECT_EQ(PluginError(PluginError::Kind::Timeout, "x").to_string(), "plugin fuel exhausted (timeout): x");
  EXPECT_EQ(PluginError(PluginError::Kind::MissingExport, "run").to_string(), "missing required WASM export: run");
  EXPECT_EQ(PluginError(PluginError::Kind::Io, "No such file").to_string(), "plugin I/O error: No such file");
  EXPECT_EQ(PluginError(PluginError::Kind::Memory, "y").kind_name(), "Memory");
}

}  // namespace
}  // namespace quorvel::plugin
