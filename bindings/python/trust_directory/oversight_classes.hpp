// The human-oversight classes: the mirror records (TrustExecutionRecord,
// EscalationRecord, InterventionRecord), their aggregate MirrorRecords, the
// CompetencyMap summary, HoldRecord and Delegate, all read-only and made by
// wrap_value or the record-list conversion; MirrorManager (a trust
// directory path, stored unchanged) with its three record writers, which
// read the competency before anything is written, and competency_map; and
// TemplateRegistry (the three built-in templates) with list_templates.
//
// Statuses and competency categories read as their lower-case JSON names
// ("pending", "active", "ethical_judgment"); only CompetencyMap.to_markdown
// shows display names. Instants stay inside HoldRecord and Delegate.
//
// Needs the interpreter lock; nullptr means a Python exception is set.
#pragma once

#include <string>
#include <vector>

#include "frame/frame.hpp"
#include "zavov_odade/constraint_templates.hpp"
#include "zavov_odade/delegate.hpp"
#include "zavov_odade/hold.hpp"
#include "zavov_odade/mirror.hpp"

namespace quorvel::python {

struct TrustExecutionRecordClass {
  using Value = zavov_odade::ExecutionRecord;
  static constexpr const char* kName = "TrustExecutionRecord";
  static frame::ClassSpec spec();
};
struct EscalationRecordClass {
  using Value = zavov_odade::EscalationRecord;
  static constexpr const char* kName = "EscalationRecord";
  static frame::ClassSpec spec();
};
struct InterventionRecordClass {
  using Value = zavov_odade::InterventionRecord;
  static constexpr const char* kName = "InterventionRecord";
  static frame::ClassSpec spec();
};
struct MirrorRecordsClass {
  using Value = zavov_odade::MirrorRecords;
  static constexpr const char* kName = "MirrorRecords";
  static frame::ClassSpec spec();
};
struct CompetencyMapClass {
  using Value = zavov_odade::CompetencyMap;
  static constexpr const char* kName = "CompetencyMap";
  static frame::ClassSpec spec();
};
struct HoldRecordClass {
  using Value = zavov_odade::HoldRecord;
  static constexpr const char* kName = "HoldRecord";
  static frame::ClassSpec spec();
};
struct DelegateClass {
  using Value = zavov_odade::Delegate;
  static constexpr const char* kName = "Delegate";
  static frame::ClassSpec spec();
};
struct MirrorManagerClass {
  using Value = std::string;  // the trust directory, as given
  static constexpr const char* kName = "MirrorManager";
  static frame::ClassSpec spec();
};
struct TemplateRegistryClass {
  using Value = zavov_odade::TemplateRegistry;
  static constexpr const char* kName = "TemplateRegistry";
  static frame::ClassSpec spec();
};

// New lists of new Delegate / HoldRecord objects, one per record in order.
PyObject* delegates_to_pylist(std::vector<zavov_odade::Delegate> delegates);
PyObject* hold_records_to_pylist(std::vector<zavov_odade::HoldRecord> holds);

// "pending", "approved", "denied"; "active", "revoked", "expired".
const char* status_text(zavov_odade::HoldStatus status) noexcept;
const char* status_text(zavov_odade::DelegateStatus status) noexcept;

}  // namespace quorvel::python
