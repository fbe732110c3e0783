#include "auth/jwt.hpp"

#include <gtest/gtest.h>
#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/hash.hpp"
#include "core/value/json.hpp"

namespace quorvel::auth::jwt {
namespace {

namespace fs = std::filesystem;

struct KeyPair {
  std::string private_pem;
  std::string public_pem;
};

KeyPair generate(const char* type, const char* param = nullptr) {
  EVP_PKEY* raw = nullptr;
  if (std::string_view(type) == "RSA") {
    raw = EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", static_cast<size_t>(2048));
  } else if (param != nullptr) {
    raw = EVP_PKEY_Q_keygen(nullptr, nullptr, type, param);
  } else {
    raw = EVP_PKEY_Q_keygen(nullptr, nullptr, type);
  }
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> pkey(raw, &EVP_PKEY_free);
  EXPECT_NE(raw, nullptr);
  auto pem_of = [&](bool priv) {
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), &BIO_free);
    if (priv) {
      PEM_write_bio_PrivateKey(bio.get(), pkey.get(), nullptr, nullptr, 0, nullptr, nullptr);
    } else {
      PEM_write_bio_PUBKEY(bio.get(), pkey.get());
    }
    char* data = nullptr;
    const long len = BIO_get_mem_data(bio.get(), &data);
    return std::string(data, static_cast<std::size_t>(len));
  };
  return {pem_of(true), pem_of(false)};
}

Key must(Result<Key, JwtError> key) {
  if (!key) ADD_FAILURE() << key.error().to_string();
  return std::move(key).value();
}

Validation accepting(Algorithm alg) {
  Validation v;
  v.algorithms = {alg};
  return v;
}

// The independent implementation the tokens must agree with.
class PythonJwt {
 public:
  PythonJwt() : dir_(fs::temp_directory_path() / ("qv_jwt_" + std::to_string(::getpid()))) {
    fs::create_directories(dir_);
    write("tool.py",
          "import json, sys, jwt\n"
          "mode, alg, key_file, arg = sys.argv[1:5]\n"
          "key = open(key_file, 'rb').read()\n"
          "if mode == 'sign':\n"
          "    print(jwt.encode(json.loads(arg), key, algorithm=alg))\n"
          "else:\n"
          "    print(json.dumps(jwt.decode(arg, key, algorithms=[alg]), sort_keys=True, separators=(',', ':')))\n");
  }
  ~PythonJwt() { fs::remove_all(dir_); }

  // Signs `claims_json` with `key` (PEM or secret); the token.
  std::string sign(std::string_view alg, const std::string& key, const std::string& claims_json) {
    return run("sign", alg, key, claims_json);
  }
  // Checks `token`; the claims as sorted compact JSON, or "" when refused.
  std::string verify(std::string_view alg, const std::string& key, const std::string& token) {
    return run("verify", alg, key, token);
  }

 private:
  void write(const std::string& name, const std::string& text) { std::ofstream(dir_ / name, std::ios::binary) << text; }

  std::string run(std::string_view mode, std::string_view alg, const std::string& key, const std::string& arg) {
    write("key", key);
    write("arg", arg);
    const std::string cmd = "/usr/bin/python3 " + (dir_ / "tool.py").string() + " " + std::string(mode) + " " +
                            std::string(alg) + " " + (dir_ / "key").string() + " \"$(cat " +
                            (dir_ / "arg").string() + ")\" 2>/dev/null";
    std::unique_ptr<FILE, decltype(&pclose)> pipe(popen(cmd.c_str(), "r"), &pclose);
    std::string out;
    std::array<char, 4096> buf{};
    while (std::size_t n = fread(buf.data(), 1, buf.size(), pipe.get())) out.append(buf.data(), n);
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
  }

  fs::path dir_;
};

struct AlgCase {
  Algorithm alg;
  std::string signing;    // PEM or HMAC secret
  std::string verifying;  // PEM or HMAC secret
};

