#include "common/percent_decode.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace quorvel::common {
namespace {

struct Case {
  std::string text;
  PercentDecoding how;
  std::optional<std::string> decoded;
};

// One table over the three policies: what each reader of URL parts relies on.
TEST(PercentDecode, EachPolicyReadsEscapesPlusSignsAndBrokenEscapesItsOwnWay) {
  const PercentDecoding url{};
  const PercentDecoding form{.plus_is_space = true};
  const PercentDecoding strict{.refuse_broken_escape = true};
  const Case cases[] = {
      {"", url, ""},
      {"a%20b%2Fc", url, "a b/c"},
      {"%e2%82%AC", url, "\xe2\x82\xac"},
      {"a+b", url, "a+b"},
      {"a+b%2B", form, "a b+"},
      {"100%", url, "100%"},
      {"%4", url, "%4"},
      {"%zz%41", url, "%zzA"},
      {"%41", url, "A"},  // an escape that ends the text
      {"%00", url, std::string("\0", 1)},
      {"100%", form, "100%"},
      {"a+%41", strict, "a+A"},
      {"100%", strict, std::nullopt},
      {"%4", strict, std::nullopt},
      {"%g1", strict, std::nullopt},
      {"%2%41", strict, std::nullopt},
      {"a+b%", PercentDecoding{.plus_is_space = true, .refuse_broken_escape = true}, std::nullopt},
      {"a+b", PercentDecoding{.plus_is_space = true, .refuse_broken_escape = true}, "a b"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(percent_decode(c.text, c.how), c.decoded)
        << c.text << " plus_is_space=" << c.how.plus_is_space << " refuse=" << c.how.refuse_broken_escape;
  }
}

}  // namespace
}  // namespace quorvel::common
