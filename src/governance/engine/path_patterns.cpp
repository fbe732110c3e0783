#include "governance/engine/path_patterns.hpp"

#include <cstdint>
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

enum class Piece : std::uint8_t { Literal, Star, DoubleStar };
struct Token {
  Piece piece;
  char32_t c = 0;
};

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
  const std::vector<char32_t> p = code_points(pattern);
  const std::vector<char32_t> s = code_points(path);
  std::vector<Token> tokens;
  for (std::size_t i = 0; i < p.size(); ++i) {
    if (p[i] == U'*' && i + 1 < p.size() && p[i + 1] == U'*') {
      tokens.push_back({Piece::DoubleStar});
      ++i;
      if (i + 1 < p.size() && p[i + 1] == U'/') ++i;  // the "/" after "**" belongs to it
    } else if (p[i] == U'*') {
      tokens.push_back({Piece::Star});
    } else {
      tokens.push_back({Piece::Literal, p[i]});
    }
  }
  // reach[i]: the pattern read so far can end exactly before path position i.
  std::vector<char> reach(s.size() + 1, 0), next(s.size() + 1, 0);
  reach[0] = 1;
  for (const Token& t : tokens) {
    std::fill(next.begin(), next.end(), 0);
    bool any = false;
    switch (t.piece) {
      case Piece::Literal:
        for (std::size_t i = 0; i < s.size(); ++i) {
          if (reach[i] && s[i] == t.c) any = next[i + 1] = 1;
        }
        break;
      case Piece::Star:
        for (std::size_t i = 0; i <= s.size(); ++i) {
          // A reachable position stays reachable and carries across non-"/" characters.
          if (reach[i] || (i > 0 && next[i - 1] && s[i - 1] != U'/')) any = next[i] = 1;
        }
        break;
      case Piece::DoubleStar:
        for (std::size_t i = 0; i <= s.size(); ++i) {
          if (reach[i] || (i > 0 && next[i - 1])) any = next[i] = 1;
        }
        break;
    }
    if (!any) return false;
    reach.swap(next);
  }
  return reach[s.size()] != 0;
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
