/*
 * Computes SHA-256 digests in hexadecimal of canonical JSON text and of lists of planned
 * revocations; the first stops the process when canonicalisation failed, the second has no such
 * failure to handle.
 */
#include "zavov_odade/canonical.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "common/hash.hpp"

namespace quorvel::zavov_odade {

namespace canonical {

std::string content_hash_of_text(const Result<std::string, ovex::OvexError>& canonical_text) {
  if (!canonical_text) {
    const std::string message =
        "ovex::canonical::canonicalize is unreachable for the nine in-tree caller shapes enumerated above (max depth "
        "5, well below MAX_DEPTH=256); widening the input shape requires switching to a fallible variant per this "
        "function's docstring: " +
        canonical_text.error().to_string() + "\n";
    std::fputs(message.c_str(), stderr);
    // Stopping here keeps a caller from receiving a hash for a record that has no canonical text.
    std::abort();
  }
  return common::sha256_hex(*canonical_text);
}

std::string content_hash(const ovex::canonical::JsonValue& value) {
  return content_hash_of_text(ovex::canonical::canonicalize(value));
}

}  // namespace canonical

std::string revocation_plan_hash(std::span<const std::string> planned_revocations) {
  // Views are sorted, so the caller's strings are neither copied nor reordered.
  std::vector<std::string_view> sorted(planned_revocations.begin(), planned_revocations.end());
  std::sort(sorted.begin(), sorted.end());
  std::string text;
  for (std::size_t i = 0; i < sorted.size(); ++i) {
    // A plan of "a" and "a" is hashed as "a\na", so it differs from a single "a".
    if (i > 0) text += '\n';
    text += sorted[i];
  }
  return common::sha256_hex(text);
}

}  // namespace quorvel::zavov_odade
