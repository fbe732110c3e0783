/*
 * Converts plug-in manifests between JSON and PluginManifest. For reading, read_object walks one
 * JSON object and calls back with the position of each known key; the record readers supply the
 * key table and a switch that stores the value. from_json runs them over the text and then checks
 * the contents. For writing, to_json and its helpers append to one string by hand. The key names
 * thus stand both in the tables and in the writers, and must agree.
 */
#include "plugin/plugin_manifest.hpp"

#include <array>

#include "core/value/json.hpp"
#include "core/value/json_record.hpp"

namespace quorvel::plugin {
namespace json = core::json;
namespace {

using Token = json::Reader::Token;
using JsonResult = Result<void, json::Error>;

// Reads an object whose keys are `fields`: unknown keys are skipped, a key
// given twice fails, and a missing key fails unless it is optional.
template <std::size_t N, class ReadField>
JsonResult read_object(json::Reader& r, std::string_view record, const std::array<std::string_view, N>& fields,
                       const std::array<bool, N>& optional, ReadField&& read_field) {
  if (r.peek() != Token::ObjectStart) return Err(r.invalid_type("struct " + std::string(record)));
  QV_TRY(r.begin_object());
  std::array<bool, N> seen{};
  for (;;) {
    QV_TRY_ASSIGN(std::optional<std::string> key, r.next_key());
    if (!key) break;
    std::size_t i = 0;
    while (i < N && fields[i] != *key) ++i;
    // The unknown value must still be consumed, or the next next_key call would start at it.
    // Unknown keys are not tracked, so repeating one is no error.
    if (i == N) {
      QV_TRY(r.skip_value());
      continue;
    }
    // Tested before the value is read, so a repeated key never overwrites the first value.
    if (seen[i]) return Err(json::duplicate_field(r, r.offset(), fields[i]));
    seen[i] = true;
    QV_TRY(read_field(i));
  }
  // Missing keys are reported in table order, so {} fails on the first required key. Optional ones
  // keep the default the record was built with.
  for (std::size_t i = 0; i < N; ++i) {
    if (!seen[i] && !optional[i]) return Err(r.error(json::missing_field(fields[i])));
  }
  return {};
}

// An explicit null is consumed and means the same as a missing key: no value.
JsonResult read_optional_u64(json::Reader& r, std::optional<std::uint64_t>& out) {
  if (r.peek() == Token::Null) {
    out.reset();
    return r.skip_value();
  }
  QV_TRY_ASSIGN(std::uint64_t v, json::read_u64(r));
  out = v;
  return {};
}

JsonResult read_bool_into(json::Reader& r, bool& out) {
  QV_TRY_ASSIGN(bool v, r.read_bool());
  out = v;
  return {};
}

// The case numbers are positions in kFields, and the flags mark by the same positions what may be
// missing; change all three together. Here required and description may be left out.
JsonResult read_param(json::Reader& r, PluginParamDef& out) {
  static constexpr std::array<std::string_view, 4> kFields = {"name", "param_type", "required", "description"};
  return read_object(r, "PluginParamDef", kFields, {false, false, true, true}, [&](std::size_t i) -> JsonResult {
    switch (i) {
      case 0:
        return json::read_string_into(r, out.name);
      case 1:
        return json::read_string_into(r, out.param_type);
      case 2:
        return read_bool_into(r, out.required);
      default:
        return json::read_optional_string_into(r, out.description);
    }
  });
}

// A parameter joins the list only once fully read, so a failure adds no half-filled entry.
JsonResult read_params(json::Reader& r, std::vector<PluginParamDef>& out) {
  return json::read_sequence(r, [&]() -> JsonResult {
    PluginParamDef param;
    QV_TRY(read_param(r, param));
    out.push_back(std::move(param));
    return {};
  });
}

// Every key is optional, so {} is valid and grants nothing.
JsonResult read_capabilities(json::Reader& r, WasiCapabilities& out) {
  static constexpr std::array<std::string_view, 4> kFields = {"filesystem", "network", "env_vars", "clock"};
  return read_object(r, "WasiCapabilities", kFields, {true, true, true, true}, [&](std::size_t i) -> JsonResult {
    switch (i) {
      case 0:
        return read_bool_into(r, out.filesystem);
      case 1:
        return read_bool_into(r, out.network);
      case 2:
        return json::read_sequence(r, [&]() -> JsonResult {
          QV_TRY_ASSIGN(std::string name, r.read_string());
          out.env_vars.push_back(std::move(name));
          return {};
        });
      default:
        return read_bool_into(r, out.clock);
    }
  });
}

JsonResult read_manifest(json::Reader& r, PluginManifest& out) {
  static constexpr std::array<std::string_view, 9> kFields = {
      "name",   "version",    "description",        "abi_version", "inputs",
      "outputs", "memory_limit_bytes", "fuel_limit", "wasi_capabilities"};
  // Paired by position with kFields: the last three, the two limits and the capabilities, may be
  // missing. inputs and outputs must be present, though [] will do.
  static constexpr std::array<bool, 9> kOptional = {false, false, false, false, false, false, true, true, true};
  return read_object(r, "PluginManifest", kFields, kOptional, [&](std::size_t i) -> JsonResult {
    switch (i) {
      case 0:
        return json::read_string_into(r, out.name);
      case 1:
        return json::read_string_into(r, out.version);
      case 2:
        return json::read_string_into(r, out.description);
      case 3: {
        // The value is only stored here; from_json compares it, so that a wrong version is an
        // AbiMismatch and not a JSON error.
        QV_TRY_ASSIGN(std::uint32_t v, json::read_u32(r));
        out.abi_version = v;
        return {};
      }
      case 4:
        return read_params(r, out.inputs);
      case 5:
        return read_params(r, out.outputs);
      case 6:
        return read_optional_u64(r, out.memory_limit_bytes);
      case 7:
        return read_optional_u64(r, out.fuel_limit);
      default:
        return read_capabilities(r, out.wasi_capabilities);
    }
  });
}

// null is written for no value, which read_optional_u64 reads back as none.
void write_optional_u64(std::string& out, const std::optional<std::uint64_t>& v) {
  out += v ? std::to_string(*v) : "null";
}

void write_bool(std::string& out, bool v) { out += v ? "true" : "false"; }

void write_params(std::string& out, const std::vector<PluginParamDef>& params) {
  out.push_back('[');
  for (std::size_t i = 0; i < params.size(); ++i) {
    const PluginParamDef& p = params[i];
    if (i > 0) out.push_back(',');
    out += "{\"name\":";
    json::write_string(out, p.name);
    out += ",\"param_type\":";
    json::write_string(out, p.param_type);
    out += ",\"required\":";
    write_bool(out, p.required);
    out += ",\"description\":";
    if (p.description) {
      json::write_string(out, *p.description);
    } else {
      out += "null";
    }
    out.push_back('}');
  }
  out.push_back(']');
}

}  // namespace

Result<PluginManifest, PluginError> PluginManifest::from_json(std::string_view text) {
  auto read = json::read_document<PluginManifest>(text, read_manifest);
  if (!read) {
    return Err(PluginError(PluginError::Kind::Manifest, "invalid manifest JSON: " + read.error().to_string()));
  }
  PluginManifest manifest = std::move(read).value();
  // Only emptiness is tested: a name of one space passes. An empty name is reported even if the
  // ABI version is wrong too.
  if (manifest.name.empty()) return Err(PluginError(PluginError::Kind::Manifest, "manifest 'name' must not be empty"));
  if (manifest.version.empty()) {
    return Err(PluginError(PluginError::Kind::Manifest, "manifest 'version' must not be empty"));
  }
  // Equality, so both older and newer versions are refused.
  if (manifest.abi_version != kAbiVersion) {
    return Err(PluginError(PluginError::Kind::AbiMismatch, "plugin ABI version " +
                                                               std::to_string(manifest.abi_version) +
                                                               " does not match host version " +
                                                               std::to_string(kAbiVersion)));
  }
  return manifest;
}

// A key spelled differently from the reader's table would be skipped as unknown on reading: a
// required one then counts as missing, an optional one is silently lost.
std::string PluginManifest::to_json() const {
  std::string out = "{\"name\":";
  json::write_string(out, name);
  out += ",\"version\":";
  json::write_string(out, version);
  out += ",\"description\":";
  json::write_string(out, description);
  out += ",\"abi_version\":";
  out += std::to_string(abi_version);
  out += ",\"inputs\":";
  write_params(out, inputs);
  out += ",\"outputs\":";
  write_params(out, outputs);
  out += ",\"memory_limit_bytes\":";
  write_optional_u64(out, memory_limit_bytes);
  out += ",\"fuel_limit\":";
  write_optional_u64(out, fuel_limit);
  out += ",\"wasi_capabilities\":{\"filesystem\":";
  write_bool(out, wasi_capabilities.filesystem);
  out += ",\"network\":";
  write_bool(out, wasi_capabilities.network);
  out += ",\"env_vars\":[";
  for (std::size_t i = 0; i < wasi_capabilities.env_vars.size(); ++i) {
    if (i > 0) out.push_back(',');
    json::write_string(out, wasi_capabilities.env_vars[i]);
  }
  out += "],\"clock\":";
  write_bool(out, wasi_capabilities.clock);
  // Closes wasi_capabilities, then the manifest.
  out += "}}";
  return out;
}

}  // namespace quorvel::plugin
