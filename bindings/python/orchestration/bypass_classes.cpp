// OrchBypassManager, OrchHeldAction, OrchBypassRecord and
// OrchRejectionRecord: actions held for a person's decision, and the
// decisions.
#include <cmath>
#include <string>

#include "common/float_text.hpp"
#include "frame/class_helpers.hpp"
#include "frame/method_call.hpp"
#include "orchestration/orch_frame.hpp"
#include "orchestration/orchestration_classes.hpp"

namespace quorvel::python::orchestration {
namespace {

using frame::read_shared;
using frame::str;
using gov::BypassRecord;
using gov::HeldAction;
using gov::HoldTimeout;
using gov::RejectionRecord;

// ---------------------------------------------------------------------------
// The records

PyObject* held_id(PyObject* self) {
  return read_shared<PyOrchHeldAction>(self, [](const HeldAction& a) { return str(a.id); });
}
PyObject* held_agent_id(PyObject* self) {
  return read_shared<PyOrchHeldAction>(self, [](const HeldAction& a) { return str(a.agent_id); });
}
PyObject* held_description(PyObject* self) {
  return read_shared<PyOrchHeldAction>(self, [](const HeldAction& a) { return str(a.action_description); });
}
PyObject* held_at(PyObject* self) {
  return read_shared<PyOrchHeldAction>(self, [](const HeldAction& a) { return instant_text(a.held_at); });
}
PyObject* held_timeout_secs(PyObject* self) {
  return read_shared<PyOrchHeldAction>(self, [](const HeldAction& a) -> PyObject* {
    // A hold without a timeout reads as None, which keeps it apart from a timeout of zero, which
    // reads as 0.0.
    if (!a.timeout) return frame::none();
    // Both parts are joined into one double, so 2 seconds and 500000000 nanoseconds read as 2.5. A
    // double carries 53 bits: near 1e9 seconds neighbouring values are about 1.2e-7 apart, so the
    // last nanosecond digits of a long timeout do not come through. Compare such values with a
    // tolerance.
    return PyFloat_FromDouble(static_cast<double>(a.timeout->seconds) + a.timeout->nanos / 1e9);
  });
}
PyObject* held_repr(PyObject* self) {
  return read_shared<PyOrchHeldAction>(
      self, [](const HeldAction& a) { return str("OrchHeldAction(id=" + a.id + ", agent=" + a.agent_id + ")"); });
}

// The getset and method tables stay at namespace scope because CPython keeps pointers into them
// for as long as the type exists. The last entry is the sentinel at which CPython stops reading,
// so new attributes go above it.
PyGetSetDef kHeldGetSets[] = {
    frame::getter<&held_id>("id", nullptr),
    frame::getter<&held_agent_id>("agent_id", nullptr),
    frame::getter<&held_description>("action_description", nullptr),
    frame::getter<&held_at>("held_at", nullptr),
    frame::getter<&held_timeout_secs>("timeout_secs", nullptr),
    frame::end_of_getsets(),
};
// There is no Py_tp_new entry here, unlike in the manager's slots: the held actions built in this
// file come from pending_holds(). The zero slot ends the list.
PyType_Slot kHeldSlots[] = {
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&held_repr>)},
    {0, nullptr},
};

PyObject* bypass_held(PyObject* self) {
  return read_shared<PyOrchBypassRecord>(self, [](const BypassRecord& r) { return str(r.held_action_id); });
}
PyObject* bypass_by(PyObject* self) {
  return read_shared<PyOrchBypassRecord>(self, [](const BypassRecord& r) { return str(r.approved_by); });
}
PyObject* bypass_justification(PyObject* self) {
  return read_shared<PyOrchBypassRecord>(self, [](const BypassRecord& r) { return str(r.justification); });
}
PyObject* bypass_at(PyObject* self) {
  return read_shared<PyOrchBypassRecord>(self, [](const BypassRecord& r) { return instant_text(r.approved_at); });
}
PyObject* bypass_repr(PyObject* self) {
  return read_shared<PyOrchBypassRecord>(self, [](const BypassRecord& r) {
    return str("OrchBypassRecord(held=" + r.held_action_id + ", by='" + r.approved_by + "')");
  });
}