TEST(Jwt, InteroperatesWithPyJwtBothWays) {
  const KeyPair rsa = generate("RSA");
  const KeyPair p256 = generate("EC", "P-256");
  const KeyPair p384 = generate("EC", "P-384");
  const KeyPair ed = generate("ED25519");
  const std::string secret = "a-shared-secret-of-32-bytes-long";
  const AlgCase cases[] = {
      {Algorithm::HS256, secret, secret},
      {Algorithm::HS512, secret, secret},
      {Algorithm::RS256, rsa.private_pem, rsa.public_pem},
      {Algorithm::RS384, rsa.private_pem, rsa.public_pem},
      {Algorithm::PS256, rsa.private_pem, rsa.public_pem},
      {Algorithm::PS384, rsa.private_pem, rsa.public_pem},
      {Algorithm::PS512, rsa.private_pem, rsa.public_pem},
      {Algorithm::ES256, p256.private_pem, p256.public_pem},
      {Algorithm::ES384, p384.private_pem, p384.public_pem},
      {Algorithm::EdDSA, ed.private_pem, ed.public_pem},
  };
  // Sorted, as the Python side prints claims.
  const std::string claims = R"({"exp":4102444800,"org":"acme","sub":"user-1"})";
  PythonJwt python;
  for (const AlgCase& c : cases) {
    const std::string name(algorithm_name(c.alg));
    const bool hmac = name.starts_with("HS");
    const Key signing = hmac ? Key::hmac(c.signing) : must(Key::from_pem(c.signing));
    const Key verifying = hmac ? Key::hmac(c.verifying) : must(Key::from_pem(c.verifying));

    Header header;
    header.alg = c.alg;
    auto ours = encode(header, claims, signing);
    ASSERT_TRUE(ours) << name << ": " << ours.error().to_string();
    EXPECT_EQ(python.verify(name, c.verifying, *ours), claims) << name;

    const std::string theirs = python.sign(name, c.signing, claims);
    ASSERT_FALSE(theirs.empty()) << name;
    auto decoded = decode(theirs, verifying, accepting(c.alg));
    ASSERT_TRUE(decoded) << name << ": " << decoded.error().to_string();
    EXPECT_EQ(core::json::write(decoded->claims), claims) << name;
    EXPECT_EQ(decoded->alg, name);

    // A flipped signature byte fails on both sides.
    std::string tampered = *ours;
    const std::size_t sig_at = tampered.rfind('.') + 1;
    tampered[sig_at + 2] = tampered[sig_at + 2] == 'A' ? 'B' : 'A';
    auto refused = decode(tampered, verifying, accepting(c.alg));
    ASSERT_FALSE(refused) << name;
    EXPECT_EQ(refused.error().kind(), JwtError::Kind::InvalidSignature) << name;
    EXPECT_EQ(python.verify(name, c.verifying, tampered), "") << name;
  }
}

