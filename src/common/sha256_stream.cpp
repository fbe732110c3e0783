/*
 * Wraps one OpenSSL digest context: the constructor starts it, update() feeds it and finish_hex()
 * finalises it, after which EVP takes no further update.
 */
#include "common/sha256_stream.hpp"

#include <openssl/evp.h>

#include <array>
#include <cstdint>

#include "common/hash.hpp"

namespace quorvel::common {

Sha256Stream::Sha256Stream() : ctx_(EVP_MD_CTX_new()) {
  if (ctx_ != nullptr) EVP_DigestInit_ex2(static_cast<EVP_MD_CTX*>(ctx_), EVP_sha256(), nullptr);
}

// EVP_MD_CTX_free accepts null, so a failed allocation needs no check here.
Sha256Stream::~Sha256Stream() { EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(ctx_)); }

void Sha256Stream::update(std::string_view bytes) {
  if (ctx_ != nullptr) EVP_DigestUpdate(static_cast<EVP_MD_CTX*>(ctx_), bytes.data(), bytes.size());
}

std::string Sha256Stream::finish_hex() {
  // SHA-256 yields 32 bytes, hence 2 * 32 = 64 digits.
  std::array<std::uint8_t, 32> out{};
  unsigned len = 0;
  if (ctx_ != nullptr) EVP_DigestFinal_ex(static_cast<EVP_MD_CTX*>(ctx_), out.data(), &len);
  return hex_encode(std::string_view(reinterpret_cast<const char*>(out.data()), out.size()));
}

}  // namespace quorvel::common
