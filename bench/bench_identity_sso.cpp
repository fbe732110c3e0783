// The identity family's in-process work without the runtime around it:
// the authorize URL's steps (verifier, S256 challenge, state, seven pairs
// form-encoded after the given query), which bench_oauth2.py measures
// through Runtime.execute beside Python; and the directory's search over
// 100,000 seeded entries with a three-clause AND filter, with an empty base
// and with a base that every entry is under (the scope test then
// lower-cases each DN). Search items are entries visited, so the rate reads
// as time per entry.
#include <benchmark/benchmark.h>

#include <string>

#include "nodes/identity/ldap_backend.hpp"
#include "nodes/identity/oauth2_node.hpp"

namespace {

using namespace quorvel::nodes::identity;

constexpr int kEntries = 100'000;
constexpr const char* kFilter = "(&(objectClass=person)(cn=User1*)(mail=*))";

const InMemoryLdapBackend& directory() {
  static const InMemoryLdapBackend* d = [] {
    auto* b = new InMemoryLdapBackend();
    for (int i = 0; i < kEntries; ++i) {
      const std::string id = std::to_string(i);
      LdapEntry e;
      e.dn = "uid=user" + id + ",ou=People,dc=example,dc=com";
      e.attributes["objectClass"] = {"top", i % 10 == 0 ? "group" : "person"};
      e.attributes["cn"] = {"User" + id};
      if (i % 3 != 0) e.attributes["mail"] = {"user" + id + "@example.com"};
      b->put_entry(std::move(e));
    }
    return b;
  }();
  return *d;
}

void BM_AuthorizeUrlSteps(benchmark::State& state) {
  for (auto _ : state) {
    const std::string state_value = oauth_state(nullptr);
    const std::string verifier = pkce_code_verifier();
    const std::string challenge = pkce_code_challenge(verifier);
    auto url = append_query_pairs("https://as.test/authorize?x=1",
                                  {{"response_type", "code"},
                                   {"client_id", "app-1"},
                                   {"redirect_uri", "https://app.test/callback"},
                                   {"state", state_value},
                                   {"code_challenge", challenge},
                                   {"code_challenge_method", "S256"},
                                   {"scope", "openid profile email"}});
    benchmark::DoNotOptimize(url);
  }
}
BENCHMARK(BM_AuthorizeUrlSteps)->Unit(benchmark::kMicrosecond);

void search(benchmark::State& state, const char* base) {
  const auto& d = directory();
  std::size_t found = 0;
  for (auto _ : state) {
    auto r = d.search_now(base, kFilter, {});
    found = r->size();
    benchmark::DoNotOptimize(found);
  }
  state.counters["matches"] = static_cast<double>(found);
  state.SetItemsProcessed(state.iterations() * kEntries);
}

void BM_DirectorySearchAllEntries(benchmark::State& state) { search(state, ""); }
void BM_DirectorySearchUnderBase(benchmark::State& state) { search(state, "DC=Example,DC=Com"); }

BENCHMARK(BM_DirectorySearchAllEntries)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_DirectorySearchUnderBase)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace

BENCHMARK_MAIN();
