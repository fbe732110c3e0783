// ModelPricing, CostConfig, CostConfigBuilt, CostRecord and CostSnapshot.
#include "tamrix/budget/cost_config_classes.hpp"

#include <string>
#include <string_view>
#include <utility>

#include "common/float_text.hpp"
#include "frame/class_helpers.hpp"
#include "frame/method_call.hpp"

namespace quorvel::python::tamrix_area {
namespace {

using tamrix::ModelPricing;

// The order of the entries is the index order pricing_new reads: a[0] is the prompt price, a[1]
// the completion price. The count in the signature must match both this array and the size given
// to frame::Args.
constexpr frame::Param kPricingParams[] = {{"prompt_price_per_token"}, {"completion_price_per_token"}};
constexpr frame::Signature kPricingNewSig{"ModelPricing.__new__()", kPricingParams, 2};
constexpr frame::Signature kConfigNewSig{"CostConfig.__new__()", {}, 0};
constexpr frame::Param kModelParams[] = {{"model"}, {"pricing"}};
constexpr frame::Signature kSetModelSig{"CostConfig.set_model_pricing()", kModelParams, 2};
constexpr frame::Param kDefaultParams[] = {{"pricing"}};
constexpr frame::Signature kSetDefaultSig{"CostConfig.set_default_pricing()", kDefaultParams, 1};
constexpr frame::Param kLimitParams[] = {{"limit"}};
constexpr frame::Signature kSetLimitSig{"CostConfig.set_budget_limit()", kLimitParams, 1};
constexpr frame::Signature kBuildSig{"CostConfig.build()", {}, 0};
// snapshot_new reads its arguments by these positions, and all four have the same type, so an
// entry moved here but not there would put a count in the wrong field without any error.
constexpr frame::Param kSnapParams[] = {
    {"total_cost_microdollars"}, {"total_prompt_tokens"}, {"total_completion_tokens"}, {"request_count"}};
constexpr frame::Signature kSnapNewSig{"CostSnapshot.__new__()", kSnapParams, 4};

// Turns a refusal from the configuration code into a ValueError carrying its text. The false it
// returns is there for bool chains; the callers below ignore it and return nullptr themselves.
bool raise_cost_error(const tamrix::CostError& e) {
  frame::raise(PyExc_ValueError, e.to_string());
  return false;
}

// Shared by the reprs of the builder and of the built config, so both show a limit in the same
// form: "Some(...)" around the number, or "None" when there is no limit.
std::string optional_number(const std::optional<double>& v) {
  return v ? "Some(" + common::debug_float(*v) + ")" : "None";
}

// A copy of the ModelPricing argument; false with a Python exception set.
bool arg_pricing(PyObject* o, const char* param, ModelPricing& out) {
  // The borrow lasts until this function returns, which covers the copy into out. After that the
  // caller's pricing no longer depends on the Python object.
  frame::SharedBorrow held;
  auto* p = PyModelPricing::extract(o, param, held);
  // On failure out keeps the value it came in with; callers must stop here, as the exception is
  // already set.
  if (p == nullptr) return false;
  out = p->value;
  return true;
}

// ---- ModelPricing ----

PyObject* pricing_new(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<2> a;
  ModelPricing p;
  // The chain stops at the first failure, so a[0] and a[1] are read only after parse has
  // succeeded, and the exception set is the one for the first bad argument.
  if (!a.parse(kPricingNewSig, args, nargs, kwnames) || !frame::arg_f64(a[0], a.name(0), p.prompt_price_per_token) ||
      !frame::arg_f64(a[1], a.name(1), p.completion_price_per_token)) {
    return nullptr;
  }
  // The check runs on the local value before any Python object is made, so a ModelPricing built
  // from Python holds only prices that passed. The builder's setters rely on this and do not check
  // prices again.
  if (auto checked = p.validate(); !checked) {
    raise_cost_error(checked.error());
    return nullptr;
  }
  return PyModelPricing::create_in(type, p);
}

// The field is a template parameter because a getter entry needs a separate function for each
// attribute. Each instance reads one price under a shared borrow and returns a new Python float.
template <double ModelPricing::*Field>
PyObject* pricing_field(PyObject* self) {
  return frame::read_shared<PyModelPricing>(self, [](const ModelPricing& p) { return PyFloat_FromDouble(p.*Field); });
}

PyObject* pricing_repr(PyObject* self) {
  return frame::read_shared<PyModelPricing>(self, [](const ModelPricing& p) {
    // Prices per token are small, hence 8 digits here against the 6 used for a whole request's
    // cost: 0.0000015 needs seven decimals and would lose its last digit at six.
    return frame::str("ModelPricing(prompt=" + common::fixed_float(p.prompt_price_per_token, 8) +
                      ", completion=" + common::fixed_float(p.completion_price_per_token, 8) + ")");
  });
}

// ---- CostConfig ----

PyObject* config_new(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  // The constructor takes no arguments, so parse is called only to refuse any that are passed. The
  // draft starts with no models, no default price and no limit.
  frame::Args<0> a;
  if (!a.parse(kConfigNewSig, args, nargs, kwnames)) return nullptr;
  return PyCostConfig::create_in(type, CostConfigDraft{});
}

// Appends to the draft without looking for an earlier entry of the same name. Setting "m" twice
// leaves two entries, which the repr counts as models=2, while build() ends up with one price for
// "m", the second.
PyObject* config_set_model(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MutatingCall<PyCostConfig, 2> call;
  std::string model;
  ModelPricing pricing;
  // Every argument is converted into a local before the draft is touched, so a bad pricing after a
  // good model name adds nothing.
  if (!call.begin(kSetModelSig, self, args, nargs, kwnames) || !frame::arg_text(call[0], call.name(0), model) ||
      !arg_pricing(call[1], call.name(1), pricing)) {
    return nullptr;
  }
  call.value().models.emplace_back(std::move(model), pricing);
  return frame::none();
}

// Replaces the default set by an earlier call; unlike the per-model prices, only the latest one is
// kept in the draft.
PyObject* config_set_default(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MutatingCall<PyCostConfig, 1> call;
  ModelPricing pricing;
  if (!call.begin(kSetDefaultSig, self, args, nargs, kwnames) || !arg_pricing(call[0], call.name(0), pricing)) {
    return nullptr;
  }
  call.value().default_pricing = pricing;
  return frame::none();
}

// Stores a limit after checking it. A later call can replace the limit, but no setter empties it
// again, so a builder without a limit has to be a new one.
PyObject* config_set_limit(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MutatingCall<PyCostConfig, 1> call;
  double limit = 0;
  if (!call.begin(kSetLimitSig, self, args, nargs, kwnames) || !frame::arg_f64(call[0], call.name(0), limit)) {
    return nullptr;
  }
  // The one check the tracker's configuration makes, on a scratch copy so
  // a refusal leaves the builder's limit as it was.
  tamrix::CostConfig probe;
  // Only the verdict of this call is used; probe is dropped on return. The draft is written after
  // the check, so with a limit of 100 in place a refused -1 leaves 100.
  if (auto checked = probe.set_budget_limit(limit); !checked) {
    raise_cost_error(checked.error());
    return nullptr;
  }
  call.value().budget_limit = limit;
  return frame::none();
}

// Reads the draft under a shared call and does not change it, so the builder stays usable: more
// setters and another build() give a second configuration, and the first keeps its values.
PyObject* config_build(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyCostConfig, 0> call;
  if (!call.begin(kBuildSig, self, args, nargs, kwnames)) return nullptr;
  const CostConfigDraft& d = call.value();
  tamrix::CostConfig built;
  // Each value passed its check when it was set, so none is refused here;
  // the later price of a repeated name replaces the earlier.
  for (const auto& [model, pricing] : d.models) (void)built.set_model_pricing(model, pricing);
  // Skipped when no default was set, which leaves in place whatever default a fresh
  // tamrix::CostConfig starts with. The limit below needs no such test, as the setter takes the
  // optional itself, empty or not.
  if (d.default_pricing) (void)built.set_default_pricing(*d.default_pricing);
  (void)built.set_budget_limit(d.budget_limit);
  // Uses create rather than create_in, as there is no type argument from a Python constructor
  // call: build() is what makes these objects.
  return PyCostConfigBuilt::create(std::move(built));
}

// The model count is the number of set_model_pricing calls that succeeded, not the number of
// distinct names, because the draft keeps repeated names until build().
PyObject* config_repr(PyObject* self) {
  return frame::read_shared<PyCostConfig>(self, [](const CostConfigDraft& d) {
    return frame::str("CostConfig(models=" + std::to_string(d.models.size()) +
                      ", budget_limit=" + optional_number(d.budget_limit) + ")");
  });
}

PyObject* built_limit(PyObject* self) {
  return frame::read_shared<PyCostConfigBuilt>(self, [](const tamrix::CostConfig& c) {
    // Tests whether a limit is present, not its value: a limit of 0 reads as 0.0 and only a
    // missing one reads as None.
    return c.budget_limit() ? PyFloat_FromDouble(*c.budget_limit()) : frame::none();
  });
}

PyObject* built_repr(PyObject* self) {
  return frame::read_shared<PyCostConfigBuilt>(self, [](const tamrix::CostConfig& c) {
    return frame::str("CostConfigBuilt(budget_limit=" + optional_number(c.budget_limit()) + ")");
  });
}

// ---- CostRecord ----

PyObject* record_model(PyObject* self) {
  return frame::read_shared<PyCostRecord>(self, [](const tamrix::CostRecord& r) { return frame::str(r.model); });
}
// The token counts go out through the unsigned conversion, so a large count cannot turn into a
// negative Python int.
PyObject* record_prompt(PyObject* self) {
  return frame::read_shared<PyCostRecord>(
      self, [](const tamrix::CostRecord& r) { return PyLong_FromUnsignedLongLong(r.prompt_tokens); });
}
PyObject* record_completion(PyObject* self) {
  return frame::read_shared<PyCostRecord>(
      self, [](const tamrix::CostRecord& r) { return PyLong_FromUnsignedLongLong(r.completion_tokens); });
}
PyObject* record_cost(PyObject* self) {
  return frame::read_shared<PyCostRecord>(self,
                                          [](const tamrix::CostRecord& r) { return PyFloat_FromDouble(r.cost_usd); });
}
// The record keeps a time value, not text; the string is made anew on each read.
PyObject* record_timestamp(PyObject* self) {
  return frame::read_shared<PyCostRecord>(
      self, [](const tamrix::CostRecord& r) { return frame::str(r.timestamp.to_rfc3339_offset()); });
}

// The two token counts are shown side by side and not added: 120 prompt and 30 completion tokens
// read as tokens=120+30.
PyObject* record_repr(PyObject* self) {
  return frame::read_shared<PyCostRecord>(self, [](const tamrix::CostRecord& r) {
    return frame::str("CostRecord(model='" + r.model + "', tokens=" + std::to_string(r.prompt_tokens) + "+" +
                      std::to_string(r.completion_tokens) + ", cost=$" + common::fixed_float(r.cost_usd, 6) + ")");
  });
}

// ---- CostSnapshot ----

PyObject* snapshot_new(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<4> a;
  CostSnapshotValue s;
  // The values are converted one by one into a local, so a failure on the last discards the first
  // three. Nothing compares them with each other: a snapshot with tokens but a request_count of 0
  // can be constructed.
  if (!a.parse(kSnapNewSig, args, nargs, kwnames) || !frame::arg_u64(a[0], a.name(0), s.total_cost_microdollars) ||
      !frame::arg_u64(a[1], a.name(1), s.total_prompt_tokens) ||
      !frame::arg_u64(a[2], a.name(2), s.total_completion_tokens) || !frame::arg_u64(a[3], a.name(3), s.request_count)) {
    return nullptr;
  }
  return PyCostSnapshot::create_in(type, s);
}

// One body for the four stored counts, chosen by member pointer. The unsigned conversion covers
// the whole 64-bit range, so counts above 2^63 - 1 stay positive.
template <std::uint64_t CostSnapshotValue::*Field>
PyObject* snapshot_field(PyObject* self) {
  return frame::read_shared<PyCostSnapshot>(
      self, [](const CostSnapshotValue& s) { return PyLong_FromUnsignedLongLong(s.*Field); });
}

PyObject* snapshot_usd(PyObject* self) {
  return frame::read_shared<PyCostSnapshot>(self, [](const CostSnapshotValue& s) {
    // The cast comes before the division so that fractions survive: 1500000 microdollars give 1.5,
    // where integer division would give 1. Above 2^53 a double no longer holds every integer, so
    // use the microdollar count where exactness matters.
    return PyFloat_FromDouble(static_cast<double>(s.total_cost_microdollars) / 1'000'000.0);
  });
}

// Shows the cost in microdollars, not in USD as the CostRecord repr does: a cost of 1.5 USD reads
// as cost_micro=1500000.
PyObject* snapshot_repr(PyObject* self) {
  return frame::read_shared<PyCostSnapshot>(self, [](const CostSnapshotValue& s) {
    return frame::str("CostSnapshot(cost_micro=" + std::to_string(s.total_cost_microdollars) +
                      ", tokens=" + std::to_string(s.total_prompt_tokens) + "+" +
                      std::to_string(s.total_completion_tokens) + ", requests=" + std::to_string(s.request_count) +
                      ")");
  });
}

// Python's descriptors keep pointing into this table, so it must live as long as the type, which
// its static storage ensures. The end entry is what stops the scan. With getters only, a price
// cannot be changed after construction.
PyGetSetDef kPricingGetSets[] = {
    frame::getter<&pricing_field<&ModelPricing::prompt_price_per_token>>("prompt_price_per_token",
                                                                         "Cost per prompt (input) token in USD."),
    frame::getter<&pricing_field<&ModelPricing::completion_price_per_token>>(
        "completion_price_per_token", "Cost per completion (output) token in USD."),
    frame::end_of_getsets(),
};

// The trampolines adapt the functions above to the C signatures Python calls through these slots.
// The {0, nullptr} entry ends the list and must stay last.
PyType_Slot kPricingSlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(&frame::new_trampoline<&pricing_new>)},
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&pricing_repr>)},
    {0, nullptr},
};

