// A fuzz target for the claims reader that every verified token goes
// through: mutated claims objects never crash it, and whatever it accepts
// has a text "sub" and writes back to a text it reads as the same record.
// In the suite it mutates a seed corpus with a fixed seed; for long runs
// build it with libFuzzer and -DQUORVEL_JWT_CLAIMS_LIBFUZZER.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>
#include <string_view>

#include "auth/jwt.hpp"

namespace {

using quorvel::auth::jwt::JwtClaims;

// Null stands both for a text the reader refuses and for one that passes, so only a broken
// property counts as a fault. The faults are string literals, so the pointer outlives the call.
const char* check_one(std::string_view text) {
  auto claims = JwtClaims::from_json(text);
  if (!claims) return nullptr;
  // The written text is not compared with the input, which may order its members differently: the
  // third seed has iat before exp, while the writer puts exp first.
  auto back = JwtClaims::from_json(claims->to_json());
  if (!back) return "written claims do not read back";
  if (!(*back == *claims)) return "written claims read back differently";
  // Catches a difference in the text that equality of the two records would not look at.
  if (back->to_json() != claims->to_json()) return "writing is not stable";
  return nullptr;
}

}  // namespace

#ifdef QUORVEL_JWT_CLAIMS_LIBFUZZER
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // libFuzzer notices a failure by the process dying, not by a returned value, so a fault has to
  // abort.
  if (check_one(std::string_view(reinterpret_cast<const char*>(data), size)) != nullptr) std::abort();
  return 0;
}
#else
#include <gtest/gtest.h>

// Each round starts again from a fresh copy of a seed and makes one to four edits, so texts stay
// close enough to valid claims to get past the parser at times.
TEST(JwtClaimsFuzz, ReaderNeverCrashesAndAcceptedClaimsRoundTrip) {
  const std::string seeds[] = {
      R"({"sub":"u","exp":1,"iat":0})",
      R"({"sub":"u","role":"admin","tenant_id":"acme","exp":4102444800,"iat":1,"iss":"i","aud":["a","b"],"permissions":["p.*"],"scope":"x y","n":{"k":[1,2.5,null,true]}})",
      R"({"iat":1,"exp":2,"sub":"\u00e9\ud83d\ude00","role":null,"aud":null,"permissions":null})",
  };
  // Whole tokens reach what single bytes seldom do: a repeated "sub", an "aud" that is a single
  // string, or an integer one past the largest unsigned 64-bit value.
  static const std::string_view kInserts[] = {"\"",
                                              ",",
                                              ":",
                                              "{",
                                              "}",
                                              "[",
                                              "]",
                                              "null",
                                              "-1",
                                              "1.5",
                                              "1e3",
                                              "\"sub\":\"x\"",
                                              "\"exp\":",
                                              "\\u0000",
                                              "\\",
                                              "18446744073709551616",
                                              "\"aud\":\"x\"",
                                              " ",
                                              "true",
                                              "0"};
  std::mt19937_64 rng(7);
  for (const std::string& seed : seeds) EXPECT_EQ(check_one(seed), nullptr) << seed;
  for (int round = 0; round < 30000; ++round) {
    std::string text = seeds[rng() % std::size(seeds)];
    for (int edits = 1 + static_cast<int>(rng() % 4); edits > 0; --edits) {
      // An empty text would make the modulo divide by zero. Otherwise the index is that of an
      // existing byte, so an insert lands before a byte and not after the last.
      const std::size_t at = text.empty() ? 0 : rng() % text.size();
      switch (rng() % 3) {
        case 0: text.insert(at, kInserts[rng() % std::size(kInserts)]); break;
        case 1:
          // Takes one to three bytes; erase stops at the end of the string, so three asked for at
          // the last byte remove just that one.
          if (!text.empty()) text.erase(at, 1 + rng() % 3);
          break;
        default:
          if (!text.empty()) text[at] = static_cast<char>(rng() % 256);
          break;
      }
    }
    const char* fault = check_one(text);
    // The message is built only on failure, when fault is not null.
    ASSERT_EQ(fault, nullptr) << fault << " for " << text;
  }
}
#endif
