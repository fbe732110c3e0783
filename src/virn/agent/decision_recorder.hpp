// What a governed agent records its tool decisions through: the engine it
// asks, the audit router and the evidence sink, fixed at construction and
// shareable by several agents.
//
//   auto recorder = DecisionRecorder::in_memory(engine);
//   auto on_disk = DecisionRecorder::file_backed(engine, "/var/lib/app/audit");
//   recorder->evidence_count();   // the sink's count
//   recorder->dropped_count();    // events no audit store took
//
// in_memory: the in-memory router (a MemoryAuditStore per tier) and a
// MemoryObservationSink.
//
// file_backed, in order; the first failure ends it with its text, and
// files made before it stay:
//   1. audit_dir and its missing parents are created 0700 (existing ones
//      are left as they are): "failed to create audit directory
//      '{audit_dir}': {system error}";
//   2. "zone1-pseudo.jsonl", "zone2-guardian.jsonl", "zone3-cognate.jsonl"
//      directly in audit_dir, each created 0600 in its opening call
//      without following a symbolic link, then tightened to 0600:
//      "failed to open audit file '{path}': audit I/O error: {system error}";
//   3. "evidence.jsonl" the same way: "failed to open evidence sink
//      'evidence.jsonl': {system error}";
//   4. the router with no store for zone 4, so every decision of a
//      delegated agent fails at the audit stage and is refused.
//
// Thread-safe: the parts never change and each serialises itself.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "common/result.hpp"
#include "governance/engine/governance_engine.hpp"
#include "virn/audit/tiered_audit.hpp"

namespace quorvel::virn {

using governance::GovernanceEngine;

class DecisionRecorder {
 public:
  DecisionRecorder(GovernanceEngine engine, std::shared_ptr<TieredAuditRouter> router,
                   std::shared_ptr<ObservationSink> sink)
      : engine_(std::move(engine)), router_(std::move(router)), sink_(std::move(sink)) {}

  static std::shared_ptr<DecisionRecorder> in_memory(GovernanceEngine engine);
  static Result<std::shared_ptr<DecisionRecorder>, std::string> file_backed(GovernanceEngine engine,
                                                                            const std::string& audit_dir);

  Result<std::size_t, ObservationError> evidence_count() const { return sink_->count(); }
  std::uint64_t dropped_count() const noexcept { return router_->dropped_count(); }

  const GovernanceEngine& engine() const noexcept { return engine_; }
  const std::shared_ptr<TieredAuditRouter>& router() const noexcept { return router_; }
  const std::shared_ptr<ObservationSink>& sink() const noexcept { return sink_; }

 private:
  GovernanceEngine engine_;
  std::shared_ptr<TieredAuditRouter> router_;
  std::shared_ptr<ObservationSink> sink_;
};

}  // namespace quorvel::virn