// Each entry is given the same Signature object that its function passes to begin(), so the
// advertised parameters and the parsed ones cannot drift apart. A new method needs both uses.
PyMethodDef kConfigMethods[] = {
    frame::method<&config_set_model>("set_model_pricing", kSetModelSig,
                                     "Set pricing for a specific model.\n\nArgs:\n    model: The model name.\n    "
                                     "pricing: A ModelPricing."),
    frame::method<&config_set_default>("set_default_pricing", kSetDefaultSig,
                                       "Set the default pricing used when a model is not explicitly configured."),
    frame::method<&config_set_limit>(
        "set_budget_limit", kSetLimitSig,
        "Set the budget limit in USD.\n\nRaises:\n    ValueError: If the limit is negative or not finite."),
    frame::method<&config_build>("build", kBuildSig,
                                 "Build the configuration. Returns a frozen config suitable for CostTracker."),
    frame::end_of_methods(),
};

PyType_Slot kConfigSlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(&frame::new_trampoline<&config_new>)},
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&config_repr>)},
    {0, nullptr},
};

// Only the limit can be read back from a built configuration; the model prices and the default are
// not exposed to Python.
PyGetSetDef kBuiltGetSets[] = {
    frame::getter<&built_limit>("budget_limit", "The budget limit in USD, if set."),
    frame::end_of_getsets(),
};