PyGetSetDef kBypassGetSets[] = {
    frame::getter<&bypass_held>("held_action_id", nullptr),
    frame::getter<&bypass_by>("approved_by", nullptr),
    frame::getter<&bypass_justification>("justification", nullptr),
    frame::getter<&bypass_at>("approved_at", nullptr),
    frame::end_of_getsets(),
};
// Like held actions, approval records have no Py_tp_new entry; approve() is what builds them here.
PyType_Slot kBypassSlots[] = {
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&bypass_repr>)},
    {0, nullptr},
};

PyObject* rejection_held(PyObject* self) {
  return read_shared<PyOrchRejectionRecord>(self, [](const RejectionRecord& r) { return str(r.held_action_id); });
}
PyObject* rejection_by(PyObject* self) {
  return read_shared<PyOrchRejectionRecord>(self, [](const RejectionRecord& r) { return str(r.rejected_by); });
}
PyObject* rejection_reason(PyObject* self) {
  return read_shared<PyOrchRejectionRecord>(self, [](const RejectionRecord& r) { return str(r.reason); });
}
PyObject* rejection_at(PyObject* self) {
  return read_shared<PyOrchRejectionRecord>(self, [](const RejectionRecord& r) { return instant_text(r.rejected_at); });
}
PyObject* rejection_repr(PyObject* self) {
  return read_shared<PyOrchRejectionRecord>(self, [](const RejectionRecord& r) {
    return str("OrchRejectionRecord(held=" + r.held_action_id + ", by='" + r.rejected_by + "')");
  });
}

PyGetSetDef kRejectionGetSets[] = {
    frame::getter<&rejection_held>("held_action_id", nullptr),
    frame::getter<&rejection_by>("rejected_by", nullptr),
    frame::getter<&rejection_reason>("reason", nullptr),
    frame::getter<&rejection_at>("rejected_at", nullptr),
    frame::end_of_getsets(),
};
PyType_Slot kRejectionSlots[] = {
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&rejection_repr>)},
    {0, nullptr},
};

// ---------------------------------------------------------------------------
// OrchBypassManager

using Manager = PyOrchBypassManager;

// Used twice: new_component parses the constructor's arguments against it, and class_doc puts it
// in the class's doc text. Changing it changes both.
constexpr frame::Signature kManagerSig{"OrchBypassManager.__new__()", {}, 0};

// Seconds as a timeout to the nearest nanosecond. A value the timeout type
// cannot hold is refused rather than wrapped or clamped, which would give a
// hold a deadline nobody asked for.
bool timeout_of(double secs, HoldTimeout& out) {
  // The finite test catches NaN, for which both comparisons would be false. The upper bound is
  // exactly 2^64, and the largest double below it is 2^64 - 2048, so the cast to std::uint64_t
  // further down stays in range. Negative zero passes, since it is not less than zero, and ends up
  // as a zero timeout.
  if (!std::isfinite(secs) || secs < 0 || secs >= 18446744073709551616.0) {
    // The exception is set here, so a caller that sees false only has to return nullptr.
    frame::raise(PyExc_ValueError, "timeout_secs must be a finite, non-negative number of seconds below 2^64, got " +
                                       common::shortest_float(secs));
    return false;
  }
  // For 2.75 this gives a whole part of 2 and a fraction of 0.75, which becomes 750000000
  // nanoseconds.
  const double whole = std::floor(secs);
  // Exact: a double minus its integral part loses nothing.
  const long double fraction = static_cast<long double>(secs - whole);
  // The fraction is at least 0 and below 1, so the rounded result runs from 0 to 1000000000 with
  // both ends possible. The upper end is not a valid nanosecond part and is carried into the
  // seconds below.
  auto nanos = static_cast<std::uint64_t>(std::llroundl(fraction * 1e9L));
  auto seconds = static_cast<std::uint64_t>(whole);
  // For 0.9999999999 the scaled fraction is 999999999.9, which rounds to 1000000000; the carry
  // turns that into one second and zero nanoseconds.
  if (nanos >= 1'000'000'000) {
    // Only a fraction just below one rounds up; its whole part is far below
    // 2^53, so the carry cannot overflow.
    ++seconds;
    nanos -= 1'000'000'000;
  }
  // The nanoseconds are now below 1000000000, which fits 32 bits. The output is written only on
  // success, so after a refusal it holds whatever the caller put there.
  out = {seconds, static_cast<std::uint32_t>(nanos)};
  return true;
}

