// Bearer-token validation as the platform's JWT layer does it per request,
// for bench_jwt_validate.py, which sets it beside PyJWT: JwtConfig::
// validate_token (configuration checks, the HMAC working copy or the RSA
// public key, signature, expiry with leeway, issuer, audience, required
// claims, the claims record). The files of QUORVEL_BENCH_JWT_DIR hold the
// secret, the RSA public key PEM and one token per algorithm, written by
// the script.
//   BM_ValidateToken_HS256, BM_ValidateToken_RS256
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "vorda/auth/jwt_config.hpp"

namespace {

using namespace quorvel;

std::string read_file(const std::string& name) {
  const char* dir = std::getenv("QUORVEL_BENCH_JWT_DIR");
  std::ifstream in(std::string(dir ? dir : ".") + "/" + name, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void validate(benchmark::State& state, auth::jwt::Algorithm alg) {
  vorda::JwtConfig config;
  config.algorithm = alg;
  config.issuer = "https://issuer.example";
  config.audience = {{"orders"}};
  config.required_claims = {"iat", "sub"};
  if (alg == auth::jwt::Algorithm::HS256) {
    config.secret = read_file("secret");
  } else {
    auto key = auth::jwt::Key::from_pem(read_file("rsa_public.pem"));
    if (!key) {
      state.SkipWithError("public key not read");
      return;
    }
    config.key_material = vorda::JwtKeyMaterial{std::nullopt, *key};
  }
  const std::string token = read_file(std::string(auth::jwt::algorithm_name(alg)) + ".jwt");
  for (auto _ : state) {
    auto claims = config.validate_token(token);
    if (!claims || claims->role != "admin") {
      state.SkipWithError(claims ? "claims differ" : claims.error().to_string().c_str());
      return;
    }
    benchmark::DoNotOptimize(claims);
  }
}

void BM_ValidateToken_HS256(benchmark::State& state) { validate(state, auth::jwt::Algorithm::HS256); }
void BM_ValidateToken_RS256(benchmark::State& state) { validate(state, auth::jwt::Algorithm::RS256); }

}  // namespace

BENCHMARK(BM_ValidateToken_HS256);
BENCHMARK(BM_ValidateToken_RS256);
BENCHMARK_MAIN();
