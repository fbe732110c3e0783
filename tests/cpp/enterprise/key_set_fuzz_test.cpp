// A fuzz target for key-set documents: whatever the text, parse_key_set
// either fails with one of its two texts or gives at most 64 keys of a known
// type, and selecting, checking and building a key from any of them for any
// algorithm never fails in another way than by returning an error. In the
// test suite it runs a fixed corpus and seeded random inputs; for long runs
// build it with libFuzzer over a built common library, e.g.
//   clang++ -std=c++20 -g -O1 -fsanitize=fuzzer,address,undefined -DQUORVEL_KEY_SET_LIBFUZZER -Isrc
//     -Itests/cpp/enterprise tests/cpp/enterprise/key_set_fuzz_test.cpp src/enterprise/sso/*.cpp
//     src/auth/jwt.cpp src/core/value/*.cpp build/src/common/libquorvel_common.a -lcrypto -licuuc -licui18n
//     -lspdlog -lfmt -lb2 -lsodium -lre2 -lsqlite3 -lpq -lmariadb -lpthread -o key_set_fuzz
// and run the binary (ASAN_OPTIONS=detect_leaks=0).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>
#include <string_view>

#include "enterprise/sso/key_set.hpp"

namespace quorvel::enterprise::sso {
namespace {
using auth::jwt::Algorithm;

// What is wrong with how `input` is handled, or an empty text.
std::string check_key_set_input(std::string_view input) {
  auto set = parse_key_set(input);
  if (!set) {
    const std::string& m = set.error().message();
    if (m == "failed to parse JWKS JSON") return {};
    if (m.starts_with("JWKS carries ") && m.ends_with(" keys, exceeding the 64-key cap")) return {};
    return "refused with another text: " + m;
  }
  if (set->keys.size() > kMaxKeySetKeys) return "more than 64 keys accepted";
  for (const Algorithm alg : {Algorithm::HS256, Algorithm::RS256, Algorithm::PS384, Algorithm::ES256, Algorithm::ES384,
                              Algorithm::EdDSA}) {
    for (const Jwk& key : set->keys) {
      const bool fits = static_cast<bool>(check_key_for_algorithm(key, alg));
      if (fits && (key.kty == Jwk::Type::Oct || key.kty == Jwk::Type::Okp)) return "a symmetric or OKP key was fitted";
      if (fits && alg == Algorithm::HS256) return "a key was fitted to HS256";
      if (fits) (void)jwk_to_key(key, alg);
      auto chosen = select_key(*set, key.kid, alg);
      if (chosen && (*chosen)->kid != key.kid) return "select_key chose a key of another kid";
    }
  }
  return {};
}

}  // namespace
}  // namespace quorvel::enterprise::sso

#ifdef QUORVEL_KEY_SET_LIBFUZZER
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string problem = quorvel::enterprise::sso::check_key_set_input(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!problem.empty()) std::abort();
  return 0;
}
#else
#include <gtest/gtest.h>

#include "sso_test_support.hpp"

namespace quorvel::enterprise::sso {
namespace {

// A random key: mostly well-formed members, with wrong types, huge numbers,
// bad base64, deep values and mismatched "kty" now and then.
std::string random_key(std::mt19937& rng) {
  static const char* const kTypes[] = {"\"RSA\"", "\"EC\"", "\"oct\"", "\"OKP\"", "\"rsa\"", "7", "null", "\"\""};
  static const char* const kTexts[] = {"\"AQAB\"", "\"\"", "\"!!\"", "\"A\"", "\"AAAA\"", "1e999", "-0", "[]",
                                       "null", "\"P-256\"", "\"P-384\"", "\"sig\"", "\"enc\"", "{}"};
  static const char* const kNames[] = {"kid", "use", "alg", "n", "e", "crv", "x", "y", "k", "key_ops", "x5c", "zz"};
  std::string out = "{\"kty\":" + std::string(kTypes[rng() % std::size(kTypes)]);
  const int members = static_cast<int>(rng() % 7);
  for (int i = 0; i < members; ++i) {
    out += ",\"" + std::string(kNames[rng() % std::size(kNames)]) + "\":";
    if (rng() % 10 == 0) {
      const std::size_t depth = rng() % 300;
      out += std::string(depth, '[') + std::string(depth, ']');
    } else {
      out += kTexts[rng() % std::size(kTexts)];
    }
  }
  return out + "}";
}

TEST(KeySetFuzz, CorpusAndRandomInputsAreRefusedOrReadSoundly) {
  using testing::jwks;
  const auto& rsa = testing::rsa_key();
  const auto& ec = testing::p256_key();
  std::vector<std::string> corpus = {
      "",
      "{}",
      R"({"keys":[]})",
      jwks({rsa.jwk("a"), ec.jwk("a"), ec.jwk("b", R"("use":"enc")")}),
      jwks({R"({"kty":"EC","kid":"p","crv":"P-384","x":"AAAA","y":"AAAA"})"}),
      jwks({R"({"kty":"RSA","kid":"z","n":"AAAA","e":"AAAA"})"}),
      jwks({R"({"kty":"RSA","kid":"big","n":")" + std::string(20000, 'A') + R"(","e":"AQAB"})"}),
      "{\"keys\":[" + std::string(100000, '[') + "]}",
      std::string(100000, '{'),
      R"({"keys":[{"kty":"RSA","n":"AQAB","e":"AQAB","kid":"\ud800"}]})",
  };
  for (const auto& input : corpus) EXPECT_EQ(check_key_set_input(input), "") << input.substr(0, 200);

  std::mt19937 rng(2121);
  for (int i = 0; i < 3000; ++i) {
    std::vector<std::string> keys;
    const int n = static_cast<int>(rng() % 6 == 0 ? 60 + rng() % 10 : rng() % 4);
    for (int k = 0; k < n; ++k) keys.push_back(rng() % 3 == 0 ? rsa.jwk("k" + std::to_string(rng() % 3)) : random_key(rng));
    std::string input = jwks(keys);
    if (rng() % 4 == 0 && !input.empty()) {
      const std::size_t at = rng() % input.size();
      switch (rng() % 3) {
        case 0: input[at] = static_cast<char>(rng() % 256); break;
        case 1: input.erase(at, 1); break;
        default: input.insert(at, 1, input[at]);
      }
    }
    ASSERT_EQ(check_key_set_input(input), "") << input.substr(0, 400);
  }
}

}  // namespace
}  // namespace quorvel::enterprise::sso
#endif
