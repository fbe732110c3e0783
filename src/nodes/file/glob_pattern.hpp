// Shell-style file-name patterns for the directory reader: "*" (any run of
// characters, "**" alike), "?" (one character), "[abc]", "[a-z]" and "[!..]"
// (one character in or out of the set; a "]" first in the set is literal).
// Matching is case-sensitive, a leading "." needs no literal dot, and the
// pattern must match the whole name.
//
// The matcher backtracks to the last "*" only, so a match costs at most
// pattern length x name length steps whatever the pattern. Immutable after
// compile; safe from any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"

namespace quorvel::nodes::file {

class GlobPattern {
 public:
  // The compiled pattern, or the reason it cannot compile.
  static Result<GlobPattern, std::string> compile(std::string_view pattern);

  bool matches(std::string_view name) const;

 private:
  struct Range {
    char32_t lo, hi;
  };
  struct Token {
    enum class Kind { Literal, AnyOne, AnyRun, Set };
    explicit Token(Kind k) : kind(k) {}
    Kind kind;
    char32_t ch = 0;
    bool negated = false;
    std::vector<Range> ranges;
  };
  bool token_matches(const Token& t, char32_t c) const;

  std::vector<Token> tokens_;
};

// The code points of UTF-8 text; an invalid byte stands for itself.
std::u32string decode_code_points(std::string_view text);

}  // namespace quorvel::nodes::file
