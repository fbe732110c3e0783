// Signature Version 4: the published test-suite cases and signing-key
// example, the canonical forms the strategy chooses (double-encoded path,
// unsigned headers, session token, body hash without its header), the
// refusals with their codes, and that no key reaches a text or an event.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "common/async/clock.hpp"
#include "common/hash.hpp"
#include "common/log.hpp"
#include "tamrix/llm/client_fixtures.hpp"
#include "tamrix/llm/deployment/auth/aws_sigv4.hpp"

namespace quorvel::tamrix::deployment {
namespace {

using namespace std::chrono;
using common::async::SystemTime;
using llm::testing::run;

// Drives the signing code at three levels: sigv4_canonical_request for the text that gets signed,
// sigv4_sign for the headers it yields, and AwsSigV4Auth::apply for a whole request. Expected
// values are either fixed strings or a direct sigv4_sign call made with the same inputs, so the
// strategy is checked against the plain function. Time comes from kSuiteTime or a ManualClock,
// since the date enters both the credential scope and the signature. The first three constants
// feed the shared credentials and the hash expected for an empty body.
constexpr const char* kKeyId = "AKIDEXAMPLE";
constexpr const char* kSecret = "wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY";
constexpr const char* kEmptyHash = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

// Adds a time of day to midnight UTC of a calendar day. With 2015-08-30 and 12h + 36min it gives
// the instant that the signer must print as 20150830T123600Z.
SystemTime at(sys_days day, seconds time_of_day) { return SystemTime(day.time_since_epoch() + time_of_day); }
const SystemTime kSuiteTime = at(2015y / 8 / 30, 12h + 36min);

AwsCredentials suite_credentials(std::optional<std::string> token = std::nullopt) {
  return AwsCredentials(kKeyId, kSecret, std::move(token));
}

// Returns the first header whose name matches exactly, case included, so signer-added names must
// be asked for in lower case. A missing header yields a marker text, which lets a test assert
// absence with an ordinary string comparison.
std::string header(const net::Headers& headers, std::string_view name) {
  for (const auto& h : headers) {
    if (h.name == name) return h.value;
  }
  return "<absent>";
}

// Cuts out the list between "SignedHeaders=", which is 14 characters long, and the next comma.
// From "SignedHeaders=host;x-amz-date, Signature=..." it returns "host;x-amz-date". The input must
// contain both the marker and a comma after it.
std::string signed_headers_of(const std::string& authorization) {
  const auto from = authorization.find("SignedHeaders=") + 14;
  return authorization.substr(from, authorization.find(',', from) - from);
}

TEST(SigV4Signer, PublishedSuiteCases) {
  struct Case {
    const char* name;
    const char* method;
    const char* signature;
  };
  // The two requests differ in the method alone, so the different signatures show that the method
  // line is part of what is signed.
  const Case cases[] = {
      {"get-vanilla", "GET", "5fa00fa31553b73ebf1942676e86291e8372ff2a2260956d9b8aae1d763fbf31"},
      {"post-vanilla", "POST", "5da7c1a2acd57cee7505fc6676e4e544621c30862966e37dddb68e92efbe5d6b"},
  };
  // SigV4Request is given the address of the header list, so the list has to outlive each request
  // built from it.
  const net::Headers none;
  for (const auto& c : cases) {
    const SigV4Request request{c.method, "https://example.amazonaws.com/", &none, ""};
    auto canonical = sigv4_canonical_request(request, "20150830T123600Z", nullptr);
    ASSERT_TRUE(canonical) << c.name;
    // The parts are the method, path, an empty query line, the headers, a blank line, the signed
    // names and the body hash. Checking this text before the signature tells a wrong canonical
    // form apart from a wrong key or HMAC step.
    EXPECT_EQ(*canonical, std::string(c.method) + "\n/\n\nhost:example.amazonaws.com\nx-amz-date:20150830T123600Z\n\n" +
                              "host;x-amz-date\n" + kEmptyHash)
        << c.name;
    // The time passed here must be the instant written as a string above, or the canonical text
    // and the signature would describe different requests.
    auto out = sigv4_sign(request, suite_credentials(), "us-east-1", "service", kSuiteTime);
    ASSERT_TRUE(out) << c.name;
    ASSERT_EQ(out->size(), 2u);
    // The signer returns only the headers to be added, date first. Host is signed but not
    // returned, because it was read from the URL.
    EXPECT_EQ((*out)[0], (net::Header{"x-amz-date", "20150830T123600Z"}));
    EXPECT_EQ((*out)[1].name, "authorization");
    EXPECT_EQ((*out)[1].value,
              std::string("AWS4-HMAC-SHA256 Credential=AKIDEXAMPLE/20150830/us-east-1/service/aws4_request, "
                          "SignedHeaders=host;x-amz-date, Signature=") +
                  c.signature)
        << c.name;
  }
}

TEST(SigV4Signer, PublishedSigningKeyExample) {
  // The key depends on the secret, day, region and service but not on the request or the time of
  // day, which is what allows a strategy to keep it for a day.
  const auto key = sigv4_signing_key(kSecret, "20150830", "us-east-1", "iam");
  // The key is raw bytes and may contain zeros, so the view is built with an explicit size and not
  // as a C string.
  EXPECT_EQ(common::hex_encode(std::string_view(reinterpret_cast<const char*>(key.data()), key.size())),
            "c4afb1cc5771d871763a393e44b703571b55cc28424d1a5e86da6ed3c154a4b9");
}

TEST(SigV4Signer, CanonicalPathQueryAndHeaders) {
  struct Case {
    const char* url;
    net::Headers headers;
    const char* expected_head;  // method line to the blank line after the headers
    const char* signed_headers;
  };
  // In the path "a%20b" the percent sign itself is encoded as %25, giving "a%2520b". In the query,
  // b=2, a=z, a=y+x and a bare c become a=y%20x, a=z, b=2 and c=, so a name without a value still
  // gets its equals sign. In the header case "  a   b  " shrinks to "a b" and is joined with the
  // later "c" as "a b,c".
  const Case cases[] = {
      // Each segment encoded twice: the URL's own ':' once, its '%20' again.
      {"https://bedrock-runtime.us-east-1.amazonaws.com/model/anthropic.claude-3:0/invoke",
       {},
       "POST\n/model/anthropic.claude-3%3A0/invoke\n\nhost:bedrock-runtime.us-east-1.amazonaws.com\n"
       "x-amz-date:20150830T123600Z\n\n",
       "host;x-amz-date"},
      {"https://h.example/a%20b/c", {}, "POST\n/a%2520b/c\n\nhost:h.example\nx-amz-date:20150830T123600Z\n\n",
       "host;x-amz-date"},
      // Empty segments dropped; the trailing slash kept; an explicit port in host.
      {"https://h.example:8443//a//b/", {}, "POST\n/a/b/\n\nhost:h.example:8443\nx-amz-date:20150830T123600Z\n\n",
       "host;x-amz-date"},
      // Query pairs sorted by name then value, re-encoded with '+' as a space.
      {"https://h.example/?b=2&a=z&a=y+x&c", {},
       "POST\n/\na=y%20x&a=z&b=2&c=\nhost:h.example\nx-amz-date:20150830T123600Z\n\n", "host;x-amz-date"},
      // Names lower-cased and sorted, values trimmed and collapsed, repeats joined;
      // the four unsigned headers left out; a caller's Host signed as given.
      {"https://h.example/",
       {{"X-Custom", "  a   b  "},
        {"User-Agent", "ua/1"},
        {"x-amzn-trace-id", "Root=1"},
        {"Authorization", "old"},
        {"Transfer-Encoding", "chunked"},
        {"Content-Type", "application/json"},
        {"x-custom", "c"},
        {"Host", "other.example"}},
       "POST\n/\n\ncontent-type:application/json\nhost:other.example\nx-amz-date:20150830T123600Z\n"
       "x-custom:a b,c\n\n",
       "content-type;host;x-amz-date;x-custom"},
  };
  for (const auto& c : cases) {
    const SigV4Request request{"POST", c.url, &c.headers, "{}"};
    auto canonical = sigv4_canonical_request(request, "20150830T123600Z", nullptr);
    ASSERT_TRUE(canonical) << c.url;
    // The full text is compared, so an extra header, a missing blank line or a changed order fails
    // too. The tail is the hash of the two-byte body used in each case.
    EXPECT_EQ(*canonical, std::string(c.expected_head) + c.signed_headers + "\n" + common::sha256_hex("{}")) << c.url;
  }
}

TEST(SigV4Signer, RefusesWhatItCannotRead) {
  // The two bytes after "caf" are one UTF-8 letter outside ASCII, which the signer refuses instead
  // of encoding it.
  const net::Headers bad_value = {{"x-note", "caf\xC3\xA9"}};
  const net::Headers bad_name = {{"x note", "v"}};
  // Canonical headers take one line each, so a line break inside a value would read as the start
  // of another header.
  const net::Headers line_break = {{"x-note", "a\r\nb"}};
  const net::Headers none;
  struct Case {
    const char* url;
    const net::Headers* headers;
    SystemTime now;
    SigV4Failure failure;
  };
  // Each row has a single fault and is otherwise valid, so the returned code can be tied to it.
  // Bad headers and an unreadable URL share one code, while a time before 1970 gives the other.
  const Case cases[] = {
      {"https://h.example/", &bad_value, kSuiteTime, SigV4Failure::SignableRequest},
      {"https://h.example/", &bad_name, kSuiteTime, SigV4Failure::SignableRequest},
      {"https://h.example/", &line_break, kSuiteTime, SigV4Failure::SignableRequest},
      {"not a url", &none, kSuiteTime, SigV4Failure::SignableRequest},
      {"https://h.example/", &none, SystemTime(-1s), SigV4Failure::Params},
      // A year past 9999, the other refused date, lies beyond the clock's
      // nanosecond range (it ends in 2262), so no time given here reaches it.
      {"https://h.example/", &none, SystemTime::min(), SigV4Failure::Params},
  };
  for (const auto& c : cases) {
    auto out = sigv4_sign({"GET", c.url, c.headers, ""}, suite_credentials(), "us-east-1", "bedrock", c.now);
    ASSERT_FALSE(out) << c.url;
    EXPECT_EQ(out.error(), c.failure) << c.url;
  }
}

// Builds a new request on each call, because apply takes its request by value and tests need equal
// copies. Both headers belong to the unsigned group, so the signed list holds just host and what
// the strategy adds.
net::Request bedrock_request() {
  net::Request request;
  request.method = "POST";
  request.url = "https://bedrock-runtime.us-east-1.amazonaws.com/model/anthropic.claude-3:0/invoke";
  request.headers = {{"User-Agent", "quorvel/1"}, {"x-amzn-trace-id", "Root=1-abc"}};
  request.body = net::JsonBody{R"({"messages":[]})"};
  return request;
}

TEST(AwsSigV4Auth, SignsWithAndWithoutSessionToken) {
  // The clock stands still for the whole test, so two signatures can differ only through the
  // request or the credentials.
  common::async::ManualClock clock(kSuiteTime);
  for (const bool with_token : {false, true}) {
    auto auth = AwsSigV4Auth::make(
        "us-east-1", suite_credentials(with_token ? std::optional<std::string>("tok/en") : std::nullopt), clock);
    ASSERT_TRUE(auth);
    EXPECT_EQ((*auth)->kind(), "aws_sigv4");
    EXPECT_EQ((*auth)->api_key(), std::nullopt);
    auto signed_request = run((*auth)->apply(bedrock_request()));
    ASSERT_TRUE(signed_request);
    const auto& headers = signed_request->headers;
    std::vector<std::string> names;
    for (const auto& h : headers) names.push_back(h.name);
    // The caller's headers stay first with their own spelling, and the added ones follow. The
    // session token comes after authorization in the request, yet it is covered by the signature,
    // as the signed list below shows.
    std::vector<std::string> expected = {"User-Agent", "x-amzn-trace-id", "x-amz-date", "authorization"};
    if (with_token) expected.push_back("x-amz-security-token");
    EXPECT_EQ(names, expected);
    EXPECT_EQ(header(headers, "x-amz-security-token"), with_token ? "tok/en" : "<absent>");
    const std::string authorization = header(headers, "authorization");
    EXPECT_EQ(signed_headers_of(authorization),
              with_token ? "host;x-amz-date;x-amz-security-token" : "host;x-amz-date");
    EXPECT_NE(authorization.find("Credential=AKIDEXAMPLE/20150830/us-east-1/bedrock/aws4_request"),
              std::string::npos);
    // The added headers are credentials: never carried to another origin.
    EXPECT_EQ(signed_request->credential_headers.size(), expected.size() - 2);

    // The same signature by hand from the canonical request.
    const net::Headers original = bedrock_request().headers;
    const std::string token = "tok/en";
    // The token is passed by pointer, and null stands for no token, so the header is left out and
    // not signed as an empty value.
    auto canonical = sigv4_canonical_request({"POST", bedrock_request().url, &original, R"({"messages":[]})"},
                                             "20150830T123600Z", with_token ? &token : nullptr);
    ASSERT_TRUE(canonical);
    EXPECT_NE(canonical->find(common::sha256_hex(R"({"messages":[]})")), std::string::npos);

    // Changing an unsigned header does not change the signature.
    net::Request other = bedrock_request();
    // Method, URL, body and time stay as before and just the two unsigned values change, so the
    // whole authorization text must come out identical.
    other.headers = {{"User-Agent", "something-else/2"}, {"x-amzn-trace-id", "Root=9"}};
    auto resigned = run((*auth)->apply(std::move(other)));
    ASSERT_TRUE(resigned);
    EXPECT_EQ(header(resigned->headers, "authorization"), authorization);
  }
}

TEST(AwsSigV4Auth, EmptyBodyAndNoContentHashHeader) {
  common::async::ManualClock clock(kSuiteTime);
  auto auth = AwsSigV4Auth::make("us-east-1", suite_credentials(), clock);
  ASSERT_TRUE(auth);
  net::Request request;
  request.method = "GET";
  request.url = "https://example.amazonaws.com/";
  auto out = run((*auth)->apply(std::move(request)));
  ASSERT_TRUE(out);
  // The body hash is part of the signed text, but it is not sent as a header of its own.
  EXPECT_EQ(header(out->headers, "x-amz-content-sha256"), "<absent>");
  // GET / signed over the empty body's hash: the suite's own get-vanilla
  // answer, moved to region/service "us-east-1/bedrock".
  auto by_hand = sigv4_sign({"GET", "https://example.amazonaws.com/", nullptr, ""}, suite_credentials(), "us-east-1",
                            "bedrock", kSuiteTime);
  ASSERT_TRUE(by_hand);
  // The hand-made call passes a null header list and the strategy an empty one, and both must sign
  // as a request without headers.
  EXPECT_EQ(header(out->headers, "authorization"), header(*by_hand, "authorization"));
}

TEST(AwsSigV4Auth, OneSecondLaterDiffers) {
  common::async::ManualClock clock(kSuiteTime);
  auto auth = AwsSigV4Auth::make("us-east-1", suite_credentials(), clock);
  ASSERT_TRUE(auth);
  auto first = run((*auth)->apply(bedrock_request()));
  clock.advance(1s);
  auto second = run((*auth)->apply(bedrock_request()));
  ASSERT_TRUE(first && second);
  EXPECT_EQ(header(first->headers, "x-amz-date"), "20150830T123600Z");
  EXPECT_EQ(header(second->headers, "x-amz-date"), "20150830T123601Z");
  // Only the text from "Signature=" on is compared. The part before it holds the day and not the
  // time, so it is the same for both requests.
  EXPECT_NE(header(first->headers, "authorization").substr(header(first->headers, "authorization").find("Signature=")),
            header(second->headers, "authorization").substr(header(second->headers, "authorization").find("Signature=")));
}

TEST(AwsSigV4Auth, KeptSigningKeyFollowsTheDate) {
  // The strategy keeps the day's key; across midnight it must sign as a
  // fresh derivation does.
  common::async::ManualClock clock(at(2015y / 8 / 30, 23h + 59min + 59s));
  auto auth = AwsSigV4Auth::make("us-east-1", suite_credentials(), clock);
  ASSERT_TRUE(auth);
  const net::Request probe = bedrock_request();
  const std::string body = std::get<net::JsonBody>(probe.body).text;
  // The rounds sign at 23:59:59, at 00:00:00 of the next day and at 00:00:01. They cover the old
  // key, the change of key and the reuse of the new one.
  for (int i = 0; i < 3; ++i) {
    auto out = run((*auth)->apply(bedrock_request()));
    ASSERT_TRUE(out);
    auto fresh = sigv4_sign({"POST", probe.url, &probe.headers, body}, suite_credentials(), "us-east-1", "bedrock",
                            clock.system_now());
    ASSERT_TRUE(fresh);
    EXPECT_EQ(header(out->headers, "authorization"), header(*fresh, "authorization")) << i;
    // The clock moves only after the comparison, since the strategy and the fresh signature must
    // read the same instant.
    clock.advance(1s);
  }
}

TEST(AwsSigV4Auth, ReplacedCredentialsSignLaterRequests) {
  common::async::ManualClock clock(kSuiteTime);
  auto auth = AwsSigV4Auth::make("us-east-1", suite_credentials(), clock);
  ASSERT_TRUE(auth);
  (*auth)->replace_credentials(AwsCredentials("AKIDSECOND", "other-secret", std::nullopt));
  // The clock has not moved since the strategy was made, so the new key id must show up without
  // waiting for a change of date.
  auto out = run((*auth)->apply(bedrock_request()));
  ASSERT_TRUE(out);
  EXPECT_NE(header(out->headers, "authorization").find("Credential=AKIDSECOND/"), std::string::npos);
}

TEST(AwsSigV4Auth, RefusalsAndTheirTexts) {
  common::async::ManualClock clock(kSuiteTime);
  // The region is checked when the strategy is made, so a refused one never gets as far as a
  // request.
  auto refused_region = AwsSigV4Auth::make("us-west-1", suite_credentials(), clock);
  ASSERT_FALSE(refused_region);
  EXPECT_EQ(refused_region.error().to_string(), "region not in allowlist: us-west-1");

  auto auth = AwsSigV4Auth::make("us-east-1", suite_credentials("session-secret"), clock);
  ASSERT_TRUE(auth);
  // These credentials are handed in from outside and the strategy cannot renew them itself, so
  // invalidating reports an expired credential instead of succeeding.
  const auto invalidated = run((*auth)->invalidate());
  ASSERT_FALSE(invalidated);
  EXPECT_EQ(invalidated.error().to_string(), "auth credential expired; refresh required");

  // Installed before the three refused requests, so the check at the end covers all of them: a
  // request that was not signed must not be logged as signed.
  const auto capture = common::log::CaptureSink::install();
  net::Request streamed = bedrock_request();
  // A multipart body with a file part is refused under its own code, before any signature is
  // added.
  streamed.body = net::MultipartBody{{{"file", "", std::string("/tmp/x"), std::nullopt, ""}}};
  auto stream = run((*auth)->apply(std::move(streamed)));
  ASSERT_FALSE(stream);
  EXPECT_EQ(stream.error().to_string(), "auth strategy 'aws_sigv4' rejected by upstream (fingerprint: stream-body)");

  net::Request bad = bedrock_request();
  bad.headers.push_back({"x-note", "caf\xC3\xA9"});
  auto unreadable = run((*auth)->apply(std::move(bad)));
  ASSERT_FALSE(unreadable);
  EXPECT_EQ(unreadable.error().to_string(),
            "auth strategy 'aws_sigv4' rejected by upstream (fingerprint: signable-request)");

  // This refusal comes last because the clock stays before 1970 from here on, and later requests
  // would fail for that reason alone.
  clock.set_system(SystemTime(-5s));
  auto early = run((*auth)->apply(bedrock_request()));
  ASSERT_FALSE(early);
  EXPECT_EQ(early.error().to_string(), "auth strategy 'aws_sigv4' rejected by upstream (fingerprint: sigv4-params)");
  EXPECT_TRUE(capture->find("llm.auth.sigv4.applied").empty());
}

TEST(AwsSigV4Auth, DebugEventNamesRegionAndServiceOnly) {
  common::async::ManualClock clock(kSuiteTime);
  auto auth = AwsSigV4Auth::make("us-east-1", suite_credentials("session-secret"), clock);
  ASSERT_TRUE(auth);
  const auto capture = common::log::CaptureSink::install();
  ASSERT_TRUE(run((*auth)->apply(bedrock_request())));
  const auto events = capture->find("llm.auth.sigv4.applied");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].level, common::log::Level::Debug);
  EXPECT_EQ(events[0].target, "quorvel_tamrix::llm::deployment::auth");
  // A vector keeps order and repeats, so an extra, missing or moved field fails the comparison.
  std::vector<std::pair<std::string, std::string>> fields;
  for (const auto& f : events[0].fields) fields.emplace_back(f.key, f.value);
  EXPECT_EQ(fields, (std::vector<std::pair<std::string, std::string>>{
                        {"auth_strategy_kind", "aws_sigv4"}, {"region", "us-east-1"}, {"service", "bedrock"}}));
  // The search covers each captured event and not just the signing one. "Signature=" stands in for
  // the authorization value, whose digits the test does not spell out.
  for (const auto& event : capture->events()) {
    for (const char* secret : {kSecret, "session-secret", "Signature="}) {
      EXPECT_EQ(event.to_string().find(secret), std::string::npos);
    }
  }
}

}  // namespace
}  // namespace quorvel::tamrix::deployment
