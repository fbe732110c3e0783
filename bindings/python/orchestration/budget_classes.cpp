// OrchGovernanceBudgetTracker and its snapshot and event records, and the
// budget-warning vocabulary registered beside them (OrchBudgetEventType,
// OrchBudgetWarningZone, OrchBudgetWarningConfig, OrchBudgetWarning).
#include <array>
#include <optional>
#include <string>

#include "common/float_text.hpp"
#include "frame/class_helpers.hpp"
#include "frame/method_call.hpp"
#include "orchestration/governance_classes.hpp"
#include "orchestration/orch_frame.hpp"

namespace quorvel::python::orchestration {
namespace {

using common::fixed_float;
using common::shortest_float;
using frame::read_shared;
using frame::str;
using gov::GovernanceBudgetTracker;
using Tracker = PyOrchGovernanceBudgetTracker;

// ---------------------------------------------------------------------------
// OrchGovernanceBudgetTracker

constexpr frame::Param kTrackerParams[] = {{"budget_usd"}};
// Used both to parse the constructor's arguments and, through class_doc, to describe them to
// Python.
constexpr frame::Signature kTrackerSig{"OrchGovernanceBudgetTracker.__new__()", kTrackerParams, 1};

// Two kinds of bad input are treated differently. An argument that arg_f64 cannot read raises,
// while a number that cannot be converted to microdollars still gives a working tracker.
PyObject* tracker_new(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<1> a;
  double budget = 0.0;
  if (!a.parse(kTrackerSig, args, nargs, kwnames) || !frame::arg_f64(a[0], a.name(0), budget)) return nullptr;
  // An unbookable budget is no error here: it leaves nothing to spend.
  const auto micros = gov::usd_to_governance_microdollars(budget);
  // The budget is held in microdollars, millionths of a dollar: 2.5 dollars corresponds to
  // 2500000. When the conversion fails the tracker starts with 0, and value() is read on success
  // alone.
  return Tracker::create_in(type, std::make_shared<GovernanceBudgetTracker>(micros.ok() ? micros.value() : 0));
}

constexpr frame::Param kBookingParams[] = {{"dimension"}, {"amount_usd"}, {"agent_id", false}};
// The three booking methods share one parameter table and differ in the name carried by the
// signature. The count of 3 must match both kBookingParams and the MethodCall in tracker_book.
constexpr frame::Signature kAllocationSig{"OrchGovernanceBudgetTracker.record_allocation()", kBookingParams, 3};
constexpr frame::Signature kReclamationSig{"OrchGovernanceBudgetTracker.record_reclamation()", kBookingParams, 3};
constexpr frame::Signature kConsumptionSig{"OrchGovernanceBudgetTracker.record_consumption()", kBookingParams, 3};

// Picks the tracker call inside tracker_book at compile time; it is never passed at run time or
// seen by Python.
enum class Booking { Allocation, Reclamation, Consumption };

// One body serves the three booking methods, so their argument handling cannot drift apart. B
// selects the tracker call and Sig the signature to parse with; the method table must pair them
// correctly, as nothing here checks that they belong together.
template <Booking B, const frame::Signature& Sig>
PyObject* tracker_book(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<Tracker, 3> call;
  if (!call.begin(Sig, self, args, nargs, kwnames)) return nullptr;
  std::string_view dimension;
  double amount = 0.0;
  std::optional<std::string> agent_text;
  // The texts and the amount are read first and the UUID after them, all before the tracker is
  // touched. A failure in any of these steps books nothing. Whether the amount itself can be
  // booked is left to the tracker.
  if (!frame::arg_str(call[0], call.name(0), dimension) || !frame::arg_f64(call[1], call.name(1), amount) ||
      !frame::arg_optional_str(call[2], call.name(2), agent_text)) {
    return nullptr;
  }
  // An omitted agent_id leaves this empty and the booking goes ahead without an agent. Text that
  // is present but not a UUID ends the call.
  std::optional<std::string> agent;
  if (!parse_optional_uuid_text(agent_text, agent)) return nullptr;
  // t refers to the tracker held through call, so call has to stay in scope for as long as t is
  // used.
  GovernanceBudgetTracker& t = *call.value();
  // Shared by the three branches: it turns the tracker's error into a ValueError and yields
  // nullptr, so a branch can return its result directly.
  auto refuse = [](const gov::BudgetAmountError& e) {
    frame::raise(PyExc_ValueError, e.to_string());
    return nullptr;
  };
  // With if constexpr just the chosen branch is compiled for each instantiation, so each r can
  // have its own result type and the branches can return different Python values.
  if constexpr (B == Booking::Allocation) {
    auto r = t.record_allocation(dimension, amount, std::move(agent));
    if (!r.ok()) return refuse(r.error());
    return frame::none();
  } else if constexpr (B == Booking::Reclamation) {
    auto r = t.record_reclamation(dimension, amount, std::move(agent));
    if (!r.ok()) return refuse(r.error());
    return frame::none();
  } else {
    auto r = t.record_consumption(dimension, amount, std::move(agent));
    if (!r.ok()) return refuse(r.error());
    // There are three outcomes. An error has already raised above; of the successful results,
    // ConsumptionRecorded gives True and anything else gives False. False is no exception, so a
    // Python caller has to look at the return value to notice a spend that was turned down.
    return frame::boolean(std::holds_alternative<gov::ConsumptionRecorded>(r.value()));
  }
}

// These signatures are passed to tracker_read as reference template arguments, which works because
// they are constants at namespace scope with static storage.
constexpr frame::Signature kSnapshotSig{"OrchGovernanceBudgetTracker.snapshot()", {}, 0};
constexpr frame::Signature kExhaustedSig{"OrchGovernanceBudgetTracker.is_exhausted()", {}, 0};
constexpr frame::Signature kConsumedSig{"OrchGovernanceBudgetTracker.total_consumed()", {}, 0};
constexpr frame::Signature kAllocatedSig{"OrchGovernanceBudgetTracker.total_allocated()", {}, 0};
constexpr frame::Signature kRemainingSig{"OrchGovernanceBudgetTracker.remaining_pct()", {}, 0};
constexpr frame::Signature kEventsSig{"OrchGovernanceBudgetTracker.events()", {}, 0};

// A method without arguments that reads the tracker.
template <const frame::Signature& Sig, class F>
PyObject* tracker_read(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames, F f) {
  // Holds the tracker while f runs. It is destroyed after f has built its Python result, so f must
  // not keep the reference it is given.
  frame::MethodCall<Tracker> call;
  if (!call.begin(Sig, self, args, nargs, kwnames)) return nullptr;
  // The result of f goes back unchanged, including a nullptr from a failed Python allocation,
  // which CPython then reports as the pending exception.
  return f(*call.value());
}

// Figures read from one snapshot belong to the same moment. Calling total_consumed() and
// remaining_pct() one after the other gives no such promise, because another thread may book in
// between.
PyObject* tracker_snapshot(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return tracker_read<kSnapshotSig>(self, args, nargs, kwnames, [](const GovernanceBudgetTracker& t) {
    return PyOrchBudgetSnapshot::create(t.snapshot());
  });
}
PyObject* tracker_exhausted(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return tracker_read<kExhaustedSig>(self, args, nargs, kwnames,
                                     [](const GovernanceBudgetTracker& t) { return frame::boolean(t.is_exhausted()); });
}
// Returned as a Python integer, so no microdollar is lost to rounding: 1500000 means 1.50 dollars.
PyObject* tracker_consumed(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return tracker_read<kConsumedSig>(self, args, nargs, kwnames, [](const GovernanceBudgetTracker& t) {
    return PyLong_FromUnsignedLongLong(t.consumed());
  });
}
// Uses the same unit and integer type as total_consumed(), so Python code can subtract one from
// the other exactly.
PyObject* tracker_allocated(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return tracker_read<kAllocatedSig>(self, args, nargs, kwnames, [](const GovernanceBudgetTracker& t) {
    return PyLong_FromUnsignedLongLong(t.allocated());
  });
}
// The value is already on the percent scale: tracker_repr prints it with a percent sign and no
// multiplication. OrchBudgetWarning.usage_pct differs, being a fraction.
PyObject* tracker_remaining(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return tracker_read<kRemainingSig>(self, args, nargs, kwnames, [](const GovernanceBudgetTracker& t) {
    return PyFloat_FromDouble(t.remaining_pct());
  });
}
// Builds a new list on each call, with the events wrapped one by one. A list fetched earlier does
// not grow when more is booked.
PyObject* tracker_events(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return tracker_read<kEventsSig>(self, args, nargs, kwnames, [](const GovernanceBudgetTracker& t) {
    return frame::list_of_new<PyOrchBudgetEvent>(t.events());
  });
}

// Rounded to one decimal for display, so 62.5 percent left reads
// "OrchGovernanceBudgetTracker(remaining=62.5%)". Code that needs the exact figure should call
// remaining_pct().
PyObject* tracker_repr(PyObject* self) {
  return read_shared<Tracker>(self, [](const std::shared_ptr<GovernanceBudgetTracker>& t) {
    return str("OrchGovernanceBudgetTracker(remaining=" + fixed_float(t->remaining_pct(), 1) + "%)");
  });
}

// In the booking rows the signature appears twice, as template argument and as table entry. The
// first drives parsing and the second describes the method, so both must name the same constant.
PyMethodDef kTrackerMethods[] = {
    frame::method<&tracker_book<Booking::Allocation, kAllocationSig>>("record_allocation", kAllocationSig,
                                                                      "Record a budget allocation event."),
    frame::method<&tracker_book<Booking::Reclamation, kReclamationSig>>("record_reclamation", kReclamationSig,
                                                                        "Record a reclamation event."),
    frame::method<&tracker_book<Booking::Consumption, kConsumptionSig>>(
        "record_consumption", kConsumptionSig,
        "Record a consumption event. Returns True if within budget.\n\nRaises:\n    ValueError: If amount_usd is not "
        "a bookable amount (NaN, infinite, negative, or\n        past the microdollar domain). This is distinct from "
        "returning False,\n        which means the spend was well-formed but would exceed the allocation."),
    frame::method<&tracker_snapshot>("snapshot", kSnapshotSig, "Get a point-in-time budget snapshot."),
    frame::method<&tracker_exhausted>("is_exhausted", kExhaustedSig, "Whether the budget is exhausted."),
    frame::method<&tracker_consumed>("total_consumed", kConsumedSig, "Total consumed in microdollars."),
    frame::method<&tracker_allocated>("total_allocated", kAllocatedSig, "Total allocated in microdollars."),
    frame::method<&tracker_remaining>("remaining_pct", kRemainingSig, "Remaining budget as a percentage."),
    frame::method<&tracker_events>("events", kEventsSig, "All budget events."),
    frame::end_of_methods(),
};
// The constructor sits in the slot table and not among the methods; the zero entry ends the list
// for CPython.
PyType_Slot kTrackerSlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(&frame::new_trampoline<&tracker_new>)},
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&tracker_repr>)},
    {0, nullptr},
};

