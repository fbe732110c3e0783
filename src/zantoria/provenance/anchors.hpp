// The anchor check of derives-from edges: both ends of an edge must be text
// a reader finds again with a plain text search, a §section heading or a
// path plus a named symbol. Line numbers and kp:// mesh handles are refused,
// since they stop pointing at the right place as the tree changes.
//
//   validate_anchor("docs/spec.md#Overview")   -> ok
//   validate_anchor("docs/guide.md:42-60")     -> BareLineNumber
//   validate_anchor("KP://Mesh")               -> MeshTuple
//
// The check works on the text trimmed of Unicode white space; it never
// changes what the caller stores. Pure and thread-safe.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "common/error_skeleton.hpp"
#include "common/result.hpp"

namespace quorvel::zantoria::provenance {

struct AnchorErrorKinds {
  enum class Kind : std::uint8_t { Empty, MeshTuple, BareLineNumber, NotGrepStable };
  struct Empty {};
  // Each carries the trimmed anchor.
  struct MeshTuple {
    std::string anchor;
  };
  struct BareLineNumber {
    std::string anchor;
  };
  struct NotGrepStable {
    std::string anchor;
  };
  using Detail = std::variant<Empty, MeshTuple, BareLineNumber, NotGrepStable>;
  static constexpr std::string_view kKindNames[] = {"Empty", "MeshTuple", "BareLineNumber", "NotGrepStable"};
};

class AnchorError : public common::ErrorBase<AnchorErrorKinds> {
 public:
  explicit AnchorError(Detail detail) : ErrorBase(std::move(detail)) {}
  // e.g. "derives_from anchor is empty".
  std::string to_string() const;
};

// Empty, then MeshTuple ("kp://" in any case), then, for a single token,
// the fragment ("#L12", "#L12-L40") and colon (":42", ":42-60", unless the
// text before the colon is grep-stable) line forms, then NotGrepStable
// unless is_grep_stable_anchor holds.
Result<void, AnchorError> validate_anchor(std::string_view anchor);

// True for text holding "§" or "::", a named '#' fragment (a letter after
// the first '#', other than the pure line forms "#L<digits>" and
// "#L<digits>-L<digits>"), or a '(' right after a letter, digit or '_'.
bool is_grep_stable_anchor(std::string_view text);

}  // namespace quorvel::zantoria::provenance
