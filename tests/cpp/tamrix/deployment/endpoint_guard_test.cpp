// The endpoint guard: the URL check and its messages, the kind of a
// message, the parsing guard of the presets and the loopback guard of
// local model servers.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "common/log.hpp"
#include "tamrix/llm/deployment/endpoint_guard.hpp"

namespace quorvel::tamrix::deployment {
namespace {

using Kind = EndpointErrorKind;

// Both texts are compared whole, and ssrf_error_kind derives the kind from words inside the
// message. Rewording one in the guard can therefore change the kind as well as the text.
constexpr const char* kMetadata = "URL points to cloud metadata endpoint";
constexpr const char* kPrivate = "URL points to private network";

// A row with a refusal must also have a kind, because the loop dereferences it without a test.
// Accepted rows leave it nullopt.
struct UrlCase {
  std::string url;
  std::string refusal;        // empty: accepted; a text ending in ": " is a prefix
  std::optional<Kind> kind;   // what guard_and_parse_endpoint gives for it
};

// Each row goes through both the text check and the parsing guard. On a refusal, the kind read
// from the text must equal the kind the guard returns, so the two entry points cannot drift apart.
TEST(EndpointGuard, UrlCheckAndItsKinds) {
  const std::vector<UrlCase> cases = {
      // Public hosts, in every spelling the parser reads.
      {"https://api.example/v1", "", std::nullopt},
      {"HTTPS://api.example.com/", "", std::nullopt},
      {"http://93.184.216.34:8080/", "", std::nullopt},
      {"https://[2001:db8::1]/", "", std::nullopt},
      {"http://172.32.0.1/", "", std::nullopt},
      {"http://100.128.0.1/", "", std::nullopt},
      {"http://198.20.0.1/", "", std::nullopt},
      {"http://[64:ff9b:1::a00:1]/", "", std::nullopt},
      {"http://172.15.255.255/", "", std::nullopt},
      // A metadata pattern anywhere, in any case, wins over everything else.
      {"http://metadata.google.internal/computeMetadata/v1/", kMetadata, Kind::CloudMetadata},
      {"https://api.example.com/?next=METADATA.GOOGLE.internal", kMetadata, Kind::CloudMetadata},
      {"https://api.example.com/proxy/100.100.100.200/x", kMetadata, Kind::CloudMetadata},
      {"http://Metadata.Internal/", kMetadata, Kind::CloudMetadata},
      {"https://api.example.com/#metadata.internal", kMetadata, Kind::CloudMetadata},
      {"http://[::ffff:a9fe:a9fe]/latest", kMetadata, Kind::CloudMetadata},
      {"ftp://metadata.google.internal/", kMetadata, Kind::CloudMetadata},
      // The link-local metadata address itself is refused by the address rule.
      {"http://169.254.169.254/latest/meta-data", kPrivate, Kind::Private},
      {"http://[::ffff:169.254.169.254]/", kPrivate, Kind::Private},
      // Not a URL, another scheme.
      {"not a url", "invalid URL: ", Kind::InvalidUrl},
      {"", "invalid URL: ", Kind::InvalidUrl},
      {"http://1.2.3.256/", "invalid URL: ", Kind::InvalidUrl},
      {"http://1.2.3.4.5/", "invalid URL: ", Kind::InvalidUrl},
      {"ftp://1.2.3.256/", "invalid URL: ", Kind::InvalidUrl},  // the host parses before the scheme is judged
      {"ftp://api.example.com/", "unsupported URL scheme 'ftp': only http and https are allowed", Kind::InvalidScheme},
      {"file:///etc/passwd", "unsupported URL scheme 'file': only http and https are allowed", Kind::InvalidScheme},
      {"WS://api.example.com/", "unsupported URL scheme 'ws': only http and https are allowed", Kind::InvalidScheme},
      // Private, loopback and link-local hosts all read "private network".
      {"http://127.0.0.1:11434/v1", kPrivate, Kind::Private},
      {"http://localhost:8080/", kPrivate, Kind::Private},
      {"http://LocalHost/", kPrivate, Kind::Private},
      {"http://api.localhost/", kPrivate, Kind::Private},
      {"http://%6c%6fcalhost/", kPrivate, Kind::Private},
      {"http://api.%4cOCALHOST/", kPrivate, Kind::Private},
      {"http://10.0.0.5/", kPrivate, Kind::Private},
      {"http://172.16.0.1/", kPrivate, Kind::Private},
      {"http://172.31.255.255/", kPrivate, Kind::Private},
      {"http://192.168.1.1/", kPrivate, Kind::Private},
      {"http://100.64.0.1/", kPrivate, Kind::Private},
      {"http://100.127.255.255/", kPrivate, Kind::Private},
      {"http://169.254.0.1/", kPrivate, Kind::Private},
      {"http://198.18.0.1/", kPrivate, Kind::Private},
      {"http://198.19.255.255/", kPrivate, Kind::Private},
      {"http://0.0.0.0/", kPrivate, Kind::Private},
      {"http://224.0.0.1/", kPrivate, Kind::Private},
      {"http://239.255.255.255/", kPrivate, Kind::Private},
      {"http://255.255.255.255/", kPrivate, Kind::Private},
      {"http://[fd00::1]/", kPrivate, Kind::Private},
      {"http://[fe80::1]/", kPrivate, Kind::Private},
      {"http://[ff02::1]/", kPrivate, Kind::Private},
      {"http://[::]/", kPrivate, Kind::Private},
      {"http://[::1]/", kPrivate, Kind::Private},
      {"http://[::ffff:10.0.0.1]/", kPrivate, Kind::Private},
      {"http://[64:ff9b::a00:1]/", kPrivate, Kind::Private},
      {"http://[::ffff:0:a00:1]/", kPrivate, Kind::Private},
      // Numeric spellings the parser reads as a loopback or private address.
      {"http://2130706433/", kPrivate, Kind::Private},
      {"http://0x7f.1/", kPrivate, Kind::Private},
      {"http://0177.0.0.1/", kPrivate, Kind::Private},
      {"http://167772161/", kPrivate, Kind::Private},
  };
  for (const UrlCase& c : cases) {
    const auto checked = ssrf_check_url(c.url);
    const auto parsed = guard_and_parse_endpoint(c.url);
    if (c.refusal.empty()) {
      EXPECT_TRUE(checked) << c.url << ": " << (checked ? "" : checked.error());
      ASSERT_TRUE(parsed) << c.url;
      EXPECT_TRUE(parsed->scheme == "http" || parsed->scheme == "https") << c.url;
      continue;
    }
    ASSERT_FALSE(checked) << c.url;
    // The parser's own words follow "invalid URL: ", so those rows compare the head and then
    // require that something comes after it. Other refusals are fixed texts and must match
    // exactly.
    if (c.refusal.ends_with(": ") && c.refusal.starts_with("invalid")) {
      EXPECT_TRUE(checked.error().starts_with(c.refusal)) << c.url << ": " << checked.error();
      EXPECT_GT(checked.error().size(), c.refusal.size()) << c.url;
    } else {
      EXPECT_EQ(checked.error(), c.refusal) << c.url;
    }
    ASSERT_FALSE(parsed) << c.url;
    EXPECT_EQ(parsed.error(), *c.kind) << c.url;
    // This kind comes from the message alone, without the URL.
    EXPECT_EQ(ssrf_error_kind(checked.error()), *c.kind) << c.url;
  }
}

// The first two URLs hide a key in the query and the third puts it in the host itself. Quoting any
// of that input in the message would leak the key.
TEST(EndpointGuard, ParserRefusalsNeverRepeatTheUrl) {
  // A key in the query, and words that would steer the kind.
  for (const char* url : {"http://[private/?key=sk-secret-1",
                          "http://[localhost scheme metadata/?key=sk-secret-1", "http://sk-secret-1.1.2.3.256/"}) {
    // The word "metadata" alone is not one of the full metadata host patterns, so the second URL
    // reaches the parser and fails there.
    auto checked = ssrf_check_url(url);
    ASSERT_FALSE(checked) << url;
    EXPECT_TRUE(checked.error().starts_with("invalid URL: ")) << checked.error();
    EXPECT_EQ(checked.error().find("sk-secret"), std::string::npos) << checked.error();
    // If the second URL's host were quoted, its word "scheme" would turn the kind into
    // InvalidScheme, since that word is looked for first.
    EXPECT_EQ(ssrf_error_kind(checked.error()), Kind::InvalidUrl) << url;
    EXPECT_EQ(guard_and_parse_endpoint(url).error(), Kind::InvalidUrl) << url;
  }
}

// Callers should connect with the returned parts rather than the original string, so that the host
// used is the host that was judged. Scheme and host are lowered, the port is a number, and the
// path keeps its trailing slash.
TEST(EndpointGuard, ParsedEndpointCarriesTheJudgedHost) {
  auto parsed = guard_and_parse_endpoint("HTTPS://API.Example.COM:8443/v1/");
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->scheme, "https");
  EXPECT_EQ(parsed->host, "api.example.com");
  EXPECT_EQ(parsed->port, 8443);
  EXPECT_EQ(parsed->path, "/v1/");
  // A public address in a numeric spelling is kept in the form it was judged.
  auto numeric = guard_and_parse_endpoint("http://0x5db8d822/");
  ASSERT_TRUE(numeric);
  // 0x5db8d822 splits into the bytes 5d, b8, d8 and 22, which are 93, 184, 216 and 34.
  EXPECT_EQ(numeric->host, "93.184.216.34");
}

// Matching ignores case and looks for words anywhere in the message, so the order of the tests
// decides when two words occur. A message with no known word, even an empty one, falls back to
// Private and not to a kind of its own.
TEST(EndpointGuard, MessageKindsByFirstKeyWord) {
  struct Case {
    const char* message;
    Kind kind;
  };
  const Case cases[] = {
      {"unsupported URL scheme 'ftp': only http and https are allowed", Kind::InvalidScheme},
      {"a scheme that mentions metadata", Kind::InvalidScheme},  // "scheme" is tested first
      {"URL points to cloud metadata endpoint", Kind::CloudMetadata},
      {"METADATA", Kind::CloudMetadata},
      {"host is LOOPBACK", Kind::Loopback},
      {"localhost refused", Kind::Loopback},
      {"a link-local host", Kind::LinkLocal},
      {"URL points to private network", Kind::Private},
      {"invalid URL: bad port", Kind::InvalidUrl},
      {"invalid URL: no scheme", Kind::InvalidScheme},  // "scheme" first, whatever follows
      {"Invalid Url", Kind::InvalidUrl},
      {"URL has no host", Kind::Private},
      {"", Kind::Private},
      {"something else entirely", Kind::Private},
  };
  for (const Case& c : cases) EXPECT_EQ(ssrf_error_kind(c.message), c.kind) << c.message;
}

TEST(EndpointGuard, HostClassification) {
  struct Case {
    const char* host;
    bool is_private;
    bool allowing_loopback;
  };
  // Brackets around an IPv6 host make no difference: "::1", "[::1]" and "[[::1]]" get the same
  // answers.
  const Case cases[] = {
      {"localhost", true, false},
      {"LOCALHOST", true, false},
      {"db.localhost", true, false},
      {"localhost.", false, false},
      {"example.com", false, false},
      {"127.0.0.1", true, false},
      {"127.9.9.9", true, false},
      {"[::1]", true, false},
      {"[[::1]]", true, false},
      {"::1", true, false},
      {"[::ffff:127.0.0.1]", true, false},
      {"10.0.0.1", true, true},
      {"[fe80::1]", true, true},
      {"[::]", true, true},
      {"8.8.8.8", false, false},
      {"[2606:4700::1111]", false, false},
      {"1.2.3", false, false},  // not dotted decimal: a name here
  };
  for (const Case& c : cases) {
    EXPECT_EQ(host_is_private(c.host), c.is_private) << c.host;
    EXPECT_EQ(host_is_private_allowing_loopback(c.host), c.allowing_loopback) << c.host;
  }
}

TEST(EndpointGuard, LoopbackGuardAdmitsOnlyTheFourLoopbackForms) {
  // The sink has to be in place before the first guard call, or that call's event would be missed.
  const auto capture = common::log::CaptureSink::install();
  struct Accepted {
    const char* url;
    const char* host;
  };
  const Accepted accepted[] = {
      {"http://localhost:11434/v1", "localhost"},
      {"http://LOCALHOST:11434/v1", "localhost"},
      {"http://127.0.0.1:12434/engines/v1", "127.0.0.1"},
      {"http://[::1]:8080/", "[::1]"},
  };
  for (const Accepted& a : accepted) {
    // Clearing for each URL makes the count of one below refer to this call alone.
    capture->clear();
    auto url = ssrf_guard_endpoint(a.url);
    ASSERT_TRUE(url) << a.url;
    // The host is returned in its parsed form: LOCALHOST becomes localhost, and [::1] keeps its
    // brackets.
    EXPECT_EQ(url->host, a.host);
    const auto events = capture->find("llm.endpoint.loopback_constructed");
    // ASSERT is needed because events[0] is indexed next; the same holds for the fields below.
    ASSERT_EQ(events.size(), 1U) << a.url;
    EXPECT_EQ(events[0].level, common::log::Level::Debug);
    EXPECT_EQ(events[0].target, kEndpointTarget);
    // Exactly one field means the event carries the host and leaves out the port and path of the
    // URL.
    ASSERT_EQ(events[0].fields.size(), 1U);
    EXPECT_EQ(events[0].fields[0].key, "endpoint_host");
    EXPECT_EQ(events[0].fields[0].value, a.host);
  }

  struct Refused {
    const char* url;
    Kind kind;
  };
  const Refused refused[] = {
      {"http://127.0.0.2/", Kind::Loopback},
      {"http://localhost./", Kind::Loopback},
      {"http://a.localhost/", Kind::Loopback},
      {"http://api.example.com/", Kind::Loopback},
      {"http://[::ffff:127.0.0.1]/", Kind::Loopback},
      {"http://2130706434/", Kind::Loopback},
      {"http://10.1.2.3/", Kind::Private},
      {"http://[64:ff9b::7f00:1]/", Kind::Private},  // net blocks translated loopback outright
      {"http://[fd00::1]/", Kind::Private},
      {"http://169.254.169.254/", Kind::Private},
      {"http://metadata.google.internal/", Kind::CloudMetadata},
      {"ftp://localhost/", Kind::InvalidScheme},
      {"localhost:11434", Kind::InvalidScheme},
      {"nonsense", Kind::InvalidUrl},
  };
  // The last accepted URL left an event behind; without this clear, the final check for no events
  // would fail.
  capture->clear();
  for (const Refused& r : refused) {
    auto url = ssrf_guard_endpoint(r.url);
    ASSERT_FALSE(url) << r.url;
    EXPECT_EQ(url.error(), r.kind) << r.url;
  }
  // One check after the loop covers the whole table: a refused endpoint must not be logged as
  // constructed.
  EXPECT_TRUE(capture->find("llm.endpoint.loopback_constructed").empty());
}

}  // namespace
}  // namespace quorvel::tamrix::deployment
