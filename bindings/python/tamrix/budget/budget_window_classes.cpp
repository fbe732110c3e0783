// BudgetClock, BudgetWindow and WindowSnapshot.
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "common/case_mapping.hpp"
#include "common/quote.hpp"
#include "frame/class_helpers.hpp"
#include "frame/exceptions.hpp"
#include "frame/method_call.hpp"
#include "tamrix/budget/budget_classes.hpp"

namespace quorvel::python::tamrix_area {
namespace {

using common::time::UtcDateTime;
using tamrix::BudgetClock;
using tamrix::BudgetPeriod;
using tamrix::CalendarUnit;
using tamrix::WindowSnapshot;
using Clock = std::shared_ptr<BudgetClock>;

// The "0" is text for the signature; the value really used when the argument is omitted is the
// initial secs in clock_new. Change both together.
constexpr frame::Param kClockNewParams[] = {{"epoch_secs", false, "0"}};
constexpr frame::Signature kClockNewSig{"BudgetClock.__new__()", kClockNewParams, 1};
constexpr frame::Param kSecondsParams[] = {{"seconds"}};
constexpr frame::Signature kAdvanceSig{"BudgetClock.advance_secs()", kSecondsParams, 1};
constexpr frame::Param kEpochParams[] = {{"epoch_secs"}};
constexpr frame::Signature kSetSig{"BudgetClock.set_epoch_secs()", kEpochParams, 1};
constexpr frame::Signature kNowSig{"BudgetClock.now_epoch_secs()", {}, 0};

// Positions 2 to 4 must match those in kCalendarParams, since window_args reads clock and span
// bounds by index for both factories. Only position 1, the period, differs.
constexpr frame::Param kRollingParams[] = {{"cap_microdollars"},
                                           {"duration_secs"},
                                           {"clock", false},
                                           {"active_from_epoch_secs", false},
                                           {"active_until_epoch_secs", false}};
constexpr frame::Signature kRollingSig{"BudgetWindow.rolling()", kRollingParams, 5};
constexpr frame::Param kCalendarParams[] = {{"cap_microdollars"},
                                            {"unit"},
                                            {"clock", false},
                                            {"active_from_epoch_secs", false},
                                            {"active_until_epoch_secs", false}};
constexpr frame::Signature kCalendarSig{"BudgetWindow.calendar()", kCalendarParams, 5};
constexpr frame::Param kAmountParams[] = {{"microdollars"}};
constexpr frame::Signature kTryReserveSig{"BudgetWindow.try_reserve()", kAmountParams, 1};
constexpr frame::Param kRecordParams[] = {{"reserved_microdollars"}, {"actual_microdollars"}};
constexpr frame::Signature kRecordSig{"BudgetWindow.record()", kRecordParams, 2};
constexpr frame::Signature kRemainingSig{"BudgetWindow.remaining_microdollars()", {}, 0};
constexpr frame::Signature kSnapshotSig{"BudgetWindow.snapshot()", {}, 0};

// ---------------------------------------------------------------------------
// BudgetClock

PyObject* clock_new(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<1> a;
  std::int64_t secs = 0;
  // None is no default here: only an omitted argument means the epoch.
  if (!a.parse(kClockNewSig, args, nargs, kwnames) || (a[0] != nullptr && !frame::arg_i64(a[0], a.name(0), secs))) {
    return nullptr;
  }
  // The native clock sits behind a shared_ptr so that windows built with it can hold the same
  // clock and follow its changes.
  return PyBudgetClock::create_in(type, std::make_shared<BudgetClock>(secs));
}

// Takes an unsigned count, so this method can only move time forward; going back needs
// set_epoch_secs. When the move would pass the representable range, the clock keeps its value and
// the caller gets OverflowError.
PyObject* clock_advance(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyBudgetClock, 1> call;
  std::uint64_t secs = 0;
  if (!call.begin(kAdvanceSig, self, args, nargs, kwnames) || !frame::arg_u64(call[0], call.name(0), secs)) {
    return nullptr;
  }
  if (!call.value()->advance(secs)) {
    frame::raise(PyExc_OverflowError, "BudgetClock.advance_secs would move the clock past the representable date range");
    return nullptr;
  }
  return frame::none();
}

// Signed, so times before 1970 can be set: -60 is one minute before the epoch. Unlike
// advance_secs, a value out of range raises nothing here, as the native clock replaces it with the
// epoch.
PyObject* clock_set(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyBudgetClock, 1> call;
  std::int64_t secs = 0;
  if (!call.begin(kSetSig, self, args, nargs, kwnames) || !frame::arg_i64(call[0], call.name(0), secs)) {
    return nullptr;
  }
  call.value()->set(secs);
  return frame::none();
}

PyObject* clock_now(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyBudgetClock, 0> call;
  if (!call.begin(kNowSig, self, args, nargs, kwnames)) return nullptr;
  return PyLong_FromLongLong(call.value()->now_epoch_secs());
}

// Shows the live time, so the same object prints differently after it is advanced: a new clock
// gives BudgetClock(now_epoch_secs=0), and after advance_secs(60) the figure is 60.
PyObject* clock_repr(PyObject* self) {
  return frame::read_shared<PyBudgetClock>(self, [](const Clock& c) {
    return frame::str("BudgetClock(now_epoch_secs=" + std::to_string(c->now_epoch_secs()) + ")");
  });
}

// ---------------------------------------------------------------------------
// BudgetWindow

// The arguments both factories share, converted in signature order.
struct WindowArgs {
  std::uint64_t cap = 0;
  // Stays empty when the argument is omitted or None, and the window then runs on the system
  // clock.
  Clock clock;
  // Each bound is optional on its own: a window may have a start without an end, an end without a
  // start, or neither.
  tamrix::ActiveSpan span;
};

// Returns true and leaves out unset when the bound is omitted or None; false means a Python
// exception is set. The caller can therefore treat true as "carry on" without asking whether a
// value was given.
bool span_bound(PyObject* o, const char* name, std::optional<UtcDateTime>& out) {
  if (!frame::given(o)) return true;
  std::int64_t secs = 0;
  if (!frame::arg_i64(o, name, secs)) return false;
  // Refused with an error instead of being replaced by the epoch as set_epoch_secs does: a bound
  // quietly moved to 1970 would change which reservations the window admits.
  if (!BudgetClock::in_range(secs)) {
    frame::raise(PyExc_ValueError, std::string(name) + " " + std::to_string(secs) + " is out of representable UTC range");
    return false;
  }
  out = UtcDateTime{secs, 0};
  return true;
}

// Copies the shared_ptr, not the clock, so the window and the Python object drive one native
// clock: advance_secs on that object moves time for each window built with it. The copy also lets
// the borrow end when this function returns, while the window keeps the clock alive after the
// Python object is gone.
bool clock_arg(PyObject* o, const char* name, Clock& out) {
  if (!frame::given(o)) return true;
  frame::SharedBorrow held;
  auto* clock = PyBudgetClock::extract(o, name, held);
  if (clock == nullptr) return false;
  out = clock->value;
  return true;
}

// Everything but the period, which sits second: the caller converts it.
template <std::size_t N>
bool window_args(const frame::Args<N>& a, WindowArgs& out) {
  // The && chain stops at the first argument that fails, so the error reported belongs to the
  // leftmost bad one and no later conversion runs with an exception pending.
  return clock_arg(a[2], a.name(2), out.clock) && span_bound(a[3], a.name(3), out.span.from) &&
         span_bound(a[4], a.name(4), out.span.until);
}

// Last step of both factories. The cap is kept twice: in the native window, which enforces it, and
// in the state, from which the cap_microdollars property answers.
PyObject* make_window(BudgetPeriod period, WindowArgs in) {
  auto window = std::make_shared<tamrix::BudgetWindow>(period, in.cap, std::move(in.span), std::move(in.clock));
  // in.cap is still valid here: only the span and the clock were moved out of the struct above.
  return PyBudgetWindow::create(BudgetWindowState{std::move(window), in.cap});
}

// Converts the cap, then the duration, then the shared arguments, so errors follow the order of
// the signature. No native window exists until all five have passed.
PyObject* window_rolling(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<5> a;
  WindowArgs in;
  std::uint64_t duration = 0;
  if (!a.parse(kRollingSig, args, nargs, kwnames) || !frame::arg_u64(a[0], a.name(0), in.cap) ||
      !frame::arg_u64(a[1], a.name(1), duration) || !window_args(a, in)) {
    return nullptr;
  }
  // A length of zero would leave no time between boundaries, so 0 becomes a one-second window;
  // 3600 is passed on as one hour.
  return make_window(BudgetPeriod::rolling(duration == 0 ? 1 : duration), std::move(in));
}

// The unit's type is checked in signature order but its spelling only after the clock and span
// bounds. A call with both an unknown unit and a bad clock therefore reports the clock.
PyObject* window_calendar(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<5> a;
  WindowArgs in;
  std::string_view unit_text;
  if (!a.parse(kCalendarSig, args, nargs, kwnames) || !frame::arg_u64(a[0], a.name(0), in.cap) ||
      !frame::arg_str(a[1], a.name(1), unit_text) || !window_args(a, in)) {
    return nullptr;
  }
  // Lowercased into a copy of its own, which makes the match case-blind: "Daily" becomes "daily"
  // and selects Day. Spaces are not trimmed, so " day" is refused. The error message quotes the
  // lowercased text, so "YEAR" is reported as "year".
  const std::string unit = common::unicode_lower(unit_text);
  CalendarUnit kind;
  if (unit == "day" || unit == "daily") kind = CalendarUnit::Day;
  else if (unit == "week" || unit == "weekly") kind = CalendarUnit::Week;
  else if (unit == "month" || unit == "monthly") kind = CalendarUnit::Month;
  else {
    frame::raise(PyExc_ValueError,
                 "unknown calendar unit " + common::quoted(unit) + "; use \"day\", \"week\", or \"month\"");
    return nullptr;
  }
  return make_window(BudgetPeriod::calendar(kind), std::move(in));
}

// Success returns None, not True as the method of the same name on BudgetTracker does. Testing the
// result with if would take each success for a refusal; callers must catch BudgetWindowExceeded
// instead.
PyObject* window_try_reserve(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyBudgetWindow, 1> call;
  std::uint64_t amount = 0;
  if (!call.begin(kTryReserveSig, self, args, nargs, kwnames) || !frame::arg_u64(call[0], call.name(0), amount)) {
    return nullptr;
  }
  // The native window decides both cases, a time outside the active span and an amount over the
  // cap; its message tells them apart, as the exception type is the same.
  auto reserved = call.value().window->try_reserve(amount);
  if (!reserved) {
    frame::raise(frame::exception(frame::ExceptionId::BudgetWindowExceeded), reserved.error().to_string());
    return nullptr;
  }
  return frame::none();
}

// Both amounts are converted before the window is touched, so a bad argument changes nothing. Once
// they pass, there is no failure to report and the call returns None.
PyObject* window_record(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyBudgetWindow, 2> call;
  std::uint64_t reserved = 0, actual = 0;
  if (!call.begin(kRecordSig, self, args, nargs, kwnames) || !frame::arg_u64(call[0], call.name(0), reserved) ||
      !frame::arg_u64(call[1], call.name(1), actual)) {
    return nullptr;
  }
  call.value().window->record(reserved, actual);
  return frame::none();
}

PyObject* window_remaining(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyBudgetWindow, 0> call;
  if (!call.begin(kRemainingSig, self, args, nargs, kwnames)) return nullptr;
  return PyLong_FromUnsignedLongLong(call.value().window->remaining_microdollars());
}

// Copies out the figures together with the start of the window they belong to, so two snapshots
// with different starts show that a boundary lay between them.
PyObject* window_snapshot(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyBudgetWindow, 0> call;
  if (!call.begin(kSnapshotSig, self, args, nargs, kwnames)) return nullptr;
  return PyWindowSnapshot::create(call.value().window->snapshot());
}

// Answered from the stored copy without touching the native window, so reading the cap never rolls
// it over.
PyObject* window_cap(PyObject* self) {
  return frame::read_shared<PyBudgetWindow>(
      self, [](const BudgetWindowState& s) { return PyLong_FromUnsignedLongLong(s.cap); });
}

// Shared by the window's and the snapshot's repr, so the two differ only in the class name. A cap
// of 10 with 3 reserved and 2 committed prints as (cap=10, reserved=3, committed=2, remaining=5)
// after that name.
std::string figures(const char* cls, const WindowSnapshot& s) {
  return std::string(cls) + "(cap=" + std::to_string(s.cap) + ", reserved=" + std::to_string(s.reserved) +
         ", committed=" + std::to_string(s.committed) + ", remaining=" + std::to_string(s.remaining) + ")";
}

// Through the snapshot, so a boundary that has passed rolls the window.
PyObject* window_repr(PyObject* self) {
  return frame::read_shared<PyBudgetWindow>(
      self, [](const BudgetWindowState& s) { return frame::str(figures("BudgetWindow", s.window->snapshot())); });
}

// ---------------------------------------------------------------------------
// WindowSnapshot

template <std::uint64_t WindowSnapshot::*Field>
PyObject* snapshot_field(PyObject* self) {
  // Field picks the member at compile time, which gives each property its own function from one
  // body. It serves the unsigned amounts only; the start time is signed and has its own getter
  // below.
  return frame::read_shared<PyWindowSnapshot>(
      self, [](const WindowSnapshot& s) { return PyLong_FromUnsignedLongLong(s.*Field); });
}

// Signed, because a clock set before 1970 can put the window's start before the epoch. The unit is
// microseconds while BudgetClock counts seconds: a window starting at second 60 reads 60000000.
PyObject* snapshot_start(PyObject* self) {
  return frame::read_shared<PyWindowSnapshot>(
      self, [](const WindowSnapshot& s) { return PyLong_FromLongLong(s.window_start_unix_micros); });
}

// Prints the stored figures, so unlike the window's repr it gives the same text however much time
// has passed.
PyObject* snapshot_repr(PyObject* self) {
  return frame::read_shared<PyWindowSnapshot>(
      self, [](const WindowSnapshot& s) { return frame::str(figures("WindowSnapshot", s)); });
}

PyMethodDef kClockMethods[] = {
    frame::method<&clock_advance>(
        "advance_secs", kAdvanceSig,
        "Move the clock forward by whole seconds.\n\nArgs:\n    seconds: How far to move.\n\nRaises:\n    "
        "OverflowError: If the clock would pass the representable date range; it keeps its value."),
    frame::method<&clock_set>(
        "set_epoch_secs", kSetSig,
        "Set the clock to whole seconds since the Unix epoch; a value outside the representable date range sets "
        "the epoch.\n\nArgs:\n    epoch_secs: The new time."),
    frame::method<&clock_now>("now_epoch_secs", kNowSig, "The clock's time in whole seconds since the Unix epoch."),
    frame::end_of_methods(),
};

PyType_Slot kClockSlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(&frame::new_trampoline<&clock_new>)},
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&clock_repr>)},
    {0, nullptr},
};

