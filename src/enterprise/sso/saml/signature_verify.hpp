// XML signature verification of the one assertion in a SAML response.
//
// verify_saml_response returns the fields of exactly one assertion whose
// enveloped signature it verified against the pinned IdP certificate, or
// one of twelve refusals. Defences against signature wrapping, checkable
// here: no document type declarations (xml_tree.hpp); exactly one
// Assertion anywhere in the document, the root included; the signature is
// a direct child of that assertion; exactly one reference, whose URI is "#"
// and that assertion's own ID (no lookup by ID ever happens, so duplicate
// IDs elsewhere change nothing); the digest covers that assertion with its
// signatures removed, and the fields are read from that same element;
// digests are compared in constant time.
//
// Algorithms are allow-listed: exclusive canonicalisation without comments,
// the enveloped-signature transform, SHA-256/384/512 digests, RSA PKCS#1
// v1.5 with SHA-256/384/512 (modulus of at least 2048 bits) and ECDSA
// P-256/SHA-256 and P-384/SHA-384 (r||s, converted to DER for OpenSSL).
// The certificate is used as configured: no chain, no revocation, and key
// material inside the signature is ignored. Its validity window is checked
// against the given clock, both bounds inclusive, no skew.
//
// Pure apart from reading the clock; safe on any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/async/clock.hpp"
#include "common/result.hpp"
#include "enterprise/sso/saml/assertion_fields.hpp"

namespace quorvel::enterprise::sso::saml {

inline constexpr std::size_t kMaxSamlXmlBytes = 1048576;

struct SamlVerifyError {
  enum class Kind {
    MalformedXml,
    PayloadTooLarge,
    AssertionCount,
    Unsigned,
    MalformedSignature,
    DisallowedAlgorithm,
    SignatureWrapping,
    DigestMismatch,
    CertificateParse,
    CertificateValidity,
    SignatureInvalid,
    NoCertificate,
  };
  Kind kind = Kind::MalformedXml;
  std::string text;       // the variants with a text
  std::size_t count = 0;  // AssertionCount
  // "malformed SAML XML: ...", "expected exactly one SAML assertion, found
  // 2", "signature verification failed", ...
  std::string to_string() const;
};

// Why `text` is not padded standard base64: "invalid symbol ... at offset
// N", "invalid length N (padding is required)" or "invalid padding".
std::string describe_base64_fault(std::string_view text);

Result<AssertionFields, SamlVerifyError> verify_saml_response(
    std::string_view xml, std::string_view idp_certificate_pem,
    const common::async::Clock& clock = common::async::system_clock());

}  // namespace quorvel::enterprise::sso::saml
