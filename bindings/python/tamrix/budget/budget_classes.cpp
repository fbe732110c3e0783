// BudgetTracker, its threshold callback adapter, and BudgetSnapshot.
#include "tamrix/budget/budget_classes.hpp"

#include <cmath>
#include <string>
#include <string_view>
#include <utility>

#include "common/float_text.hpp"
#include "common/log.hpp"
#include "frame/class_helpers.hpp"
#include "frame/method_call.hpp"

namespace quorvel::python::tamrix_area {
namespace {

using tamrix::BudgetSnapshot;
using Tracker = std::shared_ptr<tamrix::BudgetTracker>;

constexpr std::string_view kTarget = "quorvel_python::tamrix::budget";

constexpr frame::Param kNewParams[] = {{"allocated_microdollars"}};
constexpr frame::Signature kNewSig{"BudgetTracker.__new__()", kNewParams, 1};
// reserve and try_reserve share this list; they take the same amount and differ only in how they
// report a refusal.
constexpr frame::Param kAmountParams[] = {{"microdollars"}};
constexpr frame::Signature kReserveSig{"BudgetTracker.reserve()", kAmountParams, 1};
constexpr frame::Signature kTryReserveSig{"BudgetTracker.try_reserve()", kAmountParams, 1};
// record reads these by position: index 0 is what was held, index 1 what was spent. Swapping the
// rows would swap the two figures without any type error, as both are u64.
constexpr frame::Param kRecordParams[] = {{"reserved_microdollars"}, {"actual_microdollars"}};
constexpr frame::Signature kRecordSig{"BudgetTracker.record()", kRecordParams, 2};
constexpr frame::Signature kRemainingSig{"BudgetTracker.remaining_microdollars()", {}, 0};
constexpr frame::Signature kSnapshotSig{"BudgetTracker.snapshot()", {}, 0};
constexpr frame::Param kFromParams[] = {{"snapshot"}};
constexpr frame::Signature kFromSig{"BudgetTracker.from_snapshot()", kFromParams, 1};
constexpr frame::Param kThresholdParams[] = {{"threshold_pct"}, {"callback"}};
constexpr frame::Signature kThresholdSig{"BudgetTracker.set_threshold_callback()", kThresholdParams, 2};
constexpr frame::Param kSnapNewParams[] = {{"allocated"}, {"reserved"}, {"committed"}};
constexpr frame::Signature kSnapNewSig{"BudgetSnapshot.__new__()", kSnapNewParams, 3};

// Runs on the thread whose reservation or recording crossed the threshold,
// which holds the interpreter lock already (no tracker method releases it);
// the ensure makes a native caller on another thread safe too. Nothing it
// meets reaches that caller: the crossing call's own result stands.
struct ThresholdAdapter {
  // Holds its own reference to the callback, which must outlive the set_threshold_callback call
  // that passed it in.
  frame::SharedRef callable;

