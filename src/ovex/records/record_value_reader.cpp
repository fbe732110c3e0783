/*
 * Converts values of an already parsed JsonValue tree into the same leaf types that the Reader
 * functions take from text. With no text position at hand, failures are messages alone. The as_
 * accessors give a null pointer for another kind, which the functions use to choose a conversion
 * or to build an "invalid type" message through found_text. Hexadecimal digests and algorithm
 * tokens go through the checks shared with the text reader, so their messages agree.
 */
#include "ovex/records/record_value_reader.hpp"

#include "common/quote.hpp"
#include "common/uuid.hpp"
#include "core/value/json_writer.hpp"

namespace quorvel::ovex::records {

// Scalars are shown with their content, while arrays and objects are named by kind only, which
// keeps messages short however large the value is.
std::string found_text(const JsonValue& v) {
  using Kind = JsonValue::Kind;
  switch (v.kind()) {
    case Kind::Null: return "null";
    case Kind::Bool: return *v.as_bool() ? "boolean `true`" : "boolean `false`";
    case Kind::Unsigned: return "integer `" + std::to_string(*v.as_unsigned()) + "`";
    case Kind::Negative: return "integer `" + std::to_string(*v.as_negative()) + "`";
    case Kind::Double: {
      std::string out = "floating point `";
      // Goes through the JSON writer, so the number in the message is spelled as it would be in
      // written JSON.
      core::json::write_float(out, *v.as_double());
      out += '`';
      return out;
    }
    case Kind::String: return "string " + common::quoted(*v.as_string());
    case Kind::Array: return "sequence";
    case Kind::Object: return "map";
  }
  return "value";
}

// For a value of the wrong kind, as in "invalid type: boolean `true`, expected a string".
std::string invalid_type_text(const JsonValue& v, std::string_view expected) {
  return "invalid type: " + found_text(v) + ", expected " + std::string(expected);
}

// For a value of the right kind but out of range, as in "invalid value: integer `300`, expected
// u8".
std::string invalid_value_text(const JsonValue& v, std::string_view expected) {
  return "invalid value: " + found_text(v) + ", expected " + std::string(expected);
}

Result<void, ValueReadError> read_value_text(const JsonValue& v, std::string& out, Form form) {
  const std::string* text = v.as_string();
  if (form == Form::Uuid) {
    if (text == nullptr) return Err(invalid_type_text(v, "a formatted UUID string"));
    auto uuid = common::parse_uuid(*text);
    if (!uuid) return Err("UUID parsing failed: " + std::move(uuid).error());
    out = std::move(*uuid);
    return {};
  }
  if (text == nullptr) return Err(invalid_type_text(v, "a string"));
  // Runs before the assignment, so a refused token leaves out unchanged.
  if (form == Form::AlgorithmId) QV_TRY(check_algorithm_token(*text));
  out = *text;
  return {};
}

// max is inclusive: with 255, the value 255 passes and 256 is an invalid value. A negative integer
// is also an invalid value, but a Double is an invalid type even when it is whole.
Result<std::uint64_t, ValueReadError> read_value_unsigned(const JsonValue& v, std::uint64_t max,
                                                          std::string_view expected) {
  if (const std::uint64_t* n = v.as_unsigned()) {
    if (*n > max) return Err(invalid_value_text(v, expected));
    return *n;
  }
  if (v.as_negative() != nullptr) return Err(invalid_value_text(v, expected));
  return Err(invalid_type_text(v, expected));
}

Result<void, ValueReadError> read_value_float(const JsonValue& v, double& out) {
  if (const double* d = v.as_double()) {
    out = *d;
  } else if (const std::uint64_t* u = v.as_unsigned()) {
    // Unsigned and negative integers are separate kinds, so both need a branch. Large ones may
    // lose low digits in the conversion.
    out = static_cast<double>(*u);
  } else if (const std::int64_t* n = v.as_negative()) {
    out = static_cast<double>(*n);
  } else {
    return Err(invalid_type_text(v, "f64"));
  }
  return {};
}

Result<void, ValueReadError> read_value_date_time(const JsonValue& v, common::time::UtcDateTime& out) {
  const std::string* text = v.as_string();
  if (text == nullptr) return Err(invalid_type_text(v, "an RFC 3339 formatted date and time string"));
  QV_TRY_ASSIGN(out, common::time::UtcDateTime::parse_rfc3339(*text, {.accept_utc_zone = true}));
  return {};
}

// A failure partway through an array leaves the earlier elements already written to out, so
// callers must not use out after an error.
Result<void, ValueReadError> read_value_digest(const JsonValue& v, Digest& out, Form form) {
  if (form == Form::Hex) {
    const std::string* text = v.as_string();
    if (text == nullptr) return Err(invalid_type_text(v, "a string"));
    QV_TRY_ASSIGN(out, decode_hex_digest(*text));
    return {};
  }
  if (form != Form::Natural) return Err(std::string("no reader for this digest form"));
  static constexpr std::string_view kExpecting = "an array of length 32";
  const JsonValue::Array* elements = v.as_array();
  if (elements == nullptr) return Err(invalid_type_text(v, kExpecting));
  for (std::size_t i = 0; i < out.size(); ++i) {
    // Tested before the element is indexed, which keeps the access below in bounds for short and
    // empty arrays.
    if (i == elements->size()) return Err("invalid length " + std::to_string(i) + ", expected " + std::string(kExpecting));
    // The limit of 255 makes the narrowing cast below lossless.
    QV_TRY_ASSIGN(std::uint64_t byte, read_value_unsigned((*elements)[i], 255, "u8"));
    out[i] = static_cast<std::uint8_t>(byte);
  }
  // Checked last, so a bad element among the first 32 is reported ahead of the surplus.
  if (elements->size() > out.size()) return Err(core::json::too_many_elements(elements->size()));
  return {};
}

Result<void, ValueReadError> read_value_signature(const JsonValue& v, Signature& out) {
  const std::string* text = v.as_string();
  if (text == nullptr) return Err(invalid_type_text(v, "a string"));
  QV_TRY_ASSIGN(out, Signature::from_hex(*text));
  return {};
}

// The returned view and unit both point into v, which must outlive them. unit stays null for a
// plain string; for a one-key object it is the value under the key, which is not checked here, so
// the caller has to see that it is null in the JSON sense.
Result<std::string_view, ValueReadError> read_value_spelling(const JsonValue& v, const JsonValue*& unit) {
  unit = nullptr;
  if (const std::string* text = v.as_string()) return std::string_view(*text);
  if (const JsonValue::Object* entries = v.as_object()) {
    // An empty object is refused here too, so begin() below has an entry to refer to.
    if (entries->size() != 1) return Err(std::string("invalid value: map, expected map with a single key"));
    unit = &entries->begin()->second;
    return std::string_view(entries->begin()->first);
  }
  return Err(invalid_type_text(v, "string or map"));
}

}  // namespace quorvel::ovex::records
