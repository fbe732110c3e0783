/*
 * Builds and checks signed tokens: three base64url parts joined by dots, the signature covering
 * the first two as written. decode parses a token, settles the algorithm against the accepted list
 * and the key's family, has a CryptoProvider verify the signature and only then judges the claims;
 * encode goes the other way. Keys are made from a secret, PEM text or raw public numbers, and a
 * provider reads them through their Data. A provider slot is filled once for good, and first use
 * fills an empty one with the OpenSSL provider, so another provider has to be installed before
 * that.
 */
#include "auth/jwt.hpp"

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <iostream>
#include <mutex>
#include <thread>
#include <unordered_set>

#include "common/ed25519.hpp"
#include "common/hash.hpp"
#include "common/hmac.hpp"
#include "core/value/json.hpp"
#include "core/value/json_record.hpp"

namespace quorvel::auth::jwt {
namespace json = core::json;

// The material behind a Key. The family decides which part is filled: Hmac keys carry secret and
// leave pkey empty, the other families do the reverse. The key builders below finish these members
// before handing the Key out; after that only the cached mac and its digest change, under mac_mu.
struct Key::Data {
  Family family = Family::Hmac;
  std::string secret;  // Hmac only
  std::shared_ptr<EVP_PKEY> pkey;  // OpenSSL clears private key numbers when it frees them
  // True for Hmac keys, whose one secret both signs and verifies, and for PEM text that held a
  // private key. Keys built from RSA or EC components leave it false, and sign refuses them.
  bool has_private = false;
  // Hmac only: the secret keyed once, for the key's next tag of the same
  // digest. Whoever holds the lock uses it; a caller finding it busy keys a
  // context of its own rather than wait. Freed (and wiped) with the key.
  mutable std::mutex mac_mu;
  // Empty until the key's first tag. mac_digest says which digest it was keyed for and means
  // nothing while this is empty.
  mutable std::optional<common::Hmac> mac;
  mutable common::HmacDigest mac_digest = common::HmacDigest::Sha256;

  Data() = default;
  // The destructor wipes the secret of this object only, so a copied Data would be a second place
  // holding key material.
  Data(const Data&) = delete;
  Data& operator=(const Data&) = delete;
  // The HMAC secret is key material: no copy of it outlives the key.
  ~Data() { OPENSSL_cleanse(secret.data(), secret.size()); }
};

namespace {

using Kind = JwtError::Kind;

JwtError error(Kind kind, std::string message) { return JwtError(kind, std::move(message)); }

// The last OpenSSL error text, or `fallback`; clears the error queue.
std::string openssl_error(std::string_view fallback) {
  // ERR_get_error takes the earliest entry of this thread's queue. The remaining entries are
  // dropped so that a later failure does not report them as its own.
  const unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) return std::string(fallback);
  std::array<char, 256> buf{};
  ERR_error_string_n(code, buf.data(), buf.size());
  return buf.data();
}

// What OpenSSL needs to know about one algorithm. md is null for EdDSA, because Ed25519 does its
// own hashing. ec_half is 0 where the signature is used just as OpenSSL produces it; for ES256 it
// is 32, which makes a 64-byte signature in the token.
struct AlgParams {
  Key::Family family;
  const EVP_MD* (*md)();
  std::size_t ec_half;  // byte length of r and s for ES*
  bool pss = false;      // RSA-PSS padding (PS*) rather than PKCS#1 v1.5
};

AlgParams params_of(Algorithm alg) {
  switch (alg) {
    case Algorithm::HS256: return {Key::Family::Hmac, EVP_sha256, 0};
    case Algorithm::HS384: return {Key::Family::Hmac, EVP_sha384, 0};
    case Algorithm::HS512: return {Key::Family::Hmac, EVP_sha512, 0};
    case Algorithm::RS256: return {Key::Family::Rsa, EVP_sha256, 0};
    case Algorithm::RS384: return {Key::Family::Rsa, EVP_sha384, 0};
    case Algorithm::RS512: return {Key::Family::Rsa, EVP_sha512, 0};
    case Algorithm::ES256: return {Key::Family::EcP256, EVP_sha256, 32};
    case Algorithm::ES384: return {Key::Family::EcP384, EVP_sha384, 48};
    case Algorithm::EdDSA: return {Key::Family::Ed25519, nullptr, 0};
    case Algorithm::PS256: return {Key::Family::Rsa, EVP_sha256, 0, true};
    case Algorithm::PS384: return {Key::Family::Rsa, EVP_sha384, 0, true};
    case Algorithm::PS512: return {Key::Family::Rsa, EVP_sha512, 0, true};
  }
  // Reached only by a value that is none of the enumerators. The switch has no default, so a
  // compiler can warn when a new algorithm is not handled.
  return {Key::Family::Hmac, EVP_sha256, 0};
}

// --- base64url without padding -------------------------------------------

std::string b64url_encode(std::string_view bytes) { return common::base64url_encode(bytes); }

std::optional<std::string> b64url_decode(std::string_view text) { return base64url_decode(text); }

// --- OpenSSL signing -------------------------------------------------------

using MdCtx = std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)>;

// PS* sets PSS padding with a digest-length salt on the context that
// Digest{Sign,Verify}Init handed out; PKCS#1 v1.5 is OpenSSL's default.
bool set_padding(const AlgParams& params, EVP_PKEY_CTX* pctx) {
  // pctx belongs to the digest context, so it is not freed here. The fixed salt length matters
  // when verifying too: a PS256 signature made with a salt of other than 32 bytes does not verify.
  if (!params.pss) return true;
  return EVP_PKEY_CTX_set_rsa_padding(pctx, RSA_PKCS1_PSS_PADDING) == 1 &&
         EVP_PKEY_CTX_set_rsa_pss_saltlen(pctx, RSA_PSS_SALTLEN_DIGEST) == 1;
}
using EcSig = std::unique_ptr<ECDSA_SIG, decltype(&ECDSA_SIG_free)>;

// Both callers test for the Hmac family first, so among the known algorithms the default stands
// for HS256 alone.
common::HmacDigest hmac_digest(Algorithm alg) {
  switch (alg) {
    case Algorithm::HS384: return common::HmacDigest::Sha384;
    case Algorithm::HS512: return common::HmacDigest::Sha512;
    default: return common::HmacDigest::Sha256;
  }
}

// The cached context serves one message after another, so this relies on tag() starting afresh on
// each call.
std::string tag_text(common::Hmac& mac, std::string_view message) {
  const auto tag = mac.tag(message);
  return std::string(reinterpret_cast<const char*>(tag.data()), tag.size());
}

