// Validation of wire-shaped agent-to-agent payloads (JSON values, before any
// record is read from them), naming every violation at once, and the
// validated decoding that joins validation, the media-type key rule and the
// record readers.
//
//   auto ok = validate_a2a_message(value);   // Result<void, A2AError>
//   // {} -> "3 field violations": message.messageId, message.role,
//   //       message.parts, each "required field is missing"
//
// A violation is (field, description); the field is a path from the root
// name ("message", "artifact", "part"), members joined with '.', elements
// as [i]: "message.parts[0].text". Violations keep the order the checks
// find them in. A value that is not an object gives its one "must be a JSON
// object" violation and nothing more.
//
// Every A2AError made here has code -32602 (invalid parameters). A
// violation list gives the message "1 field violation" / "<n> field
// violations" and two details: ErrorInfo (reason "INVALID_PARAMS", domain
// kA2ADomain), then BadRequest with one fieldViolations entry each. A read
// failure after validation passed gives "message failed to deserialize:
// <reader text>" (or "part ...") with the ErrorInfo detail alone.
//
// Pure functions; any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "a2a/records.hpp"
#include "common/result.hpp"
#include "core/value/value.hpp"

namespace quorvel::a2a {

// The protocol's own domain name, carried by every ErrorInfo detail.
inline constexpr std::string_view kA2ADomain = "a2a-protocol.org";
inline constexpr int kInvalidParams = -32602;

struct Violation {
  std::string field;
  std::string description;
  friend bool operator==(const Violation&, const Violation&) = default;
};

// One detail of the standard error model: its type URL and its members
// (in JSON, an object with "@type" beside them).
struct ErrorDetail {
  std::string type_url;
  core::ValueMap members;
  core::Value to_json() const;
};

struct A2AError {
  int code = kInvalidParams;
  std::string message;
  std::vector<ErrorDetail> details;
  // The (field, description) pairs of every fieldViolations detail, in order;
  // a missing or non-string member reads as "".
  std::vector<Violation> violations() const;
};

// Appends the violations of one part at `path`.
void check_part(const core::Value& value, std::string_view path, std::vector<Violation>& violations);

Result<void, A2AError> validate_a2a_message(const core::Value& value);
// `path` is "part" for a part on its own.
Result<void, A2AError> validate_a2a_part(const core::Value& value, std::string_view path);
// Reports neither an empty `parts` nor a non-array one (only its elements,
// when it is an array, are checked), unlike the message validation.
Result<void, A2AError> validate_a2a_artifact(const core::Value& value);

// The error carrying a non-empty violation list.
A2AError field_violations_error(std::vector<Violation> violations);

// Validate, apply the media-type key rule to each part (on a copy), read.
Result<Message, A2AError> parse_message(const core::Value& value);
Result<Part, A2AError> parse_part(const core::Value& value);
// Validate, apply the media-type key rule to each part, read. A read
// failure is kept apart (the caller words it as a parse failure): the
// outer Err is a validation failure, the inner one a reader text.
Result<Result<Artifact, ReadError>, A2AError> parse_artifact(const core::Value& value);

}  // namespace quorvel::a2a