// The order of the entries fixes the indexes: manager_hold reads the agent as call[0], the
// description as call[1] and the seconds as call[2]. Reordering them means changing those reads
// too.
constexpr frame::Param kHoldParams[] = {{"agent_id"}, {"action_description"}, {"timeout_secs"}};
constexpr frame::Signature kHoldSig{"OrchBypassManager.hold()", kHoldParams, 3};

// Arguments are checked in two passes: first the type of all three, then the values. A timeout of
// the wrong type is therefore reported ahead of a malformed agent id. Nothing reaches the manager
// until both passes succeed, so a failed call leaves no hold behind.
PyObject* manager_hold(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<Manager, 3> call;
  if (!call.begin(kHoldSig, self, args, nargs, kwnames)) return nullptr;
  // These views own no text; they are used only within this call, while the caller's arguments are
  // still alive.
  std::string_view agent, description;
  double secs = 0;
  if (!frame::arg_str(call[0], call.name(0), agent) || !frame::arg_str(call[1], call.name(1), description) ||
      !frame::arg_f64(call[2], call.name(2), secs)) {
    return nullptr;
  }
  std::string id;
  HoldTimeout timeout;
  // The short circuit matters: when the id is malformed, timeout_of does not run, so it cannot
  // raise a second exception over the first.
  if (!parse_uuid_text(agent, id) || !timeout_of(secs, timeout)) return nullptr;
  // The returned text is the id of the new hold, not of the agent. It is what approve() and
  // reject() expect as held_id.
  return str(call.value()->hold(id, description, timeout));
}

// The parameters of approve() and reject() differ in name but not in position, which lets
// decision_args serve both. Its errors still use the right word, because the names come from the
// signature the call began with.
constexpr frame::Param kApproveParams[] = {{"held_id"}, {"approved_by"}, {"justification"}};
constexpr frame::Signature kApproveSig{"OrchBypassManager.approve()", kApproveParams, 3};
constexpr frame::Param kRejectParams[] = {{"held_id"}, {"rejected_by"}, {"reason"}};
constexpr frame::Signature kRejectSig{"OrchBypassManager.reject()", kRejectParams, 3};

// The three texts of a decision, the held action's id parsed.
template <std::size_t N>
bool decision_args(const frame::MethodCall<Manager, N>& call, std::string& id, std::string_view& who,
                   std::string_view& why) {
  // All three arguments must be text before the id is parsed, so a non-text reason is reported
  // ahead of a malformed held_id. The id is written to the caller's own string, while who and why
  // remain views of the arguments.
  std::string_view held;
  return frame::arg_str(call[0], call.name(0), held) && frame::arg_str(call[1], call.name(1), who) &&
         frame::arg_str(call[2], call.name(2), why) && parse_uuid_text(held, id);
}

PyObject* manager_approve(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<Manager, 3> call;
  if (!call.begin(kApproveSig, self, args, nargs, kwnames)) return nullptr;
  std::string id;
  std::string_view who, why;
  if (!decision_args(call, id, who, why)) return nullptr;
  // A refusal comes back as an error value in the result, not as a C++ exception, so it has to be
  // tested before the record is taken out.
  auto r = call.value()->approve(id, who, why);
  if (!r.ok()) return raise_refusal(r.error());
  // The record is moved into the new Python object, so r must not be read after this.
  return PyOrchBypassRecord::create(std::move(r.value()));
}

PyObject* manager_reject(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<Manager, 3> call;
  if (!call.begin(kRejectSig, self, args, nargs, kwnames)) return nullptr;
  std::string id;
  std::string_view who, why;
  if (!decision_args(call, id, who, why)) return nullptr;
  // Only the error side of the result is used. On success Python gets None, whereas approve()
  // hands back its record.
  auto r = call.value()->reject(id, who, why);
  if (!r.ok()) return raise_refusal(r.error());
  return frame::none();
}

