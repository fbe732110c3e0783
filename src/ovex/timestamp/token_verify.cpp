/*
 * Checks a time-stamp token against a hash, an expected time and an optional nonce, and returns
 * the time it states. OpenSSL parses the CMS and TSTInfo structures, and the content checks run on
 * the parsed form before a signer certificate is chosen. The signature covers only the signed
 * attributes, which in turn carry the digest of the content, so both links must hold. The
 * attributes are re-encoded once, compared with the token's raw bytes through DerReader, and then
 * used as the signed message. Pointers taken from the parsed token are borrowed and live as long
 * as it does.
 */
#include "ovex/timestamp/token_verify.hpp"

#include <openssl/asn1.h>
#include <openssl/bn.h>
#include <openssl/cms.h>
#include <openssl/crypto.h>
#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/ts.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <ctime>
#include <memory>
#include <vector>

#include "common/log.hpp"
#include "ovex/timestamp/der_reader.hpp"

namespace quorvel::ovex::timestamp {
namespace {

using common::time::UtcDateTime;

OvexError rfc3161(std::string text) { return OvexError(OvexError::Rfc3161{std::move(text)}); }

// Takes the oldest queued error, which is nearest the root cause, and empties the queue so that a
// later failure cannot report a stale reason. Call it once per failure: a second call finds
// nothing and says "unknown error".
std::string openssl_reason() {
  const unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) return "unknown error";
  const char* reason = ERR_reason_error_string(code);
  return reason != nullptr ? reason : "error code " + std::to_string(code);
}

std::string dotted(const ASN1_OBJECT* obj) {
  if (obj == nullptr) return "<none>";
  char buf[128];
  // The last argument forces the numeric form even for OIDs OpenSSL has a name for. The return
  // value is the full text length, even when the buffer cut it short, hence the cap at 127
  // characters below.
  const int n = OBJ_obj2txt(buf, sizeof buf, obj, 1);
  if (n <= 0) return "<unreadable>";
  return std::string(buf, std::min<std::size_t>(static_cast<std::size_t>(n), sizeof buf - 1));
}

// The free function is a template argument, not a stored pointer, so the deleter has no state to
// set up.
template <class T, void (*Free)(T*)>
struct Deleter {
  void operator()(T* p) const { Free(p); }
};
using Cms = std::unique_ptr<CMS_ContentInfo, Deleter<CMS_ContentInfo, CMS_ContentInfo_free>>;
using TstInfo = std::unique_ptr<TS_TST_INFO, Deleter<TS_TST_INFO, TS_TST_INFO_free>>;
using Cert = std::unique_ptr<X509, Deleter<X509, X509_free>>;
using Octets = std::unique_ptr<ASN1_OCTET_STRING, Deleter<ASN1_OCTET_STRING, ASN1_OCTET_STRING_free>>;
using Eku = std::unique_ptr<EXTENDED_KEY_USAGE, Deleter<EXTENDED_KEY_USAGE, EXTENDED_KEY_USAGE_free>>;
using EcSig = std::unique_ptr<ECDSA_SIG, Deleter<ECDSA_SIG, ECDSA_SIG_free>>;
using MdCtx = std::unique_ptr<EVP_MD_CTX, Deleter<EVP_MD_CTX, EVP_MD_CTX_free>>;

// Owns both the stack and a reference to each certificate in it, which is why the destructor
// releases the elements along with the container.
struct CertStack {
  STACK_OF(X509) * certs = nullptr;
  ~CertStack() {
    if (certs != nullptr) sk_X509_pop_free(certs, X509_free);
  }
};

// Borrows the bytes, so the ASN.1 string must outlive the view. The length is explicit, and zero
// octets inside the value are kept. The type is not part of the view, which matters for integers,
// whose sign lives there.
std::string_view view(const ASN1_STRING* s) {
  return {reinterpret_cast<const char*>(ASN1_STRING_get0_data(s)), static_cast<std::size_t>(ASN1_STRING_length(s))};
}

template <class T>
std::string der_of(const T* value, int (*encode)(const T*, unsigned char**)) {
  // Starting from null makes the encoder allocate the buffer, which is copied and then released
  // here. An empty result means failure, since a DER element has at least a tag and a length
  // octet.
  unsigned char* out = nullptr;
  const int len = encode(value, &out);
  if (len <= 0) return {};
  std::string s(reinterpret_cast<char*>(out), static_cast<std::size_t>(len));
  OPENSSL_free(out);
  return s;
}

// Fetched once: an implicit fetch per call (EVP_sha256()) takes the
// provider store's locks every time.
const EVP_MD* sha2(int bits) {
  // Initialisation of these statics is thread-safe, and the digests are kept for the life of the
  // process, so callers must not free them. Any size other than 256 or 384 selects SHA-512; the
  // callers here pass just the three sizes.
  static EVP_MD* const sha256 = EVP_MD_fetch(nullptr, "SHA256", nullptr);
  static EVP_MD* const sha384 = EVP_MD_fetch(nullptr, "SHA384", nullptr);
  static EVP_MD* const sha512 = EVP_MD_fetch(nullptr, "SHA512", nullptr);
  return bits == 256 ? sha256 : bits == 384 ? sha384 : sha512;
}

// Null marks a digest outside the accepted set, SHA-1 for example, and the callers turn it into an
// error.
const EVP_MD* digest_by_nid(int nid) {
  switch (nid) {
    case NID_sha256:
      return sha2(256);
    case NID_sha384:
      return sha2(384);
    case NID_sha512:
      return sha2(512);
    default:
      return nullptr;
  }
}

// Days from 1970-01-01 of a proleptic Gregorian date.
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
  // The year is counted from March, so a leap day falls at its end and month lengths follow one
  // formula. For 1970-01-01, y becomes 1969, era 4, yoe 369, doy 306 and doe 135080; 4 * 146097 +
  // 135080 - 719468 is 0.
  y -= m <= 2;
  // Division truncates toward zero, so negative years are shifted by 399 first to round down: year
  // -1 belongs to era -1, which keeps yoe within 0 to 399.
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

// Whether the certificate is the one the SignerInfo names.
bool signer_matches(CMS_SignerInfo* si, X509* cert) {
  ASN1_OCTET_STRING* keyid = nullptr;
  X509_NAME* issuer = nullptr;
  ASN1_INTEGER* serial = nullptr;
  // A SignerInfo names its signer either by subject key identifier or by issuer and serial, so the
  // call fills one form and leaves the other null.
  if (CMS_SignerInfo_get0_signer_id(si, &keyid, &issuer, &serial) != 1) return false;
  if (keyid != nullptr) {
    int crit = 0;
    Octets skid(static_cast<ASN1_OCTET_STRING*>(X509_get_ext_d2i(cert, NID_subject_key_identifier, &crit, nullptr)));
    // A missing or malformed extension only means that this certificate does not match, so nothing
    // it queued may show up in a later message.
    ERR_clear_error();
    return skid && view(skid.get()) == view(keyid);
  }
  if (issuer == nullptr || serial == nullptr) return false;
  // The viewed bytes hold the magnitude alone. OpenSSL marks a negative integer in the string
  // type, so comparing types as well keeps serial 5 apart from serial -5.
  if (view(serial) != view(X509_get0_serialNumber(cert)) ||
      ASN1_STRING_type(serial) != ASN1_STRING_type(X509_get0_serialNumber(cert))) {
    return false;
  }
  const std::string a = der_of(issuer, i2d_X509_NAME);
  const std::string b = der_of(X509_get_issuer_name(cert), i2d_X509_NAME);
  // Issuers must agree byte for byte, so names that differ in letter case or string type do not
  // match. The emptiness test stops two failed encodings from comparing equal.
  return !a.empty() && a == b;
}

Result<void, OvexError> check_eku(X509* cert) {
  if (X509_get_ext_count(cert) <= 0) {
    return Err(rfc3161("signer certificate has no extensions (missing time-stamping EKU)"));
  }
  const int at = X509_get_ext_by_NID(cert, NID_ext_key_usage, -1);
  if (at < 0) return Err(rfc3161("signer certificate lacks the Extended Key Usage extension"));
  X509_EXTENSION* ext = X509_get_ext(cert, at);
  // The call returns 1 only for a critical extension. RFC 3161 requires the time-stamping usage to
  // be marked this way.
  if (X509_EXTENSION_get_critical(ext) != 1) {
    return Err(rfc3161("signer certificate's Extended Key Usage extension is not critical"));
  }
  Eku eku(static_cast<EXTENDED_KEY_USAGE*>(X509V3_EXT_d2i(ext)));
  if (!eku) return Err(rfc3161("decode Extended Key Usage: " + openssl_reason()));
  // The purposes are searched in order and the first match ends the search, so its position in the
  // list does not matter.
  for (int i = 0; i < sk_ASN1_OBJECT_num(eku.get()); ++i) {
    if (OBJ_obj2nid(sk_ASN1_OBJECT_value(eku.get(), i)) == NID_time_stamp) return {};
  }
  return Err(rfc3161("signer certificate's Extended Key Usage does not include id-kp-timeStamping"));
}

// The first value of the signed attribute `nid`.
Result<ASN1_TYPE*, OvexError> signed_attribute(CMS_SignerInfo* si, int nid) {
  const std::string oid = dotted(OBJ_nid2obj(nid));
  const int at = CMS_signed_get_attr_by_NID(si, nid, -1);
  if (at < 0) return Err(rfc3161("signedAttrs missing attribute " + oid));
  X509_ATTRIBUTE* attr = CMS_signed_get_attr(si, at);
  if (attr == nullptr || X509_ATTRIBUTE_count(attr) <= 0) {
    return Err(rfc3161("signedAttrs attribute " + oid + " has no value"));
  }
  // The value still belongs to the CMS structure: callers must not free it, and must check its
  // type before reading the union inside.
  return X509_ATTRIBUTE_get0_type(attr, 0);
}

std::string type_mismatch(const ASN1_TYPE* value, std::string_view expected) {
  return "expected " + std::string(expected) + ", found universal tag " + std::to_string(ASN1_TYPE_get(value));
}

// The signed attributes as RFC 5652 signs them: a DER SET OF, its elements
// in the ascending order of their encodings.
Result<std::string, OvexError> signed_attributes_der(CMS_SignerInfo* si) {
  // Each attribute is encoded on its own, then the encodings are sorted and joined under one SET
  // header. The order in which OpenSSL holds them therefore has no effect on the result.
  std::vector<std::string> parts;
  const int n = CMS_signed_get_attr_count(si);
  std::size_t total = 0;
  for (int i = 0; i < n; ++i) {
    std::string der = der_of(CMS_signed_get_attr(si, i), i2d_X509_ATTRIBUTE);
    if (der.empty()) return Err(rfc3161("re-encode signedAttrs: " + openssl_reason()));
    total += der.size();
    parts.push_back(std::move(der));
  }
  std::sort(parts.begin(), parts.end(), [](const std::string& a, const std::string& b) {
    // Shorter encodings compare as if padded with zero octets.
    const std::size_t n = std::max(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i) {
      // The casts make octets compare as unsigned. With a signed char, 0x80 would sort before 0x7f
      // and the set would come out in the wrong order.
      const auto x = i < a.size() ? static_cast<unsigned char>(a[i]) : 0;
      const auto y = i < b.size() ? static_cast<unsigned char>(b[i]) : 0;
      if (x != y) return x < y;
    }
    return false;
  });
  std::string out(1, '\x31');
  if (total < 0x80) {
    out.push_back(static_cast<char>(total));
  } else {
    std::string len;
    // Puts the length octets in big-endian order with no leading zero. A total of 300 is 0x012c,
    // so 2c goes in first, 01 before it, and the header becomes 31 82 01 2c.
    for (std::size_t v = total; v > 0; v >>= 8) len.insert(len.begin(), static_cast<char>(v & 0xff));
    out.push_back(static_cast<char>(0x80 | len.size()));
    out += len;
  }
  for (const auto& p : parts) out += p;
  return out;
}

// The message is passed whole and hashed here with md, so callers must not hash it first.
// failure_context opens each error text and should end with its own separator.
Result<void, OvexError> verify_with(EVP_PKEY* key, const EVP_MD* md, std::string_view signature,
                                    std::string_view message, const std::string& failure_context) {
  MdCtx ctx(EVP_MD_CTX_new());
  if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, md, nullptr, key) != 1) {
    return Err(rfc3161(failure_context + openssl_reason()));
  }
  const int rc = EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
                                  reinterpret_cast<const unsigned char*>(message.data()), message.size());
  if (rc == 1) return {};
  // Zero means the check ran and the signature did not fit; other values mean it could not be
  // completed, and then the queue holds the reason. A mismatch may queue errors too, so the queue
  // is cleared either way.
  const std::string why = rc == 0 ? "signature mismatch" : openssl_reason();
  ERR_clear_error();
  return Err(rfc3161(failure_context + why));
}

