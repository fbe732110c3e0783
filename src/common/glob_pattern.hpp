// Shell-style glob patterns, matched against a whole text, case-sensitively
// and with no separator character: "*" (any run of characters, "/" and "."
// included), "?" (one character), "[abc]", "[a-z]" and "[!..]" (one
// character in or out of the set; a "]" first in the set is literal). The
// options add brace alternatives, backslash escapes, "[^..]" negation and
// the rules of a double star that forms a whole slash-separated component.
// The directory reader uses the plain form; context-scope projections use
// every option.
//
//   auto g = GlobPattern::compile("user.{name,mail}", GlobOptions::full());
//   g->matches("user.name")   // true
//
// Matching costs at most (pattern length x text length) steps whatever the
// pattern ("*a*a*a*a*b" against a long text included): a pattern without
// alternatives retries from its last star only; one with alternatives runs
// as a set of positions advanced one character at a time.
// Texts are taken as UTF-8 code points; an invalid byte stands for itself.
// Immutable after compile; safe from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"

namespace quorvel::common {

struct GlobOptions {
  // "{a,b,c}" matches any one of the alternatives; braces may not nest and
  // must balance. Off: braces are literal.
  bool braces = false;
  // "\x" matches x literally (inside a set too); a trailing lone backslash
  // is refused. Off: a backslash is literal.
  bool backslash_escapes = false;
  // "[^..]" negates like "[!..]". Off: "^" is a member of the set.
  bool caret_negation = false;
  // A double star forming a whole component may also match nothing with its
  // slash: "**/x" matches "x", "a/**/b" matches "a/b"; "a/**" still needs
  // the slash. Off (and anywhere else): "**" is one star.
  bool double_star_components = false;

  static constexpr GlobOptions full() noexcept { return {true, true, true, true}; }
};

class GlobPattern {
 public:
  // The compiled pattern, or why it cannot compile: an unclosed set, a
  // range whose end precedes its start, unbalanced or nested braces, a
  // trailing lone backslash.
  static Result<GlobPattern, std::string> compile(std::string_view pattern, GlobOptions options = {});

  bool matches(std::string_view text) const;

 private:
  struct Range {
    char32_t lo, hi;
  };
  // One step of the compiled program. Consuming steps (Literal, AnyOne,
  // Set) go on to the next step; AnyRun consumes any character and stays,
  // or moves on without consuming; Fork moves on to each of `targets`
  // without consuming; Jump moves to its one target.
  struct Step {
    enum class Kind : std::uint8_t { Literal, AnyOne, Set, AnyRun, Fork, Jump, Accept };
    explicit Step(Kind k) : kind(k) {}
    Kind kind;
    char32_t ch = 0;
    bool negated = false;
    std::vector<Range> ranges;
    std::vector<std::uint32_t> targets;
  };
  bool consumes(const Step& s, char32_t c) const;
  bool matches_without_forks(std::string_view text) const;
  void add(std::vector<std::uint32_t>& list, std::vector<std::uint32_t>& mark, std::uint32_t generation,
           std::uint32_t pc) const;

  std::vector<Step> steps_;
  // No fork or jump: every step but the stars consumes one character, so
  // retrying from the last star alone finds a match whenever one exists.
  bool forkless_ = true;
};

// The code points of UTF-8 text; an invalid byte stands for itself.
std::u32string decode_code_points(std::string_view text);

}  // namespace quorvel::common
