#include "nodes/security/text_patterns.hpp"

#include <re2/re2.h>
#include <unicode/regex.h>
#include <unicode/utext.h>

#include <cstdlib>

namespace quorvel::nodes::security {

struct TextPattern::Impl {
  std::unique_ptr<RE2> ascii;
  std::unique_ptr<icu::RegexPattern> unicode;
};

TextPattern::TextPattern(std::string_view expression) : impl_(std::make_unique<Impl>()) {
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

std::vector<std::pair<std::size_t, std::size_t>> TextPattern::find_all(std::string_view text) const {
  std::vector<std::pair<std::size_t, std::size_t>> out;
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
    static const TextPattern email(R"(\b([a-zA-Z0-9._%+-]+)@([a-zA-Z0-9.-]+\.[a-zA-Z]{2,})\b)");
    static const TextPattern phone(R"((?:\+1)?[ -]?\(?(\d{3})\)?[ -]?(\d{3})[ -]?(\d{4})\b)");
    static const TextPattern ip(R"(\b(\d{1,3})\.(\d{1,3})\.(\d{1,3})\.(\d{1,3})\b)");
    static const TextPattern api_key(R"(\b(sk-|pk-|key_|token_|bearer )[a-zA-Z0-9_-]{16,}\b)");
    return new std::vector<NamedPattern>{{"credit_card", &card}, {"ssn", &ssn},           {"email", &email},
                                         {"phone", &phone},      {"ip_address", &ip},     {"api_key", &api_key}};
  }();
  return *table;
}

const TextPattern& card_number_pattern() {
  static const TextPattern pattern(R"(\b\d{4}[- ]?\d{4}[- ]?\d{4}[- ]?\d{4}\b)");
  return pattern;
}

}  // namespace quorvel::nodes::security
