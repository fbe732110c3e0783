/*
 * Checks how an Authorization header becomes an authentication outcome or a typed failure. A
 * header is first read as a bearer token, then compared with the API keys, then verified as an
 * HS256 JWT whose claims fill the outcome's identity, permissions, tenant and clearance. The tests
 * build tokens with shared signing helpers, pass them through authenticate() and compare either
 * the outcome or the failure kind. Where logging matters, a capture sink has to be installed
 * before the call, because the events are read back from it afterwards.
 */
#include "vorda/mcp/mcp_authenticator.hpp"

#include <gtest/gtest.h>

#include "auth_test_support.hpp"
#include "common/fingerprint.hpp"
#include "common/log.hpp"

namespace quorvel::vorda {
namespace {

using common::log::CaptureSink;
using testing::claims;
using testing::hs256;
using testing::kSecret;
using testing::sign;
using Kind = McpAuthFailure::Kind;

// No API keys are configured, so whatever this authenticator accepts was accepted by the JWT
// method. An issuer or audience left out is not checked at all.
McpAuthenticator jwt_only(std::optional<std::string> issuer = std::nullopt,
                          std::optional<std::string> audience = std::nullopt) {
  return McpAuthenticator({.enabled = true, .jwt_secret = std::string(kSecret), .jwt_issuer = issuer,
                           .jwt_audience = audience});
}

std::string bearer(std::string_view token) { return "Bearer " + std::string(token); }

std::string field(const common::log::Event& e, std::string_view key) {
  for (const auto& f : e.fields) {
    if (f.key == key) return f.value;
  }
  return "<none>";
}

// A key is configured, yet an absent header and a junk header both pass: the disabled switch is
// looked at before header and keys. The result equals a default McpAuthOutcome, which means that a
// default-constructed outcome already counts as authenticated.
TEST(McpAuthenticator, DisabledPassesEveryoneWithoutAnIdentity) {
  const McpAuthenticator off({.enabled = false, .api_keys = std::vector<std::string>{"k"}});
  for (std::optional<std::string_view> header : {std::optional<std::string_view>(), std::optional<std::string_view>("junk")}) {
    auto out = off.authenticate(header);
    ASSERT_TRUE(out);
    EXPECT_EQ(*out, McpAuthOutcome{});
    EXPECT_TRUE(out->authenticated);
  }
}

TEST(McpAuthenticator, ReadsOnlyTheBearerSchemeInItsTwoSpellings) {
  const McpAuthenticator keys({.enabled = true, .api_keys = std::vector<std::string>{"tok"}});
  struct Case {
    std::optional<std::string_view> header;
    std::optional<Kind> failure;  // none: accepted as the key "tok"
  };
  // Whitespace around the header and between scheme and token is dropped, including the non-ASCII
  // spaces U+00A0 and U+3000. Only "Bearer" and "bearer" are taken as the scheme, and "Bearertok"
  // fails for want of a separator. An empty header is a format error while an absent one is
  // MissingHeader, so the two must stay distinguishable up to this point. A well-formed but
  // unknown token gets as far as the methods and fails there.
  const Case cases[] = {
      {"  bearer tok  ", std::nullopt},
      {"Bearer tok", std::nullopt},
      {"Bearer    tok   ", std::nullopt},
      {"\u00a0Bearer tok\u3000", std::nullopt},
      {"BEARER tok", Kind::InvalidFormat},
      {"Basic tok", Kind::InvalidFormat},
      {"Bearer", Kind::InvalidFormat},
      {"Bearer    ", Kind::InvalidFormat},
      {"Bearertok", Kind::InvalidFormat},
      {"", Kind::InvalidFormat},
      {std::nullopt, Kind::MissingHeader},
      {"Bearer other", Kind::AllMethodsFailed},
  };
  for (const auto& c : cases) {
    auto out = keys.authenticate(c.header);
    const std::string what(c.header.value_or("<none>"));
    if (!c.failure) {
      // The fatal assertion comes before the dereference because a refused result holds no outcome
      // to read. It also ends the test at the first bad row, so the text streamed after it names
      // the header.
      ASSERT_TRUE(out) << what;
      EXPECT_EQ(out->method, "api_key") << what;
      EXPECT_FALSE(out->identity) << what;
    } else {
      ASSERT_FALSE(out) << what;
      EXPECT_EQ(out.error().kind(), *c.failure) << what;
    }
  }
  EXPECT_EQ(McpAuthFailure::invalid_format().message(), "expected Bearer token format");
}

TEST(McpAuthenticator, NoMethodAcceptingLogsOneWarningWithoutTheToken) {
  // Enabled without keys or secret is a valid setup that refuses whatever token it is given; it
  // does not fall back to letting callers through.
  const McpAuthenticator none({.enabled = true});
  auto capture = CaptureSink::install();
  auto out = none.authenticate("Bearer sekrit-token");
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().kind(), Kind::AllMethodsFailed);
  const auto events = capture->find("MCP auth: all authentication methods failed");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].level, common::log::Level::Warn);
  EXPECT_EQ(events[0].target, "quorvel_vorda::mcp::auth");
  EXPECT_TRUE(events[0].fields.empty());
  // The search covers the whole capture and not just the warning, so a token leaking through
  // another event fails the test too.
  for (const auto& e : capture->events()) EXPECT_EQ(e.to_string().find("sekrit"), std::string::npos);
}

