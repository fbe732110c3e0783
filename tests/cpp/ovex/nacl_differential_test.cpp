// The trust protocol's Ed25519 beside PyNaCl (libsodium through Python) on
// 10,000 random keys and messages: the same public keys and signatures,
// and the same verdicts on good, tampered, non-canonical and small-order
// cases. The cases come from nacl_vectors.py, run here at test time.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <sstream>
#include <string>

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

TEST(Ed25519BesideNacl, TenThousandRandomKeysAgree) {
  // Read while Python writes: the two halves of the work overlap.
  const std::string command =
      std::string(QUORVEL_PYTHON) + " " + QUORVEL_OVEX_TEST_DIR + "/nacl_vectors.py 10000 191 2>&1";
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
  ASSERT_TRUE(pipe);
  std::string output;  // the first lines, for the message of a failure
  std::size_t signings = 0, verdicts = 0, refused = 0;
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
      const bool ok = static_cast<bool>(verify_strict(*parsed, fixed<32>(pk), unhex(msg)));
      ASSERT_EQ(ok, expected == 1) << line;
      ++verdicts;
      refused += ok ? 0 : 1;
    } else {
      FAIL() << "unexpected output of nacl_vectors.py: " << line;
    }
  }
  EXPECT_EQ(signings, 10'000u) << output.substr(0, 2000);
  EXPECT_EQ(verdicts, 20'000u);
  // Nearly every altered case is refused (a flipped bit of a message may
  // still verify never; a random key almost never).
  EXPECT_GE(refused, 9'900u);
}

}  // namespace
}  // namespace quorvel::ovex
