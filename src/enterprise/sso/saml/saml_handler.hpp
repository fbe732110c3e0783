// The SAML 2.0 service-provider side of an SSO provider (Web Browser SSO):
// the AuthnRequest redirect, the SP metadata, the intake of the IdP's
// posted response (verified by signature_verify.hpp), the checks on the
// verified assertion, the claim set for attribute mapping, the session, and
// the single-logout redirect.
//
//   SamlHandler saml(config, clock);
//   auto url = saml.authn_request_url(state);         // redirect the browser
//   auto assertion = saml.process_response(posted);   // SAMLResponse value or XML
//   auto user = map_claims_to_user(name, mapping, saml_claims(*assertion));
//   auto session = saml_session(*assertion, *user, clock);
//
// Beyond judging each response on its own, the handler remembers the IDs of
// assertions it accepted, until their NotOnOrAfter plus the clock skew (an
// assertion without one: the hour its session lives), and refuses the same
// ID again: a captured response cannot be posted twice. The memory is
// bounded; when full it forgets the entry nearest its expiry rather than
// refusing a login. Copies of a handler share it.
//
// Log events (DEBUG) go to "quorvel_enterprise::sso::saml"; nothing is
// logged on failure. Thread safety: every member may run on any thread at
// once; the clock must outlive the handler.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/async/clock.hpp"
#include "common/result.hpp"
#include "common/time/utc_date_time.hpp"
#include "enterprise/sso/claim_mapping.hpp"
#include "enterprise/sso/sso_error.hpp"
#include "enterprise/sso/sso_records.hpp"

namespace quorvel::enterprise::sso {

inline constexpr std::string_view kSamlTarget = "quorvel_enterprise::sso::saml";
inline constexpr std::size_t kMaxSamlPayloadBytes = 2097152;

struct SamlAssertion {
  std::string assertion_id;
  std::string issuer;
  std::string name_id;
  std::optional<std::string> name_id_format;
  std::vector<std::string> audiences;
  common::time::UtcDateTime issue_instant;  // now when the assertion had none
  std::optional<common::time::UtcDateTime> not_before;
  std::optional<common::time::UtcDateTime> not_on_or_after;
  std::optional<std::string> session_index;
  std::map<std::string, std::vector<std::string>> attributes;
  bool signature_verified = false;  // set by process_response only
};

class AssertionReplayCache;

class SamlHandler {
 public:
  static constexpr std::int64_t kClockSkewSeconds = 120;
  static constexpr std::int64_t kSessionSeconds = 3600;
  static constexpr std::size_t kDefaultReplayCapacity = 100000;

  SamlHandler(SsoConfig config, const common::async::Clock& clock,
              std::size_t replay_capacity = kDefaultReplayCapacity);

  std::int64_t clock_skew_seconds() const noexcept { return kClockSkewSeconds; }

  // metadata_url, "?SAMLRequest=", the raw-DEFLATEd, base64 and
  // percent-encoded AuthnRequest (ID = request_id), "&RelayState=", the
  // percent-encoded request_id. Configuration "metadata_url (IdP SSO URL)
  // is required for SAML login" without a metadata_url.
  Result<std::string, SsoError> authn_request_url(std::string_view request_id) const;
  // The SP's EntityDescriptor (entity ID client_id, ACS redirect_uri).
  std::string metadata_xml() const;
  // Raw XML (after trimming, it starts with "<") or its base64 form;
  // Authentication for everything about the response, Configuration without
  // a certificate. A verified assertion whose ID was already accepted fails
  // with "SAML assertion replay detected: assertion ID already used".
  Result<SamlAssertion, SsoError> process_response(std::string_view payload) const;
  // Signature flag, issuer, audience, NotBefore / NotOnOrAfter with the
  // 120-second skew; all failures Authentication.
  Result<void, SsoError> validate_assertion(const SamlAssertion& assertion) const;
  // A LogoutRequest redirect (fresh "_req-" ID, NameID = the session's user
  // id, SessionIndex = its idp_session_id) with "&RelayState=logout"; none
  // without a metadata_url.
  std::optional<std::string> logout_url(const SsoSession& session) const;

 private:
  SsoConfig config_;
  const common::async::Clock* clock_;
  std::shared_ptr<AssertionReplayCache> replay_;
};

// "nameId" then every attribute: one value as a string, none or several as
// an array of strings (an attribute named "nameId" replaces the name ID).
ClaimSet saml_claims(const SamlAssertion& assertion);

// token = assertion ID, expires_at = NotOnOrAfter or now + 3600 s,
// idp_session_id = SessionIndex.
SsoSession saml_session(const SamlAssertion& assertion, SsoUser user, const common::async::Clock& clock);

}  // namespace quorvel::enterprise::sso
