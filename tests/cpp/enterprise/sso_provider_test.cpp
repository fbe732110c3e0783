/*
 * Takes SsoProvider from configuration checks through login URLs, session validation, refresh and
 * logout, for OIDC and for SAML. Tests start from oidc_config() or saml_config(), alter a field or
 * two where needed, and often compare whole URLs or error texts, so a change of wording or
 * parameter order shows up here. OIDC login URLs need a discovery document installed after
 * creation; oidc_provider() does both steps, while tests of the missing document create the
 * provider directly. Generated nonces and verifiers are passed to testing::secret, which registers
 * them for the log leak check.
 */
#include "enterprise/sso/sso_provider.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>

#include "common/async/clock.hpp"
#include "common/fingerprint.hpp"
#include "common/log.hpp"
#include "sso_test_support.hpp"

namespace quorvel::enterprise::sso {
namespace {

using namespace std::chrono_literals;
using testing::discovery;
using testing::oidc_config;
using testing::saml_config;

// Unwraps a result that the test expects to succeed. ADD_FAILURE is used because the ASSERT macros
// do not compile in a function that returns a value.
SsoProvider must(Result<SsoProvider, SsoError> p) {
  if (!p) ADD_FAILURE() << p.error().to_string();
  return std::move(p).value();
}

// The discovery document is set after creation because create() takes only the configuration;
// without it the login URL calls return an error.
SsoProvider oidc_provider(SsoConfig config = oidc_config()) {
  auto p = must(SsoProvider::create(std::move(config)));
  p.set_oidc_discovery(discovery());
  return p;
}

// 43 characters is the length of 32 bytes in unpadded base64url: 256 bits at 6 bits per character
// is 42.67, rounded up. The alphabet is the URL-safe one, with "-" and "_" in place of "+" and
// "/".
bool is_token_shape(const std::string& s) {
  if (s.size() != 43) return false;
  for (const char c : s) {
    // The cast is needed because std::isalnum is undefined for negative values, which a plain char
    // can hold.
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '_') return false;
  }
  return true;
}

// Two cases break two fields at once to pin the order: an empty name together with an empty client
// id reports only the name, and a bad redirect scheme together with a missing secret reports only
// the secret.
TEST(SsoProvider, ConfigurationIsValidatedInOrderWithTheFirstFailureOnly) {
  struct Case {
    const char* name;
    std::function<void(SsoConfig&)> change;
    std::string error;  // "" when accepted
  };
  const Case cases[] = {
      {"empty name and client id", [](SsoConfig& c) { c.provider_name.clear(); c.client_id.clear(); },
       "SSO configuration error: provider_name must not be empty"},
      {"empty client id", [](SsoConfig& c) { c.client_id.clear(); }, "SSO configuration error: client_id must not be empty"},
      {"empty redirect", [](SsoConfig& c) { c.redirect_uri.clear(); },
       "SSO configuration error: redirect_uri must not be empty"},
      {"empty user_id path", [](SsoConfig& c) { c.attribute_mapping.user_id.clear(); },
       "SSO configuration error: attribute_mapping.user_id must not be empty"},
      {"empty email path", [](SsoConfig& c) { c.attribute_mapping.email.clear(); },
       "SSO configuration error: attribute_mapping.email must not be empty"},
      {"no secret", [](SsoConfig& c) { c.client_secret.reset(); },
       "SSO configuration error: client_secret is required for OIDC protocol"},
      {"empty secret", [](SsoConfig& c) { c.client_secret = ""; }, ""},
      {"spaces pass as a name", [](SsoConfig& c) { c.provider_name = "  "; }, ""},
      {"numeric loopback over http", [](SsoConfig& c) { c.redirect_uri = "http://127.0.0.1/cb"; },
       "SSO configuration error: redirect_uri must use HTTPS (or http://localhost for development): http://127.0.0.1/cb"},
      {"upper-case scheme", [](SsoConfig& c) { c.redirect_uri = "HTTPS://app/cb"; },
       "SSO configuration error: redirect_uri must use HTTPS (or http://localhost for development): HTTPS://app/cb"},
      {"localhost with port and path", [](SsoConfig& c) { c.redirect_uri = "http://localhost:8080/cb"; }, ""},
      {"redirect checked after the secret", [](SsoConfig& c) { c.redirect_uri = "ftp://x"; c.client_secret.reset(); },
       "SSO configuration error: client_secret is required for OIDC protocol"},
  };
  for (const Case& c : cases) {
    // A fresh configuration for each case, so that one change cannot leak into the next.
    SsoConfig config = oidc_config();
    c.change(config);
    auto p = SsoProvider::create(config);
    if (c.error.empty()) {
      // The streamed message is evaluated only when the expectation fails, so error() is not
      // called on a successful result.
      EXPECT_TRUE(p) << c.name << ": " << p.error().to_string();
    } else {
      // ASSERT ends the test here, since the next lines read an error that exists only in a failed
      // result.
      ASSERT_FALSE(p) << c.name;
      EXPECT_EQ(p.error().kind(), SsoError::Kind::Configuration) << c.name;
      EXPECT_EQ(p.error().to_string(), c.error) << c.name;
    }
  }

  // A certificate made up only of white space counts as missing, and that includes the Unicode
  // spaces U+3000 and U+00A0, which an ASCII-only trim would let through. This is stricter than
  // the provider name above. The client secret, required for OIDC, may be absent here.
  const Case saml_cases[] = {
      {"valid", [](SsoConfig&) {}, ""},
      {"no metadata url", [](SsoConfig& c) { c.metadata_url.reset(); },
       "SSO configuration error: metadata_url is required for SAML2 protocol"},
      {"certificate of newlines", [](SsoConfig& c) { c.idp_certificate_pem = "\n\n\r\n"; },
       "SSO configuration error: idp_certificate_pem is required for SAML2 protocol (XML-DSig trust anchor)"},
      {"certificate of Unicode spaces", [](SsoConfig& c) { c.idp_certificate_pem = "\u3000\u00a0"; },
       "SSO configuration error: idp_certificate_pem is required for SAML2 protocol (XML-DSig trust anchor)"},
      {"no certificate", [](SsoConfig& c) { c.idp_certificate_pem.reset(); },
       "SSO configuration error: idp_certificate_pem is required for SAML2 protocol (XML-DSig trust anchor)"},
      {"no secret needed", [](SsoConfig& c) { c.client_secret.reset(); }, ""},
  };
  for (const Case& c : saml_cases) {
    SsoConfig config = saml_config();
    c.change(config);
    auto p = SsoProvider::create(config);
    if (c.error.empty()) {
      EXPECT_TRUE(p) << c.name;
    } else {
      ASSERT_FALSE(p) << c.name;
      EXPECT_EQ(p.error().to_string(), c.error) << c.name;
    }
  }
}

TEST(SsoProvider, CreationLogsProviderAndProtocolOnly) {
  // The capture has to be in place before create(), which is the call that emits the event.
  auto capture = common::log::CaptureSink::install();
  auto p = must(SsoProvider::create(oidc_config()));
  const auto events = capture->find("SSO provider initialized");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].level, common::log::Level::Debug);
  EXPECT_EQ(events[0].target, "quorvel_enterprise::sso::provider");
  // The exact count is the point: a further field, such as a client id or a secret, would fail the
  // test.
  ASSERT_EQ(events[0].fields.size(), 2u);
  EXPECT_EQ(events[0].fields[0].value, "acme-idp");
  EXPECT_EQ(events[0].fields[1].value, "oidc");
  // Only the accessor of the configured protocol returns a pointer; the other gives null, which
  // callers can use to tell the two apart.
  EXPECT_NE(p.oidc(), nullptr);
  EXPECT_EQ(p.saml(), nullptr);
}