// Has no Py_tp_new entry, unlike kConfigSlots, as instances come from config_build.
PyType_Slot kBuiltSlots[] = {
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&built_repr>)},
    {0, nullptr},
};

// The Python name "cost" is the field cost_usd; the other names match their fields.
PyGetSetDef kRecordGetSets[] = {
    frame::getter<&record_model>("model", "The model name used for this request."),
    frame::getter<&record_prompt>("prompt_tokens", "Number of prompt (input) tokens."),
    frame::getter<&record_completion>("completion_tokens", "Number of completion (output) tokens."),
    frame::getter<&record_cost>("cost", "Computed cost in USD."),
    frame::getter<&record_timestamp>("timestamp", "ISO 8601 timestamp of when this record was created."),
    frame::end_of_getsets(),
};

PyType_Slot kRecordSlots[] = {
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&record_repr>)},
    {0, nullptr},
};

using S = CostSnapshotValue;
// total_cost_usd is computed from the microdollar count on each read, so the two cannot disagree;
// the other entries read stored fields.
PyGetSetDef kSnapshotGetSets[] = {
    frame::getter<&snapshot_field<&S::total_cost_microdollars>>("total_cost_microdollars",
                                                                  "Total accumulated cost in microdollars."),
    frame::getter<&snapshot_usd>("total_cost_usd", "Total cost in USD."),
    frame::getter<&snapshot_field<&S::total_prompt_tokens>>("total_prompt_tokens",
                                                              "Total prompt tokens across all requests."),
    frame::getter<&snapshot_field<&S::total_completion_tokens>>("total_completion_tokens",
                                                                  "Total completion tokens across all requests."),
    frame::getter<&snapshot_field<&S::request_count>>("request_count", "Number of recorded API requests."),
    frame::end_of_getsets(),
};