// One HMAC key shared by threads that switch digests between tags (RFC 4231
// vectors): a kept keyed context that leaked state between callers, or kept
// the digest of its last use, would sign wrongly.
TEST(Jwt, OneHmacKeySignsRightAcrossDigestsAndThreads) {
  const Key key = Key::hmac("Jefe");
  const std::string message = "what do ya want for nothing?";
  const std::pair<Algorithm, std::string> expected[] = {
      {Algorithm::HS256, "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
      {Algorithm::HS384,
       "af45d2e376484031617f78d2b58a6b1b9c7ef464f5a01b47e42ec3736322445e8e2240ca5e69e2c78b3239ecfab21649"},
      {Algorithm::HS512,
       "164b7a7bfcf819e2e395fbe73b56e0a387bd64222e831fd610270cd7ea2505549758bf75c05a994a6d034f65f8f0e6fdcaeab1a34d4a6b4b"
       "636e070a38bce737"},
  };
  const auto provider = openssl_provider();
  std::vector<int> wrong(8, 0);
  std::vector<std::thread> threads;
  for (std::size_t t = 0; t < wrong.size(); ++t) {
    threads.emplace_back([&, t] {
      for (std::size_t i = 0; i < 300; ++i) {
        const auto& [alg, hex] = expected[(i + t) % 3];
        auto tag = provider->sign(alg, key, message);
        if (!tag || common::hex_encode(*tag) != hex) {
          ++wrong[t];
          continue;
        }
        auto other = provider->verify(alg, key, message + "!", *tag);
        if (!other || *other) ++wrong[t];
      }
    });
  }
  for (auto& th : threads) th.join();
  for (std::size_t t = 0; t < wrong.size(); ++t) EXPECT_EQ(wrong[t], 0) << "thread " << t;
}

std::string b64url(std::string_view bytes);

// The public parameters of `pkey` as a JWK carries them (raw big-endian).
std::string bn_param(EVP_PKEY* pkey, const char* name) {
  BIGNUM* bn = nullptr;
  EXPECT_EQ(EVP_PKEY_get_bn_param(pkey, name, &bn), 1);
  std::string out(static_cast<std::size_t>(BN_num_bytes(bn)), '\0');
  BN_bn2bin(bn, reinterpret_cast<unsigned char*>(out.data()));
  BN_free(bn);
  return out;
}

std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> read_private(const std::string& pem) {
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())), &BIO_free);
  return {PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr), &EVP_PKEY_free};
}

// Keys built from JWK parameters check what the PEM private key signed, on
// the right curve only; a point off the curve or a zero modulus is refused.
TEST(Jwt, PublicKeysFromJwkParametersVerify) {
  const KeyPair rsa = generate("RSA");
  const KeyPair p256 = generate("EC", "P-256");
  const KeyPair p384 = generate("EC", "P-384");
  const std::string claims = R"({"exp":4102444800,"sub":"user-1"})";

  auto rsa_pkey = read_private(rsa.private_pem);
  const Key rsa_public = must(Key::from_rsa_components(bn_param(rsa_pkey.get(), OSSL_PKEY_PARAM_RSA_N),
                                                       bn_param(rsa_pkey.get(), OSSL_PKEY_PARAM_RSA_E)));
  EXPECT_FALSE(rsa_public.has_private());
  for (const Algorithm alg : {Algorithm::RS256, Algorithm::PS256, Algorithm::PS512}) {
    Header header;
    header.alg = alg;
    auto token = encode(header, claims, must(Key::from_pem(rsa.private_pem)));
    ASSERT_TRUE(token);
    EXPECT_TRUE(decode(*token, rsa_public, accepting(alg))) << algorithm_name(alg);
  }

  struct EcCase {
    const KeyPair* pair;
    Key::Family family;
    Algorithm alg;
    std::size_t width;
  };
  for (const EcCase& c : {EcCase{&p256, Key::Family::EcP256, Algorithm::ES256, 32},
                          EcCase{&p384, Key::Family::EcP384, Algorithm::ES384, 48}}) {
    auto pkey = read_private(c.pair->private_pem);
    std::string pad_x = bn_param(pkey.get(), OSSL_PKEY_PARAM_EC_PUB_X);
    std::string pad_y = bn_param(pkey.get(), OSSL_PKEY_PARAM_EC_PUB_Y);
    pad_x.insert(0, c.width - pad_x.size(), '\0');
    pad_y.insert(0, c.width - pad_y.size(), '\0');
    const Key pub = must(Key::from_ec_components(c.family, pad_x, pad_y));
    Header header;
    header.alg = c.alg;
    auto token = encode(header, claims, must(Key::from_pem(c.pair->private_pem)));
    ASSERT_TRUE(token);
    EXPECT_TRUE(decode(*token, pub, accepting(c.alg)));

    // The other curve's width, and a point moved off the curve.
    const Key::Family other = c.family == Key::Family::EcP256 ? Key::Family::EcP384 : Key::Family::EcP256;
    EXPECT_FALSE(Key::from_ec_components(other, pad_x, pad_y));
    std::string off = pad_y;
    off.back() = static_cast<char>(off.back() ^ 1);
    auto refused = Key::from_ec_components(c.family, pad_x, off);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind(), JwtError::Kind::InvalidKey);
  }
  EXPECT_FALSE(Key::from_rsa_components(std::string(256, '\0'), "\x01\x00\x01"));
  EXPECT_FALSE(Key::from_rsa_components("\x01", ""));
  EXPECT_FALSE(Key::from_ec_components(Key::Family::Rsa, std::string(32, 'a'), std::string(32, 'a')));
}

