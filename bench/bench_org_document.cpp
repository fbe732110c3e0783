// The organisation document loader on the document QUORVEL_ORG_YAML names
// (bench_org_document.py writes it: 1,000 roles, 1,000 envelope entries,
// 1,000 clearances), and role-envelope reads from the in-memory envelope
// store on 1 and 16 threads.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "governance/store/governance_stores.hpp"
#include "virn/loader/org_document.hpp"

namespace {

using namespace quorvel::governance;

// Yields empty text both when the variable is unset and when the file cannot be opened, because a
// failed stream has nothing to copy, so the caller needs one emptiness check.
std::string document() {
  const char* path = std::getenv("QUORVEL_ORG_YAML");
  if (path == nullptr) return {};
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void BM_LoadOrgDocument(benchmark::State& state) {
  // Static, so the file is read once even though the library may enter this function several times
  // while it settles on an iteration count.
  static const std::string text = document();
  if (text.empty()) {
    state.SkipWithError("QUORVEL_ORG_YAML names no document");
    return;
  }
  for (auto _ : state) {
    auto doc = quorvel::virn::load_org_document(text);
    if (!doc) {
      state.SkipWithError(doc.error().message().c_str());
      return;
    }
    benchmark::DoNotOptimize(doc);
  }
}
BENCHMARK(BM_LoadOrgDocument)->Unit(benchmark::kMillisecond);

struct StoreFixture {
  MemoryEnvelopeStore store;
  std::vector<Address> addresses;
  StoreFixture() {
    for (int i = 1; i <= 1000; ++i) {
      RoleEnvelope e;
      // The role number alone makes each address distinct: i = 1 gives D2-R1, i = 10 gives D1-R10
      // and i = 1000 gives D1-R1000.
      e.role_address = *Address::parse("D" + std::to_string(i % 10 + 1) + "-R" + std::to_string(i));
      e.set_by = e.role_address;
      e.envelope.version = "1";
      e.envelope.dimensions.financial = quorvel::ovex::envelope::FinancialConstraints{100, 1000, "daily", 0, {"USD"},
                                                                                      true, std::nullopt};
      // The address has to be copied out before the next statement moves the envelope away.
      addresses.push_back(e.role_address);
      (void)store.save_role_envelope(std::move(e));
    }
  }
};

void BM_EnvelopeStoreReads(benchmark::State& state) {
  // One store serves all threads. Initialisation of a local static is thread-safe, so one thread
  // fills it while the others wait, and afterwards the loops only read.
  static StoreFixture fixture;
  // Spreads the starting points: thread 1 begins at index 97, and thread 15 at 1455, which wraps
  // to 455.
  std::size_t i = static_cast<std::size_t>(state.thread_index()) * 97;
  for (auto _ : state) {
    auto e = fixture.store.get_role_envelope(fixture.addresses[i++ % fixture.addresses.size()]);
    benchmark::DoNotOptimize(e);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_EnvelopeStoreReads)->Threads(1)->Threads(16)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
