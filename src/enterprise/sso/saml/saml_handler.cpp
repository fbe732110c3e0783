/*
 * Runs the service provider's side of a SAML login, from the redirect that starts it to the
 * session and the logout redirect. process_response takes the posted payload through decoding,
 * signature verification, validate_assertion and the replay cache, in that order, and returns an
 * assertion only when all of them pass. saml_claims and saml_session then turn that assertion into
 * mapping input and a session, whose fields logout_url later reads. Outgoing requests share one
 * encoding path through redirect_value. The replay cache is the only state that changes after
 * construction, and it has its own lock.
 */
#include "enterprise/sso/saml/saml_handler.hpp"

#include <zlib.h>

#include <algorithm>
#include <mutex>
#include <set>
#include <unordered_map>

#include "common/hash.hpp"
#include "common/log.hpp"
#include "common/uuid.hpp"
#include "common/white_space.hpp"
#include "enterprise/sso/saml/signature_verify.hpp"

namespace quorvel::enterprise::sso {

using common::time::UtcDateTime;

// Accepted assertion IDs until they could no longer pass validation.
class AssertionReplayCache {
 public:
  // At least one slot is needed: with a capacity of 0, remember would try to evict from an empty
  // set on its first call.
  explicit AssertionReplayCache(std::size_t capacity) : capacity_(capacity == 0 ? 1 : capacity) {}

  // False when `id` is held and not yet expired at `now`; otherwise
  // remembers it until `expires`.
  bool remember(const std::string& id, UtcDateTime expires, UtcDateTime now) {
    // Held for the whole call so that lookup and insertion are one step; of two threads bringing
    // the same new ID at once, only one gets true.
    std::lock_guard lock(mutex_);
    // The set is sorted by expiry, so expired entries sit at the front and the loop can stop at
    // the first live one. This runs before the lookup so that an expired ID counts as new, and
    // before the capacity test so that dead entries do not force out live ones.
    while (!by_expiry_.empty() && by_expiry_.begin()->first <= now) {
      // The map goes first because the ID is read from the set's entry, which the next line
      // destroys.
      expiry_of_.erase(by_expiry_.begin()->second);
      by_expiry_.erase(by_expiry_.begin());
    }
    if (expiry_of_.contains(id)) return false;
    if (expiry_of_.size() >= capacity_) {
      // Full: forget the entry nearest its expiry, never refuse a login.
      expiry_of_.erase(by_expiry_.begin()->second);
      by_expiry_.erase(by_expiry_.begin());
    }
    expiry_of_.emplace(id, expires);
    by_expiry_.emplace(expires, id);
    return true;
  }

 private:
  std::mutex mutex_;
  std::size_t capacity_;
  // Both containers hold the same IDs, one for lookup and one for order, so every insertion and
  // removal must touch both.
  std::unordered_map<std::string, UtcDateTime> expiry_of_;
  // The ID is part of the key so that assertions expiring at the same instant can coexist.
  std::set<std::pair<UtcDateTime, std::string>> by_expiry_;
};

namespace {

// Escapes both kinds of quote, so the result fits attribute values as well as element text. It
// works on single input characters, so the "&" of an entity it has just written is not escaped
// again.
std::string xml_escape(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (const char c : s) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&apos;"; break;
      default: out += c;
    }
  }
  return out;
}

// RFC 1951 without the zlib header or checksum, as the HTTP-Redirect binding
// carries it.
std::string raw_deflate(std::string_view input) {
  z_stream z{};
  // Negative window bits make zlib write a raw stream, with no header or trailer.
  if (deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) return {};
  // deflateBound gives the largest possible output, so a single deflate call with Z_FINISH can
  // complete the stream.
  std::string out(deflateBound(&z, static_cast<uLong>(input.size())), '\0');
  // zlib's input pointer is not const by default, but deflate only reads through it.
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(input.data()));
  z.avail_in = static_cast<uInt>(input.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  const int rc = deflate(&z, Z_FINISH);
  // Only Z_STREAM_END means the stream is complete; any other result gives an empty string instead
  // of a truncated stream.
  out.resize(rc == Z_STREAM_END ? z.total_out : 0);
  deflateEnd(&z);
  return out;
}

