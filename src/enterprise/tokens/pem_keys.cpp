/*
 * Reads RS256 and ES256 keys out of PEM text with two parsers in turn: OpenSSL directly for the
 * strict checks on the public key, then Key::from_pem for the key objects that are returned.
 * read_pem_keys drives both, and a failed step returns at once, so no private key is parsed while
 * the public one is unacceptable. The functions share no state; the private text sits in one local
 * string that is wiped on scope exit.
 */
#include "enterprise/tokens/pem_keys.hpp"

#include <openssl/bio.h>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <memory>

#include "common/secret_text.hpp"

namespace quorvel::enterprise::tokens {
namespace {

using auth::RequestAuthError;
using auth::jwt::Algorithm;
using auth::jwt::Key;

constexpr std::string_view kPemParseFailed = "PEM parse failed";
constexpr std::string_view kNeedsP256 = "ES256 requires a P-256 key";

RequestAuthError key_error(std::string_view text) { return RequestAuthError::invalid_key_material(std::string(text)); }

// Wipes the reader's copy of a private-key PEM when it goes, whatever the path.
class WipedText {
 public:
  // Holds a reference, not a copy, so the string must outlive the guard: declare the guard after
  // the string, since locals are destroyed in reverse order.
  explicit WipedText(std::string& text) : text_(text) {}
  ~WipedText() { common::wipe_string(text_); }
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
  // BIO_new_mem_buf takes an int length, so a longer text is refused before the cast below could
  // change its value.
  if (pem.size() > static_cast<std::size_t>(INT32_MAX)) return none;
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
    // d2i_PUBKEY moves p past what it consumed. A 91-byte structure in a 94-byte block leaves p
    // three bytes short of the end, and the key is dropped.
    if (key && p != data + length) key.reset();
  }
  OPENSSL_free(name);
  OPENSSL_free(header);
  OPENSSL_free(data);
  return key;
}

// A PEM key of the algorithm's family (a private one when `private_key`).
Result<Key, RequestAuthError> load_key(Algorithm alg, std::string_view pem, bool private_key) {
  auto key = Key::from_pem(pem);
  // An algorithm other than RS256 selects the P-256 family, so callers must pass RS256 or ES256.
  const Key::Family family = alg == Algorithm::RS256 ? Key::Family::Rsa : Key::Family::EcP256;
  if (!key || key->family() != family || (private_key && !key->has_private())) return Err(key_error(kPemParseFailed));
  return std::move(key).value();
}

}  // namespace

Result<void, RequestAuthError> check_public_key(Algorithm alg, std::string_view pem) {
  const PkeyPtr key = read_public_key(pem);
  if (alg == Algorithm::RS256) {
    if (!key || EVP_PKEY_get_base_id(key.get()) != EVP_PKEY_RSA) return Err(key_error(kPemParseFailed));
    BIGNUM* n = nullptr;
    // n is null on entry, so OpenSSL allocates the number and this function has to free it. A
    // 2047-bit modulus is refused below, a 2048-bit one passes.
    if (EVP_PKEY_get_bn_param(key.get(), OSSL_PKEY_PARAM_RSA_N, &n) != 1) return Err(key_error(kPemParseFailed));
    const int bits = BN_num_bits(n);
    BN_free(n);
    if (bits < 2048) return Err(key_error("RSA key " + std::to_string(bits) + " bits below 2048-bit floor"));
    return {};
  }
  if (!key || EVP_PKEY_get_base_id(key.get()) != EVP_PKEY_EC) return Err(key_error(kNeedsP256));
  char group[64] = {};
  std::size_t length = 0;
  // OpenSSL names the P-256 group "prime256v1", and length excludes the terminating zero.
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

Result<PemKeys, RequestAuthError> read_pem_keys(Algorithm alg, std::optional<std::string> private_pem,
                                                std::string_view public_pem) {
  std::string private_text = private_pem ? std::move(*private_pem) : std::string();
  // Moving a short string can leave its characters in the source's inline buffer, so the
  // moved-from string is wiped as well.
  if (private_pem) common::wipe_string(*private_pem);
  const WipedText wiped(private_text);
  QV_TRY(check_public_key(alg, public_pem));
  std::optional<Key> signer;
  if (private_pem) {
    QV_TRY_ASSIGN(Key key, load_key(alg, private_text, true));
    signer = std::move(key);
  }
  QV_TRY_ASSIGN(Key verifier, load_key(alg, public_pem, false));
  return PemKeys{std::move(signer), std::move(verifier)};
}

}  // namespace quorvel::enterprise::tokens
