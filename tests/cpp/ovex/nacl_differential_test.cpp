// The trust protocol's Ed25519 beside PyNaCl (libsodium through Python) on
// 10,000 random keys and messages: the same public keys and signatures,
// and the same verdicts on good, tampered, non-canonical and small-order
// cases, checked one by one and again on the shared worker pool. The cases
// come from nacl_vectors.py, run here at test time.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>

#include "common/worker_pool.hpp"
#include "ovex/canonical.hpp"
#include "ovex/keys.hpp"

namespace quorvel::ovex {
namespace {

std::string unhex(const std::string& hex) {
  if (hex == "-") return {};
  std::string out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) out += static_cast<char>(std::stoul(hex.substr(i, 2), nullptr, 16));
  return out;
}

template <std::size_t N>
std::array<std::uint8_t, N> fixed(const std::string& hex) {
  const std::string bytes = unhex(hex);
  std::array<std::uint8_t, N> out{};
  EXPECT_EQ(bytes.size(), N) << hex;
  std::copy_n(bytes.begin(), std::min(N, bytes.size()), out.begin());
  return out;
}

struct Verdict {
  PublicKey key;
  Signature signature;
  std::string message;
  bool expected;
};

// QUORVEL_NACL_CASES signings (10,000 unless set; 500,000 gives the million
// verdicts of a full run by hand), each with two verdicts.
std::size_t case_count() {
  const char* text = std::getenv("QUORVEL_NACL_CASES");
  return text != nullptr ? std::stoul(text) : 10'000;
}

TEST(Ed25519BesideNacl, RandomKeysAgreeAloneAndOnThePool) {
  const std::size_t cases = case_count();
  // Read while Python writes: the two halves of the work overlap.
  const std::string command = std::string(QUORVEL_PYTHON) + " " + QUORVEL_OVEX_TEST_DIR + "/nacl_vectors.py " +
                              std::to_string(cases) + " 191 2>&1";
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
  ASSERT_TRUE(pipe);
  std::string output;  // the first lines, for the message of a failure
  std::size_t signings = 0, refused = 0;
  std::vector<Verdict> verdicts;
  char buf[1024];
  while (fgets(buf, sizeof buf, pipe.get()) != nullptr) {
    std::string line(buf);
    if (!line.empty() && line.back() == '\n') line.pop_back();
    if (output.size() < 2000) output += line + "\n";
    std::istringstream f(line);
    std::string tag;
    f >> tag;
    if (tag == "S") {
      std::string seed, pk, msg, sig;
      f >> seed >> pk >> msg >> sig;
      auto pair = KeyPair::from_seed(fixed<32>(seed));
      ASSERT_TRUE(pair) << line;
      ASSERT_EQ(pair->public_key_hex(), pk) << line;
      auto ours = pair->sign(unhex(msg));
      ASSERT_TRUE(ours) << line;
      ASSERT_EQ(ours->to_hex(), sig) << line;
      ++signings;
    } else if (tag == "V") {
      std::string pk, msg, sig;
      int expected = -1;
      f >> pk >> msg >> sig >> expected;
      auto parsed = Signature::from_hex(sig);
      ASSERT_TRUE(parsed) << line;
      Verdict v{fixed<32>(pk), *parsed, unhex(msg), expected == 1};
      const bool ok = static_cast<bool>(verify_strict(v.signature, v.key, v.message));
      ASSERT_EQ(ok, v.expected) << line;
      // The point check is left to failures: every key that verifies must
      // be one it accepts.
      if (ok) ASSERT_TRUE(VerifyingKey::from_bytes(v.key)) << line;
      refused += ok ? 0 : 1;
      verdicts.push_back(std::move(v));
    } else {
      FAIL() << "unexpected output of nacl_vectors.py: " << line;
    }
  }
  EXPECT_EQ(signings, cases) << output.substr(0, 2000);
  ASSERT_EQ(verdicts.size(), 2 * cases);
  // Nearly every altered case is refused (a flipped bit of a message may
  // still verify never; a random key almost never).
  EXPECT_GE(refused, cases - cases / 100);
  // The same verdicts from the shared pool's threads, in batches.
  std::vector<char> pooled(verdicts.size(), 2);
  const std::size_t none = common::first_failure(verdicts.size(), kSignatureBatch, [&](std::size_t i) {
    const Verdict& v = verdicts[i];
    pooled[i] = static_cast<char>(static_cast<bool>(verify_strict(v.signature, v.key, v.message)));
    return true;
  });
  EXPECT_EQ(none, verdicts.size());
  std::size_t disagree = 0;
  for (std::size_t i = 0; i < verdicts.size(); ++i) disagree += pooled[i] != static_cast<char>(verdicts[i].expected);
  EXPECT_EQ(disagree, 0u);
}

}  // namespace
}  // namespace quorvel::ovex
