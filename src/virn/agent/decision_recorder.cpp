/*
 * Assembles a recorder from an engine, an audit router and an evidence sink, held either in memory
 * or in files under one directory. The file-backed path returns the first failure as text and
 * builds the recorder only once all its parts exist.
 */
#include "virn/agent/decision_recorder.hpp"

#include "virn/audit/json_lines_file.hpp"

namespace quorvel::virn {

std::shared_ptr<DecisionRecorder> DecisionRecorder::in_memory(GovernanceEngine engine) {
  return std::make_shared<DecisionRecorder>(std::move(engine), TieredAuditRouter::in_memory(),
                                            std::make_shared<MemoryObservationSink>());
}

Result<std::shared_ptr<DecisionRecorder>, std::string> DecisionRecorder::file_backed(GovernanceEngine engine,
                                                                                     const std::string& audit_dir) {
  // Comes first because the router and the evidence file are both created inside this directory.
  if (auto made = create_private_directories(audit_dir); !made) {
    return Err("failed to create audit directory '" + audit_dir + "': " + os_error_text(made.error()));
  }
  QV_TRY_ASSIGN(std::shared_ptr<TieredAuditRouter> router, TieredAuditRouter::file_backed(audit_dir));
  const std::string evidence_path = audit_dir + "/evidence.jsonl";
  // Creating the file here lets a failure be returned; the sink built below takes only the path
  // and reports nothing.
  if (auto made = touch_private_file(evidence_path); !made) {
    return Err("failed to open evidence sink 'evidence.jsonl': " + os_error_text(made.error()));
  }
  tighten_sink_file_permissions(evidence_path);
  return std::make_shared<DecisionRecorder>(std::move(engine), std::move(router),
                                            std::make_shared<FileObservationSink>(evidence_path));
}

}  // namespace quorvel::virn
