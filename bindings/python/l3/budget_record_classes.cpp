// The budget records: read-only copies of what the tracker takes and gives.
// A Held verdict's hold id is fresh for every verdict and recorded nowhere,
// so nothing can look a hold up by it.
#include <string>
#include <utility>

#include "common/float_text.hpp"
#include "frame/binding_helpers.hpp"
#include "convert/convert.hpp"
#include "frame/class_helpers.hpp"
#include "frame/method_call.hpp"
#include "l3/budget_classes.hpp"

namespace quorvel::python {
namespace {

using tamrix::l3::BudgetRemaining;
using tamrix::l3::CostEntry;
using tamrix::l3::DimensionUsage;
using tamrix::l3::EnvelopeVerdict;
using tamrix::l3::ReclaimResult;

// Only an empty optional becomes None; a present zero becomes 0.0, which keeps "nothing used"
// apart from "no limit".
PyObject* optional_f64(const std::optional<double>& v) { return v ? PyFloat_FromDouble(*v) : frame::none(); }
// Same rule as optional_f64 for counts and amounts. The unsigned conversion covers the full 64-bit
// range, so values above 9223372036854775807 do not turn negative.
PyObject* optional_u64(const std::optional<std::uint64_t>& v) {
  return v ? PyLong_FromUnsignedLongLong(*v) : frame::none();
}

// Builds a new dict from a map whose keys convert to std::string. The convert callback must return
// a new reference, or nullptr with an exception set; the first failure drops the partly filled
// dict and returns nullptr.
template <class Map, class Convert>
PyObject* dict_of_map(const Map& map, Convert convert) {
  frame::Ref out = frame::Ref::steal(PyDict_New());
  if (!out) return nullptr;
  for (const auto& [key, value] : map) {
    // The dict takes its own reference when the item is stored, so v gives up this one at the end
    // of each pass, on success and on failure alike.
    frame::Ref v = frame::Ref::steal(convert(value));
    // The null test must come first, as the dict call needs a real value. The temporary string
    // supplies the terminated text that call expects and lives until the whole condition has been
    // evaluated.
    if (!v || PyDict_SetItemString(out.get(), std::string(key).c_str(), v.get()) != 0) return nullptr;
  }
  // Hands the only owned reference to the caller; without release, out would drop the dict on
  // return.
  return out.release();
}

// ---- CostEntry

constexpr frame::Param kEntryParams[] = {
    {"action"}, {"dimension"}, {"cost_microdollars"}, {"agent_instance_id"}, {"metadata", false}};
// The count 5 has to agree with kEntryParams and with the Args<5> in entry_new. The false on
// metadata marks it as the one argument that may be left out.
constexpr frame::Signature kEntrySig{"CostEntry.__new__()", kEntryParams, 5};

// Fills a local CostEntry step by step and wraps it only at the end, so a failure at any step
// leaves no half-built Python object. The order of the steps decides which error a caller sees
// when several arguments are bad.
PyObject* entry_new(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<5> a;
  CostEntry e;
  std::string_view id;
  if (!a.parse(kEntrySig, args, nargs, kwnames) || !frame::arg_text(a[0], a.name(0), e.action) ||
      !frame::arg_text(a[1], a.name(1), e.dimension) || !frame::arg_u64(a[2], a.name(2), e.cost_microdollars) ||
      !frame::arg_str(a[3], a.name(3), id)) {
    return nullptr;
  }
  // An omitted argument and an explicit None are treated alike: e.metadata stays empty.
  const bool has_metadata = a[4] != nullptr && a[4] != Py_None;
  // The dict type is checked before the UUID is parsed, but the dict's contents are converted
  // after it. Passing metadata=3 with a bad UUID therefore reports the metadata, while a proper
  // dict holding an unconvertible value with a bad UUID reports the UUID.
  if (has_metadata && !frame::arg_dict(a[4], a.name(4))) return nullptr;
  if (!parse_uuid_text(id, e.agent_instance_id)) return nullptr;
  if (has_metadata) {
    core::ValueMap map;
    if (!l3_dict_to_json_map(a[4], map)) return nullptr;
    // The optional is engaged before anything is copied, so an empty dict is stored as present but
    // empty metadata, unlike None, which stores none.
    auto& out = e.metadata.emplace();
    // The converted values are moved, since map is a local that is thrown away next; the keys are
    // copied.
    for (auto& [k, v] : map) out.emplace(k, std::move(v));
  }
  // The type passed in is the one Python asked to construct, so it is forwarded rather than
  // assumed to be CostEntry itself.
  return PyCostEntry::create_in(type, std::move(e));
}

PyObject* entry_action(PyObject* self) {
  return frame::read_shared<PyCostEntry>(self, [](const CostEntry& e) { return frame::str(e.action); });
}
PyObject* entry_dimension(PyObject* self) {
  return frame::read_shared<PyCostEntry>(self, [](const CostEntry& e) { return frame::str(e.dimension); });
}
// The cost is a u64, so it goes through the unsigned conversion and stays an exact integer.
PyObject* entry_cost(PyObject* self) {
  return frame::read_shared<PyCostEntry>(self,
                                         [](const CostEntry& e) { return PyLong_FromUnsignedLongLong(e.cost_microdollars); });
}
PyObject* entry_agent(PyObject* self) {
  return frame::read_shared<PyCostEntry>(self, [](const CostEntry& e) { return frame::str(e.agent_instance_id); });
}
// Shows three of the fields, leaving out the agent id and the metadata. An entry with action
// "call", dimension "financial" and cost 2500 prints as CostEntry(action=call,
// dimension=financial, cost=2500).
PyObject* entry_repr(PyObject* self) {
  return frame::read_shared<PyCostEntry>(self, [](const CostEntry& e) {
    return frame::str("CostEntry(action=" + e.action + ", dimension=" + e.dimension +
                      ", cost=" + std::to_string(e.cost_microdollars) + ")");
  });
}

PyGetSetDef kEntryGetSets[] = {
    frame::getter<&entry_action>("action", nullptr),
    frame::getter<&entry_dimension>("dimension", nullptr),
    frame::getter<&entry_cost>("cost_microdollars", nullptr),
    frame::getter<&entry_agent>("agent_instance_id", nullptr),
    frame::end_of_getsets(),
};
PyType_Slot kEntrySlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(&frame::new_trampoline<&entry_new>)},
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&entry_repr>)},
    {0, nullptr},
};