// ---------------------------------------------------------------------------
// OrchBudgetSnapshot, OrchDimensionSnapshot, OrchBudgetEvent

using gov::BudgetDimensionSnapshot;
using gov::GovernanceBudgetEvent;
using gov::GovernanceBudgetSnapshot;

// Each read of the attribute builds a new list with newly wrapped dimensions. Python code that
// loops over it often does better to keep the list in a variable.
PyObject* snap_dimensions(PyObject* self) {
  return read_shared<PyOrchBudgetSnapshot>(self, [](const GovernanceBudgetSnapshot& s) {
    return frame::list_of_new<PyOrchDimensionSnapshot>(s.dimensions);
  });
}
// An exact integer in microdollars, like the tracker's totals, whereas the figures of a single
// dimension are floats.
PyObject* snap_cost(PyObject* self) {
  return read_shared<PyOrchBudgetSnapshot>(
      self, [](const GovernanceBudgetSnapshot& s) { return PyLong_FromUnsignedLongLong(s.total_cost_microdollars); });
}
// The flag was stored when the snapshot was taken. It does not follow later bookings;
// is_exhausted() on the tracker does.
PyObject* snap_exhausted(PyObject* self) {
  return read_shared<PyOrchBudgetSnapshot>(self,
                                           [](const GovernanceBudgetSnapshot& s) { return frame::boolean(s.is_exhausted); });
}
PyObject* snap_timestamp(PyObject* self) {
  return read_shared<PyOrchBudgetSnapshot>(self,
                                           [](const GovernanceBudgetSnapshot& s) { return instant_text(s.timestamp); });
}
// The flag is printed in lower case, not as Python's True or False, for example
// "OrchBudgetSnapshot(cost_microdollars=1500000, exhausted=false)". The brackets around the
// conditional are needed because + binds more tightly than ?:.
PyObject* snap_repr(PyObject* self) {
  return read_shared<PyOrchBudgetSnapshot>(self, [](const GovernanceBudgetSnapshot& s) {
    return str("OrchBudgetSnapshot(cost_microdollars=" + std::to_string(s.total_cost_microdollars) +
               ", exhausted=" + (s.is_exhausted ? "true" : "false") + ")");
  });
}
PyGetSetDef kSnapGetSets[] = {
    frame::getter<&snap_dimensions>("dimensions", nullptr),
    frame::getter<&snap_cost>("total_cost_microdollars", nullptr),
    frame::getter<&snap_exhausted>("is_exhausted", nullptr),
    frame::getter<&snap_timestamp>("timestamp", nullptr),
    frame::end_of_getsets(),
};
// There is no constructor entry; in these bindings a snapshot object comes from tracker_snapshot.
PyType_Slot kSnapSlots[] = {
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&snap_repr>)},
    {0, nullptr},
};

