// Unicode default full case mappings of a whole UTF-8 text (ICU, root
// locale): one character may become several ("ß" upper-cases to "SS"),
// and invalid UTF-8 sequences become U+FFFD. ASCII text takes a byte loop,
// which gives what ICU would. ICU's lengths are 32-bit, so a caller that
// may be handed text past 2147483647 bytes refuses it first; ICU would
// silently map only a part.
//
// Pure and thread-safe.
#pragma once

#include <string>
#include <string_view>

namespace quorvel::common {

std::string unicode_upper(std::string_view text);
std::string unicode_lower(std::string_view text);

}  // namespace quorvel::common
