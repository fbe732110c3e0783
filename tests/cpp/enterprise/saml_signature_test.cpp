/*
 * Runs verify_saml_response on signed responses: genuine ones must yield the assertion's fields,
 * altered ones a message naming the reason. Most refusals start from one shared RSA-signed
 * response that is edited as text after signing, so the surrounding document stays realistic and
 * one thing is wrong at a time. The certificate test instead varies the key, the PEM text and the
 * clock. `outcome` reduces either result to a string, and the exact messages also pin which check
 * answers first.
 */
#include "enterprise/sso/saml/signature_verify.hpp"

#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <ctime>
#include <functional>

#include "saml_test_support.hpp"

namespace quorvel::enterprise::sso::saml {
namespace {

using namespace testing;

// The default is the system clock, so the test certificate has to be valid at the moment the tests
// run; the validity cases pass a ManualClock instead.
std::string outcome(std::string_view xml, std::string_view pem,
                    const common::async::Clock& clock = common::async::system_clock()) {
  auto fields = verify_saml_response(xml, pem, clock);
  return fields ? "ok " + fields->assertion_id + " " + fields->name_id : fields.error().to_string();
}

const std::string& rsa_pem() { return signing_key("rsa2048").certificate_pem; }
// Signed once, on first use, and shared by the tests. That works because the verifier, unlike
// SamlHandler, keeps no record of IDs and accepts the same document repeatedly.
const std::string& rsa_signed() {
  static const std::string xml = signed_response();
  return xml;
}

TEST(SamlSignature, ResponsesSignedByXmlsecVerify) {
  auto fields = verify_saml_response(rsa_signed(), rsa_pem());
  ASSERT_TRUE(fields) << fields.error().to_string();
  EXPECT_EQ(fields->assertion_id, "a1");
  EXPECT_EQ(fields->issuer, "https://idp.example");
  EXPECT_EQ(fields->name_id, "alice@example.com");
  EXPECT_EQ(fields->name_id_format, "urn:oasis:names:tc:SAML:1.1:nameid-format:emailAddress");
  EXPECT_EQ(fields->audiences, std::vector<std::string>{"https://sp.example"});
  EXPECT_EQ(fields->session_index, "sess-1");
  EXPECT_EQ(fields->issue_instant, "2026-01-01T00:00:00Z");
  const std::map<std::string, std::vector<std::string>> attributes{{"role", {"admin", "dev"}}, {"uid", {"alice"}}};
  EXPECT_EQ(fields->attributes, attributes);

  AssertionTemplate ec;
  // Method and curve are changed together: the P-256 key signs with ECDSA-SHA256 and the P-384 key
  // with ECDSA-SHA384. Mixed pairs are refused in the certificate test.
  ec.signature_method = kEcdsaSha256;
  EXPECT_EQ(outcome(signed_response(ec, "p256"), signing_key("p256").certificate_pem), "ok a1 alice@example.com");
  ec.signature_method = kEcdsaSha384;
  EXPECT_EQ(outcome(signed_response(ec, "p384"), signing_key("p384").certificate_pem), "ok a1 alice@example.com");
  AssertionTemplate bare;
  bare.bare = true;
  EXPECT_EQ(outcome(signed_response(bare), rsa_pem()), "ok a1 alice@example.com");
}

TEST(SamlSignature, SerialisationDetailsOutsideTheCanonicalFormDoNotMatter) {
  // The edits are made after signing, yet the digest still matches, because canonicalisation
  // writes attributes in a fixed order, with double quotes and single spaces between them.
  const std::string& xml = rsa_signed();
  // Attribute order, quote characters and white space inside a tag.
  EXPECT_EQ(outcome(replace_once(xml, "ID=\"a1\" Version=\"2.0\"", "Version='2.0'\n   ID=\"a1\""), rsa_pem()),
            "ok a1 alice@example.com");
  // A second signature child: the first is verified, both are left out of the digest.
  const std::size_t start = xml.find("<ds:Signature");
  // 15 is the length of "</ds:Signature>", so `end` is just past the closing tag and the copy goes
  // in directly behind the original.
  const std::size_t end = xml.find("</ds:Signature>") + 15;
  const std::string twice = xml.substr(0, end) + xml.substr(start, end - start) + xml.substr(end);
  EXPECT_EQ(outcome(twice, rsa_pem()), "ok a1 alice@example.com");
}

TEST(SamlSignature, RefusalsNameWhatIsWrong) {
  const std::string& xml = rsa_signed();
  const std::size_t sig_start = xml.find("<ds:Signature");
  const std::size_t sig_end = xml.find("</ds:Signature>") + 15;
  const std::string signature = xml.substr(sig_start, sig_end - sig_start);
  const std::size_t a_start = xml.find("<saml:Assertion");
  // 17 is the length of "</saml:Assertion>"; a_start and a_end enclose the whole element,
  // signature included.
  const std::size_t a_end = xml.find("</saml:Assertion>") + 17;
  const std::string assertion = xml.substr(a_start, a_end - a_start);
  // This text joins the response's own Issuer to the assertion, so whatever is inserted here lies
  // outside the signed element.
  const std::string after_issuer = "</saml:Issuer>\n  <saml:Assertion";
  // The digest covers just the assertion, so content added this way does not alter it. What these
  // cases test is which element the verifier picks and what it lets the reference name.
  const auto with_extension = [&](const std::string& inside) {
    return replace_once(xml, after_issuer,
                        "</saml:Issuer><samlp:Extensions>" + inside + "</samlp:Extensions>\n  <saml:Assertion");
  };
  std::string wrapped_digest = xml;  // unpadded base64 in the digest value
  {
    // Skips the 16 characters of the opening tag to reach the value itself.
    const std::size_t at = wrapped_digest.find("<ds:DigestValue>") + 16;
    const std::size_t close = wrapped_digest.find('=', at);
    // A SHA-256 digest is 32 bytes, which base64 writes as 44 characters ending in a single '='.
    // Removing it leaves 43, not a multiple of four, so decoding fails before digests are
    // compared.
    wrapped_digest.erase(close, 1);
  }
  const std::string sha1_sig = "http://www.w3.org/2000/09/xmldsig#rsa-sha1";
  struct Case {
    const char* name;
    std::string xml;
    std::string want;
  };
  // The messages show the order of the checks. Changing an algorithm also alters the signed
  // SignedInfo, yet the answer is "disallowed algorithm", so the allowed list is consulted before
  // the signature is computed. Edited assertion text gives a digest mismatch, because SignedInfo
  // still holds the old digest. A space added inside SignedInfo leaves the assertion's digest
  // right, as the signature element is not part of it, and so fails at the signature itself.
  const Case cases[] = {
      {"empty", "", "malformed SAML XML: no root element"},
      {"doctype", "<!DOCTYPE r>" + xml, "malformed SAML XML: DOCTYPE/DTD is not permitted in SAML responses"},
      {"too large", std::string(kMaxSamlXmlBytes + 1, ' '),
       "SAML payload too large: 1048577 bytes exceeds the 1048576-byte limit"},
      {"too deep", std::string(101 * 3, 'x').replace(0, 303, [] {
         // 101 opening tags of three characters fill the 303 that are replaced. None is closed, so
         // the depth limit has to stop the parser at the 101st level, before it could report the
         // unclosed elements.
         std::string s;
         for (int i = 0; i < 101; ++i) s += "<e>";
         return s;
       }()),
       "SAML payload too large: element nesting exceeds depth 100"},
      {"copy in an extension", with_extension(assertion), "expected exactly one SAML assertion, found 2"},
      {"copy nested in the assertion", replace_once(xml, "<saml:AuthnStatement", assertion + "<saml:AuthnStatement"),
       "expected exactly one SAML assertion, found 2"},
      {"no assertion", xml.substr(0, a_start) + xml.substr(a_end), "expected exactly one SAML assertion, found 0"},
      {"no ID", replace_once(xml, " ID=\"a1\"", ""), "malformed XML signature: assertion has no ID attribute"},
      {"signature removed", xml.substr(0, sig_start) + xml.substr(sig_end),
       "assertion is not signed (no enveloped <ds:Signature> child)"},
      {"signature moved to the response",
       replace_once(xml.substr(0, sig_start) + xml.substr(sig_end), after_issuer, "</saml:Issuer>" + signature + "\n  <saml:Assertion"),
       "assertion is not signed (no enveloped <ds:Signature> child)"},
      {"ds prefix re-bound", replace_once(xml, "<ds:SignedInfo>", "<ds:SignedInfo xmlns:ds=\"urn:evil\">"),
       "malformed XML signature: no <ds:SignedInfo>"},
      {"reference to another id", replace_once(xml, "URI=\"#a1\"", "URI=\"#other\""),
       "signature reference does not cover the consumed assertion (possible signature-wrapping): "
       "URI #other does not match consumed assertion ID a1"},
      {"reference to an id in an extension",
       replace_once(with_extension("<x ID=\"evil\"/>"), "URI=\"#a1\"", "URI=\"#evil\""),
       "signature reference does not cover the consumed assertion (possible signature-wrapping): "
       "URI #evil does not match consumed assertion ID a1"},
      {"empty reference", replace_once(xml, "URI=\"#a1\"", "URI=\"\""),
       "signature reference does not cover the consumed assertion (possible signature-wrapping): "
       "URI \"\" is not a same-document #id reference"},
      {"rsa-sha1", replace_once(xml, kRsaSha256, sha1_sig), "disallowed algorithm: SignatureMethod " + sha1_sig},
      {"sha1 digest", replace_once(xml, kSha256, "http://www.w3.org/2000/09/xmldsig#sha1"),
       "disallowed algorithm: DigestMethod http://www.w3.org/2000/09/xmldsig#sha1"},
      {"inclusive c14n",
       replace_once(xml, "<ds:CanonicalizationMethod Algorithm=\"http://www.w3.org/2001/10/xml-exc-c14n#\"",
                    "<ds:CanonicalizationMethod Algorithm=\"http://www.w3.org/TR/2001/REC-xml-c14n-20010315\""),
       "disallowed algorithm: CanonicalizationMethod http://www.w3.org/TR/2001/REC-xml-c14n-20010315"},
      {"exclusive with comments",
       replace_once(xml, "<ds:CanonicalizationMethod Algorithm=\"http://www.w3.org/2001/10/xml-exc-c14n#\"",
                    "<ds:CanonicalizationMethod Algorithm=\"http://www.w3.org/2001/10/xml-exc-c14n#WithComments\""),
       "disallowed algorithm: CanonicalizationMethod http://www.w3.org/2001/10/xml-exc-c14n#WithComments"},
      {"xpath transform",
       replace_once(xml, "http://www.w3.org/2000/09/xmldsig#enveloped-signature", "http://www.w3.org/TR/1999/REC-xpath-19991116"),
       "disallowed algorithm: Transform http://www.w3.org/TR/1999/REC-xpath-19991116"},
      {"edited text", replace_once(xml, "alice@example.com", "mallory@example.com"),
       "reference digest mismatch (assertion content was altered after signing)"},
      {"edited attribute", replace_once(xml, "SessionIndex=\"sess-1\"", "SessionIndex=\"sess-2\""),
       "reference digest mismatch (assertion content was altered after signing)"},
      {"unpadded digest", wrapped_digest, "malformed XML signature: base64: *"},
      {"signed info edited", replace_once(xml, "<ds:SignedInfo>", "<ds:SignedInfo> "), "signature verification failed"},
  };
  for (const Case& c : cases) {
    const std::string got = outcome(c.xml, rsa_pem());
    // A trailing '*' asks for a prefix match, as the rest of the message comes from the base64
    // decoder.
    if (c.want.ends_with("*")) EXPECT_TRUE(got.starts_with(c.want.substr(0, c.want.size() - 1))) << c.name << ": " << got;
    else EXPECT_EQ(got, c.want) << c.name;
  }
  // A duplicate of the assertion's ID elsewhere changes nothing: no lookup by ID happens.
  EXPECT_EQ(outcome(with_extension("<x ID=\"a1\">evil</x>"), rsa_pem()), "ok a1 alice@example.com");
}

TEST(SamlSignature, TheCertificateIsPinnedAndChecked) {
  const std::string& xml = rsa_signed();
  EXPECT_EQ(outcome(xml, " \n\t"), "no IdP certificate configured; SAML signature cannot be verified");
  // With both inputs empty the certificate message wins, so the certificate is looked at before
  // the XML is parsed.
  EXPECT_EQ(outcome("", ""), "no IdP certificate configured; SAML signature cannot be verified");
  // Only the prefix is compared; the remainder is the PEM parser's own wording.
  EXPECT_TRUE(outcome(xml, "not a certificate").starts_with("IdP certificate parse error: Parsing Error: "));
  EXPECT_EQ(outcome(xml, signing_key("p256").certificate_pem), "signature verification failed");  // wrong key type
  // A genuine signature by another RSA key.
  quorvel::testing::TempDir dir;
  // The new certificate has the same key type and size and is valid now, so nothing but the key
  // itself can cause the refusal.
  run("openssl req -x509 -newkey rsa:2048 -nodes -keyout '" + dir.file("k") + "' -out '" + dir.file("c") +
      "' -days 30 -subj /CN=other");
  EXPECT_EQ(outcome(xml, read_file(dir.file("c"))), "signature verification failed");
  // A valid signature by a key below the 2048-bit floor.
  EXPECT_EQ(outcome(signed_response({}, "rsa1024"), signing_key("rsa1024").certificate_pem), "signature verification failed");
  // ECDSA with an RSA signature method, and the P-256 key under ECDSA-SHA384.
  AssertionTemplate ec;
  ec.signature_method = kEcdsaSha256;
  // A key that does not fit the named method is reported just like a bad signature, with no
  // message of its own.
  EXPECT_EQ(outcome(signed_response(ec, "p256"), rsa_pem()), "signature verification failed");
  EXPECT_EQ(outcome(replace_once(signed_response(ec, "p256"), kEcdsaSha256, kEcdsaSha384),
                    signing_key("p256").certificate_pem),
            "signature verification failed");

  // Validity, both bounds inclusive, on the injected clock.
  BIO* bio = BIO_new_mem_buf(rsa_pem().data(), static_cast<int>(rsa_pem().size()));
  // The bounds are read with OpenSSL directly instead of through the code under test. The parsed
  // certificate does not depend on the BIO, which can be freed at once.
  X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  ASSERT_NE(cert, nullptr);
  std::tm before{}, after{};
  // The get0 functions return pointers into the certificate, so both times must be converted
  // before X509_free.
  ASSERT_EQ(ASN1_TIME_to_tm(X509_get0_notBefore(cert), &before), 1);
  ASSERT_EQ(ASN1_TIME_to_tm(X509_get0_notAfter(cert), &after), 1);
  X509_free(cert);
  // timegm takes the fields as UTC, which is what ASN1_TIME_to_tm gives; mktime would shift both
  // bounds by the local time zone.
  const auto not_before = std::chrono::system_clock::from_time_t(timegm(&before));
  const auto not_after = std::chrono::system_clock::from_time_t(timegm(&after));
  // The last moment is one nanosecond past the end. A check that cut the time to whole seconds
  // would still accept it, so the comparison has to use the clock's full resolution.
  const struct {
    common::async::SystemTime at;
    bool valid;
  } moments[] = {{not_before, true}, {not_after, true}, {not_before - std::chrono::seconds(1), false},
                 {not_after + std::chrono::seconds(1), false}, {not_after + std::chrono::nanoseconds(1), false}};
  for (const auto& m : moments) {
    // The response and certificate stay the same throughout the loop, so the clock alone decides
    // the outcome.
    common::async::ManualClock clock(m.at);
    EXPECT_EQ(outcome(xml, rsa_pem(), clock),
              m.valid ? "ok a1 alice@example.com" : "IdP certificate is expired or not yet valid");
  }
}

}  // namespace
}  // namespace quorvel::enterprise::sso::saml
