// Forged and mis-addressed ID tokens, each presented through the full
// synchronous callback with the right state: none may yield a session.
#include <gtest/gtest.h>

#include <chrono>

#include "enterprise/sso/callback.hpp"
#include "sso_test_support.hpp"

namespace quorvel::enterprise::sso {
namespace {

using auth::jwt::Algorithm;
namespace jwt = auth::jwt;

constexpr std::int64_t kNow = 1'700'000'000;

std::string public_pem(const std::string& private_pem) {
  std::unique_ptr<BIO, decltype(&BIO_free)> in(BIO_new_mem_buf(private_pem.data(), static_cast<int>(private_pem.size())),
                                               &BIO_free);
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> pkey(PEM_read_bio_PrivateKey(in.get(), nullptr, nullptr, nullptr),
                                                           &EVP_PKEY_free);
  std::unique_ptr<BIO, decltype(&BIO_free)> out(BIO_new(BIO_s_mem()), &BIO_free);
  PEM_write_bio_PUBKEY(out.get(), pkey.get());
  char* data = nullptr;
  const long len = BIO_get_mem_data(out.get(), &data);
  return std::string(data, static_cast<std::size_t>(len));
}

std::string claims(std::string_view aud = "app-client", std::string_view iss = "https://idp.example",
                   std::string_view nonce = "n-1") {
  return R"({"iss":")" + std::string(iss) + R"(","sub":"victim","aud":")" + std::string(aud) +
         R"(","email":"v@x","nonce":")" + std::string(nonce) + R"(","exp":)" + std::to_string(kNow + 600) +
         R"(,"iat":)" + std::to_string(kNow) + "}";
}

std::string sign(Algorithm alg, const jwt::Key& key, const std::string& payload, std::optional<std::string> kid) {
  const jwt::Header header{alg, "JWT", std::move(kid)};
  return *jwt::encode(header, payload, key);
}

std::string b64(std::string_view s) { return common::base64url_encode(s); }

TEST(ForgedTokens, NoneYieldsASession) {
  common::async::ManualClock clock(common::async::SystemTime{} + std::chrono::seconds(kNow));
  SsoConfig config = testing::oidc_config();
  auto provider = SsoProvider::create(config, clock);
  ASSERT_TRUE(provider);
  provider->set_oidc_discovery(testing::discovery());
  provider->set_oidc_jwks(*parse_key_set(testing::jwks({testing::rsa_key().jwk("rsa"), testing::p256_key().jwk("ec")})));

  const jwt::Key rsa = *jwt::Key::from_pem(testing::rsa_key().private_pem);
  const jwt::Key other = *jwt::Key::from_pem(testing::other_rsa_key().private_pem);
  const std::string genuine = sign(Algorithm::RS256, rsa, claims(), "rsa");
  const std::string genuine_sig = genuine.substr(genuine.rfind('.') + 1);
  const std::string rsa_public_pem = public_pem(testing::rsa_key().private_pem);

  struct Case {
    const char* name;
    std::string token;
  };
  const Case cases[] = {
      {"alg none, no signature", b64(R"({"alg":"none","typ":"JWT"})") + "." + b64(claims()) + "."},
      {"alg none with a signature", b64(R"({"alg":"none","kid":"rsa"})") + "." + b64(claims()) + "." + genuine_sig},
      {"alg None", b64(R"({"alg":"None"})") + "." + b64(claims()) + "."},
      {"HS256 keyed with the RSA public key PEM", sign(Algorithm::HS256, jwt::Key::hmac(rsa_public_pem), claims(), "rsa")},
      {"HS256 keyed with the JWK modulus", sign(Algorithm::HS256, jwt::Key::hmac(testing::rsa_key().params), claims(), "rsa")},
      {"stripped signature", genuine.substr(0, genuine.rfind('.') + 1)},
      {"no signature part", genuine.substr(0, genuine.rfind('.'))},
      {"other key's signature", sign(Algorithm::RS256, other, claims(), "rsa")},
      {"payload swapped under a genuine signature",
       genuine.substr(0, genuine.find('.') + 1) + b64(claims("app-client", "https://idp.example", "n-1").substr(0, 20) +
                                                      R"(,"admin":true})") + "." + genuine_sig},
      {"header switched to PS256", b64(R"({"alg":"PS256","kid":"rsa"})") + genuine.substr(genuine.find('.'))},
      {"kid of an EC key for RS256", sign(Algorithm::RS256, rsa, claims(), "ec")},
      {"unknown kid", sign(Algorithm::RS256, rsa, claims(), "rotated")},
      {"no kid", sign(Algorithm::RS256, rsa, claims(), std::nullopt)},
      {"wrong aud", sign(Algorithm::RS256, rsa, claims("other-client"), "rsa")},
      {"wrong iss", sign(Algorithm::RS256, rsa, claims("app-client", "https://evil.example"), "rsa")},
      {"wrong nonce", sign(Algorithm::RS256, rsa, claims("app-client", "https://idp.example", "n-2"), "rsa")},
      {"HS256 with a wrong secret", sign(Algorithm::HS256, jwt::Key::hmac("guess"), claims(), std::nullopt)},
      {"duplicate alg member",
       b64(R"({"alg":"RS256","alg":"HS256","kid":"rsa"})") + genuine.substr(genuine.find('.'))},
  };
  for (const Case& c : cases) {
    testing::secret(c.token);
    const std::string data = R"({"access_token":"at","token_type":"Bearer","state":"st","id_token":")" + c.token + "\"}";
    auto session = handle_callback_with_state(*provider, data, "st", "n-1");
    ASSERT_FALSE(session) << c.name;
    const auto kind = session.error().kind();
    EXPECT_TRUE(kind == SsoError::Kind::Token || kind == SsoError::Kind::Authentication)
        << c.name << ": " << session.error().to_string();
  }
  // The genuine token passes, so the refusals above are the forgeries'.
  const std::string data = R"({"access_token":"at","token_type":"Bearer","state":"st","id_token":")" +
                           testing::secret(genuine) + "\"}";
  auto session = handle_callback_with_state(*provider, data, "st", "n-1");
  ASSERT_TRUE(session) << session.error().to_string();
  EXPECT_EQ(session->user.user_id, "victim");
}

}  // namespace
}  // namespace quorvel::enterprise::sso
