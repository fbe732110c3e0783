#include "common/hmac.hpp"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/params.h>

#include <cstdlib>
#include <string>
#include <utility>

#include "common/hash.hpp"

namespace quorvel::common {

namespace {

[[noreturn]] void hmac_unavailable() { std::abort(); }

const char* digest_name(HmacDigest digest) {
  switch (digest) {
    case HmacDigest::Sha1: return "SHA1";
    case HmacDigest::Sha256: return "SHA256";
    case HmacDigest::Sha384: return "SHA384";
    case HmacDigest::Sha512: return "SHA512";
  }
  return "SHA256";
}

// An unkeyed context bound to `digest`. Setting the digest by name fetches
// it from the provider, about a third of a short message's HMAC; copying a
// bound context keeps the fetched digest.
EVP_MAC_CTX* digest_bound_context(HmacDigest digest) {
  static EVP_MAC* const kHmac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);  // kept for the process
  if (kHmac == nullptr) hmac_unavailable();
  EVP_MAC_CTX* ctx = EVP_MAC_CTX_new(kHmac);
  if (ctx == nullptr) hmac_unavailable();
  std::string name = digest_name(digest);
  const OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, name.data(), 0),
                               OSSL_PARAM_construct_end()};
  if (EVP_MAC_CTX_set_params(ctx, params) != 1) hmac_unavailable();
  return ctx;
}

// The process's bound context per digest, made on first use (thread-safe
// statics) and only ever copied after that.
const EVP_MAC_CTX* bound_template(HmacDigest digest) {
  switch (digest) {
    case HmacDigest::Sha1: {
      static EVP_MAC_CTX* const kSha1 = digest_bound_context(HmacDigest::Sha1);
      return kSha1;
    }
    case HmacDigest::Sha256: break;
    case HmacDigest::Sha384: {
      static EVP_MAC_CTX* const kSha384 = digest_bound_context(HmacDigest::Sha384);
      return kSha384;
    }
    case HmacDigest::Sha512: {
      static EVP_MAC_CTX* const kSha512 = digest_bound_context(HmacDigest::Sha512);
      return kSha512;
    }
  }
  static EVP_MAC_CTX* const kSha256 = digest_bound_context(HmacDigest::Sha256);
  return kSha256;
}

}  // namespace

Hmac::Hmac(HmacDigest digest, std::string_view key) : digest_(digest) {
  EVP_MAC_CTX* ctx = EVP_MAC_CTX_dup(bound_template(digest));
  if (ctx == nullptr) hmac_unavailable();
  ctx_ = ctx;
  // An empty key is a valid HMAC key; OpenSSL wants a non-null pointer for it.
  static constexpr unsigned char kEmpty = 0;
  const auto* data = key.empty() ? &kEmpty : reinterpret_cast<const unsigned char*>(key.data());
  if (EVP_MAC_init(ctx, data, key.size(), nullptr) != 1) hmac_unavailable();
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

std::size_t Hmac::size() const noexcept {
  switch (digest_) {
    case HmacDigest::Sha1: return 20;
    case HmacDigest::Sha256: return 32;
    case HmacDigest::Sha384: return 48;
    case HmacDigest::Sha512: return 64;
  }
  return 32;
}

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
