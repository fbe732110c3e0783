#include "auth/credential_decode.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace quorvel::auth {
namespace {

using namespace std::string_literals;

struct DecodeCase {
  std::string input;
  std::optional<std::string> decoded;           // nullopt: an error
  CredentialDecodeError error = CredentialDecodeError::NulByte;
};

class DecodeCredential : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(DecodeCredential, DecodesOrRefuses) {
  const DecodeCase& c = GetParam();
  auto result = decode_credential(c.input);
  if (c.decoded) {
    ASSERT_TRUE(result) << to_string(result.error());
    EXPECT_EQ(*result, *c.decoded);
  } else {
    ASSERT_FALSE(result) << *result;
    EXPECT_EQ(result.error(), c.error);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DecodeCredential,
    ::testing::Values(DecodeCase{"a%2Bb+c", "a+b c"}, DecodeCase{"", ""}, DecodeCase{"abc%", "abc%"},
                      DecodeCase{"abc%4", "abc%4"}, DecodeCase{"%zz", "%zz"}, DecodeCase{"%4z", "%4z"},
                      DecodeCase{"%41%42", "AB"}, DecodeCase{"%e2%82%AC", "\xE2\x82\xAC"},
                      DecodeCase{"%%41", "%A"},
                      DecodeCase{"key%00tail", std::nullopt, CredentialDecodeError::NulByte},
                      DecodeCase{"a\0b"s, std::nullopt, CredentialDecodeError::NulByte},
                      // Zero byte wins over bad UTF-8.
                      DecodeCase{"%C3%00", std::nullopt, CredentialDecodeError::NulByte},
                      DecodeCase{"%C3%28", std::nullopt, CredentialDecodeError::InvalidUtf8},
                      DecodeCase{"%ED%A0%80", std::nullopt, CredentialDecodeError::InvalidUtf8},  // surrogate
                      DecodeCase{"%C0%AF", std::nullopt, CredentialDecodeError::InvalidUtf8},     // overlong
                      DecodeCase{"%F4%90%80%80", std::nullopt, CredentialDecodeError::InvalidUtf8}));

TEST(HasNulOrEncodedNul, LiteralAndEncodedZeroOnly) {
  EXPECT_TRUE(has_nul_or_encoded_nul("pa%00ss"));
  EXPECT_TRUE(has_nul_or_encoded_nul("%00"));
  EXPECT_TRUE(has_nul_or_encoded_nul("pa\0ss"s));
  EXPECT_FALSE(has_nul_or_encoded_nul("pa%0"));
  EXPECT_FALSE(has_nul_or_encoded_nul("%0A"));
  EXPECT_FALSE(has_nul_or_encoded_nul("%o0"));
  EXPECT_FALSE(has_nul_or_encoded_nul(""));
}

TEST(QueryParamValue, FirstMatchingPieceDecides) {
  EXPECT_EQ(query_param_value("/p?x=1&key=s%20k&key=other", "key"), "s k");
  EXPECT_EQ(query_param_value("/p?key&key=v", "key"), "v");
  EXPECT_EQ(query_param_value("/p?key=%00&key=v", "key"), std::nullopt);
  EXPECT_EQ(query_param_value("/p?key=a=b", "key"), "a=b");
  EXPECT_EQ(query_param_value("/p?key=", "key"), "");
  // Names are compared undecoded and case-sensitively.
  EXPECT_EQ(query_param_value("/p?Key=1&k%65y=2", "key"), std::nullopt);
  EXPECT_EQ(query_param_value("/p", "key"), std::nullopt);
  EXPECT_EQ(query_param_value("/p?key=1", ""), std::nullopt);
}

}  // namespace
}  // namespace quorvel::auth
