// OrchGovernanceHooks, the ten governance components of a run in one
// bundle, and OrchGovernanceSnapshot, the summary of governance state a
// run injects into its context.
#include <array>
#include <string>

#include "common/float_text.hpp"
#include "core/value/json_writer.hpp"
#include "frame/class_helpers.hpp"
#include "frame/method_call.hpp"
#include "orchestration/governance_classes.hpp"
#include "orchestration/orch_frame.hpp"
#include "orchestration/orchestration_classes.hpp"

namespace quorvel::python::orchestration {
namespace {

using frame::read_shared;
using frame::str;
using gov::GovernanceHooks;
using gov::GovernanceSnapshot;

// ---------------------------------------------------------------------------
// OrchGovernanceHooks

constexpr frame::Param kHooksParams[] = {{"lifecycle"}, {"accountability"}, {"clearance"}, {"cascade"},
                                         {"bypass"},    {"vacancy"},        {"dereliction"}, {"budget"},
                                         {"audit"},     {"transport"}};
// The count 10 has to agree with kHooksParams, with Args<10> and with the borrow array in
// hooks_new. The position of a name in the list is the index hooks_new reads it by, so a reordered
// list would hand components to the wrong fields.
constexpr frame::Signature kHooksSig{"OrchGovernanceHooks.__new__()", kHooksParams, 10};

// The handle of argument i, held under a shared borrow while it is copied.
template <class Py>
bool take_handle(const frame::Args<10>& a, std::size_t i, frame::SharedBorrow& borrow, typename Py::Value& out) {
  // The borrow object belongs to the caller, so the borrow outlasts this helper. A null result
  // ends the constructor with nullptr, which in CPython means that an exception is set.
  auto* obj = Py::extract(a[i], a.name(i), borrow);
  if (obj == nullptr) return false;
  out = obj->value;
  return true;
}

// Collects ten component handles into a local bundle and moves it into the new Python object as
// the last step. A failure at any argument therefore leaves no half-built object behind, just
// locals that clean themselves up.
PyObject* hooks_new(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<10> a;
  if (!a.parse(kHooksSig, args, nargs, kwnames)) return nullptr;
  // One borrow per argument, all alive until the function returns. The ten components thus stay
  // borrowed together while their handles are copied and the bundle is created.
  std::array<frame::SharedBorrow, 10> borrows;
  GovernanceHooks h;
  // The cascade argument holds a CascadeHandles and not a single handle, so it can't be written
  // straight into the bundle. It lands here first, and one member of it moves on below.
  CascadeHandles cascade;
  // In parameter order: the first argument of the wrong class is reported.
  if (!take_handle<PyOrchAgentLifecycleManager>(a, 0, borrows[0], h.lifecycle) ||
      !take_handle<PyOrchAccountabilityTracker>(a, 1, borrows[1], h.accountability) ||
      !take_handle<PyOrchClearanceEnforcer>(a, 2, borrows[2], h.clearance) ||
      !take_handle<PyOrchCascadeManager>(a, 3, borrows[3], cascade) ||
      !take_handle<PyOrchBypassManager>(a, 4, borrows[4], h.bypass) ||
      !take_handle<PyOrchVacancyManager>(a, 5, borrows[5], h.vacancy) ||
      !take_handle<PyOrchDerelictionDetector>(a, 6, borrows[6], h.dereliction) ||
      !take_handle<PyOrchGovernanceBudgetTracker>(a, 7, borrows[7], h.budget) ||
      !take_handle<PyOrchAuditTrail>(a, 8, borrows[8], h.audit) ||
      !take_handle<PyOrchMessageTransport>(a, 9, borrows[9], h.transport)) {
    return nullptr;
  }
  // The cascade component itself, not the lifecycle it was built over.
  h.cascade = std::move(cascade.cascades);
  // These three settings are not constructor parameters. A bundle built from Python starts with
  // the address D1-R1, a hold timeout of 300 seconds (five minutes) and clearance index 1,
  // whatever components were passed.
  h.role_address = "D1-R1";
  h.hold_timeout = std::chrono::seconds(300);
  // This number is an index into kClearanceTexts, where 1 is "restricted". Reordering that table
  // would change what the repr prints for it.
  h.default_clearance = 1;  // restricted
  return PyOrchGovernanceHooks::create_in(type, std::move(h));
}

// Indexed by the numeric default_clearance, so the order is part of the meaning: 0 is "public" and
// 4 is "top_secret".
constexpr std::array<std::string_view, 5> kClearanceTexts{"public", "restricted", "confidential", "secret",
                                                          "top_secret"};

// The repr shows two settings of the bundle and none of its ten components. A freshly built one
// reads OrchGovernanceHooks(clearance=restricted, address_prefix='D1-R1').
PyObject* hooks_repr(PyObject* self) {
  return read_shared<PyOrchGovernanceHooks>(self, [](const GovernanceHooks& h) {
    // The table has five entries, so a level of 5 or more is shown as the last one instead of
    // being read past the end. For example, 3 prints "secret", while 4 and 7 both print
    // "top_secret".
    const std::string_view level = kClearanceTexts[h.default_clearance < 5 ? h.default_clearance : 4];
    return str("OrchGovernanceHooks(clearance=" + std::string(level) + ", address_prefix='" + h.role_address + "')");
  });
}

// The pair of zero and nullptr ends the list, and CPython stops reading slots there. New slots
// must go before it.
PyType_Slot kHooksSlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(&frame::new_trampoline<&hooks_new>)},
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&hooks_repr>)},
    {0, nullptr},
};