// ---- EnvelopeVerdict

const char* variant_name(EnvelopeVerdict::Kind k) {
  // There is no default label, so a compiler that checks enum switches can point out a newly added
  // kind. Blocked breaks out to the final return, which also gives every path a result; a kind not
  // listed here would read as "Blocked".
  switch (k) {
    case EnvelopeVerdict::Kind::Approved:
      return "Approved";
    case EnvelopeVerdict::Kind::Held:
      return "Held";
    case EnvelopeVerdict::Kind::Blocked:
      break;
  }
  return "Blocked";
}

PyObject* verdict_allowed(PyObject* self) {
  return frame::read_shared<PyEnvelopeVerdict>(self, [](const EnvelopeVerdict& v) { return frame::boolean(v.is_allowed()); });
}
// The zone field is used only for an Approved verdict. For the other kinds the variant name takes
// its place, so a Held verdict gives "Held" from both zone and variant.
PyObject* verdict_zone(PyObject* self) {
  return frame::read_shared<PyEnvelopeVerdict>(self, [](const EnvelopeVerdict& v) {
    return v.kind == EnvelopeVerdict::Kind::Approved ? frame::str(tamrix::l3::gradient_zone_name(v.zone))
                                                     : frame::str(variant_name(v.kind));
  });
}
PyObject* verdict_variant(PyObject* self) {
  return frame::read_shared<PyEnvelopeVerdict>(self,
                                               [](const EnvelopeVerdict& v) { return frame::str(variant_name(v.kind)); });
}
// The kind is tested rather than the text, so whatever hold_id contains in another kind of verdict
// does not reach Python.
PyObject* verdict_hold_id(PyObject* self) {
  return frame::read_shared<PyEnvelopeVerdict>(self, [](const EnvelopeVerdict& v) {
    return v.kind == EnvelopeVerdict::Kind::Held ? frame::str(v.hold_id) : frame::none();
  });
}
// Held and Blocked both name a dimension, so the test is for not being Approved. A new kind would
// expose its dimension here without further change.
PyObject* verdict_dimension(PyObject* self) {
  return frame::read_shared<PyEnvelopeVerdict>(self, [](const EnvelopeVerdict& v) {
    return v.kind == EnvelopeVerdict::Kind::Approved ? frame::none() : frame::str(v.dimension);
  });
}
// Stricter than verdict_dimension: a Held verdict has a dimension and a hold_id but gives None
// here, while a Blocked one has a dimension and a detail but gives None for hold_id.
PyObject* verdict_detail(PyObject* self) {
  return frame::read_shared<PyEnvelopeVerdict>(self, [](const EnvelopeVerdict& v) {
    return v.kind == EnvelopeVerdict::Kind::Blocked ? frame::str(v.detail) : frame::none();
  });
}
PyObject* verdict_repr(PyObject* self) {
  return frame::read_shared<PyEnvelopeVerdict>(self, [](const EnvelopeVerdict& v) {
    return frame::str(std::string("EnvelopeVerdict(") + variant_name(v.kind) + ")");
  });
}

