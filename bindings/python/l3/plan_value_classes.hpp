// The plan's classes: Plan, PlanNode, PlanEdge, PlanState, PlanGradient,
// DimensionGradient, GradientClassification, SuspensionReason and
// SuspensionRecord. Each object owns one record, which never changes after
// creation except through PlanGradient.set_dimension_threshold,
// Plan.add_node and Plan.add_edge, and PlanNode.add_input (each under the
// exclusive borrow). JSON readers raise ValueError with
// the reader's message ("... at line L column C").
//
// Needs the interpreter lock; false/nullptr means a Python exception is set.
#pragma once

#include <Python.h>

#include <cstdint>
#include <string>

#include "frame/frame.hpp"
#include "tamrix/l3/plan.hpp"
#include "tamrix/l3/plan_event.hpp"
#include "tamrix/l3/plan_gradient.hpp"

namespace quorvel::python {

struct PlanClass {
  using Value = tamrix::l3::Plan;
  static constexpr const char* kName = "Plan";
  static frame::ClassSpec spec();
};
using PyPlan = frame::Class<PlanClass>;

struct PlanNodeClass {
  using Value = tamrix::l3::PlanNode;
  static constexpr const char* kName = "PlanNode";
  static frame::ClassSpec spec();
};
using PyPlanNode = frame::Class<PlanNodeClass>;

// No constructor: edges come from the three factories.
struct PlanEdgeClass {
  using Value = tamrix::l3::PlanEdge;
  static constexpr const char* kName = "PlanEdge";
  static frame::ClassSpec spec();
};
using PyPlanEdge = frame::Class<PlanEdgeClass>;

struct PlanStateClass {
  using Value = tamrix::l3::PlanState;
  static constexpr const char* kName = "PlanState";
  static frame::ClassSpec spec();
};
using PyPlanState = frame::Class<PlanStateClass>;

struct PlanGradientClass {
  using Value = tamrix::l3::PlanGradient;
  static constexpr const char* kName = "PlanGradient";
  static frame::ClassSpec spec();
};
using PyPlanGradient = frame::Class<PlanGradientClass>;

struct DimensionGradientClass {
  using Value = tamrix::l3::DimensionGradient;
  static constexpr const char* kName = "DimensionGradient";
  static frame::ClassSpec spec();
};
using PyDimensionGradient = frame::Class<DimensionGradientClass>;

// What the gradient recommends for a node event; made only by the test hook.
struct GradientClassificationValue {
  enum class Action : std::uint8_t { Proceed, Retry, Hold, Block, Skip };
  tamrix::l3::GradientZone zone = tamrix::l3::GradientZone::AutoApproved;
  Action action = Action::Proceed;
  std::string reason;  // Hold, Block, Skip
};
struct GradientClassificationClass {
  using Value = GradientClassificationValue;
  static constexpr const char* kName = "GradientClassification";
  static frame::ClassSpec spec();
};
using PyGradientClassification = frame::Class<GradientClassificationClass>;

// A plan event, made only by PlanEvent.from_json.
struct PlanEventClass {
  using Value = tamrix::l3::PlanEvent;
  static constexpr const char* kName = "PlanEvent";
  static frame::ClassSpec spec();
};
using PyPlanEvent = frame::Class<PlanEventClass>;

struct SuspensionReasonClass {
  using Value = tamrix::l3::SuspensionReason;
  static constexpr const char* kName = "SuspensionReason";
  static frame::ClassSpec spec();
};
using PySuspensionReason = frame::Class<SuspensionReasonClass>;

struct SuspensionRecordClass {
  using Value = tamrix::l3::SuspensionRecord;
  static constexpr const char* kName = "SuspensionRecord";
  static frame::ClassSpec spec();
};
using PySuspensionRecord = frame::Class<SuspensionRecordClass>;

}  // namespace quorvel::python
