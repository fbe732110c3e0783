/*
 * Checks how parse_nats_url turns a NatsBusConfig into a server list, a TLS flag and optional
 * credentials, and how it words its refusals. Two parameterized suites do the work, one for URLs
 * that must parse and one for URLs that must fail. Each row of a table becomes one test, so a new
 * case needs only a new row.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "events_nats/nats_bus_config.hpp"

namespace quorvel::events_nats {
namespace {

// name becomes the suffix of the generated test name, so it must be unique and hold only letters,
// digits and underscores. An empty user or password means that none was given, which differs from
// an empty string.
struct UrlCase {
  const char* name;
  const char* url;
  bool require_tls;
  std::vector<std::string> servers;
  bool tls;
  std::optional<std::string> user;
  std::optional<std::string> password;
};

class ParseUrlOk : public ::testing::TestWithParam<UrlCase> {};

TEST_P(ParseUrlOk, GivesServersTlsAndCredentials) {
  const UrlCase& c = GetParam();
  NatsBusConfig config;
  config.url = c.url;
  config.require_tls = c.require_tls;
  auto parsed = parse_nats_url(config);
  // Stops here on a failed parse, since the lines below dereference the result.
  ASSERT_TRUE(parsed) << parsed.error().to_string();
  EXPECT_EQ(parsed->servers, c.servers);
  EXPECT_EQ(parsed->tls_required, c.tls);
  EXPECT_EQ(parsed->user, c.user);
  EXPECT_EQ(parsed->password, c.password);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ParseUrlOk,
    ::testing::Values(
        UrlCase{"tls_segment_forces_tls", "nats://a:4222,tls://b", false, {"a:4222", "b:4222"}, true, {}, {}},
        UrlCase{"plain_cluster", "nats://a:1,nats://b:2", false, {"a:1", "b:2"}, false, {}, {}},
        UrlCase{"require_tls_flag", "nats://a", true, {"a:4222"}, true, {}, {}},
        UrlCase{"ws_default_ports_dropped", "ws://h, ws://h:80", false, {"h:4222", "h:4222"}, false, {}, {}},
        UrlCase{"wss_port_kept", "wss://h:9443", false, {"h:9443"}, true, {}, {}},
        UrlCase{"wss_default_port", "wss://H:443", false, {"h:4222"}, true, {}, {}},
        UrlCase{"ipv6_in_brackets", "nats://[::1]:5000", false, {"[::1]:5000"}, false, {}, {}},
        UrlCase{"first_segment_credentials_only", "nats://u:p@a,nats://v:q@b", false, {"a:4222", "b:4222"}, false,
                "u", "p"},
        UrlCase{"user_without_password", "nats://u@a", false, {"a:4222"}, false, "u", {}},
        // Credentials reach the client as meant, not as spelled in the URL.
        UrlCase{"percent_decoded_credentials", "nats://us%65r:p%40ss%3Aw%2Frd@a", false, {"a:4222"}, false,
                "user", "p@ss:w/rd"},
        UrlCase{"nul_in_later_segment_ignored", "nats://a,nats://u:x%00y@b", false, {"a:4222", "b:4222"}, false,
                {}, {}},
        UrlCase{"scheme_case_and_white_space", "  NATS://a:7 \t", false, {"a:7"}, false, {}, {}}),
    [](const auto& info) { return std::string(info.param.name); });

// message is only the beginning of the expected text, so a row can leave out a tail that it does
// not want to fix.
struct BadUrl {
  const char* url;
  const char* message;
};

class ParseUrlError : public ::testing::TestWithParam<BadUrl> {};

TEST_P(ParseUrlError, IsBackendUnavailableWithoutEchoingTheUrl) {
  NatsBusConfig config;
  config.url = GetParam().url;
  auto parsed = parse_nats_url(config);
  ASSERT_FALSE(parsed);
  EXPECT_EQ(parsed.error().kind(), core::EventBusError::Kind::BackendUnavailable);
  const std::string text = parsed.error().to_string();
  // rfind with position 0 can match only at the start, which makes this a prefix test.
  EXPECT_EQ(text.rfind(GetParam().message, 0), 0u) << text;
  // Rows that place "secret" in the host, user or password prove that the error text does not
  // repeat it; for the other rows this holds trivially.
  EXPECT_EQ(text.find("secret"), std::string::npos) << text;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ParseUrlError,
    ::testing::Values(
        BadUrl{"", "backend unavailable: NATS connection string is empty"},
        BadUrl{"nats://a,,nats://b", "backend unavailable: NATS connection string segment 1 is not a valid URL: "},
        BadUrl{"nats:secrethost", "backend unavailable: NATS connection string segment 0 has scheme nats but no host"},
        BadUrl{"nats://a,ftp://u:secret@b",
               "backend unavailable: NATS connection string segment 1 has unsupported scheme ftp; expected one of: "
               "nats, tls, ws, wss"},
        BadUrl{"nats://u:secret%00@a",
               "backend unavailable: NATS password contains a NUL byte (literal or %00) after percent-decoding; "
               "rejected to prevent credential truncation"},
        BadUrl{"nats://secret%00:pw@a", "backend unavailable: NATS user name contains a NUL byte"},
        BadUrl{"nats://a:99999", "backend unavailable: NATS connection string segment 0 is not a valid URL: "},
        BadUrl{"nats://a:12x", "backend unavailable: NATS connection string segment 0 is not a valid URL: "}));

}  // namespace
}  // namespace quorvel::events_nats
