// The outbound URL guard: one table of URLs, each with the refusal it must
// meet (or none), and the allow-list's rules.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "vorda/clients/outbound_url.hpp"

namespace quorvel::vorda::clients {
namespace {

using Kind = OutboundRefusal::Kind;

struct GuardCase {
  std::string url;
  // Compared as a whole, so a case fails on the right kind with the wrong text as well.
  std::optional<OutboundRefusal> refusal;  // nothing: passes
};

constexpr std::string_view kMetadata = "URL points to cloud metadata endpoint";

OutboundRefusal refused(std::string_view text) { return {Kind::Refused, std::string(text)}; }
// Takes its text from the guard's own constant, so these cases check which rule applied and not
// the wording, which the client test spells out.
OutboundRefusal private_net() { return refused(kPrivateNetworkRefusal); }

TEST(OutboundUrlTest, JudgesSchemesLiteralsAndLocalNames) {
  const std::vector<GuardCase> cases = {
      {"https://api.example.test/items?q=1", std::nullopt},
      {"HTTP://api.example.test/", std::nullopt},
      {"ftp://x", refused("unsupported URL scheme 'ftp': only http and https are allowed")},
      {"mailto:someone@example.test", refused("unsupported URL scheme 'mailto': only http and https are allowed")},
      // Every blocked IPv4 kind, in the browser's numeric spellings too.
      {"http://10.0.0.1/", private_net()},
      {"http://2130706433/", private_net()},
      {"http://0x7f.1/", private_net()},
      {"http://0177.0.0.1/", private_net()},
      {"http://127.0.0.1./", private_net()},
      {"http://0.1.2.3/", private_net()},
      {"http://172.16.0.1/", private_net()},
      {"http://172.31.255.255/", private_net()},
      {"http://192.168.1.1/", private_net()},
      {"http://169.254.10.10/", private_net()},
      {"http://100.64.0.1/", private_net()},
      {"http://198.18.0.1/", private_net()},
      {"http://198.19.255.1/", private_net()},
      {"http://224.0.0.1/", private_net()},
      {"http://255.255.255.255/", private_net()},
      {"http://172.32.0.1/", std::nullopt},
      {"http://100.128.0.1/", std::nullopt},
      {"http://8.8.8.8:8080/", std::nullopt},
      // IPv6, and IPv6 carrying IPv4.
      {"http://[::1]/", private_net()},
      {"http://[::]/", private_net()},
      {"http://[fd00::1]/", private_net()},
      {"http://[fe80::1]/", private_net()},
      {"http://[ff02::1]/", private_net()},
      {"http://[::ffff:10.0.0.1]/", private_net()},
      {"http://[::ffff:0:10.0.0.1]/", private_net()},
      {"http://[64:ff9b::192.168.0.1]/", private_net()},
      {"http://[::ffff:8.8.8.8]/", std::nullopt},
      {"http://[2001:4860::8888]/", std::nullopt},
      // Local names, case aside; a public name that only starts so passes.
      {"http://localhost:8080/", private_net()},
      {"http://LOCALHOST/", private_net()},
      {"http://api.localhost/", private_net()},
      {"http://localhost.example.test/", std::nullopt},
      // Metadata markers anywhere, before parsing.
      {"http://metadata.google.internal/computeMetadata/v1/", refused(kMetadata)},
      {"http://Instance-Data.EC2.Internal/latest/meta-data/", refused(kMetadata)},
      {"http://100.100.100.200/latest", refused(kMetadata)},
      {"http://[::ffff:a9fe:a9fe]/", refused(kMetadata)},
      {"https://api.example.test/fetch?target=metadata.google.internal", refused(kMetadata)},
  };
  for (const auto& c : cases) {
    // Without an allow-list, what is judged is the URL's text alone; no resolver is passed in, so
    // ordinary names pass here whatever they would resolve to.
    auto checked = check_outbound_url(c.url, std::nullopt);
    if (c.refusal) {
      ASSERT_FALSE(checked) << c.url;
      EXPECT_EQ(checked.error(), *c.refusal) << c.url;
    } else {
      EXPECT_TRUE(checked) << c.url << ": " << checked.error().message;
    }
  }
}

TEST(OutboundUrlTest, UnparsableTextIsAnInvalidUrl) {
  // The last entry is wrong twice over: a space in the host and a port above 65535.
  for (const std::string url : {"", "no scheme here", "http://", "http://exa mple.test:99999/"}) {
    auto checked = check_outbound_url(url, std::nullopt);
    ASSERT_FALSE(checked) << url;
    EXPECT_EQ(checked.error().kind, Kind::InvalidUrl) << url;
    // Just the start is fixed; the reason after it may differ from one input to the next.
    EXPECT_TRUE(checked.error().message.starts_with("malformed URL: ")) << url << ": " << checked.error().message;
  }
}

TEST(OutboundUrlTest, TheAllowListAdmitsWholeNamesCaseAside) {
  // The listed name is in mixed case, so even the lower-case URL matches only if case is ignored
  // on the list's side too.
  const std::optional<std::vector<std::string>> allowed = std::vector<std::string>{"Api.Example.test"};
  EXPECT_TRUE(check_outbound_url("https://api.example.test/x", allowed));
  EXPECT_TRUE(check_outbound_url("https://API.EXAMPLE.TEST/x", allowed));
  // A subdomain, the parent domain, and a longer name that merely begins with the listed one:
  // comparing by suffix or by prefix would let one of them in.
  for (const std::string host : {"x.api.example.test", "example.test", "api.example.test.evil.test"}) {
    auto checked = check_outbound_url("https://" + host + "/", allowed);
    ASSERT_FALSE(checked) << host;
    EXPECT_EQ(checked.error(), refused("host '" + host + "' is not in the allowed hosts list"));
  }
  // An empty list admits nothing; a listed host that is blocked stays blocked.
  auto none = check_outbound_url("https://api.example.test/", std::vector<std::string>{});
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), refused("host 'api.example.test' is not in the allowed hosts list"));
  // Being listed does not lift the address rules: the host passes the list and is still refused as
  // loopback.
  auto listed_loopback = check_outbound_url("http://127.0.0.1/", std::vector<std::string>{"127.0.0.1"});
  ASSERT_FALSE(listed_loopback);
  EXPECT_EQ(listed_loopback.error(), private_net());
}

TEST(OutboundUrlTest, GivesTheUrlAsJudged) {
  auto checked = check_outbound_url("http://0x08.0x08.0x08.0x08:81/a", std::nullopt);
  ASSERT_TRUE(checked);
  EXPECT_EQ(checked->host, "8.8.8.8");
  EXPECT_EQ(checked->serialize(), "http://8.8.8.8:81/a");
}

}  // namespace
}  // namespace quorvel::vorda::clients