// The two factories are static and need no window to be called on; the other entries work on an
// existing one. Each row must carry the signature its function parses by, since that names the
// method in argument errors.
PyMethodDef kWindowMethods[] = {
    frame::static_method<&window_rolling>(
        "rolling", kRollingSig,
        "A window of duration_secs seconds (0 taken as 1), aligned to its first start; its consumption resets at "
        "each boundary.\n\nArgs:\n    cap_microdollars: The per-window cap.\n    duration_secs: The window length.\n    "
        "clock: A BudgetClock, or None for the system clock.\n    active_from_epoch_secs: Reservations before "
        "this instant are denied.\n    active_until_epoch_secs: Reservations at or after it are denied.\n\n"
        "Raises:\n    ValueError: If a span bound is outside the representable UTC range."),
    frame::static_method<&window_calendar>(
        "calendar", kCalendarSig,
        "A window per UTC calendar period: unit \"day\", \"week\" (from Monday) or \"month\" (also \"daily\", "
        "\"weekly\", \"monthly\", any case).\n\nRaises:\n    ValueError: For an unknown unit or a span bound out "
        "of range."),
    frame::method<&window_try_reserve>(
        "try_reserve", kTryReserveSig,
        "Reserve microdollars in the current window.\n\nArgs:\n    microdollars: The amount to reserve.\n\n"
        "Raises:\n    BudgetWindowExceeded: If now is outside the active span or the cap would be exceeded."),
    frame::method<&window_record>(
        "record", kRecordSig,
        "Record the actual cost of a reservation in the current window.\n\nArgs:\n    reserved_microdollars: The "
        "amount reserved earlier.\n    actual_microdollars: The actual cost."),
    frame::method<&window_remaining>("remaining_microdollars", kRemainingSig,
                                     "Remaining cap in the current window."),
    frame::method<&window_snapshot>("snapshot", kSnapshotSig, "A WindowSnapshot of the current window."),
    frame::end_of_methods(),
};

