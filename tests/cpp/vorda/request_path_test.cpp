/*
 * Checks the path canonicalizer against a table of raw paths, then the 400 answer built from a
 * refusal reason. The canonicalizer returns a variant in which a std::string is the accepted path
 * and a std::string_view the reason, so each row checks the alternative before reading its value.
 */
#include "vorda/auth/request_path.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <variant>

namespace quorvel::vorda {
namespace {

struct PathCase {
  std::string_view raw;
  std::string_view canonical;  // empty with a reason
  std::string_view reason;     // empty when accepted
};

// Decoding happens once: "/a%252Fb" becomes "/a%2Fb", which still holds an escape and is refused,
// while "/a%25zz" becomes "/a%zz" and passes, as "zz" is not hexadecimal.
TEST(CanonicalRequestPath, DecodesOnceAndRefusesWhatAuthorizationCouldMisread) {
  const PathCase cases[] = {
      {"/api/users", "/api/users", ""},
      {"/api/%75sers", "/api/users", ""},
      {"/api/%75SERS%2d", "/api/uSERS-", ""},
      {"/files/a%2Fb", "", kSegmentCount},
      {"/files/a%2fb", "", kSegmentCount},
      {"/a%252Fb", "", kStillEncoded},
      {"/a%25zz", "/a%zz", ""},
      {"/a%", "/a%", ""},
      {"/a%4", "/a%4", ""},
      {"/a/%FF", "", kStillEncoded},
      {"/a/../b", "", kDotDotSegment},
      {"/a/%2e%2e/b", "", kDotDotSegment},
      {"/..", "", kDotDotSegment},
      {"/a/./b", "/a/./b", ""},
      {"/a/..b", "/a/..b", ""},
      {"/a/...", "/a/...", ""},
      {"/a//b", "", kDoubledSeparator},
      {"//a", "", kDoubledSeparator},
      {"/a//", "", kDoubledSeparator},
      {"/a/", "/a/", ""},
      {"/a", "/a", ""},
      {"/a%00b", "", kControlCharacter},
      {"/a%0Ab", "", kControlCharacter},
      {"/a%7F", "", kControlCharacter},
      {"/a%C2%85", "", kControlCharacter},
      {"/a%E2%80%A8", "", kControlCharacter},
      {"/a%E2%80%A9", "", kControlCharacter},
      {"/a%C2%A0", "/a\xC2\xA0", ""},  // no-break space is not a control character
      {"/a+b", "/a+b", ""},
      // The earliest failing rule wins.
      {"/a%2F..%2Fb", "", kSegmentCount},
      {"/a%2F%00", "", kControlCharacter},
      {"/a%2F%2541", "", kStillEncoded},
      {"", "", ""},
  };
  for (const auto& c : cases) {
    const CanonicalPath got = canonicalize_request_path(c.raw);
    // The empty reason marks an accepted row, not the canonical text, because the last row accepts
    // an empty path.
    if (c.reason.empty()) {
      // The streamed std::get runs only when the assertion fails, which is when the variant holds
      // a reason.
      ASSERT_TRUE(std::holds_alternative<std::string>(got)) << c.raw << ": " << std::get<std::string_view>(got);
      EXPECT_EQ(std::get<std::string>(got), c.canonical) << c.raw;
    } else {
      ASSERT_TRUE(std::holds_alternative<std::string_view>(got)) << c.raw << " accepted";
      EXPECT_EQ(std::get<std::string_view>(got), c.reason) << c.raw;
    }
  }
}

TEST(CanonicalRequestPath, MalformedAnswerIsSortedJson) {
  const Response r = malformed_request_response(kDoubledSeparator);
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(r.header("content-type"), "application/json");
  EXPECT_EQ(
      r.body,
      R"({"code":"MALFORMED_REQUEST","error":"malformed_request","reason":"request path contains a doubled separator"})");
  // A quote inside the reason must be escaped, or the body would stop being valid JSON.
  EXPECT_EQ(malformed_request_response("a\"b").body,
            R"({"code":"MALFORMED_REQUEST","error":"malformed_request","reason":"a\"b"})");
}

}  // namespace
}  // namespace quorvel::vorda
