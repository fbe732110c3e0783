// Random version-4 UUIDs.
//
// Thread-safe: each thread draws from its own generator.
#pragma once

#include <string>

namespace quorvel::common {

// A fresh random version-4 UUID (RFC 4122 variant) in its 36-character
// hyphenated lowercase form, e.g. "3f2b8c1e-9a4d-4e7f-b2c6-1d0e5a7f9b3c".
std::string uuid_v4();

}  // namespace quorvel::common