// The URL-alphabet decoder agrees with the strict padded decoder of common
// on every text: the same bytes, or both refuse.
TEST(Jwt, Base64UrlDecodingAgreesWithThePaddedDecoder) {
  auto reference = [](std::string s) -> std::optional<std::string> {
    for (char& c : s) {
      if (c == '+' || c == '/' || c == '=') return std::nullopt;
      c = c == '-' ? '+' : c == '_' ? '/' : c;
    }
    if (s.size() % 4 == 1) return std::nullopt;
    while (s.size() % 4 != 0) s.push_back('=');
    return common::base64_decode(s);
  };
  const std::string kChars = "AQgw-_zZ09+/=.!\x80 ";
  std::uint32_t seed = 7;
  for (int i = 0; i < 20000; ++i) {
    seed = seed * 1664525u + 1013904223u;
    std::string text(seed % 11, 'A');
    for (char& c : text) {
      seed = seed * 1664525u + 1013904223u;
      c = kChars[(seed >> 16) % kChars.size()];
    }
    ASSERT_EQ(base64url_decode(text), reference(text)) << text;
  }
  EXPECT_EQ(base64url_decode(""), std::optional<std::string>(""));
  EXPECT_EQ(base64url_decode("AQ"), std::optional<std::string>("\x01"));
  EXPECT_EQ(base64url_decode("AR"), std::nullopt);  // a stray low bit
  EXPECT_EQ(base64url_decode("_-8"), std::optional<std::string>("\xff\xef"));
}

// Only the header is read: alg and kid, with "none" and unknown names refused.
TEST(Jwt, DecodeHeaderReadsAlgorithmAndKid) {
  auto head = [](std::string_view json) { return b64url(json) + ".e30.sig"; };
  auto ok = decode_header(head(R"({"alg":"PS384","kid":"k-1"})"));
  ASSERT_TRUE(ok) << ok.error().to_string();
  EXPECT_EQ(ok->alg, Algorithm::PS384);
  EXPECT_EQ(ok->kid, std::optional<std::string>("k-1"));
  EXPECT_EQ(decode_header(head(R"({"alg":"HS256"})"))->kid, std::nullopt);
  const std::string refused[] = {head(R"({"alg":"none"})"), head(R"({"alg":"HS257"})"), head(R"({"kid":"x"})"),
                                 head(R"({"alg":"HS256","alg":"HS256"})"), head(R"({"alg":"HS256","kid":7})"),
                                 head("[]"), "", "abc.def", "!!.e30.x"};
  for (const auto& token : refused) EXPECT_FALSE(decode_header(token)) << token;
}

std::string b64url(std::string_view bytes) {
  std::string s = common::base64_encode(bytes);
  while (!s.empty() && s.back() == '=') s.pop_back();
  for (char& c : s) c = c == '+' ? '-' : c == '/' ? '_' : c;
  return s;
}

