// The trust protocol's hot paths, for bench_ovex.py, which sets them beside
// their peers:
//   BM_VerifyStrict / BM_SodiumVerifyDetached  ovex::verify_strict beside
//       libsodium's crypto_sign_verify_detached called directly, over the
//       same 256-byte message, key and signature;
//   BM_CanonicalSha256  canonical JSON plus SHA-256 of the record in the
//       file named by QUORVEL_BENCH_OVEX_RECORD (a 4 KB record; the label
//       carries the digest so the driver checks both sides hash the same);
//   BM_ArtifactSignVerify  SignedArtifact::sign then verify of a 64-byte
//       payload's hexadecimal text.
#include <benchmark/benchmark.h>
#include <sodium.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "common/hash.hpp"
#include "ovex/canonical.hpp"
#include "ovex/keys.hpp"
#include "ovex/signed_artifact.hpp"

namespace {

using namespace quorvel;

ovex::KeyPair bench_key() {
  common::ed25519::Seed seed{};
  for (std::size_t i = 0; i < seed.size(); ++i) seed[i] = static_cast<std::uint8_t>(3 * i + 11);
  return *ovex::KeyPair::from_seed(seed);
}

const std::string& message() {
  static const std::string m = [] {
    std::string s(256, '\0');
    for (std::size_t i = 0; i < s.size(); ++i) s[i] = static_cast<char>(i * 31 + 7);
    return s;
  }();
  return m;
}

void BM_VerifyStrict(benchmark::State& state) {
  const auto key = bench_key();
  const auto sig = *key.sign(message());
  for (auto _ : state) {
    auto r = ovex::verify_strict(sig, key.public_key(), message());
    if (!r) state.SkipWithError("did not verify");
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_VerifyStrict);

void BM_SodiumVerifyDetached(benchmark::State& state) {
  if (sodium_init() < 0) state.SkipWithError("sodium_init failed");
  const auto key = bench_key();
  const auto sig = *key.sign(message());
  const auto* m = reinterpret_cast<const unsigned char*>(message().data());
  for (auto _ : state) {
    const int rc = crypto_sign_verify_detached(sig.bytes.data(), m, message().size(), key.public_key().data());
    if (rc != 0) state.SkipWithError("did not verify");
    benchmark::DoNotOptimize(rc);
  }
}
BENCHMARK(BM_SodiumVerifyDetached);

void BM_CanonicalSha256(benchmark::State& state) {
  const char* path = std::getenv("QUORVEL_BENCH_OVEX_RECORD");
  if (path == nullptr) {
    state.SkipWithError("QUORVEL_BENCH_OVEX_RECORD names no record file (bench_ovex.py sets it)");
    return;
  }
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  auto record = ovex::canonical::parse_json(text.str());
  if (!record) {
    state.SkipWithError(record.error().message().c_str());
    return;
  }
  std::string digest;
  for (auto _ : state) {
    auto canonical = ovex::canonical::canonicalize(*record);
    digest = common::sha256_hex(*canonical);
    benchmark::DoNotOptimize(digest);
  }
  state.SetLabel(digest + " " + std::to_string(ovex::canonical::canonicalize(*record)->size()));
}
BENCHMARK(BM_CanonicalSha256);

void BM_ArtifactSignVerify(benchmark::State& state) {
  const auto key = bench_key();
  const auto verifying = key.verifying_key();
  const std::string payload = ovex::canonical::encode_hex(std::string_view(message()).substr(0, 64));
  const auto when = *common::time::UtcDateTime::from_civil(2025, 3, 1, 12, 0, 0, 123456789);
  for (auto _ : state) {
    auto a = ovex::SignedArtifact::sign(key, "bench-key", payload, when);
    auto ok = a->verify(verifying);
    if (!ok) state.SkipWithError("did not verify");
    benchmark::DoNotOptimize(ok);
  }
}
BENCHMARK(BM_ArtifactSignVerify);

}  // namespace

BENCHMARK_MAIN();