TEST(McpAuthenticator, AnApiKeyWinsBeforeTheJwtMethod) {
  const McpAuthenticator both({.enabled = true, .api_keys = std::vector<std::string>{"plain-key"},
                               .jwt_secret = std::string(kSecret)});
  // An API key says which method matched but carries no identity. Code that needs a caller's name
  // must not take acceptance alone as proof that there is one.
  auto by_key = both.authenticate("Bearer plain-key");
  ASSERT_TRUE(by_key);
  EXPECT_EQ(by_key->method, "api_key");
  EXPECT_FALSE(by_key->identity);
  // This token is not in the key list, so the key method passes on it and the JWT method gets its
  // turn.
  auto by_jwt = both.authenticate(bearer(hs256(claims("alice"))));
  ASSERT_TRUE(by_jwt);
  EXPECT_EQ(by_jwt->method, "jwt");
  EXPECT_EQ(by_jwt->identity, "alice");
}

TEST(McpAuthenticator, JwtClaimsBecomeTheOutcome) {
  const McpAuthenticator auth = jwt_only();
  const std::string far = std::to_string(testing::kFarExp);
  struct Case {
    std::string claims;
    std::optional<McpAuthOutcome> expected;  // none: refused
  };
  // Builds the outcome positionally, so the arguments must follow the member order of
  // McpAuthOutcome: authenticated, identity, method, permissions, tenant, clearance.
  auto ok = [](std::optional<std::string> identity, std::vector<std::string> permissions = {},
               std::optional<std::string> tenant = std::nullopt, std::optional<std::string> clearance = std::nullopt) {
    return McpAuthOutcome{true, std::move(identity), "jwt", std::move(permissions), std::move(tenant),
                          std::move(clearance)};
  };
  // A missing or null sub becomes "anonymous", while a present one is kept untrimmed: " s " stays
  // " s ". Permissions, clearance and tenant are trimmed, and blanks are dropped, so [" read
  // ","","write"] gives read and write. A claim of the wrong type refuses the whole token instead
  // of being ignored; even an org that is an object does so. A null tenant_id counts as absent and
  // lets org supply the tenant.
  const Case cases[] = {
      {"{\"exp\":" + far + "}", ok("anonymous")},
      {"{\"exp\":" + far + ",\"sub\":\" s \"}", ok(" s ")},
      {"{\"exp\":" + far + ",\"sub\":null}", ok("anonymous")},
      {"{\"exp\":" + far + ",\"sub\":5}", std::nullopt},
      {"{\"sub\":\"a\"}", std::nullopt},                 // no exp
      {"{\"sub\":\"a\",\"exp\":1000}", std::nullopt},    // expired
      {"{\"exp\":" + far + ",\"sub\":\"a\",\"permissions\":[\" read \",\"\",\"write\"]}", ok("a", {"read", "write"})},
      {"{\"exp\":" + far + ",\"sub\":\"a\",\"permissions\":\"read\"}", std::nullopt},
      {"{\"exp\":" + far + ",\"sub\":\"a\",\"clearance\":\" secret \"}", ok("a", {}, std::nullopt, "secret")},
      {"{\"exp\":" + far + ",\"sub\":\"a\",\"clearance\":\"  \"}", ok("a")},
      {"{\"exp\":" + far + ",\"sub\":\"a\",\"tenant_id\":\" t1 \"}", ok("a", {}, "t1")},
      {"{\"exp\":" + far + ",\"sub\":\"a\",\"tenant_id\":7}", std::nullopt},
      {"{\"exp\":" + far + ",\"sub\":\"a\",\"org\":{}}", std::nullopt},
      {"{\"exp\":" + far + ",\"sub\":\"a\",\"tenant_id\":null,\"org\":\"o\"}", ok("a", {}, "o")},
  };
  for (const auto& c : cases) {
    auto out = auth.authenticate(bearer(hs256(c.claims)));
    if (c.expected) {
      ASSERT_TRUE(out) << c.claims;
      // Comparing the whole outcome also catches a value that turns up in a member the row does
      // not mention.
      EXPECT_EQ(*out, *c.expected) << c.claims;
    } else {
      ASSERT_FALSE(out) << c.claims;
      EXPECT_EQ(out.error().kind(), Kind::AllMethodsFailed) << c.claims;
    }
  }
}

