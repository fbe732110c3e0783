// The organisation definition's JSON reader and writer on one definition
// (bench_org_model.py writes it and sets these times beside json.loads and
// json.dumps of the same text). The text comes from the file named by
// QUORVEL_ORG_JSON; without it a definition of 1,000 roles is built here.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "governance/model/org_model.hpp"

namespace {

using quorvel::governance::from_json;
using quorvel::governance::OrgDefinition;
using quorvel::governance::to_json;

// Key order and the lack of spaces matter here: BM_WriteOrgJson compares this text byte for byte
// with the writer's output, so a change in either would make that benchmark skip itself.
std::string built_text() {
  std::string text = R"({"org_id":"org","name":"Bench","departments":[)";
  for (int d = 0; d < 10; ++d) {
    // The comma goes before every element but the first, which avoids a trailing one. The
    // std::string wrapper is needed because two plain character pointers cannot be added.
    text += (d ? "," : "") + std::string(R"({"id":"dept-)") + std::to_string(d) +
            R"(","name":"Department","head_role_id":"head-)" + std::to_string(d) + R"(","teams":[)";
    for (int t = 0; t < 10; ++t) {
      text += (t ? "," : "") + std::string(R"({"id":"team-)") + std::to_string(d * 10 + t) +
              R"(","name":"Team","lead_role_id":"lead","roles":[)";
      for (int r = 0; r < 10; ++r) {
        // Numbers roles across the whole definition: d = 3, t = 4, r = 5 gives 345, inside team
        // 34, and the range is 0 to 999 without repeats.
        const int n = (d * 10 + t) * 10 + r;
        text += (r ? "," : "") + std::string(R"({"id":"role-)") + std::to_string(n) +
                R"(","name":"Role","reports_to_role_id":"lead","is_vacant":false,"is_external":false,)"
                R"("agent_id":"agent-)" +
                std::to_string(n) + R"(","is_primary_for_unit":false,"unit_id":null,"auto_suspend_on_vacancy":false})";
      }
      text += "]}";
    }
    text += R"(],"roles":[],"departments":[]})";
  }
  return text + "]}";
}

// Loaded or built on first use and then shared, so both benchmarks work on the same text.
const std::string& org_text() {
  static const std::string text = [] {
    if (const char* path = std::getenv("QUORVEL_ORG_JSON")) {
      std::ifstream in(path);
      std::stringstream s;
      s << in.rdbuf();
      return s.str();
    }
    return built_text();
  }();
  return text;
}

void BM_ReadOrgJson(benchmark::State& state) {
  const std::string& text = org_text();
  for (auto _ : state) {
    auto org = from_json<OrgDefinition>(text);
    if (!org) {
      state.SkipWithError(org.error().to_string().c_str());
      return;
    }
    benchmark::DoNotOptimize(org);
  }
  // Total bytes over all iterations, from which the library reports a rate comparable between
  // texts of different sizes.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ReadOrgJson);

void BM_WriteOrgJson(benchmark::State& state) {
  // Parsing happens before the loop, so only writing is timed.
  const OrgDefinition org = *from_json<OrgDefinition>(org_text());
  // A single round trip before timing. The input must already be in the writer's own form: a file
  // with extra whitespace is turned down here even if it holds the same definition.
  if (auto first = to_json(org); !first || *first != org_text()) {
    state.SkipWithError("the written text differs from the text read");
    return;
  }
  for (auto _ : state) {
    auto text = to_json(org);
    benchmark::DoNotOptimize(text);
  }
}
BENCHMARK(BM_WriteOrgJson);

}  // namespace

BENCHMARK_MAIN();
