/*
 * Compiles a glob into a small program of steps and runs it over UTF-8 text. The compiler walks
 * the pattern's code points once, emitting steps whose targets are indexes into the same vector,
 * and closes the program with Accept. Matching then takes one of two routes: a program without
 * forks or jumps backtracks to its latest star, while one with them advances a set of live
 * positions through the text. Both need the final Accept, since they read the step after a star
 * without a bounds check.
 */
#include "common/glob_pattern.hpp"

#include <optional>
#include <utility>

namespace quorvel::common {

namespace {

// The code point at text[i], and the bytes it takes; an invalid byte
// stands for itself.
inline char32_t next_code_point(std::string_view text, std::size_t& i) {
  const auto c = static_cast<unsigned char>(text[i]);
  if (c < 0x80) {
    ++i;
    return c;
  }
  const std::size_t n = (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
  if (n == 0 || i + n > text.size()) {
    ++i;
    return c;
  }
  char32_t cp = n == 2 ? (c & 0x1F) : n == 3 ? (c & 0x0F) : (c & 0x07);
  for (std::size_t k = 1; k < n; ++k) {
    const auto d = static_cast<unsigned char>(text[i + k]);
    if ((d & 0xC0) != 0x80) {
      // A bad continuation byte gives up the whole sequence but steps over its lead byte alone, so
      // the bytes after it are decoded afresh.
      ++i;
      return c;
    }
    cp = (cp << 6) | (d & 0x3F);
  }
  i += n;
  return cp;
}

}  // namespace

// Must treat malformed input just as next_code_point does, or an invalid byte in a pattern would
// stop matching the same byte in a text. A lone E9, for example, becomes code point 233 in both.
std::u32string decode_code_points(std::string_view text) {
  std::u32string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    std::size_t n = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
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

Result<GlobPattern, std::string> GlobPattern::compile(std::string_view pattern, GlobOptions options) {
  const std::u32string p = decode_code_points(pattern);
  GlobPattern g;
  std::vector<Step>& out = g.steps_;
  // The returned reference is good until the next push_back, which may move the vector, so callers
  // set their field at once.
  auto emit = [&](Step::Kind kind) -> Step& {
    out.push_back(Step{kind});
    return out.back();
  };
  // The open brace: its Fork and the Jumps that end its alternatives.
  bool in_braces = false;
  std::size_t fork = 0;
  std::vector<std::size_t> jumps;
  bool component_start = true;  // at the start, or just after a literal "/"
  bool after_star = false;       // the last step emitted here is a star
  for (std::size_t i = 0; i < p.size(); ++i) {
    const char32_t c = p[i];
    const bool at_component_start = component_start;
    const bool star_before = after_star;
    component_start = false;
    after_star = false;
    if (c == U'*') {
      std::size_t run = 1;
      while (i + run < p.size() && p[i + run] == U'*') ++run;
      const bool whole_component = options.double_star_components && run >= 2 && at_component_start &&
                                   i + run < p.size() && p[i + run] == U'/';
      if (whole_component) {
        // Either the stars and their slash match nothing, or any run ending
        // in a slash.
        const auto here = static_cast<std::uint32_t>(out.size());
        emit(Step::Kind::Fork).targets = {here + 1, here + 3};
        emit(Step::Kind::AnyRun);
        emit(Step::Kind::Literal).ch = U'/';
        i += run;  // past the slash
        component_start = true;
      } else {
        // A run of stars is one star: they all match any run of characters.
        if (!star_before) emit(Step::Kind::AnyRun);
        after_star = true;
        i += run - 1;
      }
    } else if (c == U'?') {
      emit(Step::Kind::AnyOne);
    } else if (c == U'[') {
      Step t{Step::Kind::Set};
      std::size_t j = i + 1;
      if (j < p.size() && (p[j] == U'!' || (options.caret_negation && p[j] == U'^'))) {
        t.negated = true;
        ++j;
      }
      // Remembers where members begin, after a negation mark, so that a ']' there is a member and
      // not the end: "[]a]" holds ']' and 'a'.
      const std::size_t first = j;
      bool closed = false;
      // Reads one member and advances k past it, escape included. No value means a backslash ended
      // the pattern; the caller then stops and reports the class as unclosed.
      auto member = [&](std::size_t& k) -> std::optional<char32_t> {
        if (options.backslash_escapes && p[k] == U'\\') {
          if (k + 1 >= p.size()) return std::nullopt;
          ++k;
        }
        return p[k++];
      };
      while (j < p.size()) {
        if (p[j] == U']' && j != first) {
          closed = true;
          break;
        }
        const auto lo = member(j);
        if (!lo) break;
        // A '-' just before the closing ']' is a plain member: "[a-]" holds 'a' and '-'.
        if (j + 1 < p.size() && p[j] == U'-' && p[j + 1] != U']') {
          ++j;
          const auto hi = member(j);
          if (!hi) break;
          if (*hi < *lo) return Err(std::string("invalid range in character class at position ") + std::to_string(j));
          t.ranges.push_back({*lo, *hi});
        } else {
          t.ranges.push_back({*lo, *lo});
        }
      }
      if (!closed) return Err(std::string("unclosed character class starting at position ") + std::to_string(i));
      out.push_back(std::move(t));
      i = j;
    } else if (options.braces && c == U'{') {
      if (in_braces) return Err(std::string("nested braces at position ") + std::to_string(i));
      in_braces = true;
      fork = out.size();
      // "{a,b}c" compiles to 0 Fork{1,3}, 1 'a', 2 Jump{4}, 3 'b', 4 'c', 5 Accept. The first
      // alternative's index is known now; later ones are added at their commas.
      emit(Step::Kind::Fork).targets = {static_cast<std::uint32_t>(fork + 1)};
      jumps.clear();
      component_start = at_component_start;
    } else if (options.braces && in_braces && c == U',') {
      jumps.push_back(out.size());
      emit(Step::Kind::Jump);
      out[fork].targets.push_back(static_cast<std::uint32_t>(out.size()));
      component_start = at_component_start;
    } else if (options.braces && c == U'}') {
      if (!in_braces) return Err(std::string("unbalanced closing brace at position ") + std::to_string(i));
      in_braces = false;
      // The jumps can be aimed only now that the step after the braces has its index. The last
      // alternative has no jump, as it runs straight on to that step.
      for (std::size_t jmp : jumps) out[jmp].targets = {static_cast<std::uint32_t>(out.size())};
    } else {
      char32_t ch = c;
      if (options.backslash_escapes && c == U'\\') {
        if (i + 1 >= p.size()) return Err(std::string("dangling backslash at the end of the pattern"));
        ch = p[++i];
      } else {
        component_start = c == U'/';
      }
      emit(Step::Kind::Literal).ch = ch;
    }
  }
  if (in_braces) return Err(std::string("unclosed brace"));
  emit(Step::Kind::Accept);
  for (const Step& st : out) g.forkless_ = g.forkless_ && st.kind != Step::Kind::Fork && st.kind != Step::Kind::Jump;
  return g;
}

bool GlobPattern::consumes(const Step& s, char32_t c) const {
  switch (s.kind) {
    case Step::Kind::Literal:
      return s.ch == c;
    case Step::Kind::AnyOne:
      return true;
    case Step::Kind::Set: {
      bool in = false;
      for (const Range& r : s.ranges) {
        if (r.lo <= c && c <= r.hi) {
          in = true;
          break;
        }
      }
      return in != s.negated;
    }
    default:
      return false;
  }
}

// Adds `start` and every step reachable from it without consuming; the
// marks keep each step to one visit per text position. An explicit stack,
// as chains of forks and jumps may be as long as the pattern.
void GlobPattern::add(std::vector<std::uint32_t>& list, std::vector<std::uint32_t>& mark, std::uint32_t generation,
                      std::uint32_t start) const {
  thread_local std::vector<std::uint32_t> pending;
  pending.assign(1, start);
  while (!pending.empty()) {
    const std::uint32_t pc = pending.back();
    pending.pop_back();
    // Two paths can lead to the same step; the list holds it once, which bounds the work per
    // character by the program's length.
    if (mark[pc] == generation) continue;
    mark[pc] = generation;
    const Step& s = steps_[pc];
    switch (s.kind) {
      case Step::Kind::Fork:
      case Step::Kind::Jump:
        for (auto it = s.targets.rbegin(); it != s.targets.rend(); ++it) pending.push_back(*it);
        break;
      case Step::Kind::AnyRun:
        list.push_back(pc);
        // A star may match nothing, so the step after it is reachable too, while the star itself
        // stays in the list to consume.
        pending.push_back(pc + 1);
        break;
      default:
        list.push_back(pc);
        break;
    }
  }
}

bool GlobPattern::matches_without_forks(std::string_view text) const {
  std::size_t ti = 0, ni = 0;
  // The last star seen and the text position it is now taken to end at.
  std::size_t star = std::string_view::npos, star_ni = 0;
  while (ni < text.size()) {
    if (steps_[ti].kind == Step::Kind::AnyRun) {
      star = ti++;
      star_ni = ni;
      continue;
    }
    std::size_t after = ni;
    const char32_t c = next_code_point(text, after);
    if (steps_[ti].kind != Step::Kind::Accept && consumes(steps_[ti], c)) {
      ++ti;
      ni = after;
    } else if (star != std::string_view::npos) {
      // Lets the star take one more character and starts again behind it. For "*ab" on "aab", 'b'
      // fails on the second 'a', so the star takes the first 'a' and the rest matches "ab".
      ti = star + 1;
      next_code_point(text, star_ni);
      ni = star_ni;
    } else {
      return false;
    }
  }
  while (steps_[ti].kind == Step::Kind::AnyRun) ++ti;
  return steps_[ti].kind == Step::Kind::Accept;
}

bool GlobPattern::matches(std::string_view text) const {
  if (forkless_) return matches_without_forks(text);
  // Buffers kept per thread, so a match allocates nothing once warm.
  thread_local std::vector<std::uint32_t> mark, current, next;
  // Generations start at 1, so a zero mark means not yet visited and the marks need no clearing
  // between characters.
  mark.assign(steps_.size(), 0);
  current.clear();
  std::uint32_t generation = 1;
  add(current, mark, generation, 0);
  std::size_t i = 0;
  while (i < text.size()) {
    if (current.empty()) return false;
    const char32_t c = next_code_point(text, i);
    ++generation;
    next.clear();
    for (const std::uint32_t pc : current) {
      const Step& s = steps_[pc];
      if (s.kind == Step::Kind::AnyRun) {
        // Re-adding the star itself keeps it alive and, through add, brings in the step after it
        // again.
        add(next, mark, generation, pc);
      } else if (consumes(s, c)) {
        add(next, mark, generation, pc + 1);
      }
    }
    current.swap(next);
  }
  // Reaching Accept before the text ends does not count: Accept consumes nothing, so it drops out
  // with the next character.
  for (const std::uint32_t pc : current) {
    if (steps_[pc].kind == Step::Kind::Accept) return true;
  }
  return false;
}

}  // namespace quorvel::common