// These strings are the property help Python users read. The rules on when a property is None live
// in the getters above, so a change there needs the matching text changed here.
PyGetSetDef kVerdictGetSets[] = {
    frame::getter<&verdict_allowed>("is_allowed", "Returns True if this verdict allows the action to proceed."),
    frame::getter<&verdict_zone>("zone", "Returns the gradient zone as a string."),
    frame::getter<&verdict_variant>("variant",
                                    "Returns the verdict variant name: \"Approved\", \"Held\", or \"Blocked\"."),
    frame::getter<&verdict_hold_id>("hold_id", "For Held verdicts, returns the hold_id. None otherwise."),
    frame::getter<&verdict_dimension>("dimension",
                                      "For Held or Blocked verdicts, returns the triggering dimension. None for "
                                      "Approved."),
    frame::getter<&verdict_detail>("detail", "For Blocked verdicts, returns the detail message. None otherwise."),
    frame::end_of_getsets(),
};
PyType_Slot kVerdictSlots[] = {
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&verdict_repr>)},
    {0, nullptr},
};

// ---- DimensionUsage: operational and temporal fractions are always None,
// as the tracker measures no limit for either.

PyObject* usage_financial(PyObject* self) {
  return frame::read_shared<PyDimensionUsage>(self, [](const DimensionUsage& u) { return optional_f64(u.financial_pct); });
}
PyObject* usage_operational(PyObject* self) {
  return frame::read_shared<PyDimensionUsage>(self,
                                              [](const DimensionUsage& u) { return optional_f64(u.operational_pct); });
}
PyObject* usage_temporal(PyObject* self) {
  return frame::read_shared<PyDimensionUsage>(self, [](const DimensionUsage& u) { return optional_f64(u.temporal_pct); });
}
// The zone leaves as its name, taken from the same gradient_zone_name that verdict_zone uses for
// Approved verdicts, so scripts can compare the two as strings.
PyObject* usage_zone(PyObject* self) {
  return frame::read_shared<PyDimensionUsage>(
      self, [](const DimensionUsage& u) { return frame::str(tamrix::l3::gradient_zone_name(u.highest_zone)); });
}
// Each access builds a fresh dict, so a caller who edits the result changes neither the record nor
// what the next access returns.
PyObject* usage_per_dimension(PyObject* self) {
  return frame::read_shared<PyDimensionUsage>(self, [](const DimensionUsage& u) {
    return dict_of_map(u.per_dimension, [](double d) { return PyFloat_FromDouble(d); });
  });
}
PyObject* usage_repr(PyObject* self) {
  return frame::read_shared<PyDimensionUsage>(self, [](const DimensionUsage& u) {
    // The optional is tested before it is dereferenced. An unbounded financial dimension prints as
    // financial=None, a bounded one as its fraction inside Some( ).
    const std::string fin = u.financial_pct ? "Some(" + common::debug_float(*u.financial_pct) + ")" : "None";
    return frame::str("DimensionUsage(financial=" + fin + ", zone=" +
                      std::string(tamrix::l3::gradient_zone_name(u.highest_zone)) + ")");
  });
}

