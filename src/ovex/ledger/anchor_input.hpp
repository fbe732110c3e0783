// AnchorInput: the ten fields an audit anchor, a ledger entry, a metering
// rollup and a tiered-audit record are hashed over, and their one
// pre-image (canonical_form):
//
//   anchor_id:sequence:previous_hash:agent_id:action:verification_level:
//   envelope_id:result:timestamp[:metadata]
//
// joined without spaces, the sequence in decimal, and ":" plus the
// metadata's JSON only when the metadata is an object (null adds
// nothing). The metadata is written as canonical::write_anchor_json writes
// it (keys in byte order at every depth, non-ASCII as \u escapes, U+007F
// raw, doubles as core's codec writes them). Every hash of these records
// goes through canonical_form so that two of them never disagree.
//
//   AnchorInput in{.anchor_id = "a", .sequence = 7, ..., .metadata = obj};
//   auto text = AnchorInput::canonical_form("v1", in);   // "a:7:...:{...}"
//   // metadata 3 -> "vector v1: metadata must be null or a JSON object,
//   //                found number"
//
// Plain values; pure functions.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "common/error_skeleton.hpp"
#include "common/result.hpp"
#include "ovex/canonical.hpp"

namespace quorvel::ovex::ledger {

using canonical::JsonValue;

struct AnchorInputErrorKinds {
  enum class Kind : std::uint8_t { JsonParse, MetadataNotObject, Unwritable };
  // JSON text given for the metadata could not be read.
  struct JsonParse {
    std::string detail{};
    friend bool operator==(const JsonParse&, const JsonParse&) = default;
  };
  struct MetadataNotObject {
    std::string label{};
    std::string kind{};  // "boolean", "number", "string" or "array"
    friend bool operator==(const MetadataNotObject&, const MetadataNotObject&) = default;
  };
  // The metadata holds a text that is not UTF-8 or nests past the writer's
  // depth.
  struct Unwritable {
    std::string detail{};
    friend bool operator==(const Unwritable&, const Unwritable&) = default;
  };
  using Detail = std::variant<JsonParse, MetadataNotObject, Unwritable>;
  static constexpr std::string_view kKindNames[] = {"JsonParse", "MetadataNotObject", "Unwritable"};
};

// "conformance vector JSON parse error: {detail}", "vector {label}:
// metadata must be null or a JSON object, found {kind}", "anchor metadata
// cannot be written: {detail}".
class AnchorInputError : public common::ErrorBase<AnchorInputErrorKinds> {
 public:
  template <class Payload>
    requires std::is_constructible_v<Detail, Payload&&>
  AnchorInputError(Payload&& payload) : ErrorBase(Detail(std::forward<Payload>(payload))) {}
  std::string message() const;
  std::string to_string() const { return message(); }
};

struct AnchorInput {
  std::string anchor_id;
  std::uint64_t sequence = 0;
  std::string previous_hash;
  std::string agent_id;
  std::string action;
  std::string verification_level;
  std::string envelope_id;
  std::string result;
  std::string timestamp;
  JsonValue metadata;  // null or an object

  // The pre-image above; `label` only names the input in the error.
  static Result<std::string, AnchorInputError> canonical_form(std::string_view label, const AnchorInput& input);
  // Appends the pre-image to `out` (which then holds a partial text on
  // failure), for callers hashing many inputs with one buffer.
  static Result<void, AnchorInputError> append_canonical_form(std::string_view label, const AnchorInput& input,
                                                              std::string& out);
};

// Metadata read from JSON text; a reading failure is JsonParse.
Result<JsonValue, AnchorInputError> parse_anchor_metadata(std::string_view json_text);

// The JSON kind names the error uses ("null", "boolean", "number",
// "string", "array", "object").
std::string_view json_kind_name(const JsonValue& value) noexcept;

}  // namespace quorvel::ovex::ledger