std::string hmac(Algorithm alg, const Key::Data& key, std::string_view message) {
  const common::HmacDigest digest = hmac_digest(alg);
  if (std::unique_lock lock(key.mac_mu, std::try_to_lock); lock.owns_lock()) {
    // A key first used for HS256 and then for HS512 is keyed again at the change. Without the
    // digest test the second tag would come from the first digest.
    if (!key.mac || key.mac_digest != digest) {
      key.mac.emplace(digest, key.secret);
      key.mac_digest = digest;
    }
    return tag_text(*key.mac, message);
  }
  // Reached when another thread holds the lock. Reading secret without the lock works because it
  // does not change once the key is built, and the tag is the same on either path.
  common::Hmac mac(digest, key.secret);
  return tag_text(mac, message);
}

// DER ECDSA signature -> fixed-width r||s.
Result<std::string, JwtError> der_to_raw(std::string_view der, std::size_t half) {
  // d2i_ECDSA_SIG advances the pointer it is given, so it gets a local one.
  const auto* p = reinterpret_cast<const unsigned char*>(der.data());
  EcSig sig(d2i_ECDSA_SIG(nullptr, &p, static_cast<long>(der.size())), &ECDSA_SIG_free);
  if (!sig) return Err(error(Kind::Crypto, openssl_error("malformed ECDSA signature")));
  const BIGNUM* r = nullptr;
  const BIGNUM* s = nullptr;
  // r and s are borrowed from sig and stay valid only as long as it lives.
  ECDSA_SIG_get0(sig.get(), &r, &s);
  std::string raw(2 * half, '\0');
  auto* out = reinterpret_cast<unsigned char*>(raw.data());
  // DER drops leading zero bytes while the token form needs fixed widths, so each number is padded
  // on the left: for ES256 an r of 31 bytes is written as one zero byte and those 31. BN_bn2binpad
  // returns -1 when a number needs more than half bytes.
  if (BN_bn2binpad(r, out, static_cast<int>(half)) < 0 || BN_bn2binpad(s, out + half, static_cast<int>(half)) < 0) {
    return Err(error(Kind::Crypto, "ECDSA signature does not fit the curve"));
  }
  return raw;
}

// r||s -> DER, or nullopt when the width is wrong.
std::optional<std::string> raw_to_der(std::string_view raw, std::size_t half) {
  // For ES256 only 64 bytes pass. verify turns the nullopt into a signature that does not match,
  // not into an error.
  if (raw.size() != 2 * half) return std::nullopt;
  EcSig sig(ECDSA_SIG_new(), &ECDSA_SIG_free);
  if (!sig) return std::nullopt;
  const auto* in = reinterpret_cast<const unsigned char*>(raw.data());
  BIGNUM* r = BN_bin2bn(in, static_cast<int>(half), nullptr);
  BIGNUM* s = BN_bin2bn(in + half, static_cast<int>(half), nullptr);
  // ECDSA_SIG_set0 takes over r and s only when it succeeds. On failure both still belong to this
  // function and are freed here; BN_free accepts null, so it does not matter which of the two is
  // missing.
  if (r == nullptr || s == nullptr || ECDSA_SIG_set0(sig.get(), r, s) != 1) {
    BN_free(r);
    BN_free(s);
    return std::nullopt;
  }
  // With a null pointer i2d_ECDSA_SIG allocates the buffer itself, which is why OPENSSL_free has
  // to release it.
  unsigned char* der = nullptr;
  const int len = i2d_ECDSA_SIG(sig.get(), &der);
  if (len <= 0) return std::nullopt;
  std::string out(reinterpret_cast<const char*>(der), static_cast<std::size_t>(len));
  OPENSSL_free(der);
  return out;
}

