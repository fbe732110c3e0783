// The text encoders of the security family. Pure and reentrant.
#pragma once

#include <string>
#include <string_view>

#include "common/html_escape.hpp"

namespace quorvel::nodes::security {

// & < > " ' as &amp; &lt; &gt; &quot; &#x27;; everything else as is.
using common::html_escape;
// Every byte but ASCII letters and digits as %XX (upper-case hex).
std::string percent_encode_all(std::string_view text);
// The text as one JSON string literal: \" \\ \b \t \n \f \r, other control
// characters as \u00xx (lower-case hex), everything else copied.
std::string json_string_literal(std::string_view text);

}  // namespace quorvel::nodes::security
