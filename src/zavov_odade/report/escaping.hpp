// The escaping of record texts inside the trust directory's renderings:
// Markdown for the audit report, HTML for the verification bundle's page.
// Their character sets are part of those outputs.
//
//   escape_markdown("a|b#c") == "a\\|b\\#c"
//   escape_html("<a href='x'>&</a>") == "&lt;a href=&#x27;x&#x27;&gt;&amp;&lt;/a&gt;"
//
// Pure; never fail; any thread.
#pragma once

#include <string>
#include <string_view>

namespace quorvel::zavov_odade {

// A backslash before every "#", "`" and "|"; nothing else changes (a
// backslash already there stays as it is).
std::string escape_markdown(std::string_view text);

// common::html_escape: " & ' < > as entities, each character looked at once.
std::string escape_html(std::string_view text);

}  // namespace quorvel::zavov_odade
