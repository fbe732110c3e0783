// UTF-8 well-formedness, the one check every component uses.
#pragma once

#include <string_view>

namespace quorvel::common {

// True when `bytes` is well-formed UTF-8: no overlong forms, no surrogates,
// nothing above U+10FFFF, no cut sequence at the end. Pure, thread-safe.
bool is_valid_utf8(std::string_view bytes) noexcept;

}  // namespace quorvel::common