Result<void, OvexError> check_signature(CMS_SignerInfo* si, X509* cert, X509_ALGOR* digest_alg,
                                        X509_ALGOR* signature_alg, std::string_view signed_attrs) {
  const ASN1_OBJECT* sig_obj = nullptr;
  X509_ALGOR_get0(&sig_obj, nullptr, nullptr, signature_alg);
  const std::string_view signature = view(CMS_SignerInfo_get0_signature(si));
  X509_PUBKEY* spki = X509_get_X509_PUBKEY(cert);
  ASN1_OBJECT* key_alg_obj = nullptr;
  X509_ALGOR* key_alg = nullptr;
  if (spki == nullptr || X509_PUBKEY_get0_param(&key_alg_obj, nullptr, nullptr, &key_alg, spki) != 1) {
    return Err(rfc3161("re-encode signer SPKI: " + openssl_reason()));
  }
  // The signature algorithm fixes the digest and the key family, and the certificate's key must
  // then be of that family. An ECDSA identifier with an RSA key is refused before any
  // verification.
  const int sig_nid = OBJ_obj2nid(sig_obj);
  const EVP_MD* md = nullptr;
  bool ecdsa = false;
  switch (sig_nid) {
    case NID_ecdsa_with_SHA256:
      md = sha2(256), ecdsa = true;
      break;
    case NID_ecdsa_with_SHA384:
      md = sha2(384), ecdsa = true;
      break;
    case NID_ecdsa_with_SHA512:
      md = sha2(512), ecdsa = true;
      break;
    case NID_sha256WithRSAEncryption:
      md = sha2(256);
      break;
    case NID_sha384WithRSAEncryption:
      md = sha2(384);
      break;
    case NID_sha512WithRSAEncryption:
      md = sha2(512);
      break;
    // This identifier names the key type alone, so the digest comes from the SignerInfo's
    // digestAlgorithm. The other cases carry the digest in the identifier itself.
    case NID_rsaEncryption: {
      const ASN1_OBJECT* d = nullptr;
      X509_ALGOR_get0(&d, nullptr, nullptr, digest_alg);
      md = digest_by_nid(OBJ_obj2nid(d));
      if (md == nullptr) return Err(rfc3161("unsupported digest algorithm for the signature: " + dotted(d)));
      break;
    }
    default:
      return Err(rfc3161("unsupported signature algorithm " + dotted(sig_obj) +
                         " (only RSA PKCS#1 v1.5 and ECDSA P-256/P-384, each over SHA-256/384/512, are supported)"));
  }
  if (ecdsa) {
    if (OBJ_obj2nid(key_alg_obj) != NID_X9_62_id_ecPublicKey) {
      return Err(rfc3161("signer certificate public key is not an EC key: " + dotted(key_alg_obj)));
    }
    int param_type = V_ASN1_UNDEF;
    const void* param = nullptr;
    X509_ALGOR_get0(nullptr, &param_type, &param, key_alg);
    if (param_type == V_ASN1_UNDEF || param == nullptr) return Err(rfc3161("EC public key has no named-curve parameter"));
    // The parameter pointer has the type that param_type announces, so this test must come before
    // the cast to an object identifier below.
    if (param_type != V_ASN1_OBJECT) {
      return Err(rfc3161("decode EC curve parameter: expected OBJECT IDENTIFIER, found universal tag " +
                         std::to_string(param_type)));
    }
    const auto* curve = static_cast<const ASN1_OBJECT*>(param);
    const int curve_nid = OBJ_obj2nid(curve);
    // The curve does not limit the digest: P-256 with SHA-512 passes here just as P-256 with
    // SHA-256 does.
    if (curve_nid != NID_X9_62_prime256v1 && curve_nid != NID_secp384r1) {
      return Err(rfc3161("unsupported EC curve " + dotted(curve) + " (only P-256 and P-384 are supported)"));
    }
    const std::string name = curve_nid == NID_secp384r1 ? "P-384" : "P-256";
    // The key the certificate's parse decoded already: decoding it again
    // through OpenSSL's decoder framework costs more than the verification.
    EVP_PKEY* key = X509_get0_pubkey(cert);
    if (key == nullptr) return Err(rfc3161("parse " + name + " public key: " + openssl_reason()));
    const auto* s = reinterpret_cast<const unsigned char*>(signature.data());
    // Parsed only to check the form: d2i advances s past what it read, and stopping short of the
    // end reveals extra octets. The verification below still receives the original signature
    // bytes.
    EcSig parsed(d2i_ECDSA_SIG(nullptr, &s, static_cast<long>(signature.size())));
    if (!parsed || s != reinterpret_cast<const unsigned char*>(signature.data() + signature.size())) {
      return Err(rfc3161("parse " + name + " signature: " + (parsed ? std::string("trailing data") : openssl_reason())));
    }
    return verify_with(key, md, signature, signed_attrs, "TSA ECDSA (" + name + ") signature verification failed: ");
  }
  if (OBJ_obj2nid(key_alg_obj) != NID_rsaEncryption) {
    return Err(rfc3161("signer certificate public key is not RSA: " + dotted(key_alg_obj)));
  }
  EVP_PKEY* key = X509_get0_pubkey(cert);
  if (key == nullptr) return Err(rfc3161("parse RSA public key: " + openssl_reason()));
  return verify_with(key, md, signature, signed_attrs, "TSA RSA signature verification failed: ");
}

