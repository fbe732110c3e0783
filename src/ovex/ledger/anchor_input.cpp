/*
 * Builds the colon-separated text of an anchor and parses the JSON metadata that may end it.
 * Metadata must be null or an object, which is checked when the text is built and not when the
 * metadata is parsed. Failures from the JSON reader and writer are rewrapped as AnchorInputError,
 * keeping their text.
 */
#include "ovex/ledger/anchor_input.hpp"

#include <charconv>

#include "common/overloaded.hpp"

namespace quorvel::ovex::ledger {

std::string AnchorInputError::message() const {
  return std::visit(common::Overloaded{
                        [](const JsonParse& p) { return "conformance vector JSON parse error: " + p.detail; },
                        [](const MetadataNotObject& p) {
                          return "vector " + p.label + ": metadata must be null or a JSON object, found " + p.kind;
                        },
                        [](const Unwritable& p) { return "anchor metadata cannot be written: " + p.detail; },
                    },
                    detail());
}

std::string_view json_kind_name(const JsonValue& value) noexcept {
  switch (value.kind()) {
    case JsonValue::Kind::Null: return "null";
    case JsonValue::Kind::Bool: return "boolean";
    // The three numeric storage kinds share one name because JSON itself has a single number type.
    case JsonValue::Kind::Unsigned:
    case JsonValue::Kind::Negative:
    case JsonValue::Kind::Double: return "number";
    case JsonValue::Kind::String: return "string";
    case JsonValue::Kind::Array: return "array";
    case JsonValue::Kind::Object: return "object";
  }
  return "null";
}

Result<void, AnchorInputError> AnchorInput::append_canonical_form(std::string_view label, const AnchorInput& in,
                                                                  std::string& out) {
  // Checked before the first append, so this refusal leaves out untouched. The label is used only
  // in this error and never enters the text.
  if (!in.metadata.is_null() && !in.metadata.as_object()) {
    return Err(AnchorInputError(
        AnchorInputError::MetadataNotObject{std::string(label), std::string(json_kind_name(in.metadata))}));
  }
  // A 64-bit integer needs at most 20 characters in decimal, sign included, so 24 suffice.
  char digits[24];
  const auto seq = std::to_chars(digits, digits + sizeof digits, in.sequence).ptr;
  // The extra 64 bytes cover the sequence digits and up to nine colons; metadata text may still
  // make the string grow.
  out.reserve(out.size() + in.anchor_id.size() + in.previous_hash.size() + in.agent_id.size() + in.action.size() +
              in.verification_level.size() + in.envelope_id.size() + in.result.size() + in.timestamp.size() + 64);
  out += in.anchor_id;
  out += ':';
  out.append(digits, seq);
  // The order of this list is part of the format; moving a field changes the text for the same
  // anchor.
  for (const std::string* field : {&in.previous_hash, &in.agent_id, &in.action, &in.verification_level,
                                   &in.envelope_id, &in.result, &in.timestamp}) {
    out += ':';
    out += *field;
  }
  // Null metadata adds nothing, not even a colon, so the text then ends with the timestamp.
  if (in.metadata.as_object()) {
    out += ':';
    auto written = canonical::write_anchor_json(in.metadata, out);
    // By now out already holds the fields, so a caller that appends to its own buffer must discard
    // them on this error. canonical_form does so by dropping its local string.
    if (!written) return Err(AnchorInputError(AnchorInputError::Unwritable{written.error().message()}));
  }
  return {};
}

Result<std::string, AnchorInputError> AnchorInput::canonical_form(std::string_view label, const AnchorInput& input) {
  std::string out;
  QV_TRY(append_canonical_form(label, input, out));
  return out;
}

// Any valid JSON is accepted here: "[1]" parses, and append_canonical_form later refuses it as
// "found array".
Result<JsonValue, AnchorInputError> parse_anchor_metadata(std::string_view json_text) {
  auto parsed = canonical::parse_json(json_text);
  if (!parsed) {
    // The reader's own text without the Serialization kind's prefix.
    const auto* s = parsed.error().get<OvexError::Serialization>();
    return Err(AnchorInputError(AnchorInputError::JsonParse{s ? s->value : parsed.error().message()}));
  }
  return std::move(*parsed);
}

}  // namespace quorvel::ovex::ledger