// The three count signatures are also template arguments of count_method in the method table,
// which is why those counts have no handwritten function here.
constexpr frame::Signature kPendingSig{"OrchBypassManager.pending_holds()", {}, 0};
constexpr frame::Signature kPendingCountSig{"OrchBypassManager.pending_count()", {}, 0};
constexpr frame::Signature kApprovedCountSig{"OrchBypassManager.approved_count()", {}, 0};
constexpr frame::Signature kRejectedCountSig{"OrchBypassManager.rejected_count()", {}, 0};

PyObject* manager_pending(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<Manager> call;
  if (!call.begin(kPendingSig, self, args, nargs, kwnames)) return nullptr;
  // Each pending action is wrapped in its own OrchHeldAction, and a manager with nothing pending
  // gives an empty list.
  return frame::list_of_new<PyOrchHeldAction>(call.value()->pending_holds());
}

PyObject* manager_repr(PyObject* self) {
  return read_shared<Manager>(self, [](const std::shared_ptr<gov::BypassManager>& m) {
    // The counts are read into locals so that they are taken in this order; C++ does not promise
    // left-to-right evaluation for the operands of a chain of +.
    const std::size_t pending = m->pending_count();
    const std::size_t approved = m->approved_count();
    const std::size_t rejected = m->rejected_count();
    return str("OrchBypassManager(pending=" + std::to_string(pending) + ", approved=" + std::to_string(approved) +
               ", rejected=" + std::to_string(rejected) + ")");
  });
}

// Each signature is named in two places, here and in the function or template that parses the
// call. The two must stay the same, or the table would describe arguments other than those
// accepted.
PyMethodDef kManagerMethods[] = {
    frame::method<&manager_hold>("hold", kHoldSig, "Place an action on hold. Returns the held action UUID."),
    frame::method<&manager_approve>("approve", kApproveSig, "Approve a held action."),
    frame::method<&manager_reject>("reject", kRejectSig, "Reject a held action."),
    frame::method<&manager_pending>("pending_holds", kPendingSig, "Currently pending held actions."),
    frame::method<&count_method<Manager, kPendingCountSig, &gov::BypassManager::pending_count>>("pending_count",
                                                                                                kPendingCountSig, ""),
    frame::method<&count_method<Manager, kApprovedCountSig, &gov::BypassManager::approved_count>>(
        "approved_count", kApprovedCountSig, ""),
    frame::method<&count_method<Manager, kRejectedCountSig, &gov::BypassManager::rejected_count>>(
        "rejected_count", kRejectedCountSig, ""),
    frame::end_of_methods(),
};
PyType_Slot kManagerSlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(&frame::new_trampoline<&new_component<Manager, kManagerSig>>)},
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&manager_repr>)},
    {0, nullptr},
};

}  // namespace

frame::ClassSpec OrchHeldActionClass::spec() {
  // In a CPython type spec the text before the last dot becomes __module__, so these classes show
  // up under builtins. The nullptr is the place of the method table, as this class has only
  // attributes.
  return {"builtins.OrchHeldAction", "An action that has been held pending human approval.", nullptr, kHeldGetSets,
          kHeldSlots};
}

frame::ClassSpec OrchBypassRecordClass::spec() {
  return {"builtins.OrchBypassRecord", "A record of a bypass approval for a held action.", nullptr, kBypassGetSets,
          kBypassSlots};
}

frame::ClassSpec OrchRejectionRecordClass::spec() {
  return {"builtins.OrchRejectionRecord", "A record of a rejection for a held action.", nullptr, kRejectionGetSets,
          kRejectionSlots};
}

frame::ClassSpec OrchBypassManagerClass::spec() {
  // The reverse of the record classes: methods but no attributes, so here the getset place is
  // nullptr.
  return {"builtins.OrchBypassManager",
          frame::class_doc("OrchBypassManager", kManagerSig,
                           "Manages the queue of held actions and bypass approvals/rejections."),
          kManagerMethods, nullptr, kManagerSlots};
}

}  // namespace quorvel::python::orchestration
