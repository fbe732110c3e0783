// BLAKE3 against the published test inputs (byte i is i mod 251) and against
// Debian's b3sum on random inputs around the chunk (1024-byte) and subtree
// boundaries, on both the eight-chunk and the one-chunk path.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "common/blake3.hpp"
#include "common/hash.hpp"

namespace {

using quorvel::common::Blake3;
using quorvel::common::blake3;
using quorvel::common::blake3_hex;
using quorvel::common::hex_encode;

std::string hex_of(const quorvel::common::Blake3Digest& d) {
  // The view covers the digest's raw bytes and is used only within this call, so it can't outlive
  // `d`.
  return hex_encode(std::string_view(reinterpret_cast<const char*>(d.data()), d.size()));
}

std::string published_input(std::size_t n) {
  std::string s(n, '\0');
  // Byte 250 is 250 and byte 251 starts again at 0. The period shares no factor with 1024, so
  // neighbouring chunks differ: the second one starts at 1024 % 251 = 20. Chunks hashed in the
  // wrong order therefore change the digest.
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>(i % 251);
  return s;
}

std::string portable_hex(std::string_view bytes) {
  // Turning the vector path off lets the tests hold the one-chunk path to the same expected
  // digests as blake3_hex.
  Blake3 h(/*allow_vector=*/false);
  h.update(bytes);
  return hex_of(h.finalize());
}

TEST(Blake3, PublishedVectors) {
  // Many lengths come in pairs around a chunk edge: 8192 bytes fill eight chunks, 8193 put a
  // single byte in a ninth. 31744 bytes are 31 chunks, which split into subtrees of 16, 8, 4, 2
  // and 1, so the tree is uneven at each level.
  const struct {
    std::size_t len;
    const char* hex;
  } cases[] = {
      {0, "af1349b9f5f9a1a6a0404dea36dcc9499bcb25c9adc112b7cc9a93cae41f3262"},
      {1, "2d3adedff11b61f14c886e35afa036736dcd87a74d27b5c1510225d0f592e213"},
      {1023, "10108970eeda3eb932baac1428c7a2163b0e924c9a9e25b35bba72b28f70bd11"},
      {1024, "42214739f095a406f3fc83deb889744ac00df831c10daa55189b5d121c855af7"},
      {1025, "d00278ae47eb27b34faecf67b4fe263f82d5412916c1ffd97c8cb7fb814b8444"},
      {2048, "e776b6028c7cd22a4d0ba182a8bf62205d2ef576467e838ed6f2529b85fba24a"},
      {2049, "5f4d72f40d7a5f82b15ca2b2e44b1de3c2ef86c426c95c1af0b6879522563030"},
      {3072, "b98cb0ff3623be03326b373de6b9095218513e64f1ee2edd2525c7ad1e5cffd2"},
      {3073, "7124b49501012f81cc7f11ca069ec9226cecb8a2c850cfe644e327d22d3e1cd3"},
      {4096, "015094013f57a5277b59d8475c0501042c0b642e531b0a1c8f58d2163229e969"},
      {4097, "9b4052b38f1c5fc8b1f9ff7ac7b27cd242487b3d890d15c96a1c25b8aa0fb995"},
      {5120, "9cadc15fed8b5d854562b26a9536d9707cadeda9b143978f319ab34230535833"},
      {5121, "628bd2cb2004694adaab7bbd778a25df25c47b9d4155a55f8fbd79f2fe154cff"},
      {6144, "3e2e5b74e048f3add6d21faab3f83aa44d3b2278afb83b80b3c35164ebeca205"},
      {6145, "f1323a8631446cc50536a9f705ee5cb619424d46887f3c376c695b70e0f0507f"},
      {7168, "61da957ec2499a95d6b8023e2b0e604ec7f6b50e80a9678b89d2628e99ada77a"},
      {7169, "a003fc7a51754a9b3c7fae0367ab3d782dccf28855a03d435f8cfe74605e7817"},
      {8192, "aae792484c8efe4f19e2ca7d371d8c467ffb10748d8a5a1ae579948f718a2a63"},
      {8193, "bab6c09cb8ce8cf459261398d2e7aef35700bf488116ceb94a36d0f5f1b7bc3b"},
      {16384, "f875d6646de28985646f34ee13be9a576fd515f76b5b0a26bb324735041ddde4"},
      {31744, "62b6960e1a44bcc1eb1a611a8d6235b6b4b78f32e7abc4fb4c6cdcce94895c47"},
      {102400, "bc3e3d41a1146b069abffad3c0d44860cf664390afce4d9661f7902e7943e085"},
  };
  for (const auto& c : cases) {
    const std::string input = published_input(c.len);
    EXPECT_EQ(blake3_hex(input), c.hex) << c.len;
    EXPECT_EQ(portable_hex(input), c.hex) << c.len;
  }
  EXPECT_EQ(blake3_hex("abc"), "6437b3ac38465133ffb63b75273a8db548c558465d79db03fd359c6cd5bd9d85");
}

// b3sum's digest of `bytes`, through a file.
std::string b3sum_hex(const std::string& bytes) {
  // The pid keeps test processes running at once apart. Two inputs of equal size in one process
  // share a name, which works because the file is removed before this returns.
  const auto path = std::filesystem::temp_directory_path() /
                    ("quorvel_blake3_" + std::to_string(::getpid()) + "_" + std::to_string(bytes.size()));
  {
    // The inner scope closes the stream, so the bytes are flushed before b3sum opens the file.
    std::ofstream f(path, std::ios::binary);
    f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
  const std::string cmd = "b3sum --no-names '" + path.string() + "'";
  std::string out;
  // When popen fails or the command prints nothing to its output, the result stays empty, and the
  // caller's length check reports it.
  if (FILE* p = ::popen(cmd.c_str(), "r")) {
    char buf[128];
    while (std::fgets(buf, sizeof buf, p) != nullptr) out += buf;
    ::pclose(p);
  }
  std::filesystem::remove(path);
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
  return out;
}

TEST(Blake3, AgreesWithB3sumOnRandomInputsAtChunkAndTreeBoundaries) {
  // The fixed seed makes a failing input come back on the next run.
  std::mt19937_64 rng(20240611);
  // Sizes sit just below, on and just above powers of two of chunks, plus uneven ones: 15 * 1024 +
  // 5 is fifteen full chunks and a sixteenth holding 5 bytes.
  std::vector<std::size_t> lengths = {1, 63, 64, 65, 127, 128, 1023, 1024, 1025, 2047, 2048, 2049, 3 * 1024,
                                      4 * 1024 - 1, 4 * 1024, 4 * 1024 + 1, 8 * 1024, 8 * 1024 + 1, 9 * 1024,
                                      9 * 1024 + 1, 15 * 1024 + 5, 16 * 1024, 16 * 1024 + 1, 17 * 1024,
                                      24 * 1024 + 1, 32 * 1024, 32 * 1024 + 1, 33 * 1024 + 7, 64 * 1024 + 1,
                                      129 * 1024, 1024 * 1024 + 3};
  std::uniform_int_distribution<std::size_t> any_len(2, 300000);
  for (int i = 0; i < 12; ++i) lengths.push_back(any_len(rng));

  for (const std::size_t n : lengths) {
    std::string input(n, '\0');
    for (char& c : input) c = static_cast<char>(rng());
    const std::string expected = b3sum_hex(input);
    // Stops at the first missing digest, since comparing against an empty string would blame the
    // hasher for a missing tool.
    ASSERT_EQ(expected.size(), 64u) << "b3sum gave no digest for " << n << " bytes (is b3sum installed?)";
    EXPECT_EQ(blake3_hex(input), expected) << n;
    EXPECT_EQ(portable_hex(input), expected) << n;
  }
}

TEST(Blake3, IncrementalPiecesGiveTheOneShotDigest) {
  std::mt19937_64 rng(7);
  // 72013 bytes: seventy full chunks and a 333-byte tail, so the last chunk is partial however the
  // input is cut.
  std::string input(70 * 1024 + 333, '\0');
  for (char& c : input) c = static_cast<char>(rng());
  const std::string whole = blake3_hex(input);
  // Cuts at block and chunk edges and at random places, on both paths.
  const std::vector<std::vector<std::size_t>> cut_sets = {
      {1, 64, 1024}, {1023, 1}, {1024, 1024, 8 * 1024}, {9 * 1024}, {5, 10 * 1024 - 5, 60 * 1024}};
  for (const bool vector : {true, false}) {
    for (const auto& cuts : cut_sets) {
      Blake3 h(vector);
      std::size_t at = 0;
      for (const std::size_t piece : cuts) {
        // Each cut set must add up to no more than the input, or substr would throw. The longest,
        // 5 + 10235 + 61440 = 71680, leaves the 333-byte tail for the update after the loop.
        h.update(std::string_view(input).substr(at, piece));
        at += piece;
      }
      h.update(std::string_view(input).substr(at));
      EXPECT_EQ(hex_of(h.finalize()), whole);
    }
    Blake3 h(vector);
    std::size_t at = 0;
    // A step of 0 is allowed, so empty updates are mixed in and must not change the digest.
    std::uniform_int_distribution<std::size_t> step(0, 3000);
    while (at < input.size()) {
      // Clamped so that `at` lands exactly on the input's size and the loop ends.
      const std::size_t piece = std::min(step(rng), input.size() - at);
      h.update(std::string_view(input).substr(at, piece));
      at += piece;
    }
    EXPECT_EQ(hex_of(h.finalize()), whole);
    // Reading the digest leaves the hasher usable.
    h.update("x");
    // The first finalize() must not fold the open chunk into the hasher's state: one more byte has
    // to give the digest of the whole 72014-byte string.
    EXPECT_EQ(hex_of(h.finalize()), blake3_hex(input + "x"));
  }
  // Covers the call that returns raw digest bytes, against the digest blake3_hex gives for "abc"
  // in PublishedVectors.
  EXPECT_EQ(hex_of(blake3("abc")), "6437b3ac38465133ffb63b75273a8db548c558465d79db03fd359c6cd5bd9d85");
}

}  // namespace