PyObject* dim_name(PyObject* self) {
  return read_shared<PyOrchDimensionSnapshot>(self, [](const BudgetDimensionSnapshot& d) { return str(d.name); });
}
// Allocated and consumed are floats here, so compare them with each other and not directly with
// the tracker's integer microdollar totals.
PyObject* dim_allocated(PyObject* self) {
  return read_shared<PyOrchDimensionSnapshot>(
      self, [](const BudgetDimensionSnapshot& d) { return PyFloat_FromDouble(d.allocated); });
}
PyObject* dim_consumed(PyObject* self) {
  return read_shared<PyOrchDimensionSnapshot>(
      self, [](const BudgetDimensionSnapshot& d) { return PyFloat_FromDouble(d.consumed); });
}
// On the percent scale, as dim_repr shows by adding the sign without scaling: 40.0 stands for 40
// percent left.
PyObject* dim_remaining(PyObject* self) {
  return read_shared<PyOrchDimensionSnapshot>(
      self, [](const BudgetDimensionSnapshot& d) { return PyFloat_FromDouble(d.remaining_pct); });
}
// The zone comes back as plain text, not as an OrchBudgetWarningZone object.
PyObject* dim_zone(PyObject* self) {
  return read_shared<PyOrchDimensionSnapshot>(self, [](const BudgetDimensionSnapshot& d) { return str(d.zone); });
}
// The percentage is rounded to one decimal, for example "OrchDimensionSnapshot(name='x',
// remaining=33.3%)" for a value of 33.33.
PyObject* dim_repr(PyObject* self) {
  return read_shared<PyOrchDimensionSnapshot>(self, [](const BudgetDimensionSnapshot& d) {
    return str("OrchDimensionSnapshot(name='" + d.name + "', remaining=" + fixed_float(d.remaining_pct, 1) + "%)");
  });
}
PyGetSetDef kDimGetSets[] = {
    frame::getter<&dim_name>("name", nullptr),
    frame::getter<&dim_allocated>("allocated", nullptr),
    frame::getter<&dim_consumed>("consumed", nullptr),
    frame::getter<&dim_remaining>("remaining_pct", nullptr),
    frame::getter<&dim_zone>("zone", nullptr),
    frame::end_of_getsets(),
};
// Made by snap_dimensions from the entries of a snapshot, hence no constructor entry.
PyType_Slot kDimSlots[] = {
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&dim_repr>)},
    {0, nullptr},
};

