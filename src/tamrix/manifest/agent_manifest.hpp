// Agent and application manifests: small TOML documents that declare an
// agent for packaging and discovery (identity, the module and class that
// implement it, capabilities, tools, models, governance limits) or a
// multi-agent application and its agents.
//
//   auto m = AgentManifest::from_toml_str("name = \"scout\"\nversion = \"1\"\n"
//                                         "module = \"pkg.scout\"\nclass_name = \"Scout\"\n");
//   m->to_toml();          // the four keys, then three empty arrays
//   m->to_agent_card();    // metadata "version", "module", "class_name"
//
// Reading: keys are matched case-sensitively and walked in document order;
// unknown keys (top level and inside `governance`) are skipped whatever
// they hold; the first value of the wrong TOML type fails with the key
// path; required fields are checked after the walk in field order
// ("missing field `module`"); strings are kept untrimmed. Validation then
// requires the required texts to be non-empty after trimming white space.
// Writing puts keys in field order, leaves absent optionals out, always
// writes the list fields (one entry a line from two entries), and writes `governance` as a table after the top
// level keys; a budget above 9223372036854775807 (the largest TOML
// integer) cannot be written. What is written reads back equal, also with
// Python's tomllib.
//
// Errors (ManifestError): InvalidToml "invalid TOML: <reader's text>",
// Validation "validation failed: 'name' must not be empty" (and the other
// fields), Io "I/O error reading manifest: <OS text>", Serialization "TOML
// serialization failed: out-of-range value for u64 type".
//
// Plain values; every function is reentrant.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error_skeleton.hpp"
#include "common/result.hpp"
#include "tamrix/a2a/agent_registry.hpp"

namespace quorvel::tamrix {

struct ManifestErrorKinds {
  enum class Kind : std::uint8_t { InvalidToml, Validation, Io, Serialization };
  static constexpr common::KindText<Kind> kTexts[] = {
      {Kind::InvalidToml, "InvalidToml", "invalid TOML: "},
      {Kind::Validation, "Validation", "validation failed: "},
      {Kind::Io, "Io", "I/O error reading manifest: "},
      {Kind::Serialization, "Serialization", "TOML serialization failed: "},
  };
};

class ManifestError : public common::MessageError<ManifestErrorKinds> {
 public:
  static ManifestError invalid_toml(std::string text) { return ManifestError(Kind::InvalidToml, std::move(text)); }
  static ManifestError validation(std::string text) { return ManifestError(Kind::Validation, std::move(text)); }
  static ManifestError io(std::string text) { return ManifestError(Kind::Io, std::move(text)); }
  static ManifestError serialization(std::string text) { return ManifestError(Kind::Serialization, std::move(text)); }
  // The carried text without the kind's prefix.
  using MessageError::message;

 private:
  using MessageError::MessageError;
};

struct GovernanceSection {
  std::optional<std::string> posture;
  std::optional<std::string> constraints;
  std::optional<std::uint64_t> max_budget_microdollars;
  friend bool operator==(const GovernanceSection&, const GovernanceSection&) = default;
};

struct AgentManifest {
  std::string name;
  std::string version;
  std::string module;
  std::string class_name;
  std::optional<std::string> description;
  std::vector<std::string> capabilities;
  std::vector<std::string> tools;
  std::vector<std::string> models;
  std::optional<GovernanceSection> governance;

  // Parses and validates; InvalidToml or Validation.
  static Result<AgentManifest, ManifestError> from_toml_str(std::string_view text);
  // Reads the whole file (Io, also for text that is not UTF-8), then as from_toml_str.
  static Result<AgentManifest, ManifestError> from_toml_file(const std::string& path);
  // `name`, `version`, `module`, `class_name` non-empty after trimming, in
  // that order; the first failure as Validation.
  Result<void, ManifestError> validate() const;
  // The TOML text; Serialization for a budget above the TOML integer range.
  Result<std::string, ManifestError> to_toml() const;
  // A new card (fresh id) named after the manifest, carrying its
  // capabilities and its other fields as metadata. Cannot fail.
  AgentCard to_agent_card() const;

  friend bool operator==(const AgentManifest&, const AgentManifest&) = default;
};

struct AppManifest {
  std::string name;
  std::string version;
  std::optional<std::string> description;
  std::vector<std::string> agents;

  static Result<AppManifest, ManifestError> from_toml_str(std::string_view text);
  static Result<AppManifest, ManifestError> from_toml_file(const std::string& path);
  // `name`, then `version`, non-empty after trimming; agents are not examined.
  Result<void, ManifestError> validate() const;
  Result<std::string, ManifestError> to_toml() const;

  friend bool operator==(const AppManifest&, const AppManifest&) = default;
};

}  // namespace quorvel::tamrix
