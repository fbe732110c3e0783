/*
 * Replaces row values in driver error texts with the marker. An SqlError enters through
 * redact_error, which picks the text form and the SQLSTATE; the class of that code then decides
 * between patterns, debug field markers and plain quote positions. Path scrubbing, for errors the
 * server did not report, and URL masking come last. The pattern tables are built on first use,
 * stay for the life of the process and are only read after that. The rules, the openings and the
 * quick test in redact_driver_error describe the same phrases and have to change together.
 */
#include "common/redact/driver_error.hpp"

#include <re2/re2.h>

#include <cstdio>
#include <deque>
#include <cstdlib>

#include "common/redact/url_mask.hpp"
#include "common/sql/error.hpp"

namespace quorvel::common::redact {
namespace {

// Keeps RE2 from logging a bad pattern itself; check() reports it and aborts.
RE2::Options quiet_options() {
  RE2::Options o;
  o.set_log_errors(false);
  return o;
}

// RE2 can be neither copied nor moved, so rules are built in place in a deque, whose emplace_back
// does not relocate the elements already there.
struct Rule {
  Rule(const char* p, std::string r) : pattern(p, quiet_options()), rewrite(std::move(r)) {}
  RE2 pattern;
  std::string rewrite;
};

// A phrase after which a value starts. `closing` is a view, so it must point at text that outlives
// the table, such as a literal. `quote_class` tells values ended by a quote from those ended by a
// parenthesis; cut_unclosed compares it.
struct Opening {
  Opening(const char* p, std::string_view c, bool q) : pattern(p, quiet_options()), closing(c), quote_class(q) {}
  RE2 pattern;
  std::string_view closing;
  bool quote_class;
};

void check(const RE2& re, const char* what) {
  if (!re.ok()) {
    std::fputs(what, stderr);
    std::abort();
  }
}

// The greedy `.*` runs to the last closing text, across newlines, so a value that contains the
// closing text is still replaced whole: "Duplicate entry 'a' for key 'b' for key 'k'" keeps just
// "for key 'k'" after the marker.
const std::deque<Rule>& rules() {
  static const std::deque<Rule>* table = [] {
    const std::string marker(kRedactedMarker);
    auto* t = new std::deque<Rule>();
    t->emplace_back(R"re((?is)(Duplicate entry ').*(' for key ))re", "\\1" + marker + "\\2");
    t->emplace_back(R"re((?is)(Key \([^)]*\)=\()(.*)(\)))re", "\\1" + marker + "\\3");
    t->emplace_back(R"re((?is)(Failing row contains \()(.*)(\)))re", "\\1" + marker + "\\3");
    // MariaDB quotes the rest of a statement it cannot parse, and a value a
    // column refused, in single quotes.
    t->emplace_back(R"re((?is)( near ').*(' at line ))re", "\\1" + marker + "\\2");
    t->emplace_back(R"re((?is)( value: ').*(' for column ))re", "\\1" + marker + "\\2");
    // PostgreSQL and SQLite name the token they stopped at in double quotes;
    // a string or dollar-quoted literal token is a value.
    t->emplace_back(R"re((?is)("(?:E'|'|\$)).*("))re", "\\1" + marker + "\\2");
    for (const auto& r : *t) check(r.pattern, "driver_error_redact: invalid static regex pattern");
    return t;
  }();
  return *table;
}

// The openings of rules() in the same order, each with the literal text that has to follow
// somewhere for the rule to match.
const std::deque<Opening>& openings() {
  static const std::deque<Opening>* table = [] {
    auto* t = new std::deque<Opening>();
    t->emplace_back(R"re((?is)Duplicate entry ')re", "' for key ", true);
    t->emplace_back(R"re((?is)Key \([^)]*\)=\()re", ")", false);
    t->emplace_back(R"re((?is)Failing row contains \()re", ")", false);
    t->emplace_back(R"re((?is) near ')re", "' at line ", true);
    t->emplace_back(R"re((?is) value: ')re", "' for column ", true);
    t->emplace_back(R"re((?is)"(?:E'|'|\$))re", "\"", true);
    for (const auto& o : *t) check(o.pattern, "driver_error_redact: invalid static unclosed-belt opening pattern");
    return t;
  }();
  return *table;
}

bool contains_ci(std::string_view text, std::string_view needle) {
  if (text.size() < needle.size()) return false;
  for (std::size_t i = 0; i + needle.size() <= text.size(); ++i) {
    std::size_t j = 0;
    for (; j < needle.size(); ++j) {
      char a = text[i + j];
      char b = needle[j];
      if (a >= 'A' && a <= 'Z') a = static_cast<char>(a - 'A' + 'a');
      if (b >= 'A' && b <= 'Z') b = static_cast<char>(b - 'A' + 'a');
      if (a != b) break;
    }
    if (j == needle.size()) return true;
  }
  return false;
}

// The first match of `re` in text[from, to): start and end, or nothing.
std::optional<std::pair<std::size_t, std::size_t>> find(const RE2& re, std::string_view text, std::size_t from,
                                                       std::size_t to) {
  re2::StringPiece m;
  const re2::StringPiece input(text.data(), text.size());
  if (!re.Match(input, from, to, RE2::UNANCHORED, &m, 1)) return std::nullopt;
  // RE2 returns the match as a view into the input, so its offset is a pointer difference.
  const auto start = static_cast<std::size_t>(m.data() - text.data());
  return std::make_pair(start, start + m.size());
}

// One pass over the openings that have no closing text after them.
void cut_unclosed(std::string& text) {
  const auto& table = openings();
  for (std::size_t k = 0; k < table.size(); ++k) {
    const Opening& op = table[k];
    std::size_t pos = 0;
    while (pos <= text.size()) {
      auto m = find(op.pattern, text, pos, text.size());
      if (!m) break;
      const std::string_view tail = std::string_view(text).substr(m->second);
      pos = m->second > m->first ? m->second : m->second + 1;
      // A closing text anywhere later is enough, because the greedy rule will reach it.
      if (tail.find(op.closing) != std::string_view::npos) continue;
      bool inside_other = false;
      for (const Opening& other : table) {
        if (other.quote_class == op.quote_class) continue;
        // An opening inside a value of the other class is left to that value's rule. In "Key
        // (k)=(Duplicate entry 'x) already exists." the inner opening is unclosed, but "Key (k)=("
        // stands before it and ")" follows, so the text is not cut here and the end of the
        // sentence survives.
        if (find(other.pattern, text, 0, m->first) && tail.find(other.closing) != std::string_view::npos) {
          inside_other = true;
          break;
        }
      }
      if (inside_other) continue;
      // Cutting again at the same opening gives the same text, which lets the passes in
      // redact_driver_error settle.
      text.resize(m->second);
      text += kRedactedMarker;
      break;
    }
  }
}

// Step 2 of the SQLSTATE strategy: the value between the first and the last
// `quote` becomes the marker; a lone quote drops everything after it.
std::string replace_between_quotes(std::string_view text, char quote) {
  const auto first = text.find(quote);
  if (first == std::string_view::npos) return std::string(text);
  const auto last = text.rfind(quote);
  std::string out(text.substr(0, first));
  out += quote;
  out += kRedactedMarker;
  if (last > first) {
    out += quote;
    out.append(text.substr(last + 1));
  }
  return out;
}

// Leaves out the message field, which class 23 hands to the patterns so that its wording survives.
const std::vector<std::string_view>& debug_markers() {
  static const std::vector<std::string_view> m = {"detail: Some(\"", "hint: Some(\"", "where: Some(\"",
                                                  "query: \""};
  return m;
}

const std::vector<std::string_view>& data_exception_markers() {
  static const std::vector<std::string_view> m = {"message: \"", "detail: Some(\"", "hint: Some(\"",
                                                  "where: Some(\"", "query: \""};
  return m;
}

// The class is the first two characters of the code: "23505" has class "23".
bool has_class(std::optional<std::string_view> code, std::string_view cls) {
  return code && code->size() >= 2 && code->substr(0, 2) == cls;
}

// Drops whatever follows the first key value, even when the patterns have replaced it: "Key
// (id)=(<marker>) already exists." ends up as "Key (id)=(<marker>".
std::string finish_key_value(std::string text) {
  auto cut = truncate_after_key_value_opening(text);
  return cut.changed ? std::move(cut.text) : text;
}

std::string redact_error(const sql::SqlError& error, bool debug_form) {
  std::optional<std::string_view> code;
  if (error.from_database && !error.sqlstate.empty()) code = error.sqlstate;
  std::string text =
      redact_driver_error_for_sqlstate(debug_form ? error.debug_text() : error.message, code, debug_form);
  if (!error.from_database) text = scrub_paths_and_subjects(text);
  return mask_db_urls(text);
}

}  // namespace