PyObject* event_timestamp(PyObject* self) {
  return read_shared<PyOrchBudgetEvent>(self, [](const GovernanceBudgetEvent& e) { return instant_text(e.timestamp); });
}
// An event can be booked without an agent, since agent_id is optional in the booking methods;
// optional_str covers that case.
PyObject* event_agent(PyObject* self) {
  return read_shared<PyOrchBudgetEvent>(self,
                                        [](const GovernanceBudgetEvent& e) { return frame::optional_str(e.agent_id); });
}
PyObject* event_dimension(PyObject* self) {
  return read_shared<PyOrchBudgetEvent>(self, [](const GovernanceBudgetEvent& e) { return str(e.dimension); });
}
// The booking methods take dollars as a float, but the event reports integer microdollars. A
// booking of 0.25 dollars corresponds to 250000 here.
PyObject* event_amount(PyObject* self) {
  return read_shared<PyOrchBudgetEvent>(
      self, [](const GovernanceBudgetEvent& e) { return PyLong_FromUnsignedLongLong(e.amount_microdollars); });
}
// The amount is printed without a unit; it is the same microdollar figure as the
// amount_microdollars attribute.
PyObject* event_repr(PyObject* self) {
  return read_shared<PyOrchBudgetEvent>(self, [](const GovernanceBudgetEvent& e) {
    return str("OrchBudgetEvent(dimension='" + e.dimension + "', amount=" + std::to_string(e.amount_microdollars) +
               ")");
  });
}
PyGetSetDef kEventGetSets[] = {
    frame::getter<&event_timestamp>("timestamp", nullptr),
    frame::getter<&event_agent>("agent_id", nullptr),
    frame::getter<&event_dimension>("dimension", nullptr),
    frame::getter<&event_amount>("amount_microdollars", nullptr),
    frame::end_of_getsets(),
};
// Event objects come from tracker_events; Python code causes new ones by booking on the tracker.
PyType_Slot kEventSlots[] = {
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&event_repr>)},
    {0, nullptr},
};

