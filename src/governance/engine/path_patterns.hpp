// Two rules that decide whether a written entry can ever take effect:
//
//   path_pattern_matches("docs/*", "docs/a");     // true; "docs/a/b" false
//   path_pattern_matches("a/**/b", "a/xb");       // true: "**/" may match an empty run
//   check_inert_entries(envelope);                // VirnError Governance for a dead letter
//
// Patterns: "**" and "**/*" alone match every path (the empty one too);
// otherwise "**" matches any run of characters, "/" included, and takes a
// "/" that follows it into itself; "*" any run without "/"; every other
// character, "?" and "[" included, itself. The match is anchored at both
// ends and compares code points case-sensitively. It runs as one pass over
// the pattern keeping the set of path positions reachable so far, so any
// pattern ("**a**a**a**b") over any path costs at most pattern x path
// steps: the shortest-first backtracking the rule describes, without its
// exponential worst case.
//
// check_inert_entries refuses, when an envelope is set, a prohibition that
// no action descriptor ("<METHOD> <decoded-path>") or declared data source
// could ever equal: a denied_data_sources entry with no declarable
// spelling (check_prohibition_reachable), then denied_operations and
// require_approval_for entries with a control character (U+0000-U+001F,
// U+007F-U+009F, U+2028, U+2029) or a percent-escape. Only the first
// problem is reported; absent dimensions are not examined.
//
// Pure; any thread.
#pragma once

#include <string_view>

#include "common/result.hpp"
#include "governance/virn_error.hpp"
#include "ovex/envelope/constraint_envelope.hpp"

namespace quorvel::governance {

bool path_pattern_matches(std::string_view pattern, std::string_view path);

Result<void, VirnError> check_inert_entries(const ovex::envelope::ConstraintEnvelope& envelope);

}  // namespace quorvel::governance
