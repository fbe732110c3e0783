// A fuzz target for the ID-token reader: whatever the token, verifying it on
// a provider with a key set and a client secret fails with a Token,
// Configuration or Authentication error, or (only for the genuine token
// itself) succeeds; the callback reader around it likewise never accepts
// what it cannot verify. In the test suite it runs a fixed corpus and seeded
// random inputs; for long runs build it with libFuzzer as
// key_set_fuzz_test.cpp says, with -DQUORVEL_ID_TOKEN_LIBFUZZER.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "core/value/json.hpp"
#include "enterprise/sso/callback.hpp"
#include "sso_test_support.hpp"

namespace quorvel::enterprise::sso {
namespace {
namespace jwt = auth::jwt;

constexpr std::int64_t kNow = 1'700'000'000;

struct Fixture {
  common::async::ManualClock clock{common::async::SystemTime{} + std::chrono::seconds(kNow)};
  std::optional<SsoProvider> provider;
  std::string genuine;

  Fixture() {
    provider.emplace(*SsoProvider::create(testing::oidc_config(), clock));
    provider->set_oidc_discovery(testing::discovery());
    provider->set_oidc_jwks(*parse_key_set(testing::jwks({testing::rsa_key().jwk("rsa"), testing::p256_key().jwk("ec")})));
    jwt::Header header;
    header.alg = jwt::Algorithm::ES256;
    header.kid = "ec";
    genuine = *jwt::encode(header,
                           R"({"iss":"https://idp.example","sub":"s","aud":"app-client","exp":1700000600,"iat":1700000000})",
                           *jwt::Key::from_pem(testing::p256_key().private_pem));
  }
};

const Fixture& fixture() {
  static const Fixture f;
  return f;
}

// The decoded bytes of each dot-separated part ("" for one that does not decode).
std::vector<std::optional<std::string>> decoded_parts(std::string_view token) {
  std::vector<std::optional<std::string>> out;
  for (;;) {
    const std::size_t dot = token.find('.');
    out.push_back(jwt::base64url_decode(token.substr(0, dot)));
    if (dot == std::string_view::npos) return out;
    token.remove_prefix(dot + 1);
  }
}

// What is wrong with how `token` is handled, or an empty text.
std::string check_id_token_input(std::string_view token) {
  const Fixture& f = fixture();
  (void)jwt::decode_header(token);
  auto claims = verify_id_token(*f.provider, token);
  if (claims) {
    // Base64 texts that differ only in unused low bits decode alike.
    if (decoded_parts(token) != decoded_parts(f.genuine)) return "a token other than the genuine one verified";
    return {};
  }
  const auto kind = claims.error().kind();
  if (kind != SsoError::Kind::Token && kind != SsoError::Kind::Configuration) {
    return "refused with another kind: " + claims.error().to_string();
  }
  std::string data = R"({"access_token":"a","token_type":"B","id_token":)";
  core::json::write_string(data, token);
  data += "}";
  if (handle_callback(*f.provider, data)) return "the callback accepted a token that does not verify";
  return {};
}

}  // namespace
}  // namespace quorvel::enterprise::sso

#ifdef QUORVEL_ID_TOKEN_LIBFUZZER
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string problem = quorvel::enterprise::sso::check_id_token_input(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!problem.empty()) std::abort();
  return 0;
}
#else
#include <gtest/gtest.h>

namespace quorvel::enterprise::sso {
namespace {

std::string b64(std::string_view s) { return common::base64url_encode(s); }

std::string random_header(std::mt19937& rng) {
  static const char* const kAlgs[] = {"\"none\"", "\"HS256\"", "\"RS256\"", "\"PS512\"", "\"ES256\"", "\"ES384\"",
                                      "\"EdDSA\"", "\"hs256\"", "7", "null", "\"\""};
  static const char* const kKids[] = {"\"rsa\"", "\"ec\"", "\"x\"", "7", "null", "[\"rsa\"]"};
  std::string out = "{\"alg\":" + std::string(kAlgs[rng() % std::size(kAlgs)]);
  if (rng() % 3) out += ",\"kid\":" + std::string(kKids[rng() % std::size(kKids)]);
  if (rng() % 8 == 0) out += ",\"x\":" + std::string(rng() % 300, '[') + std::string(rng() % 300, ']');
  return out + "}";
}

std::string random_payload(std::mt19937& rng) {
  static const char* const kNumbers[] = {"1700000600", "99999999999999999999999", "-9223372036854775809", "1e308",
                                         "1.5", "-1", "0", "9223372036854775807"};
  std::string out = R"({"iss":"https://idp.example","sub":"s","aud":)";
  out += rng() % 2 ? "\"app-client\"" : "[\"app-client\",7]";
  out += ",\"exp\":" + std::string(kNumbers[rng() % std::size(kNumbers)]);
  out += ",\"iat\":" + std::string(kNumbers[rng() % std::size(kNumbers)]);
  if (rng() % 6 == 0) out += ",\"deep\":" + std::string(200, '[') + std::string(200, ']');
  return out + "}";
}

TEST(IdTokenFuzz, CorpusAndRandomTokensNeverVerifyUnlessGenuine) {
  const std::string genuine = fixture().genuine;
  const std::string corpus[] = {
      "",
      ".",
      "..",
      "...",
      genuine,
      genuine + ".",
      genuine.substr(0, genuine.rfind('.') + 1),
      b64(R"({"alg":"none"})") + "." + b64("{}") + ".",
      b64(R"({"alg":"HS256"})") + "." + b64(R"({"sub":"s"})") + ".!!",
      "e30.e30.e30",
      std::string(5000, '.'),
      b64(std::string(100000, '[')) + ".e30.",
  };
  EXPECT_TRUE(verify_id_token(*fixture().provider, genuine));
  for (const auto& input : corpus) EXPECT_EQ(check_id_token_input(input), "") << input.substr(0, 200);

  std::mt19937 rng(2106);
  const std::string genuine_sig = genuine.substr(genuine.rfind('.') + 1);
  for (int i = 0; i < 2000; ++i) {
    std::string token;
    switch (rng() % 3) {
      case 0: token = b64(random_header(rng)) + "." + b64(random_payload(rng)) + "." + genuine_sig; break;
      case 1: token = genuine; break;
      default: token = b64(random_header(rng)) + "." + b64(random_payload(rng)) + "." + b64(std::string(rng() % 80, 'x'));
    }
    // Now and then a byte is changed, dropped or repeated (a changed genuine
    // token must then fail).
    if (rng() % 2 == 0) {
      const std::size_t at = rng() % token.size();
      switch (rng() % 3) {
        case 0: token[at] = static_cast<char>(rng() % 256); break;
        case 1: token.erase(at, 1); break;
        default: token.insert(at, 1, token[at]);
      }
    }
    ASSERT_EQ(check_id_token_input(token), "") << token.substr(0, 400);
  }
}

}  // namespace
}  // namespace quorvel::enterprise::sso
#endif
