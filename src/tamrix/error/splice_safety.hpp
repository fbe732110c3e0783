// The check of a value the LLM client places into a URL path (a model id
// spliced into a Bedrock or Vertex path, an Azure deployment id), and its
// refusal. Refusals carry the value's length and fingerprint, never the
// value.
//
//   check_splice_safe("a b")     -> "value failed splice-safety charset check (len=3, fp=04833892)"
//   check_splice_safe("a/../b")  -> "value contains a '..' path-traversal segment (len=6, fp=83d5e458)"
//
// Pure and thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "common/error_skeleton.hpp"
#include "common/result.hpp"

namespace quorvel::tamrix {

struct SpliceSafetyErrorKinds {
  enum class Kind : std::uint8_t { Charset, PathTraversal };
  // The refused value's byte length and value fingerprint; never the value.
  struct Refused {
    std::size_t len = 0;
    std::string fp;
    friend bool operator==(const Refused&, const Refused&) = default;
  };
  struct Charset : Refused {};
  struct PathTraversal : Refused {};
  using Detail = std::variant<Charset, PathTraversal>;
  static constexpr std::string_view kKindNames[] = {"Charset", "PathTraversal"};
};

class SpliceSafetyError : public common::ErrorBase<SpliceSafetyErrorKinds> {
 public:
  // "value failed splice-safety charset check (len=N, fp=F)"
  static SpliceSafetyError charset(std::string_view value);
  // "value contains a '..' path-traversal segment (len=N, fp=F)"
  static SpliceSafetyError path_traversal(std::string_view value);

  std::string to_string() const;

 private:
  using ErrorBase::ErrorBase;
};

// Accepts 1 to 256 bytes of ASCII letters, digits and "-./:@_" none of whose
// "/"-separated segments is exactly ".."; the charset refusal comes first.
Result<void, SpliceSafetyError> check_splice_safe(std::string_view value);

}  // namespace quorvel::tamrix
