// DecisionRecord, MilestoneRecord and AnchorRecord: read-only Python forms
// of single trust-directory records, made only by wrap_value. Every
// attribute copies one field out; enumerated fields show enum_text's form
// ("process_change"); instants the "+00:00" text. content_hash is the
// record's own hash, over its current identifier too.
//
// Needs the interpreter lock.
#pragma once

#include "frame/frame.hpp"
#include "zavov_odade/anchor.hpp"
#include "zavov_odade/decision.hpp"
#include "zavov_odade/milestone.hpp"

namespace quorvel::python {

struct DecisionRecordClass {
  using Value = zavov_odade::DecisionRecord;
  static constexpr const char* kName = "DecisionRecord";
  static frame::ClassSpec spec();
};
struct MilestoneRecordClass {
  using Value = zavov_odade::MilestoneRecord;
  static constexpr const char* kName = "MilestoneRecord";
  static frame::ClassSpec spec();
};
struct AnchorRecordClass {
  using Value = zavov_odade::AnchorRecord;
  static constexpr const char* kName = "AnchorRecord";
  static frame::ClassSpec spec();
};

}  // namespace quorvel::python
