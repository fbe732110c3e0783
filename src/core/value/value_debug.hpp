// The debug rendering of a value: the variant name and, except for Null, its
// payload in parentheses: Null, Bool(true), Integer(5), Float(0.5),
// String("x"), Bytes([1, 2]), Array([Bool(true)]), Object({"k": Integer(1)}).
// Strings are quoted with \" \\ \t \r \n \0 escapes and other control
// characters as \u{hex}. It is the "got" text of invalid-input errors and of
// messages that show a value as it was given. Deep values render on an
// explicit work list, never recursing.
//
// Pure and thread-safe.
#pragma once

#include <string>

#include "core/value/value.hpp"

namespace quorvel::core {

std::string value_debug_text(const Value& value);

}  // namespace quorvel::core
