/*
 * Compiles a glob into a list of tokens and matches whole names against it. Pattern and name both
 * go through decode_code_points, so "?" and sets consume one code point, not one byte. Matching is
 * case-sensitive, "/" gets no special treatment, and there is no escape character; a set such as
 * "[*]" matches a literal star. A compiled pattern is not changed by matching.
 */
#include "nodes/file/glob_pattern.hpp"

#include <utility>

namespace quorvel::nodes::file {

std::u32string decode_code_points(std::string_view text) {
  std::u32string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    std::size_t n = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
    // A stray or cut-off byte stands for itself and decoding moves on by one, so no input fails.
    // The length test also keeps the loop below inside the text.
    if (n == 0 || i + n > text.size()) {
      out.push_back(c);
      ++i;
      continue;
    }
    char32_t cp = n == 1 ? c : n == 2 ? (c & 0x1F) : n == 3 ? (c & 0x0F) : (c & 0x07);
    bool ok = true;
    for (std::size_t k = 1; k < n; ++k) {
      const auto d = static_cast<unsigned char>(text[i + k]);
      if ((d & 0xC0) != 0x80) ok = false;
      // Each continuation byte adds six bits: C3 A9 gives (3 << 6) | 0x29, which is 0xE9.
      cp = (cp << 6) | (d & 0x3F);
    }
    if (!ok) {
      out.push_back(c);
      ++i;
      continue;
    }
    out.push_back(cp);
    i += n;
  }
  return out;
}

Result<GlobPattern, std::string> GlobPattern::compile(std::string_view pattern) {
  const std::u32string p = decode_code_points(pattern);
  GlobPattern g;
  for (std::size_t i = 0; i < p.size(); ++i) {
    const char32_t c = p[i];
    if (c == U'*') {
      // A run of stars is one star: they all match any run of characters.
      if (g.tokens_.empty() || g.tokens_.back().kind != Token::Kind::AnyRun) g.tokens_.emplace_back(Token::Kind::AnyRun);
    } else if (c == U'?') {
      g.tokens_.emplace_back(Token::Kind::AnyOne);
    } else if (c == U'[') {
      Token t{Token::Kind::Set};
      std::size_t j = i + 1;
      if (j < p.size() && p[j] == U'!') {
        t.negated = true;
        ++j;
      }
      const std::size_t first = j;
      bool closed = false;
      while (j < p.size()) {
        // A "]" in first place, also after "!", is a member: "[]a]" matches "]" or "a", while "[]"
        // is unclosed.
        if (p[j] == U']' && j != first) {
          closed = true;
          break;
        }
        // A "-" is a range only between two members, so in "[a-]" it stands for itself. Positions
        // in errors count code points: "[z-a]" fails at 1.
        if (j + 2 < p.size() && p[j + 1] == U'-' && p[j + 2] != U']') {
          if (p[j + 2] < p[j]) return Err(std::string("invalid range in character class at position ") + std::to_string(j));
          t.ranges.push_back({p[j], p[j + 2]});
          j += 3;
        } else {
          t.ranges.push_back({p[j], p[j]});
          ++j;
        }
      }
      if (!closed) return Err(std::string("unclosed character class starting at position ") + std::to_string(i));
      g.tokens_.push_back(std::move(t));
      i = j;
    } else {
      Token t{Token::Kind::Literal};
      t.ch = c;
      g.tokens_.push_back(std::move(t));
    }
  }
  return g;
}

bool GlobPattern::token_matches(const Token& t, char32_t c) const {
  switch (t.kind) {
    case Token::Kind::Literal:
      return t.ch == c;
    case Token::Kind::AnyOne:
      return true;
    case Token::Kind::Set: {
      bool in = false;
      for (const Range& r : t.ranges) {
        if (r.lo <= c && c <= r.hi) {
          in = true;
          break;
        }
      }
      return in != t.negated;
    }
    // matches() handles stars itself before asking here.
    case Token::Kind::AnyRun:
      break;
  }
  return false;
}

bool GlobPattern::matches(std::string_view name_text) const {
  const std::u32string name = decode_code_points(name_text);
  std::size_t ti = 0, ni = 0;
  // The last star seen and the name position it is now taken to end at;
  // every other token consumes exactly one character, so retrying from the
  // last star alone finds a match whenever one exists.
  std::size_t star = std::u32string::npos, star_ni = 0;
  while (ni < name.size()) {
    if (ti < tokens_.size() && tokens_[ti].kind == Token::Kind::AnyRun) {
      star = ti++;
      star_ni = ni;
    } else if (ti < tokens_.size() && token_matches(tokens_[ti], name[ni])) {
      ++ti;
      ++ni;
    } else if (star != std::u32string::npos) {
      // The star takes one more character and the tokens after it start over: "*ab" on "aab" fails
      // at the second "a", retries from there and matches.
      ti = star + 1;
      ni = ++star_ni;
    } else {
      return false;
    }
  }
  while (ti < tokens_.size() && tokens_[ti].kind == Token::Kind::AnyRun) ++ti;
  // A token left over still needs a character, so "a?" does not match "a".
  return ti == tokens_.size();
}

}  // namespace quorvel::nodes::file
