// HMAC under one key, keyed once: the key schedule (two digest blocks) is
// paid at construction, every tag after that only its message's blocks.
// Built on OpenSSL's EVP_MAC; the algorithm and digest lookups happen once a
// process (a digest-bound context copied per construction), so a short-lived
// object per message is cheap too.
//
// Thread safety: `tag` re-initialises the kept keyed state, so one object
// serves one thread at a time (a shared signer guards it, a hot path keeps
// one per thread). Construction and destruction are safe from any thread.
//
// Errors: none to handle. OpenSSL failing an HMAC step means it lacks HMAC
// or the digest, or memory ran out; no caller could go on with an unsigned
// or unhashed value, so the process aborts rather than emit one.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

struct evp_mac_ctx_st;  // OpenSSL's EVP_MAC_CTX

namespace quorvel::common {

enum class HmacDigest : std::uint8_t { Sha1, Sha256, Sha384, Sha512 };

class Hmac {
 public:
  // `key` may be empty (a key of length zero) or longer than the digest's
  // block (HMAC hashes it first); it is not kept beyond OpenSSL's keyed state.
  Hmac(HmacDigest digest, std::string_view key);
  ~Hmac();
  Hmac(Hmac&& other) noexcept;
  Hmac& operator=(Hmac&& other) noexcept;
  Hmac(const Hmac&) = delete;
  Hmac& operator=(const Hmac&) = delete;

  // 20 bytes for SHA-1, 32 for SHA-256, 48 for SHA-384, 64 for SHA-512.
  std::size_t size() const noexcept;

  // The tag of `message`; the view stays valid until the next call.
  std::span<const unsigned char> tag(std::string_view message);
  // The same as lower-case hexadecimal.
  std::string hex_tag(std::string_view message);

 private:
  evp_mac_ctx_st* ctx_ = nullptr;
  HmacDigest digest_ = HmacDigest::Sha256;
  bool fresh_ = true;  // keyed and not yet used: no re-initialisation needed
  std::array<unsigned char, 64> out_{};
};

}  // namespace quorvel::common