// The provider built on OpenSSL. It has no members and makes its own digest context for each
// public-key operation, so one shared object can serve many threads; what calls do share is the
// HMAC context cached in a key, which hmac() guards.
class OpenSslProvider final : public CryptoProvider {
 public:
  // Returns the signature bytes in the form a token carries, before base64url: the tag for HS*,
  // r||s for ES*, and OpenSSL's own output for RSA and Ed25519.
  Result<std::string, JwtError> sign(Algorithm alg, const Key& key, std::string_view message) const override {
    const AlgParams params = params_of(alg);
    // The family test keeps an RSA or EC key from reaching the HMAC branch, and it is what lets
    // the code below count on pkey being set.
    if (!key.fits(alg)) return Err(error(Kind::InvalidAlgorithm, "key does not fit algorithm " + std::string(algorithm_name(alg))));
    const Key::Data& k = key.data();
    if (params.family == Key::Family::Hmac) return hmac(alg, k, message);
    if (!k.has_private) return Err(error(Kind::InvalidKey, "a public key cannot sign"));

    MdCtx ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    EVP_PKEY_CTX* pctx = nullptr;
    // Ed25519 takes no digest and works only on a whole message, so the message goes to the
    // one-shot EVP_DigestSign and not through updates.
    if (!ctx || EVP_DigestSignInit(ctx.get(), &pctx, params.md ? params.md() : nullptr, nullptr, k.pkey.get()) != 1 ||
        !set_padding(params, pctx)) {
      return Err(error(Kind::Crypto, openssl_error("signing setup failed")));
    }
    const auto* data = reinterpret_cast<const unsigned char*>(message.data());
    std::size_t len = 0;
    // A null output buffer asks only for the largest possible length. The second call signs and
    // sets len to the bytes written, which for a DER ECDSA signature can be fewer, hence the
    // resize before the conversion.
    if (EVP_DigestSign(ctx.get(), nullptr, &len, data, message.size()) != 1) {
      return Err(error(Kind::Crypto, openssl_error("signing failed")));
    }
    std::string sig(len, '\0');
    if (EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(sig.data()), &len, data, message.size()) != 1) {
      return Err(error(Kind::Crypto, openssl_error("signing failed")));
    }
    sig.resize(len);
    if (params.ec_half != 0) return der_to_raw(sig, params.ec_half);
    return sig;
  }

  // Keeps two outcomes apart: false means the signature does not match, a wrong length included,
  // while an Err means the check could not be carried out. decode reports the first as
  // InvalidSignature and passes the second on unchanged.
  Result<bool, JwtError> verify(Algorithm alg, const Key& key, std::string_view message,
                                std::string_view signature) const override {
    const AlgParams params = params_of(alg);
    if (!key.fits(alg)) return Err(error(Kind::InvalidAlgorithm, "key does not fit algorithm " + std::string(algorithm_name(alg))));
    const Key::Data& k = key.data();
    if (params.family == Key::Family::Hmac) {
      const std::string expected = hmac(alg, k, message);
      // The sizes are compared first because CRYPTO_memcmp reads expected.size() bytes from both
      // sides. It does not stop at the first difference, so the time taken does not show how much
      // of a guessed tag was right.
      return expected.size() == signature.size() &&
             CRYPTO_memcmp(expected.data(), signature.data(), expected.size()) == 0;
    }
    if (params.family == Key::Family::Ed25519) {
      // OpenSSL accepts small-order keys (a forgery with the identity key
      // verifies for any claims), so the verdict is the strict verifier's.
      common::ed25519::PublicKey pub{};
      std::size_t len = pub.size();
      // len goes in as the buffer size and comes back as the bytes written, so a key of any other
      // length is refused rather than used half filled.
      if (EVP_PKEY_get_raw_public_key(k.pkey.get(), pub.data(), &len) != 1 || len != pub.size()) {
        ERR_clear_error();
        return Err(error(Kind::Crypto, "verification setup failed: no raw Ed25519 public key"));
      }
      // An Ed25519 signature is 64 bytes. The test also has to precede the copy, which writes as
      // many bytes as the signature has.
      if (signature.size() != 64) return false;
      common::ed25519::SignatureBytes raw{};
      std::copy(signature.begin(), signature.end(), reinterpret_cast<char*>(raw.data()));
      return static_cast<bool>(common::ed25519::verify_strict(pub, raw, message));
    }
    // OpenSSL expects ECDSA signatures in DER, so for ES* this copy is replaced by the converted
    // form; RSA signatures go in as they came.
    std::string sig(signature);
    if (params.ec_half != 0) {
      auto der = raw_to_der(signature, params.ec_half);
      if (!der) return false;
      sig = std::move(*der);
    }
    MdCtx ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    EVP_PKEY_CTX* pctx = nullptr;
    if (!ctx || EVP_DigestVerifyInit(ctx.get(), &pctx, params.md ? params.md() : nullptr, nullptr, k.pkey.get()) != 1 ||
        !set_padding(params, pctx)) {
      return Err(error(Kind::Crypto, openssl_error("verification setup failed")));
    }
    // EVP_DigestVerify gives 1 for a match, 0 for a mismatch and other values for further
    // failures, such as a signature it cannot parse. Everything but 1 reads as false.
    const int rc = EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(sig.data()), sig.size(),
                                    reinterpret_cast<const unsigned char*>(message.data()), message.size());
    ERR_clear_error();  // a bad signature leaves an error behind
    return rc == 1;
  }
};

// Protects nothing: the probe token never leaves the probe.
constexpr std::string_view kProbeKey = "quorvel-jwt-provider-probe-key-1";
// HS256 calls for a key at least as long as its 32-byte digest. A shorter probe key could make a
// strict provider fail the probe for the wrong reason.
static_assert(kProbeKey.size() == 32);

// Token dates count seconds since 1970, so this has to be the system clock; a steady clock has no
// fixed starting point to compare with.
std::uint64_t now_seconds() {
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(now).count());
}

// A numeric date claim; nullopt when it is not a non-negative number.
std::optional<std::uint64_t> numeric_date(const core::Value& v) {
  // Zero is accepted, a negative number is not. Text such as "1000" is neither an integer nor a
  // float value and ends in the last return.
  if (const auto* i = v.as_integer()) return *i < 0 ? std::nullopt : std::optional<std::uint64_t>(*i);
  if (const auto* d = v.as_float()) {
    if (!std::isfinite(*d) || *d < 0) return std::nullopt;
    // As a double the literal is 2^64, the first value that no longer fits. Converting it or
    // anything larger would be undefined, so it becomes UINT64_MAX. Below that the fraction is cut
    // off: 1000.9 reads as 1000.
    return *d >= 18446744073709551615.0 ? UINT64_MAX : static_cast<std::uint64_t>(*d);
  }
  return std::nullopt;
}

bool contains(const std::vector<std::string>& list, std::string_view s) {
  for (const auto& x : list) {
    if (x == s) return true;
  }
  return false;
}

// Called by decode after the signature has been verified. The first failing check decides the
// error. An absent exp or nbf passes unless required_claims names it, whereas iss, aud and sub
// have to be present as soon as the validation sets an expected value for them.
Result<void, JwtError> check_claims(const core::ValueMap& claims, const Validation& v) {
  for (const auto& name : v.required_claims) {
    if (!claims.contains(name)) {
      return Err(error(Kind::MissingRequiredClaim, "missing required claim: " + name));
    }
  }
  // Read once, so that exp and nbf are judged against the same instant. A caller can fix the time
  // through v.now.
  const std::uint64_t now = v.now ? *v.now : now_seconds();
  if (v.validate_exp) {
    if (const core::Value* exp = claims.get("exp")) {
      auto at = numeric_date(*exp);
      if (!at) return Err(error(Kind::InvalidClaims, "claim `exp` is not a numeric date"));
      // The order test comes first because the subtraction is unsigned and would wrap. With exp
      // 1000 and a leeway of 60 the token still passes at 1060 and is expired at 1061.
      if (*at < now && now - *at > v.leeway) return Err(error(Kind::ExpiredSignature, "token expired"));
    }
  }
  if (v.validate_nbf) {
    if (const core::Value* nbf = claims.get("nbf")) {
      auto at = numeric_date(*nbf);
      if (!at) return Err(error(Kind::InvalidClaims, "claim `nbf` is not a numeric date"));
      // The mirror of the exp test: with nbf 1000 and a leeway of 60 the token passes from 940 on.
      // Comparing the difference avoids adding the leeway to a date near UINT64_MAX, which could
      // overflow.
      if (*at > now && *at - now > v.leeway) return Err(error(Kind::ImmatureSignature, "token not yet valid"));
    }
  }
  // An issuer list that is set but empty refuses every token, unlike no list at all, which skips
  // the check.
  if (v.issuers) {
    const core::Value* iss = claims.get("iss");
    const auto* text = iss ? iss->as_string() : nullptr;
    if (text == nullptr || !contains(*v.issuers, text->view())) return Err(error(Kind::InvalidIssuer, "invalid issuer"));
  }
  // Applies only when no audiences are configured: refuse_audience then turns down a token that
  // carries any aud, even null. With the flag off, aud is not looked at.
  if (!v.audiences && v.refuse_audience && claims.contains("aud")) {
    return Err(error(Kind::InvalidAudience, "invalid audience"));
  }
  // aud may be one text or a list, and one match is enough: ["a","b"] passes when "b" is accepted.
  // List items that are not texts are skipped, not refused.
  if (v.audiences) {
    const core::Value* aud = claims.get("aud");
    bool ok = false;
    if (aud != nullptr) {
      if (const auto* text = aud->as_string()) ok = contains(*v.audiences, text->view());
      if (const auto* list = aud->as_array()) {
        for (const auto& item : *list) {
          if (const auto* t = item.as_string(); t != nullptr && contains(*v.audiences, t->view())) ok = true;
        }
      }
    }
    if (!ok) return Err(error(Kind::InvalidAudience, "invalid audience"));
  }
  if (v.subject) {
    const core::Value* sub = claims.get("sub");
    const auto* text = sub ? sub->as_string() : nullptr;
    if (text == nullptr || text->view() != *v.subject) return Err(error(Kind::InvalidSubject, "invalid subject"));
  }
  return {};
}

