#include "governance/engine/path_patterns.hpp"

#include <cstdint>
#include <algorithm>
#include <utility>
#include <vector>

#include "governance/declared_names.hpp"

namespace quorvel::governance {

namespace {

// The code points of a text; a byte that starts no well-formed sequence
// stands for itself, so a malformed text still compares byte by byte.
std::vector<char32_t> code_points(std::string_view s) {
  std::vector<char32_t> out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    const auto b = static_cast<unsigned char>(s[i]);
    std::size_t len = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 0;
    char32_t cp = len == 1 ? b : len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
    bool ok = len > 0 && i + len <= s.size();
    for (std::size_t k = 1; ok && k < len; ++k) {
      const auto c = static_cast<unsigned char>(s[i + k]);
      ok = (c >> 6) == 0x2;
      cp = (cp << 6) | (c & 0x3F);
    }
    if (!ok) {
      out.push_back(b);
      ++i;
      continue;
    }
    out.push_back(cp);
    i += len;
  }
  return out;
}

bool is_control(char32_t c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F) || c == 0x2028 || c == 0x2029; }

std::optional<std::string> operational_problem(std::string_view entry) {
  for (char32_t c : code_points(entry)) {
    if (is_control(c)) return std::string("contains a control character, which no action descriptor can carry");
  }
  if (entry.find('%') != std::string_view::npos) {
    return std::string("contains a percent-escape, but the action descriptor carries the DECODED path");
  }
  return std::nullopt;
}

VirnError governance_error(std::string text) { return VirnError(VirnError::Governance{std::move(text)}); }

}  // namespace

bool path_pattern_matches(std::string_view pattern, std::string_view path) {
  if (pattern == "**" || pattern == "**/*") return true;
  // Pieces over bytes: a literal run of the pattern is a run of whole UTF-8
  // sequences, and no sequence matches inside another, so comparing bytes is
  // comparing code points; "/" is ASCII and never inside a sequence.
  struct Piece {
    enum Kind : std::uint8_t { Literal, Star, DoubleStar } kind;
    std::string_view text;
  };
  std::vector<Piece> pieces;
  for (std::size_t i = 0; i < pattern.size();) {
    if (pattern[i] == '*') {
      if (i + 1 < pattern.size() && pattern[i + 1] == '*') {
        i += 2;
        if (i < pattern.size() && pattern[i] == '/') ++i;  // the "/" after "**" belongs to it
        pieces.push_back({Piece::DoubleStar, {}});
      } else {
        ++i;
        pieces.push_back({Piece::Star, {}});
      }
      continue;
    }
    const std::size_t end = std::min(pattern.find('*', i), pattern.size());
    pieces.push_back({Piece::Literal, pattern.substr(i, end - i)});
    i = end;
  }
  // The path positions the pattern read so far can end at, as sorted,
  // disjoint closed intervals: one pass per piece over reachable positions,
  // so no pattern costs more than pieces x path steps.
  using Span = std::pair<std::size_t, std::size_t>;
  std::vector<Span> reach{{0, 0}}, next;
  const std::size_t n = path.size();
  for (const Piece& piece : pieces) {
    next.clear();
    auto add = [&](std::size_t a, std::size_t b) {
      if (!next.empty() && a <= next.back().second + 1) {
        next.back().second = std::max(next.back().second, b);
      } else {
        next.emplace_back(a, b);
      }
    };
    switch (piece.kind) {
      case Piece::Literal:
        for (const auto& [a, b] : reach) {
          for (std::size_t at = path.find(piece.text, a); at != std::string_view::npos && at <= b;
               at = path.find(piece.text, at + 1)) {
            add(at + piece.text.size(), at + piece.text.size());
          }
        }
        break;
      case Piece::Star:
        for (const auto& [a, b] : reach) {
          // From every reachable position up to the next "/" after it.
          const std::size_t slash = path.find('/', a);
          const std::size_t stop = slash == std::string_view::npos ? n : slash;
          if (stop >= b) {
            add(a, stop);
          } else {
            // The interval crosses a "/": each stretch between separators is its own.
            std::size_t from = a;
            while (from <= b) {
              const std::size_t s2 = path.find('/', from);
              const std::size_t to = s2 == std::string_view::npos ? n : s2;
              add(from, to);
              if (s2 == std::string_view::npos) break;
              from = s2 + 1;
            }
          }
        }
        break;
      case Piece::DoubleStar:
        add(reach.front().first, n);
        break;
    }
    if (next.empty()) return false;
    reach.swap(next);
  }
  return reach.back().second == n;
}

Result<void, VirnError> check_inert_entries(const ovex::envelope::ConstraintEnvelope& envelope) {
  const auto& d = envelope.dimensions;
  if (d.data_access) {
    for (const std::string& entry : d.data_access->denied_data_sources) {
      if (auto reason = check_prohibition_reachable(entry)) {
        return Err(governance_error("inert deny entry: `" + entry + "` can never match any declared data source (" +
                                    *reason +
                                    "); it would be accepted but never fire. Declare the DECODED, canonical "
                                    "spelling of the resource instead"));
      }
    }
  }
  if (d.operational) {
    for (const auto* list : {&d.operational->denied_operations, &d.operational->require_approval_for}) {
      const std::string_view field =
          list == &d.operational->denied_operations ? "denied_operations" : "require_approval_for";
      for (const std::string& entry : *list) {
        if (auto reason = operational_problem(entry)) {
          return Err(governance_error(
              "unusable " + std::string(field) + " entry: `" + entry + "` cannot match the action descriptor (" +
              *reason +
              "); it would be accepted but never fire as written. The descriptor is `\"<METHOD> <decoded-path>\"` — "
              "declare the DECODED spelling, e.g. `GET /admin` rather than `GET /%61dmin`"));
        }
      }
    }
  }
  return {};
}

}  // namespace quorvel::governance
