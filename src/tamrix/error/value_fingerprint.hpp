// The stand-in the LLM and agent layers print for a value they must not
// echo (a model id, a preset or variable name, a spliced value, an
// identifier refused by a grammar): eight lower-case hexadecimal digits,
// zero-padded, of the low 32 bits of FNV-1a 64 over the value's bytes.
//
//   value_fingerprint("")  -> "84222325"
//
// For correlation only: anyone who can guess the value can confirm it.
// Pure and thread-safe.
#pragma once

#include <string>
#include <string_view>

namespace quorvel::tamrix {

std::string value_fingerprint(std::string_view value);

}  // namespace quorvel::tamrix