Redacted redact_driver_error(std::string_view input) {
  // A cheap test before the regular expressions run. It may let too much through ("key (" needs no
  // "=("), but a phrase it misses is never redacted, so a new pattern needs its entry here.
  const bool maybe = (input.size() >= 16 && contains_ci(input, "Duplicate entry ")) ||
                     (input.size() >= 5 && contains_ci(input, "key (")) ||
                     (input.size() >= 22 && contains_ci(input, "Failing row contains (")) ||
                     contains_ci(input, " near '") || contains_ci(input, " value: '") ||
                     input.find("\"'") != std::string_view::npos || input.find("\"$") != std::string_view::npos ||
                     contains_ci(input, "\"E'");
  if (!maybe) return {std::string(input), false};
  std::string text(input);
  // A cut or a replacement can change what the other patterns match, so passes repeat until one
  // changes nothing, at most 8 times.
  for (int pass = 0; pass < 8; ++pass) {
    const std::string before = text;
    cut_unclosed(text);
    for (const Rule& rule : rules()) RE2::GlobalReplace(&text, rule.pattern, rule.rewrite);
    // Text that was redacted before is rebuilt identically and counts as unchanged.
    if (text == input) return {std::string(input), false};
    if (text == before) break;
  }
  return {std::move(text), true};
}

