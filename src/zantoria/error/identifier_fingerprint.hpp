// The stand-in for an identifier a message must not echo (a refused column
// name, a statement text): "len=" and its byte length, then "+h=" and eight
// lowercase hexadecimal digits of the low 32 bits of SipHash-1-3 (both keys
// zero) over its bytes followed by one 0xFF byte.
//
// Pure and thread-safe.
#pragma once

#include <string>
#include <string_view>

namespace quorvel::zantoria {

std::string identifier_fingerprint(std::string_view text);

}  // namespace quorvel::zantoria
