/*
 * Checks single field values and reports the first rule each one breaks. Values arrive through
 * validate, which picks out the kind a validator understands, lets other kinds pass and hands the
 * text or number to check; check returns nothing on success or a failure built by one shared
 * helper. Regular expressions take an extra step at construction, where the pattern is rewritten
 * to Unicode classes and compiled once, so that later checks only match. No state changes after
 * construction.
 */
#include "zantoria/validation/field_validators.hpp"

#include <re2/re2.h>

#include <cmath>
#include <vector>

#include "common/float_text.hpp"
#include "common/white_space.hpp"

namespace quorvel::zantoria {

namespace {

FieldValidationError failure(std::string_view field, std::string_view validator, std::string message) {
  return FieldValidationError{std::string(field), std::string(validator), std::move(message), std::nullopt};
}

std::string quoted_value(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out += '\'';
  out.append(text);
  out += '\'';
  return out;
}

bool is_hex(char c) noexcept {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// The same set in three forms: bare items to splice into a class that is already open, and two
// complete classes for use on their own. The three must be changed together, or \w would mean
// different things inside and outside brackets.
constexpr std::string_view kWordItems = "\\p{L}\\p{M}\\p{Nd}\\p{Pc}";
constexpr std::string_view kWordClass = "[\\p{L}\\p{M}\\p{Nd}\\p{Pc}]";
constexpr std::string_view kNonWordClass = "[^\\p{L}\\p{M}\\p{Nd}\\p{Pc}]";

// One bracketed class starting at p[at] == '['; appends its Unicode form and
// returns the index after its ']', or npos when the class is not closed.
std::size_t translate_class(std::string_view p, std::size_t at, std::string& out) {
  std::size_t j = at + 1;
  const bool negated = j < p.size() && p[j] == '^';
  if (negated) ++j;
  std::string body;
  bool non_word = false;
  // A "]" in first place, also after "^", is a literal member and not the end: "[]a]" is one class
  // holding "]" and "a".
  bool first = true;
  while (j < p.size()) {
    const char c = p[j];
    if (c == ']' && !first) break;
    first = false;
    // A named class such as [:alpha:] is copied whole, since its own "]" would otherwise end the
    // outer class too early.
    if (c == '[' && j + 1 < p.size() && p[j + 1] == ':') {
      const std::size_t close = p.find(":]", j + 2);
      if (close != std::string_view::npos) {
        body.append(p.substr(j, close + 2 - j));
        j = close + 2;
        continue;
      }
    }
    if (c == '\\' && j + 1 < p.size()) {
      switch (p[j + 1]) {
        case 'd': body += "\\p{Nd}"; break;
        case 'D': body += "\\P{Nd}"; break;
        case 'w': body.append(kWordItems); break;
        // \W is the complement of a union and cannot be spliced in as plain items, so it is only
        // noted here and the output form is chosen once the whole body is known.
        case 'W': non_word = true; break;
        // Both bytes are copied together, so an escaped "\]" does not close the class.
        default: body.append(p.substr(j, 2));
      }
      j += 2;
      continue;
    }
    body += c;
    ++j;
  }
  // Nothing has been written to out by this point, so the caller can still append the unclosed
  // text unchanged.
  if (j >= p.size()) return std::string_view::npos;
  if (!non_word) {
    out += negated ? "[^" : "[";
    out += body;
    out += ']';
  } else if (negated) {
    // [^\W] is \w; RE2 has no class intersection for [^x\W], which keeps
    // RE2's own (ASCII) \W.
    if (body.empty()) {
      out.append(kWordClass);
    } else {
      out += "[^";
      out += body;
      out += "\\W]";
    }
  } else if (body.empty()) {
    // The class held nothing but \W, and an empty "[]" beside it would not be a valid alternative.
    out.append(kNonWordClass);
  } else {
    // A "^" that moved to the front would negate the rest.
    out += body.front() == '^' ? "(?:[\\" : "(?:[";
    out += body;
    out += "]|";
    out.append(kNonWordClass);
    out += ')';
  }
  return j + 1;
}

// The pattern with \d, \D, \w and \W spelled as Unicode classes; everything
// else, \Q...\E quotes included, is left as written, so a pattern that RE2
// refuses is still refused.
std::string unicode_classes(std::string_view p) {
  std::string out;
  out.reserve(p.size() + 16);
  std::size_t i = 0;
  while (i < p.size()) {
    const char c = p[i];
    if (c == '\\' && i + 1 < p.size()) {
      const char d = p[i + 1];
      if (d == 'Q') {
        const std::size_t end = p.find("\\E", i + 2);
        // A quote without \E runs to the end of the pattern. Copying it in one piece keeps
        // "\Q\d\E" matching a backslash and a "d" instead of a digit.
        const std::size_t stop = end == std::string_view::npos ? p.size() : end + 2;
        out.append(p.substr(i, stop - i));
        i = stop;
        continue;
      }
      switch (d) {
        case 'd': out += "\\p{Nd}"; break;
        case 'D': out += "\\P{Nd}"; break;
        case 'w': out.append(kWordClass); break;
        case 'W': out.append(kNonWordClass); break;
        // Consuming the pair keeps the second byte from being read on its own: "\[" opens no
        // class, and in "\\d" the "d" stays a plain letter.
        default: out.append(p.substr(i, 2));
      }
      i += 2;
      continue;
    }
    if (c == '[') {
      const std::size_t next = translate_class(p, i, out);
      if (next == std::string_view::npos) {
        // The rest is passed on as written, so that RE2 itself rejects the unclosed class.
        out.append(p.substr(i));
        break;
      }
      i = next;
      continue;
    }
    // A lone backslash at the very end also lands here and is left for RE2 to refuse.
    out += c;
    ++i;
  }
  return out;
}

}  // namespace

std::optional<FieldValidationError> TextValidator::validate(std::string_view field, const core::Value& value) const {
  const auto* s = value.as_string();
  if (!s) return std::nullopt;
  return check(field, s->view());
}

std::optional<FieldValidationError> EmailValidator::check(std::string_view field, std::string_view text) const {
  const std::size_t at = text.find('@');
  // Past this test the domain has at least one byte, which front() and back() below rely on. "a@b"
  // gets through here and fails on the missing dot instead.
  if (at == std::string_view::npos || at == 0 || at + 1 == text.size() ||
      text.find('@', at + 1) != std::string_view::npos) {
    return failure(field, kName, quoted_value(text) + " is not a valid email address");
  }
  const std::string_view domain = text.substr(at + 1);
  if (domain.find('.') == std::string_view::npos || domain.front() == '.' || domain.back() == '.') {
    return failure(field, kName, quoted_value(text) + " has an invalid email domain");
  }
  return std::nullopt;
}

std::optional<FieldValidationError> UrlValidator::check(std::string_view field, std::string_view text) const {
  if (!text.starts_with("http://") && !text.starts_with("https://")) {
    return failure(field, kName, quoted_value(text) + " is missing a URL scheme (http:// or https://)");
  }
  // The prefix is already known to be present, so equality with the bare scheme is the same as
  // having nothing after it.
  if (text == "http://" || text == "https://") {
    return failure(field, kName, quoted_value(text) + " has no host after the scheme");
  }
  return std::nullopt;
}

std::optional<FieldValidationError> UuidValidator::check(std::string_view field, std::string_view text) const {
  static constexpr std::size_t kGroups[] = {8, 4, 4, 4, 12};
  std::vector<std::string_view> groups;
  std::size_t from = 0;
  // Empty pieces are kept, so n dashes always give n + 1 groups. Text without a dash gives one
  // group, and a doubled dash gives an empty group that fails the size test.
  while (true) {
    const std::size_t dash = text.find('-', from);
    groups.push_back(text.substr(from, dash == std::string_view::npos ? std::string_view::npos : dash - from));
    if (dash == std::string_view::npos) break;
    from = dash + 1;
  }
  // The count must be settled before the loop below, which indexes groups and kGroups up to 4.
  if (groups.size() != 5) {
    return failure(field, kName, quoted_value(text) + " is not a valid UUID (expected 8-4-4-4-12 format)");
  }
  for (std::size_t g = 0; g < 5; ++g) {
    bool ok = groups[g].size() == kGroups[g];
    for (const char c : groups[g]) ok = ok && is_hex(c);
    if (!ok) return failure(field, kName, quoted_value(text) + " is not a valid UUID (expected 8-4-4-4-12 hex format)");
  }
  return std::nullopt;
}

std::optional<FieldValidationError> PhoneValidator::check(std::string_view field, std::string_view text) const {
  if (!common::trim_white_space(text).starts_with('+')) {
    return failure(field, kName, quoted_value(text) + " is not a valid international phone number (must start with +)");
  }
  std::size_t digits = 0;
  // Digits are counted over the whole text, the country code included: "+1 (555) 010-9999" has 11
  // and passes.
  for (const char c : text) digits += (c >= '0' && c <= '9') ? 1 : 0;
  if (digits < 7 || digits > 15) {
    return failure(field, kName,
                   quoted_value(text) + " has " + std::to_string(digits) + " digits (expected 7-15 for international format)");
  }
  return std::nullopt;
}

PatternValidator::PatternValidator(std::string pattern, std::shared_ptr<const re2::RE2> re)
    : pattern_(std::move(pattern)), re_(std::move(re)) {}

std::optional<PatternValidator> PatternValidator::compile(std::string pattern) {
  re2::RE2::Options options;
  // A pattern that does not compile is reported through the empty result, so RE2's own logging is
  // turned off.
  options.set_log_errors(false);
  const std::string translated = unicode_classes(pattern);
  auto re = std::make_shared<const re2::RE2>(re2::StringPiece(translated.data(), translated.size()), options);
  if (!re->ok()) return std::nullopt;
  // The pattern is stored as the caller wrote it, so pattern() and failure messages show that text
  // and not the translated one. RE2 objects cannot be copied; the shared pointer lets copies of
  // the validator use one compiled expression.
  return PatternValidator(std::move(pattern), std::move(re));
}

std::optional<FieldValidationError> PatternValidator::check(std::string_view field, std::string_view text) const {
  if (re2::RE2::PartialMatch(re2::StringPiece(text.data(), text.size()), *re_)) return std::nullopt;
  return failure(field, kName, quoted_value(text) + " does not match pattern '" + pattern_ + "'");
}

std::optional<FieldValidationError> LengthValidator::check(std::string_view field, std::string_view text) const {
  std::uint64_t n = 0;
  // UTF-8 continuation bytes have the form 10xxxxxx and are skipped, so each character counts at
  // its lead byte. The two bytes C3 A9 (é) count as 1.
  for (const char c : text) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80 ? 1 : 0;
  if (min_ && n < *min_) {
    return failure(field, kName, "length " + std::to_string(n) + " is less than minimum " + std::to_string(*min_));
  }
  if (max_ && n > *max_) {
    return failure(field, kName, "length " + std::to_string(n) + " exceeds maximum " + std::to_string(*max_));
  }
  return std::nullopt;
}

std::optional<FieldValidationError> RangeValidator::check(std::string_view field, double value) const {
  // This has to come first: comparisons with NaN are false, so NaN would otherwise pass both
  // bounds.
  if (!std::isfinite(value)) return failure(field, kName, "value is not a finite number");
  if (min_ && value < *min_) {
    return failure(field, kName, "value " + common::shortest_float(value) + " is less than minimum " + common::shortest_float(*min_));
  }
  if (max_ && value > *max_) {
    return failure(field, kName, "value " + common::shortest_float(value) + " exceeds maximum " + common::shortest_float(*max_));
  }
  return std::nullopt;
}

std::optional<FieldValidationError> RangeValidator::validate(std::string_view field, const core::Value& value) const {
  // Integers and floats share one check, so an integer 5 is compared as 5.0 against the bounds.
  if (const auto* i = value.as_integer()) return check(field, static_cast<double>(*i));
  if (const auto* f = value.as_float()) return check(field, *f);
  return std::nullopt;
}

}  // namespace quorvel::zantoria