TEST(Jwt, RefusesUnsignedMismatchedAndStaleTokens) {
  const Key key = Key::hmac("secret");
  const KeyPair rsa = generate("RSA");
  const Key rsa_public = must(Key::from_pem(rsa.public_pem));
  const std::string payload = b64url(R"({"sub":"x","exp":4102444800})");
  auto kind_of = [](const Result<Decoded, JwtError>& r) { return r ? JwtError::Kind::Crypto : r.error().kind(); };

  // alg "none", with or without a signature part.
  const std::string none_header = b64url(R"({"alg":"none","typ":"JWT"})");
  EXPECT_EQ(kind_of(decode(none_header + "." + payload + ".", key, Validation{})), JwtError::Kind::InvalidAlgorithm);
  EXPECT_EQ(kind_of(decode(none_header + "." + payload + "." + b64url("x"), key, Validation{})),
            JwtError::Kind::InvalidAlgorithm);

  // An HS256 token whose secret is the RSA public key text must not pass as RS256.
  Header hs;
  const std::string confused = *encode(hs, R"({"sub":"x","exp":4102444800})", Key::hmac(rsa.public_pem));
  EXPECT_EQ(kind_of(decode(confused, rsa_public, accepting(Algorithm::RS256))), JwtError::Kind::InvalidAlgorithm);
  // Accepting an algorithm the key cannot serve is refused outright.
  EXPECT_EQ(kind_of(decode(confused, rsa_public, accepting(Algorithm::HS256))), JwtError::Kind::InvalidAlgorithm);
  // A token in another accepted-family algorithm than configured.
  Header hs512;
  hs512.alg = Algorithm::HS512;
  const std::string other = *encode(hs512, R"({"sub":"x","exp":4102444800})", key);
  EXPECT_EQ(kind_of(decode(other, key, accepting(Algorithm::HS256))), JwtError::Kind::InvalidAlgorithm);

  // Expiry with 60 s leeway, and the required claim.
  const std::string expiring = *encode(hs, R"({"sub":"x","exp":1000})", key);
  Validation v;
  v.now = 1060;
  EXPECT_TRUE(decode(expiring, key, v));
  v.now = 1061;
  EXPECT_EQ(kind_of(decode(expiring, key, v)), JwtError::Kind::ExpiredSignature);
  EXPECT_EQ(kind_of(decode(*encode(hs, R"({"sub":"x"})", key), key, Validation{})),
            JwtError::Kind::MissingRequiredClaim);

  // Malformed tokens.
  EXPECT_EQ(kind_of(decode("a.b", key, Validation{})), JwtError::Kind::InvalidToken);
  EXPECT_EQ(kind_of(decode("a.b.c.d", key, Validation{})), JwtError::Kind::InvalidToken);
  EXPECT_EQ(kind_of(decode("!!." + payload + ".", key, Validation{})), JwtError::Kind::InvalidToken);

  // A public key cannot sign.
  Header rs;
  rs.alg = Algorithm::RS256;
  auto signed_with_public = encode(rs, "{}", rsa_public);
  ASSERT_FALSE(signed_with_public);
  EXPECT_EQ(signed_with_public.error().kind(), JwtError::Kind::InvalidKey);
  EXPECT_EQ(Key::from_pem("not a key").error().kind(), JwtError::Kind::InvalidKey);
}

// A provider other than this module's, optionally broken.
class ForeignProvider : public CryptoProvider {
 public:
  enum class Fault { None, Sign, Verify };
  explicit ForeignProvider(Fault fault) : fault_(fault) {}
  Result<std::string, JwtError> sign(Algorithm alg, const Key& key, std::string_view message) const override {
    if (fault_ == Fault::Sign) return Err(JwtError(JwtError::Kind::Crypto, "no signer"));
    return openssl_provider()->sign(alg, key, message);
  }
  Result<bool, JwtError> verify(Algorithm alg, const Key& key, std::string_view message,
                                std::string_view signature) const override {
    if (fault_ == Fault::Verify) return Err(JwtError(JwtError::Kind::Crypto, "no verifier"));
    return openssl_provider()->verify(alg, key, message, signature);
  }

