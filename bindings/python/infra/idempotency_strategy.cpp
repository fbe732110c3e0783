// IdempotencyKeyStrategy: how the engine derives the idempotency key of a
// node execution, as an immutable value Python can build, read and compare.
#include <string>

#include "core/runtime/runtime_config.hpp"
#include "frame/class_helpers.hpp"
#include "frame/debug_render.hpp"
#include "frame/frame.hpp"
#include "frame/method_call.hpp"
#include "infra/infra.hpp"

namespace quorvel::python {

// Describes the class to frame::Class, with Value as the native object an instance holds. spec()
// is only declared here because the tables it returns come further down, and the functions that
// fill those tables already need PyIdempotencyKeyStrategy.
struct IdempotencyKeyStrategyClass {
  using Value = core::IdempotencyKeyStrategy;
  static constexpr const char* kName = "IdempotencyKeyStrategy";
  static frame::ClassSpec spec();
};
using PyIdempotencyKeyStrategy = frame::Class<IdempotencyKeyStrategyClass>;

namespace {

using frame::read_shared;

using Kind = core::IdempotencyKeyStrategy::Kind;

constexpr frame::Signature kNoneSig{"none()", {}, 0};
constexpr frame::Signature kExecutionScopedSig{"execution_scoped()", {}, 0};
constexpr frame::Signature kInputScopedSig{"input_scoped()", {}, 0};
constexpr frame::Param kFromInputParams[] = {{"key"}};
constexpr frame::Signature kFromInputSig{"from_input()", kFromInputParams, 1};

// One body for the three factories without parameters. Signature and native factory are template
// arguments, so each instantiation is a plain function of its own that a method table can point
// to.
template <const frame::Signature& Sig, auto Make>
PyObject* make_strategy(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<> a;
  // Args<> has room for no parameter: instantiated with a signature that has one, parse throws
  // std::logic_error instead of writing past its array.
  if (!a.parse(Sig, args, nargs, kwnames)) return nullptr;
  return PyIdempotencyKeyStrategy::create(Make());
}

// The order within the condition matters: a[0] is null and a.name(0) would follow a null signature
// pointer until parse has run. `key` is only a view, so the strategy is given a std::string of its
// own.
PyObject* from_input(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<1> a;
  std::string_view key;
  if (!a.parse(kFromInputSig, args, nargs, kwnames) || !frame::arg_str(a[0], a.name(0), key)) return nullptr;
  return PyIdempotencyKeyStrategy::create(core::IdempotencyKeyStrategy::from_input(std::string(key)));
}

// Serves both the `kind` getter and tp_str, so str(s) and s.kind give the same text.
PyObject* strategy_kind(PyObject* self) {
  return read_shared<PyIdempotencyKeyStrategy>(
      self, [](const core::IdempotencyKeyStrategy& s) { return frame::str(s.name()); });
}

PyObject* strategy_input_key(PyObject* self) {
  return read_shared<PyIdempotencyKeyStrategy>(self, [](const core::IdempotencyKeyStrategy& s) {
    // The field has a meaning for FromInput alone; the other kinds give None, not an empty string,
    // so callers can test for it.
    return s.kind() == Kind::FromInput ? frame::str(s.field()) : frame::none();
  });
}

// Builds the text of the call that makes an equal value: none() gives the prefix, "none", "(" and
// ")", thus IdempotencyKeyStrategy.none(). For from_input the quoted field name goes between the
// parentheses.
PyObject* strategy_repr(PyObject* self) {
  return read_shared<PyIdempotencyKeyStrategy>(self, [](const core::IdempotencyKeyStrategy& s) {
    std::string out = "IdempotencyKeyStrategy.";
    out += s.name();
    out += '(';
    if (s.kind() == Kind::FromInput) frame::append_debug_quoted(out, s.field());
    out += ')';
    return frame::str(out);
  });
}

// In each make_strategy row the signature appears twice, as the template argument the body parses
// with and as the one the table takes; the two must stay the same.
PyMethodDef kMethods[] = {
    frame::static_method<&make_strategy<kNoneSig, &core::IdempotencyKeyStrategy::none>>(
        "none", kNoneSig, "No idempotency: every node execution runs (the default)."),
    frame::static_method<&make_strategy<kExecutionScopedSig, &core::IdempotencyKeyStrategy::execution_scoped>>(
        "execution_scoped", kExecutionScopedSig,
        "Keys scoped to one execution: tenant, workflow hash, run ID and node ID."),
    frame::static_method<&make_strategy<kInputScopedSig, &core::IdempotencyKeyStrategy::input_scoped>>(
        "input_scoped", kInputScopedSig,
        "Keys from the node's configuration and inputs, shared across runs of a workflow.\n\nNeeds a declared tenant; "
        "without one the node runs uncached."),
    frame::static_method<&from_input>("from_input", kFromInputSig,
                                      "Keys from the value of the input field named `key`, shared across "
                                      "runs.\n\nNeeds a declared tenant; without one the node runs uncached."),
    frame::end_of_methods(),
};

PyGetSetDef kGetSets[] = {
    frame::getter<&strategy_kind>("kind",
                                  "The strategy kind: \"none\", \"execution_scoped\", \"input_scoped\" or "
                                  "\"from_input\"."),
    frame::getter<&strategy_input_key>("input_key", "For `from_input`, the input field name. `None` otherwise."),
    frame::end_of_getsets(),
};

// Comparison goes by value, so a hash by identity could give equal strategies different hashes.
// PyObject_HashNotImplemented makes hash(s) raise TypeError, which keeps strategies out of sets
// and dict keys. kSubclassableSlot is absent, so Python classes cannot derive from this one.
PyType_Slot kSlots[] = {
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&strategy_repr>)},
    {Py_tp_str, reinterpret_cast<void*>(&frame::unary_trampoline<&strategy_kind>)},
    {Py_tp_richcompare, reinterpret_cast<void*>(&frame::value_richcompare<PyIdempotencyKeyStrategy>)},
    {Py_tp_hash, reinterpret_cast<void*>(&PyObject_HashNotImplemented)},
    {0, nullptr},
};

}  // namespace

// CPython takes the part of a type's spec name before the last dot as __module__, so the class
// reports "builtins" there and IdempotencyKeyStrategy as its __name__. The tables are handed over
// by pointer and must outlive the type, which their static storage ensures.
frame::ClassSpec IdempotencyKeyStrategyClass::spec() {
  return {"builtins.IdempotencyKeyStrategy",
          "Strategy for deriving idempotency keys of node executions.\n\nMade through the static methods `none()`, "
          "`execution_scoped()`, `input_scoped()`\nand `from_input(key)`. A runtime takes its strategy from "
          "QUORVEL_IDEMPOTENCY\nduring auto-configuration.",
          kMethods, kGetSets, kSlots};
}

bool add_idempotency_strategy_class(PyObject* module) {
  return frame::add_class<IdempotencyKeyStrategyClass>(module);
}

}  // namespace quorvel::python
