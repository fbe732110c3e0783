// Percent-decoding of URL parts, one decoder for every reader of them.
// "%XY" with two hex digits (either case) is that byte. What else a text may
// hold is the caller's policy:
// - by default, as libpq and browsers read URLs, anything else ("+" and a
//   stray "%" included) stays as it is and decoding never fails;
// - `plus_is_space`: form encoding (a query string, a form body), "+" is a blank;
// - `refuse_broken_escape`: a "%" not followed by two hex digits makes the
//   whole text unreadable (nullopt), for parts whose meaning a guess would change.
// Pure and thread-safe.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quorvel::common {

struct PercentDecoding {
  bool plus_is_space = false;
  bool refuse_broken_escape = false;
};

// nullopt only under `refuse_broken_escape`.
std::optional<std::string> percent_decode(std::string_view text, PercentDecoding how = {});

}  // namespace quorvel::common
