/*
 * Exercises SAML login from the redirect request and the metadata document through posted
 * responses to claims, session and logout. Most tests build a config around the test certificate,
 * fix the time with a ManualClock and post signed responses to a SamlHandler, or to an SsoProvider
 * for the whole flow. `outcome` turns a result into one string so that tables can compare exact
 * messages. A handler remembers the assertion IDs it has accepted, so tests that reuse an ID make
 * a new handler for each case. Compressed requests are decoded by Python, independently of the
 * code that wrote them.
 */
#include "enterprise/sso/saml/saml_handler.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "common/hash.hpp"
#include "enterprise/sso/callback.hpp"
#include "enterprise/sso/sso_provider.hpp"
#include "saml_test_support.hpp"
#include "sso_test_support.hpp"
#include "token_test_support.hpp"

namespace quorvel::enterprise::sso {
namespace {

using common::time::UtcDateTime;
using saml::testing::AssertionTemplate;
using saml::testing::signed_response;
using saml::testing::signing_key;

// Wall time on a whole second inside the test certificate's validity. The
// certificate is made first: its validity starts at the second it is made,
// which may be later than a time read before it.
common::async::SystemTime test_now() {
  (void)signing_key("rsa2048");
  // Whole seconds let a bound that was written as text and read back equal the time computed from
  // the clock. The edge cases and the times quoted in the error messages rely on that.
  return std::chrono::time_point_cast<std::chrono::seconds>(std::chrono::system_clock::now());
}

// Used for bounds inside the signed XML; the expected error messages use to_display_utc for the
// same instants.
std::string rfc3339(common::async::SystemTime t) { return UtcDateTime::from_system(t).to_rfc3339(); }

SsoConfig config() {
  SsoConfig c = testing::saml_config();
  // These two values have to agree with the signed template: the client ID is the entity ID looked
  // for among the audiences, and the issuer is compared with the assertion's Issuer.
  c.client_id = "https://sp.example";
  c.issuer = "https://idp.example";
  c.idp_certificate_pem = signing_key("rsa2048").certificate_pem;
  // "uid" and "role" are attributes of the signed response, while "nameId" is the claim that
  // saml_claims makes from the subject's name ID.
  c.attribute_mapping.user_id = "uid";
  c.attribute_mapping.email = "nameId";
  c.attribute_mapping.roles = "role";
  return c;
}

// The SAMLRequest of a redirect URL, inflated by Python's zlib (raw DEFLATE).
std::string inflated_request(const std::string& url) {
  // The script splits at "?SAMLRequest=" instead of parsing the whole URL, because the IdP address
  // may have a query of its own. parse_qs undoes the percent-encoding, and the relay state is
  // printed after a marker line so that one string comparison covers both parameters.
  const auto out = enterprise::tokens::testing::run_python(R"(
import os, urllib.parse, base64, zlib
url = open(os.environ['URL']).read()
q = urllib.parse.parse_qs('SAMLRequest=' + url.split('?SAMLRequest=', 1)[1])
print(zlib.decompress(base64.b64decode(q['SAMLRequest'][0]), -15).decode(), end='')
print('\n--relay--' + q['RelayState'][0], end='')
)",
                                                           {{"URL", url}});
  return out.value_or("<python failed>");
}

TEST(SamlHandler, AuthnRequestRedirect) {
  // 1767225600 seconds after the epoch is 2026-01-01T00:00:00Z. The extra 250 ms must show up in
  // IssueInstant as .250.
  common::async::ManualClock clock(common::async::SystemTime{} + std::chrono::seconds(1767225600) +
                                   std::chrono::milliseconds(250));
  SsoConfig c = config();
  // The query, quote and angle bracket have to appear unchanged at the start of the redirect URL
  // but XML-escaped in the Destination attribute.
  c.metadata_url = "https://idp.example/sso?tenant=1&x=\"<";
  const SamlHandler saml(c, clock);
  // One state string ends up in two places with two encodings: percent-encoded as RelayState and
  // XML-escaped as the request's ID.
  const auto url = saml.authn_request_url("st&<\"'>");
  ASSERT_TRUE(url) << url.error().to_string();
  EXPECT_TRUE(url->starts_with("https://idp.example/sso?tenant=1&x=\"<?SAMLRequest="));  // not parsed: two '?'
  EXPECT_TRUE(url->ends_with("&RelayState=st%26%3C%22%27%3E"));
  EXPECT_EQ(inflated_request(*url),
            "<samlp:AuthnRequest xmlns:samlp=\"urn:oasis:names:tc:SAML:2.0:protocol\"\n"
            "    xmlns:saml=\"urn:oasis:names:tc:SAML:2.0:assertion\"\n"
            "    ID=\"st&amp;&lt;&quot;&apos;&gt;\"\n"
            "    Version=\"2.0\"\n"
            "    IssueInstant=\"2026-01-01T00:00:00.250+00:00\"\n"
            "    Destination=\"https://idp.example/sso?tenant=1&amp;x=&quot;&lt;\"\n"
            "    AssertionConsumerServiceURL=\"https://app.example/acs\"\n"
            "    ProtocolBinding=\"urn:oasis:names:tc:SAML:2.0:bindings:HTTP-POST\">\n"
            "    <saml:Issuer>https://sp.example</saml:Issuer>\n"
            "    <samlp:NameIDPolicy Format=\"urn:oasis:names:tc:SAML:1.1:nameid-format:emailAddress\"\n"
            "        AllowCreate=\"true\"/>\n"
            "</samlp:AuthnRequest>\n--relay--st&<\"'>");
  c.metadata_url.reset();
  // The handler can be constructed without the URL; the error comes when a request is asked for.
  EXPECT_EQ(SamlHandler(c, clock).authn_request_url("x").error().to_string(),
            "SSO configuration error: metadata_url (IdP SSO URL) is required for SAML login");

  // Through the provider, the generated state is the request ID.
  auto provider = SsoProvider::create(config(), clock);
  ASSERT_TRUE(provider);
  const auto login = provider->login_url_with_generated_state();
  ASSERT_TRUE(login);
  // An XML ID may not begin with a digit, so the fixed prefix keeps the value valid whatever
  // follows it.
  EXPECT_TRUE(login->state.starts_with("_req-"));
  EXPECT_NE(inflated_request(login->url).find("ID=\"" + login->state + "\""), std::string::npos);
}

TEST(SamlHandler, MetadataDocument) {
  SsoConfig c = config();
  c.client_id = "urn:sp&1";
  // No clock is passed in, since the document contains no time and can be compared as a whole. The
  // ampersand in the client ID shows that entityID is escaped.
  auto provider = SsoProvider::create(c);
  ASSERT_TRUE(provider);
  EXPECT_EQ(*provider->saml_metadata(),
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
            "<md:EntityDescriptor xmlns:md=\"urn:oasis:names:tc:SAML:2.0:metadata\"\n"
            "    entityID=\"urn:sp&amp;1\">\n"
            "    <md:SPSSODescriptor\n"
            "        AuthnRequestsSigned=\"false\"\n"
            "        WantAssertionsSigned=\"true\"\n"
            "        protocolSupportEnumeration=\"urn:oasis:names:tc:SAML:2.0:protocol\">\n"
            "        <md:AssertionConsumerService\n"
            "            Binding=\"urn:oasis:names:tc:SAML:2.0:bindings:HTTP-POST\"\n"
            "            Location=\"https://app.example/acs\"\n"
            "            index=\"0\"\n"
            "            isDefault=\"true\"/>\n"
            "    </md:SPSSODescriptor>\n"
            "</md:EntityDescriptor>");
}

// `conditions` is attribute text for a start tag, which is why callers begin it with a space. A
// distinct `id` is needed where several different responses go through one handler, because
// acceptance is remembered by assertion ID.
std::string signed_with_conditions(const std::string& conditions, const std::string& id = "a1") {
  AssertionTemplate t;
  t.conditions = conditions;
  t.id = id;
  return signed_response(t);
}

// The call has a lasting effect: once a payload gives "ok", posting it to the same handler again
// gives the replay error.
std::string outcome(const SamlHandler& saml, std::string_view payload) {
  auto a = saml.process_response(payload);
  return a ? "ok " + a->assertion_id : a.error().to_string();
}

// The skew widens the window at both ends, but the edges differ. NotOnOrAfter is exclusive, so 100
// seconds past it still passes and exactly 120 does not. NotBefore is inclusive, so 120 seconds
// ahead passes and 121 does not. The messages quote the bound as sent, without the skew.
TEST(SamlHandler, ValidityWindowHasATwoMinuteSkew) {
  const auto now = test_now();
  common::async::ManualClock clock(now);
  const auto s = [](int n) { return std::chrono::seconds(n); };
  const struct {
    std::string conditions;
    std::string want;
  } cases[] = {
      {" NotOnOrAfter=\"" + rfc3339(now - s(100)) + "\"", "ok a1"},
      {" NotOnOrAfter=\"" + rfc3339(now - s(120)) + "\"",
       "SSO authentication failed: SAML assertion has expired (NotOnOrAfter=" +
           UtcDateTime::from_system(now - s(120)).to_display_utc() +
           ", now=" + UtcDateTime::from_system(now).to_display_utc() + ")"},
      {" NotBefore=\"" + rfc3339(now + s(120)) + "\"", "ok a1"},
      {" NotBefore=\"" + rfc3339(now + s(121)) + "\"",
       "SSO authentication failed: SAML assertion not yet valid (NotBefore=" +
           UtcDateTime::from_system(now + s(121)).to_display_utc() +
           ", now=" + UtcDateTime::from_system(now).to_display_utc() + ")"},
      {" NotBefore=\"2026-01-01T00:00:00\"", "SSO authentication failed: invalid SAML timestamp 2026-01-01T00:00:00: *"},
  };
  for (const auto& c : cases) {
    // The responses all carry the ID a1, so with one shared handler the second valid case would be
    // refused as a replay.
    const SamlHandler saml(config(), clock);
    const std::string got = outcome(saml, signed_with_conditions(c.conditions));
    // A trailing '*' makes the expected text a prefix, for messages whose end is detail from a
    // lower-level parser.
    if (c.want.ends_with("*")) EXPECT_TRUE(got.starts_with(c.want.substr(0, c.want.size() - 1))) << got;
    else EXPECT_EQ(got, c.want) << c.conditions;
  }
}

TEST(SamlHandler, PayloadForms) {
  common::async::ManualClock clock(test_now());
  const std::string xml = signed_with_conditions("");
  std::string wrapped;
  const std::string b64 = common::base64_encode(xml);
  // Lines of 76 characters with CRLF are the MIME form of base64, so the decoder has to skip line
  // breaks. The last substr stops at the end of the string.
  for (std::size_t i = 0; i < b64.size(); i += 76) wrapped += b64.substr(i, 76) + "\r\n";
  // Leading white space does not keep a payload from being read as XML, but a byte-order mark
  // does, and the text is then tried as base64. In the form body the first bad symbol is at 20: 13
  // characters of "SAMLResponse=" and 7 of "PHNhbWw". The size limit is inclusive: 2097152 spaces
  // get past it and end as an empty document, while one byte more is refused by size before the
  // content matters.
  const struct {
    const char* name;
    std::string payload;
    std::string want;
  } cases[] = {
      {"raw xml after white space", "\n  " + xml, "ok a1"},
      {"base64 in 76-character lines", wrapped, "ok a1"},
      {"byte-order mark", "\xEF\xBB\xBF" + xml,
       "SSO authentication failed: SAML payload is neither XML nor valid base64: invalid symbol *"},
      {"a form body", "SAMLResponse=PHNhbWw%2B&RelayState=x",
       "SSO authentication failed: SAML payload is neither XML nor valid base64: invalid symbol \"%\" at offset 20"},
      {"empty", "", "SSO authentication failed: SAML signature verification failed: malformed SAML XML: no root element"},
      {"white space", " \n ", "SSO authentication failed: SAML signature verification failed: malformed SAML XML: no root element"},
      {"too large", std::string(kMaxSamlPayloadBytes + 1, '<'), "SSO authentication failed: SAML payload too large (2097153 bytes)"},
      {"at the limit", std::string(kMaxSamlPayloadBytes, ' '),
       "SSO authentication failed: SAML signature verification failed: malformed SAML XML: no root element"},
  };
  for (const auto& c : cases) {
    const SamlHandler saml(config(), clock);
    const std::string got = outcome(saml, c.payload);
    if (c.want.ends_with("*")) EXPECT_TRUE(got.starts_with(c.want.substr(0, c.want.size() - 1))) << c.name << ": " << got;
    else EXPECT_EQ(got, c.want) << c.name;
  }
  SsoConfig no_cert = config();
  // A certificate made of blanks counts as not configured, and the result is a configuration error
  // instead of a failed authentication.
  no_cert.idp_certificate_pem = "  ";
  EXPECT_EQ(outcome(SamlHandler(no_cert, clock), xml),
            "SSO configuration error: idp_certificate_pem is required to verify SAML assertions");
}

// Works on a hand-built assertion, changing little between calls so that a single check decides
// each result: first the signature flag, then the issuer, then the audience.
TEST(SamlHandler, AssertionChecks) {
  common::async::ManualClock clock(test_now());
  SamlAssertion a;
  a.assertion_id = "a1";
  a.issuer = "https://idp.example";
  const SamlHandler saml(config(), clock);
  // signature_verified was never set here, so the default has to be false for this refusal to
  // hold.
  EXPECT_EQ(saml.validate_assertion(a).error().to_string(),
            "SSO authentication failed: SAML assertion signature is invalid or missing; unsigned assertions are rejected");
  a.signature_verified = true;
  EXPECT_TRUE(saml.validate_assertion(a));
  // Issuers are compared exactly; a difference in case is a mismatch even in the host part.
  a.issuer = "https://IDP.example";
  EXPECT_EQ(saml.validate_assertion(a).error().to_string(),
            "SSO authentication failed: SAML assertion issuer mismatch: expected 'https://idp.example', got "
            "'https://IDP.example'");
  SsoConfig any_issuer = config();
  // With no issuer configured the comparison is skipped, and even an empty issuer passes.
  any_issuer.issuer.reset();
  a.issuer = "";
  EXPECT_TRUE(SamlHandler(any_issuer, clock).validate_assertion(a));
  a.issuer = "https://idp.example";
  a.audiences = {"https://app.example/acs", "other"};  // the ACS URL is not the entity ID
  EXPECT_EQ(saml.validate_assertion(a).error().to_string(),
            "SSO authentication failed: SAML assertion audience restriction does not include SP entity ID "
            "'https://sp.example'");
  // One matching audience is enough, whatever else the list holds. The earlier passes had an empty
  // list, which counts as no restriction.
  a.audiences.push_back("https://sp.example");
  // The same ID already passed on this handler above, so validate_assertion does not itself record
  // IDs; the replay error comes from process_response.
  EXPECT_TRUE(saml.validate_assertion(a));
}

TEST(SamlHandler, ClaimsAndSession) {
  common::async::ManualClock clock(test_now());
  SamlAssertion a;
  a.assertion_id = "a1";
  a.name_id = "alice@example.com";
  a.session_index = "idx";
  // The number of values decides the shape of a claim: one becomes a plain string, two an array,
  // none an empty array. Code that reads a claim such as roles has to handle both shapes.
  a.attributes = {{"one", {"x"}}, {"two", {"x", "y"}}, {"none", {}}};
  const ClaimSet claims = saml_claims(a);
  EXPECT_EQ(claims.get("nameId")->as_string()->str(), "alice@example.com");
  EXPECT_EQ(claims.get("one")->as_string()->str(), "x");
  ASSERT_NE(claims.get("two")->as_array(), nullptr);
  EXPECT_EQ(claims.get("two")->as_array()->size(), 2u);
  EXPECT_EQ(claims.get("none")->as_array()->size(), 0u);
  // Attributes are laid over the subject's name ID, so one that is itself called nameId takes its
  // place.
  a.attributes = {{"nameId", {"replaced"}}};
  EXPECT_EQ(saml_claims(a).get("nameId")->as_string()->str(), "replaced");

  SsoSession s = saml_session(a, SsoUser{}, clock);
  EXPECT_EQ(s.token, "a1");
  EXPECT_EQ(s.idp_session_id, "idx");
  // An assertion without NotOnOrAfter gets a session of one hour from the clock's current time.
  EXPECT_EQ(s.expires_at, UtcDateTime::from_system(clock.system_now() + std::chrono::hours(1)));
  // When the bound is present the session ends exactly there, here after five minutes, with no
  // skew added.
  a.not_on_or_after = UtcDateTime::from_system(clock.system_now() + std::chrono::minutes(5));
  EXPECT_EQ(saml_session(a, SsoUser{}, clock).expires_at, *a.not_on_or_after);
  EXPECT_FALSE(s.refresh_token.has_value());
  EXPECT_FALSE(s.id_token.has_value());
}

TEST(SamlHandler, CallbackBuildsTheSessionAndLogoutNamesTheUserInside) {
  common::async::ManualClock clock(test_now());
  auto provider = SsoProvider::create(config(), clock);
  ASSERT_TRUE(provider);
  const std::string response = signed_with_conditions(" NotOnOrAfter=\"" + rfc3339(test_now() + std::chrono::minutes(5)) + "\"");
  auto session = handle_callback(*provider, common::base64_encode(response));
  ASSERT_TRUE(session) << session.error().to_string();
  // "alice" comes from the uid attribute and the address below from the name ID; their difference
  // shows that the mapping was applied.
  EXPECT_EQ(session->user.user_id, "alice");
  EXPECT_EQ(session->user.email, "alice@example.com");
  EXPECT_EQ(session->user.roles, (std::vector<std::string>{"admin", "dev"}));
  EXPECT_EQ(session->user.provider, "acme-saml");
  EXPECT_EQ(session->token, "a1");
  EXPECT_EQ(session->idp_session_id, "sess-1");

  // Changed after login, so the logout request can have the name only from the session. The
  // ampersand also tests the escaping inside NameID.
  session->user.user_id = "alice&co";
  const auto logout = provider->logout_url(*session);
  ASSERT_TRUE(logout.has_value());
  EXPECT_EQ(logout->find("alice"), std::string::npos);  // never bare in the URL
  const std::string request = inflated_request(*logout);
  EXPECT_TRUE(request.starts_with("<samlp:LogoutRequest xmlns:samlp=\"urn:oasis:names:tc:SAML:2.0:protocol\"")) << request;
  EXPECT_NE(request.find("    ID=\"_req-"), std::string::npos);
  EXPECT_NE(request.find("Destination=\"https://idp.example/sso\""), std::string::npos);
  EXPECT_NE(request.find("<saml:Issuer>https://sp.example</saml:Issuer>"), std::string::npos);
  EXPECT_NE(request.find("<saml:NameID>alice&amp;co</saml:NameID>"), std::string::npos);
  EXPECT_NE(request.find("<samlp:SessionIndex>sess-1</samlp:SessionIndex>"), std::string::npos);
  EXPECT_TRUE(request.ends_with("</samlp:LogoutRequest>\n--relay--logout"));
  // Without an IdP session ID the element is left out altogether instead of being sent empty.
  session->idp_session_id.reset();
  EXPECT_EQ(inflated_request(*provider->logout_url(*session)).find("SessionIndex"), std::string::npos);
}

// Each block makes its own handler, so its memory of accepted IDs starts empty.
TEST(SamlHandler, AnAcceptedAssertionCannotBePostedAgain) {
  const auto now = test_now();
  common::async::ManualClock clock(now);
  const std::string replay = "SSO authentication failed: SAML assertion replay detected: assertion ID already used";
  {
    // Held until NotOnOrAfter plus the skew; after that it fails as expired anyway.
    const SamlHandler saml(config(), clock);
    const std::string xml = signed_with_conditions(" NotOnOrAfter=\"" + rfc3339(now + std::chrono::seconds(60)) + "\"");
    EXPECT_EQ(outcome(saml, xml), "ok a1");
    EXPECT_EQ(outcome(saml, xml), replay);
    const SamlHandler copy = saml;  // copies share what was accepted
    EXPECT_EQ(outcome(copy, xml), replay);
  }
  {
    // Without NotOnOrAfter: for the hour its session lives.
    const SamlHandler saml(config(), clock);
    const std::string xml = signed_with_conditions("");
    EXPECT_EQ(outcome(saml, xml), "ok a1");
    // One second short of the hour, the entry must still be held.
    clock.advance(std::chrono::seconds(3599));
    EXPECT_EQ(outcome(saml, xml), replay);
    // The later blocks share this clock and compute their bounds from `now`; left an hour ahead,
    // it would make their assertions expired.
    clock.set_system(now);
  }
  {
    // Full: the entry nearest its expiry is forgotten; no login is refused.
    const SamlHandler saml(config(), clock, 2);
    const auto until = [&](int s) { return " NotOnOrAfter=\"" + rfc3339(now + std::chrono::seconds(s)) + "\""; };
    const std::string a = signed_with_conditions(until(30), "a");
    const std::string b = signed_with_conditions(until(60), "b");
    const std::string c = signed_with_conditions(until(90), "c");
    EXPECT_EQ(outcome(saml, a), "ok a");
    EXPECT_EQ(outcome(saml, b), "ok b");
    // Accepting c needs room, and a is dropped because its 30 seconds end first; b and c stay and
    // are still refused below.
    EXPECT_EQ(outcome(saml, c), "ok c");
    EXPECT_EQ(outcome(saml, b), replay);
    EXPECT_EQ(outcome(saml, c), replay);
    // Accepted a second time because its entry is gone. This has to come last, as making room for
    // it could push out b.
    EXPECT_EQ(outcome(saml, a), "ok a");
  }
  {
    // Posted from many threads at once: exactly one wins.
    const SamlHandler saml(config(), clock);
    const std::string xml = signed_with_conditions("");
    std::atomic<int> accepted{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i)
      threads.emplace_back([&] {
        // Looking up the ID and recording it must be one step under concurrency; done apart, two
        // threads could both find it unused.
        if (saml.process_response(xml)) ++accepted;
      });
    // All threads have to be joined before the count is read, or it might not be final.
    for (auto& t : threads) t.join();
    EXPECT_EQ(accepted.load(), 1);
  }
}

}  // namespace
}  // namespace quorvel::enterprise::sso
