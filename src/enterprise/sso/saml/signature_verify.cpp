/*
 * Takes raw response XML and a PEM certificate and either yields the fields of a single assertion
 * or the first refusal met. Control runs one way: size and parse limits, choice of the assertion,
 * checks on each algorithm and on the reference, then the digest of the assertion, then the
 * signature over SignedInfo. The two cryptographic steps depend on each other: the digest ties the
 * assertion to SignedInfo, and the signature ties SignedInfo to the certificate's key, so neither
 * proves anything alone. The helpers wrap OpenSSL, turning its return codes into optional values,
 * booleans or SamlVerifyError and owning most of its objects through unique_ptr deleters.
 */
#include "enterprise/sso/saml/signature_verify.hpp"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/ecdsa.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <array>
#include <ctime>
#include <memory>
#include <optional>

#include "common/hash.hpp"
#include "common/quote.hpp"
#include "common/white_space.hpp"
#include "enterprise/xml/canonical.hpp"

namespace quorvel::enterprise::sso::saml {
namespace {

using Kind = SamlVerifyError::Kind;

constexpr std::string_view kDsigNs = "http://www.w3.org/2000/09/xmldsig#";
constexpr std::string_view kExcC14n = "http://www.w3.org/2001/10/xml-exc-c14n#";
constexpr std::string_view kEnveloped = "http://www.w3.org/2000/09/xmldsig#enveloped-signature";

struct DigestMethod {
  std::string_view id;
  const EVP_MD* (*md)();
};
// Matching is by exact URI, so adding a row here is all it takes to accept another digest. The
// rows hold function pointers because the EVP getters are not constexpr and could not be called in
// this initializer.
constexpr std::array<DigestMethod, 3> kDigests{{
    {"http://www.w3.org/2001/04/xmlenc#sha256", EVP_sha256},
    {"http://www.w3.org/2001/04/xmldsig-more#sha384", EVP_sha384},
    {"http://www.w3.org/2001/04/xmlenc#sha512", EVP_sha512},
}};

// One row fixes the hash, the key family and, for ECDSA, the curve together, so the document's
// algorithm name cannot be paired with a key of another kind. The last two fields are unused when
// ecdsa is false.
struct SignatureMethod {
  std::string_view id;
  const EVP_MD* (*md)();
  bool ecdsa;
  std::string_view curve;   // ECDSA: the group name OpenSSL reports
  std::size_t half_length;  // ECDSA: bytes of r and of s
};
constexpr std::array<SignatureMethod, 5> kSignatures{{
    {"http://www.w3.org/2001/04/xmldsig-more#rsa-sha256", EVP_sha256, false, "", 0},
    {"http://www.w3.org/2001/04/xmldsig-more#rsa-sha384", EVP_sha384, false, "", 0},
    {"http://www.w3.org/2001/04/xmldsig-more#rsa-sha512", EVP_sha512, false, "", 0},
    {"http://www.w3.org/2001/04/xmldsig-more#ecdsa-sha256", EVP_sha256, true, "prime256v1", 32},
    {"http://www.w3.org/2001/04/xmldsig-more#ecdsa-sha384", EVP_sha384, true, "secp384r1", 48},
}};

constexpr int kMinRsaBits = 2048;

// Leaves count at 0; the assertion count refusal is therefore built by hand where the number is
// known.
SamlVerifyError fail(Kind kind, std::string text = {}) { return {kind, std::move(text), 0}; }

// Base64 text in XML is commonly wrapped over several lines, so white space is dropped before
// decoding. A fault is described against the compacted text: "AB", a line break and "C!" become
// "ABC!", and the reported offset is 3, not 4.
Result<std::string, SamlVerifyError> decode_value(const xml::XmlElement& e) {
  std::string compact;
  const std::string text = e.text();
  for (std::size_t i = 0; i < text.size();) {
    // A result of 0 means no white space at i; otherwise it is the number of bytes to skip, which
    // may exceed one.
    if (const std::size_t n = common::white_space_at(text, i)) {
      i += n;
    } else {
      compact += text[i++];
    }
  }
  if (auto bytes = common::base64_decode(compact)) return std::move(*bytes);
  return Err(fail(Kind::MalformedSignature, "base64: " + describe_base64_fault(compact)));
}

bool constant_time_equal(std::string_view a, std::string_view b) {
  // CRYPTO_memcmp takes a single length, so unequal sizes must be settled first or it would read
  // past the shorter value. Leaving early reveals only the length, which the digest algorithm
  // makes public.
  if (a.size() != b.size()) return false;
  return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

// Returns raw bytes, 32 of them for SHA-256, to be compared with the base64-decoded DigestValue
// rather than with hex text.
std::optional<std::string> digest(const EVP_MD* md, std::string_view bytes) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> out{};
  unsigned int length = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), out.data(), &length, md, nullptr) != 1) return std::nullopt;
  return std::string(reinterpret_cast<const char*>(out.data()), length);
}

