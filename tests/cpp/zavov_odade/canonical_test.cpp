// The record content hash and the revocation plan hash.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "common/hash.hpp"
#include "zavov_odade/canonical.hpp"

namespace quorvel::zavov_odade {
namespace {

using ovex::canonical::JsonValue;

// Pins two hashes by comparing them with the SHA-256 of text written out by hand: content_hash
// over canonical JSON, and revocation_plan_hash over identifiers sorted and joined by newlines.
// parsed() supplies the JSON values and must be given valid text, because its result is
// dereferenced unchecked.
JsonValue parsed(std::string_view text) { return *ovex::canonical::parse_json(text); }

TEST(ContentHash, IsTheDigestOfTheCanonicalText) {
  EXPECT_EQ(canonical::content_hash(parsed(R"({"b":1,"a":"x"})")), common::sha256_hex(R"({"a":"x","b":1})"));
  // Non-ASCII text is hashed through its escape.
  EXPECT_EQ(canonical::content_hash(parsed("{\"t\":\"\xC3\xA9\"}")), common::sha256_hex(R"({"t":"\u00e9"})"));
}

TEST(ContentHash, IgnoresKeyOrderAndWhitespaceButNoValue) {
  const std::string a = canonical::content_hash(parsed(R"({"x":{"q":[1,2],"p":true},"y":null})"));
  EXPECT_EQ(a, canonical::content_hash(parsed("{ \"y\" : null,\n  \"x\": {\"p\": true, \"q\": [1, 2]} }")));
  // Array order is part of the value: [2,1] must hash differently from [1,2], although the order
  // of keys does not matter.
  EXPECT_NE(a, canonical::content_hash(parsed(R"({"x":{"q":[2,1],"p":true},"y":null})")));
  EXPECT_NE(a, canonical::content_hash(parsed(R"({"x":{"q":[1,2],"p":false},"y":null})")));
  EXPECT_TRUE(std::regex_match(a, std::regex("[0-9a-f]{64}")));
}

TEST(RevocationPlanHash, SortsTheIdentifiersByTheirBytes) {
  const std::vector<std::string> ba = {"del-b", "del-a"}, ab = {"del-a", "del-b"};
  EXPECT_EQ(revocation_plan_hash(ba), revocation_plan_hash(ab));
  EXPECT_EQ(revocation_plan_hash(ba), common::sha256_hex("del-a\ndel-b"));
  // An empty plan is no error; it hashes the empty text. The newline stands only between
  // identifiers, never after the last.
  EXPECT_EQ(revocation_plan_hash({}), common::sha256_hex(""));
  // Duplicates are kept, so naming an identifier twice gives another hash than naming it once.
  const std::vector<std::string> twice = {"del-a", "del-a"};
  EXPECT_EQ(revocation_plan_hash(twice), common::sha256_hex("del-a\ndel-a"));
  // Byte order: "Z" (0x5A) before "a", "é" (0xC3...) after "z".
  const std::vector<std::string> mixed = {"\xC3\xA9", "z", "Z"};
  EXPECT_EQ(revocation_plan_hash(mixed), common::sha256_hex("Z\nz\n\xC3\xA9"));
}

TEST(ContentHashDeathTest, AValueTheCanonicalWriterRefusesStopsTheProcess) {
  JsonValue deep = JsonValue::array();
  // Each pass wraps the value in one more array, giving 301 levels with the innermost, well past
  // the limit of 256.
  for (int i = 0; i < 300; ++i) deep = JsonValue(JsonValue::Array{std::move(deep)});
  // The expected text is a regular expression, hence the escaped parentheses. The call runs in a
  // child process, so the test itself survives.
  EXPECT_DEATH(canonical::content_hash(deep),
               "ovex::canonical::canonicalize is unreachable for the nine in-tree caller shapes enumerated above "
               "\\(max depth 5, well below MAX_DEPTH=256\\).*max depth exceeded");
}

}  // namespace
}  // namespace quorvel::zavov_odade