  // Wraps the figures in a BudgetSnapshot object, calls the callback with it and drops the result.
  // Both failure branches clear the Python error, because an exception left pending would surface
  // in the method that crossed the threshold, which is about to return a normal result.
  void operator()(const BudgetSnapshot& s) const noexcept {
    // Declared first so that it is destroyed last: the references below are released while the
    // interpreter lock is still held.
    frame::GilAcquire gil;
    frame::Ref snapshot = frame::Ref::steal(PyBudgetSnapshot::create(s));
    if (!snapshot) {
      PyErr_Clear();
      common::log::warn(kTarget, "budget.threshold_callback.snapshot_alloc_failed", {});
      return;
    }
    frame::Ref out = frame::Ref::steal(PyObject_CallOneArg(callable.get(), snapshot.get()));
    if (!out) {
      // The type alone: the exception's text may carry whatever the
      // callback had in hand.
      PyObject* type = PyErr_Occurred();
      // The name is copied before PyErr_Clear, which drops the error's references and may free an
      // exception class that nothing else holds; tp_name would then dangle.
      std::string name = type != nullptr ? reinterpret_cast<PyTypeObject*>(type)->tp_name : "unknown";
      PyErr_Clear();
      common::log::warn(kTarget, "budget.threshold_callback.python_raised", {{"exception", std::move(name)}});
    }
  }
};

PyObject* tracker_new(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<1> a;
  std::uint64_t allocated = 0;
  if (!a.parse(kNewSig, args, nargs, kwnames) || !frame::arg_u64(a[0], a.name(0), allocated)) return nullptr;
  // create_in takes the requested type, so calling a Python subclass yields an instance of that
  // subclass. The native tracker starts with nothing but its allocation.
  return PyBudgetTracker::create_in(type, std::make_shared<tamrix::BudgetTracker>(allocated));
}

// Runs the same native try_reserve as tracker_try_reserve, but turns a refusal into a RuntimeError
// carrying the tracker's own message. With 10 allocated and 8 already reserved, reserve(3) raises
// where try_reserve(3) returns False; both accept 2.
PyObject* tracker_reserve(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyBudgetTracker, 1> call;
  std::uint64_t amount = 0;
  if (!call.begin(kReserveSig, self, args, nargs, kwnames) || !frame::arg_u64(call[0], call.name(0), amount)) {
    return nullptr;
  }
  // A reservation that crosses the threshold fires the callback inside this call, so Python code
  // may run before it returns.
  auto reserved = call.value()->try_reserve(amount);
  if (!reserved) {
    frame::raise(PyExc_RuntimeError, reserved.error().to_string());
    return nullptr;
  }
  return frame::none();
}

// False means only that the amount did not fit. An argument of the wrong type or range still
// raises, so callers can't take False for a bad call. The reason for the refusal is dropped here;
// reserve is the method that reports it.
PyObject* tracker_try_reserve(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyBudgetTracker, 1> call;
  std::uint64_t amount = 0;
  if (!call.begin(kTryReserveSig, self, args, nargs, kwnames) || !frame::arg_u64(call[0], call.name(0), amount)) {
    return nullptr;
  }
  return frame::boolean(call.value()->try_reserve(amount).ok());
}

// Converts both amounts before touching the ledger, so a bad second argument leaves the
// reservation in place. With 10 allocated and 3 reserved, record(3, 4) releases the 3 and commits
// 4, leaving 6. Matching the first amount to an earlier reservation is the caller's part: the
// figures are passed on as given.
PyObject* tracker_record(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyBudgetTracker, 2> call;
  std::uint64_t reserved = 0, actual = 0;
  if (!call.begin(kRecordSig, self, args, nargs, kwnames) || !frame::arg_u64(call[0], call.name(0), reserved) ||
      !frame::arg_u64(call[1], call.name(1), actual)) {
    return nullptr;
  }
  // Like a reservation, this can cross the threshold and run the Python callback before it
  // returns.
  call.value()->record(reserved, actual);
  return frame::none();
}

PyObject* tracker_remaining(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyBudgetTracker, 0> call;
  if (!call.begin(kRemainingSig, self, args, nargs, kwnames)) return nullptr;
  // The unsigned conversion matters for large budgets: amounts span the full u64 range, and a
  // signed one would show values from 2^63 up as negative.
  return PyLong_FromUnsignedLongLong(call.value()->remaining());
}

// Returns a separate object holding the figures of this moment; later reservations on the tracker
// do not change it.
PyObject* tracker_snapshot(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyBudgetTracker, 0> call;
  if (!call.begin(kSnapshotSig, self, args, nargs, kwnames)) return nullptr;
  return PyBudgetSnapshot::create(call.value()->snapshot());
}

// A static method, so the first parameter is unused. It reads the three figures out of the
// snapshot and builds a new native tracker from them; the two share nothing afterwards.
PyObject* tracker_from_snapshot(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<1> a;
  if (!a.parse(kFromSig, args, nargs, kwnames)) return nullptr;
  // Must stay in scope until the new tracker has been built, as it keeps the snapshot borrowed
  // while its value is read.
  frame::SharedBorrow held;
  auto* snapshot = PyBudgetSnapshot::extract(a[0], a.name(0), held);
  if (snapshot == nullptr) return nullptr;
  // create, not create_in: no type is passed to a static method, so calling this through a
  // subclass still gives a plain BudgetTracker.
  return PyBudgetTracker::create(std::make_shared<tamrix::BudgetTracker>(snapshot->value));
}

// Checks the fraction first and registers second, so an invalid threshold_pct gives ValueError
// even when a callback is already in place, and a refused call leaves the existing registration
// alone. The value is a fraction despite its name: 0.8 stands for 80 percent, 1.0 is accepted, and
// 0.0 and 80 are refused.
PyObject* tracker_set_threshold(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyBudgetTracker, 2> call;
  double pct = 0;
  if (!call.begin(kThresholdSig, self, args, nargs, kwnames) || !frame::arg_f64(call[0], call.name(0), pct)) {
    return nullptr;
  }
  // Negated so that NaN falls on the refusing side.
  if (!(std::isfinite(pct) && pct > 0.0 && pct <= 1.0)) {
    frame::raise(PyExc_ValueError,
                 "invalid threshold_pct " + common::shortest_float(pct) + ": must be finite and in (0.0, 1.0]");
    return nullptr;
  }
  // False means a callback is already registered. There is no replacing it: a tracker takes one
  // callback, and a second needs another tracker, for example one from from_snapshot.
  if (!call.value()->set_threshold(pct, ThresholdAdapter{frame::SharedRef(call[1])})) {
    frame::raise(PyExc_RuntimeError, "threshold callback already registered on this BudgetTracker");
    return nullptr;
  }
  return frame::none();
}

PyObject* tracker_allocated(PyObject* self) {
  return frame::read_shared<PyBudgetTracker>(
      self, [](const Tracker& t) { return PyLong_FromUnsignedLongLong(t->allocated()); });
}

// The tracker's reserved and committed figures are read through a snapshot, while the allocation
// has its own accessor.
PyObject* tracker_reserved(PyObject* self) {
  return frame::read_shared<PyBudgetTracker>(
      self, [](const Tracker& t) { return PyLong_FromUnsignedLongLong(t->snapshot().reserved); });
}

PyObject* tracker_committed(PyObject* self) {
  return frame::read_shared<PyBudgetTracker>(
      self, [](const Tracker& t) { return PyLong_FromUnsignedLongLong(t->snapshot().committed); });
}

// The remaining figure is asked of the tracker rather than computed here, so it follows the same
// rule as remaining_microdollars(), which stops at zero. A fresh tracker of 10 prints as
// BudgetTracker(allocated=10, reserved=0, committed=0, remaining=10).
PyObject* tracker_repr(PyObject* self) {
  return frame::read_shared<PyBudgetTracker>(self, [](const Tracker& t) {
    const std::uint64_t reserved = t->snapshot().reserved;
    const std::uint64_t committed = t->snapshot().committed;
    return frame::str("BudgetTracker(allocated=" + std::to_string(t->allocated()) +
                      ", reserved=" + std::to_string(reserved) + ", committed=" + std::to_string(committed) +
                      ", remaining=" + std::to_string(t->remaining()) + ")");
  });
}

// Lets stored figures become a snapshot again, which from_snapshot then turns into a live tracker.
// Each number is written straight into its field and the three are not compared with one another
// here. If one fails to convert, the local value is dropped and no object is made.
PyObject* snapshot_new(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<3> a;
  BudgetSnapshot s;
  if (!a.parse(kSnapNewSig, args, nargs, kwnames) || !frame::arg_u64(a[0], a.name(0), s.allocated) ||
      !frame::arg_u64(a[1], a.name(1), s.reserved) || !frame::arg_u64(a[2], a.name(2), s.committed)) {
    return nullptr;
  }
  return PyBudgetSnapshot::create_in(type, s);
}

// One getter body for all three amounts. The member pointer is a template argument, so each field
// gives a distinct function whose address can go into the getter table at compile time.
template <std::uint64_t BudgetSnapshot::*Field>
PyObject* snapshot_field(PyObject* self) {
  return frame::read_shared<PyBudgetSnapshot>(
      self, [](const BudgetSnapshot& s) { return PyLong_FromUnsignedLongLong(s.*Field); });
}

// Shows only the three stored figures. A snapshot has no remaining amount of its own, so none is
// printed, unlike in the tracker's repr.
PyObject* snapshot_repr(PyObject* self) {
  return frame::read_shared<PyBudgetSnapshot>(self, [](const BudgetSnapshot& s) {
    return frame::str("BudgetSnapshot(allocated=" + std::to_string(s.allocated) +
                      ", reserved=" + std::to_string(s.reserved) + ", committed=" + std::to_string(s.committed) +
                      ")");
  });
}

// Each entry pairs a function with the signature object that function parses by; the two must name
// the same method, or argument errors would mention the wrong one. CPython reads the table up to
// the closing entry, so new rows go before it.
PyMethodDef kTrackerMethods[] = {
    frame::method<&tracker_reserve>(
        "reserve", kReserveSig,
        "Reserve microdollars before an LLM invocation.\n\nArgs:\n    microdollars: The amount to reserve.\n\n"
        "Raises:\n    RuntimeError: If the reservation would exceed the allocation (\"budget exceeded: ...\")."),
    frame::method<&tracker_try_reserve>(
        "try_reserve", kTryReserveSig,
        "Try to reserve microdollars; True when reserved, False when it does not fit.\n\nArgs:\n    "
        "microdollars: The amount to reserve."),
    frame::method<&tracker_record>(
        "record", kRecordSig,
        "Record an invocation's actual cost, releasing its reservation.\n\nAn unspent remainder returns to the "
        "envelope; an overage is committed in full.\n\nArgs:\n    reserved_microdollars: The amount reserved "
        "earlier.\n    actual_microdollars: The actual cost."),
    frame::method<&tracker_remaining>("remaining_microdollars", kRemainingSig,
                                      "Remaining microdollars: allocated - reserved - committed, never negative."),
    frame::method<&tracker_snapshot>("snapshot", kSnapshotSig, "A BudgetSnapshot of the current state."),
    frame::static_method<&tracker_from_snapshot>(
        "from_snapshot", kFromSig,
        "A new, independent BudgetTracker restored from a BudgetSnapshot, with no threshold callback.\n\nArgs:\n"
        "    snapshot: A BudgetSnapshot."),
    frame::method<&tracker_set_threshold>(
        "set_threshold_callback", kThresholdSig,
        "Register a callback fired once when usage reaches threshold_pct of the allocation.\n\nThe callback "
        "receives a BudgetSnapshot on the thread whose call crossed the threshold; an exception it raises is "
        "logged and suppressed.\n\nArgs:\n    threshold_pct: A float in (0.0, 1.0].\n    callback: Called with "
        "one BudgetSnapshot.\n\nRaises:\n    ValueError: If threshold_pct is not finite or outside (0.0, 1.0].\n"
        "    RuntimeError: If a callback is already registered."),
    frame::end_of_methods(),
};

PyGetSetDef kTrackerGetSets[] = {
    frame::getter<&tracker_allocated>("allocated_microdollars", "Total allocated budget in microdollars."),
    frame::getter<&tracker_reserved>("reserved_microdollars", "Currently reserved (in-flight) microdollars."),
    frame::getter<&tracker_committed>("committed_microdollars", "Committed (spent) microdollars."),
    frame::end_of_getsets(),
};

// The function pointers are cast because PyType_Slot stores a plain void*. The trampolines adapt
// the functions above to the shapes CPython calls.
PyType_Slot kTrackerSlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(&frame::new_trampoline<&tracker_new>)},
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&tracker_repr>)},
    {0, nullptr},
};