// --- token parts -------------------------------------------------------------

// A header or claims object whose every member appears once. The plain map
// reader keeps the last of two equal keys, so {"alg":"none","alg":"HS256"}
// would read differently here than in a checker that keeps the first.
Result<core::ValueMap, json::Error> read_members(std::string_view text) {
  json::Reader r(text);
  // The found value is token content, so the error names only its absence.
  if (r.peek() != json::Reader::Token::ObjectStart) return Err(r.error("invalid type: expected a JSON object"));
  QV_TRY(r.begin_object());
  std::vector<core::ValueMap::Entry> entries;
  std::unordered_set<std::string> seen;
  for (;;) {
    QV_TRY_ASSIGN(std::optional<std::string> key, r.next_key());
    if (!key) break;
    // A repeated key is refused before its value is read. This set covers the members of the
    // outermost object only; nested objects are left to read_value.
    if (!seen.insert(*key).second) return Err(json::duplicate_field(r, r.offset(), *key));
    QV_TRY_ASSIGN(core::Value value, r.read_value());
    entries.emplace_back(core::SharedText(*key), std::move(value));
  }
  QV_TRY(r.finish());
  return core::ValueMap::from_entries(std::move(entries));
}

// --- claims record -----------------------------------------------------------

using JsonResult = Result<void, json::Error>;

// Reads a member that may be null, which gives the same empty optional as an absent member. The
// value is built aside and moved in at the end, so a failed read leaves out as it was.
template <class T, class ReadSome>
JsonResult read_nullable(json::Reader& r, std::optional<T>& out, ReadSome&& read_some) {
  if (r.peek() == json::Reader::Token::Null) {
    out.reset();
    return r.skip_value();
  }
  T value{};
  QV_TRY(read_some(value));
  out = std::move(value);
  return {};
}

// Appends, so texts read before a failing element remain in out. read_nullable hands in a scratch
// list and drops it on failure.
JsonResult read_strings(json::Reader& r, std::vector<std::string>& out) {
  return json::read_sequence(r, [&]() -> JsonResult {
    QV_TRY_ASSIGN(std::string s, r.read_string());
    out.push_back(std::move(s));
    return {};
  });
}

JsonResult read_claims(json::Reader& r, JwtClaims& c) {
  // The positions tie together the seen flags, the cases of the switch and the required indexes 0,
  // 4 and 5. Adding or moving a name means changing all of them.
  static constexpr std::array<std::string_view, 8> kFields = {"sub", "role", "permissions", "tenant_id",
                                                              "exp", "iat",  "iss",         "aud"};
  if (r.peek() != json::Reader::Token::ObjectStart) return Err(r.invalid_type("struct JwtClaims"));
  QV_TRY(r.begin_object());
  std::array<bool, kFields.size()> seen{};
  for (;;) {
    QV_TRY_ASSIGN(std::optional<std::string> key, r.next_key());
    if (!key) break;
    std::size_t i = 0;
    while (i < kFields.size() && kFields[i] != *key) ++i;
    // An unknown name is kept in extra instead of being refused. insert reports a name already
    // there, which gives extra members the same rule against repeats that seen gives the known
    // ones.
    if (i == kFields.size()) {
      QV_TRY_ASSIGN(core::Value value, r.read_value());
      if (!c.extra.insert(*key, std::move(value))) return Err(json::duplicate_field(r, r.offset(), *key));
      continue;
    }
    if (seen[i]) return Err(json::duplicate_field(r, r.offset(), kFields[i]));
    seen[i] = true;
    auto read_text = [&](std::string& s) { return json::read_string_into(r, s); };
    auto read_list = [&](std::vector<std::string>& l) { return read_strings(r, l); };
    switch (i) {
      // sub is read directly and not through read_nullable, so null does not count as leaving it
      // out. The same goes for exp and iat below.
      case 0: QV_TRY(json::read_string_into(r, c.sub)); break;
      case 1: QV_TRY(read_nullable(r, c.role, read_text)); break;
      case 2: QV_TRY(read_nullable(r, c.permissions, read_list)); break;
      case 3: QV_TRY(read_nullable(r, c.tenant_id, read_text)); break;
      case 4: { QV_TRY_ASSIGN(std::uint64_t v, json::read_u64(r)); c.exp = v; break; }
      case 5: { QV_TRY_ASSIGN(std::uint64_t v, json::read_u64(r)); c.iat = v; break; }
      case 6: QV_TRY(read_nullable(r, c.iss, read_text)); break;
      // Index 7, aud, is the only one left for the default. It is read as a list of texts, while
      // check_claims takes a single text as well.
      default: QV_TRY(read_nullable(r, c.aud, read_list)); break;
    }
  }
  // sub, exp and iat must have appeared; the first one missing, in that order, is named in the
  // error. The other five may be absent.
  for (const std::size_t required : {0, 4, 5}) {
    if (!seen[required]) return Err(r.error(json::missing_field(kFields[required])));
  }
  return {};
}

// Decides on the comma from the length: more than one character means something already follows
// the opening brace. This works only when out began as exactly "{" for the object being written.
void write_member(std::string& out, std::string_view name) {
  if (out.size() > 1) out.push_back(',');
  json::write_string(out, name);
  out.push_back(':');
}

