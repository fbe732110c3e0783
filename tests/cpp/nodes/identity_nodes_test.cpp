// The identity family: registration, token generation, API keys, and JWT
// signing and verification under the two asymmetric signing ceilings. The
// ceilings run on a ManualClock and a ceiling of the test's own, never on
// the process-wide one.
#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <openssl/pem.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <limits>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "common/async/cancellation_token.hpp"
#include "common/async/clock.hpp"
#include "common/async/watch.hpp"
#include "common/blake3.hpp"
#include "common/hash.hpp"
#include "common/log.hpp"
#include "core/node/node_registry.hpp"
#include "core/runtime/execution_context.hpp"
#include "core/value/json.hpp"
#include "nodes/identity/identity_nodes.hpp"
#include "nodes/identity/jwt_auth_node.hpp"
#include "nodes/identity/jwt_signing.hpp"
#include "nodes/identity/token_generation_node.hpp"
#include "nodes/register_all.hpp"
#include "node_runner.hpp"

namespace {

using namespace std::chrono_literals;
using quorvel::common::async::ManualClock;
using quorvel::core::Array;
using quorvel::core::NodeError;
using quorvel::core::Value;
using quorvel::core::ValueMap;
using namespace quorvel::nodes::identity;
namespace core = quorvel::core;
namespace common = quorvel::common;

using Runner = quorvel::nodes::testing::NodeRunner;

std::shared_ptr<const core::Node> library_node(std::string_view type) {
  static core::NodeRegistry registry = [] {
    core::NodeRegistry r;
    quorvel::nodes::register_all(r);
    return r;
  }();
  auto node = registry.create(type, {});
  EXPECT_TRUE(node) << type;
  return *node;
}

std::string pem_private(EVP_PKEY* key) {
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr);
  char* data = nullptr;
  const long n = BIO_get_mem_data(bio, &data);
  std::string out(data, static_cast<std::size_t>(n));
  BIO_free(bio);
  return out;
}

std::string pem_public(EVP_PKEY* key) {
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_PUBKEY(bio, key);
  char* data = nullptr;
  const long n = BIO_get_mem_data(bio, &data);
  std::string out(data, static_cast<std::size_t>(n));
  BIO_free(bio);
  return out;
}

struct KeyPair {
  std::string priv;
  std::string pub;
};

KeyPair make_keys(EVP_PKEY* key) {
  KeyPair k{pem_private(key), pem_public(key)};
  EVP_PKEY_free(key);
  return k;
}

const KeyPair& rsa_keys() {
  static const KeyPair k = make_keys(EVP_RSA_gen(2048));
  return k;
}
const KeyPair& p256_keys() {
  static const KeyPair k = make_keys(EVP_EC_gen("P-256"));
  return k;
}
const KeyPair& p384_keys() {
  static const KeyPair k = make_keys(EVP_EC_gen("P-384"));
  return k;
}

const std::string kSecret(32, 's');

std::string text(const NodeError& e) { return e.to_string(); }

// --- registration --------------------------------------------------------------

TEST(IdentityRegistration, TheIdentityTokenGenerationNodeWinsAndTwiceChangesNothing) {
  core::NodeRegistry registry;
  quorvel::nodes::register_all(registry);
  for (const char* type : {"JWTAuthNode", "APIKeyAuthNode", "TokenGenerationNode", "OAuth2Node",
                           "DirectoryIntegrationNode"}) {
    const auto* meta = registry.get_metadata(type);
    ASSERT_NE(meta, nullptr) << type;
    EXPECT_EQ(meta->category, "auth") << type;
  }
  const auto* token = registry.get_metadata("TokenGenerationNode");
  ASSERT_EQ(token->inputs.size(), 3u);
  EXPECT_EQ(token->inputs[0].name.str(), "format");
  EXPECT_FALSE(token->inputs[0].description.has_value());
  EXPECT_EQ(token->tags, (std::vector<std::string>{"auth", "token", "security", "random"}));

  // Registering the family again changes nothing and reports nothing.
  register_auth_nodes(registry);
  EXPECT_EQ(registry.get_metadata("TokenGenerationNode")->category, "auth");
  auto node = registry.create("TokenGenerationNode", {});
  ASSERT_TRUE(node);
  Runner r;
  auto out = r.run(**node, {});
  ASSERT_TRUE(out);
  EXPECT_EQ(out->get("token")->as_string()->size(), 64u);
  // The instance describes every parameter.
  EXPECT_EQ((*node)->input_params()[2].description.value_or(""), "Optional token prefix (e.g., 'sk_')");
}

// --- token generation ------------------------------------------------------------