PyType_Slot kSnapshotSlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(&frame::new_trampoline<&snapshot_new>)},
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&snapshot_repr>)},
    {0, nullptr},
};

}  // namespace

// Python splits the dotted name at its last dot, so __module__ is "builtins" and __name__ is
// "ModelPricing". After the name and the doc come the methods, the getters and the slots, with
// nullptr for a table the class lacks.
frame::ClassSpec ModelPricingClass::spec() {
  return {"builtins.ModelPricing",
          frame::class_doc(
              "ModelPricing", kPricingNewSig,
              "Per-model token pricing (per token, in USD).\n\nArgs:\n    prompt_price_per_token: Cost per prompt "
              "(input) token in USD.\n    completion_price_per_token: Cost per completion (output) token in USD.\n\n"
              "Example:\n    pricing = ModelPricing(prompt_price_per_token=0.000005, "
              "completion_price_per_token=0.000015)\n\nRaises:\n    ValueError: If either price is negative or not "
              "finite. A NaN price makes every budget comparison false, so a model priced with NaN would spend "
              "without ever being reported over budget."),
          nullptr, kPricingGetSets, kPricingSlots};
}

// Has methods but no getters: what a builder holds shows only in its repr until build() is called.
frame::ClassSpec CostConfigClass::spec() {
  return {"builtins.CostConfig",
          frame::class_doc("CostConfig", kConfigNewSig,
                           "Cost configuration with per-model pricing and an optional budget limit.\n\nExample:\n    "
                           "config = CostConfig()\n    config.set_model_pricing(\"gpt-4o\", ModelPricing(0.000005, "
                           "0.000015))\n    config.set_budget_limit(100.0)\n    "
                           "config.set_default_pricing(ModelPricing(0.000001, 0.000002))"),
          kConfigMethods, nullptr, kConfigSlots};
}

// The doc is passed as plain text, as there is no constructor signature for class_doc to work
// with. CostRecord below does the same.
frame::ClassSpec CostConfigBuiltClass::spec() {
  return {"builtins.CostConfigBuilt", "A built (frozen) cost configuration.", nullptr, kBuiltGetSets, kBuiltSlots};
}

frame::ClassSpec CostRecordClass::spec() {
  return {"builtins.CostRecord", "A record of a single LLM API request's cost and token usage.", nullptr,
          kRecordGetSets, kRecordSlots};
}

// Unlike CostRecord, this class has a constructor, so Python code can recreate a snapshot from
// four saved counts.
frame::ClassSpec CostSnapshotClass::spec() {
  return {"builtins.CostSnapshot",
          frame::class_doc("CostSnapshot", kSnapNewSig, "A serializable snapshot of a CostTracker's state."), nullptr,
          kSnapshotGetSets, kSnapshotSlots};
}

}  // namespace quorvel::python::tamrix_area
