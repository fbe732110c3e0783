// The debug rendering of a value: the variant name and, except for Null, its
// payload in parentheses: Null, Bool(true), Integer(5), Float(0.5),
// String("x"), Bytes([1, 2]), Array([Bool(true)]), Object({"k": Integer(1)}).
// Strings are quoted with \" \\ \t \r \n \0 escapes and other control
// characters as \u{hex}. It is the "got" text of invalid-input errors and of
// messages that show a value as it was given. Deep values render on an
// explicit work list, never recursing.
//
// The JSON style renders a value read from JSON text as its JSON kinds:
// Number(5) and Number(0.5) for both number variants, Array [..] and
// Object {"k": ..} with a blank before the bracket and no parentheses; the
// other variants as above. It is how a message payload shows its JSON fields.
//
// Pure and thread-safe.
#pragma once

#include <string>

#include "core/value/value.hpp"

namespace quorvel::core {

enum class DebugStyle { Variant, Json };

std::string value_debug_text(const Value& value, DebugStyle style = DebugStyle::Variant);

}  // namespace quorvel::core
