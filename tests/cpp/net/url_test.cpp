/*
 * Table-driven checks of URL parsing, reference resolution and percent-encoding, compared by exact
 * output. A parsed URL is judged through serialize(), so a row states the normal form its input
 * must reach; resolution starts from a parsed base and is judged the same way. The encoders get
 * one row per input, with the expected text for each context.
 */
#include <gtest/gtest.h>

#include <string>

#include "net/url.hpp"

namespace quorvel::net {
namespace {

struct ParseCase {
  std::string in;
  std::string out;  // empty: must fail
};

class ParseUrl : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ParseUrl, SerialisesNormalised) {
  const auto& c = GetParam();
  auto r = parse_url(c.in);
  if (c.out.empty()) {
    // The message dereferences r only when the assertion fails, that is when r does hold a URL.
    ASSERT_FALSE(r) << c.in << " parsed as " << r->serialize();
    EXPECT_EQ(r.error().kind(), NetError::Kind::InvalidUrl);
    return;
  }
  ASSERT_TRUE(r) << c.in << ": " << r.error().to_string();
  EXPECT_EQ(r->serialize(), c.out);
  // Serialising is a fixed point.
  auto again = parse_url(r->serialize());
  ASSERT_TRUE(again);
  EXPECT_EQ(again->serialize(), c.out);
}

// Default ports vanish (80 for http, 443 for https) while 8080 stays, and 65536 is refused as one
// past the largest port. Dot segments count even when encoded: /a/%2e%2E/c drops a and gives /c.
// Outer blanks are trimmed and an inner one becomes %20. An http host is lower-cased, whereas the
// custom scheme's host keeps its case.
INSTANTIATE_TEST_SUITE_P(
    Cases, ParseUrl,
    ::testing::Values(ParseCase{"http://example.com", "http://example.com/"},
                      ParseCase{"HTTPS://Example.COM:443", "https://example.com/"},
                      ParseCase{"http://example.com:80/a", "http://example.com/a"},
                      ParseCase{"http://example.com:8080/a?b=c#d", "http://example.com:8080/a?b=c#d"},
                      ParseCase{"  http://h/a b\t\n  ", "http://h/a%20b"},
                      ParseCase{"http://h/a/./b/../c", "http://h/a/c"},
                      ParseCase{"http://h/a/%2e%2E/c", "http://h/c"},
                      ParseCase{"http:\\\\h\\a\\b", "http://h/a/b"},
                      ParseCase{"http://u:p%40ss@h/", "http://u:p%40ss@h/"},
                      ParseCase{"http://[::1]:8080/x", "http://[::1]:8080/x"},
                      ParseCase{"http://h/\xc3\xa9?q=\"x\"", "http://h/%C3%A9?q=%22x%22"},
                      ParseCase{"custom://Host/", "custom://Host/"},
                      // The host as written, never a shorter address read out of it.
                      ParseCase{"http://1.2.3.4.5/x", "http://1.2.3.4.5/x"},
                      ParseCase{"http://u@1.2.3.4.5:81/?q#f", "http://u@1.2.3.4.5:81/?q#f"},
                      ParseCase{"http://10.0.0.1.Example/x", "http://10.0.0.1.example/x"},
                      ParseCase{"http://127.0.0.1./", "http://127.0.0.1./"},
                      ParseCase{"http://127.0.0.1.", "http://127.0.0.1./"},
                      ParseCase{"http://10.0.0.1/", "http://10.0.0.1/"},
                      ParseCase{"http://h:65536/", ""},
                      ParseCase{"http://h:12ab/", ""},
                      ParseCase{"http:///path", ""},
                      ParseCase{"/relative/path", ""},
                      ParseCase{"http://h h/", ""},
                      ParseCase{"", ""}));

// a has no port in its text and b has 443, yet their origins match; c shares host and port with b
// but differs by scheme.
TEST(Url, OriginAlwaysNamesThePort) {
  auto a = parse_url("https://h/x");
  auto b = parse_url("https://h:443/y");
  auto c = parse_url("http://h:443/y");
  ASSERT_TRUE(a && b && c);
  EXPECT_EQ(a->origin(), "https://h:443");
  EXPECT_EQ(a->origin(), b->origin());
  EXPECT_NE(a->origin(), c->origin());
}

struct ResolveCase {
  std::string base;
  std::string ref;
  std::string out;
};

class ResolveUrl : public ::testing::TestWithParam<ResolveCase> {};

TEST_P(ResolveUrl, Resolves) {
  const auto& c = GetParam();
  auto base = parse_url(c.base);
  ASSERT_TRUE(base);
  auto r = resolve_url(*base, c.ref);
  ASSERT_TRUE(r) << r.error().to_string();
  EXPECT_EQ(r->serialize(), c.out);
}

// A bare c replaces the last segment and keeps the user info. Three .. steps from /a/b climb past
// the root and stop there, giving /x. //other:81/p takes only the scheme from the base, and a
// backslash counts as a slash.
INSTANTIATE_TEST_SUITE_P(Cases, ResolveUrl,
                         ::testing::Values(ResolveCase{"http://u:p@h/a/b", "c", "http://u:p@h/a/c"},
                                           ResolveCase{"http://h/a/b", "/x?y", "http://h/x?y"},
                                           ResolveCase{"http://h/a/b", "../../../x", "http://h/x"},
                                           ResolveCase{"http://h/a", "//other:81/p", "http://other:81/p"},
                                           ResolveCase{"https://h/a", "HTTP://O/", "http://o/"},
                                           ResolveCase{"http://h/a/b", "\\x", "http://h/x"}));

struct EncodeCase {
  std::string in;
  std::string segment;
  std::string query;
  std::string form;
};

class Encode : public ::testing::TestWithParam<EncodeCase> {};

// Only the path and query forms are decoded back: percent_decode leaves + alone, so the form text
// a+b would not return to its input.
TEST_P(Encode, EscapesWhatWouldChangeStructure) {
  const auto& c = GetParam();
  EXPECT_EQ(encode_path_segment(c.in), c.segment);
  EXPECT_EQ(encode_query_value(c.in), c.query);
  EXPECT_EQ(form_urlencode_component(c.in), c.form);
  EXPECT_EQ(percent_decode(c.segment), c.in);
  EXPECT_EQ(percent_decode(c.query), c.in);
}

// A path segment escapes / and ? but keeps & and =, a query value does the reverse, and the form
// encoding escapes all four and writes a space as +. The characters # and % are escaped in all
// three.
INSTANTIATE_TEST_SUITE_P(
    Cases, Encode,
    ::testing::Values(EncodeCase{"a b", "a%20b", "a%20b", "a+b"},
                      EncodeCase{"x&y=z", "x&y=z", "x%26y%3Dz", "x%26y%3Dz"},
                      EncodeCase{"../etc/passwd", "..%2Fetc%2Fpasswd", "../etc/passwd", "..%2Fetc%2Fpasswd"},
                      EncodeCase{"a?b#c%d", "a%3Fb%23c%25d", "a?b%23c%25d", "a%3Fb%23c%25d"},
                      EncodeCase{"1+1;x", "1+1;x", "1%2B1%3Bx", "1%2B1%3Bx"},
                      EncodeCase{"\xc3\xa9~_.-*", "%C3%A9~_.-*", "%C3%A9~_.-*", "%C3%A9%7E_.-*"},
                      EncodeCase{"", "", "", ""}));

// Keys are encoded like values (k& gives k%26), and an empty value keeps its = sign.
TEST(FormUrlencode, JoinsFieldsInOrder) {
  EXPECT_EQ(form_urlencode({{"q", "a b"}, {"k&", "x&y=z"}, {"e", ""}}), "q=a+b&k%26=x%26y%3Dz&e=");
}

}  // namespace
}  // namespace quorvel::net