// Reads the newest entry of this thread's OpenSSL error queue, then empties the queue so the entry
// cannot be blamed on a later call. Call it straight after the failure, before other OpenSSL work.
std::string openssl_reason() {
  const unsigned long code = ERR_peek_last_error();
  ERR_clear_error();
  if (code == 0) return "unknown";
  // OpenSSL returns null for a code it has no text for, and building a std::string from null is
  // undefined.
  const char* reason = ERR_reason_error_string(code);
  return reason != nullptr ? reason : "unknown";
}

struct X509Free {
  void operator()(X509* x) const { X509_free(x); }
};
struct BioFree {
  void operator()(BIO* b) const { BIO_free(b); }
};
struct PkeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct MdCtxFree {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

Result<std::unique_ptr<X509, X509Free>, SamlVerifyError> read_certificate(std::string_view pem) {
  // Drops errors left by earlier work on this thread, so that the reason reported below belongs to
  // this parse.
  ERR_clear_error();
  // The BIO reads the caller's memory without copying it, so pem must stay alive until parsing
  // ends. The X509 returned is a separate object and does not depend on it.
  std::unique_ptr<BIO, BioFree> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  if (!bio) return Err(fail(Kind::CertificateParse, "Parsing Error: " + openssl_reason()));
  // Reads the first certificate in the text; later ones in a bundle are not looked at.
  std::unique_ptr<X509, X509Free> cert(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
  if (!cert) return Err(fail(Kind::CertificateParse, "Parsing Error: " + openssl_reason()));
  return cert;
}

std::optional<common::async::SystemTime> asn1_time(const ASN1_TIME* t) {
  std::tm tm{};
  // The null test matters because ASN1_TIME_to_tm takes a null pointer to mean the current time,
  // which would make a missing bound look like a real one.
  if (t == nullptr || ASN1_TIME_to_tm(t, &tm) != 1) return std::nullopt;
  // The broken-down time is in GMT, hence timegm; mktime would shift it by the server's time zone.
  return std::chrono::system_clock::from_time_t(timegm(&tm));
}

// r||s of fixed halves as the DER SEQUENCE OpenSSL verifies.
std::optional<std::string> ecdsa_der(std::string_view raw, std::size_t half) {
  // Both halves have a fixed width, so P-256 needs exactly 64 bytes and P-384 exactly 96. A
  // signature already in DER normally fails here.
  if (raw.size() != 2 * half) return std::nullopt;
  const auto* p = reinterpret_cast<const unsigned char*>(raw.data());
  BIGNUM* r = BN_bin2bn(p, static_cast<int>(half), nullptr);
  BIGNUM* s = BN_bin2bn(p + half, static_cast<int>(half), nullptr);
  ECDSA_SIG* sig = ECDSA_SIG_new();
  // ECDSA_SIG_set0 takes ownership of r and s only when it succeeds. On this path they still
  // belong to this function and are freed one by one; the free functions accept null. After
  // success, freeing sig frees them too.
  if (r == nullptr || s == nullptr || sig == nullptr || ECDSA_SIG_set0(sig, r, s) != 1) {
    BN_free(r);
    BN_free(s);
    ECDSA_SIG_free(sig);
    return std::nullopt;
  }
  unsigned char* der = nullptr;
  // With der null, OpenSSL allocates the output buffer itself, which is why it is released with
  // OPENSSL_free once copied. The length varies, since DER integers drop leading zero bytes and
  // gain one when the top bit is set.
  const int length = i2d_ECDSA_SIG(sig, &der);
  ECDSA_SIG_free(sig);
  if (length <= 0) return std::nullopt;
  std::string out(reinterpret_cast<const char*>(der), static_cast<std::size_t>(length));
  OPENSSL_free(der);
  return out;
}

// Checks that the key fits the method before any cryptography runs: an EC key must lie on the
// row's curve, an RSA key must have enough bits. A mismatch, a malformed signature and a failed
// check all come back as false, so the caller cannot tell them apart.
bool verify_signature(EVP_PKEY* key, const SignatureMethod& method, std::string_view signed_bytes,
                      std::string_view signature) {
  const int type = EVP_PKEY_get_base_id(key);
  // Declared outside the branch because signature is re-pointed at its bytes below and must still
  // be valid when EVP_DigestVerify runs.
  std::string der;
  if (method.ecdsa) {
    if (type != EVP_PKEY_EC) return false;
    char group[64] = {};
    std::size_t group_length = 0;
    if (EVP_PKEY_get_utf8_string_param(key, OSSL_PKEY_PARAM_GROUP_NAME, group, sizeof group, &group_length) != 1 ||
        std::string_view(group, group_length) != method.curve)
      return false;
    auto converted = ecdsa_der(signature, method.half_length);
    if (!converted) return false;
    der = std::move(*converted);
    signature = der;
  } else {
    if (type != EVP_PKEY_RSA || EVP_PKEY_get_bits(key) < kMinRsaBits) return false;
  }
  std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
  // Success is exactly 1. EVP_DigestVerify may return 0 or a negative number on failure, so
  // testing for non-zero would accept errors.
  const bool ok =
      ctx && EVP_DigestVerifyInit(ctx.get(), nullptr, method.md(), nullptr, key) == 1 &&
      EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
                       reinterpret_cast<const unsigned char*>(signed_bytes.data()), signed_bytes.size()) == 1;
  // A rejected signature can leave entries in the thread's error queue; they are cleared so
  // unrelated OpenSSL code does not find them.
  ERR_clear_error();
  return ok;
}

// Serves both the Transform and the CanonicalizationMethod, which may carry different lists. The
// listed prefixes change the canonical bytes, so each list must go with its own canonicalization.
// No element or no attribute gives an empty list.
xml::InclusivePrefixes inclusive_prefixes_of(const xml::XmlElement& transform_or_method) {
  if (const auto* inclusive = transform_or_method.first_child(kExcC14n, "InclusiveNamespaces"))
    if (const auto list = inclusive->attribute("PrefixList")) return xml::parse_prefix_list(*list);
  return {};
}

}  // namespace