TEST(SsoProtocol, ParsesFullyLowerCasedNamesWithoutTrimming) {
  // nullopt marks a name that must be refused. " saml2" is among them because surrounding spaces
  // are kept, and "openid-connect" because only the underscore and the joined spelling are known.
  const std::pair<const char*, std::optional<SsoProtocol>> cases[] = {
      {"OpenID_Connect", SsoProtocol::Oidc}, {"openidconnect", SsoProtocol::Oidc}, {"OIDC", SsoProtocol::Oidc},
      {"SAML2", SsoProtocol::Saml2},         {"saml", SsoProtocol::Saml2},         {" saml2", std::nullopt},
      {"openid-connect", std::nullopt},      {"", std::nullopt},
  };
  for (const auto& [text, want] : cases) {
    auto got = parse_protocol(text);
    ASSERT_EQ(got.ok(), want.has_value()) << text;
    if (want) {
      EXPECT_EQ(*got, *want) << text;
    }
  }
  // The message quotes the lower-cased input. Its double space is one from the message and one
  // from the input, which shows that nothing was trimmed.
  EXPECT_EQ(parse_protocol(" SAML2").error().to_string(),
            "SSO configuration error: unknown SSO protocol:  saml2 (expected 'saml2', 'saml', 'oidc', or "
            "'openid_connect')");
  // Full case mapping: the Kelvin sign lowers to a plain k only under Unicode rules.
  EXPECT_EQ(parse_protocol("OIDC\u212a").error().message(),
            "unknown SSO protocol: oidck (expected 'saml2', 'saml', 'oidc', or 'openid_connect')");
}