 private:
  Fault fault_;
};

// An Ed25519 key of small order (here the identity point) with R = the
// identity and S = 0 satisfies the cofactorless equation for any claims;
// OpenSSL 3.0 accepts such a token, the strict verifier refuses it.
TEST(Jwt, EdDsaSmallOrderKeyForgeryIsRefused) {
  std::string der("\x30\x2a\x30\x05\x06\x03\x2b\x65\x70\x03\x21\x00", 12);
  der += '\x01';
  der += std::string(31, '\0');
  const std::string pem =
      "-----BEGIN PUBLIC KEY-----\n" + common::base64_encode(der) + "\n-----END PUBLIC KEY-----\n";
  const Key identity = must(Key::from_pem(pem));
  std::string forged_sig(64, '\0');
  forged_sig[0] = '\x01';
  const std::string token = b64url(R"({"alg":"EdDSA","typ":"JWT"})") + "." +
                            b64url(R"({"exp":4102444800,"sub":"admin"})") + "." + b64url(forged_sig);
  auto refused = decode(token, identity, accepting(Algorithm::EdDSA));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind(), JwtError::Kind::InvalidSignature);
}

TEST(JwtProbe, OwnProviderNeedsNoProbeForeignOneIsExercised) {
  {
    ProviderSlot slot;
    std::ostringstream warnings;
    EXPECT_TRUE(probe_crypto_provider(slot, warnings));
    EXPECT_EQ(warnings.str(), "");
    EXPECT_EQ(slot.get(), openssl_provider().get());
    EXPECT_TRUE(install_default_provider(slot));  // again: harmless
  }
  struct Case {
    ForeignProvider::Fault fault;
    std::string failure_prefix;  // "" for success
  };
  const Case cases[] = {
      {ForeignProvider::Fault::None, ""},
      {ForeignProvider::Fault::Sign, "provider could not sign a probe token: no signer"},
      {ForeignProvider::Fault::Verify, "provider could not verify a probe token: no verifier"},
  };
  for (const Case& c : cases) {
    ProviderSlot slot;
    ASSERT_TRUE(slot.install(std::make_shared<ForeignProvider>(c.fault)));
    EXPECT_FALSE(install_default_provider(slot));
    std::ostringstream warnings;
    auto result = probe_crypto_provider(slot, warnings);
    EXPECT_TRUE(warnings.str().starts_with(
        "quorvel-auth: another JWT crypto provider already holds the process default; probing whether it can "
        "verify a token."));
    if (c.failure_prefix.empty()) {
      EXPECT_TRUE(result) << result.error();
    } else {
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error(), c.failure_prefix);
    }
  }
}

// Counts the signature checks it is asked for.
class CountingProvider : public CryptoProvider {
 public:
  Result<std::string, JwtError> sign(Algorithm alg, const Key& key, std::string_view message) const override {
    return openssl_provider()->sign(alg, key, message);
  }
  Result<bool, JwtError> verify(Algorithm alg, const Key& key, std::string_view message,
                                std::string_view signature) const override {
    ++verified;
    return openssl_provider()->verify(alg, key, message, signature);
  }
  mutable int verified = 0;
};