void write_strings(std::string& out, const std::vector<std::string>& list) {
  out.push_back('[');
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (i > 0) out.push_back(',');
    json::write_string(out, list[i]);
  }
  out.push_back(']');
}

}  // namespace

// The one table of algorithm names. Headers are written from it and parse_algorithm searches it,
// so writing and reading cannot disagree.
std::string_view algorithm_name(Algorithm alg) noexcept {
  switch (alg) {
    case Algorithm::HS256: return "HS256";
    case Algorithm::HS384: return "HS384";
    case Algorithm::HS512: return "HS512";
    case Algorithm::RS256: return "RS256";
    case Algorithm::RS384: return "RS384";
    case Algorithm::RS512: return "RS512";
    case Algorithm::ES256: return "ES256";
    case Algorithm::ES384: return "ES384";
    case Algorithm::EdDSA: return "EdDSA";
    case Algorithm::PS256: return "PS256";
    case Algorithm::PS384: return "PS384";
    case Algorithm::PS512: return "PS512";
  }
  return "HS256";
}

// The match is exact and case-sensitive: "none" and "hs256" both give nullopt. A new enumerator
// has to be added to this list too, or tokens naming it are refused as unknown.
std::optional<Algorithm> parse_algorithm(std::string_view name) noexcept {
  for (const Algorithm a : {Algorithm::HS256, Algorithm::HS384, Algorithm::HS512, Algorithm::RS256, Algorithm::RS384,
                            Algorithm::RS512, Algorithm::ES256, Algorithm::ES384, Algorithm::EdDSA, Algorithm::PS256,
                            Algorithm::PS384, Algorithm::PS512}) {
    if (algorithm_name(a) == name) return a;
  }
  return std::nullopt;
}

// --- keys --------------------------------------------------------------------

Key Key::hmac(std::string_view secret) {
  // The secret's bytes are taken as they stand. A secret handed round as base64 has to be decoded
  // by the caller first.
  auto data = std::make_shared<Data>();
  data->family = Family::Hmac;
  data->secret.assign(secret);
  data->has_private = true;
  return Key(std::move(data));
}

// Tries the text as a private key and then as a public one, and takes the family from the key
// itself. The caller learns through has_private() which of the two it was.
Result<Key, JwtError> Key::from_pem(std::string_view pem) {
  using Bio = std::unique_ptr<BIO, decltype(&BIO_free)>;
  // Each attempt opens its own BIO, because reading uses it up. The BIO reads pem in place, so the
  // text must stay alive during the call.
  auto read = [&](bool priv) -> EVP_PKEY* {
    Bio bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())), &BIO_free);
    if (!bio) return nullptr;
    return priv ? PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr)
                : PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr);
  };
  auto data = std::make_shared<Data>();
  EVP_PKEY* pkey = read(true);
  data->has_private = pkey != nullptr;
  if (pkey == nullptr) pkey = read(false);
  // The failed private attempt leaves errors queued even when the public one succeeds. Left there,
  // they would turn up in the text of some later, unrelated failure.
  ERR_clear_error();
  if (pkey == nullptr) return Err(error(Kind::InvalidKey, "not a PEM private or public key"));
  // From here on data owns the key, so the refusals below free it by simply returning.
  data->pkey.reset(pkey, &EVP_PKEY_free);

  if (EVP_PKEY_is_a(pkey, "RSA")) {
    data->family = Family::Rsa;
  } else if (EVP_PKEY_is_a(pkey, "ED25519")) {
    data->family = Family::Ed25519;
  } else if (EVP_PKEY_is_a(pkey, "EC")) {
    std::array<char, 64> group{};
    std::size_t len = 0;
    if (EVP_PKEY_get_utf8_string_param(pkey, OSSL_PKEY_PARAM_GROUP_NAME, group.data(), group.size(), &len) != 1) {
      ERR_clear_error();
      return Err(error(Kind::InvalidKey, "EC key without a named curve"));
    }
    // len does not count the terminating zero. Each curve is known by two names, prime256v1 and
    // P-256 for one, secp384r1 and P-384 for the other, so both spellings are compared.
    const std::string_view name(group.data(), len);
    if (name == "prime256v1" || name == "P-256") {
      data->family = Family::EcP256;
    } else if (name == "secp384r1" || name == "P-384") {
      data->family = Family::EcP384;
    } else {
      return Err(error(Kind::InvalidKey, "unsupported EC curve " + std::string(name)));
    }
  } else {
    return Err(error(Kind::InvalidKey, "unsupported key type"));
  }
  return Key(std::move(data));
}

namespace {

using PkeyCtx = std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)>;

// A public key of `type` from `params`. An EC point must lie on the curve
// (the quick check; both curves have cofactor 1, so that is the whole
// check). RSA keys get no check here: OpenSSL's full RSA public check tests
// the modulus for primality, milliseconds per key, and verification refuses
// unusable parameters anyway.
Result<std::shared_ptr<EVP_PKEY>, JwtError> public_key_from(const char* type, OSSL_PARAM* params) {
  PkeyCtx ctx(EVP_PKEY_CTX_new_from_name(nullptr, type, nullptr), &EVP_PKEY_CTX_free);
  EVP_PKEY* raw = nullptr;
  if (!ctx || EVP_PKEY_fromdata_init(ctx.get()) != 1 ||
      EVP_PKEY_fromdata(ctx.get(), &raw, EVP_PKEY_PUBLIC_KEY, params) != 1) {
    return Err(error(Kind::InvalidKey, openssl_error("the key parameters do not form a public key")));
  }
  // Ownership is taken before the curve check, so a refused point does not leak the key.
  std::shared_ptr<EVP_PKEY> pkey(raw, &EVP_PKEY_free);
  if (std::string_view(type) == "EC") {
    PkeyCtx check(EVP_PKEY_CTX_new_from_pkey(nullptr, raw, nullptr), &EVP_PKEY_CTX_free);
    if (!check || EVP_PKEY_public_check_quick(check.get()) != 1) {
      return Err(error(Kind::InvalidKey, openssl_error("the point is not on the curve")));
    }
  }
  return pkey;
}

// Also true for empty text, so an absent modulus or exponent is refused by the same test as one
// made of zero bytes.
bool all_zero(std::string_view bytes) {
  return std::all_of(bytes.begin(), bytes.end(), [](char c) { return c == 0; });
}

}  // namespace