TEST(McpAuthenticator, OnlyHs256UnderTheSecretAndTheConfiguredIssuerAndAudience) {
  const std::string far = std::to_string(testing::kFarExp);
  const auto key = auth::jwt::Key::hmac(kSecret);
  const auto other = auth::jwt::Key::hmac("another-secret-another-secret-xx");
  const std::string plain = claims("a");
  // These two tokens are signed with the right secret, so only the algorithm in use can get them
  // refused.
  EXPECT_FALSE(jwt_only().authenticate(bearer(sign(plain, key, auth::jwt::Algorithm::HS512))));
  EXPECT_FALSE(jwt_only().authenticate(bearer(sign(plain, key, auth::jwt::Algorithm::HS384))));
  EXPECT_FALSE(jwt_only().authenticate(bearer(sign(plain, other))));
  // One character appended to an otherwise valid token must break the signature check.
  EXPECT_FALSE(jwt_only().authenticate(bearer(hs256(plain) + "x")));

  struct Case {
    std::optional<std::string> issuer, audience;
    std::string more;
    bool accepted;
  };
  // A configured issuer or audience makes its claim mandatory: a token without the claim is
  // refused just like one with another value. The audience may be a string or a list that contains
  // the configured value. In the last row nothing is configured, so arbitrary values pass.
  const Case cases[] = {
      {"iss1", std::nullopt, "\"iss\":\"iss1\"", true},
      {"iss1", std::nullopt, "\"iss\":\"iss2\"", false},
      {"iss1", std::nullopt, "", false},
      {std::nullopt, "aud1", "\"aud\":\"aud1\"", true},
      {std::nullopt, "aud1", "\"aud\":[\"x\",\"aud1\"]", true},
      {std::nullopt, "aud1", "\"aud\":\"aud2\"", false},
      {std::nullopt, "aud1", "", false},
      {std::nullopt, std::nullopt, "\"aud\":\"anything\",\"iss\":\"any\"", true},
  };
  for (const auto& c : cases) {
    auto out = jwt_only(c.issuer, c.audience).authenticate(bearer(hs256(claims("a", c.more))));
    EXPECT_EQ(out.ok(), c.accepted) << c.more;
  }
}

