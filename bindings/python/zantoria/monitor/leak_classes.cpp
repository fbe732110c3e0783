/*
 * Exposes a connection leak detector to Python, together with the records it reports and a guard
 * for `with` blocks. A script either pairs checkout() and checkin() by identifier, or makes a
 * CheckoutGuard, which records the checkout on construction and gives it back on exit or when
 * collected. The detector sits behind a shared pointer, so the Python detector and its guards work
 * on the same set of open checkouts. check_leaks() turns the core's findings into record objects
 * that are read through properties.
 */
#include "zantoria/monitor/leak_classes.hpp"

#include <cstdio>
#include <string>
#include <string_view>
#include <utility>

#include "frame/class_helpers.hpp"
#include "frame/method_call.hpp"
#include "zantoria/area_support.hpp"

namespace quorvel::python::zantoria_area {
namespace {

using ::quorvel::zantoria::LeakDetector;
using ::quorvel::zantoria::LeakRecord;

// --- LeakDetector -----------------------------------------------------------

constexpr frame::Param kNewParams[] = {{"threshold_secs"}};
constexpr frame::Signature kNewSig{"LeakDetector.__new__()", kNewParams, 1};

// The threshold is converted before the detector is made, so a refused value creates nothing.
// Seconds is the unit a plain number is read in.
PyObject* detector_new(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<1> a;
  if (!a.parse(kNewSig, args, nargs, kwnames)) return nullptr;
  DurationArg threshold;
  if (!arg_duration_secs(a[0], "threshold_secs", DurationUnit::Seconds, threshold)) return nullptr;
  return PyLeakDetector::create_in(type, std::make_shared<LeakDetector>(threshold.saturated()));
}

constexpr frame::Param kCheckoutParams[] = {{"location"}};
constexpr frame::Signature kCheckoutSig{"LeakDetector.checkout()", kCheckoutParams, 1};

// Uses the shared MethodCall although it records something: the change happens in the detector
// behind the pointer, while the pointer held by the Python object stays the same.
PyObject* detector_checkout(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyLeakDetector, 1> call;
  if (!call.begin(kCheckoutSig, self, args, nargs, kwnames)) return nullptr;
  std::string_view location;
  if (!frame::arg_str(call[0], "location", location)) return nullptr;
  return PyLong_FromUnsignedLongLong(call.value()->checkout(location));
}

constexpr frame::Param kCheckinParams[] = {{"id"}};
constexpr frame::Signature kCheckinSig{"LeakDetector.checkin()", kCheckinParams, 1};

// The identifier is read as an unsigned 64-bit number, the same range checkout() returns. None
// comes back whether or not the identifier was open, so the caller cannot learn from the result
// that a checkin was ignored.
PyObject* detector_checkin(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyLeakDetector, 1> call;
  if (!call.begin(kCheckinSig, self, args, nargs, kwnames)) return nullptr;
  std::uint64_t id = 0;
  if (!frame::arg_u64(call[0], "id", id)) return nullptr;
  call.value()->checkin(id);
  return frame::none();
}

constexpr frame::Signature kCheckLeaksSig{"LeakDetector.check_leaks()", {}, 0};

// The result is a new list with one LeakRecord for each checkout the core reports. A record's age
// is the one stored in it and does not advance afterwards; call again for current ages.
PyObject* detector_check_leaks(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyLeakDetector> call;
  if (!call.begin(kCheckLeaksSig, self, args, nargs, kwnames)) return nullptr;
  return frame::list_of_new<PyLeakRecord>(call.value()->check_leaks());
}

constexpr frame::Signature kActiveCountSig{"LeakDetector.active_count()", {}, 0};

PyObject* detector_active_count(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyLeakDetector> call;
  if (!call.begin(kActiveCountSig, self, args, nargs, kwnames)) return nullptr;
  return PyLong_FromSize_t(call.value()->open_checkouts());
}

// CPython splits each docstring at the "--" line and shows the part before it as the text
// signature. That part is written by hand, so it must follow any change to the parameter tables
// above.
PyMethodDef kDetectorMethods[] = {
    frame::method<&detector_checkout>("checkout",
                                      "checkout($self, location)\n--\n\nRecord a connection checkout.\n\n"
                                      "Returns the checkout's identifier: 1 for the first, then 2, 3 and so on, "
                                      "never reused."),
    frame::method<&detector_checkin>("checkin",
                                     "checkin($self, id)\n--\n\nRecord a connection checkin.\n\nAn identifier "
                                     "that is not open (never issued, or already checked in) is ignored."),
    frame::method<&detector_check_leaks>("check_leaks",
                                         "check_leaks($self)\n--\n\nReturns all connections held longer than the "
                                         "configured threshold."),
    frame::method<&detector_active_count>("active_count",
                                          "active_count($self)\n--\n\nReturns the number of currently active "
                                          "(checked-out) connections."),
    frame::end_of_methods(),
};

PyType_Slot kDetectorSlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(&frame::new_trampoline<&detector_new>)},
    {0, nullptr},
};

// --- LeakRecord ---------------------------------------------------------------

double age_secs(const LeakRecord& r) {
  // Whole seconds and the remainder are converted separately: 1,500,000,000 ns gives 1 + 0.5 =
  // 1.5. A double holds integers exactly only up to 2^53, about 104 days in nanoseconds, so
  // converting a longer count in one step could already round it.
  const auto ns = r.held.count();
  return static_cast<double>(ns / 1'000'000'000) + static_cast<double>(ns % 1'000'000'000) / 1e9;
}

