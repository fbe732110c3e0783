// Enterprise node executions over engine values, without the runtime and
// the Python conversions (bench_enterprise_nodes.py measures those beside
// Python hmac and a Python walk): one signed, stored audit entry, the
// signature alone, and get_impact over 10,000 lineage records.
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>
#include <vector>

#include "core/runtime/execution_context.hpp"
#include "nodes/enterprise/audit_signing.hpp"
#include "nodes/enterprise/enterprise_frame.hpp"
#include "nodes/enterprise/enterprise_nodes.hpp"
#include "support/manual_run_context.hpp"

namespace {

using quorvel::core::Array;
using quorvel::core::Value;
using quorvel::core::ValueMap;
namespace core = quorvel::core;
namespace common = quorvel::common;
namespace ent = quorvel::nodes::enterprise;

using Runner = quorvel::testing::ManualRunContext;

// The field values match the entry that BM_AuditSignOnly fills by hand. Change both together, or
// the two timings no longer describe the same audit record.
ValueMap audit_inputs() {
  return ValueMap{{"event_type", Value("data_export")},
                  {"actor_id", Value("user-42")},
                  {"actor_role", Value("analyst")},
                  {"action", Value("download")},
                  {"outcome", Value("success")},
                  {"tenant_id", Value("acme")},
                  {"resource", Value(ValueMap{{"type", Value("report")}, {"id", Value(1234)}})},
                  {"metadata", Value(ValueMap{{"ip", Value("10.0.0.1")}, {"rows", Value(5000)}})},
                  {"regulatory_scope", Value(Array{Value("sox"), Value("gdpr")})}};
}

void BM_AuditExecute(benchmark::State& state) {
  // The node is created once outside the loop, so reading its configuration is not part of the
  // timing. The signing key is the one BM_AuditSignOnly uses.
  auto node = *ent::make_audit_logger_node_factory()->create(
      ValueMap{{"signing_key", Value("bench-signing-key-0123456789")}});
  Runner r;
  const ValueMap inputs = audit_inputs();
  for (auto _ : state) benchmark::DoNotOptimize(node->execute_now(inputs, r.ctx));
}
BENCHMARK(BM_AuditExecute);

void BM_AuditSignOnly(benchmark::State& state) {
  ent::EnterpriseAuditEntry e;
  // The id here and the fixed timestamp below are set before the loop, so the timing covers
  // neither making a UUID nor reading a clock.
  e.audit_id = ent::new_uuid_v4_string();
  e.event_type = "data_export";
  e.actor_id = "user-42";
  e.actor_role = "analyst";
  e.action = "download";
  e.outcome = "success";
  e.tenant_id = "acme";
  e.regulatory_scope = {"sox", "gdpr"};
  e.timestamp = "2026-01-31T08:05:09.250+00:00";
  e.resource = Value(ValueMap{{"type", Value("report")}, {"id", Value(1234)}});
  e.metadata = Value(ValueMap{{"ip", Value("10.0.0.1")}, {"rows", Value(5000)}});
  const ent::AuditSigner signer("bench-signing-key-0123456789");
  for (auto _ : state) benchmark::DoNotOptimize(signer.sign(e));
}
BENCHMARK(BM_AuditSignOnly);

void BM_GetImpact10k(benchmark::State& state) {
  auto node = *ent::make_data_lineage_node_factory()->create({});
  Runner r;
  // The library may call this function more than once while it settles the iteration count. A
  // fresh UUID in the prefix keeps the ids of one call apart from those of another.
  const std::string prefix = "bench-" + ent::new_uuid_v4_string() + "-";
  std::vector<std::string> ids;
  for (int i = 0; i < 10'000; ++i) ids.push_back(prefix + std::to_string(i));
  // Builds a graph in which record i has the parent (i - 1) / 2 and, from 3 on, also i / 3. Record
  // 10 gets parents 4 and 3; record 3 gets record 1 twice. A parent's index is always below i, so
  // parents are recorded before their children and no cycle can form. Record 0 has no parents and
  // goes in as the source.
  for (int i = 0; i < 10'000; ++i) {
    Array parents;
    if (i > 0) parents.push_back(Value(ids[static_cast<std::size_t>((i - 1) / 2)]));
    if (i >= 3) parents.push_back(Value(ids[static_cast<std::size_t>(i / 3)]));
    (void)node->execute_now(ValueMap{{"operation", Value(i == 0 ? "record_source" : "record_transform")},
                                     {"data_id", Value(ids[static_cast<std::size_t>(i)])},
                                     {"source_ids", Value(std::move(parents))}},
                            r.ctx);
  }
  // Following parents from any other record ends at record 0, so asking for its impact makes all
  // 9,999 others its descendants. The graph is built before the loop and only the query is timed.
  const ValueMap inputs{{"operation", Value("get_impact")}, {"data_id", Value(ids[0])}};
  for (auto _ : state) benchmark::DoNotOptimize(node->execute_now(inputs, r.ctx));
}
BENCHMARK(BM_GetImpact10k)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