TEST(TokenGeneration, FormatsLengthsPrefixAndDigest) {
  const auto node = library_node("TokenGenerationNode");
  Runner r;
  const struct {
    const char* format;
    std::int64_t length;
    std::size_t chars;
    const char* alphabet;
  } cases[] = {
      {"hex", 1, 2, "0123456789abcdef"},
      {"hex", 1024, 2048, "0123456789abcdef"},
      {"base64", 1, 4, "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/="},
      {"base64", 32, 44, "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/="},
      {"base64url", 1, 2, "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"},
      {"base64url", 32, 43, "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"},
      {"alphanumeric", 1, 1, "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789"},
      {"alphanumeric", 1000, 1000, "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789"},
      {"uuid", 5, 36, "0123456789abcdef-"},
  };
  for (const auto& c : cases) {
    auto out = r.run(*node, {{"format", Value(c.format)}, {"length", Value(c.length)}, {"prefix", Value("tk_")}});
    ASSERT_TRUE(out) << c.format;
    const std::string token = out->get("token")->as_string()->str();
    ASSERT_EQ(token.size(), 3 + c.chars) << c.format << " " << c.length;
    EXPECT_EQ(token.substr(0, 3), "tk_");
    EXPECT_EQ(token.find_first_not_of(c.alphabet, 3), std::string::npos) << token;
    EXPECT_EQ(out->get("hash")->as_string()->str(), common::blake3_hex(token));
    if (std::string_view(c.format) == "base64" && c.length == 1) {
      EXPECT_EQ(token.substr(5), "==");
    }
    if (std::string_view(c.format) == "uuid") {
      EXPECT_EQ(token[3 + 14], '4');
    }
  }
  // Fresh randomness on every run.
  auto a = r.run(*node, {});
  auto b = r.run(*node, {});
  EXPECT_NE(a->get("token")->as_string()->str(), b->get("token")->as_string()->str());
  // A length of another kind takes the default.
  EXPECT_EQ(r.run(*node, {{"length", Value("16")}})->get("token")->as_string()->size(), 64u);
}

TEST(TokenGeneration, LengthComesBeforeFormatAndReadsUnsigned) {
  const auto node = library_node("TokenGenerationNode");
  Runner r;
  const struct {
    ValueMap inputs;
    const char* message;
  } cases[] = {
      {{{"length", Value(0)}}, "invalid input 'length': expected between 1 and 1024, got 0"},
      {{{"length", Value(1025)}}, "invalid input 'length': expected between 1 and 1024, got 1025"},
      {{{"length", Value(-1)}}, "invalid input 'length': expected between 1 and 1024, got 18446744073709551615"},
      {{{"length", Value(2000)}, {"format", Value("uuid")}},
       "invalid input 'length': expected between 1 and 1024, got 2000"},
      {{{"length", Value(0)}, {"format", Value("HEX")}},
       "invalid input 'length': expected between 1 and 1024, got 0"},
      {{{"format", Value("HEX")}},
       "invalid input 'format': expected 'hex', 'base64', 'base64url', 'alphanumeric', or 'uuid', got HEX"},
  };
  for (const auto& c : cases) {
    auto out = r.run(*node, c.inputs);
    ASSERT_FALSE(out) << c.message;
    EXPECT_EQ(text(out.error()), c.message);
  }
}

TEST(TokenGeneration, AlphanumericDrawsRejectTheTopOfTheRange) {
  const std::uint64_t top = std::numeric_limits<std::uint64_t>::max();
  const std::uint64_t threshold = top << 59;  // 2^64 - 2^59
  EXPECT_EQ(alphanumeric_index(0), std::optional<std::size_t>(0));
  // The high word of r x 62 picks the character.
  EXPECT_EQ(alphanumeric_index(std::uint64_t{1} << 63), std::optional<std::size_t>(31));
  // r = 2^64 - 1: low word 2^64 - 62, far inside the rejected top.
  EXPECT_EQ(alphanumeric_index(top), std::nullopt);
  // Find the draws whose low word sits right at the threshold: r x 62 mod 2^64.
  std::size_t accepted = 0;
  std::size_t rejected = 0;
  std::set<std::size_t> seen;
  for (std::uint64_t i = 0; i < 62 * 64; ++i) {
    const std::uint64_t r = i * (top / (62 * 64));
    const auto low = static_cast<std::uint64_t>(static_cast<unsigned __int128>(r) * 62);
    const auto idx = alphanumeric_index(r);
    EXPECT_EQ(idx.has_value(), low < threshold) << r;
    if (idx) {
      ++accepted;
      seen.insert(*idx);
      EXPECT_LT(*idx, 62u);
    } else {
      ++rejected;
    }
  }
  EXPECT_EQ(seen.size(), 62u);
  EXPECT_GT(rejected, 0u);
  EXPECT_GT(accepted, rejected);
}

// --- API keys -----------------------------------------------------------------------

