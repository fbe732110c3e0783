// is_governance_required, set_governance_required and
// clear_governance_required_override: the process-wide governance_required
// posture as Python sees and steers it. The posture itself lives in
// common/governance_posture, shared with every native caller.
#include "common/governance_posture.hpp"
#include "frame/frame.hpp"
#include "governance/register.hpp"

namespace quorvel::python {
namespace {

constexpr frame::Signature kIsRequiredSig{"is_governance_required()", {}, 0};

// With no parameters there is nothing to store, hence the null slot array. The parse still has to
// run: it is what makes is_governance_required(1) raise TypeError instead of ignoring the surplus
// argument.
PyObject* is_governance_required(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  if (!frame::parse_args(kIsRequiredSig, args, nargs, kwnames, nullptr)) return nullptr;
  // Asked afresh on each call and not cached here, so an override set or cleared in between shows
  // in the next read.
  return frame::boolean(common::governance_required());
}

constexpr frame::Param kSetParams[] = {{"value"}};
constexpr frame::Signature kSetSig{"set_governance_required()", kSetParams, 1};

// The write comes last: a wrong call shape or a value that is not a bool, such as "yes", returns
// before it and leaves the posture as it was.
PyObject* set_governance_required(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  // One slot for the one row of kSetParams. parse_args gets a bare pointer and cannot check the
  // length, so a further parameter needs a larger array here. It starts uninitialised and may be
  // read only after the parse has succeeded.
  PyObject* a[1];
  if (!frame::parse_args(kSetSig, args, nargs, kwnames, a)) return nullptr;
  bool value = false;
  if (!frame::arg_bool(a[0], "value", value)) return nullptr;
  common::set_governance_required(value);
  return frame::none();
}

constexpr frame::Signature kClearSig{"clear_governance_required_override()", {}, 0};

// Returns None whether or not an override was set, so a teardown can call it without asking first.
PyObject* clear_governance_required_override(PyObject*, PyObject* const* args, Py_ssize_t nargs,
                                             PyObject* kwnames) {
  if (!frame::parse_args(kClearSig, args, nargs, kwnames, nullptr)) return nullptr;
  common::clear_governance_required_override();
  return frame::none();
}

// CPython function objects point at their PyMethodDef instead of copying it, so the table needs
// static storage. Each row must carry the same signature its function parses with.
PyMethodDef kFunctions[] = {
    frame::function<&is_governance_required>(
        "is_governance_required", kIsRequiredSig,
        "Read whether the opt-in `governance_required` posture is currently ACTIVE\n(override, then env var, then the "
        "OFF default). Exposed to Python as\n`quorvel.is_governance_required()`."),
    frame::function<&set_governance_required>(
        "set_governance_required", kSetSig,
        "Set the process-global `governance_required` posture override, superseding\nthe `QUORVEL_GOVERNANCE_REQUIRED` "
        "env var. `True` forces the posture ON,\n`False` forces it OFF. Exposed to Python "
        "as\n`quorvel.set_governance_required(value)` so tests and embedders can toggle\nthe posture deterministically "
        "without env mutation.\n\nWrites the ONE process-global override in `quorvel-core`, so a Python caller\nand a "
        "Ruby caller in the same process observe the same posture."),
    frame::function<&clear_governance_required_override>(
        "clear_governance_required_override", kClearSig,
        "Clear the process-global override, restoring `QUORVEL_GOVERNANCE_REQUIRED`\nresolution. Exposed to Python "
        "as\n`quorvel.clear_governance_required_override()`.\n\n# Why this needs its own binding rather than "
        "`set_governance_required(False)`\n\nThe override is TRI-state (unset / forced-OFF / forced-ON) and only "
        "`unset`\nconsults the env var. `set_governance_required(False)` writes forced-OFF,\nwhich is NOT a reset: it "
        "MASKS the operator's `QUORVEL_GOVERNANCE_REQUIRED=1`\nfor every subsequent construction in the process. A "
        "test teardown or a\nlibrary initializer that \"cleaned up\" that way would silently disable the\nposture "
        "deployment-wide, so the restore operation is bound explicitly rather\nthan left to a falsy write that reads "
        "like one."),
    frame::end_of_methods(),
};

}  // namespace

bool add_governance_functions(PyObject* module) {
  // The loop stops at the null ml_name of the closing row; without that row it would run past the
  // array. Functions added before a failure are not removed here.
  for (PyMethodDef* def = kFunctions; def->ml_name != nullptr; ++def) {
    if (!frame::add_function(module, def)) return false;
  }
  return true;
}

}  // namespace quorvel::python
