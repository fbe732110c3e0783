// The Python classes of the envelope budget: CostEntry, EnvelopeVerdict,
// DimensionUsage, BudgetRemaining and ReclaimResult (the records, each
// owned by value and read-only; only CostEntry has a constructor) and
// EnvelopeTracker, which holds one tracker behind a shared handle. The
// tracker serialises itself, so its methods take only the shared borrow
// and one tracker may serve many Python threads. Tracker errors are raised
// as ValueError with the tracker's message; a bad UUID ValueError
// "invalid UUID: <why>".
//
// Needs the interpreter lock; nullptr means a Python exception is set.
#pragma once

#include <Python.h>

#include <memory>

#include "frame/frame.hpp"
#include "tamrix/l3/envelope_tracker.hpp"

namespace quorvel::python {

struct CostEntryClass {
  using Value = tamrix::l3::CostEntry;
  static constexpr const char* kName = "CostEntry";
  static frame::ClassSpec spec();
};
using PyCostEntry = frame::Class<CostEntryClass>;

struct EnvelopeVerdictClass {
  using Value = tamrix::l3::EnvelopeVerdict;
  static constexpr const char* kName = "EnvelopeVerdict";
  static frame::ClassSpec spec();
};
using PyEnvelopeVerdict = frame::Class<EnvelopeVerdictClass>;

struct DimensionUsageClass {
  using Value = tamrix::l3::DimensionUsage;
  static constexpr const char* kName = "DimensionUsage";
  static frame::ClassSpec spec();
};
using PyDimensionUsage = frame::Class<DimensionUsageClass>;

struct BudgetRemainingClass {
  using Value = tamrix::l3::BudgetRemaining;
  static constexpr const char* kName = "BudgetRemaining";
  static frame::ClassSpec spec();
};
using PyBudgetRemaining = frame::Class<BudgetRemainingClass>;

struct ReclaimResultClass {
  using Value = tamrix::l3::ReclaimResult;
  static constexpr const char* kName = "ReclaimResult";
  static frame::ClassSpec spec();
};
using PyReclaimResult = frame::Class<ReclaimResultClass>;

struct EnvelopeTrackerClass {
  using Value = std::shared_ptr<tamrix::l3::EnvelopeTracker>;
  static constexpr const char* kName = "EnvelopeTracker";
  static frame::ClassSpec spec();
};
using PyEnvelopeTracker = frame::Class<EnvelopeTrackerClass>;

}  // namespace quorvel::python