// ---------------------------------------------------------------------------
// OrchBudgetEventType

using EventCode = gov::GovernanceBudgetEventType::Code;

// The position of a name is the numeric value of its EventCode, because event_type_new casts the
// index: "reclamation" is 2. Reordering this list or the enumerators alone would give names the
// wrong code.
constexpr std::array<std::string_view, 4> kEventTypeNames{"allocation", "consumption", "reclamation",
                                                          "warning_triggered"};
constexpr frame::Param kEventTypeParams[] = {{"variant"}, {"zone", false}};
// The second parameter is optional and matters for one variant alone; see event_type_new.
constexpr frame::Signature kEventTypeSig{"OrchBudgetEventType.__new__()", kEventTypeParams, 2};

// Both arguments are read before the variant is looked up, so a zone of the wrong type raises even
// for a variant that makes no use of it.
PyObject* event_type_new(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<2> a;
  std::string_view variant;
  std::optional<std::string> zone;
  if (!a.parse(kEventTypeSig, args, nargs, kwnames) || !frame::arg_str(a[0], a.name(0), variant) ||
      !frame::arg_optional_str(a[1], a.name(1), zone)) {
    return nullptr;
  }
  const auto index = parse_variant(OrchEnum::BudgetEventType, variant, kEventTypeNames);
  if (!index) return nullptr;
  // The zone starts out as an empty default and is filled below when the code calls for it.
  gov::GovernanceBudgetEventType t{static_cast<EventCode>(*index), {}};
  // "warning_triggered" with zone "held" keeps "held", and without a zone it gets "unknown". For
  // the other variants, such as "allocation", a given zone is dropped without an error.
  if (t.code == EventCode::WarningTriggered) t.zone = zone.value_or("unknown");
  return PyOrchBudgetEventType::create_in(type, std::move(t));
}
// The text comes from the value's own name() and not from kEventTypeNames, so a renamed variant
// has to be changed in both places.
PyObject* event_type_variant(PyObject* self) {
  return read_shared<PyOrchBudgetEventType>(self, [](const gov::GovernanceBudgetEventType& t) { return str(t.name()); });
}
PyObject* event_type_repr(PyObject* self) {
  return read_shared<PyOrchBudgetEventType>(self, [](const gov::GovernanceBudgetEventType& t) {
    return str("OrchBudgetEventType('" + std::string(t.name()) + "')");
  });
}
PyGetSetDef kEventTypeGetSets[] = {
    frame::getter<&event_type_variant>("variant", nullptr),
    frame::end_of_getsets(),
};
PyType_Slot kEventTypeSlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(&frame::new_trampoline<&event_type_new>)},
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&event_type_repr>)},
    {0, nullptr},
};

