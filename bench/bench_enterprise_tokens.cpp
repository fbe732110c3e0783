// The token manager, for bench_enterprise_tokens.py, which sets it beside
// PyJWT: create_jwt then validate of the same claims (HS256 built by hand,
// RS256 and ES256 through the JOSE code), and the validation of one opaque
// token among 10,000 stored ones (every active token copied and compared in
// constant time). The files of QUORVEL_BENCH_TOKENS_DIR hold the secret and
// the PEM keys, written by the script.
//   BM_CreateValidate/HS256, /RS256, /ES256
//   BM_ValidateOpaque10k
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "enterprise/tokens/token_manager.hpp"

namespace {

using namespace quorvel::enterprise::tokens;

std::string read_file(const std::string& name) {
  const char* dir = std::getenv("QUORVEL_BENCH_TOKENS_DIR");
  std::ifstream in(std::string(dir ? dir : ".") + "/" + name, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

quorvel::Result<TokenConfig, quorvel::enterprise::EnterpriseError> config_for(const std::string& alg) {
  if (alg == "RS256") return TokenConfig::rs256_signing(read_file("rsa.pem"), read_file("rsa.pub"));
  if (alg == "ES256") return TokenConfig::es256_signing(read_file("ec.pem"), read_file("ec.pub"));
  return TokenConfig::hs256(read_file("secret"));
}

TokenClaims claims() {
  TokenClaims c;
  c.subject = "user-1";
  c.audience = "api";
  c.scopes = {"read", "write"};
  c.custom.insert("tier", quorvel::core::Value("gold"));
  return c;
}

void create_validate(benchmark::State& state, const std::string& alg) {
  auto config = config_for(alg);
  if (!config) {
    state.SkipWithError(config.error().to_string().c_str());
    return;
  }
  // The manager's storage would grow by one token per iteration; a
  // storage that keeps nothing leaves the JWT path (which never reads it
  // back) alone.
  class Discarding final : public TokenStorage {
   public:
    quorvel::Result<void, quorvel::enterprise::EnterpriseError> store(const IssuedToken&) override { return {}; }
    std::optional<IssuedToken> get(std::string_view) const override { return std::nullopt; }
    quorvel::Result<void, quorvel::enterprise::EnterpriseError> revoke(std::string_view) override { return {}; }
    bool is_revoked(std::string_view) const override { return false; }
    std::vector<IssuedToken> list_active() const override { return {}; }
    std::size_t cleanup_expired() override { return 0; }
    quorvel::Result<void, quorvel::enterprise::EnterpriseError> update_expiry(std::string_view,
                                                                             quorvel::common::time::UtcDateTime) override {
      return {};
    }
  };
  TokenManager manager(std::move(*config), std::make_shared<Discarding>());
  const TokenClaims c = claims();
  for (auto _ : state) {
    auto issued = manager.create_jwt(c);
    if (!issued || manager.validate(issued->value).status != TokenValidation::Status::Valid) {
      state.SkipWithError("token not issued or not valid");
      return;
    }
  }
}

void BM_CreateValidate_HS256(benchmark::State& state) { create_validate(state, "HS256"); }
void BM_CreateValidate_RS256(benchmark::State& state) { create_validate(state, "RS256"); }
void BM_CreateValidate_ES256(benchmark::State& state) { create_validate(state, "ES256"); }

void BM_ValidateOpaque10k(benchmark::State& state) {
  TokenManager manager(*TokenConfig::hs256("bench-secret-0123456789abcdef0123"));
  std::string last;
  for (int i = 0; i < 10000; ++i) last = manager.create_opaque(claims())->value;
  for (auto _ : state) {
    if (manager.validate(last).status != TokenValidation::Status::Valid) {
      state.SkipWithError("opaque token not valid");
      return;
    }
  }
}

}  // namespace

BENCHMARK(BM_CreateValidate_HS256);
BENCHMARK(BM_CreateValidate_RS256);
BENCHMARK(BM_CreateValidate_ES256);
BENCHMARK(BM_ValidateOpaque10k)->Unit(benchmark::kMicrosecond);
BENCHMARK_MAIN();
