// The manifest of a plug-in: a WebAssembly module that provides one node
// type. It names the node type, declares its parameters, and fixes the limits
// and sandbox grants the WebAssembly runtime is to apply.
//
// Records are plain values; only PluginManifest::from_json validates.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error_skeleton.hpp"
#include "common/result.hpp"

namespace quorvel::plugin {

// The plug-in ABI this host speaks.
inline constexpr std::uint32_t kAbiVersion = 1;
// Linear memory when a manifest sets no limit: 64 MiB.
inline constexpr std::uint64_t kDefaultMemoryLimit = 67'108'864;
// Fuel (instruction budget) when a manifest sets no limit.
inline constexpr std::uint64_t kDefaultFuelLimit = 1'000'000'000;

struct PluginErrorKinds {
  enum class Kind : std::uint8_t {
    Load,
    Instantiation,
    Execution,
    Serialization,
    Manifest,
    Memory,
    Timeout,
    MissingExport,
    AbiMismatch,
    Io,
  };
  // E.g. "plugin ABI mismatch: plugin ABI version 2 does not match host version 1".
  static constexpr quorvel::common::KindText<Kind> kTexts[] = {
      {Kind::Load, "Load", "plugin load failed: "},
      {Kind::Instantiation, "Instantiation", "plugin instantiation failed: "},
      {Kind::Execution, "Execution", "plugin execution failed: "},
      {Kind::Serialization, "Serialization", "plugin serialization error: "},
      {Kind::Manifest, "Manifest", "plugin manifest error: "},
      {Kind::Memory, "Memory", "plugin memory limit exceeded: "},
      {Kind::Timeout, "Timeout", "plugin fuel exhausted (timeout): "},
      {Kind::MissingExport, "MissingExport", "missing required WASM export: "},
      {Kind::AbiMismatch, "AbiMismatch", "plugin ABI mismatch: "},
      {Kind::Io, "Io", "plugin I/O error: "},
  };
};

class PluginError : public quorvel::common::MessageError<PluginErrorKinds> {
 public:
  // `detail` fills the kind's text; for Io it is the I/O error's own text.
  PluginError(Kind kind, std::string detail) : MessageError(kind, std::move(detail)) {}

  const std::string& detail() const noexcept { return message(); }
};

struct PluginParamDef {
  std::string name;
  std::string param_type;  // free text such as "String" or "Object"; not checked
  bool required = false;
  std::optional<std::string> description;

  friend bool operator==(const PluginParamDef&, const PluginParamDef&) = default;
};

// Sandbox grants; everything is off unless granted.
struct WasiCapabilities {
  bool filesystem = false;
  bool network = false;
  std::vector<std::string> env_vars;  // names the plug-in may read
  bool clock = false;

  friend bool operator==(const WasiCapabilities&, const WasiCapabilities&) = default;
};

struct PluginManifest {
  std::string name;
  std::string version;
  std::string description;
  std::uint32_t abi_version = kAbiVersion;
  std::vector<PluginParamDef> inputs;
  std::vector<PluginParamDef> outputs;
  std::optional<std::uint64_t> memory_limit_bytes;  // absent: kDefaultMemoryLimit
  std::optional<std::uint64_t> fuel_limit;          // absent: kDefaultFuelLimit
  WasiCapabilities wasi_capabilities;

  // Reads and validates a manifest. Errors, first failure wins:
  //   Manifest "invalid manifest JSON: <reader message>" (malformed JSON, a
  //     wrong type, a missing required key, a key given twice, trailing text);
  //   Manifest "manifest 'name' must not be empty";
  //   Manifest "manifest 'version' must not be empty";
  //   AbiMismatch "plugin ABI version N does not match host version 1".
  // Unknown keys are ignored.
  static Result<PluginManifest, PluginError> from_json(std::string_view text);

  // Compact JSON with every key, in declaration order; absent limits and
  // descriptions are null. Does not validate.
  std::string to_json() const;

  std::uint64_t effective_memory_limit() const noexcept { return memory_limit_bytes.value_or(kDefaultMemoryLimit); }
  std::uint64_t effective_fuel_limit() const noexcept { return fuel_limit.value_or(kDefaultFuelLimit); }

  friend bool operator==(const PluginManifest&, const PluginManifest&) = default;
};

}  // namespace quorvel::plugin