// ---------------------------------------------------------------------------
// OrchBudgetWarningZone

constexpr std::array<std::string_view, 3> kZoneTexts{"flagged", "held", "exhausted"};
// Runs parallel to kZoneTexts: the constructor looks up the lower-case text and the getter prints
// the entry at the same index here, so "held" is index 1 and reads back as "Held". The two arrays
// must keep the same order and length.
constexpr std::array<std::string_view, 3> kZoneNames{"Flagged", "Held", "Exhausted"};
constexpr frame::Param kZoneParams[] = {{"variant"}};
constexpr frame::Signature kZoneSig{"OrchBudgetWarningZone.__new__()", kZoneParams, 1};

// Stores the index itself as a small integer in place of an enum value. The index comes from a
// match in kZoneTexts, which keeps it between 0 and 2.
PyObject* zone_new(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<1> a;
  std::string_view variant;
  if (!a.parse(kZoneSig, args, nargs, kwnames) || !frame::arg_str(a[0], a.name(0), variant)) return nullptr;
  const auto index = parse_variant(OrchEnum::BudgetWarningZone, variant, kZoneTexts);
  if (!index) return nullptr;
  return PyOrchBudgetWarningZone::create_in(type, static_cast<std::uint8_t>(*index));
}
PyObject* zone_name(PyObject* self) {
  // The lookup is not bounds-checked, so code that creates a zone object must store a value from 0
  // to 2.
  return read_shared<PyOrchBudgetWarningZone>(self, [](std::uint8_t z) { return str(kZoneNames[z]); });
}
// Shows the capitalised name, as the name attribute does, and not the lower-case text the
// constructor looks for.
PyObject* zone_repr(PyObject* self) {
  return read_shared<PyOrchBudgetWarningZone>(
      self, [](std::uint8_t z) { return str("OrchBudgetWarningZone('" + std::string(kZoneNames[z]) + "')"); });
}
PyGetSetDef kZoneGetSets[] = {
    frame::getter<&zone_name>("name", nullptr),
    frame::end_of_getsets(),
};
PyType_Slot kZoneSlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(&frame::new_trampoline<&zone_new>)},
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&zone_repr>)},
    {0, nullptr},
};

// ---------------------------------------------------------------------------
// OrchBudgetWarningConfig

constexpr frame::Param kWarnConfigParams[] = {{"flag_threshold", false, "0.80"}, {"hold_threshold", false, "0.95"}};
// The default texts in kWarnConfigParams are there for the signature. The values used for omitted
// arguments are the member defaults of BudgetWarningConfig, so a new default must be set in both.
constexpr frame::Signature kWarnConfigSig{"OrchBudgetWarningConfig.__new__()", kWarnConfigParams, 2};

// Both ends belong to the range, so 0.0 and 1.0 pass. On false the exception is already set and
// the caller just returns nullptr. The name goes into the message to tell the two thresholds
// apart.
bool threshold_in_range(const char* name, double x) {
  // NaN fails both comparisons and so is refused.
  if (x >= 0.0 && x <= 1.0) return true;
  // The refused number is printed in its shortest form and not rounded to fixed decimals, so a
  // value just above 1.0 is not shown as 1.0.
  frame::raise(PyExc_ValueError,
               std::string(name) + " out of range: " + shortest_float(x) + " (must be within [0.0, 1.0])");
  return false;
}