// ---------------------------------------------------------------------------
// OrchGovernanceSnapshot

constexpr frame::Param kSnapshotParams[] = {
    {"budget_remaining_pct", false, "100.0"}, {"budget_consumed_microdollars", false, "0"},
    {"plan_progress_pct", false, "0.0"},      {"nodes_completed", false, "0"},
    {"nodes_total", false, "0"},              {"held_actions_count", false, "0"},
    {"active_agents_count", false, "0"},      {"cascade_events_count", false, "0"}};
// The eight positions are the indices that snapshot_new uses for its two destination tables, so a
// parameter added or moved here needs the same change in both tables and in the loop bound.
constexpr frame::Signature kSnapshotSig{"OrchGovernanceSnapshot.__new__()", kSnapshotParams, 8};

// Fills a local snapshot field by field and copies it into the Python object at the end. The
// defaults in kSnapshotParams are text and are not read here: an omitted argument leaves the field
// as GovernanceSnapshot initialises it, so the two have to be kept equal.
PyObject* snapshot_new(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<8> a;
  if (!a.parse(kSnapshotSig, args, nargs, kwnames)) return nullptr;
  GovernanceSnapshot s;
  // The two tables share the parameter index, and a nullptr marks a position that belongs to the
  // other table. This one stops after three entries because the last float is at index 2.
  double* floats[] = {&s.budget_remaining_pct, nullptr, &s.plan_progress_pct};
  std::uint64_t* counts[] = {nullptr,
                             &s.budget_consumed_microdollars,
                             nullptr,
                             &s.nodes_completed,
                             &s.nodes_total,
                             &s.held_actions_count,
                             &s.active_agents_count,
                             &s.cascade_events_count};
  for (std::size_t i = 0; i < 8; ++i) {
    // Skipping an omitted argument is what preserves the field's initial value.
    if (!frame::given(a[i])) continue;
    // The test on i must match the non-null entries of the tables, or a null pointer would be
    // dereferenced. Index 2 goes to floats[2], the plan progress; index 3 goes to counts[3], the
    // completed nodes.
    const bool ok = (i == 0 || i == 2) ? frame::arg_f64(a[i], a.name(i), *floats[i])
                                       : frame::arg_u64(a[i], a.name(i), *counts[i]);
    // Conversion stops at the first bad argument, in parameter order, and the partly filled local
    // snapshot is dropped.
    if (!ok) return nullptr;
  }
  return PyOrchGovernanceSnapshot::create_in(type, s);
}

// One getter body for all the integer fields. The member pointer is a template argument, so each
// field gets a function of its own that fits a getter table without extra data.
template <auto Field>
PyObject* snapshot_count(PyObject* self) {
  return read_shared<PyOrchGovernanceSnapshot>(
      self, [](const GovernanceSnapshot& s) { return PyLong_FromUnsignedLongLong(s.*Field); });
}
// The counterpart of snapshot_count for the two percentages. A field has to go through the
// template that suits its type, because one yields a Python int and the other a Python float.
template <auto Field>
PyObject* snapshot_float(PyObject* self) {
  return read_shared<PyOrchGovernanceSnapshot>(self,
                                               [](const GovernanceSnapshot& s) { return PyFloat_FromDouble(s.*Field); });
}

constexpr frame::Signature kToJsonSig{"OrchGovernanceSnapshot.to_json()", {}, 0};

