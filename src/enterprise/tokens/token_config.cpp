#include "enterprise/tokens/token_config.hpp"

#include <openssl/bio.h>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cstring>
#include <memory>

namespace quorvel::enterprise::tokens {
namespace {

using auth::jwt::Algorithm;
using auth::jwt::Key;

constexpr std::string_view kPemParseFailed = "invalid key material: PEM parse failed";
constexpr std::string_view kNeedsP256 = "invalid key material: ES256 requires a P-256 key";

EnterpriseError key_error(std::string_view text) { return EnterpriseError::token(std::string(text)); }

// Wipes the builder's copy of a private-key PEM when it goes, whatever the path.
class WipedText {
 public:
  explicit WipedText(std::string& text) : text_(text) {}
  ~WipedText() {
    if (!text_.empty()) OPENSSL_cleanse(text_.data(), text_.size());
  }
  WipedText(const WipedText&) = delete;
  WipedText& operator=(const WipedText&) = delete;

 private:
  std::string& text_;
};

using PkeyPtr = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;

// A "PUBLIC KEY" block (SubjectPublicKeyInfo) and nothing else: the PEM
// reader of OpenSSL 3 also takes PKCS#1 "RSA PUBLIC KEY" blocks, so the
// label is checked and the DER read as SubjectPublicKeyInfo itself.
PkeyPtr read_public_key(std::string_view pem) {
  PkeyPtr none(nullptr, &EVP_PKEY_free);
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())), &BIO_free);
  if (!bio) return none;
  char* name = nullptr;
  char* header = nullptr;
  unsigned char* data = nullptr;
  long length = 0;
  if (PEM_read_bio(bio.get(), &name, &header, &data, &length) != 1) return none;
  const bool spki = std::string_view(name) == "PUBLIC KEY";
  PkeyPtr key(nullptr, &EVP_PKEY_free);
  if (spki) {
    const unsigned char* p = data;
    key.reset(d2i_PUBKEY(nullptr, &p, length));
    if (key && p != data + length) key.reset();
  }
  OPENSSL_free(name);
  OPENSSL_free(header);
  OPENSSL_free(data);
  return key;
}

Result<void, EnterpriseError> check_public_key(Algorithm alg, std::string_view pem) {
  const PkeyPtr key = read_public_key(pem);
  if (alg == Algorithm::RS256) {
    if (!key || EVP_PKEY_get_base_id(key.get()) != EVP_PKEY_RSA) return Err(key_error(kPemParseFailed));
    BIGNUM* n = nullptr;
    if (EVP_PKEY_get_bn_param(key.get(), OSSL_PKEY_PARAM_RSA_N, &n) != 1) return Err(key_error(kPemParseFailed));
    const int bits = BN_num_bits(n);
    BN_free(n);
    if (bits < 2048) {
      return Err(EnterpriseError::token("invalid key material: RSA key " + std::to_string(bits) +
                                        " bits below 2048-bit floor"));
    }
    return {};
  }
  if (!key || EVP_PKEY_get_base_id(key.get()) != EVP_PKEY_EC) return Err(key_error(kNeedsP256));
  char group[64] = {};
  std::size_t length = 0;
  if (EVP_PKEY_get_utf8_string_param(key.get(), OSSL_PKEY_PARAM_GROUP_NAME, group, sizeof group, &length) != 1 ||
      std::string_view(group, length) != "prime256v1") {
    return Err(key_error(kNeedsP256));
  }
  // The point itself must be on the curve.
  if (std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(EVP_PKEY_CTX_new(key.get(), nullptr),
                                                                       &EVP_PKEY_CTX_free);
      !ctx || EVP_PKEY_public_check(ctx.get()) != 1) {
    return Err(key_error(kNeedsP256));
  }
  return {};
}

// A PEM key of the algorithm's family (a private one when `private_key`).
Result<Key, EnterpriseError> load_key(Algorithm alg, std::string_view pem, bool private_key) {
  auto key = Key::from_pem(pem);
  const Key::Family family = alg == Algorithm::RS256 ? Key::Family::Rsa : Key::Family::EcP256;
  if (!key || key->family() != family || (private_key && !key->has_private())) return Err(key_error(kPemParseFailed));
  return std::move(key).value();
}

struct KeyPair {
  Key signer;
  Key verifier;
};

Result<KeyPair, EnterpriseError> load_pair(Algorithm alg, std::string private_pem, std::string_view public_pem) {
  const WipedText wiped(private_pem);
  QV_TRY(check_public_key(alg, public_pem));
  QV_TRY_ASSIGN(Key signer, load_key(alg, private_pem, true));
  QV_TRY_ASSIGN(Key verifier, load_key(alg, public_pem, false));
  return KeyPair{std::move(signer), std::move(verifier)};
}