// Percent-encoding comes last because base64 can contain "+", "/" and "=", which have their own
// meaning in a query string.
std::string redirect_value(std::string_view xml) { return percent_encode(common::base64_encode(raw_deflate(xml))); }

UtcDateTime now_of(const common::async::Clock& clock) { return UtcDateTime::from_system(clock.system_now()); }

// A missing timestamp succeeds with no value, while an unreadable one fails, so a malformed
// NotOnOrAfter is never mistaken for an assertion without a time limit.
Result<std::optional<UtcDateTime>, SsoError> timestamp(const std::optional<std::string>& text) {
  if (!text) return std::optional<UtcDateTime>();
  auto parsed = UtcDateTime::parse_rfc3339(*text);
  if (!parsed) return Err(SsoError::authentication("invalid SAML timestamp " + *text + ": " + parsed.error()));
  return std::optional<UtcDateTime>(*parsed);
}

std::string without_white_space(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    // white_space_at gives the length in bytes of the white space at i, or 0, so a multi-byte
    // space is skipped whole.
    if (const std::size_t n = common::white_space_at(s, i)) i += n;
    else out += s[i++];
  }
  return out;
}

}  // namespace

// The cache sits behind a pointer because its mutex makes it uncopyable, and so that the const
// process_response can still record IDs.
SamlHandler::SamlHandler(SsoConfig config, const common::async::Clock& clock, std::size_t replay_capacity)
    : config_(std::move(config)), clock_(&clock), replay_(std::make_shared<AssertionReplayCache>(replay_capacity)) {}

Result<std::string, SsoError> SamlHandler::authn_request_url(std::string_view request_id) const {
  if (!config_.metadata_url) return Err(SsoError::configuration("metadata_url (IdP SSO URL) is required for SAML login"));
  const std::string instant = now_of(*clock_).to_rfc3339_offset();
  // Caller and configuration values pass through xml_escape; a redirect_uri containing "a=1&b=2"
  // would otherwise break the XML and is written as "a=1&amp;b=2". The instant comes from the
  // clock's own formatting and needs no escaping.
  const std::string request =
      "<samlp:AuthnRequest xmlns:samlp=\"urn:oasis:names:tc:SAML:2.0:protocol\"\n"
      "    xmlns:saml=\"urn:oasis:names:tc:SAML:2.0:assertion\"\n"
      "    ID=\"" + xml_escape(request_id) + "\"\n"
      "    Version=\"2.0\"\n"
      "    IssueInstant=\"" + instant + "\"\n"
      "    Destination=\"" + xml_escape(*config_.metadata_url) + "\"\n"
      "    AssertionConsumerServiceURL=\"" + xml_escape(config_.redirect_uri) + "\"\n"
      "    ProtocolBinding=\"urn:oasis:names:tc:SAML:2.0:bindings:HTTP-POST\">\n"
      "    <saml:Issuer>" + xml_escape(config_.client_id) + "</saml:Issuer>\n"
      "    <samlp:NameIDPolicy Format=\"urn:oasis:names:tc:SAML:1.1:nameid-format:emailAddress\"\n"
      "        AllowCreate=\"true\"/>\n"
      "</samlp:AuthnRequest>";
  std::string url = *config_.metadata_url + "?SAMLRequest=" + redirect_value(request) +
                    "&RelayState=" + percent_encode(request_id);
  common::log::debug(kSamlTarget, "generated SAML AuthnRequest URL",
                     {{"provider", config_.provider_name}, {"request_id", std::string(request_id)}});
  return url;
}

// The values must agree with the rest of the handler: client_id is also the Issuer of the requests
// and the audience validate_assertion looks for, and redirect_uri is also the
// AssertionConsumerServiceURL of the AuthnRequest.
std::string SamlHandler::metadata_xml() const {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
         "<md:EntityDescriptor xmlns:md=\"urn:oasis:names:tc:SAML:2.0:metadata\"\n"
         "    entityID=\"" + xml_escape(config_.client_id) + "\">\n"
         "    <md:SPSSODescriptor\n"
         "        AuthnRequestsSigned=\"false\"\n"
         "        WantAssertionsSigned=\"true\"\n"
         "        protocolSupportEnumeration=\"urn:oasis:names:tc:SAML:2.0:protocol\">\n"
         "        <md:AssertionConsumerService\n"
         "            Binding=\"urn:oasis:names:tc:SAML:2.0:bindings:HTTP-POST\"\n"
         "            Location=\"" + xml_escape(config_.redirect_uri) + "\"\n"
         "            index=\"0\"\n"
         "            isDefault=\"true\"/>\n"
         "    </md:SPSSODescriptor>\n"
         "</md:EntityDescriptor>";
}