PyGetSetDef kWindowGetSets[] = {
    frame::getter<&window_cap>("cap_microdollars", "Per-window cap in microdollars."),
    frame::end_of_getsets(),
};

// No Py_tp_new entry, unlike the clock's table: windows are made by rolling and calendar, which
// settle the period before the object exists.
PyType_Slot kWindowSlots[] = {
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&window_repr>)},
    {0, nullptr},
};

PyGetSetDef kSnapshotGetSets[] = {
    frame::getter<&snapshot_field<&WindowSnapshot::cap>>("cap", "Per-window cap in microdollars."),
    frame::getter<&snapshot_field<&WindowSnapshot::reserved>>(
        "reserved", "Reserved (in-flight) microdollars in the current window."),
    frame::getter<&snapshot_field<&WindowSnapshot::committed>>(
        "committed", "Committed (spent) microdollars in the current window."),
    frame::getter<&snapshot_field<&WindowSnapshot::remaining>>("remaining", "Remaining cap in the current window."),
    frame::getter<&snapshot_start>("window_start_unix_micros",
                                   "Start of the current window (Unix microseconds, UTC)."),
    frame::end_of_getsets(),
};

// No constructor here either. A WindowSnapshot comes from BudgetWindow.snapshot(), and there is no
// counterpart to BudgetTracker.from_snapshot that would turn one back into a window.
PyType_Slot kSnapshotSlots[] = {
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&snapshot_repr>)},
    {0, nullptr},
};

}  // namespace