// The SignerInfo as the token's bytes spell it. OpenSSL's reader also takes
// BER lengths, constructed strings and an unsorted attribute set, each of
// which would be a second encoding of the same token; so the path down to
// the one SignerInfo must be DER, its signedAttrs tagged [0] holding
// exactly the DER SET OF the signature covers, and its signature a
// primitive OCTET STRING of the bytes verified.
Result<void, OvexError> check_signer_info_encoding(std::string_view token_der, std::string_view signed_attrs,
                                                   std::string_view signature) {
  using detail::DerReader;
  using detail::kTagInteger;
  using detail::kTagSequence;
  constexpr std::uint8_t kTagOctetString = 0x04;
  constexpr std::uint8_t kTagOid = 0x06;
  constexpr std::uint8_t kTagSet = 0x31;
  constexpr std::uint8_t kTagContext0 = 0xa0;
  constexpr std::uint8_t kTagContext1 = 0xa1;
  const auto fail = [](const std::string& why) { return Err(rfc3161("token encoding: " + why)); };
  // Reads one element and turns the reader's plain text error into an OvexError, so that QV_TRY
  // can pass it on. The name given appears in the message when the element is absent or has
  // another tag.
  const auto step = [&](DerReader& r, std::uint8_t tag, std::string_view what) -> Result<detail::Tlv, OvexError> {
    auto tlv = r.expect(tag, what);
    if (!tlv) return Err(rfc3161("token encoding: " + tlv.error()));
    return std::move(tlv).value();
  };
  // Each reader below walks the content of an element that its parent returned. They are all views
  // into token_der, so nothing is copied.
  DerReader top(token_der);
  QV_TRY_ASSIGN(const detail::Tlv content_info, step(top, kTagSequence, "ContentInfo"));
  DerReader ci(content_info.content);
  QV_TRY(step(ci, kTagOid, "contentType"));
  QV_TRY_ASSIGN(const detail::Tlv explicit_content, step(ci, kTagContext0, "content"));
  DerReader ec(explicit_content.content);
  QV_TRY_ASSIGN(const detail::Tlv signed_data, step(ec, kTagSequence, "SignedData"));
  DerReader sd(signed_data.content);
  QV_TRY(step(sd, kTagInteger, "SignedData version"));
  QV_TRY(step(sd, kTagSet, "digestAlgorithms"));
  QV_TRY(step(sd, kTagSequence, "encapContentInfo"));
  // Both fields are optional and come in this order. peek_tag returns 0 at the end of the input,
  // so an absent field is passed over, and a missing signerInfos is then reported by its own step.
  if (sd.peek_tag() == kTagContext0) QV_TRY(step(sd, kTagContext0, "certificates"));
  if (sd.peek_tag() == kTagContext1) QV_TRY(step(sd, kTagContext1, "crls"));
  QV_TRY_ASSIGN(const detail::Tlv signer_infos, step(sd, kTagSet, "signerInfos"));
  DerReader sis(signer_infos.content);
  QV_TRY_ASSIGN(const detail::Tlv signer_info, step(sis, kTagSequence, "SignerInfo"));
  DerReader si(signer_info.content);
  QV_TRY(step(si, kTagInteger, "SignerInfo version"));
  // The signer identifier may be a SEQUENCE or a context-tagged key identifier, so no single tag
  // can be expected. Which signer it names is decided in signer_matches.
  if (auto sid = si.next(); !sid) return fail(sid.error());
  QV_TRY(step(si, kTagSequence, "digestAlgorithm"));
  QV_TRY_ASSIGN(const detail::Tlv attrs, step(si, kTagContext0, "signedAttrs"));
  QV_TRY(step(si, kTagSequence, "signatureAlgorithm"));
  QV_TRY_ASSIGN(const detail::Tlv sig, step(si, kTagOctetString, "signature"));
  // The set the signature covers differs from the [0] only in its tag.
  if (attrs.whole.size() != signed_attrs.size() || attrs.whole.substr(1) != signed_attrs.substr(1)) {
    return fail("signedAttrs are not in their DER form");
  }
  if (sig.content != signature) return fail("signature is not a primitive OCTET STRING");
  return {};
}

}  // namespace