TEST(McpAuthenticator, AnEmptyJwtSecretAcceptsNoToken) {
  // Signed with the empty key: valid for anyone who knows there is no secret.
  const auto empty = auth::jwt::Key::hmac("");
  McpAuthenticator none({.enabled = true, .jwt_secret = std::string()});
  auto out = none.authenticate(bearer(sign(claims("a"), empty)));
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().kind(), Kind::AllMethodsFailed);
  // An API key beside it still works.
  McpAuthenticator keyed({.enabled = true, .api_keys = std::vector<std::string>{"k"}, .jwt_secret = std::string()});
  EXPECT_TRUE(keyed.authenticate(bearer("k")));
  EXPECT_FALSE(keyed.authenticate(bearer(sign(claims("a"), empty))));
}

TEST(McpAuthenticator, TenantClaimsResolveInOrderAndWarnAboutOddSources) {
  const McpAuthenticator auth = jwt_only();
  struct Case {
    std::string more;
    std::optional<std::string> tenant;
    std::string non_canonical_claim;  // "" when no such event
    std::string shadowed;             // "" when no conflict event
  };
  // The first non-blank claim wins in the order tenant_id, tenant, org. Winning from tenant or org
  // raises the non-canonical event. Lower claims count as shadowed only if their trimmed value
  // differs from the winner: with tenant_id "a", tenant " a " agrees and org "c" conflicts, so
  // just org is listed. In the first row the blank tenant_id is skipped, tenant "t" wins and org
  // "t" agrees, hence no conflict.
  const Case cases[] = {
      {R"("tenant_id":" ","tenant":"t","org":"t")", "t", "tenant", ""},
      {R"("tenant_id":"a","tenant":"b","org":"c")", "a", "", R"(["tenant","org"])"},
      {R"("tenant_id":"a","tenant":" a ","org":"c")", "a", "", R"(["org"])"},
      {R"("org":"o")", "o", "org", ""},
      {R"("tenant":"b","org":"c")", "b", "tenant", R"(["org"])"},
      {R"("tenant_id":"")", std::nullopt, "", ""},
  };
  for (const auto& c : cases) {
    // Installed inside the loop so that the counts below concern this row's call alone.
    auto capture = CaptureSink::install();
    auto out = auth.authenticate(bearer(hs256(claims("a", c.more))));
    ASSERT_TRUE(out) << c.more;
    EXPECT_EQ(out->tenant, c.tenant) << c.more;
    const auto odd = capture->find("mcp.auth.tenant_resolved_from_non_canonical_claim");
    const auto conflict = capture->find("mcp.auth.conflicting_tenant_claims");
    ASSERT_EQ(odd.size(), c.non_canonical_claim.empty() ? 0u : 1u) << c.more;
    ASSERT_EQ(conflict.size(), c.shadowed.empty() ? 0u : 1u) << c.more;
    // The events carry a fingerprint of the tenant, not its plain value, so the expected field has
    // to be computed the same way.
    const std::string tenant_fp = c.tenant ? common::log_safety::fingerprint(*c.tenant) : "";
    if (!odd.empty()) {
      EXPECT_EQ(odd[0].target, "quorvel_vorda::mcp::auth");
      EXPECT_EQ(field(odd[0], "claim"), c.non_canonical_claim);
      EXPECT_EQ(field(odd[0], "tenant"), tenant_fp);
    }
    if (!conflict.empty()) {
      EXPECT_EQ(field(conflict[0], "shadowed"), c.shadowed);
      EXPECT_EQ(field(conflict[0], "tenant"), tenant_fp);
      if (!odd.empty()) {
        // The conflict follows the non-canonical event.
        const auto all = capture->events();
        // Each message occurs once, as asserted above, so the last index found is the only one. If
        // neither were found both would stay 0 and the strict comparison would fail.
        std::size_t at_odd = 0, at_conflict = 0;
        for (std::size_t i = 0; i < all.size(); ++i) {
          if (all[i].message == odd[0].message) at_odd = i;
          if (all[i].message == conflict[0].message) at_conflict = i;
        }
        EXPECT_LT(at_odd, at_conflict);
      }
    }
  }
}

}  // namespace
}  // namespace quorvel::vorda
