// SAML response verification and exclusive canonicalisation, for
// bench_saml.py, which sets them beside python3-xmlsec and lxml. The files
// of QUORVEL_BENCH_SAML_DIR hold the signed response, the IdP certificate
// and the document to canonicalise, written by the script.
//   BM_VerifySamlResponse        verify_saml_response: parse, digest, RSA
//                                verify, certificate read, fields read
//   BM_CanonicalizeExclusive     canonicalize_exclusive of the parsed document
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "enterprise/sso/saml/signature_verify.hpp"
#include "enterprise/xml/canonical.hpp"

namespace {

std::string read_file(const std::string& name) {
  const char* dir = std::getenv("QUORVEL_BENCH_SAML_DIR");
  std::ifstream in(std::string(dir ? dir : ".") + "/" + name, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void BM_VerifySamlResponse(benchmark::State& state) {
  const std::string xml = read_file("response.xml");
  const std::string pem = read_file("idp.crt");
  for (auto _ : state) {
    auto fields = quorvel::enterprise::sso::saml::verify_saml_response(xml, pem);
    if (!fields) {
      state.SkipWithError(fields.error().to_string().c_str());
      return;
    }
    benchmark::DoNotOptimize(fields);
  }
}

void BM_CanonicalizeExclusive(benchmark::State& state) {
  auto tree = quorvel::enterprise::xml::parse_xml_tree(read_file("big.xml"));
  if (!tree) {
    state.SkipWithError(tree.error().message.c_str());
    return;
  }
  for (auto _ : state) {
    std::string out;
    quorvel::enterprise::xml::canonicalize_exclusive(*tree, {}, out);
    benchmark::DoNotOptimize(out);
  }
}

}  // namespace

BENCHMARK(BM_VerifySamlResponse);
BENCHMARK(BM_CanonicalizeExclusive);
BENCHMARK_MAIN();