// Takes both numbers as unsigned big-endian bytes; the exponent 65537 is the three bytes 01 00 01.
// The result can only verify, since has_private stays false.
Result<Key, JwtError> Key::from_rsa_components(std::string_view modulus, std::string_view exponent) {
  if (all_zero(modulus) || all_zero(exponent)) return Err(error(Kind::InvalidKey, "RSA modulus or exponent is zero"));
  using Bn = std::unique_ptr<BIGNUM, decltype(&BN_free)>;
  Bn n(BN_bin2bn(reinterpret_cast<const unsigned char*>(modulus.data()), static_cast<int>(modulus.size()), nullptr),
       &BN_free);
  Bn e(BN_bin2bn(reinterpret_cast<const unsigned char*>(exponent.data()), static_cast<int>(exponent.size()), nullptr),
       &BN_free);
  std::unique_ptr<OSSL_PARAM_BLD, decltype(&OSSL_PARAM_BLD_free)> build(OSSL_PARAM_BLD_new(), &OSSL_PARAM_BLD_free);
  if (!n || !e || !build || OSSL_PARAM_BLD_push_BN(build.get(), OSSL_PKEY_PARAM_RSA_N, n.get()) != 1 ||
      OSSL_PARAM_BLD_push_BN(build.get(), OSSL_PKEY_PARAM_RSA_E, e.get()) != 1) {
    return Err(error(Kind::Crypto, openssl_error("RSA parameters could not be built")));
  }
  // The builder only refers to n and e. Their values are copied out by this call, so both numbers
  // have to live until it returns.
  std::unique_ptr<OSSL_PARAM, decltype(&OSSL_PARAM_free)> params(OSSL_PARAM_BLD_to_param(build.get()), &OSSL_PARAM_free);
  if (!params) return Err(error(Kind::Crypto, openssl_error("RSA parameters could not be built")));
  QV_TRY_ASSIGN(std::shared_ptr<EVP_PKEY> pkey, public_key_from("RSA", params.get()));
  auto data = std::make_shared<Data>();
  data->family = Family::Rsa;
  data->pkey = std::move(pkey);
  return Key(std::move(data));
}

Result<Key, JwtError> Key::from_ec_components(Family curve, std::string_view x, std::string_view y) {
  if (curve != Family::EcP256 && curve != Family::EcP384) return Err(error(Kind::InvalidKey, "not an EC curve"));
  const std::size_t width = curve == Family::EcP256 ? 32 : 48;
  const char* name = curve == Family::EcP256 ? "P-256" : "P-384";
  // Coordinates must have their full width with leading zeros kept: a P-256 x of 31 bytes is
  // refused, not padded.
  if (x.size() != width || y.size() != width) {
    return Err(error(Kind::InvalidKey, std::string("EC coordinates do not fit curve ") + name));
  }
  // The byte 04 marks an uncompressed point, followed by x and y: 1 + 32 + 32 = 65 bytes for P-256
  // and 97 for P-384.
  std::string point = "\x04";
  point.append(x).append(y);
  // These entries point at name and point without copying, so both must outlive the call below.
  // Size 0 makes OpenSSL measure the name itself, and the const_cast is there only because the
  // parameter type is not const.
  OSSL_PARAM params[] = {
      OSSL_PARAM_construct_utf8_string(OSSL_PKEY_PARAM_GROUP_NAME, const_cast<char*>(name), 0),
      OSSL_PARAM_construct_octet_string(OSSL_PKEY_PARAM_PUB_KEY, point.data(), point.size()),
      OSSL_PARAM_construct_end(),
  };
  QV_TRY_ASSIGN(std::shared_ptr<EVP_PKEY> pkey, public_key_from("EC", params));
  auto data = std::make_shared<Data>();
  data->family = curve;
  data->pkey = std::move(pkey);
  return Key(std::move(data));
}

Key::Family Key::family() const noexcept { return data_->family; }
bool Key::has_private() const noexcept { return data_->has_private; }
// Compares families and ignores the digest: one RSA key fits RS256 as well as PS512, while a P-256
// key fits only ES256.
bool Key::fits(Algorithm alg) const noexcept { return params_of(alg).family == data_->family; }

// --- provider slot -------------------------------------------------------------

std::shared_ptr<const CryptoProvider> openssl_provider() {
  // There is one instance per process, which lets install_default_provider tell by address whether
  // the slot holds this provider.
  static const auto provider = std::make_shared<const OpenSslProvider>();
  return provider;
}

// The first provider that is not null keeps the slot for good, and later calls return false. A
// null is turned away before the claim, so it does not use the slot up.
bool ProviderSlot::install(std::shared_ptr<const CryptoProvider> provider) {
  if (!provider) return false;
  bool expected = false;
  // Claiming and publishing are separate steps. The exchange picks one winner, so owner_ is
  // written by a single thread; until current_ is stored, the slot is taken but get() still gives
  // null.
  if (!claimed_.compare_exchange_strong(expected, true, std::memory_order_acq_rel)) return false;
  owner_ = std::move(provider);
  // Stored last and with release order, so a thread that sees the pointer through the acquire load
  // in get() also sees the finished provider behind it.
  current_.store(owner_.get(), std::memory_order_release);
  return true;
}

const CryptoProvider* ProviderSlot::get() const noexcept { return current_.load(std::memory_order_acquire); }

ProviderSlot& default_provider_slot() noexcept {
  static ProviderSlot* const slot = new ProviderSlot();  // outlives every static user
  return *slot;
}

// Tells whether the OpenSSL provider holds the slot in the end, not whether this call put it
// there: a second call on the same slot returns true as well. False means another provider got
// there first.
bool install_default_provider(ProviderSlot& slot) {
  auto ours = openssl_provider();
  if (slot.install(ours)) return true;
  // A racing installer may not have published yet; wait for it.
  const CryptoProvider* current = nullptr;
  while ((current = slot.get()) == nullptr) std::this_thread::yield();
  return current == ours.get();
}

// The first use of an empty slot settles it on the OpenSSL provider. install_default_provider
// returns only once something is published, so the second get() is not null, and the reference
// stays good because the slot is not refilled.
const CryptoProvider& provider(ProviderSlot& slot) {
  if (const CryptoProvider* p = slot.get()) return *p;
  install_default_provider(slot);
  return *slot.get();
}

