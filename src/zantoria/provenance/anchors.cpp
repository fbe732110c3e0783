/*
 * Decides whether a derives-from anchor is text that a plain search can find again, and words each
 * refusal. validate_anchor asks in a fixed order whether the text is empty, a mesh handle, a line
 * citation or grep-stable, and the first answer decides. The colon check asks
 * is_grep_stable_anchor about the part before the colon, and that function shares its digit rules
 * with the fragment check, so a change to either can move more than one verdict. No state is kept
 * between calls.
 */
#include "zantoria/provenance/anchors.hpp"

#include <algorithm>

#include "common/overloaded.hpp"
#include "common/white_space.hpp"

namespace quorvel::zantoria::provenance {

namespace {

bool is_ascii_digit(char c) noexcept { return c >= '0' && c <= '9'; }
bool is_ascii_letter(char c) noexcept { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Empty text is no number, so an open range such as "12-" fails the line forms instead of passing
// on its one good half.
bool all_digits(std::string_view s) noexcept {
  return !s.empty() && std::all_of(s.begin(), s.end(), is_ascii_digit);
}

// R is what follows "#L": the pure line forms are digits, or digits "-L"
// digits.
bool is_pure_fragment_line_form(std::string_view r) noexcept {
  const std::size_t dash = r.find("-L");
  if (dash == std::string_view::npos) return all_digits(r);
  return all_digits(r.substr(0, dash)) && all_digits(r.substr(dash + 2));
}

bool is_colon_line_citation(std::string_view text) {
  // The last colon is the one that can introduce a line number: "docs/guide.md:42-60" leaves
  // "42-60", which splits at the dash into two runs of digits. A colon at either end of the text
  // cites nothing.
  const std::size_t colon = text.rfind(':');
  if (colon == std::string_view::npos || colon == 0 || colon + 1 == text.size()) return false;
  const std::string_view t = text.substr(colon + 1);
  const std::size_t dash = t.find('-');
  const bool line_form =
      dash == std::string_view::npos ? all_digits(t) : all_digits(t.substr(0, dash)) && all_digits(t.substr(dash + 1));
  if (!line_form) return false;
  // "store::Ledger:42" names a symbol; the number only qualifies it.
  return !is_grep_stable_anchor(text.substr(0, colon));
}

bool is_fragment_line_citation(std::string_view text) noexcept {
  const std::size_t hash = text.find('#');
  if (hash == std::string_view::npos || hash + 1 >= text.size() || text[hash + 1] != 'L') return false;
  return is_pure_fragment_line_form(text.substr(hash + 2));
}

}  // namespace

std::string AnchorError::to_string() const {
  using K = AnchorErrorKinds;
  // Each alternative of Detail has its own lambda and there is no catch-all, so a new alternative
  // does not compile until it gets a message here.
  return std::visit(
      common::Overloaded{
          [](const K::Empty&) { return std::string("derives_from anchor is empty"); },
          [](const K::MeshTuple& e) {
            return "derives_from anchor `" + e.anchor +
                   "` is a kp:// mesh tuple — the readable plane MUST NOT store a mesh name-blind handle (spec § 5.7 "
                   "fence)";
          },
          [](const K::BareLineNumber& e) {
            return "derives_from anchor `" + e.anchor +
                   "` is a bare line number — endpoints MUST be a grep-stable §section OR <path> + named-symbol anchor "
                   "(spec § 5.7)";
          },
          [](const K::NotGrepStable& e) {
            return "derives_from anchor `" + e.anchor +
                   "` is not grep-stable — it is neither a §section heading nor a <path> + named-symbol anchor (spec "
                   "§ 5.7)";
          },
      },
      detail());
}

bool is_grep_stable_anchor(std::string_view text) {
  if (text.find("§") != std::string_view::npos || text.find("::") != std::string_view::npos) return true;
  const std::size_t hash = text.find('#');
  if (hash != std::string_view::npos && hash + 1 < text.size() && is_ascii_letter(text[hash + 1])) {
    if (text[hash + 1] != 'L') return true;
    // "#L", "#L-L..." and "#L12-L" are no line citations; only the pure
    // line forms fall through.
    const std::string_view r = text.substr(hash + 2);
    if (r.empty()) return true;
    const std::size_t dash = r.find("-L");
    if (dash != std::string_view::npos && (dash == 0 || dash + 2 == r.size())) return true;
    if (!is_pure_fragment_line_form(r)) return true;
  }
  // Starts at 1 because a '(' is judged by the byte before it. Pure line fragments reach this loop
  // too, so "open()#L12" counts as stable here, though validate_anchor refuses it earlier.
  for (std::size_t i = 1; i < text.size(); ++i) {
    if (text[i] == '(' && (is_ascii_letter(text[i - 1]) || is_ascii_digit(text[i - 1]) || text[i - 1] == '_')) {
      return true;
    }
  }
  return false;
}

Result<void, AnchorError> validate_anchor(std::string_view anchor) {
  using K = AnchorErrorKinds;
  const std::string_view text = common::trim_white_space(anchor);
  if (text.empty()) return Err(AnchorError(K::Empty{}));
  if (text.size() >= 5) {
    std::string prefix(text.substr(0, 5));
    std::transform(prefix.begin(), prefix.end(), prefix.begin(),
                   [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
    if (prefix == "kp://") return Err(AnchorError(K::MeshTuple{std::string(text)}));
  }
  if (common::split_white_space(text).size() == 1) {
    // These refusals outrank stability: "store::Ledger#L12" is refused although it holds "::",
    // while "store::Ledger:42" passes because the colon form spares a stable prefix.
    if (is_fragment_line_citation(text) || is_colon_line_citation(text)) {
      return Err(AnchorError(K::BareLineNumber{std::string(text)}));
    }
  }
  if (is_grep_stable_anchor(text)) return {};
  return Err(AnchorError(K::NotGrepStable{std::string(text)}));
}

}  // namespace quorvel::zantoria::provenance