PyGetSetDef kUsageGetSets[] = {
    frame::getter<&usage_financial>("financial_pct", "Financial usage fraction, or None if unbounded."),
    frame::getter<&usage_operational>("operational_pct", "Operational usage fraction, or None if unbounded."),
    frame::getter<&usage_temporal>("temporal_pct", "Temporal usage fraction, or None if unbounded."),
    frame::getter<&usage_zone>("highest_zone", "The most restrictive zone across all dimensions as a string."),
    frame::getter<&usage_per_dimension>("per_dimension", "Per-dimension usage fractions."),
    frame::end_of_getsets(),
};
PyType_Slot kUsageSlots[] = {
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&usage_repr>)},
    {0, nullptr},
};

// ---- BudgetRemaining

PyObject* remaining_financial(PyObject* self) {
  // None here means no limit, while 0 means a limit with nothing left. Callers must not test the
  // result for truth alone, as Python treats both as false.
  return frame::read_shared<PyBudgetRemaining>(
      self, [](const BudgetRemaining& r) { return optional_u64(r.financial_remaining_microdollars); });
}
// Seconds are fractional, so this is a float, unlike the microdollar and action counts, which are
// integers.
PyObject* remaining_temporal(PyObject* self) {
  return frame::read_shared<PyBudgetRemaining>(
      self, [](const BudgetRemaining& r) { return optional_f64(r.temporal_remaining_secs); });
}
PyObject* remaining_actions(PyObject* self) {
  return frame::read_shared<PyBudgetRemaining>(self,
                                               [](const BudgetRemaining& r) { return optional_u64(r.actions_remaining); });
}
// The values are whole u64 amounts and become Python ints, whereas usage_per_dimension returns
// fractions as floats under the same property name.
PyObject* remaining_per_dimension(PyObject* self) {
  return frame::read_shared<PyBudgetRemaining>(self, [](const BudgetRemaining& r) {
    return dict_of_map(r.per_dimension, [](std::uint64_t v) { return PyLong_FromUnsignedLongLong(v); });
  });
}
// Text form for the repr only: an empty optional gives None, a present zero gives Some(0), which
// keeps an exhausted budget distinct from an unlimited one.
std::string some_u64(const std::optional<std::uint64_t>& v) {
  return v ? "Some(" + std::to_string(*v) + ")" : "None";
}
// The temporal amount and the per-dimension map are left out. With 2500000 microdollars left and
// no action limit the text is BudgetRemaining(financial=Some(2500000), actions=None).
PyObject* remaining_repr(PyObject* self) {
  return frame::read_shared<PyBudgetRemaining>(self, [](const BudgetRemaining& r) {
    return frame::str("BudgetRemaining(financial=" + some_u64(r.financial_remaining_microdollars) +
                      ", actions=" + some_u64(r.actions_remaining) + ")");
  });
}

PyGetSetDef kRemainingGetSets[] = {
    frame::getter<&remaining_financial>("financial_remaining_microdollars",
                                        "Remaining financial budget in microdollars, or None if unbounded."),
    frame::getter<&remaining_temporal>("temporal_remaining_secs",
                                       "Remaining temporal budget in seconds, or None if unbounded."),
    frame::getter<&remaining_actions>("actions_remaining", "Remaining action count, or None if unbounded."),
    frame::getter<&remaining_per_dimension>("per_dimension",
                                            "Per-dimension remaining amounts (microdollars for financial)."),
    frame::end_of_getsets(),
};
PyType_Slot kRemainingSlots[] = {
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&remaining_repr>)},
    {0, nullptr},
};

// ---- ReclaimResult

