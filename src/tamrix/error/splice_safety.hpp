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

#include "common/result.hpp"

namespace quorvel::tamrix {

class SpliceSafetyError {
 public:
  enum class Kind : std::uint8_t { Charset, PathTraversal };

  // The refusal of `value`; only its length and fingerprint are kept.
  static SpliceSafetyError charset(std::string_view value);
  static SpliceSafetyError path_traversal(std::string_view value);

  Kind kind() const noexcept { return kind_; }
  std::size_t len() const noexcept { return len_; }
  const std::string& fp() const noexcept { return fp_; }
  // "value failed splice-safety charset check (len=N, fp=F)" or
  // "value contains a '..' path-traversal segment (len=N, fp=F)".
  std::string to_string() const;

  friend bool operator==(const SpliceSafetyError&, const SpliceSafetyError&) = default;

 private:
  SpliceSafetyError(Kind kind, std::string_view value);

  Kind kind_;
  std::size_t len_;
  std::string fp_;
};

// Accepts 1 to 256 bytes of ASCII letters, digits and "-./:@_" none of whose
// "/"-separated segments is exactly ".."; the charset refusal comes first.
Result<void, SpliceSafetyError> check_splice_safe(std::string_view value);

}  // namespace quorvel::tamrix