TEST(SsoProvider, AuthorizationUrlEncodesEveryParameter) {
  auto p = oidc_provider();
  auto url = p.login_url_with_state("a b&c");
  ASSERT_TRUE(url) << url.error().to_string();
  // The space becomes %20 rather than "+", and the "&" in the state becomes %26; left bare, it
  // would end the state parameter and start a new one.
  EXPECT_EQ(*url,
            "https://idp.example/authorize?response_type=code&client_id=app-client&redirect_uri=https%3A%2F%2Fapp."
            "example%2Fcb&scope=openid%20profile%20email&state=a%20b%26c");

  SsoConfig groups = oidc_config();
  groups.scopes = {"openid", "groups"};
  // Searching with "&" on both sides matches the whole parameter, so an extra scope before or
  // after would be noticed.
  EXPECT_NE(oidc_provider(groups).login_url_with_state("s")->find("&scope=openid%20groups&"), std::string::npos);
  SsoConfig none = oidc_config();
  // An empty scope list does not produce an empty parameter; the three standard scopes are sent
  // instead.
  none.scopes.clear();
  EXPECT_NE(oidc_provider(none).login_url_with_state("s")->find("&scope=openid%20profile%20email&"), std::string::npos);

  // The "?" is written even after an endpoint's own query.
  auto d = discovery();
  d.authorization_endpoint = "https://idp.example/auth?tenant=1";
  p.set_oidc_discovery(d);
  EXPECT_TRUE(p.login_url_with_state("s")->starts_with("https://idp.example/auth?tenant=1?response_type=code&"));

  auto nonce = p.login_url_with_state_and_nonce("st", "n/1");
  ASSERT_TRUE(nonce);
  // The nonce follows the state and is encoded by the same rules, so "n/1" becomes n%2F1.
  EXPECT_TRUE(nonce->ends_with("&state=st&nonce=n%2F1"));
}