Result<SamlAssertion, SsoError> SamlHandler::process_response(std::string_view payload) const {
  // Checked before anything is copied or decoded. A payload of exactly 2097152 bytes passes; as
  // base64 it decodes to at most 1572864 bytes.
  if (payload.size() > kMaxSamlPayloadBytes)
    return Err(SsoError::authentication("SAML payload too large (" + std::to_string(payload.size()) + " bytes)"));
  const std::string_view trimmed = common::trim_white_space(payload);
  std::string xml;
  // "<" is not a base64 character, so the first character settles which form was posted.
  if (!trimmed.empty() && trimmed.front() == '<') {
    xml = std::string(trimmed);
  } else {
    // Base64 may arrive wrapped over several lines, so white space inside it is removed as well,
    // not just at the ends.
    const std::string compact = without_white_space(trimmed);
    auto decoded = common::base64_decode(compact);
    if (!decoded)
      return Err(SsoError::authentication("SAML payload is neither XML nor valid base64: " +
                                          saml::describe_base64_fault(compact)));
    xml = std::move(*decoded);
  }
  // A certificate setting that holds only white space counts as missing.
  if (!config_.idp_certificate_pem || common::trim_white_space(*config_.idp_certificate_pem).empty())
    return Err(SsoError::configuration("idp_certificate_pem is required to verify SAML assertions"));
  // From here on, values are taken from the verified fields and not from the XML text again.
  auto fields = saml::verify_saml_response(xml, *config_.idp_certificate_pem, *clock_);
  if (!fields) return Err(SsoError::authentication("SAML signature verification failed: " + fields.error().to_string()));

  SamlAssertion a;
  QV_TRY_ASSIGN(const auto issue_instant, timestamp(fields->issue_instant));
  a.issue_instant = issue_instant.value_or(now_of(*clock_));
  QV_TRY_ASSIGN(a.not_before, timestamp(fields->not_before));
  QV_TRY_ASSIGN(a.not_on_or_after, timestamp(fields->not_on_or_after));
  a.assertion_id = std::move(fields->assertion_id);
  a.issuer = std::move(fields->issuer);
  a.name_id = std::move(fields->name_id);
  a.name_id_format = std::move(fields->name_id_format);
  a.audiences = std::move(fields->audiences);
  a.session_index = std::move(fields->session_index);
  a.attributes = std::move(fields->attributes);
  a.signature_verified = true;
  // Runs before remember, so a refused assertion neither takes up a cache slot nor uses up its ID.
  QV_TRY(validate_assertion(a));

  const UtcDateTime now = now_of(*clock_);
  // Matches the moment validate_assertion starts refusing: with NotOnOrAfter at 12:00:00 the ID is
  // held until 12:02:00, and from 12:02:00 on the assertion fails as expired.
  const UtcDateTime forget_at = a.not_on_or_after ? a.not_on_or_after->plus(std::chrono::seconds(kClockSkewSeconds))
                                                  : now.plus(std::chrono::seconds(kSessionSeconds));
  if (!replay_->remember(a.assertion_id, forget_at, now))
    return Err(SsoError::authentication("SAML assertion replay detected: assertion ID already used"));
  return a;
}

