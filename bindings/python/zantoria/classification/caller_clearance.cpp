// The guard's enter and exit take the exclusive hold, so one guard object
// used by two threads at the same moment fails at once ("Already
// borrowed") instead of saving one thread's level for the other.
#include "zantoria/classification/caller_clearance.hpp"

#include "frame/method_call.hpp"
#include "zantoria/area_support.hpp"
#include "zantoria/classification/classification_classes.hpp"

namespace quorvel::python {
namespace {

using zantoria::CallerClearanceGuard;
using zantoria::DataClassification;

constexpr frame::Signature kEnterSig{"_CallerClearanceGuard.__enter__()", {}, 0};

// Installs the level through the guard and returns a new reference to the same object, which `with
// ... as` binds. The exclusive hold ends when `call` is destroyed, so it covers this step and not
// the body of the block.
PyObject* guard_enter(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MutatingCall<PyCallerClearanceGuard> call;
  if (!call.begin(kEnterSig, self, args, nargs, kwnames)) return nullptr;
  call.value()->enter();
  return Py_NewRef(self);
}

// All three are optional and their values are never read, so a direct call of __exit__() without
// arguments does the same as the end of a `with` block.
constexpr frame::Param kExitParams[] = {{"_exc_type", false}, {"_exc_val", false}, {"_exc_tb", false}};
constexpr frame::Signature kExitSig{"_CallerClearanceGuard.__exit__()", kExitParams, 3};

PyObject* guard_exit(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MutatingCall<PyCallerClearanceGuard, 3> call;
  if (!call.begin(kExitSig, self, args, nargs, kwnames)) return nullptr;
  // The same step runs whether or not the block raised.
  call.value()->reset();
  // A false result tells Python not to swallow an exception from the block.
  Py_RETURN_FALSE;
}

// The docstrings are written out here, separately from the Signature objects that parse the
// arguments. A changed parameter must be changed in both, or help() will show something other than
// what is accepted.
PyMethodDef kGuardMethods[] = {
    frame::method<&guard_enter>("__enter__", "__enter__($self)\n--\n\nInstall the clearance on this thread."),
    frame::method<&guard_exit>(
        "__exit__",
        "__exit__($self, _exc_type=None, _exc_val=None, _exc_tb=None)\n--\n\nRestore the clearance saved on "
        "entry; an exception raised in the block propagates."),
    frame::end_of_methods(),
};

// No constructor slot is listed; the guards made here come from with_caller_clearance.
PyType_Slot kGuardSlots[] = {{0, nullptr}};

// A DataClassification argument, copied under a shared hold.
bool clearance_arg(PyObject* o, DataClassification& out) {
  // The fixed name fits both callers, which share kClearanceParams.
  return zantoria_area::arg_value<zantoria_area::PyDataClassification>(o, "clearance", out);
}

constexpr frame::Signature kCurrentSig{"current_caller_clearance()", {}, 0};

// The first argument is the module and goes unused. The level is read for the calling thread and
// wrapped in a new object, so the answer depends on which thread asks.
PyObject* current_caller_clearance(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<> a;
  if (!a.parse(kCurrentSig, args, nargs, kwnames)) return nullptr;
  return zantoria_area::PyDataClassification::create(zantoria::current_caller_clearance());
}

constexpr frame::Signature kResetSig{"reset_caller_clearance()", {}, 0};

PyObject* reset_caller_clearance(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<> a;
  if (!a.parse(kResetSig, args, nargs, kwnames)) return nullptr;
  zantoria::reset_caller_clearance();
  return frame::none();
}

constexpr frame::Param kClearanceParams[] = {{"clearance"}};
constexpr frame::Signature kSetSig{"set_caller_clearance()", kClearanceParams, 1};

// The argument is converted before anything is installed, so a wrong type raises and leaves the
// thread's level as it was. Nothing is remembered for a later restore, unlike with the guard.
PyObject* set_caller_clearance(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<1> a;
  if (!a.parse(kSetSig, args, nargs, kwnames)) return nullptr;
  // Only a starting value; it is overwritten by clearance_arg or abandoned when that fails.
  DataClassification level{};
  if (!clearance_arg(a[0], level)) return nullptr;
  zantoria::set_caller_clearance(level);
  return frame::none();
}

constexpr frame::Signature kWithSig{"with_caller_clearance()", kClearanceParams, 1};

// Makes a guard and leaves the thread's level alone. The sequence is this call, then guard_enter,
// then guard_exit; a guard that is made but not entered has no effect on what
// current_caller_clearance returns.
PyObject* with_caller_clearance(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<1> a;
  if (!a.parse(kWithSig, args, nargs, kwnames)) return nullptr;
  DataClassification level{};
  if (!clearance_arg(a[0], level)) return nullptr;
  // The `deferred` tag leaves the installing to enter(), so the level goes to the thread that
  // enters the block, which need not be the one that made the guard. The Python object owns the
  // guard through a unique_ptr, hence the arrow after call.value() in the methods above.
  return PyCallerClearanceGuard::create(std::make_unique<CallerClearanceGuard>(level, CallerClearanceGuard::deferred));
}

// CPython function objects keep a pointer to their PyMethodDef, so this and the three below live
// at namespace scope rather than inside the add functions. The docstring's first line, up to the
// "--", is what Python shows as the signature.
PyMethodDef kCurrentDef = frame::method<&current_caller_clearance>(
    "current_caller_clearance",
    "current_caller_clearance()\n--\n\nReturns the caller clearance currently in force on this thread.\n\n"
    "Defaults to DataClassification.public(), the most restrictive level, so that callers that forget to "
    "install a clearance fail closed: every field above Public reads masked.");
PyMethodDef kSetDef = frame::method<&set_caller_clearance>(
    "set_caller_clearance",
    "set_caller_clearance(clearance)\n--\n\nInstall `clearance` on this thread with no restoration.\n\n"
    "It stays until something installs another level or reset_caller_clearance() restores Public. On a "
    "host that reuses threads for several units of work, reset it at the work-unit boundary, or the next "
    "unit of work on this thread inherits it.");
PyMethodDef kResetDef = frame::method<&reset_caller_clearance>(
    "reset_caller_clearance",
    "reset_caller_clearance()\n--\n\nRestore this thread's caller clearance to the fail-closed floor "
    "(Public).\n\nThe teardown step of a unit of work on a pooled thread: call it from a `finally` block so "
    "that an elevated clearance never outlives the request that installed it. Idempotent, and safe on a "
    "thread that never set a clearance.");
PyMethodDef kWithDef = frame::method<&with_caller_clearance>(
    "with_caller_clearance",
    "with_caller_clearance(clearance)\n--\n\nA context manager that installs `clearance` on this thread for "
    "the duration of a `with` block.\n\nNothing is installed until the block is entered; leaving it, also "
    "by an exception, restores the level in force before.");

}  // namespace

// A null type means its creation failed, and the module is then not touched. PyModule_AddObjectRef
// takes its own reference and steals none, so the type pointer needs no adjustment after success
// or failure.
bool add_caller_clearance_guard_class(PyObject* module) {
  PyTypeObject* tp = PyCallerClearanceGuard::type();
  return tp != nullptr &&
         PyModule_AddObjectRef(module, CallerClearanceGuardClass::kName, reinterpret_cast<PyObject*>(tp)) == 0;
}

// This and the next three each add one function to `module` and pass on the result, so the caller
// has to check every one of them.
bool add_current_caller_clearance(PyObject* module) { return frame::add_function(module, &kCurrentDef); }
bool add_set_caller_clearance(PyObject* module) { return frame::add_function(module, &kSetDef); }
bool add_reset_caller_clearance(PyObject* module) { return frame::add_function(module, &kResetDef); }
bool add_with_caller_clearance(PyObject* module) { return frame::add_function(module, &kWithDef); }

// The null is in the properties place: the guard offers Python no way to read the level it holds.
frame::ClassSpec CallerClearanceGuardClass::spec() {
  return {"builtins._CallerClearanceGuard",
          "Context manager that installs a caller clearance for the duration of a `with` block.\n\n"
          "The clearance is thread-local: it is installed on the thread that enters the block and rolled back "
          "when the block exits, even on an exception. It does not follow work handed to other threads (a "
          "thread pool, an executor, a worker thread): such work sees Public and over-redacts. To carry the "
          "clearance there, enter with_caller_clearance() again inside the callable that runs on the worker "
          "thread.",
          kGuardMethods, nullptr, kGuardSlots};
}

}  // namespace quorvel::python
