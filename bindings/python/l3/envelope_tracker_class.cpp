// EnvelopeTracker: the Python face of one tracker. Arguments are converted
// in signature order, UUID texts parsed only after that, and dollars turned
// into microdollars last, so each call reports its first fault in that
// order. The interpreter lock stays held; the tracker's own lock makes each
// decision atomic against other threads.
#include <string>
#include <utility>

#include "frame/binding_helpers.hpp"
#include "frame/class_helpers.hpp"
#include "frame/method_call.hpp"
#include "l3/budget_classes.hpp"
#include "l3/plan_value_classes.hpp"
#include "trust_directory/constraint_envelope_class.hpp"

namespace quorvel::python {
namespace {

using tamrix::l3::EnvelopeTracker;
using tamrix::l3::EnvelopeTrackerError;
using Handle = std::shared_ptr<EnvelopeTracker>;

// Returns nullptr itself so that callers can raise the error and leave in one return statement.
PyObject* tracker_error(const EnvelopeTrackerError& e) {
  frame::raise(PyExc_ValueError, e.to_string());
  return nullptr;
}

// The order here fixes the indexes used in tracker_new: a[0] is envelope and a[1] is gradient. The
// count 2 has to agree with the array and with frame::Args<2>; the other signatures in the file
// follow the same pattern.
constexpr frame::Param kNewParams[] = {{"envelope"}, {"gradient"}};
constexpr frame::Signature kNewSig{"EnvelopeTracker.__new__()", kNewParams, 2};

// Both arguments are copied out of their Python objects before the tracker is created, so later
// changes to those objects do not reach it. A refusal by create becomes a ValueError. The type
// received from Python is passed on to create_in instead of being fixed here.
PyObject* tracker_new(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<2> a;
  tamrix::ConstraintEnvelope envelope;
  if (!a.parse(kNewSig, args, nargs, kwnames) || !copy_constraint_envelope(a[0], a.name(0), envelope)) return nullptr;
  tamrix::l3::PlanGradient gradient;
  if (!frame::copy_instance<PyPlanGradient>(a[1], a.name(1), gradient)) return nullptr;
  auto made = EnvelopeTracker::create(envelope, std::move(gradient));
  if (!made) return tracker_error(made.error());
  return PyEnvelopeTracker::create_in(type, Handle(std::move(*made)));
}

constexpr frame::Param kRecordParams[] = {{"entry"}};
constexpr frame::Signature kRecordSig{"EnvelopeTracker.record_consumption()", kRecordParams, 1};

// A verdict of any kind, Held and Blocked included, comes back as an EnvelopeVerdict object; an
// exception means that the arguments did not convert or that the tracker returned an error instead
// of a verdict. Callers therefore have to inspect the result to learn whether the spending was
// approved.
PyObject* record_consumption(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyEnvelopeTracker, 1> call;
  if (!call.begin(kRecordSig, self, args, nargs, kwnames)) return nullptr;
  // Read in place under the entry's shared borrow: the tracker copies only
  // what its history keeps.
  frame::SharedBorrow borrow;
  const auto* given = PyCostEntry::extract(call[0], call.name(0), borrow);
  if (given == nullptr) return nullptr;
  auto verdict = call.value()->record_consumption(given->value);
  if (!verdict) return tracker_error(verdict.error());
  return PyEnvelopeVerdict::create(std::move(*verdict));
}

// The default UUID text is written twice, here for the signature and in can_afford as the value
// used; change both together.
constexpr frame::Param kAffordParams[] = {{"estimated_cost_microdollars"},
                                          {"agent_instance_id", false, "\"00000000-0000-0000-0000-000000000000\""}};
constexpr frame::Signature kAffordSig{"EnvelopeTracker.can_afford()", kAffordParams, 2};

// An omitted agent_instance_id leaves call[1] null, so id keeps its default text and goes through
// the same parse as a supplied one. An explicit None is not treated as omitted: it is non-null and
// goes to arg_str.
PyObject* can_afford(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyEnvelopeTracker, 2> call;
  tamrix::l3::CostEstimate estimate;
  std::string_view id = "00000000-0000-0000-0000-000000000000";
  // The || chain stops at the first step that fails, so one exception is reported and the later
  // conversions are not attempted.
  if (!call.begin(kAffordSig, self, args, nargs, kwnames) ||
      !frame::arg_u64(call[0], call.name(0), estimate.estimated_cost_microdollars) ||
      (call[1] != nullptr && !frame::arg_str(call[1], call.name(1), id)) ||
      !parse_uuid_text(id, estimate.agent_instance_id)) {
    return nullptr;
  }
  // The Python signature has no action parameter, so the estimate gets a fixed label.
  estimate.action = "advisory_check";
  return frame::boolean(call.value()->can_afford(estimate));
}

constexpr frame::Param kAllocateParams[] = {{"child_id"}, {"financial_microdollars"}};
constexpr frame::Signature kAllocateSig{"EnvelopeTracker.allocate_to_child()", kAllocateParams, 2};

// A call with both a malformed child_id and an amount that arg_u64 refuses reports the amount,
// because parse_uuid_text comes last even though child_id is the first parameter. The tracker sees
// the call only when both are good, and its own refusal is raised as a ValueError.
PyObject* allocate_to_child(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyEnvelopeTracker, 2> call;
  std::string_view text;
  std::uint64_t amount = 0;
  std::string child;
  if (!call.begin(kAllocateSig, self, args, nargs, kwnames) || !frame::arg_str(call[0], call.name(0), text) ||
      !frame::arg_u64(call[1], call.name(1), amount) || !parse_uuid_text(text, child)) {
    return nullptr;
  }
  auto done = call.value()->allocate_to_child(child, amount);
  if (!done) return tracker_error(done.error());
  return frame::none();
}

constexpr frame::Param kDollarsParams[] = {{"child_id"}, {"dollars"}};
constexpr frame::Signature kDollarsSig{"EnvelopeTracker.allocate_to_child_dollars()", kDollarsParams, 2};

// Same steps as allocate_to_child, but with a double that is handed to the tracker unconverted. An
// amount that is a valid float yet unsuitable as money is therefore left for the tracker to judge,
// after the UUID has been parsed.
PyObject* allocate_to_child_dollars(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyEnvelopeTracker, 2> call;
  std::string_view text;
  double dollars = 0;
  std::string child;
  if (!call.begin(kDollarsSig, self, args, nargs, kwnames) || !frame::arg_str(call[0], call.name(0), text) ||
      !frame::arg_f64(call[1], call.name(1), dollars) || !parse_uuid_text(text, child)) {
    return nullptr;
  }
  auto done = call.value()->allocate_to_child_dollars(child, dollars);
  if (!done) return tracker_error(done.error());
  return frame::none();
}

constexpr frame::Param kReclaimParams[] = {{"child_id"}, {"child_consumed_microdollars"}};
constexpr frame::Signature kReclaimSig{"EnvelopeTracker.reclaim()", kReclaimParams, 2};

// The amount spent is the caller's figure, not one looked up here, so it must be what the child
// actually spent, in microdollars: 2500000 stands for 2.50 dollars.
PyObject* reclaim(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyEnvelopeTracker, 2> call;
  std::string_view text;
  std::uint64_t consumed = 0;
  std::string child;
  if (!call.begin(kReclaimSig, self, args, nargs, kwnames) || !frame::arg_str(call[0], call.name(0), text) ||
      !frame::arg_u64(call[1], call.name(1), consumed) || !parse_uuid_text(text, child)) {
    return nullptr;
  }
  auto result = call.value()->reclaim(child, consumed);
  if (!result) return tracker_error(result.error());
  return PyReclaimResult::create(std::move(*result));
}

constexpr frame::Signature kUsageSig{"EnvelopeTracker.usage_pct()", {}, 0};

PyObject* usage_pct(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyEnvelopeTracker> call;
  if (!call.begin(kUsageSig, self, args, nargs, kwnames)) return nullptr;
  return PyDimensionUsage::create(call.value()->usage_pct());
}

constexpr frame::Signature kRemainingSig{"EnvelopeTracker.remaining()", {}, 0};

PyObject* remaining(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyEnvelopeTracker> call;
  if (!call.begin(kRemainingSig, self, args, nargs, kwnames)) return nullptr;
  return PyBudgetRemaining::create(call.value()->remaining());
}

PyObject* cost_history_len(PyObject* self) {
  return frame::read_shared<PyEnvelopeTracker>(
      self, [](const Handle& t) { return PyLong_FromSize_t(t->cost_history_len()); });
}

// Shows the history length alone: a tracker with three recorded entries prints as
// EnvelopeTracker(entries=3).
PyObject* tracker_repr(PyObject* self) {
  return frame::read_shared<PyEnvelopeTracker>(self, [](const Handle& t) {
    return frame::str("EnvelopeTracker(entries=" + std::to_string(t->cost_history_len()) + ")");
  });
}

// The signature objects are used twice, here to describe the method and in the function to parse
// its arguments, so both follow from one definition. The end_of_methods entry has to stay last.
PyMethodDef kMethods[] = {
    frame::method<&record_consumption>("record_consumption", kRecordSig,
                                       "Records a consumption event and returns the verdict.\n\n"
                                       "Returns an EnvelopeVerdict: \"Approved\", \"Held\", or \"Blocked\"."),
    frame::method<&can_afford>("can_afford", kAffordSig,
                               "Checks whether an estimated financial cost can be afforded.\n\n"
                               "This is an advisory check. ``record_consumption`` is authoritative.\n\n"
                               "Args:\n    estimated_cost_microdollars: The estimated financial cost in microdollars.\n"
                               "    agent_instance_id: UUID string of the agent instance."),
    frame::method<&allocate_to_child>("allocate_to_child", kAllocateSig,
                                      "Allocates financial budget to a child agent.\n\nArgs:\n    child_id: UUID "
                                      "string for the child.\n    financial_microdollars: The amount to allocate in "
                                      "microdollars."),
    frame::method<&allocate_to_child_dollars>("allocate_to_child_dollars", kDollarsSig,
                                              "Allocates financial budget to a child agent (amount in dollars).\n\n"
                                              "Args:\n    child_id: UUID string for the child.\n    dollars: The "
                                              "dollar amount to allocate."),
    frame::method<&reclaim>("reclaim", kReclaimSig,
                            "Reclaims unused budget from a completed child.\n\nArgs:\n    child_id: UUID string of "
                            "the child.\n    child_consumed_microdollars: How much the child actually spent "
                            "(microdollars)."),
    frame::method<&usage_pct>("usage_pct", kUsageSig, "Returns the current usage as fractions per dimension."),
    frame::method<&remaining>("remaining", kRemainingSig, "Returns the current remaining budget."),
    frame::end_of_methods(),
};

PyGetSetDef kGetSets[] = {
    frame::getter<&cost_history_len>("cost_history_len", "Returns the number of cost entries recorded so far."),
    frame::end_of_getsets(),
};

// Python calls to the class arrive at tracker_new through Py_tp_new; the zero slot ends the list.
PyType_Slot kSlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(&frame::new_trampoline<&tracker_new>)},
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&tracker_repr>)},
    {0, nullptr},
};

}  // namespace

// The method, property and slot tables passed here have static storage, which matters because
// CPython keeps pointers to the method and property definitions for as long as the type exists.
frame::ClassSpec EnvelopeTrackerClass::spec() {
  return {"builtins.EnvelopeTracker",
          frame::class_doc("EnvelopeTracker", kNewSig,
                           "Continuous runtime budget tracker for a constraint envelope.\n\n"
                           "Args:\n    envelope: The constraint envelope whose financial max_cost_per_session is "
                           "the budget.\n    gradient: The plan gradient whose thresholds set the zones."),
          kMethods, kGetSets, kSlots};
}

}  // namespace quorvel::python