// Explains a failure and does not detect one: valid input would also reach the last return.
// Symbols are checked before length, so "QUI" gives "invalid length 3 (padding is required)",
// while "Q===" passes both tests and gives "invalid padding".
std::string describe_base64_fault(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    const bool alphabet = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
                          c == '/' || c == '=';
    if (!alphabet) return "invalid symbol " + common::quoted(std::string_view(&c, 1)) + " at offset " + std::to_string(i);
  }
  if (text.size() % 4 != 0) return "invalid length " + std::to_string(text.size()) + " (padding is required)";
  return "invalid padding";
}

std::string SamlVerifyError::to_string() const {
  switch (kind) {
    case Kind::MalformedXml: return "malformed SAML XML: " + text;
    case Kind::PayloadTooLarge: return "SAML payload too large: " + text;
    case Kind::AssertionCount: return "expected exactly one SAML assertion, found " + std::to_string(count);
    case Kind::Unsigned: return "assertion is not signed (no enveloped <ds:Signature> child)";
    case Kind::MalformedSignature: return "malformed XML signature: " + text;
    case Kind::DisallowedAlgorithm: return "disallowed algorithm: " + text;
    case Kind::SignatureWrapping:
      return "signature reference does not cover the consumed assertion (possible signature-wrapping): " + text;
    case Kind::DigestMismatch: return "reference digest mismatch (assertion content was altered after signing)";
    case Kind::CertificateParse: return "IdP certificate parse error: " + text;
    case Kind::CertificateValidity: return "IdP certificate is expired or not yet valid";
    case Kind::SignatureInvalid: return "signature verification failed";
    case Kind::NoCertificate: return "no IdP certificate configured; SAML signature cannot be verified";
  }
  // Reached only if kind holds a value outside the enum. Without a default case, compilers can
  // warn when a new Kind has no text.
  return {};
}