// Signs and verifies one token with a provider this code did not install, so that an unusable one
// shows up here and not at the first real token. When the slot holds the OpenSSL provider there is
// nothing to try.
Result<void, std::string> probe_crypto_provider(ProviderSlot& slot, std::ostream& warnings) {
  if (install_default_provider(slot)) return {};
  warnings << "quorvel-auth: another JWT crypto provider already holds the process default; probing whether it can "
              "verify a token. If the process dies during this check, the installed provider is the JWT platform's "
              "panicking placeholder; see CryptoProviderError for details.\n";
  // Flushed before the provider is first called, because buffered text would be lost if the
  // process died in that call.
  warnings.flush();
  const CryptoProvider& installed = *slot.get();
  const Key key = Key::hmac(kProbeKey);
  // The exp lies far ahead, so the probe is not refused for expiry, and decode needs one because
  // the validation below requires the claim.
  auto token = encode(Header{}, R"({"sub":"startup-probe","exp":4102444800})", key, installed);
  if (!token) return Err("provider could not sign a probe token: " + token.error().to_string());
  Validation validation;  // HS256 only, "exp" required and checked
  auto decoded = decode(*token, key, validation, installed);
  if (!decoded) return Err("provider could not verify a probe token: " + decoded.error().to_string());
  const core::Value* sub = decoded->claims.get("sub");
  if (sub == nullptr || sub->as_string() == nullptr || !decoded->claims.contains("exp")) {
    return Err(std::string("provider could not verify a probe token: claims do not read back"));
  }
  return {};
}

Result<void, std::string> probe_crypto_provider() { return probe_crypto_provider(default_provider_slot(), std::cerr); }

// --- tokens ----------------------------------------------------------------------

namespace {

// Written by hand in the fixed order typ, alg, kid, so equal headers give identical text. typ and
// kid go through write_string, which keeps a quote inside them from ending the value early.
std::string header_part(const Header& header) {
  std::string head = "{\"typ\":";
  json::write_string(head, header.typ);
  head += ",\"alg\":";
  json::write_string(head, algorithm_name(header.alg));
  if (header.kid) {
    head += ",\"kid\":";
    json::write_string(head, *header.kid);
  }
  head.push_back('}');
  return b64url_encode(head);
}

// The encoded header of a plain token of `alg` ("typ" JWT, no "kid"), the
// one nearly every token has, made once per algorithm.
const std::string& plain_header_part(Algorithm alg) {
  // The count relies on PS512 being the last enumerator and on the values running from 0 without
  // gaps. The bound in encode rests on the same, so a new algorithm placed after PS512 needs both
  // places changed.
  static constexpr std::size_t kAlgorithms = static_cast<std::size_t>(Algorithm::PS512) + 1;
  // A function-local static is initialised once even when several threads arrive together, and the
  // finished strings are only read afterwards.
  static const auto parts = [] {
    std::array<std::string, kAlgorithms> made;
    for (std::size_t i = 0; i < kAlgorithms; ++i) {
      Header h;
      h.alg = static_cast<Algorithm>(i);
      made[i] = header_part(h);
    }
    return made;
  }();
  return parts[static_cast<std::size_t>(alg)];
}

}  // namespace

Result<std::string, JwtError> encode(const Header& header, std::string_view claims_json, const Key& key,
                                     const CryptoProvider& with) {
  // The range test is needed because plain_header_part uses the algorithm as an array index
  // without checking it. A header that sets a kid or another typ is written out afresh.
  const bool plain = header.typ == "JWT" && !header.kid && static_cast<std::size_t>(header.alg) <=
                                                                static_cast<std::size_t>(Algorithm::PS512);
  std::string token = plain ? plain_header_part(header.alg) : header_part(header);
  token.push_back('.');
  token += b64url_encode(claims_json);
  // At this point token is exactly "header.claims" in encoded form, which is what the signature
  // covers; the second dot may be added only afterwards. claims_json goes in as given, without
  // being parsed.
  QV_TRY_ASSIGN(std::string signature, with.sign(header.alg, key, token));
  token.push_back('.');
  token += b64url_encode(signature);
  return token;
}

std::optional<std::string> base64url_decode(std::string_view text) {
  // Every token verification decodes three parts, so this reads the URL
  // alphabet directly rather than through a padded copy in the standard one.
  static constexpr auto kTable = [] {
    // Filled at compile time. The -1 entries cover every byte outside the URL alphabet, among them
    // "+", "/" and the padding "=", so padded text is refused.
    std::array<std::int8_t, 256> t{};
    t.fill(-1);
    constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    for (std::size_t i = 0; i < kAlphabet.size(); ++i) t[static_cast<unsigned char>(kAlphabet[i])] = static_cast<std::int8_t>(i);
    return t;
  }();
  // Four characters carry three bytes, a remainder of 2 carries one more and a remainder of 3 two
  // more. A single leftover character has only 6 bits, which is no whole byte, so that length
  // cannot be right.
  const std::size_t rest = text.size() % 4;
  if (rest == 1) return std::nullopt;
  std::string out;
  out.reserve(text.size() / 4 * 3 + 2);
  std::uint32_t v = 0;
  int bits = 0;
  for (const char c : text) {
    const std::int8_t d = kTable[static_cast<unsigned char>(c)];
    if (d < 0) return std::nullopt;
    // Old bits are shifted out at the top; only the lowest bits positions are still waiting for
    // output. For "TQ" the values 19 and 16 give v = 1232 with 12 bits: 1232 >> 4 is 77, the
    // letter M, and the 4 bits left are zero. "TR" gives 1233, whose last bit is set, so it is
    // refused.
    v = (v << 6) | static_cast<std::uint32_t>(d);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((v >> bits) & 0xff));
    }
  }
  // Bits past the last whole byte must be zero, so every byte string has
  // exactly one accepted encoding.
  if ((v & ((1u << bits) - 1)) != 0) return std::nullopt;
  return out;
}