PyGetSetDef kSnapshotGetSets[] = {
    frame::getter<&snapshot_field<&BudgetSnapshot::allocated>>("allocated", "Total budget allocated in microdollars."),
    frame::getter<&snapshot_field<&BudgetSnapshot::reserved>>("reserved",
                                                               "Currently reserved (in-flight) microdollars."),
    frame::getter<&snapshot_field<&BudgetSnapshot::committed>>("committed", "Committed (spent) microdollars."),
    frame::end_of_getsets(),
};

PyType_Slot kSnapshotSlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(&frame::new_trampoline<&snapshot_new>)},
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&snapshot_repr>)},
    {0, nullptr},
};

}  // namespace

// The documentation is made from kNewSig, the same signature tracker_new parses by, so a changed
// constructor parameter is edited in one place.
frame::ClassSpec BudgetTrackerClass::spec() {
  return {"builtins.BudgetTracker",
          frame::class_doc(
              "BudgetTracker", kNewSig,
              "Pre-allocated budget envelope tracked in microdollars.\n\nUses atomic CAS loops for lock-free, "
              "thread-safe reservation and recording. All values are in microdollars (1 USD = 1,000,000 "
              "microdollars).\n\nProtocol:\n    1. reserve(estimate) before an LLM invocation.\n    2. After "
              "completion, record(reserved, actual) with both amounts.\n    3. Excess reservation is returned; "
              "overage is committed.\n\nExample:\n    tracker = BudgetTracker(10_000_000)  # $10\n    "
              "tracker.reserve(3_000_000)  # $3\n    tracker.record(3_000_000, 2_000_000)  # actual $2\n    "
              "print(tracker.remaining_microdollars() / 1_000_000)  # 8.0"),
          kTrackerMethods, kTrackerGetSets, kTrackerSlots};
}

// The nullptr stands where the tracker passes its method table: a snapshot has getters, a
// constructor and a repr, but no methods.
frame::ClassSpec BudgetSnapshotClass::spec() {
  return {"builtins.BudgetSnapshot",
          frame::class_doc("BudgetSnapshot", kSnapNewSig,
                           "A serializable snapshot of a BudgetTracker's state.\n\nContains the allocated, reserved, "
                           "and committed microdollar amounts. Used for persistence and restore.\n\nExample:\n    "
                           "tracker.reserve(1_000_000)\n    snap = tracker.snapshot()\n    print(snap.allocated, "
                           "snap.committed)"),
          nullptr, kSnapshotGetSets, kSnapshotSlots};
}

}  // namespace quorvel::python::tamrix_area