Result<UtcDateTime, OvexError> verify_timestamp_token(std::string_view token_der, std::string_view payload_hash,
                                                      const UtcDateTime& issued_at, std::optional<std::uint64_t> nonce,
                                                      const TsaConfig& config) {
  // The test comes before any parsing, and with a pin present the remaining work is exactly that
  // of check_timestamp_token.
  if (!config.pinned_cert) {
    constexpr std::string_view kUntrusted = "no pinned TSA certificate: the timestamp's signer is not trusted";
    common::log::warn(kRfc3161Target, kUntrusted);
    return Err(rfc3161(std::string(kUntrusted)));
  }
  return check_timestamp_token(token_der, payload_hash, issued_at, nonce, config);
}

Result<UtcDateTime, OvexError> check_timestamp_token(std::string_view token_der, std::string_view payload_hash,
                                                     const UtcDateTime& issued_at, std::optional<std::uint64_t> nonce,
                                                     const TsaConfig& config) {
  // Errors left on this thread by earlier OpenSSL work would otherwise be reported as the reason
  // for a failure below.
  ERR_clear_error();
  const auto* p = reinterpret_cast<const unsigned char*>(token_der.data());
  Cms cms(d2i_CMS_ContentInfo(nullptr, &p, static_cast<long>(token_der.size())));
  if (!cms) return Err(rfc3161("decode token ContentInfo: " + openssl_reason()));
  // The decoder moves p past the structure it read, so any position but the end means that extra
  // bytes follow the token.
  if (p != reinterpret_cast<const unsigned char*>(token_der.data() + token_der.size())) {
    return Err(rfc3161("decode token ContentInfo: trailing data"));
  }
  const ASN1_OBJECT* content_type = CMS_get0_type(cms.get());
  if (OBJ_obj2nid(content_type) != NID_pkcs7_signed) {
    return Err(rfc3161("token contentType is not id-signedData: " + dotted(content_type)));
  }
  const ASN1_OBJECT* econtent_type = CMS_get0_eContentType(cms.get());
  if (OBJ_obj2nid(econtent_type) != NID_id_smime_ct_TSTInfo) {
    return Err(rfc3161("SignedData eContentType is not id-ct-TSTInfo: " + dotted(econtent_type)));
  }
  ASN1_OCTET_STRING** econtent = CMS_get0_content(cms.get());
  // A detached signature leaves the content pointer null. The time and the imprint are inside that
  // content, so there would be nothing to check.
  if (econtent == nullptr || *econtent == nullptr) return Err(rfc3161("SignedData carries no eContent"));
  // The same view is decoded here and hashed further down, so the fields being checked come from
  // the bytes that the message-digest attribute covers.
  const std::string_view econtent_bytes = view(*econtent);
  const auto* q = reinterpret_cast<const unsigned char*>(econtent_bytes.data());
  TstInfo tst(d2i_TS_TST_INFO(nullptr, &q, static_cast<long>(econtent_bytes.size())));
  if (!tst) return Err(rfc3161("decode TSTInfo: " + openssl_reason()));

  TS_MSG_IMPRINT* imprint = TS_TST_INFO_get_msg_imprint(tst.get());
  const ASN1_OBJECT* hash_alg = nullptr;
  X509_ALGOR_get0(&hash_alg, nullptr, nullptr, TS_MSG_IMPRINT_get_algo(imprint));
  if (OBJ_obj2nid(hash_alg) != NID_sha256) {
    return Err(rfc3161("token messageImprint hash algorithm is not SHA-256: " + dotted(hash_alg)));
  }
  const std::string_view hashed = view(TS_MSG_IMPRINT_get_msg(imprint));
  // Both sizes are tested first because the comparison reads 32 bytes from each side, whatever
  // their real length.
  if (hashed.size() != 32 || payload_hash.size() != 32 ||
      CRYPTO_memcmp(hashed.data(), payload_hash.data(), 32) != 0) {
    return Err(rfc3161("token messageImprint does not match the block payload_hash"));
  }

  std::tm tm{};
  // A time that cannot be read is not reported at once: it skips the range checks, leaves gen_time
  // empty and fails at the test after it.
  const bool gen_time_read = ASN1_TIME_to_tm(TS_TST_INFO_get_time(tst.get()), &tm) == 1;
  ERR_clear_error();
  std::int64_t gen_secs = 0;
  if (gen_time_read) {
    // tm counts years from 1900 and months from 0, while days_from_civil expects the full year and
    // months from 1.
    gen_secs = days_from_civil(std::int64_t{tm.tm_year} + 1900, static_cast<unsigned>(tm.tm_mon + 1),
                               static_cast<unsigned>(tm.tm_mday)) *
                   86400 +
               tm.tm_hour * 3600 + tm.tm_min * 60 + tm.tm_sec;
    if (gen_secs < 0) return Err(rfc3161("token genTime is out of representable range"));
    const std::int64_t issued_secs = issued_at.seconds;
    // Subtracting the smaller from the larger keeps the unsigned difference from wrapping. A token
    // at 1000 against an issue time of 1030 gives 30, which passes a tolerance of 30 and fails one
    // of 29.
    const std::uint64_t diff = gen_secs >= issued_secs ? static_cast<std::uint64_t>(gen_secs - issued_secs)
                                                       : static_cast<std::uint64_t>(issued_secs - gen_secs);
    if (diff > config.gen_time_tolerance_secs) {
      return Err(rfc3161("token genTime (" + std::to_string(gen_secs) + ") differs from issued_at (" +
                         std::to_string(issued_secs) + ") by " + std::to_string(diff) + "s, exceeding tolerance " +
                         std::to_string(config.gen_time_tolerance_secs) + "s"));
    }
  }
  const auto gen_time = gen_time_read ? UtcDateTime::from_civil(std::int64_t{tm.tm_year} + 1900,
                                                                static_cast<unsigned>(tm.tm_mon + 1),
                                                                static_cast<unsigned>(tm.tm_mday),
                                                                static_cast<unsigned>(tm.tm_hour),
                                                                static_cast<unsigned>(tm.tm_min),
                                                                static_cast<unsigned>(tm.tm_sec))
                                      : std::nullopt;
  if (!gen_time) return Err(rfc3161("token genTime is not a valid timestamp"));

  // Without a requested nonce, one that the token carries is ignored.
  if (nonce) {
    const ASN1_INTEGER* echoed = TS_TST_INFO_get_nonce(tst.get());
    std::uint64_t value = 0;
    // The conversion fails for a negative value or one wider than 64 bits, so such a nonce counts
    // as unequal instead of being cut down to a value that might match.
    const bool equal = echoed != nullptr && ASN1_INTEGER_get_uint64(&value, echoed) == 1 && value == *nonce;
    ERR_clear_error();
    if (!equal) {
      std::string shown = "None";
      if (echoed != nullptr) {
        // Goes through a big number so that the message can show a nonce of any width. Both free
        // calls accept null, so a failed conversion needs no separate path and shows a question
        // mark.
        BIGNUM* bn = ASN1_INTEGER_to_BN(echoed, nullptr);
        char* dec = bn != nullptr ? BN_bn2dec(bn) : nullptr;
        shown = "Some(" + std::string(dec != nullptr ? dec : "?") + ")";
        OPENSSL_free(dec);
        BN_free(bn);
      }
      return Err(rfc3161("token nonce " + shown + " does not echo the request nonce " + std::to_string(*nonce)));
    }
  }

  STACK_OF(CMS_SignerInfo)* signers = CMS_get0_SignerInfos(cms.get());
  const int signer_count = signers != nullptr ? sk_CMS_SignerInfo_num(signers) : 0;
  if (signer_count <= 0) return Err(rfc3161("token has no SignerInfo"));
  if (signer_count > 1) return Err(rfc3161("token has multiple SignerInfos (expected exactly one)"));
  CMS_SignerInfo* si = sk_CMS_SignerInfo_value(signers, 0);

  // These two own whatever certificate is chosen and cert only borrows it, so they must stay in
  // scope until the signature has been checked.
  Cert pinned;
  CertStack embedded;
  X509* cert = nullptr;
  if (config.pinned_cert) {
    const auto* c = reinterpret_cast<const unsigned char*>(config.pinned_cert->data());
    pinned.reset(d2i_X509(nullptr, &c, static_cast<long>(config.pinned_cert->size())));
    if (!pinned) return Err(rfc3161("decode pinned TSA certificate: " + openssl_reason()));
    // With a pin, the certificates embedded in the token are not consulted, even if one of them
    // matches the SignerInfo.
    if (!signer_matches(si, pinned.get())) {
      return Err(rfc3161("pinned TSA certificate does not match the token's SignerInfo"));
    }
    cert = pinned.get();
  } else {
    embedded.certs = CMS_get1_certs(cms.get());
    if (embedded.certs == nullptr || sk_X509_num(embedded.certs) == 0) {
      return Err(rfc3161("token embeds no certificates and no certificate was pinned"));
    }
    // Stops at the first match, so a later certificate with the same identifier is not tried even
    // if the chosen one fails the checks that follow.
    for (int i = 0; i < sk_X509_num(embedded.certs) && cert == nullptr; ++i) {
      X509* candidate = sk_X509_value(embedded.certs, i);
      if (signer_matches(si, candidate)) cert = candidate;
    }
    if (cert == nullptr) return Err(rfc3161("no embedded certificate matches the token's SignerInfo identifier"));
  }

  QV_TRY(check_eku(cert));

  // A negative count means the attribute set is absent. An empty set passes this test and fails at
  // the content-type lookup below.
  if (CMS_signed_get_attr_count(si) < 0) {
    return Err(rfc3161("SignerInfo has no signedAttrs (unsupported direct-signature token)"));
  }
  // The type outside the attributes is not covered by the signature, so the signed copy must name
  // TSTInfo as well.
  QV_TRY_ASSIGN(ASN1_TYPE * content_type_value, signed_attribute(si, NID_pkcs9_contentType));
  if (ASN1_TYPE_get(content_type_value) != V_ASN1_OBJECT) {
    return Err(rfc3161("decode content-type attribute: " + type_mismatch(content_type_value, "OBJECT IDENTIFIER")));
  }
  const ASN1_OBJECT* attr_type = content_type_value->value.object;
  if (OBJ_obj2nid(attr_type) != NID_id_smime_ct_TSTInfo) {
    return Err(rfc3161("signedAttrs content-type is not id-ct-TSTInfo: " + dotted(attr_type)));
  }
  QV_TRY_ASSIGN(ASN1_TYPE * digest_value, signed_attribute(si, NID_pkcs9_messageDigest));
  if (ASN1_TYPE_get(digest_value) != V_ASN1_OCTET_STRING) {
    return Err(rfc3161("decode message-digest attribute: " + type_mismatch(digest_value, "OCTET STRING")));
  }
  X509_ALGOR* digest_alg = nullptr;
  X509_ALGOR* signature_alg = nullptr;
  // The two null arguments skip the key and certificate outputs. Both algorithm pointers remain
  // owned by the SignerInfo.
  CMS_SignerInfo_get0_algs(si, nullptr, nullptr, &digest_alg, &signature_alg);
  const ASN1_OBJECT* digest_obj = nullptr;
  X509_ALGOR_get0(&digest_obj, nullptr, nullptr, digest_alg);
  const EVP_MD* md = digest_by_nid(OBJ_obj2nid(digest_obj));
  if (md == nullptr) return Err(rfc3161("unsupported message-digest algorithm: " + dotted(digest_obj)));
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int digest_len = 0;
  if (EVP_Digest(econtent_bytes.data(), econtent_bytes.size(), digest, &digest_len, md, nullptr) != 1) {
    return Err(rfc3161("unsupported message-digest algorithm: " + dotted(digest_obj)));
  }
  const std::string_view expected = view(digest_value->value.octet_string);
  // This ties the content to the signature: without it, a valid signature over the attributes
  // would say nothing about the time or the imprint read above. The length is compared first so
  // that the byte comparison stays within both buffers.
  if (expected.size() != digest_len || CRYPTO_memcmp(expected.data(), digest, digest_len) != 0) {
    return Err(rfc3161("signedAttrs message-digest does not match the token eContent"));
  }
  // This string serves as the reference for the encoding check and as the message for the
  // signature check, so both steps judge the same bytes.
  QV_TRY_ASSIGN(const std::string signed_attrs, signed_attributes_der(si));
  QV_TRY(check_signer_info_encoding(token_der, signed_attrs, view(CMS_SignerInfo_get0_signature(si))));

  QV_TRY(check_signature(si, cert, digest_alg, signature_alg, signed_attrs));
  // gen_time was tested for a value right after it was built, so the dereference holds, and the
  // time is released only once the signature has verified.
  return *gen_time;
}

}  // namespace quorvel::ovex::timestamp
