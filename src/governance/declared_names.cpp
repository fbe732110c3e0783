/*
 * Reduces declared names to one comparable spelling, and judges resources and actions against
 * rules and lists. A data source is validated first, then compared with the deny list in normal
 * form, and last with the allow list as written. Validation and the path check return views of
 * string literals, so their results outlive the input. The reachability check runs validation and
 * normalization together to tell whether a deny entry could ever match.
 */
#include "governance/declared_names.hpp"

#include <cassert>

#include "common/case_mapping.hpp"
#include "common/quote.hpp"
#include "common/white_space.hpp"

namespace quorvel::governance {

namespace {

constexpr std::size_t kMaxResourceBytes = 512;

// Whether a piece between separators ('/' and backslash) is `dots`, or,
// with `or_single`, also ".".
bool has_dot_piece(std::string_view text, bool or_single) {
  // The bound includes the size itself, so empty text and the empty piece after a final separator
  // are also examined. Pieces are compared whole: "a/../b" is caught, "a..b" is not.
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view piece = text.substr(start, end - start);
    if (piece == ".." || (or_single && piece == ".")) return true;
    start = end + 1;
  }
  return false;
}

bool has_dot_dot_piece(std::string_view text) { return has_dot_piece(text, false); }

bool is_hex_digit(char c) noexcept {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

bool has_percent_escape(std::string_view text) {
  for (std::size_t at = text.find('%'); at != std::string_view::npos; at = text.find('%', at + 1)) {
    // Two characters must follow the '%', so "%61" counts as an escape while "100%" and "%zz" do
    // not.
    if (at + 2 < text.size() && is_hex_digit(text[at + 1]) && is_hex_digit(text[at + 2])) return true;
  }
  return false;
}

}  // namespace

void replace_range_with_separator(std::string& text, std::size_t start, std::size_t end) {
  assert(start <= end && end <= text.size());
  text.replace(start, end - start, 1, '/');
}

std::string normalize_declared_name(std::string_view name) {
  std::string text(common::trim_white_space(name));
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    // Done before the loop, so runs of backslashes or of mixed separators collapse by the same
    // rules as slashes.
    if (c == '\\') c = '/';
  }
  std::size_t before = 0;
  // One rewrite can expose another, so passes repeat until one changes nothing. Every rewrite
  // shortens the text, which is why comparing lengths is enough and the loop must end.
  do {
    before = text.size();
    for (std::size_t at = text.find("//"); at != std::string::npos; at = text.find("//", at)) {
      replace_range_with_separator(text, at, at + 2);
    }
    while (text.size() > 2 && text.starts_with("./")) text.erase(0, 2);
    // The search resumes at the slash just written, not after it, because matches overlap:
    // "a/././b" becomes "a/./b" and then "a/b".
    for (std::size_t at = text.find("/./"); at != std::string::npos; at = text.find("/./", at)) {
      replace_range_with_separator(text, at, at + 3);
    }
    bool whole_is_root = false;
    while (text.ends_with("/.")) {
      // Cutting two bytes here would leave an empty text, so the root is kept as "/", which no
      // later step changes.
      if (text == "/.") {
        text = "/";
        whole_is_root = true;
        break;
      }
      text.resize(text.size() - 2);
    }
    if (whole_is_root) break;
    while (text.size() > 1 && text.ends_with('/')) text.pop_back();
  } while (text.size() != before);
  return text;
}

std::optional<std::string_view> validate_declared_resource(std::string_view resource) {
  if (resource.empty()) return "empty";
  if (resource.size() > kMaxResourceBytes) return "exceeds maximum length";
  for (const char c : resource) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x20 || b > 0x7E) return "contains a non-printable or non-ASCII character";
  }
  // Stricter than action_path_refusal: a lone '%', as in "100%", is refused here even without
  // hexadecimal digits after it.
  if (resource.find('%') != std::string_view::npos) return "contains a percent-escape";
  if (common::trim_white_space(resource).size() != resource.size()) return "has leading or trailing whitespace";
  if (has_dot_dot_piece(resource)) return "contains a '..' path segment";
  if (resource.find("//") != std::string_view::npos || resource.find("\\\\") != std::string_view::npos) {
    return "contains a doubled path separator";
  }
  return std::nullopt;
}