TEST(Jwt, RefusesARepeatedHeaderOrClaimsMemberBeforeCheckingTheSignature) {
  const Key key = Key::hmac("a-shared-secret-of-32-bytes-long");
  // The header and claims exactly as given, correctly signed with HS256.
  auto token = [&](std::string_view header, std::string_view claims) {
    const std::string signed_part = b64url(header) + "." + b64url(claims);
    auto signature = openssl_provider()->sign(Algorithm::HS256, key, signed_part);
    EXPECT_TRUE(signature);
    return signed_part + "." + b64url(*signature);
  };
  const std::string good_header = R"({"alg":"HS256","typ":"JWT"})";
  const std::string good_claims = R"({"sub":"user-1","exp":4102444800})";
  struct Case {
    std::string header;
    std::string claims;
    std::string message;
  };
  const Case cases[] = {
      // Read last-wins, each of these would pass as an HS256 token.
      {R"({"alg":"none","alg":"HS256"})", good_claims, "header: duplicate field `alg` at line 1 column 19"},
      {R"({"alg":"HS256","typ":"JWT","alg":"HS256"})", good_claims,
       "header: duplicate field `alg` at line 1 column 32"},
      {R"({"alg":"HS256","kid":"a","kid":"b"})", good_claims, "header: duplicate field `kid` at line 1 column 30"},
      // The same name spelt with an escape is the same member.
      {R"({"alg":"HS256","\u0061lg":"HS256"})", good_claims,
       "header: duplicate field `alg` at line 1 column 25"},
      {good_header, R"({"sub":"user-1","exp":1000,"exp":4102444800})",
       "claims: duplicate field `exp` at line 1 column 32"},
      {good_header, R"({"sub":"user-1","sub":"admin","exp":4102444800})",
       "claims: duplicate field `sub` at line 1 column 21"},
      {good_header, R"({"sub":"user-1","exp":4102444800,"role":"user","role":"admin"})",
       "claims: duplicate field `role` at line 1 column 53"},
      // Both repeat: the header is read first.
      {R"({"alg":"HS256","alg":"HS256"})", R"({"sub":"a","sub":"b","exp":4102444800})",
       "header: duplicate field `alg` at line 1 column 20"},
  };
  for (const Case& c : cases) {
    CountingProvider counting;
    auto decoded = decode(token(c.header, c.claims), key, Validation{}, counting);
    ASSERT_FALSE(decoded) << c.header << " " << c.claims;
    EXPECT_EQ(decoded.error().kind(), JwtError::Kind::InvalidToken) << c.message;
    EXPECT_EQ(decoded.error().to_string(), c.message);
    EXPECT_EQ(counting.verified, 0) << c.message;
  }
  // Without a repeat the same token passes, after one signature check.
  CountingProvider counting;
  auto plain = decode(token(good_header, good_claims), key, Validation{}, counting);
  ASSERT_TRUE(plain) << plain.error().to_string();
  EXPECT_EQ(counting.verified, 1);
}

TEST(JwtClaims, RequiredMembersAndExtras) {
  auto claims = JwtClaims::from_json(
      R"({"sub":"u1","role":null,"permissions":["read","write"],"exp":4102444800,"iat":1,"org":"acme","aud":["api"]})");
  ASSERT_TRUE(claims) << claims.error().to_string();
  EXPECT_EQ(claims->sub, "u1");
  EXPECT_EQ(claims->role, std::nullopt);
  EXPECT_EQ(claims->permissions, (std::vector<std::string>{"read", "write"}));
  ASSERT_NE(claims->extra.get("org"), nullptr);
  EXPECT_EQ(*claims->extra.get("org"), core::Value("acme"));
  auto back = JwtClaims::from_json(claims->to_json());
  ASSERT_TRUE(back) << back.error().to_string();
  EXPECT_EQ(*back, *claims);

  const std::pair<const char*, const char*> refused[] = {
      {R"({"sub":"u","exp":1})", "missing field `iat`"},
      {R"({"exp":1,"iat":1})", "missing field `sub`"},
      {R"({"sub":"u","exp":1,"iat":1,"exp":2})", "duplicate field `exp`"},
      {R"({"sub":"u","exp":-1,"iat":1})", "invalid value: integer `-1`"},
      {R"(["u",1,1])", "expected struct JwtClaims"},
  };
  for (const auto& [json, reason] : refused) {
    auto r = JwtClaims::from_json(json);
    ASSERT_FALSE(r) << json;
    EXPECT_NE(r.error().to_string().find(reason), std::string::npos) << r.error().to_string();
  }
}

}  // namespace
}  // namespace quorvel::auth::jwt