PyObject* reclaim_amount(PyObject* self) {
  // The reclaimed, consumed and allocated amounts are three separate fields passed on as they are.
  // Nothing here derives one from the others, so their consistency rests on whoever filled the
  // record.
  return frame::read_shared<PyReclaimResult>(
      self, [](const ReclaimResult& r) { return PyLong_FromUnsignedLongLong(r.reclaimed_financial_microdollars); });
}
PyObject* reclaim_child(PyObject* self) {
  return frame::read_shared<PyReclaimResult>(self, [](const ReclaimResult& r) { return frame::str(r.child_id); });
}
PyObject* reclaim_consumed(PyObject* self) {
  return frame::read_shared<PyReclaimResult>(
      self, [](const ReclaimResult& r) { return PyLong_FromUnsignedLongLong(r.child_total_consumed_microdollars); });
}
PyObject* reclaim_allocated(PyObject* self) {
  return frame::read_shared<PyReclaimResult>(
      self, [](const ReclaimResult& r) { return PyLong_FromUnsignedLongLong(r.child_total_allocated_microdollars); });
}
// For child "c1" with 400 microdollars returned, the text is ReclaimResult(child=c1,
// reclaimed=400); the consumed and allocated totals are not shown.
PyObject* reclaim_repr(PyObject* self) {
  return frame::read_shared<PyReclaimResult>(self, [](const ReclaimResult& r) {
    return frame::str("ReclaimResult(child=" + r.child_id +
                      ", reclaimed=" + std::to_string(r.reclaimed_financial_microdollars) + ")");
  });
}

PyGetSetDef kReclaimGetSets[] = {
    frame::getter<&reclaim_amount>("reclaimed_financial_microdollars",
                                   "Amount of financial budget returned (microdollars)."),
    frame::getter<&reclaim_child>("child_id", "Which child the budget was reclaimed from."),
    frame::getter<&reclaim_consumed>("child_total_consumed_microdollars",
                                     "What the child actually spent (microdollars)."),
    frame::getter<&reclaim_allocated>("child_total_allocated_microdollars",
                                      "What the child was originally allocated (microdollars)."),
    frame::end_of_getsets(),
};
// The zero entry ends the table; slots added after it would not be read.
PyType_Slot kReclaimSlots[] = {
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&reclaim_repr>)},
    {0, nullptr},
};

}  // namespace

// The signature given to class_doc is the one entry_new parses with. The other four records pass a
// plain docstring, as they have no constructor signature to show.
frame::ClassSpec CostEntryClass::spec() {
  return {"builtins.CostEntry",
          frame::class_doc("CostEntry", kEntrySig,
                           "A single cost recording against the envelope budget.\n\nArgs:\n"
                           "    action: Identifier of the action performed.\n"
                           "    dimension: Which depletable dimension (\"financial\", \"operational\", "
                           "\"temporal\").\n"
                           "    cost_microdollars: Amount consumed in microdollars (u64).\n"
                           "    agent_instance_id: UUID string of the agent instance.\n"
                           "    metadata: Optional dict of additional context."),
          nullptr, kEntryGetSets, kEntrySlots};
}

// The tables below it are given in the order methods, getters, slots; the nullptr says that a
// verdict has no methods, only properties.
frame::ClassSpec EnvelopeVerdictClass::spec() {
  return {"builtins.EnvelopeVerdict",
          "Verdict from an envelope budget check.\n\n"
          "Variants: Approved, Held, Blocked. Use ``is_allowed`` and ``zone`` to inspect.\n"
          "A Held verdict's hold_id is fresh each time and recorded nowhere.\n\n"
          "Example:\n"
          "    verdict = tracker.record_consumption(entry)\n"
          "    if verdict.is_allowed:\n"
          "        print(f\"Approved in zone: {verdict.zone}\")\n"
          "    else:\n"
          "        print(f\"Action denied: {verdict.zone}\")",
          nullptr, kVerdictGetSets, kVerdictSlots};
}

frame::ClassSpec DimensionUsageClass::spec() {
  return {"builtins.DimensionUsage",
          "Usage as a fraction (0.0 to 1.0+) per dimension.\n\nNone means the dimension is unbounded (no limit "
          "set).\nOperational and temporal usage are always None: the tracker sets no limit for them.",
          nullptr, kUsageGetSets, kUsageSlots};
}

frame::ClassSpec BudgetRemainingClass::spec() {
  return {"builtins.BudgetRemaining",
          "Current remaining budget across all dimensions.\n\nNone values mean the dimension has no budget limit "
          "(unbounded).",
          nullptr, kRemainingGetSets, kRemainingSlots};
}

frame::ClassSpec ReclaimResultClass::spec() {
  return {"builtins.ReclaimResult", "Result of reclaiming unused budget from a completed child.", nullptr,
          kReclaimGetSets, kReclaimSlots};
}

}  // namespace quorvel::python
