#include "zantoria/sql_log_mask/sql_log_mask.hpp"

#include <re2/re2.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "common/ascii.hpp"

namespace quorvel::zantoria::sql_log_mask {

namespace {

// Unicode forms of \s and \w (white space; letters, marks, numbers,
// connector punctuation and the joiners).
#define QV_S "[\\t\\n\\x0B\\f\\r\\x{85}\\p{Z}]"
#define QV_W "[\\pL\\pM\\pN\\p{Pc}\\x{200C}\\x{200D}]"
#define QV_LITERAL "('(?:''|[^'])*'|\"(?:\"\"|[^\"])*\")"

struct Source {
  std::string_view text;
  const char* re2_form;
  bool dollar_quoted;
  bool escape_string;
};

// The keyword each pattern starts with, by index: a text without it (in
// ASCII letters of any case) cannot match, so the pattern is not run.
constexpr std::array<bool, 5> kNeedsIdentified = {false, true, true, false, false};

constexpr std::array<Source, 5> kSources = {{
    {R"re((?i)(\bPASSWORD\s+)('(?:''|[^'])*'|"(?:""|[^"])*"))re", "(?i)(PASSWORD" QV_S "+)" QV_LITERAL, false, false},
    {R"re((?i)(\bIDENTIFIED\s+BY\s+)('(?:''|[^'])*'|"(?:""|[^"])*"))re",
     "(?i)(IDENTIFIED" QV_S "+BY" QV_S "+)" QV_LITERAL, false, false},
    {R"re((?i)(\bIDENTIFIED\s+WITH\s+\w+\s+BY\s+)('(?:''|[^'])*'|"(?:""|[^"])*"))re",
     "(?i)(IDENTIFIED" QV_S "+WITH" QV_S "+" QV_W "+" QV_S "+BY" QV_S "+)" QV_LITERAL, false, false},
    {R"re((?is)(\bPASSWORD\s+)(\$[A-Za-z0-9_]*\$.*?\$[A-Za-z0-9_]*\$))re",
     "(?i)(PASSWORD" QV_S "+)(\\$[A-Za-z0-9_]*\\$)", true, false},
    {R"re((?i)(\bPASSWORD\s+)(E'(?:\\.|[^'\\])*'))re", "(?is)(PASSWORD" QV_S "+)(E'(?:\\\\.|[^'\\\\])*')", false, true},
}};

struct Compiled {
  std::array<std::unique_ptr<re2::RE2>, 5> regexes;
  std::array<PasswordLiteralPattern, 5> table;
  std::unique_ptr<re2::RE2> word_char;
};

const Compiled& compiled() {
  static const Compiled* instance = [] {
    auto* c = new Compiled;
    RE2::Options options;
    options.set_log_errors(false);
    for (std::size_t i = 0; i < kSources.size(); ++i) {
      c->regexes[i] = std::make_unique<re2::RE2>(kSources[i].re2_form, options);
      if (!c->regexes[i]->ok()) {
        std::fputs("sql_log_mask: invalid static regex pattern\n", stderr);
        std::abort();
      }
      c->table[i] = PasswordLiteralPattern{kSources[i].text, c->regexes[i].get(), kSources[i].dollar_quoted,
                                           kSources[i].escape_string};
    }
    c->word_char = std::make_unique<re2::RE2>(QV_W, options);
    return c;
  }();
  return *instance;
}

bool contains_word(std::string_view text, std::string_view lower_word) noexcept {
  const char first = lower_word.front();
  for (std::size_t at = 0; at + lower_word.size() <= text.size(); ++at) {
    if (common::to_lower(text[at]) != first) continue;
    std::size_t k = 1;
    while (k < lower_word.size() && common::to_lower(text[at + k]) == lower_word[k]) ++k;
    if (k == lower_word.size()) return true;
  }
  return false;
}

// True when the code point that ends right before `at` is a word character
// (so a keyword starting at `at` is no whole word).
bool word_char_before(std::string_view text, std::size_t at, const re2::RE2& word_char) {
  if (at == 0) return false;
  const auto prev = static_cast<unsigned char>(text[at - 1]);
  if (prev < 0x80) {
    return (prev >= 'a' && prev <= 'z') || (prev >= 'A' && prev <= 'Z') || (prev >= '0' && prev <= '9') || prev == '_';
  }
  std::size_t start = at - 1;
  while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80 && at - start < 4) --start;
  const re2::StringPiece cp(text.data() + start, at - start);
  return RE2::FullMatch(cp, word_char);
}

// Replaces every match of `pattern` in `text` by group 1 and the marker;
// gives false when nothing matched.
bool apply(const PasswordLiteralPattern& pattern, const re2::RE2& word_char, std::string_view text,
           std::string& out) {
  const re2::RE2& re = *pattern.compiled;
  // Only the whole match is asked for, which RE2 finds without its slower
  // submatch engines. The keyword part (group 1) holds no quote and no "$",
  // so the literal (group 2) starts at the first of them (one earlier for
  // the E of an escape string).
  re2::StringPiece whole;
  const re2::StringPiece input(text.data(), text.size());
  std::size_t pos = 0;     // where the next search starts
  std::size_t copied = 0;  // text before this is in `out`
  bool any = false;
  while (pos <= text.size() && re.Match(input, pos, text.size(), RE2::UNANCHORED, &whole, 1)) {
    const std::size_t start = static_cast<std::size_t>(whole.data() - text.data());
    if (word_char_before(text, start, word_char)) {
      pos = start + 1;
      continue;
    }
    const std::string_view match(whole.data(), whole.size());
    std::size_t literal = match.find_first_of(pattern.dollar_quoted ? "$" : "'\"");
    if (pattern.escape_string) --literal;
    std::size_t end = start + match.size();
    if (pattern.dollar_quoted) {
      const std::string_view tag = match.substr(literal);
      const std::size_t close = text.find(tag, end);
      end = close == std::string_view::npos ? text.size() : close + tag.size();
    }
    if (!any) {
      out.clear();
      out.reserve(text.size() + kMarker.size());
      any = true;
    }
    out.append(text.substr(copied, start - copied));
    out.append(match.substr(0, literal));
    out.append(kMarker);
    copied = end;
    pos = end > start ? end : start + 1;
  }
  if (any) out.append(text.substr(copied));
  return any;
}

}  // namespace

std::span<const PasswordLiteralPattern> password_literal_patterns() { return compiled().table; }

MaskedSql mask_password_literals(std::string_view sql) {
  const bool has_password = contains_word(sql, "password");
  const bool has_identified = contains_word(sql, "identified");
  if (!has_password && !has_identified) return MaskedSql(sql);
  const Compiled& c = compiled();
  std::string current;
  std::string next;
  bool changed = false;
  for (std::size_t i = 0; i < c.table.size(); ++i) {
    if (!(kNeedsIdentified[i] ? has_identified : has_password)) continue;
    const PasswordLiteralPattern& pattern = c.table[i];
    // The dollar-quoted form needs a "$"; the escape-string form an E'.
    const std::string_view seen = changed ? std::string_view(current) : sql;
    if (pattern.dollar_quoted && seen.find('$') == std::string_view::npos) continue;
    if (pattern.escape_string && seen.find("E'") == std::string_view::npos && seen.find("e'") == std::string_view::npos) continue;
    const std::string_view input = changed ? std::string_view(current) : sql;
    if (apply(pattern, *c.word_char, input, next)) {
      current.swap(next);
      changed = true;
    }
  }
  if (!changed) return MaskedSql(sql);
  return MaskedSql(std::move(current));
}

}  // namespace quorvel::zantoria::sql_log_mask