TEST(ApiKeyAuth, DigestsCompareExactlyAndMetadataIsCopied) {
  const auto node = library_node("APIKeyAuthNode");
  Runner r;
  const std::string key = "sk_live_0123456789";
  const std::string digest = common::blake3_hex(key);
  std::string upper = digest;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const struct {
    ValueMap extra;
    bool valid;
  } cases[] = {
      {{{"expected_key", Value(key)}}, true},
      {{{"expected_key", Value(key + "x")}}, false},
      {{{"expected_hash", Value(digest)}}, true},
      {{{"expected_hash", Value(upper)}}, false},
      {{{"expected_hash", Value(digest.substr(0, 63))}}, false},
      {{{"expected_hash", Value(digest)}, {"expected_key", Value("other")}}, true},
      {{{"expected_hash", Value(5)}, {"expected_key", Value(key)}}, true},
      {{{"expected_key", Value(key)}, {"key_location", Value(7)}}, true},
      {{{"expected_key", Value(key)}, {"key_location", Value("bearer_token")}}, true},
  };
  for (const auto& c : cases) {
    ValueMap inputs = c.extra;
    inputs.insert("api_key", Value(key));
    auto out = r.run(*node, inputs);
    ASSERT_TRUE(out);
    EXPECT_EQ(*out->get("valid")->as_bool(), c.valid) << core::json::write(c.extra);
  }
  auto wrong = r.run(*node, {{"api_key", Value("nope")},
                             {"expected_key", Value(key)},
                             {"key_id", Value("k1")},
                             {"permissions", Value(Array{Value("read")})}});
  ASSERT_TRUE(wrong);
  EXPECT_FALSE(*wrong->get("valid")->as_bool());
  EXPECT_EQ(wrong->get("key_id")->as_string()->str(), "k1");
  EXPECT_EQ(core::json::write(*wrong->get("permissions")), R"(["read"])");
  auto odd = r.run(*node, {{"api_key", Value(key)},
                           {"expected_key", Value(key)},
                           {"key_id", Value(3)},
                           {"permissions", Value("admin")}});
  EXPECT_EQ(odd->get("key_id"), nullptr);
  EXPECT_EQ(odd->get("permissions")->as_string()->str(), "admin");
}

TEST(ApiKeyAuth, Refusals) {
  const auto node = library_node("APIKeyAuthNode");
  Runner r;
  const struct {
    ValueMap inputs;
    const char* message;
  } cases[] = {
      {{{"expected_key", Value("k")}}, "missing required input: api_key"},
      {{{"api_key", Value(1)}, {"expected_key", Value("k")}}, "missing required input: api_key"},
      {{{"api_key", Value("k")}}, "missing required input: expected_hash or expected_key"},
      {{{"api_key", Value("k")}, {"expected_key", Value("k")}, {"key_location", Value("Header")}},
       "invalid input 'key_location': expected 'header', 'query_param', or 'bearer_token', got Header"},
  };
  for (const auto& c : cases) {
    auto out = r.run(*node, c.inputs);
    ASSERT_FALSE(out) << c.message;
    EXPECT_EQ(text(out.error()), c.message);
  }
}

// --- JWT: signing and verifying --------------------------------------------------------

std::string part(const std::string& token, int i) {
  std::size_t start = 0;
  for (int k = 0; k < i; ++k) start = token.find('.', start) + 1;
  const std::size_t end = token.find('.', start);
  std::string b64(token.substr(start, end == std::string::npos ? std::string::npos : end - start));
  for (char& c : b64) c = c == '-' ? '+' : c == '_' ? '/' : c;
  while (b64.size() % 4 != 0) b64.push_back('=');
  return common::base64_decode(b64).value_or("<bad>");
}