// Starts from a default configuration and overwrites what the caller supplied: with
// flag_threshold=0.5 alone, hold_threshold keeps its default.
PyObject* warn_config_new(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<2> a;
  BudgetWarningConfig c;
  // given() guards each conversion, so an omitted argument is never passed to arg_f64 and its
  // member stays untouched.
  if (!a.parse(kWarnConfigSig, args, nargs, kwnames) ||
      (frame::given(a[0]) && !frame::arg_f64(a[0], a.name(0), c.flag_threshold)) ||
      (frame::given(a[1]) && !frame::arg_f64(a[1], a.name(1), c.hold_threshold))) {
    return nullptr;
  }
  // The range check runs on the final values, defaults included. The flag threshold is tested
  // first, so when both are out of range the message names that one.
  if (!threshold_in_range("flag_threshold", c.flag_threshold) ||
      !threshold_in_range("hold_threshold", c.hold_threshold)) {
    return nullptr;
  }
  return PyOrchBudgetWarningConfig::create_in(type, c);
}
PyObject* warn_config_flag(PyObject* self) {
  return read_shared<PyOrchBudgetWarningConfig>(
      self, [](const BudgetWarningConfig& c) { return PyFloat_FromDouble(c.flag_threshold); });
}
PyObject* warn_config_hold(PyObject* self) {
  return read_shared<PyOrchBudgetWarningConfig>(
      self, [](const BudgetWarningConfig& c) { return PyFloat_FromDouble(c.hold_threshold); });
}
// Prints fractions and not percentages, for example "OrchBudgetWarningConfig(flag=0.5,
// hold=0.75)".
PyObject* warn_config_repr(PyObject* self) {
  return read_shared<PyOrchBudgetWarningConfig>(self, [](const BudgetWarningConfig& c) {
    return str("OrchBudgetWarningConfig(flag=" + shortest_float(c.flag_threshold) +
               ", hold=" + shortest_float(c.hold_threshold) + ")");
  });
}
PyGetSetDef kWarnConfigGetSets[] = {
    frame::getter<&warn_config_flag>("flag_threshold", nullptr),
    frame::getter<&warn_config_hold>("hold_threshold", nullptr),
    frame::end_of_getsets(),
};
// Unlike OrchBudgetWarning below, a configuration can be built from Python, hence the constructor
// entry. No setter function is written here, so the range check sits in the constructor.
PyType_Slot kWarnConfigSlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(&frame::new_trampoline<&warn_config_new>)},
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&warn_config_repr>)},
    {0, nullptr},
};

// ---------------------------------------------------------------------------
// OrchBudgetWarning

PyObject* warning_dimension(PyObject* self) {
  return read_shared<PyOrchBudgetWarning>(self, [](const BudgetWarning& w) { return str(w.dimension); });
}
// A fraction despite its name: 0.85 means 85 percent used, as the scaling in warning_repr shows.
PyObject* warning_usage(PyObject* self) {
  return read_shared<PyOrchBudgetWarning>(self, [](const BudgetWarning& w) { return PyFloat_FromDouble(w.usage_pct); });
}
// Handed out as stored, with no scaling.
PyObject* warning_threshold(PyObject* self) {
  return read_shared<PyOrchBudgetWarning>(self, [](const BudgetWarning& w) { return PyFloat_FromDouble(w.threshold); });
}
PyObject* warning_message(PyObject* self) {
  return read_shared<PyOrchBudgetWarning>(self, [](const BudgetWarning& w) { return str(w.message); });
}
// A warning need not name a node, so this goes through optional_str while dimension and message
// use plain str.
PyObject* warning_node(PyObject* self) {
  return read_shared<PyOrchBudgetWarning>(self, [](const BudgetWarning& w) { return frame::optional_str(w.node_id); });
}
// The fraction is multiplied by 100 before rounding to one decimal: a usage_pct of 0.85 is shown
// as 85.0%. The remaining_pct values elsewhere are already percentages and are printed without
// this step.
PyObject* warning_repr(PyObject* self) {
  return read_shared<PyOrchBudgetWarning>(self, [](const BudgetWarning& w) {
    return str("OrchBudgetWarning(dim='" + w.dimension + "', usage=" + fixed_float(w.usage_pct * 100.0, 1) + "%)");
  });
}
PyGetSetDef kWarningGetSets[] = {
    frame::getter<&warning_dimension>("dimension", nullptr),
    frame::getter<&warning_usage>("usage_pct", nullptr),
    frame::getter<&warning_threshold>("threshold", nullptr),
    frame::getter<&warning_message>("message", nullptr),
    frame::getter<&warning_node>("node_id", nullptr),
    frame::end_of_getsets(),
};
// The slot table has no constructor entry, so this class offers Python a way to read warnings and
// none to define its own construction arguments.
PyType_Slot kWarningSlots[] = {
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&warning_repr>)},
    {0, nullptr},
};

}  // namespace

