/*
 * Compiles the pattern inside std::call_once, so full_match() and direct callers of compiled()
 * share one RE2 object.
 */
#include "common/regex/constant_pattern.hpp"

#include <re2/re2.h>

#include <cstdio>
#include <cstdlib>

namespace quorvel::common::regex {

const re2::RE2& ConstantPattern::compiled() const {
  std::call_once(once_, [this] {
    RE2::Options options;
    options.set_log_errors(false);
    auto* re = new re2::RE2(re2::StringPiece(pattern_.data(), pattern_.size()), options);
    if (!re->ok()) {
      // The precision argument bounds the print to the view's length, since a string_view need not
      // end in a null.
      std::fprintf(stderr, "%.*s\n", static_cast<int>(fault_.size()), fault_.data());
      std::abort();
    }
    compiled_ = re;
  });
  return *compiled_;
}

bool ConstantPattern::full_match(std::string_view text) const {
  return RE2::FullMatch(re2::StringPiece(text.data(), text.size()), compiled());
}

}  // namespace quorvel::common::regex
