// Shared fixtures of the SSO tests: a valid OIDC and SAML configuration, a
// discovery document, and the registry of secret values that no log event
// of the test binary may show (sso_log_leak_test.cpp checks it after every
// test).
#pragma once

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "common/hash.hpp"
#include "enterprise/sso/sso_provider.hpp"

namespace quorvel::enterprise::sso::testing {

inline constexpr std::string_view kClientSecret = "client-secret-7f3a9c1e2b4d6f80a1c3e5";

// Values that must never reach a log event.
inline std::vector<std::string>& secret_registry() {
  static std::vector<std::string> values{std::string(kClientSecret)};
  return values;
}
inline std::mutex& secret_registry_mutex() {
  static std::mutex mu;
  return mu;
}
// Registers `value` (a token, nonce, verifier) and returns it.
inline const std::string& secret(const std::string& value) {
  std::lock_guard lock(secret_registry_mutex());
  secret_registry().push_back(value);
  return value;
}

inline SsoConfig oidc_config() {
  SsoConfig c;
  c.protocol = SsoProtocol::Oidc;
  c.provider_name = "acme-idp";
  c.client_id = "app-client";
  c.redirect_uri = "https://app.example/cb";
  c.client_secret = std::string(kClientSecret);
  c.issuer = "https://idp.example";
  return c;
}

inline SsoConfig saml_config() {
  SsoConfig c;
  c.protocol = SsoProtocol::Saml2;
  c.provider_name = "acme-saml";
  c.client_id = "https://app.example/sp";
  c.redirect_uri = "https://app.example/acs";
  c.metadata_url = "https://idp.example/sso";
  c.idp_certificate_pem = "-----BEGIN CERTIFICATE-----\nMIIB\n-----END CERTIFICATE-----\n";
  return c;
}

inline OidcDiscovery discovery() {
  OidcDiscovery d;
  d.issuer = "https://idp.example";
  d.authorization_endpoint = "https://idp.example/authorize";
  d.token_endpoint = "https://idp.example/token";
  d.jwks_uri = "https://idp.example/jwks";
  d.end_session_endpoint = "https://idp.example/logout";
  return d;
}

// A generated signing key: its private PEM and its public JWK members.
struct TestKey {
  std::string private_pem;
  std::string kty;     // "RSA" or "EC"
  std::string params;  // "\"n\":...,\"e\":..." or "\"crv\":...,\"x\":...,\"y\":..."

  // The JWK object with `kid` and any `extra` members ("\"use\":\"sig\"").
  std::string jwk(std::string_view kid, std::string_view extra = "") const {
    std::string out = "{\"kty\":\"" + kty + "\",\"kid\":\"" + std::string(kid) + "\"," + params;
    if (!extra.empty()) out += "," + std::string(extra);
    return out + "}";
  }
};

namespace detail {

inline std::string bn_b64(EVP_PKEY* pkey, const char* name, std::size_t width = 0) {
  BIGNUM* bn = nullptr;
  EVP_PKEY_get_bn_param(pkey, name, &bn);
  std::string bytes(width == 0 ? static_cast<std::size_t>(BN_num_bytes(bn)) : width, '\0');
  BN_bn2binpad(bn, reinterpret_cast<unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  BN_free(bn);
  return common::base64url_encode(bytes);
}

inline TestKey make_key(EVP_PKEY* raw, bool rsa, const char* crv, std::size_t width) {
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> pkey(raw, &EVP_PKEY_free);
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), &BIO_free);
  PEM_write_bio_PrivateKey(bio.get(), pkey.get(), nullptr, nullptr, 0, nullptr, nullptr);
  char* data = nullptr;
  const long len = BIO_get_mem_data(bio.get(), &data);
  TestKey key;
  key.private_pem.assign(data, static_cast<std::size_t>(len));
  if (rsa) {
    key.kty = "RSA";
    key.params = "\"n\":\"" + bn_b64(pkey.get(), OSSL_PKEY_PARAM_RSA_N) + "\",\"e\":\"" +
                 bn_b64(pkey.get(), OSSL_PKEY_PARAM_RSA_E) + "\"";
  } else {
    key.kty = "EC";
    key.params = "\"crv\":\"" + std::string(crv) + "\",\"x\":\"" + bn_b64(pkey.get(), OSSL_PKEY_PARAM_EC_PUB_X, width) +
                 "\",\"y\":\"" + bn_b64(pkey.get(), OSSL_PKEY_PARAM_EC_PUB_Y, width) + "\"";
  }
  return key;
}

}  // namespace detail

// Keys made once per process (RSA generation is slow).
inline const TestKey& rsa_key() {
  static const TestKey key =
      detail::make_key(EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", static_cast<size_t>(2048)), true, "", 0);
  return key;
}
inline const TestKey& other_rsa_key() {
  static const TestKey key =
      detail::make_key(EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", static_cast<size_t>(2048)), true, "", 0);
  return key;
}
inline const TestKey& p256_key() {
  static const TestKey key = detail::make_key(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"), false, "P-256", 32);
  return key;
}
inline const TestKey& p384_key() {
  static const TestKey key = detail::make_key(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-384"), false, "P-384", 48);
  return key;
}

// {"keys":[...]} of the given JWK objects.
inline std::string jwks(const std::vector<std::string>& keys) {
  std::string out = "{\"keys\":[";
  for (std::size_t i = 0; i < keys.size(); ++i) out += (i ? "," : "") + keys[i];
  return out + "]}";
}

}  // namespace quorvel::enterprise::sso::testing
