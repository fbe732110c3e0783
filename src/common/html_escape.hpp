// HTML escaping for text and quoted attribute values: & < > " ' become
// &amp; &lt; &gt; &quot; &#x27;, each input byte looked at once (an "&" a
// replacement made is never escaped again); every other byte, UTF-8
// sequences included, is copied. Pure; any thread.
#pragma once

#include <string>
#include <string_view>

namespace quorvel::common {

std::string html_escape(std::string_view text);

}  // namespace quorvel::common