// The caller must store the returned values to compare them at the callback, so each has to be
// exactly what the URL carries.
TEST(SsoProvider, GeneratedValuesAreReturnedAsEmbedded) {
  auto p = oidc_provider();
  auto plain = p.login_url_with_generated_state();
  ASSERT_TRUE(plain);
  EXPECT_TRUE(is_token_shape(plain->state));
  // True only when both are absent: a plain state login must not hand back a nonce or verifier
  // that was never sent.
  EXPECT_FALSE(plain->nonce || plain->code_verifier);
  // The state can be compared without encoding because its characters are all ones that
  // percent_encode leaves alone.
  EXPECT_TRUE(plain->url.ends_with("&state=" + plain->state));

  auto with_nonce = p.login_url_with_generated_state_and_nonce();
  ASSERT_TRUE(with_nonce);
  testing::secret(*with_nonce->nonce);
  EXPECT_TRUE(is_token_shape(*with_nonce->nonce));
  EXPECT_TRUE(with_nonce->url.ends_with("&state=" + with_nonce->state + "&nonce=" + *with_nonce->nonce));

  auto pkce = p.login_url_with_pkce();
  ASSERT_TRUE(pkce);
  testing::secret(*pkce->code_verifier);
  EXPECT_TRUE(is_token_shape(*pkce->code_verifier));
  EXPECT_FALSE(pkce->nonce);
  // The URL carries the challenge derived from the verifier, so recomputing it here ties the
  // returned verifier to this very URL.
  EXPECT_TRUE(pkce->url.ends_with("&code_challenge=" + pkce_challenge(*pkce->code_verifier) +
                                  "&code_challenge_method=S256"));
  // The verifier itself never goes to the IdP.
  EXPECT_EQ(pkce->url.find(*pkce->code_verifier), std::string::npos);

  auto both = p.login_url_with_pkce_and_nonce();
  ASSERT_TRUE(both);
  testing::secret(*both->nonce);
  testing::secret(*both->code_verifier);
  EXPECT_TRUE(both->url.ends_with("&code_challenge_method=S256&nonce=" + *both->nonce));
  // State, nonce and verifier guard different things, so one random value must not serve for two
  // of them. The verifier would otherwise travel to the IdP as the nonce.
  EXPECT_NE(both->state, *both->nonce);
  EXPECT_NE(*both->code_verifier, *both->nonce);

  // One sample proves little: a token in the ordinary base64 alphabet would contain neither "+"
  // nor "/" about one time in four. Two hundred rounds make such a slip practically certain to
  // show.
  for (int i = 0; i < 200; ++i) ASSERT_TRUE(is_token_shape(random_token()));
  // RFC 7636 Appendix B.
  EXPECT_EQ(pkce_challenge("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"), "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
  // Encoding works on bytes, so the two-byte UTF-8 letter gives %C3%A9, with hex digits in upper
  // case. A literal "%" is encoded too, as %25.
  EXPECT_EQ(percent_encode("a-._~Z9 /\xc3\xa9%"), "a-._~Z9%20%2F%C3%A9%25");
}

TEST(SsoProvider, LoginRefusalsComeInTheirOrder) {
  // Created without oidc_provider() so that no discovery document is present.
  auto no_discovery = must(SsoProvider::create(oidc_config()));
  const std::string kNoDiscovery =
      "SSO configuration error: OIDC discovery document not loaded; call set_discovery() or fetch_discovery()";
  EXPECT_EQ(no_discovery.login_url_with_state("s").error().to_string(), kNoDiscovery);
  EXPECT_EQ(no_discovery.login_url_with_pkce().error().to_string(), kNoDiscovery);
  // The same call succeeds once the document is installed.
  no_discovery.set_oidc_discovery(discovery());
  EXPECT_TRUE(no_discovery.login_url_with_state("s"));

  auto oidc = oidc_provider();
  auto saml = must(SsoProvider::create(saml_config()));
  EXPECT_EQ(oidc.login_url_with_state("").error().message(), "login_url_with_state requires a non-empty state");
  // With an empty nonce both protocols give the same message, so the argument check comes before
  // the protocol check. Only with both values filled in, as below, does SAML report that it has no
  // nonce.
  for (const SsoProvider* p : {&oidc, &saml}) {
    EXPECT_EQ(p->login_url_with_state_and_nonce("s", "").error().message(),
              "login_url_with_state_and_nonce requires a non-empty state and nonce");
  }
  const std::string kNonce = "nonce is an OIDC-only mechanism; SAML2 does not define an id_token nonce";
  EXPECT_EQ(saml.login_url_with_state_and_nonce("s", "n").error().message(), kNonce);
  EXPECT_EQ(saml.login_url_with_generated_state_and_nonce().error().message(), kNonce);
  EXPECT_EQ(saml.login_url_with_pkce().error().message(),
            "PKCE is an OIDC-only flow; SAML2 does not support a code_challenge");
  EXPECT_EQ(saml.login_url_with_pkce_and_nonce().error().message(),
            "PKCE and nonce are OIDC-only flows; SAML2 supports neither");
  EXPECT_EQ(oidc.saml_metadata().error().message(),
            "SP metadata is a SAML 2.0 concept; this provider is configured for OIDC");
}

// An XML ID may not start with a digit, while a UUID may; the prefix keeps the identifier valid in
// every case.
TEST(SsoProvider, SamlRequestIdIsAPrefixedVersionFourUuid) {
  for (int i = 0; i < 50; ++i) {
    const std::string id = saml_request_id();
    // 5 characters of "_req-" plus 36 of the UUID.
    ASSERT_EQ(id.size(), 41u);
    ASSERT_TRUE(id.starts_with("_req-"));
    const std::string uuid = id.substr(5);
    for (std::size_t j = 0; j < uuid.size(); ++j) {
      // The hyphens of the 8-4-4-4-12 grouping; the other positions must be lower-case hex digits.
      if (j == 8 || j == 13 || j == 18 || j == 23) {
        ASSERT_EQ(uuid[j], '-');
      } else {
        ASSERT_TRUE(std::isdigit(static_cast<unsigned char>(uuid[j])) || (uuid[j] >= 'a' && uuid[j] <= 'f')) << uuid;
      }
    }
    // Index 14 is the first digit of the third group, where a UUID holds its version.
    ASSERT_EQ(uuid[14], '4');
  }
}

// Fills just what validate_session asks for, a user id, a token and an expiry, so that a test can
// spoil one of them at a time.
SsoSession session_until(common::time::UtcDateTime at) {
  SsoSession s;
  s.user.user_id = "u-1";
  s.token = "access-token-value";
  s.expires_at = at;
  return s;
}

// The manual clock makes the boundary exact: one nanosecond before expiry is valid, the moment of
// expiry is not.
TEST(SsoProvider, SessionsAreValidStrictlyBeforeTheirExpiry) {
  common::async::ManualClock clock(common::async::SystemTime{} + 1'700'000'000s);
  auto p = must(SsoProvider::create(oidc_config(), clock));
  const auto now = common::time::UtcDateTime::from_system(clock.system_now());
  EXPECT_TRUE(p.validate_session(session_until(now.plus(1ns))));
  EXPECT_FALSE(p.validate_session(session_until(now)));
  // The expiry lies an hour ahead, so the empty token alone can be the reason for the refusal.
  auto empty_token = session_until(now.plus(3600s));
  empty_token.token.clear();
  EXPECT_FALSE(p.validate_session(empty_token));
  auto empty_user = session_until(now.plus(3600s));
  empty_user.user.user_id.clear();
  EXPECT_FALSE(p.validate_session(empty_user));
  // `now` still holds the earlier time, so now + 1s is one second in the past after this step. The
  // refusal shows that the provider reads the clock on each call and not just at creation.
  clock.advance(2s);
  EXPECT_FALSE(p.validate_session(session_until(now.plus(1s))));
}

// The refusals go from general to specific: SAML has no refresh at all, OIDC first wants a refresh
// token, and even with one this synchronous call declines to perform the grant.
TEST(SsoProvider, SynchronousRefreshNeverProducesASession) {
  auto oidc = oidc_provider();
  auto saml = must(SsoProvider::create(saml_config()));
  // 4102444800 is 2100-01-01T00:00:00Z, far enough away that expiry plays no part.
  auto session = session_until(common::time::UtcDateTime{4102444800, 0});
  EXPECT_EQ(saml.refresh_session(session).error().to_string(),
            "SSO session error: SAML 2.0 does not support session refresh; re-authenticate via login_url()");
  EXPECT_EQ(oidc.refresh_session(session).error().message(), "cannot refresh OIDC session without a refresh token");
  session.refresh_token = testing::secret("refresh-token-secret-value");
  auto refused = oidc.refresh_session(session);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind(), SsoError::Kind::Session);
  EXPECT_TRUE(refused.error().message().starts_with("synchronous refresh_session cannot perform the refresh_token grant"));
  // Error messages tend to be logged, so the token must not be quoted in one.
  EXPECT_EQ(refused.error().message().find("refresh-token-secret-value"), std::string::npos);
}

TEST(SsoProvider, LogoutUrlCarriesOnlyTheSessionsOwnIdToken) {
  auto p = oidc_provider();
  auto session = session_until(common::time::UtcDateTime{4102444800, 0});
  // The "+" is deliberate: unencoded in a query it may be read back as a space and corrupt the
  // token, so %2B is expected.
  session.id_token = "id.tok+en";
  EXPECT_EQ(p.logout_url(session),
            "https://idp.example/logout?id_token_hint=id.tok%2Ben&post_logout_redirect_uri=https%3A%2F%2Fapp.example%2Fcb");
  // Without an ID token, the access token must not stand in as the hint.
  session.id_token.reset();
  // A refresh token is set as well, so the exact URL below shows that neither remaining token is
  // used as the hint.
  session.refresh_token = "refresh";
  EXPECT_EQ(p.logout_url(session), "https://idp.example/logout?post_logout_redirect_uri=https%3A%2F%2Fapp.example%2Fcb");

  auto d = discovery();
  // The logout endpoint is optional in discovery. Without it, or without any discovery document,
  // the result is nullopt, and callers must be ready for that.
  d.end_session_endpoint.reset();
  p.set_oidc_discovery(d);
  EXPECT_EQ(p.logout_url(session), std::nullopt);
  EXPECT_EQ(must(SsoProvider::create(oidc_config())).logout_url(session), std::nullopt);
  // SAML: a LogoutRequest redirect to the IdP (saml_handler_test.cpp reads it).
  const auto saml_logout = must(SsoProvider::create(saml_config())).logout_url(session);
  ASSERT_TRUE(saml_logout.has_value());
  EXPECT_TRUE(saml_logout->starts_with("https://idp.example/sso?SAMLRequest=")) << *saml_logout;
  EXPECT_TRUE(saml_logout->ends_with("&RelayState=logout")) << *saml_logout;
}

// The OIDC setters do nothing on a SAML provider: no error is raised and no OIDC side comes into
// being.
TEST(SsoProvider, SettersAreIgnoredBySamlProviders) {
  auto saml = must(SsoProvider::create(saml_config()));
  saml.set_oidc_discovery(discovery());
  saml.set_oidc_jwks(KeySet{});
  EXPECT_EQ(saml.oidc(), nullptr);
  // Asserted first because the next line dereferences the pointer.
  ASSERT_NE(saml.saml(), nullptr);
  EXPECT_EQ(saml.saml()->clock_skew_seconds(), 120);
}

TEST(SsoRecords, DebugFormsShowSecretsOnlyAsFingerprints) {
  const SsoConfig config = oidc_config();
  const std::string debug = config.debug();
  EXPECT_EQ(debug.find(testing::kClientSecret), std::string::npos);
  // The fingerprint lets someone compare two configurations by their debug output without seeing
  // the secret itself.
  EXPECT_NE(debug.find("client_secret: Some(fp=" + common::log_safety::fingerprint(testing::kClientSecret) + ")"),
            std::string::npos);
  EXPECT_NE(debug.find("provider_name: \"acme-idp\""), std::string::npos);

  auto session = session_until(common::time::UtcDateTime{4102444800, 0});
  session.id_token = "header.payload.signature-secret";
  session.refresh_token = "refresh-secret";
  // The IdP session id is treated as a secret like the tokens and must not appear in the debug
  // form.
  session.idp_session_id = "nonce-secret";
  const std::string shown = session.debug();
  for (const char* hidden : {"access-token-value", "header.payload.signature-secret", "refresh-secret", "nonce-secret"}) {
    EXPECT_EQ(shown.find(hidden), std::string::npos) << hidden;
  }
  // Fields that are not secret stay readable, so hiding the tokens does not make the debug form
  // useless.
  EXPECT_NE(shown.find("user_id: \"u-1\""), std::string::npos);
  EXPECT_NE(shown.find("expires_at: 2100-01-01T00:00:00Z"), std::string::npos);
}

}  // namespace
}  // namespace quorvel::enterprise::sso