std::optional<std::string_view> action_path_refusal(std::string_view action) {
  const std::string_view text = common::trim_white_space(action);
  const std::size_t space = text.find(' ');
  // For "GET /a/./b" the path is "/a/./b", which is refused for its "." piece. Any later spaces
  // stay in the path.
  const std::string_view path = space == std::string_view::npos ? text : text.substr(space + 1);
  if (has_percent_escape(path)) return "contains a percent-escape";
  if (has_dot_piece(path, true)) return "contains a '.' or '..' path segment";
  return std::nullopt;
}

std::string_view DataSourceDecision::variant_name() const noexcept {
  switch (kind) {
    case Kind::Allowed: return "Allowed";
    case Kind::DeniedByDenyList: return "DeniedByDenyList";
    case Kind::NotOnAllowList: return "NotOnAllowList";
    case Kind::AbsentUnderAllowList: return "AbsentUnderAllowList";
    case Kind::MalformedDeclaration: return "MalformedDeclaration";
  }
  return {};
}

std::string DataSourceDecision::diagnostic() const {
  std::string out(variant_name());
  if (kind == Kind::MalformedDeclaration) {
    out += '(';
    common::append_quoted(out, rejection);
    out += ')';
  }
  return out;
}

DataSourceDecision check_data_source(std::optional<std::string_view> source, const std::vector<std::string>& allowed,
                                     const std::vector<std::string>& denied) {
  using Kind = DataSourceDecision::Kind;
  // With nothing declared, only the allow list matters: the deny list is not consulted, and an
  // empty allow list admits the call.
  if (!source) return {allowed.empty() ? Kind::Allowed : Kind::AbsentUnderAllowList, {}};
  if (auto rejection = validate_declared_resource(*source)) return {Kind::MalformedDeclaration, *rejection};
  const std::string normal = normalize_declared_name(*source);
  for (const auto& entry : denied) {
    if (normalize_declared_name(entry) == normal) return {Kind::DeniedByDenyList, {}};
  }
  if (!allowed.empty()) {
    bool listed = false;
    // Compares the source as given, not its normal form. With "Reports" allowed, a declared
    // "reports" is NotOnAllowList although both normalize alike.
    for (const auto& entry : allowed) listed = listed || entry == *source;
    if (!listed) return {Kind::NotOnAllowList, {}};
  }
  return {Kind::Allowed, {}};
}

std::optional<std::string> check_prohibition_reachable(std::string_view entry) {
  const std::string normal = normalize_declared_name(entry);
  // The normal form may itself be undeclarable while a longer spelling is fine. The entry "foo /"
  // normalizes to "foo " with a trailing space, which validation refuses, yet "foo /" passes and
  // normalizes back to it, so the prohibition can fire.
  for (const std::string& candidate : {normal, normal + "/", "./" + normal, "./" + normal + "/"}) {
    if (!validate_declared_resource(candidate) && normalize_declared_name(candidate) == normal) return std::nullopt;
  }
  if (auto rejection = validate_declared_resource(normal)) return std::string(*rejection);
  return "does not match any spelling a caller can declare, so the prohibition cannot fire";
}

std::optional<std::string> find_transaction_value_note(const std::map<std::string, std::string>& notes) {
  const auto it = notes.find("financial_transaction_value");
  if (it == notes.end()) return std::nullopt;
  return it->second;
}

int cumulative_period_rank(std::string_view period) {
  // No character lower-cases to fewer than a third of its bytes, so a
  // longer text names no period and need not be mapped.
  if (period.size() > 3 * std::string_view("monthly").size()) return 4;
  const std::string lower = common::unicode_lower(period);
  if (lower == "hourly") return 0;
  if (lower == "daily") return 1;
  if (lower == "weekly") return 2;
  if (lower == "monthly") return 3;
  return 4;
}

}  // namespace quorvel::governance
