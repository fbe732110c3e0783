// Shared fixtures of the request-authentication tests: generated keys with
// their PEM and JWK forms, token signing, and running a router on a
// request.
#pragma once

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "auth/jwt.hpp"
#include "common/hash.hpp"
#include "vorda/router/router.hpp"

namespace quorvel::vorda::testing {

inline constexpr std::string_view kSecret = "0123456789abcdef0123456789abcdef";  // 32 bytes
// A far-future expiry and a fixed issue time, so tokens stay valid.
inline constexpr std::uint64_t kFarExp = 4102444800;  // 2100-01-01

struct TestKey {
  std::string private_pem;
  std::string public_pem;
  std::string kty;     // "RSA" or "EC"
  std::string params;  // the JWK's key members

  // Builds the JSON by joining text without escaping, so kid must not contain quotes or
  // backslashes, and extra must be ready-made members such as "alg":"RS256" without a leading
  // comma.
  std::string jwk(std::string_view kid, std::string_view extra = "") const {
    std::string out = "{\"kty\":\"" + kty + "\",\"kid\":\"" + std::string(kid) + "\"," + params;
    if (!extra.empty()) out += "," + std::string(extra);
    return out + "}";
  }
};

namespace detail {

// Encodes one number of the key as big-endian bytes in base64url. Width 0 uses the shortest form;
// any other width pads with leading zeros, so a 31-byte value at width 32 gets one zero byte in
// front. The null start value makes OpenSSL allocate the number, which is why it is freed here.
inline std::string bn_b64(EVP_PKEY* pkey, const char* name, std::size_t width = 0) {
  BIGNUM* bn = nullptr;
  EVP_PKEY_get_bn_param(pkey, name, &bn);
  std::string bytes(width == 0 ? static_cast<std::size_t>(BN_num_bytes(bn)) : width, '\0');
  BN_bn2binpad(bn, reinterpret_cast<unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  BN_free(bn);
  return common::base64url_encode(bytes);
}

inline std::string pem(EVP_PKEY* pkey, bool priv) {
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), &BIO_free);
  if (priv) {
    PEM_write_bio_PrivateKey(bio.get(), pkey, nullptr, nullptr, 0, nullptr, nullptr);
  } else {
    PEM_write_bio_PUBKEY(bio.get(), pkey);
  }
  char* data = nullptr;
  const long len = BIO_get_mem_data(bio.get(), &data);
  // The memory belongs to the BIO, so the text is copied out before the BIO is freed on return.
  return std::string(data, static_cast<std::size_t>(len));
}

inline TestKey make_key(EVP_PKEY* raw, bool rsa, const char* crv, std::size_t width) {
  // Takes ownership of the raw key, so callers must not free it.
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> pkey(raw, &EVP_PKEY_free);
  TestKey key;
  key.private_pem = pem(pkey.get(), true);
  key.public_pem = pem(pkey.get(), false);
  if (rsa) {
    key.kty = "RSA";
    key.params = "\"n\":\"" + bn_b64(pkey.get(), OSSL_PKEY_PARAM_RSA_N) + "\",\"e\":\"" +
                 bn_b64(pkey.get(), OSSL_PKEY_PARAM_RSA_E) + "\"";
  } else {
    key.kty = "EC";
    // EC coordinates have a fixed length in a JWK. Without the width, about one coordinate in 256
    // would start with a zero byte and come out too short.
    key.params = "\"crv\":\"" + std::string(crv) + "\",\"x\":\"" + bn_b64(pkey.get(), OSSL_PKEY_PARAM_EC_PUB_X, width) +
                 "\",\"y\":\"" + bn_b64(pkey.get(), OSSL_PKEY_PARAM_EC_PUB_Y, width) + "\"";
  }
  return key;
}

}  // namespace detail

// Made once per process: RSA generation is slow.
inline const TestKey& rsa_key() {
  // The cast matters: the function takes the size as a variadic argument and reads it as a size_t,
  // so a plain int would have the wrong type.
  static const TestKey key =
      detail::make_key(EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", static_cast<size_t>(2048)), true, "", 0);
  return key;
}
inline const TestKey& p256_key() {
  static const TestKey key = detail::make_key(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"), false, "P-256", 32);
  return key;
}

inline std::string jwks(const std::vector<std::string>& keys) {
  std::string out = "{\"keys\":[";
  for (std::size_t i = 0; i < keys.size(); ++i) out += (i ? "," : "") + keys[i];
  return out + "]}";
}

inline auth::jwt::Key must(Result<auth::jwt::Key, auth::jwt::JwtError> key) {
  if (!key) ADD_FAILURE() << key.error().to_string();
  return std::move(key).value();
}

// `claims_json` signed with `key` under `alg`, with `kid` in the header when given.
inline std::string sign(std::string_view claims_json, const auth::jwt::Key& key,
                        auth::jwt::Algorithm alg = auth::jwt::Algorithm::HS256,
                        std::optional<std::string> kid = std::nullopt) {
  auth::jwt::Header header;
  header.alg = alg;
  header.kid = std::move(kid);
  auto token = auth::jwt::encode(header, claims_json, key);
  if (!token) ADD_FAILURE() << token.error().to_string();
  // A signing error is recorded as a test failure, and the empty token lets the test run on.
  return token ? *token : std::string();
}

inline std::string hs256(std::string_view claims_json) { return sign(claims_json, auth::jwt::Key::hmac(kSecret)); }

// Claims JSON with the required members and `more` appended inside the object.
inline std::string claims(std::string_view sub = "u1", std::string_view more = "") {
  // For example, sub r with "role":"reader" as more gives a subject, the far expiry, the issue
  // time and then the role. Nothing is escaped, so both arguments must already be valid inside
  // JSON.
  std::string out = "{\"sub\":\"" + std::string(sub) + "\",\"exp\":" + std::to_string(kFarExp) + ",\"iat\":1700000000";
  if (!more.empty()) out += "," + std::string(more);
  return out + "}";
}

inline Response run(const Router& router, Request request) {
  boost::asio::io_context io;
  std::optional<Response> out;
  boost::asio::co_spawn(
      io, [&]() -> boost::asio::awaitable<void> { out.emplace(co_await router.call(std::move(request))); },
      boost::asio::detached);
  // Blocks until the coroutine has finished, so the response is there to be moved out, and the
  // locals it captured by reference are still alive while it runs.
  io.run();
  return std::move(*out);
}

inline Request request(std::string method, std::string target, net::Headers headers = {}) {
  Request r;
  r.method = std::move(method);
  r.target = std::move(target);
  r.headers = std::move(headers);
  return r;
}

// A router whose routes answer 200 "reached" (and record the request they got).
struct Reached {
  Reached() {
    for (const char* path : {"/", "/api/users", "/api/users/{id}", "/orders/{*rest}", "/files/{*rest}", "/a/{*rest}"}) {
      MethodRouter methods;
      for (HttpMethod m : {HttpMethod::Get, HttpMethod::Post}) methods.on(m, handler());
      (void)router.route(path, std::move(methods));
    }
  }
  // The handler keeps a pointer to this object, so a Reached must stay where it was built and
  // outlive any router that holds its routes. Moving only the router member out is fine.
  Service handler() {
    return [this](Request r) -> boost::asio::awaitable<Response> {
      // Each request that gets through replaces the last one, so seen stays null until a first
      // request reaches a handler.
      seen = std::make_shared<Request>(std::move(r));
      co_return Response::text(200, "reached");
    };
  }
  Router router;
  std::shared_ptr<Request> seen;
};

}  // namespace quorvel::vorda::testing