// The nullptr is the property table: the time is read through the now_epoch_secs() method, not an
// attribute.
frame::ClassSpec BudgetClockClass::spec() {
  return {"builtins.BudgetClock",
          frame::class_doc(
              "BudgetClock", kClockNewSig,
              "A manually-advanced UTC clock for deterministic budget-window rollover.\n\nProduction code does not "
              "need it: BudgetWindow uses the ambient system clock by default. Passing a BudgetClock drives window "
              "rollover deterministically in tests: advance the clock past a window boundary and the window resets "
              "its consumed amount.\n\nExample:\n    clock = BudgetClock(0)\n    w = BudgetWindow.rolling(5_000_000, "
              "3600, clock)\n    w.try_reserve(5_000_000)\n    clock.advance_secs(3601)\n    "
              "w.try_reserve(5_000_000)  # succeeds: a new window"),
          kClockMethods, nullptr, kClockSlots};
}

// The description is plain text without class_doc, as the class has no constructor signature to
// put in it.
frame::ClassSpec BudgetWindowClass::spec() {
  return {"builtins.BudgetWindow",
          "FAIL-CLOSED time-windowed budget gate.\n\nComposes the cumulative BudgetTracker ledger with an automatic "
          "window/period reset, so applications needing time-boxed or calendar budgets (a maximum per day or month, "
          "emergency-bypass spend windows, monthly caps) need not write the window logic themselves. Build one with "
          "BudgetWindow.rolling(...) or BudgetWindow.calendar(...).\n\nA reservation is DENIED with "
          "BudgetWindowExceeded, never a silent False or None, when (1) now is outside the configured active span or "
          "(2) the reservation would exceed the per-window cap. At rollover the consumed amount auto-resets. A "
          "BudgetClock drives rollover deterministically in tests; production uses the system clock.\n\nExample:\n"
          "    import quorvel\n    w = quorvel.BudgetWindow.calendar(10_000_000, \"day\")  # $10 per day\n    "
          "w.try_reserve(3_000_000)\n    w.record(3_000_000, 2_000_000)\n    print(w.remaining_microdollars())  # "
          "8000000",
          kWindowMethods, kWindowGetSets, kWindowSlots};
}

// Only getters and a repr are attached, so a snapshot offers no way to change its figures.
frame::ClassSpec WindowSnapshotClass::spec() {
  return {"builtins.WindowSnapshot",
          "A point-in-time view of a :class:`BudgetWindow`'s current-window state.\n\nAttributes:\n    cap: Per-window "
          "cap in microdollars.\n    reserved: Reserved (in-flight) microdollars in the current window.\n    "
          "committed: Committed (spent) microdollars in the current window.\n    remaining: Remaining cap in the "
          "current window.\n    window_start_unix_micros: Start of the current window (Unix microseconds, UTC).",
          nullptr, kSnapshotGetSets, kSnapshotSlots};
}

}  // namespace quorvel::python::tamrix_area