Result<AssertionFields, SamlVerifyError> verify_saml_response(std::string_view xml_bytes,
                                                              std::string_view idp_certificate_pem,
                                                              const common::async::Clock& clock) {
  // Tested first, so a missing certificate is reported whatever the XML holds.
  if (common::trim_white_space(idp_certificate_pem).empty()) return Err(fail(Kind::NoCertificate));
  // Applied before parsing, so the cost of an oversized body is never paid. The parser may also
  // refuse on size, and that maps to the same kind below.
  if (xml_bytes.size() > kMaxSamlXmlBytes)
    return Err(fail(Kind::PayloadTooLarge, std::to_string(xml_bytes.size()) + " bytes exceeds the " +
                                               std::to_string(kMaxSamlXmlBytes) + "-byte limit"));
  auto tree = xml::parse_xml_tree(xml_bytes);
  if (!tree)
    return Err(fail(tree.error().kind == xml::TreeError::Kind::TooLarge ? Kind::PayloadTooLarge : Kind::MalformedXml,
                    tree.error().message));

  const auto assertions = tree->descendants_named(kAssertionNs, "Assertion");
  if (assertions.size() != 1) return Err(SamlVerifyError{Kind::AssertionCount, {}, assertions.size()});
  const xml::XmlElement& assertion = *assertions.front();
  const auto id = assertion.attribute("ID");
  if (!id) return Err(fail(Kind::MalformedSignature, "assertion has no ID attribute"));

  // Looks at direct children only. A response signed on its outer element, with nothing on the
  // assertion itself, is refused as Unsigned.
  const auto* signature = assertion.first_child(kDsigNs, "Signature");
  if (signature == nullptr) return Err(fail(Kind::Unsigned));
  const auto* signed_info = signature->first_child(kDsigNs, "SignedInfo");
  if (signed_info == nullptr) return Err(fail(Kind::MalformedSignature, "no <ds:SignedInfo>"));

  const auto* c14n = signed_info->first_child(kDsigNs, "CanonicalizationMethod");
  const auto c14n_id = c14n ? c14n->attribute("Algorithm") : std::nullopt;
  if (!c14n_id) return Err(fail(Kind::MalformedSignature, "<ds:CanonicalizationMethod> has no Algorithm"));
  if (*c14n_id != kExcC14n) return Err(fail(Kind::DisallowedAlgorithm, "CanonicalizationMethod " + std::string(*c14n_id)));

  const auto* signature_method_element = signed_info->first_child(kDsigNs, "SignatureMethod");
  const auto signature_id = signature_method_element ? signature_method_element->attribute("Algorithm") : std::nullopt;
  if (!signature_id) return Err(fail(Kind::MalformedSignature, "<ds:SignatureMethod> has no Algorithm"));
  const SignatureMethod* signature_method = nullptr;
  for (const auto& m : kSignatures)
    if (m.id == *signature_id) signature_method = &m;
  if (signature_method == nullptr)
    return Err(fail(Kind::DisallowedAlgorithm, "SignatureMethod " + std::string(*signature_id)));

  const auto references = signed_info->children_named(kDsigNs, "Reference");
  if (references.empty()) return Err(fail(Kind::MalformedSignature, "no <ds:Reference>"));
  if (references.size() > 1) return Err(fail(Kind::MalformedSignature, "expected exactly one <ds:Reference>"));
  const xml::XmlElement& reference = *references.front();
  const auto uri = reference.attribute("URI");
  if (!uri) return Err(fail(Kind::MalformedSignature, "<ds:Reference> has no URI"));
  if (uri->empty() || uri->front() != '#')
    return Err(fail(Kind::SignatureWrapping, "URI " + common::quoted(*uri) + " is not a same-document #id reference"));
  // With URI "#a1" the text after the hash, "a1", must equal the assertion's ID byte for byte.
  if (uri->substr(1) != *id)
    return Err(fail(Kind::SignatureWrapping, "URI #" + std::string(uri->substr(1)) +
                                                 " does not match consumed assertion ID " + std::string(*id)));

  // Stays empty unless an exclusive canonicalization transform names prefixes; if several such
  // transforms appear, the last one decides. The canonicalization below is exclusive in either
  // case.
  xml::InclusivePrefixes digest_prefixes;
  if (const auto* transforms = reference.first_child(kDsigNs, "Transforms")) {
    for (const auto* transform : transforms->children_named(kDsigNs, "Transform")) {
      const auto algorithm = transform->attribute("Algorithm");
      if (!algorithm) return Err(fail(Kind::MalformedSignature, "<ds:Transform> has no Algorithm"));
      if (*algorithm == kExcC14n) digest_prefixes = inclusive_prefixes_of(*transform);
      else if (*algorithm != kEnveloped) return Err(fail(Kind::DisallowedAlgorithm, "Transform " + std::string(*algorithm)));
    }
  }

  const auto* digest_method_element = reference.first_child(kDsigNs, "DigestMethod");
  const auto digest_id = digest_method_element ? digest_method_element->attribute("Algorithm") : std::nullopt;
  if (!digest_id) return Err(fail(Kind::MalformedSignature, "<ds:DigestMethod> has no Algorithm"));
  const DigestMethod* digest_method = nullptr;
  for (const auto& m : kDigests)
    if (m.id == *digest_id) digest_method = &m;
  if (digest_method == nullptr) return Err(fail(Kind::DisallowedAlgorithm, "DigestMethod " + std::string(*digest_id)));

  const auto* digest_value_element = reference.first_child(kDsigNs, "DigestValue");
  if (digest_value_element == nullptr) return Err(fail(Kind::MalformedSignature, "no <ds:DigestValue>"));
  QV_TRY_ASSIGN(const std::string digest_value, decode_value(*digest_value_element));
  const auto* signature_value_element = signature->first_child(kDsigNs, "SignatureValue");
  if (signature_value_element == nullptr) return Err(fail(Kind::MalformedSignature, "no <ds:SignatureValue>"));
  QV_TRY_ASSIGN(const std::string signature_value, decode_value(*signature_value_element));

  // The digest covers this very assertion, every enveloped signature removed.
  {
    // Works on a copy because signature and signed_info point into the parsed tree and are still
    // needed, as is the assertion itself. Only direct Signature children are erased; one nested
    // deeper stays part of the digested bytes.
    xml::XmlElement unsigned_copy = assertion;
    std::erase_if(unsigned_copy.children, [](const xml::XmlNode& n) {
      const xml::XmlElement* e = n.element();
      return e != nullptr && e->is_named(kDsigNs, "Signature");
    });
    std::string canonical;
    xml::canonicalize_exclusive(unsigned_copy, digest_prefixes, canonical);
    const auto computed = digest(digest_method->md(), canonical);
    // A failed hash computation is reported as a mismatch too, so it can never pass. This runs
    // before the certificate is read, so altered content with an expired certificate yields
    // DigestMismatch.
    if (!computed || !constant_time_equal(*computed, digest_value)) return Err(fail(Kind::DigestMismatch));
  }

  std::string signed_bytes;
  // The signature covers the canonical form of SignedInfo, not its bytes as received, and
  // SignedInfo contains the DigestValue just checked.
  xml::canonicalize_exclusive(*signed_info, inclusive_prefixes_of(*c14n), signed_bytes);

  QV_TRY_ASSIGN(auto certificate, read_certificate(idp_certificate_pem));
  // The get0 calls lend pointers owned by the certificate, so they are not freed; X509_get_pubkey
  // below returns a reference that must be.
  const auto not_before = asn1_time(X509_get0_notBefore(certificate.get()));
  const auto not_after = asn1_time(X509_get0_notAfter(certificate.get()));
  const auto now = clock.system_now();
  if (!not_before || !not_after || *not_before > now || *not_after < now) return Err(fail(Kind::CertificateValidity));

  std::unique_ptr<EVP_PKEY, PkeyFree> key(X509_get_pubkey(certificate.get()));
  if (!key || !verify_signature(key.get(), *signature_method, signed_bytes, signature_value))
    return Err(fail(Kind::SignatureInvalid));

  // Reached only after both the digest and the signature have matched; no earlier path returns
  // fields.
  return read_assertion_fields(assertion, *id);
}

}  // namespace quorvel::enterprise::sso::saml
