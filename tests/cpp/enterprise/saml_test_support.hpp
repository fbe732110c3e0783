// Signed SAML fixtures for the verifier and service-provider tests: keys and
// self-signed certificates made by the openssl command, responses signed by
// xmlsec1 (the Debian package), so our verifier is checked against an
// independent signer rather than against itself.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "support/temp_dir.hpp"

namespace quorvel::enterprise::sso::saml::testing {

// Runs `command` through the shell and returns what it printed, with stderr folded into stdout so
// that a tool's complaint ends up in the test log. A non-zero status from pclose, whether from an
// exit code or a signal, is recorded as a non-fatal failure; the output is still returned and the
// caller carries on.
inline std::string run(const std::string& command) {
  std::FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
  if (pipe == nullptr) return "popen failed";
  std::string out;
  // Read until fread returns 0, at most 512 bytes at a time. Draining the pipe before pclose
  // matters: a child blocked on a full pipe would never exit.
  char buf[512];
  while (std::size_t n = std::fread(buf, 1, sizeof buf, pipe)) out.append(buf, n);
  if (::pclose(pipe) != 0) ADD_FAILURE() << command << ": " << out;
  return out;
}

// Binary mode keeps line endings as they are, which matters for signed XML. A file that cannot be
// opened yields an empty string, not an error.
inline std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void write_file(const std::string& path, const std::string& text) {
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before another process opens it.
  std::ofstream(path, std::ios::binary) << text;
}

// The private key stays on disk because xmlsec1 takes it by file name; the certificate is kept as
// PEM text.
struct SigningKey {
  std::string key_path;
  std::string certificate_pem;
};

// One folder of keys for the whole test binary.
inline quorvel::testing::TempDir& key_dir() {
  static quorvel::testing::TempDir dir;
  return dir;
}

// `kind`: "rsa2048", "rsa1024", "p256", "p384". Self-signed, valid from
// now for `days` days (the notAfter tests read the dates off the certificate).
inline const SigningKey& signing_key(const std::string& kind) {
  // Each kind is generated once and then reused, since key generation is slow. References into a
  // std::map survive later insertions, so a returned key stays valid when other kinds are added.
  static std::map<std::string, SigningKey> made;
  if (auto it = made.find(kind); it != made.end()) return it->second;
  const std::string key = key_dir().file(kind + ".key");
  const std::string cert = key_dir().file(kind + ".crt");
  std::string newkey;
  if (kind == "rsa2048") newkey = "-newkey rsa:2048";
  else if (kind == "rsa1024") newkey = "-newkey rsa:1024";
  else if (kind == "p256") newkey = "-newkey ec -pkeyopt ec_paramgen_curve:P-256";
  else newkey = "-newkey ec -pkeyopt ec_paramgen_curve:P-384";
  // -nodes leaves the private key unencrypted, so neither openssl nor xmlsec1 stops to ask for a
  // passphrase.
  run("openssl req -x509 " + newkey + " -nodes -keyout '" + key + "' -out '" + cert + "' -days 30 -subj /CN=idp");
  return made[kind] = SigningKey{key, read_file(cert)};
}

// These URIs are copied verbatim into the template, and xmlsec1 picks its algorithm from there.
// The signature method must therefore suit the key: an ECDSA one needs "p256" or "p384" as the
// kind.
inline constexpr const char* kRsaSha256 = "http://www.w3.org/2001/04/xmldsig-more#rsa-sha256";
inline constexpr const char* kEcdsaSha256 = "http://www.w3.org/2001/04/xmldsig-more#ecdsa-sha256";
inline constexpr const char* kEcdsaSha384 = "http://www.w3.org/2001/04/xmldsig-more#ecdsa-sha384";
inline constexpr const char* kSha256 = "http://www.w3.org/2001/04/xmlenc#sha256";

// The strings are pasted into the XML without escaping, so they must already be well-formed at
// their place.
struct AssertionTemplate {
  // Used for both the ID attribute and the signature's Reference, so "a1" gives URI="#a1".
  std::string id = "a1";
  std::string signature_method = kRsaSha256;
  std::string digest_method = kSha256;
  // Lands directly behind the element name, so a non-empty value must begin with a space.
  std::string conditions;  // attributes of Conditions, e.g. NotBefore="..."
  std::string body;        // extra content after the signature
  bool bare = false;       // the assertion without an enclosing response
};

// DigestValue and SignatureValue are left empty for xmlsec1 to fill. The enveloped transform takes
// the signature itself out of the digested content. PrefixList names xs because that prefix occurs
// only inside the value xsi:type="xs:string", where exclusive canonicalization does not see it as
// used.
inline std::string signature_template(const AssertionTemplate& t) {
  return "\n    <ds:Signature xmlns:ds=\"http://www.w3.org/2000/09/xmldsig#\">\n"
         "      <ds:SignedInfo>\n"
         "        <ds:CanonicalizationMethod Algorithm=\"http://www.w3.org/2001/10/xml-exc-c14n#\"/>\n"
         "        <ds:SignatureMethod Algorithm=\"" + t.signature_method + "\"/>\n"
         "        <ds:Reference URI=\"#" + t.id + "\">\n"
         "          <ds:Transforms>\n"
         "            <ds:Transform Algorithm=\"http://www.w3.org/2000/09/xmldsig#enveloped-signature\"/>\n"
         "            <ds:Transform Algorithm=\"http://www.w3.org/2001/10/xml-exc-c14n#\">"
         "<ec:InclusiveNamespaces xmlns:ec=\"http://www.w3.org/2001/10/xml-exc-c14n#\" PrefixList=\"xs\"/></ds:Transform>\n"
         "          </ds:Transforms>\n"
         "          <ds:DigestMethod Algorithm=\"" + t.digest_method + "\"/>\n"
         "          <ds:DigestValue></ds:DigestValue>\n"
         "        </ds:Reference>\n"
         "      </ds:SignedInfo>\n"
         "      <ds:SignatureValue></ds:SignatureValue>\n"
         "    </ds:Signature>";
}

inline std::string assertion_xml(const AssertionTemplate& t) {
  // Inside a response the saml prefix is inherited from the root element; a bare assertion has to
  // declare it.
  const std::string ns = t.bare ? " xmlns:saml=\"urn:oasis:names:tc:SAML:2.0:assertion\"" : "";
  return "<saml:Assertion" + ns + " ID=\"" + t.id +
         "\" Version=\"2.0\" IssueInstant=\"2026-01-01T00:00:00Z\" xmlns:xs=\"http://www.w3.org/2001/XMLSchema\">\n"
         "    <saml:Issuer>https://idp.example</saml:Issuer>" + signature_template(t) +
         "\n    <saml:Subject><saml:NameID Format=\"urn:oasis:names:tc:SAML:1.1:nameid-format:emailAddress\">"
         "alice@example.com</saml:NameID></saml:Subject>\n"
         "    <saml:Conditions" + t.conditions + "><saml:AudienceRestriction><saml:Audience>https://sp.example</saml:Audience>"
         "</saml:AudienceRestriction></saml:Conditions>\n"
         "    <saml:AuthnStatement SessionIndex=\"sess-1\"/>\n"
         "    <saml:AttributeStatement><saml:Attribute Name=\"role\"><saml:AttributeValue>admin</saml:AttributeValue>"
         "<saml:AttributeValue>dev</saml:AttributeValue></saml:Attribute>"
         "<saml:Attribute Name=\"uid\"><saml:AttributeValue xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
         "xsi:type=\"xs:string\">alice</saml:AttributeValue></saml:Attribute></saml:AttributeStatement>" +
         t.body + "\n  </saml:Assertion>";
}

inline std::string response_template(const AssertionTemplate& t) {
  if (t.bare) return assertion_xml(t) + "\n";
  return "<samlp:Response xmlns:samlp=\"urn:oasis:names:tc:SAML:2.0:protocol\" "
         "xmlns:saml=\"urn:oasis:names:tc:SAML:2.0:assertion\" ID=\"resp1\" Version=\"2.0\">\n"
         "  <saml:Issuer>https://idp.example</saml:Issuer>\n  " + assertion_xml(t) + "\n</samlp:Response>\n";
}

// Signs `unsigned_xml` (a template with an empty signature) with xmlsec1.
inline std::string xmlsec_sign(const std::string& unsigned_xml, const SigningKey& key) {
  // A folder per call keeps in.xml and out.xml of different signings apart.
  quorvel::testing::TempDir dir;
  const std::string in = dir.file("in.xml");
  const std::string out = dir.file("out.xml");
  write_file(in, unsigned_xml);
  // Without a DTD, xmlsec1 does not know that ID is an identifier; --id-attr says so for
  // Assertion, or "#a1" would not resolve.
  run("xmlsec1 --sign --privkey-pem '" + key.key_path +
      "' --id-attr:ID urn:oasis:names:tc:SAML:2.0:assertion:Assertion --output '" + out + "' '" + in + "'");
  return read_file(out);
}

// The signature covers the assertion only, not the Response around it.
inline std::string signed_response(const AssertionTemplate& t = {}, const std::string& kind = "rsa2048") {
  return xmlsec_sign(response_template(t), signing_key(kind));
}

// Replaces the first `from` with `to`; a fixture edit that finds nothing fails.
inline std::string replace_once(std::string text, const std::string& from, const std::string& to) {
  const std::size_t at = text.find(from);
  // EXPECT rather than ASSERT, because an ASSERT cannot be used in a function that returns a
  // value. On a miss the text comes back unchanged.
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

}  // namespace quorvel::enterprise::sso::saml::testing