TEST(JwtSigning, HeaderClaimsSignatureFormAndRoundTrip) {
  ManualClock clock{std::chrono::system_clock::time_point(std::chrono::seconds(1'700'000'000))};
  ProcessSigningCeiling ceiling;
  ASSERT_TRUE(ceiling.install(std::nullopt, clock.steady_now()));
  SigningWindow window(100, clock.steady_now());
  const Value payload(ValueMap{{"sub", Value("u1")}, {"exp", Value(1)}, {"b", Value(2)}, {"a", Value(1.5)}});
  const struct {
    Algorithm alg;
    std::string sign_key;
    std::string verify_key;
    std::size_t signature_bytes;
  } cases[] = {
      {Algorithm::HS256, kSecret, kSecret, 32},
      {Algorithm::HS384, kSecret, kSecret, 48},
      {Algorithm::HS512, kSecret, kSecret, 64},
      {Algorithm::RS256, rsa_keys().priv, rsa_keys().pub, 256},
      {Algorithm::RS512, rsa_keys().priv, rsa_keys().pub, 256},
      {Algorithm::ES256, p256_keys().priv, p256_keys().pub, 64},  // raw r||s, not DER
      {Algorithm::ES384, p384_keys().priv, p384_keys().pub, 96},
  };
  for (const auto& c : cases) {
    const std::string name(quorvel::auth::jwt::algorithm_name(c.alg));
    auto signed_out = sign_jwt(payload, c.sign_key, c.alg, 60, &window, SigningClocks{clock, ceiling});
    ASSERT_TRUE(signed_out) << name << ": " << text(signed_out.error());
    const std::string token = signed_out->get("token")->as_string()->str();
    EXPECT_EQ(part(token, 0), R"({"typ":"JWT","alg":")" + name + "\"}");
    EXPECT_EQ(part(token, 1), R"({"a":1.5,"b":2,"exp":1700000060,"iat":1700000000,"sub":"u1"})");
    EXPECT_EQ(part(token, 2).size(), c.signature_bytes) << name;
    EXPECT_EQ(*signed_out->get("expires_at")->as_integer(), 1'700'000'060);

    auto verified = verify_jwt(token, c.verify_key, c.alg, true, 1'700'000'000);
    ASSERT_TRUE(verified) << name << ": " << text(verified.error());
    EXPECT_EQ(verified->get("subject")->as_string()->str(), "u1");
    EXPECT_EQ(*verified->get("expires_at")->as_integer(), 1'700'000'060);
    EXPECT_EQ(core::json::write(*verified->get("claims")), part(token, 1));
  }
  // Only the asymmetric signatures were counted.
  EXPECT_EQ(window.count(), 4u);
  EXPECT_EQ(ceiling.snapshot().count, 4u);

  // A non-object payload is the claims as it is.
  auto plain = sign_jwt(Value("hello"), kSecret, Algorithm::HS256, 60, nullptr, SigningClocks{clock, ceiling});
  ASSERT_TRUE(plain);
  EXPECT_EQ(part(plain->get("token")->as_string()->str(), 1), "\"hello\"");
}

// The token as a fresh key and the written document of the changed payload
// give it, for checking the signer's kept keys and in-place claims.
std::string reference_token(const Value& payload, const std::string& secret, Algorithm alg, std::int64_t now,
                            std::int64_t exp) {
  Value claims = core::json::to_document(payload);
  if (ValueMap* object = claims.as_object()) {
    object->insert("iat", Value(now));
    object->insert("exp", Value(exp));
  }
  quorvel::auth::jwt::Header header;
  header.alg = alg;
  auto token = quorvel::auth::jwt::encode(header, core::json::write(claims), quorvel::auth::jwt::Key::hmac(secret));
  EXPECT_TRUE(token);
  return token ? *token : std::string();
}

TEST(JwtSigning, ThreadsChangingSecretsAndPayloadsSignAsAFreshKeyDoes) {
  ManualClock clock{std::chrono::system_clock::time_point(std::chrono::seconds(1'700'000'000))};
  ProcessSigningCeiling ceiling;
  // Equal lengths differing in the last byte, one past what a thread keeps
  // keyed, one of another length.
  const std::vector<std::string> secrets = {std::string(40, 's') + "a", std::string(40, 's') + "b",
                                            std::string(5000, 'k'), std::string(32, 'm')};
  const std::vector<Value> payloads = {
      Value(ValueMap{}),
      Value(ValueMap{{"exp", Value("x")}, {"iat", Value(Array{Value(1)})}, {"sub", Value("u")}}),
      Value(ValueMap{{"a", Value(std::nan(""))}, {"ex", Value::bytes("\x01\xff")}, {"exp0", Value(1)},
                     {"iat_", Value(ValueMap{{"z", Value(std::numeric_limits<double>::infinity())}, {"b", Value()}})},
                     {"\xC3\xA9", Value("\xE2\x82\xAC")}, {"I", Value(true)}}),
      Value(Array{Value(1), Value("two")}),
      Value("plain"),
  };
  constexpr Algorithm kAlgs[] = {Algorithm::HS256, Algorithm::HS384, Algorithm::HS512};
  constexpr int kThreads = 16;
  constexpr int kRounds = 40;
  std::atomic<int> mismatches{0};
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kRounds; ++i) {
        const std::string& secret = secrets[(t + i) % secrets.size()];
        const Value& payload = payloads[(t * 3 + i) % payloads.size()];
        const Algorithm alg = kAlgs[(t + 2 * i) % 3];
        auto out = sign_jwt(payload, secret, alg, 60, nullptr, SigningClocks{clock, ceiling});
        if (!out) {
          ++failures;
          continue;
        }
        const std::string token = out->get("token")->as_string()->str();
        if (token != reference_token(payload, secret, alg, 1'700'000'000, 1'700'000'060)) ++mismatches;
        // A token whose claims are no object never verifies.
        if (payload.as_object() == nullptr) continue;
        for (const std::string& other : secrets) {
          const bool valid = bool(verify_jwt(token, other, alg, false, 1'700'000'000));
          if (valid != (&other == &secret)) ++mismatches;
        }
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(mismatches.load(), 0);
}

TEST(JwtSigning, ExpirySaturatesInsteadOfWrapping) {
  constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
  constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
  const struct {
    std::int64_t now, expiry, expected;
  } cases[] = {
      {1'700'000'000, 3600, 1'700'003'600}, {1'700'000'000, kMax, kMax}, {1'700'000'000, kMax - 5, kMax},
      {1'700'000'000, kMin, 1'700'000'000 + kMin}, {-10, kMin, kMin}, {-10, -5, -15},
  };
  for (const auto& c : cases) EXPECT_EQ(saturating_expiry(c.now, c.expiry), c.expected) << c.now << " " << c.expiry;

  ManualClock clock{std::chrono::system_clock::time_point(std::chrono::seconds(1'700'000'000))};
  ProcessSigningCeiling ceiling;
  auto out = sign_jwt(Value(ValueMap{}), kSecret, Algorithm::HS256, kMax, nullptr, SigningClocks{clock, ceiling});
  ASSERT_TRUE(out);
  EXPECT_EQ(*out->get("expires_at")->as_integer(), kMax);
  // The token stays valid: the expiry is in the far future, not the past.
  EXPECT_TRUE(verify_jwt(out->get("token")->as_string()->str(), kSecret, Algorithm::HS256, true, 1'700'000'000));
}

TEST(JwtVerifying, OnlyTheGivenAlgorithmAndTheClaimRules) {
  ManualClock clock{std::chrono::system_clock::time_point(std::chrono::seconds(1'700'000'000))};
  ProcessSigningCeiling ceiling;
  const SigningClocks env{clock, ceiling};
  const std::int64_t now = 1'700'000'000;
  auto hs = [&](ValueMap claims, std::int64_t expiry = 0) {
    auto out = sign_jwt(Value(std::move(claims)), kSecret, Algorithm::HS256, expiry, nullptr, env);
    return out->get("token")->as_string()->str();
  };
  // The signer always sets exp = now + expiry: -30 and -61 seconds.
  const std::string exp_30 = hs({}, -30);
  const std::string exp_60 = hs({}, -60);
  const std::string exp_61 = hs({}, -61);
  const std::string with_aud = hs({{"aud", Value("svc")}}, 600);
  const std::string with_nbf = hs({{"nbf", Value(now + 3600)}}, 600);
  const std::string unsigned_token = "eyJ0eXAiOiJKV1QiLCJhbGciOiJub25lIn0." +
                                     common::base64url_encode(R"({"exp":9999999999})") + ".";
  // An HS256 token whose secret is the RSA public key text: the classic
  // confusion, refused because RS256 was asked for.
  auto confused = sign_jwt(Value(ValueMap{}), rsa_keys().pub, Algorithm::HS256, 600, nullptr, env);
  ASSERT_TRUE(confused);
  const std::string confused_token = confused->get("token")->as_string()->str();

  const struct {
    std::string token;
    std::string key;
    Algorithm alg;
    bool validate_exp;
    bool ok;
  } cases[] = {
      {exp_30, kSecret, Algorithm::HS256, true, true},
      {exp_60, kSecret, Algorithm::HS256, true, true},
      {exp_61, kSecret, Algorithm::HS256, true, false},
      {exp_61, kSecret, Algorithm::HS256, false, true},
      {with_aud, kSecret, Algorithm::HS256, true, false},
      {with_nbf, kSecret, Algorithm::HS256, true, true},
      {exp_30, kSecret, Algorithm::HS384, true, false},
      {exp_30, std::string(32, 't'), Algorithm::HS256, true, false},
      {unsigned_token, kSecret, Algorithm::HS256, false, false},
      {confused_token, rsa_keys().pub, Algorithm::RS256, false, false},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const auto& c = cases[i];
    auto out = verify_jwt(c.token, c.key, c.alg, c.validate_exp, static_cast<std::uint64_t>(now));
    EXPECT_EQ(out.ok(), c.ok) << "case " << i << (out ? "" : ": " + text(out.error()));
    if (!out) {
      // Failure texts name what failed, never the token or the key.
      const std::string t = text(out.error());
      EXPECT_EQ(t.rfind("node execution failed: JWT validation failed: ", 0), 0u) << t;
      EXPECT_EQ(t.find(c.token.substr(0, 10)), std::string::npos) << t;
      EXPECT_EQ(t.find(c.key.substr(0, 12)), std::string::npos) << t;
    }
  }
  // A token without exp passes only when exp is not checked.
  auto no_exp = sign_jwt(Value("x"), kSecret, Algorithm::HS256, 0, nullptr, env);
  const std::string no_exp_token = no_exp->get("token")->as_string()->str();
  EXPECT_FALSE(verify_jwt(no_exp_token, kSecret, Algorithm::HS256, true, now));
  // Claims that are a JSON string are refused without being quoted back.
  auto refused = verify_jwt(no_exp_token, kSecret, Algorithm::HS256, false, now);
  ASSERT_FALSE(refused);
  EXPECT_EQ(text(refused.error()).find("\"x\""), std::string::npos) << text(refused.error());

  const struct {
    Algorithm alg;
    std::string key;
    const char* prefix;
  } bad_keys[] = {
      {Algorithm::RS256, "not a key", "invalid RSA PEM key: "},
      {Algorithm::RS256, p256_keys().pub, "invalid RSA PEM key: "},
      {Algorithm::ES256, rsa_keys().pub, "invalid EC PEM key: "},
      {Algorithm::ES256, p384_keys().pub, "invalid EC PEM key: "},
  };
  for (const auto& c : bad_keys) {
    auto out = verify_jwt(exp_30, c.key, c.alg, true, now);
    ASSERT_FALSE(out);
    EXPECT_EQ(text(out.error()).rfind(std::string("node execution failed: ") + c.prefix, 0), 0u)
        << text(out.error());
  }
}

// --- JWT: the two ceilings -------------------------------------------------------------

constexpr const char* kPerNodeRefusal =
    "resource limit exceeded: JWTAuthNode asymmetric signing (per-node-instance bound) (limit: 2 signatures/minute "
    "for this node instance (`max_asymmetric_signs_per_minute`))";

TEST(JwtCeilings, PerNodeWindowOfSixtySeconds) {
  Runner r;
  ProcessSigningCeiling ceiling;
  auto node = make_jwt_auth_node({{"allow_asymmetric_signing", Value(true)},
                                  {"max_asymmetric_signs_per_minute", Value(2)}},
                                 r.clock, ceiling);
  ASSERT_TRUE(node);
  const ValueMap sign{{"mode", Value("sign")},
                      {"algorithm", Value("rs256")},
                      {"secret", Value(rsa_keys().priv)},
                      {"payload", Value(ValueMap{{"sub", Value("u")}})}};
  EXPECT_TRUE(r.run(**node, sign));
  r.clock.advance(30s);
  EXPECT_TRUE(r.run(**node, sign));
  r.clock.advance(29s);
  auto third = r.run(**node, sign);
  ASSERT_FALSE(third);
  EXPECT_EQ(text(third.error()), kPerNodeRefusal);
  r.clock.advance(1s);  // 60 s after the window began
  EXPECT_TRUE(r.run(**node, sign));
  // HMAC signing is never counted.
  for (int i = 0; i < 5; ++i) {
    EXPECT_TRUE(r.run(**node, {{"mode", Value("sign")}, {"secret", Value(kSecret)}, {"payload", Value(1)}}));
  }
  // The process window began with the node, so it rolled over with it.
  EXPECT_EQ(ceiling.snapshot().count, 1u);
}

TEST(JwtCeilings, ProcessCeilingIsLoweredNeverRaised) {
  ManualClock clock;
  const auto now = clock.steady_now();
  {
    ProcessSigningCeiling c;
    ASSERT_TRUE(c.install(10, now));
    auto raised = c.install(20, now);
    ASSERT_FALSE(raised);
    EXPECT_EQ(text(raised.error()),
              "invalid input 'max_process_asymmetric_signs_per_minute': expected a value <= the ceiling another "
              "node in this process already asserted (10); the process-wide ceiling can be tightened but never "
              "raised, got 20");
    EXPECT_TRUE(c.install(5, now));
    EXPECT_TRUE(c.install(5, now));
    EXPECT_TRUE(c.install(std::nullopt, now));
    EXPECT_EQ(c.snapshot().ceiling, 5u);
  }
  {
    ProcessSigningCeiling c;
    ASSERT_TRUE(c.install(std::nullopt, now));
    EXPECT_EQ(c.snapshot().ceiling, 600u);
    EXPECT_FALSE(c.snapshot().asserted);
    EXPECT_TRUE(c.install(100, now));
    EXPECT_FALSE(c.install(600, now));
  }
  {
    ProcessSigningCeiling c;
    c.poison();
    auto refused = c.install(std::nullopt, now);
    ASSERT_FALSE(refused);
    EXPECT_EQ(text(refused.error()),
              "invalid input 'max_process_asymmetric_signs_per_minute': expected an intact process-wide signing "
              "ceiling, got a poisoned ceiling lock; refusing to authorize signing");
  }
}

TEST(JwtCeilings, RefusalsStillSpendTheSlotsAlreadyGranted) {
  ManualClock clock;
  ProcessSigningCeiling ceiling;
  ASSERT_TRUE(ceiling.install(1, clock.steady_now()));
  SigningWindow a(10, clock.steady_now());
  SigningWindow b(10, clock.steady_now());
  const SigningClocks env{clock, ceiling};
  const Value payload(ValueMap{});
  ASSERT_TRUE(sign_jwt(payload, rsa_keys().priv, Algorithm::RS256, 60, &a, env));
  auto second = sign_jwt(payload, rsa_keys().priv, Algorithm::RS256, 60, &b, env);
  ASSERT_FALSE(second);
  EXPECT_EQ(text(second.error()),
            "resource limit exceeded: JWTAuthNode asymmetric signing (process-wide ceiling) (limit: 1 "
            "signatures/minute across every JWTAuthNode in this process (`max_process_asymmetric_signs_per_minute`); "
            "rebuilding the workflow does not reset it)");
  EXPECT_EQ(b.count(), 1u);

  // A malformed key is refused after both counts.
  clock.advance(60s);
  auto bad = sign_jwt(payload, "-----BEGIN PRIVATE KEY-----\nnope\n", Algorithm::RS256, 60, &b, env);
  ASSERT_FALSE(bad);
  EXPECT_EQ(text(bad.error()).rfind("node execution failed: invalid RSA PEM key for signing: ", 0), 0u);
  EXPECT_EQ(b.count(), 1u);  // a new window, one slot
  EXPECT_EQ(ceiling.snapshot().count, 1u);

  // Without a window, asymmetric signing is not enabled at all.
  auto off = sign_jwt(payload, rsa_keys().priv, Algorithm::ES256, 60, nullptr, env);
  ASSERT_FALSE(off);
  const auto* e = off.error().get<NodeError::InvalidInput>();
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->name, "algorithm");
  EXPECT_EQ(e->got, "ES256 with asymmetric signing not enabled");
}

TEST(JwtCeilings, AnUnavailableCeilingRefusesAndLogsEachTime) {
  auto sink = common::log::CaptureSink::install();
  ManualClock clock;
  ProcessSigningCeiling never_installed;
  SigningWindow w(10, clock.steady_now());
  const char* log_text =
      "JWTAuthNode process-wide signing ceiling is unavailable (poisoned lock or no ceiling installed); refusing all "
      "asymmetric signing for the lifetime of this process. This is NOT a configured limit \xE2\x80\x94 restart the "
      "process.";
  for (int i = 0; i < 2; ++i) {
    auto out = sign_jwt(Value(ValueMap{}), rsa_keys().priv, Algorithm::RS256, 60, &w,
                        SigningClocks{clock, never_installed});
    ASSERT_FALSE(out);
    const auto* limit = out.error().get<NodeError::ResourceLimit>();
    ASSERT_NE(limit, nullptr);
    EXPECT_EQ(limit->resource, "JWTAuthNode asymmetric signing (process-wide ceiling unavailable)");
  }
  const auto events = sink->find(log_text);
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].level, common::log::Level::Error);
  EXPECT_EQ(events[0].target, "quorvel_nodes::auth::jwt_auth");
}

// --- JWT: the node ---------------------------------------------------------------------

TEST(JwtAuthNode, ConfigurationChecks) {
  ManualClock clock;
  ProcessSigningCeiling ceiling;
  const struct {
    ValueMap config;
    const char* message;  // nullptr: builds
  } cases[] = {
      {{}, nullptr},
      {{{"allow_asymmetric_signing", Value("true")}, {"max_asymmetric_signs_per_minute", Value(0)}}, nullptr},
      {{{"max_process_asymmetric_signs_per_minute", Value(10)}},
       "invalid input 'max_process_asymmetric_signs_per_minute': expected absent, or `allow_asymmetric_signing` = "
       "true; a process-wide ceiling on a node that cannot sign asymmetrically would have no effect, got set while "
       "asymmetric signing is disabled"},
      {{{"allow_asymmetric_signing", Value(true)}},
       "invalid input 'max_asymmetric_signs_per_minute': expected an integer >= 1; required whenever "
       "`allow_asymmetric_signing` is true, got absent or non-integer"},
      {{{"allow_asymmetric_signing", Value(true)}, {"max_asymmetric_signs_per_minute", Value(4294967296LL)}},
       "invalid input 'max_asymmetric_signs_per_minute': expected an integer in 1..=4294967295, got 4294967296"},
      {{{"allow_asymmetric_signing", Value(true)},
        {"max_asymmetric_signs_per_minute", Value(5)},
        {"max_process_asymmetric_signs_per_minute", Value(1.0)}},
       "invalid input 'max_process_asymmetric_signs_per_minute': expected an integer in 1..=600, got non-integer"},
      {{{"allow_asymmetric_signing", Value(true)},
        {"max_asymmetric_signs_per_minute", Value(5)},
        {"max_process_asymmetric_signs_per_minute", Value(601)}},
       "invalid input 'max_process_asymmetric_signs_per_minute': expected an integer in 1..=600; the process-wide "
       "ceiling may be tightened below the built-in 600/minute but never raised above it, got 601"},
  };
  for (const auto& c : cases) {
    auto node = make_jwt_auth_node(c.config, clock, ceiling);
    if (c.message == nullptr) {
      EXPECT_TRUE(node) << text(node.error());
    } else {
      ASSERT_FALSE(node) << c.message;
      EXPECT_EQ(text(node.error()), c.message);
    }
  }
  // None of the refused configurations installed a ceiling.
  EXPECT_FALSE(ceiling.snapshot().installed);
}

TEST(JwtAuthNode, InputChecksInOrderAndRefusedTokensAreResults) {
  const auto node = library_node("JWTAuthNode");
  Runner r;
  const struct {
    ValueMap inputs;
    const char* message;
  } cases[] = {
      {{}, "missing required input: secret"},
      {{{"secret", Value(kSecret)}, {"algorithm", Value("HS257")}},
       "invalid input 'algorithm': expected one of: HS256, HS384, HS512, RS256, RS384, RS512, ES256, ES384, got "
       "HS257"},
      // The JWT library's RSA-PSS algorithms are not the node's.
      {{{"secret", Value(kSecret)}, {"algorithm", Value("PS256")}},
       "invalid input 'algorithm': expected one of: HS256, HS384, HS512, RS256, RS384, RS512, ES256, ES384, got "
       "PS256"},
      {{{"secret", Value(std::string(31, 'x'))}, {"mode", Value("bad")}},
       "invalid input 'secret': expected at least 32 characters for HMAC algorithms, got 31 characters"},
      // Eleven two-byte characters: 22 bytes.
      {{{"secret", Value("\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9")}},
       "invalid input 'secret': expected at least 32 characters for HMAC algorithms, got 22 characters"},
      {{{"secret", Value(kSecret)}, {"mode", Value("Sign")}}, "invalid input 'mode': expected 'validate' or 'sign', got Sign"},
      {{{"secret", Value(kSecret)}, {"mode", Value("sign")}}, "missing required input: payload"},
      {{{"secret", Value(kSecret)}, {"mode", Value(3)}}, "missing required input: token"},
      {{{"secret", Value(kSecret)}, {"algorithm", Value("RS256")}, {"mode", Value("sign")}, {"payload", Value(1)}},
       "invalid input 'algorithm': expected an HMAC algorithm (HS256/HS384/HS512); asymmetric signing requires node "
       "config `allow_asymmetric_signing` = true with `max_asymmetric_signs_per_minute` set, got RS256 with "
       "asymmetric signing not enabled"},
  };
  for (const auto& c : cases) {
    auto out = r.run(*node, c.inputs);
    ASSERT_FALSE(out) << c.message;
    EXPECT_EQ(text(out.error()), c.message);
  }

  auto sink = common::log::CaptureSink::install();
  auto signed_out = r.run(*node, {{"mode", Value("sign")},
                                  {"algorithm", Value("hs256")},
                                  {"secret", Value(kSecret)},
                                  {"expiry_seconds", Value(60.5)},
                                  {"payload", Value(ValueMap{{"sub", Value("alice")}})}});
  ASSERT_TRUE(signed_out);
  const std::string token = signed_out->get("token")->as_string()->str();
  auto good = r.run(*node, {{"token", Value(token)}, {"secret", Value(kSecret)}});
  ASSERT_TRUE(good);
  EXPECT_TRUE(*good->get("valid")->as_bool());
  EXPECT_EQ(good->get("subject")->as_string()->str(), "alice");
  EXPECT_EQ(*good->get("expires_at")->as_integer() - *good->get("claims")->as_object()->get("iat")->as_integer(),
            3600);

  const std::string other_secret(40, 'o');
  auto bad = r.run(*node, {{"token", Value(token)}, {"secret", Value(other_secret)}});
  ASSERT_TRUE(bad);
  EXPECT_FALSE(*bad->get("valid")->as_bool());
  EXPECT_TRUE(bad->get("claims")->as_object()->empty());
  EXPECT_EQ(bad->get("subject"), nullptr);
  const auto events = sink->find("JWT validation failed");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].level, common::log::Level::Debug);
  EXPECT_EQ(events[0].target, "quorvel_nodes::auth::jwt_auth");
  for (const auto& f : events[0].fields) {
    EXPECT_EQ(f.value.find(token.substr(0, 20)), std::string::npos);
    EXPECT_EQ(f.value.find(other_secret.substr(0, 8)), std::string::npos);
    EXPECT_EQ(f.value.find("alice"), std::string::npos);
  }
}

}  // namespace