Result<Key, EnterpriseError> load_verifier(Algorithm alg, std::string_view public_pem) {
  QV_TRY(check_public_key(alg, public_pem));
  return load_key(alg, public_pem, false);
}

Result<void, EnterpriseError> check_ttl(std::int64_t seconds) {
  if (seconds < -kMaxTtlSeconds || seconds > kMaxTtlSeconds) {
    return Err(EnterpriseError::token("ttl out of range: " + std::to_string(seconds) + " seconds (allowed -" +
                                      std::to_string(kMaxTtlSeconds) + ".." + std::to_string(kMaxTtlSeconds) + ")"));
  }
  return {};
}

}  // namespace

Result<TokenConfig, EnterpriseError> TokenConfig::hs256(std::string_view secret) {
  if (secret.empty()) return Err(EnterpriseError::token("invalid key material: HS256 secret must not be empty"));
  TokenConfig config;
  config.secret_ = Key::hmac(secret);
  return config;
}

Result<TokenConfig, EnterpriseError> TokenConfig::rs256_signing(std::string private_pem, std::string_view public_pem) {
  QV_TRY_ASSIGN(KeyPair pair, load_pair(Algorithm::RS256, std::move(private_pem), public_pem));
  TokenConfig config;
  config.algorithm_ = Algorithm::RS256;
  config.signing_key_ = std::make_shared<const Key>(std::move(pair.signer));
  config.verifying_key_ = std::move(pair.verifier);
  return config;
}

Result<TokenConfig, EnterpriseError> TokenConfig::es256_signing(std::string private_pem, std::string_view public_pem) {
  QV_TRY_ASSIGN(KeyPair pair, load_pair(Algorithm::ES256, std::move(private_pem), public_pem));
  TokenConfig config;
  config.algorithm_ = Algorithm::ES256;
  config.signing_key_ = std::make_shared<const Key>(std::move(pair.signer));
  config.verifying_key_ = std::move(pair.verifier);
  return config;
}

Result<TokenConfig, EnterpriseError> TokenConfig::rs256_verify_only(std::string_view public_pem) {
  QV_TRY_ASSIGN(Key verifier, load_verifier(Algorithm::RS256, public_pem));
  TokenConfig config;
  config.algorithm_ = Algorithm::RS256;
  config.verifying_key_ = std::move(verifier);
  return config;
}

Result<TokenConfig, EnterpriseError> TokenConfig::es256_verify_only(std::string_view public_pem) {
  QV_TRY_ASSIGN(Key verifier, load_verifier(Algorithm::ES256, public_pem));
  TokenConfig config;
  config.algorithm_ = Algorithm::ES256;
  config.verifying_key_ = std::move(verifier);
  return config;
}

Result<TokenConfig, EnterpriseError> TokenConfig::from_jwks(std::string_view jwks_json, Algorithm algorithm) {
  if (algorithm != Algorithm::RS256 && algorithm != Algorithm::ES256) {
    return Err(EnterpriseError::token("JWKS verification requires algorithm RS256 or ES256"));
  }
  auto set = sso::parse_key_set(jwks_json);
  if (!set) return Err(EnterpriseError::token(set.error().to_string()));
  if (set->keys.empty()) return Err(EnterpriseError::token("JWKS contains no keys"));
  TokenConfig config;
  config.algorithm_ = algorithm;
  config.jwks_ = std::make_shared<const sso::KeySet>(std::move(set).value());
  return config;
}

Result<void, EnterpriseError> TokenConfig::set_default_ttl(std::int64_t seconds) {
  QV_TRY(check_ttl(seconds));
  default_ttl_ = std::chrono::seconds(seconds);
  return {};
}

Result<void, EnterpriseError> TokenConfig::set_refresh_ttl(std::int64_t seconds) {
  QV_TRY(check_ttl(seconds));
  refresh_ttl_ = std::chrono::seconds(seconds);
  return {};
}

std::string TokenConfig::debug() const {
  std::string mode = secret_ ? "hmac" : signing_key_ ? "signing" : jwks_ ? "verify-only jwks" : "verify-only key";
  std::string out = "TokenConfig { algorithm: " + std::string(auth::jwt::algorithm_name(algorithm_)) + ", mode: " + mode;
  out += ", api_key_prefix: " + api_key_prefix_;
  out += ", issuer: " + (issuer_ ? *issuer_ : std::string("none"));
  out += ", default_ttl: " + std::to_string(default_ttl_.count()) + "s";
  out += ", refresh_ttl: " + std::to_string(refresh_ttl_.count()) + "s";
  out += std::string(", rotation_policy: ") + (rotation_policy_ == RotationPolicy::OnRefresh ? "OnRefresh" : "None");
  if (jwks_) out += ", jwks_keys: " + std::to_string(jwks_->keys.size());
  return out + " }";
}

}  // namespace quorvel::enterprise::tokens