// `changed` tells that a marker was present, not that the text differs, so
// redact_driver_error_for_sqlstate compares texts instead.
Redacted redact_quoted_after_markers(std::string_view input, const std::vector<std::string_view>& markers) {
  bool any = false;
  for (auto m : markers) any = any || input.find(m) != std::string_view::npos;
  if (!any) return {std::string(input), false};
  std::string text(input);
  for (auto marker : markers) {
    std::size_t from = 0;
    for (;;) {
      const auto at = text.find(marker, from);
      if (at == std::string::npos) break;
      const std::size_t v = at + marker.size();
      std::size_t i = v;
      std::optional<std::size_t> close;
      while (i < text.size()) {
        // An escaped quote does not close the value. A backslash at the very end moves i past the
        // size, which the loop condition allows for.
        if (text[i] == '\\') {
          i += 2;
          continue;
        }
        if (text[i] == '"') {
          close = i;
          break;
        }
        ++i;
      }
      std::string next = text.substr(0, v);
      next += kRedactedMarker;
      // Without a closing quote the rest of the text is dropped.
      if (close) next.append(text, *close, std::string::npos);
      text = std::move(next);
      from = v;
    }
  }
  return {std::move(text), true};
}

Redacted truncate_after_key_value_opening(std::string_view text) {
  const auto at = text.find(")=(");
  if (at == std::string_view::npos) return {std::string(text), false};
  std::string out(text.substr(0, at + 3));
  out += kRedactedMarker;
  return {std::move(out), true};
}

std::string redact_driver_error_for_sqlstate(std::string_view text, std::optional<std::string_view> code,
                                             bool debug_form) {
  if (has_class(code, "22")) {
    if (debug_form) return redact_quoted_after_markers(text, data_exception_markers()).text;
    // MariaDB quotes the value in single quotes, which the patterns know.
    if (text.find('"') == std::string_view::npos) return redact_driver_error(text).text;
    return replace_between_quotes(text, '"');
  }
  if (has_class(code, "23")) {
    std::string t1 = redact_quoted_after_markers(text, debug_markers()).text;
    Redacted t2 = redact_driver_error(t1);
    if (t2.text != t1) return finish_key_value(std::move(t2.text));
    // Text already carrying the marker must not reach the fallbacks below, which would cut away
    // more of its wording.
    if (t1.find(kRedactedMarker) != std::string::npos) return finish_key_value(std::move(t1));
    // For wording no pattern knows, the cuts get coarser step by step: between single quotes,
    // after ")=(", then after the first "(". "failed: t (id)" becomes "failed: t (<marker>"; text
    // with none of these stays as it is.
    std::string t3 = replace_between_quotes(t1, '\'');
    auto cut = truncate_after_key_value_opening(t3);
    if (cut.changed) return std::move(cut.text);
    if (auto paren = t3.find('('); paren != std::string::npos) {
      t3.resize(paren + 1);
      t3 += kRedactedMarker;
    }
    return t3;
  }
  return redact_driver_error(text).text;
}

std::string redact_db_error(const sql::SqlError& error) { return redact_error(error, false); }
std::string redact_db_error_message(const sql::SqlError& error) { return redact_error(error, true); }

}  // namespace quorvel::common::redact
