// ID-token verification as the synchronous SSO callback does it, for
// bench_enterprise_sso.py, which sets it beside PyJWT: verify_id_token (the
// header, the key chosen from the installed key set and built from its JWK,
// the signature and the standard claims) then check_id_token_claims with an
// expected nonce. The files of QUORVEL_BENCH_SSO_DIR hold the key set, the
// client secret and one token per algorithm, written by the script.
//   BM_VerifyIdToken/RS256, /ES256, /HS256
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "enterprise/sso/id_token.hpp"

namespace {

using namespace quorvel::enterprise::sso;

std::string read_file(const std::string& name) {
  const char* dir = std::getenv("QUORVEL_BENCH_SSO_DIR");
  std::ifstream in(std::string(dir ? dir : ".") + "/" + name, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void verify(benchmark::State& state, const char* alg) {
  SsoConfig config;
  config.provider_name = "bench";
  config.client_id = "app-client";
  config.redirect_uri = "https://app.example/cb";
  config.client_secret = read_file("secret");
  config.issuer = "https://idp.example";
  auto provider = SsoProvider::create(config);
  auto key_set = parse_key_set(read_file("jwks.json"));
  if (!provider || !key_set) {
    state.SkipWithError("provider or key set not read");
    return;
  }
  provider->set_oidc_jwks(*key_set);
  const std::string token = read_file(std::string(alg) + ".jwt");
  const std::optional<std::string> nonce = "n-1";
  for (auto _ : state) {
    auto claims = verify_id_token(*provider, token);
    if (!claims || !check_id_token_claims(provider->config(), *claims, nonce, provider->clock())) {
      state.SkipWithError(claims ? "claims refused" : claims.error().to_string().c_str());
      return;
    }
    benchmark::DoNotOptimize(claims);
  }
}

void BM_VerifyIdToken_RS256(benchmark::State& state) { verify(state, "RS256"); }
void BM_VerifyIdToken_ES256(benchmark::State& state) { verify(state, "ES256"); }
void BM_VerifyIdToken_HS256(benchmark::State& state) { verify(state, "HS256"); }

}  // namespace

BENCHMARK(BM_VerifyIdToken_RS256);
BENCHMARK(BM_VerifyIdToken_ES256);
BENCHMARK(BM_VerifyIdToken_HS256);
BENCHMARK_MAIN();
