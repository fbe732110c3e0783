// OIDC code exchanges against a loopback IdP, for bench_sso_exchange.py,
// which sets them beside python3-requests posting the same form and PyJWT
// verifying the ID token.
//   --serve <dir>   serve the token answer of <dir>/token.json over TLS on a
//                   loopback port (the tests' fake server, its certificate
//                   made for idp.test and 127.0.0.1), print
//                   "port <n> <ca file>", stop at EOF on stdin
//   BM_CodeExchange32   32 handle_callback_async at once on one io_context
//                       thread, each its own client and TLS connection, the
//                       RS256 ID token verified against the installed key
//                       set; QUORVEL_BENCH_SSO_DIR holds jwks.json,
//                       QUORVEL_BENCH_SSO_PORT and _CA name the server.
#include <benchmark/benchmark.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "enterprise/sso/token_exchange.hpp"
#include "net/support/fake_http_server.hpp"
#include "net/test_routes.hpp"

namespace {

namespace asio = boost::asio;
using namespace quorvel::enterprise::sso;

constexpr int kConcurrent = 32;

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

int serve(const std::string& dir) {
  const auto certs = quorvel::net::testing::make_test_certificates(dir, {"idp.test"});
  quorvel::net::testing::FakeHttpServer server(quorvel::net::testing::TlsFiles{certs.cert_file, certs.key_file});
  quorvel::net::testing::Reply reply;
  reply.body = read_file(dir + "/token.json");
  reply.content_type = "application/json";
  server.script({reply});
  std::cout << "port " << server.port() << " " << certs.ca_file << std::endl;
  std::string line;
  while (std::getline(std::cin, line)) {
  }
  return 0;
}

void BM_CodeExchange32(benchmark::State& state) {
  const std::string dir = env("QUORVEL_BENCH_SSO_DIR");
  quorvel::net::set_test_routes({{"idp.test", static_cast<std::uint16_t>(std::atoi(env("QUORVEL_BENCH_SSO_PORT").c_str()))}},
                                env("QUORVEL_BENCH_SSO_CA"));
  SsoConfig config;
  config.provider_name = "bench";
  config.client_id = "app-client";
  config.redirect_uri = "https://app.example/cb";
  config.client_secret = read_file(dir + "/secret");
  config.issuer = "https://idp.example";
  auto created = SsoProvider::create(config);
  auto key_set = parse_key_set(read_file(dir + "/jwks.json"));
  if (!created || !key_set) {
    state.SkipWithError("provider or key set not read");
    return;
  }
  OidcDiscovery discovery;
  discovery.issuer = "https://idp.example";
  discovery.authorization_endpoint = "https://idp.test/authorize";
  discovery.token_endpoint = "https://idp.test/token";
  discovery.jwks_uri = "https://idp.test/jwks";
  created->set_oidc_discovery(discovery);
  created->set_oidc_jwks(*key_set);
  auto provider = std::make_shared<const SsoProvider>(std::move(created).value());
  const std::string callback = R"({"code":"a+b/c d","state":"state-1"})";
  asio::io_context io;
  std::atomic<int> failures{0};
  for (auto _ : state) {
    for (int i = 0; i < kConcurrent; ++i) {
      asio::co_spawn(
          io,
          [&]() -> asio::awaitable<void> {
            auto session = co_await handle_callback_async(io, provider, callback, "state-1", std::string("n-1"),
                                                          std::nullopt, OidcNetwork{});
            if (!session) {
              if (failures++ == 0) std::cerr << session.error().to_string() << "\n";
            }
          },
          asio::detached);
    }
    io.restart();
    io.run();
    if (failures != 0) {
      state.SkipWithError("an exchange failed");
      break;
    }
  }
  quorvel::net::clear_test_routes();
}
BENCHMARK(BM_CodeExchange32)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "--serve") return serve(argv[2]);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
