// The five dimension classes (OperationalConstraints, DataAccessConstraints,
// FinancialConstraints, TemporalConstraints, CommunicationConstraints):
// each one dimension record of an envelope, made empty and then read and
// assigned attribute by attribute. They stand alone: nothing of the module
// takes or gives one.
//
// Reads build new objects under a shared borrow; an assignment converts
// first (envelope_values.hpp; the note names "v", "actions", "paths" or
// "patterns" as the attribute's row says) and stores under an exclusive
// borrow only when the conversion succeeded. Deleting an attribute raises
// AttributeError "property has no deleter".
//
// Needs the interpreter lock.
#pragma once

#include "frame/frame.hpp"
#include "tamrix/envelope/constraint_envelope.hpp"

namespace quorvel::python {

struct OperationalConstraintsClass {
  using Value = tamrix::OperationalConstraints;
  static constexpr const char* kName = "OperationalConstraints";
  static frame::ClassSpec spec();
};
struct DataAccessConstraintsClass {
  using Value = tamrix::DataAccessConstraints;
  static constexpr const char* kName = "DataAccessConstraints";
  static frame::ClassSpec spec();
};
struct FinancialConstraintsClass {
  using Value = tamrix::FinancialConstraints;
  static constexpr const char* kName = "FinancialConstraints";
  static frame::ClassSpec spec();
};
struct TemporalConstraintsClass {
  using Value = tamrix::TemporalConstraints;
  static constexpr const char* kName = "TemporalConstraints";
  static frame::ClassSpec spec();
};
struct CommunicationConstraintsClass {
  using Value = tamrix::CommunicationConstraints;
  static constexpr const char* kName = "CommunicationConstraints";
  static frame::ClassSpec spec();
};

}  // namespace quorvel::python
