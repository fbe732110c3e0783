#include "nodes/security/text_patterns.hpp"

#include <re2/re2.h>
#include <unicode/regex.h>
#include <unicode/uchar.h>
#include <unicode/uniset.h>
#include <unicode/utext.h>

#include <cstdlib>

namespace quorvel::nodes::security {

struct TextPattern::Impl {
  std::unique_ptr<RE2> ascii;
  std::unique_ptr<icu::RegexPattern> unicode;
  UnicodeScanner scanner = nullptr;
};

TextPattern::TextPattern(std::string_view expression, UnicodeScanner scanner) : impl_(std::make_unique<Impl>()) {
  impl_->scanner = scanner;
  RE2::Options options;
  options.set_log_errors(false);
  impl_->ascii = std::make_unique<RE2>(re2::StringPiece(expression.data(), expression.size()), options);
  UErrorCode status = U_ZERO_ERROR;
  UParseError parse{};
  impl_->unicode.reset(icu::RegexPattern::compile(
      icu::UnicodeString::fromUTF8(icu::StringPiece(expression.data(), static_cast<int32_t>(expression.size()))), 0,
      parse, status));
  // The expressions are constants of this family: failing to compile one is
  // a build fault, never an input's.
  if (!impl_->ascii->ok() || U_FAILURE(status)) std::abort();
}

TextPattern::~TextPattern() = default;

bool is_ascii(std::string_view text) noexcept {
  for (const char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

Matches TextPattern::find_all(std::string_view text) const {
  Matches out;
  if (is_ascii(text)) {
    const re2::StringPiece whole(text.data(), text.size());
    re2::StringPiece m;
    std::size_t pos = 0;
    while (pos <= text.size() && impl_->ascii->Match(whole, pos, text.size(), RE2::UNANCHORED, &m, 1)) {
      const auto begin = static_cast<std::size_t>(m.data() - text.data());
      const std::size_t end = begin + m.size();
      out.emplace_back(begin, end);
      pos = end > begin ? end : end + 1;
    }
    return out;
  }
  if (impl_->scanner != nullptr) return impl_->scanner(text);
  UErrorCode status = U_ZERO_ERROR;
  UText* ut = utext_openUTF8(nullptr, text.data(), static_cast<int64_t>(text.size()), &status);
  std::unique_ptr<icu::RegexMatcher> matcher(impl_->unicode->matcher(status));
  if (U_FAILURE(status) || !matcher) {
    utext_close(ut);
    return out;
  }
  matcher->reset(ut);
  while (matcher->find(status) && U_SUCCESS(status)) {
    const auto begin = static_cast<std::size_t>(matcher->start64(status));
    const auto end = static_cast<std::size_t>(matcher->end64(status));
    out.emplace_back(begin, end);
  }
  matcher.reset();
  utext_close(ut);
  return out;
}

bool TextPattern::search(std::string_view text) const {
  if (is_ascii(text)) return RE2::PartialMatch(re2::StringPiece(text.data(), text.size()), *impl_->ascii);
  return !find_all(text).empty();
}

const std::vector<NamedPattern>& masking_patterns() {
  static const auto* table = [] {
    static const TextPattern card(R"(\b(\d{4})[- ]?(\d{4})[- ]?(\d{4})[- ]?(\d{4})\b)");
    static const TextPattern ssn(R"(\b(\d{3})-(\d{2})-(\d{4})\b)");
    static const TextPattern email(kEmailExpression, [](std::string_view text) { return find_email_addresses(text); });
    static const TextPattern phone(R"((?:\+1)?[ -]?\(?(\d{3})\)?[ -]?(\d{3})[ -]?(\d{4})\b)");
    static const TextPattern ip(R"(\b(\d{1,3})\.(\d{1,3})\.(\d{1,3})\.(\d{1,3})\b)");
    static const TextPattern api_key(R"(\b(sk-|pk-|key_|token_|bearer )[a-zA-Z0-9_-]{16,}\b)");
    return new std::vector<NamedPattern>{{"credit_card", &card}, {"ssn", &ssn},           {"email", &email},
                                         {"phone", &phone},      {"ip_address", &ip},     {"api_key", &api_key}};
  }();
  return *table;
}

namespace {

// kEmailExpression, taken apart. The local part [a-zA-Z0-9._%+-]+ cannot
// hold "@", so from any start it is the whole run of local-part bytes, and
// the match needs "@" right after that run: every start in one run shares
// its "@" and so its domain, which is judged once. The domain
// [a-zA-Z0-9.-]+\.[a-zA-Z]{2,}\b is tried as the backtracking engine
// would: the last "." of the run of domain bytes first, then each earlier
// one, its letters taken whole (a shorter run of letters ends before a
// letter, where \b never holds). Each byte is looked at a bounded number of
// times.
class EmailScan {
 public:
  explicit EmailScan(std::string_view text) : t_(text) {}

  Matches run() {
    Matches out;
    std::size_t pos = 0;
    while (pos < t_.size()) {
      ++work_;
      if (!local_byte(byte(pos))) {
        ++pos;
        continue;
      }
      const std::size_t at = run_end(pos, local_byte);
      if (at < t_.size() && t_[at] == '@') {
        if (const std::size_t end = domain_end(at); end != 0) {
          std::size_t start = pos;
          while (start < at && !boundary(start)) ++start;
          if (start < at) {
            out.emplace_back(start, end);
            pos = end;
            continue;
          }
        }
      }
      pos = at;
    }
    return out;
  }

  std::size_t work() const { return work_; }

 private:
  static bool alpha_byte(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
  static bool alnum_byte(unsigned char c) { return alpha_byte(c) || (c >= '0' && c <= '9'); }
  static bool domain_byte(unsigned char c) { return alnum_byte(c) || c == '.' || c == '-'; }
  static bool local_byte(unsigned char c) {
    return alnum_byte(c) || c == '.' || c == '_' || c == '%' || c == '+' || c == '-';
  }

  unsigned char byte(std::size_t i) const { return static_cast<unsigned char>(t_[i]); }

  template <class InClass>
  std::size_t run_end(std::size_t i, InClass in_class) {
    while (i < t_.size() && in_class(byte(i))) {
      ++i;
      ++work_;
    }
    return i;
  }

  // The end of the match whose "@" is at `at`, or 0 when there is none.
  std::size_t domain_end(std::size_t at) {
    const std::size_t first = at + 1;
    const std::size_t last = run_end(first, domain_byte);
    for (std::size_t dot = last; dot > first + 1;) {
      --dot;
      ++work_;
      if (t_[dot] != '.') continue;
      const std::size_t end = run_end(dot + 1, alpha_byte);
      if (end - (dot + 1) >= 2 && boundary(end)) return end;
    }
    return 0;
  }

  // ICU's \b without UREGEX_UWORD: a combining mark or format character
  // at `i` is never a boundary; otherwise whether the character at `i` and
  // the last one before it that is neither (none: a non-word character)
  // differ in being word characters. The end of the text is a non-word
  // character.
  bool boundary(std::size_t i) {
    bool here = false;
    if (i < t_.size()) {
      const UChar32 c = char_at(i);
      if (skipped(c)) return false;
      here = word(c);
    }
    bool before = false;
    for (std::size_t j = i; j > 0;) {
      ++work_;
      --j;
      for (int k = 0; k < 3 && j > 0 && (byte(j) & 0xC0) == 0x80; ++k) --j;
      const UChar32 c = char_at(j);
      if (!skipped(c)) {
        before = word(c);
        break;
      }
    }
    return here != before;
  }

  // The character starting at `i`; U+FFFD where the bytes are no character.
  UChar32 char_at(std::size_t i) const {
    const unsigned char lead = byte(i);
    if (lead < 0x80) return lead;
    const std::size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 0;
    if (length == 0 || i + length > t_.size()) return 0xFFFD;
    UChar32 c = lead & (0x7F >> length);
    for (std::size_t k = 1; k < length; ++k) c = (c << 6) | (byte(i + k) & 0x3F);
    return c;
  }

  static bool skipped(UChar32 c) {
    if (c < 0x80) return false;
    return u_hasBinaryProperty(c, UCHAR_GRAPHEME_EXTEND) || u_charType(c) == U_FORMAT_CHAR;
  }

  static bool word(UChar32 c) {
    if (c < 0x80) return alnum_byte(static_cast<unsigned char>(c)) || c == '_';
    // The word set of ICU's regular expressions.
    static const icu::UnicodeSet* const kWord = [] {
      UErrorCode status = U_ZERO_ERROR;
      auto* set = new icu::UnicodeSet(
          icu::UnicodeString(u"[\\p{Alphabetic}\\p{M}\\p{Nd}\\p{Pc}\\u200c\\u200d]"), status);
      if (U_FAILURE(status)) std::abort();
      set->freeze();
      return set;
    }();
    return kWord->contains(c);
  }

  std::string_view t_;
  std::size_t work_ = 0;
};

}  // namespace

Matches find_email_addresses(std::string_view text, std::size_t* work) {
  EmailScan scan(text);
  Matches out = scan.run();
  if (work != nullptr) *work = scan.work();
  return out;
}

const TextPattern& card_number_pattern() {
  static const TextPattern pattern(R"(\b\d{4}[- ]?\d{4}[- ]?\d{4}[- ]?\d{4}\b)");
  return pattern;
}

}  // namespace quorvel::nodes::security
