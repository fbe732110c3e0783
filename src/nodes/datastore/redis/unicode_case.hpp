// Unicode default case mappings (ICU, root locale, full mappings: one
// character may become several, "ß" upper-cases to "SS"). ASCII text takes a
// byte loop, which gives the same result without building ICU strings.
// Invalid UTF-8 sequences become U+FFFD. Pure and thread-safe.
#pragma once

#include <string>
#include <string_view>

namespace quorvel::nodes::redis {

std::string unicode_upper(std::string_view text);
std::string unicode_lower(std::string_view text);

}  // namespace quorvel::nodes::redis
