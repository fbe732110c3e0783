#include "common/hmac.hpp"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/params.h>

#include <cstdlib>
#include <utility>

#include "common/hash.hpp"

namespace quorvel::common {

namespace {

[[noreturn]] void hmac_unavailable() { std::abort(); }

}  // namespace

Hmac::Hmac(HmacDigest digest, std::string_view key) : digest_(digest) {
  static EVP_MAC* const kHmac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);  // kept for the process
  if (kHmac == nullptr) hmac_unavailable();
  EVP_MAC_CTX* ctx = EVP_MAC_CTX_new(kHmac);
  if (ctx == nullptr) hmac_unavailable();
  ctx_ = ctx;
  char name_sha1[] = "SHA1";
  char name_sha256[] = "SHA256";
  const OSSL_PARAM params[] = {
      OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest == HmacDigest::Sha1 ? name_sha1 : name_sha256, 0),
      OSSL_PARAM_construct_end()};
  // An empty key is a valid HMAC key; OpenSSL wants a non-null pointer for it.
  static constexpr unsigned char kEmpty = 0;
  const auto* data = key.empty() ? &kEmpty : reinterpret_cast<const unsigned char*>(key.data());
  if (EVP_MAC_init(ctx, data, key.size(), params) != 1) hmac_unavailable();
}

Hmac::~Hmac() {
  EVP_MAC_CTX_free(ctx_);
  OPENSSL_cleanse(out_.data(), out_.size());
}

Hmac::Hmac(Hmac&& other) noexcept
    : ctx_(std::exchange(other.ctx_, nullptr)), digest_(other.digest_), fresh_(other.fresh_), out_(other.out_) {}

Hmac& Hmac::operator=(Hmac&& other) noexcept {
  if (this != &other) {
    EVP_MAC_CTX_free(ctx_);
    ctx_ = std::exchange(other.ctx_, nullptr);
    digest_ = other.digest_;
    fresh_ = other.fresh_;
    out_ = other.out_;
  }
  return *this;
}

std::size_t Hmac::size() const noexcept { return digest_ == HmacDigest::Sha1 ? 20 : 32; }

std::span<const unsigned char> Hmac::tag(std::string_view message) {
  EVP_MAC_CTX* ctx = ctx_;
  if (ctx == nullptr) hmac_unavailable();  // a moved-from object
  // A key pointer of null re-initialises with the key already set.
  if (!fresh_ && EVP_MAC_init(ctx, nullptr, 0, nullptr) != 1) hmac_unavailable();
  fresh_ = false;
  std::size_t len = 0;
  if (EVP_MAC_update(ctx, reinterpret_cast<const unsigned char*>(message.data()), message.size()) != 1 ||
      EVP_MAC_final(ctx, out_.data(), &len, out_.size()) != 1 || len != size()) {
    hmac_unavailable();
  }
  return {out_.data(), len};
}

std::string Hmac::hex_tag(std::string_view message) {
  const auto t = tag(message);
  return hex_encode(std::string_view(reinterpret_cast<const char*>(t.data()), t.size()));
}

}  // namespace quorvel::common