// The checks run in a fixed order and the first failure decides the message. The signature flag
// comes first because the other fields mean nothing without it.
Result<void, SsoError> SamlHandler::validate_assertion(const SamlAssertion& a) const {
  if (!a.signature_verified)
    return Err(SsoError::authentication("SAML assertion signature is invalid or missing; unsigned assertions are rejected"));
  if (config_.issuer && *config_.issuer != a.issuer)
    return Err(SsoError::authentication("SAML assertion issuer mismatch: expected '" + *config_.issuer + "', got '" +
                                        a.issuer + "'"));
  // An exact string comparison, so client_id must be spelled just as the IdP writes the audience.
  if (!a.audiences.empty() && std::find(a.audiences.begin(), a.audiences.end(), config_.client_id) == a.audiences.end())
    return Err(SsoError::authentication("SAML assertion audience restriction does not include SP entity ID '" +
                                        config_.client_id + "'"));
  const UtcDateTime now = now_of(*clock_);
  const std::chrono::seconds skew(kClockSkewSeconds);
  // The skew widens the window at both ends: NotBefore 12:00:00 is accepted from 11:58:00, and
  // NotOnOrAfter 12:05:00 is refused from 12:07:00 on, that instant included.
  if (a.not_before && now < a.not_before->plus(-skew))
    return Err(SsoError::authentication("SAML assertion not yet valid (NotBefore=" + a.not_before->to_display_utc() +
                                        ", now=" + now.to_display_utc() + ")"));
  if (a.not_on_or_after && now >= a.not_on_or_after->plus(skew))
    return Err(SsoError::authentication("SAML assertion has expired (NotOnOrAfter=" +
                                        a.not_on_or_after->to_display_utc() + ", now=" + now.to_display_utc() + ")"));
  common::log::debug(kSamlTarget, "SAML assertion validated successfully",
                     {{"provider", config_.provider_name}, {"assertion_id", a.assertion_id}});
  return {};
}

std::optional<std::string> SamlHandler::logout_url(const SsoSession& session) const {
  if (!config_.metadata_url) return std::nullopt;
  // The ID has a prefix because an XML ID may not begin with a digit, as a UUID can.
  std::string request =
      "<samlp:LogoutRequest xmlns:samlp=\"urn:oasis:names:tc:SAML:2.0:protocol\"\n"
      "    xmlns:saml=\"urn:oasis:names:tc:SAML:2.0:assertion\"\n"
      "    ID=\"" + xml_escape("_req-" + common::uuid_v4()) + "\"\n"
      "    Version=\"2.0\"\n"
      "    IssueInstant=\"" + now_of(*clock_).to_rfc3339_offset() + "\"\n"
      "    Destination=\"" + xml_escape(*config_.metadata_url) + "\">\n"
      "    <saml:Issuer>" + xml_escape(config_.client_id) + "</saml:Issuer>\n"
      "    <saml:NameID>" + xml_escape(session.user.user_id) + "</saml:NameID>\n";
  // Added after NameID and before the closing tag, the order the protocol schema requires. For
  // SAML sessions the value is the SessionIndex stored by saml_session.
  if (session.idp_session_id) request += "    <samlp:SessionIndex>" + xml_escape(*session.idp_session_id) + "</samlp:SessionIndex>\n";
  request += "</samlp:LogoutRequest>";
  return *config_.metadata_url + "?SAMLRequest=" + redirect_value(request) + "&RelayState=logout";
}

ClaimSet saml_claims(const SamlAssertion& assertion) {
  ClaimSet claims;
  claims.insert("nameId", core::Value(assertion.name_id));
  for (const auto& [name, values] : assertion.attributes) {
    // The shape depends on the count: {"a"} becomes "a", {"a", "b"} becomes an array of two, and
    // an empty list an empty array. The same attribute can thus change from string to array
    // between logins, and the mapping has to expect both.
    if (values.size() == 1) {
      claims.insert(name, core::Value(values.front()));
    } else {
      core::Array array;
      for (const std::string& v : values) array.emplace_back(v);
      claims.insert(name, core::Value(std::move(array)));
    }
  }
  return claims;
}

// Does not look at signature_verified, so it should be given only an assertion that
// process_response returned.
SsoSession saml_session(const SamlAssertion& assertion, SsoUser user, const common::async::Clock& clock) {
  SsoSession session;
  session.user = std::move(user);
  session.token = assertion.assertion_id;
  session.expires_at = assertion.not_on_or_after.value_or(
      now_of(clock).plus(std::chrono::seconds(SamlHandler::kSessionSeconds)));
  // Stays unset when the assertion had no SessionIndex, and logout_url then leaves the element
  // out.
  session.idp_session_id = assertion.session_index;
  return session;
}

}  // namespace quorvel::enterprise::sso