// Writes the JSON object by hand in a fixed key order, the same as that of the constructor
// parameters. A new snapshot field must be added here as well, since nothing derives the keys from
// the struct.
PyObject* snapshot_to_json(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyOrchGovernanceSnapshot> call;
  if (!call.begin(kToJsonSig, self, args, nargs, kwnames)) return nullptr;
  // A reference into the borrowed object, not a copy, so it must not be used beyond the life of
  // call.
  const GovernanceSnapshot& s = call.value();
  std::string out;
  out.reserve(128);
  // The key argument carries its own leading comma, quotes and colon. With the key for nodes_total
  // and the value 7 it appends ,"nodes_total":7 and so it can't be used for the first field of the
  // object.
  auto count = [&](const char* key, std::uint64_t v) {
    out += key;
    out += std::to_string(v);
  };
  out += "{\"budget_remaining_pct\":";
  // Floats go through the JSON writer and not std::to_string, which would print a fixed six
  // decimals: 0.5 would become 0.500000.
  core::json::write_float(out, s.budget_remaining_pct);
  count(",\"budget_consumed_microdollars\":", s.budget_consumed_microdollars);
  out += ",\"plan_progress_pct\":";
  core::json::write_float(out, s.plan_progress_pct);
  count(",\"nodes_completed\":", s.nodes_completed);
  count(",\"nodes_total\":", s.nodes_total);
  count(",\"held_actions_count\":", s.held_actions_count);
  count(",\"active_agents_count\":", s.active_agents_count);
  count(",\"cascade_events_count\":", s.cascade_events_count);
  out += '}';
  return str(out);
}

PyObject* snapshot_repr(PyObject* self) {
  return read_shared<PyOrchGovernanceSnapshot>(self, [](const GovernanceSnapshot& s) {
    return str("OrchGovernanceSnapshot(budget=" + common::fixed_float(s.budget_remaining_pct, 1) +
               "%, progress=" + common::fixed_float(s.plan_progress_pct, 1) + "%)");
  });
}

PyMethodDef kSnapshotMethods[] = {
    frame::method<&snapshot_to_json>("to_json", kToJsonSig, ""),
    frame::end_of_methods(),
};
// Each row names its field twice, as a member pointer and as the Python attribute. The compiler
// does not compare the two, so a mismatched pair would build and return another field's value.
PyGetSetDef kSnapshotGetSets[] = {
    frame::getter<&snapshot_float<&GovernanceSnapshot::budget_remaining_pct>>("budget_remaining_pct", nullptr),
    frame::getter<&snapshot_count<&GovernanceSnapshot::budget_consumed_microdollars>>("budget_consumed_microdollars",
                                                                                      nullptr),
    frame::getter<&snapshot_float<&GovernanceSnapshot::plan_progress_pct>>("plan_progress_pct", nullptr),
    frame::getter<&snapshot_count<&GovernanceSnapshot::nodes_completed>>("nodes_completed", nullptr),
    frame::getter<&snapshot_count<&GovernanceSnapshot::nodes_total>>("nodes_total", nullptr),
    frame::getter<&snapshot_count<&GovernanceSnapshot::held_actions_count>>("held_actions_count", nullptr),
    frame::getter<&snapshot_count<&GovernanceSnapshot::active_agents_count>>("active_agents_count", nullptr),
    frame::getter<&snapshot_count<&GovernanceSnapshot::cascade_events_count>>("cascade_events_count", nullptr),
    frame::end_of_getsets(),
};
PyType_Slot kSnapshotSlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(&frame::new_trampoline<&snapshot_new>)},
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&snapshot_repr>)},
    {0, nullptr},
};

}  // namespace

// Methods and getters are both nullptr, so this class adds no attributes for reading the
// components back. The example in the doc text passes its arguments by keyword and must follow the
// names in kHooksParams.
frame::ClassSpec OrchGovernanceHooksClass::spec() {
  return {"builtins.OrchGovernanceHooks",
          frame::class_doc(
              "OrchGovernanceHooks", kHooksSig,
              "Composition of all governance components for governed orchestration.\n\nBundles lifecycle, "
              "accountability, clearance, cascade, bypass, vacancy,\ndereliction, budget, audit, and transport into a "
              "single governance context.\n\nExample:\n    lifecycle = OrchAgentLifecycleManager()\n    hooks = "
              "OrchGovernanceHooks(\n        lifecycle=lifecycle,\n        "
              "accountability=OrchAccountabilityTracker(),\n        clearance=OrchClearanceEnforcer(),\n        "
              "cascade=OrchCascadeManager(lifecycle),\n        bypass=OrchBypassManager(),\n        "
              "vacancy=OrchVacancyManager(),\n        dereliction=OrchDerelictionDetector(),\n        "
              "budget=OrchGovernanceBudgetTracker(10.0),\n        audit=OrchAuditTrail(),\n        "
              "transport=OrchMessageTransport(),\n    )"),
          nullptr, nullptr, kHooksSlots};
}
// Registers the constructor signature, the method table, the getters and the slots together. The
// class doc is built from kSnapshotSig, the same signature that snapshot_new parses with.
frame::ClassSpec OrchGovernanceSnapshotClass::spec() {
  return {"builtins.OrchGovernanceSnapshot",
          frame::class_doc("OrchGovernanceSnapshot", kSnapshotSig,
                           "Snapshot of governance state for anti-amnesia injection."),
          kSnapshotMethods, kSnapshotGetSets, kSnapshotSlots};
}

}  // namespace quorvel::python::orchestration