// Reads the header without verifying anything, so a caller can pick a key by its kid before
// calling decode. The header ends at the second dot from the right; with more dots than two, the
// extra ones fall inside the header text and fail the base64url step.
Result<Header, JwtError> decode_header(std::string_view token) {
  const std::size_t last = token.rfind('.');
  // When the last dot is at position 0, last - 1 would wrap round and rfind would search the whole
  // text again, so that case is settled first.
  const std::size_t second = last == std::string_view::npos || last == 0 ? std::string_view::npos
                                                                          : token.rfind('.', last - 1);
  if (second == std::string_view::npos) return Err(error(Kind::InvalidToken, "token has fewer than two dots"));
  auto head_text = b64url_decode(token.substr(0, second));
  if (!head_text) return Err(error(Kind::InvalidToken, "header is not base64url"));
  auto head = read_members(*head_text);
  if (!head) return Err(error(Kind::InvalidToken, "header: " + head.error().to_string()));
  const core::Value* alg_value = head->get("alg");
  const auto* alg_text = alg_value ? alg_value->as_string() : nullptr;
  if (alg_text == nullptr) return Err(error(Kind::InvalidToken, "header has no algorithm"));
  const auto alg = parse_algorithm(alg_text->view());
  if (!alg) {
    return Err(error(Kind::InvalidAlgorithm, alg_text->view() == "none" ? "algorithm not accepted: none"
                                                                        : "algorithm not accepted: unknown algorithm"));
  }
  Header out;
  out.alg = *alg;
  // A null kid counts as absent. Any other value that is not a text refuses the whole header,
  // since the caller could not look a key up by it.
  if (const core::Value* kid = head->get("kid"); kid != nullptr && !kid->is_null()) {
    if (kid->as_string() == nullptr) return Err(error(Kind::InvalidToken, "header: `kid` is not a text"));
    out.kid = kid->as_string()->str();
  }
  // Records only that crit is present, whatever its value, and leaves the decision to the caller.
  out.critical = head->get("crit") != nullptr;
  return out;
}

// Goes from shape to encoding, JSON, algorithm, signature and claims, and stops at the first
// failure. An error such as "token expired" is therefore given only for a token whose signature
// was right.
Result<Decoded, JwtError> decode(std::string_view token, const Key& key, const Validation& validation,
                                 const CryptoProvider& with) {
  const std::size_t first = token.find('.');
  const std::size_t last = token.rfind('.');
  // Exactly two dots are wanted. In "a.b.c" first is 1 and last is 3, and the search from 2 finds
  // the dot at 3. With one dot first equals last; with a third dot the search stops before last.
  if (first == std::string_view::npos || first == last || token.find('.', first + 1) != last) {
    return Err(error(Kind::InvalidToken, "token is not three dot-separated parts"));
  }
  // The signature is checked over the text as received. Encoding the parsed header and claims
  // again could give different bytes and fail a good token.
  const std::string_view signed_part = token.substr(0, last);
  auto head_text = b64url_decode(token.substr(0, first));
  auto payload = b64url_decode(token.substr(first + 1, last - first - 1));
  auto signature = b64url_decode(token.substr(last + 1));
  if (!head_text || !payload || !signature) return Err(error(Kind::InvalidToken, "token part is not base64url"));

  // Both objects are read, and a repeated member refused, before any
  // signature work: a repeat means two readers may see two different tokens.
  auto head = read_members(*head_text);
  if (!head) return Err(error(Kind::InvalidToken, "header: " + head.error().to_string()));
  auto claims = read_members(*payload);
  if (!claims) return Err(error(Kind::InvalidToken, "claims: " + claims.error().to_string()));
  const core::Value* alg_value = head->get("alg");
  const auto* alg_text = alg_value ? alg_value->as_string() : nullptr;
  if (alg_text == nullptr) return Err(error(Kind::InvalidToken, "header has no algorithm"));

  // Unsigned tokens, unknown algorithms, algorithms not accepted here, and
  // algorithms of another key type are all refused before any crypto.
  // Errors name only algorithms of our own table: the header is outside text.
  const auto alg = parse_algorithm(alg_text->view());
  if (!alg) {
    return Err(error(Kind::InvalidAlgorithm, alg_text->view() == "none" ? "algorithm not accepted: none"
                                                                        : "algorithm not accepted: unknown algorithm"));
  }
  bool accepted = false;
  for (const Algorithm a : validation.algorithms) {
    // Every accepted algorithm must fit the key, not just the token's own. A list of RS256 and
    // HS256 with an RSA key fails for each known algorithm, RS256 included, so a validation that
    // mixes key families does not go unnoticed. An empty list accepts nothing.
    if (!key.fits(a)) return Err(error(Kind::InvalidAlgorithm, "accepted algorithm does not fit the key"));
    accepted = accepted || a == *alg;
  }
  if (!accepted) {
    return Err(error(Kind::InvalidAlgorithm, "algorithm not accepted: " + std::string(algorithm_name(*alg))));
  }

  QV_TRY_ASSIGN(bool valid, with.verify(*alg, key, signed_part, *signature));
  if (!valid) return Err(error(Kind::InvalidSignature, "invalid signature"));
  QV_TRY(check_claims(*claims, validation));

  Decoded out;
  out.alg = alg_text->str();
  // A kid that is not a text is left out here, while decode_header refuses it.
  if (const core::Value* kid = head->get("kid"); kid != nullptr && kid->as_string() != nullptr) {
    out.kid = kid->as_string()->str();
  }
  // The payload text is handed on byte for byte as it was signed, next to the map parsed from it.
  // Both are moved out, so this has to come after check_claims.
  out.claims_json = std::move(*payload);
  out.claims = std::move(claims).value();
  return out;
}

// --- claims ----------------------------------------------------------------------

Result<JwtClaims, JwtError> JwtClaims::from_json(std::string_view text) {
  // Only reads the record: whether exp has passed is not looked at here. Reader failures come back
  // as InvalidClaims with the reader's own text.
  auto read = json::read_document<JwtClaims>(text, read_claims);
  if (!read) return Err(error(Kind::InvalidClaims, read.error().to_string()));
  return std::move(read).value();
}

// Writes the known members in a fixed order and the extra ones last. An unset optional is left
// out, not written as null; from_json reads both the same way.
std::string JwtClaims::to_json() const {
  std::string out = "{";
  write_member(out, "sub");
  json::write_string(out, sub);
  if (role) {
    write_member(out, "role");
    json::write_string(out, *role);
  }
  if (tenant_id) {
    write_member(out, "tenant_id");
    json::write_string(out, *tenant_id);
  }
  write_member(out, "exp");
  out += std::to_string(exp);
  write_member(out, "iat");
  out += std::to_string(iat);
  if (iss) {
    write_member(out, "iss");
    json::write_string(out, *iss);
  }
  if (aud) {
    write_member(out, "aud");
    write_strings(out, *aud);
  }
  if (permissions) {
    write_member(out, "permissions");
    write_strings(out, *permissions);
  }
  // Claims read by from_json have no known name in extra. Code that fills extra itself must keep
  // to that, because a name such as "sub" would then appear twice and decode refuses repeated
  // members.
  for (const auto& [name, value] : extra) {
    write_member(out, name);
    json::write(out, value);
  }
  out.push_back('}');
  return out;
}

}  // namespace quorvel::auth::jwt
