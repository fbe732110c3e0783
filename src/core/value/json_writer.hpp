// Writing JSON from Value.
//
// Writing has no whitespace, writes maps in key order, non-finite floats as
// null, bytes as padded standard Base64, and integral floats with a decimal
// point (1.0) so they read back as floats. All functions are reentrant.
#pragma once

#include <string>
#include <string_view>

#include "core/value/value.hpp"

namespace quorvel::core::json {

void write(std::string& out, const Value& value);
void write(std::string& out, const ValueMap& map);
std::string write(const Value& value);
std::string write(const ValueMap& map);
// Appends `text` as a quoted JSON string with the standard escapes.
void write_string(std::string& out, std::string_view text);
// Appends the shortest text that reads back to the same finite float, keeping
// a decimal point or exponent for integral floats; non-finite writes null.
void write_float(std::string& out, double d);
// The same with a positive exponent's sign written too (1e+300, not 1e300),
// for the record forms that spell it so.
void write_float_signed_exponent(std::string& out, double d);

// The parsed-document form of a value: what write() then read() would give
// (non-finite floats become Null, Bytes become their Base64 String).
Value to_document(const Value& value);

}  // namespace quorvel::core::json