PyObject* record_id(PyObject* self) {
  return frame::read_shared<PyLeakRecord>(
      self, [](const LeakRecord& r) { return PyLong_FromUnsignedLongLong(r.checkout_id); });
}
PyObject* record_location(PyObject* self) {
  return frame::read_shared<PyLeakRecord>(self, [](const LeakRecord& r) { return frame::str(r.location); });
}
PyObject* record_age_secs(PyObject* self) {
  return frame::read_shared<PyLeakRecord>(self, [](const LeakRecord& r) { return PyFloat_FromDouble(age_secs(r)); });
}

// The location is shown as given, unescaped: the record is the caller's own
// label read back, not an identifier from outside.
PyObject* record_repr(PyObject* self) {
  return frame::read_shared<PyLeakRecord>(self, [](const LeakRecord& r) {
    char age[64];
    // Three decimals are for display only, so 1.5 seconds appears as 1.500; the age_secs property
    // returns the unrounded value.
    std::snprintf(age, sizeof age, "%.3f", age_secs(r));
    return frame::str("LeakRecord(id=" + std::to_string(r.checkout_id) + ", location=\"" + r.location +
                      "\", age_secs=" + age + ")");
  });
}

PyGetSetDef kRecordGetSets[] = {
    frame::getter<&record_id>("id", "Unique checkout identifier."),
    frame::getter<&record_location>("location", "Caller-supplied description."),
    frame::getter<&record_age_secs>("age_secs", "How long the connection has been held (seconds)."),
    frame::end_of_getsets(),
};

// Has no Py_tp_new entry, unlike the other two slot tables: records come from check_leaks().
PyType_Slot kRecordSlots[] = {
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&record_repr>)},
    {0, nullptr},
};

// --- CheckoutGuard ----------------------------------------------------------

constexpr frame::Param kGuardNewParams[] = {{"detector"}, {"location"}};
constexpr frame::Signature kGuardNewSig{"CheckoutGuard.__new__()", kGuardNewParams, 2};

// Both arguments are converted before the checkout is recorded, so a bad location leaves no open
// entry behind. `hold` keeps the detector borrowed while its value is being used.
PyObject* guard_new(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<2> a;
  if (!a.parse(kGuardNewSig, args, nargs, kwnames)) return nullptr;
  frame::SharedBorrow hold;
  auto* detector = PyLeakDetector::extract(a[0], "detector", hold);
  if (detector == nullptr) return nullptr;
  std::string_view location;
  if (!frame::arg_str(a[1], "location", location)) return nullptr;
  // Should making the object fail, the checkout goes with the value.
  const std::uint64_t id = detector->value->checkout(location);
  return PyCheckoutGuard::create_in(type, Checkout(detector->value, id));
}

constexpr frame::Signature kEnterSig{"CheckoutGuard.__enter__()", {}, 0};

PyObject* guard_enter(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  // Parses the arguments without borrowing the guard, since only the object itself is handed back
  // and its checkout is not read.
  frame::Args<> a;
  if (!a.parse(kEnterSig, args, nargs, kwnames)) return nullptr;
  // The caller owns the returned reference, hence the new one; returning self alone would leave
  // the count one too low.
  return Py_NewRef(self);
}

// All three are optional, so __exit__() can also be called by hand without arguments.
constexpr frame::Param kExitParams[] = {{"_exc_type", false}, {"_exc_val", false}, {"_exc_tb", false}};
constexpr frame::Signature kExitSig{"CheckoutGuard.__exit__()", kExitParams, 3};

PyObject* guard_exit(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MutatingCall<PyCheckoutGuard, 3> call;
  if (!call.begin(kExitSig, self, args, nargs, kwnames)) return nullptr;
  // Changes the guard's own value, which is why the call above borrows it exclusively. The
  // exception arguments are accepted but not looked at, so the checkin happens whether the block
  // succeeded or failed.
  call.value().release();
  // A true result would make Python suppress the exception raised in the block.
  Py_RETURN_FALSE;
}

PyMethodDef kGuardMethods[] = {
    frame::method<&guard_enter>("__enter__", "__enter__($self)\n--\n\nEnter the context manager (returns self)."),
    frame::method<&guard_exit>("__exit__",
                               "__exit__($self, _exc_type=None, _exc_val=None, _exc_tb=None)\n--\n\nExit the "
                               "context manager: checks in the connection.\n\nAn exception raised in the block "
                               "propagates."),
    frame::end_of_methods(),
};

PyType_Slot kGuardSlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(&frame::new_trampoline<&guard_new>)},
    {0, nullptr},
};

}  // namespace

// The last three entries are methods, properties and slots, in that order. The null means the
// detector has no properties, so the threshold cannot be read back from Python.
frame::ClassSpec LeakDetectorClass::spec() {
  return {"builtins.LeakDetector",
          "LeakDetector(threshold_secs)\n--\n\nTracks connection checkouts and reports those held too long.\n\n"
          "A leak is defined as a connection held longer than the configured threshold.",
          kDetectorMethods, nullptr, kDetectorSlots};
}

// Here the null stands in the methods position: a record offers properties and a repr only.
frame::ClassSpec LeakRecordClass::spec() {
  return {"builtins.LeakRecord", "One checkout held for at least the detector's threshold.", nullptr, kRecordGetSets,
          kRecordSlots};
}

frame::ClassSpec CheckoutGuardClass::spec() {
  return {"builtins.CheckoutGuard",
          "CheckoutGuard(detector, location)\n--\n\nRAII guard that auto-checks-in a connection when dropped.\n\n"
          "The checkout is recorded when the guard is made and checked in exactly once: when its `with` block "
          "ends, or when the guard is collected without one.",
          kGuardMethods, nullptr, kGuardSlots};
}

}  // namespace quorvel::python::zantoria_area