// The fields are, in order, the name, the doc text, the methods, the getters and the slots. The
// tracker has no getters, so even its simple readings are method calls with brackets.
frame::ClassSpec OrchGovernanceBudgetTrackerClass::spec() {
  return {"builtins.OrchGovernanceBudgetTracker",
          frame::class_doc("OrchGovernanceBudgetTracker", kTrackerSig,
                           "Thread-safe budget tracker for orchestration governance."),
          kTrackerMethods, nullptr, kTrackerSlots};
}
// A plain doc string is enough here, as there is no constructor signature to merge in through
// class_doc; the same holds for the dimension, event and warning classes.
frame::ClassSpec OrchBudgetSnapshotClass::spec() {
  return {"builtins.OrchBudgetSnapshot", "Point-in-time view of the entire budget.", nullptr, kSnapGetSets,
          kSnapSlots};
}
frame::ClassSpec OrchDimensionSnapshotClass::spec() {
  return {"builtins.OrchDimensionSnapshot", "Point-in-time view of a single budget dimension.", nullptr, kDimGetSets,
          kDimSlots};
}
frame::ClassSpec OrchBudgetEventClass::spec() {
  return {"builtins.OrchBudgetEvent", "A single budget event in the append-only log.", nullptr, kEventGetSets,
          kEventSlots};
}
// The variants are spelled out again in the doc text and must follow changes to kEventTypeNames.
frame::ClassSpec OrchBudgetEventTypeClass::spec() {
  return {"builtins.OrchBudgetEventType",
          frame::class_doc("OrchBudgetEventType", kEventTypeSig,
                           "Type of budget event.\n\nVariants: \"allocation\", \"consumption\", \"reclamation\", "
                           "\"warning_triggered\"."),
          nullptr, kEventTypeGetSets, kEventTypeSlots};
}
// The doc text gives the capitalised names that the object reports, whereas zone_new matches
// against the lower-case kZoneTexts.
frame::ClassSpec OrchBudgetWarningZoneClass::spec() {
  return {"builtins.OrchBudgetWarningZone",
          frame::class_doc("OrchBudgetWarningZone", kZoneSig, "Budget warning zone: Flagged, Held, Exhausted."),
          nullptr, kZoneGetSets, kZoneSlots};
}
// The defaults 0.80 and 0.95 are written out once more in this text, so a change to them has to
// reach this place, kWarnConfigParams and BudgetWarningConfig.
frame::ClassSpec OrchBudgetWarningConfigClass::spec() {
  return {"builtins.OrchBudgetWarningConfig",
          frame::class_doc("OrchBudgetWarningConfig", kWarnConfigSig,
                           "Configuration for budget warning thresholds.\n\nArgs:\n    flag_threshold: Usage fraction "
                           "at which a budget is flagged (default 0.80).\n    hold_threshold: Usage fraction at "
                           "which a budget is held (default 0.95).\n\nRaises:\n    ValueError: If either threshold "
                           "is outside [0.0, 1.0]. NaN and the infinities\n        are outside that range."),
          nullptr, kWarnConfigGetSets, kWarnConfigSlots};
}
frame::ClassSpec OrchBudgetWarningClass::spec() {
  return {"builtins.OrchBudgetWarning", "A structured budget warning.", nullptr, kWarningGetSets, kWarningSlots};
}

}  // namespace quorvel::python::orchestration
