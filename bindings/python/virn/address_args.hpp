// The address arguments of the governance area, checked one way wherever an
// address text or a VirnAddress comes in:
//
//   validate_dtr_address(param, text)   the shape check an address text
//                                       passes before it is parsed or looked up
//   arg_address_text(o, param, out)     a str argument, then that check
//
//   validate_dtr_address("role_address", "");  // "role_address: D/T/R address must not be empty"
//
// The shape check, the first failing step deciding: empty; a NUL character
// (the shared NUL check, which therefore wins over the length); more than
// 1024 bytes of UTF-8 ("input exceeds 1024-char limit (len=N)"); a
// character other than A-Z a-z 0-9 _ : . / - (any non-ASCII character
// included). Every message begins with the parameter name the caller
// gives, which is not always the Python parameter's own (VirnAddress.parse
// checks its `s` as "address"). The D/T/R grammar itself is the address
// parser's (governance/address.hpp); nothing here parses.
//
// validate_dtr_address is pure; arg_address_text needs the interpreter lock
// and raises TypeError (not a str) or ValueError (the refusal).
#pragma once

#include <Python.h>

#include <optional>
#include <string>
#include <string_view>

namespace quorvel::python::virn {

// The refusal's message, or nullopt when the text passes.
std::optional<std::string> validate_dtr_address(std::string_view param, std::string_view text);

// `o` as a str that passes the check under `check_name` (the parameter's
// own name when null); conversion errors carry the note for `param`.
bool arg_address_text(PyObject* o, const char* param, std::string_view& out, const char* check_name = nullptr);

}  // namespace quorvel::python::virn
