/*
 * Looks at a value in two passes, first byte by byte against a fixed set, then slash by slash, and
 * turns a refusal into an error built from length and fingerprint.
 */
#include "tamrix/error/splice_safety.hpp"

#include "tamrix/error/value_fingerprint.hpp"

namespace quorvel::tamrix {

namespace {

bool splice_safe_byte(char c) noexcept {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '/' || c == ':' || c == '@' || c == '_';
}

}  // namespace

SpliceSafetyError SpliceSafetyError::charset(std::string_view value) {
  return SpliceSafetyError(Charset{{value.size(), value_fingerprint(value)}});
}

SpliceSafetyError SpliceSafetyError::path_traversal(std::string_view value) {
  return SpliceSafetyError(PathTraversal{{value.size(), value_fingerprint(value)}});
}

std::string SpliceSafetyError::to_string() const {
  const auto& refused = std::visit([](const Refused& r) -> const Refused& { return r; }, detail());
  const std::string tail = "(len=" + std::to_string(refused.len) + ", fp=" + refused.fp + ")";
  return kind() == Kind::Charset ? "value failed splice-safety charset check " + tail
                                 : "value contains a '..' path-traversal segment " + tail;
}

Result<void, SpliceSafetyError> check_splice_safe(std::string_view value) {
  // An empty or over-long value skips the loop and is refused as a charset error too.
  bool ok = !value.empty() && value.size() <= 256;
  for (std::size_t i = 0; ok && i < value.size(); ++i) ok = splice_safe_byte(value[i]);
  if (!ok) return Err(SpliceSafetyError::charset(value));
  std::size_t start = 0;
  for (;;) {
    const std::size_t slash = value.find('/', start);
    // With no slash left the count is npos and the segment runs to the end. In "a/../b" the second
    // segment spans 2 to 4 and matches; "a..b" passes, as a whole segment must match.
    if (value.substr(start, slash == std::string_view::npos ? slash : slash - start) == "..") {
      return Err(SpliceSafetyError::path_traversal(value));
    }
    if (slash == std::string_view::npos) return {};
    // After a trailing slash `start` equals size(), where substr still yields an empty segment.
    start = slash + 1;
  }
}

}  // namespace quorvel::tamrix
