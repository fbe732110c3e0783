// VirnGovernanceEngine: the constructor, the repr and the organisation
// lookups; the other engine methods live in their own files
// (engine_methods.hpp) and are joined into one table here, each through
// EngineCall.
#include <span>
#include <string>
#include <vector>

#include "frame/class_helpers.hpp"
#include "governance/model/org_model.hpp"
#include "virn/engine_call.hpp"
#include "virn/engine_methods.hpp"

namespace quorvel::python::virn {

// Defined outside the unnamed namespace because engine_result, a template in engine_call.hpp,
// calls it from the other method files too. It returns nullptr so that a caller can raise and
// leave in one return statement.
PyObject* raise_virn_error(const gov::VirnError& error) {
  frame::raise(PyExc_RuntimeError, error.message());
  return nullptr;
}

namespace {

constexpr frame::Param kNewParams[] = {{"org_def_json"}};
constexpr frame::Signature kNewSig{"VirnGovernanceEngine.__new__()", kNewParams, 1};

// The definition is read as JSON only: a YAML text that is not also JSON is
// refused as invalid JSON.
PyObject* engine_new(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  // The constructor parses with frame::Args instead of EngineCall, because there is no engine
  // object to borrow yet.
  frame::Args<1> a;
  std::string_view text;
  if (!a.parse(kNewSig, args, nargs, kwnames) || !frame::arg_str(a[0], a.name(0), text)) return nullptr;
  // Two stages can fail, both as ValueError. Text that does not read as an OrgDefinition gets the
  // "invalid JSON: " prefix, while a definition that parses but is refused by the engine keeps the
  // engine's own message. No Python object is created in either case.
  auto definition = gov::from_json<gov::OrgDefinition>(text);
  if (!definition) {
    frame::raise(PyExc_ValueError, "invalid JSON: " + definition.error().to_string());
    return nullptr;
  }
  auto engine = gov::GovernanceEngine::create(std::move(*definition));
  if (!engine) {
    frame::raise(PyExc_ValueError, engine.error().message());
    return nullptr;
  }
  // The object is created in the `type` that was passed in, not in a fixed class, so a subclass
  // calling __new__ gets an instance of itself.
  return PyVirnGovernanceEngine::create_in(type, std::move(*engine));
}

PyObject* engine_repr(PyObject* self) {
  // The text is constant and tells nothing about the organisation, but the object is still reached
  // through the shared borrow, like in the other methods.
  return frame::read_shared<PyVirnGovernanceEngine>(
      self, [](const gov::GovernanceEngine&) { return frame::str("VirnGovernanceEngine(...)"); });
}

constexpr frame::Param kAddressParams[] = {{"address"}};
constexpr frame::Signature kGetNodeSig{"VirnGovernanceEngine.get_node()", kAddressParams, 1};
constexpr frame::Param kRoleIdParams[] = {{"role_id"}};
constexpr frame::Signature kGetNodeByRoleIdSig{"VirnGovernanceEngine.get_node_by_role_id()", kRoleIdParams, 1};
constexpr frame::Param kIdentifierParams[] = {{"identifier"}};
constexpr frame::Signature kResolveRoleIdSig{"VirnGovernanceEngine.resolve_role_id()", kIdentifierParams, 1};

// The organisation is compiled once and never changes, so the lookups read
// it without the engine's lock.
PyObject* engine_get_node(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  EngineCall<1> call;
  std::string_view address;
  // address() adds the shape check to the type check. Malformed text is a ValueError, while a
  // well-formed address that matches no node gives None.
  if (!call.begin(kGetNodeSig, self, args, nargs, kwnames) || !call.address(0, address)) return nullptr;
  return org_node_or_none(call.engine().compiled_org(), address);
}

PyObject* engine_get_node_by_role_id(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  EngineCall<1> call;
  std::string_view role_id;
  // Read with text(), not address(): a role ID such as "head1" is no D/T/R address, so the address
  // shape check does not belong here.
  if (!call.begin(kGetNodeByRoleIdSig, self, args, nargs, kwnames) || !call.text(0, role_id)) return nullptr;
  return org_node_by_role_id_or_none(call.engine().compiled_org(), role_id);
}

PyObject* engine_resolve_role_id(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  EngineCall<1> call;
  std::string_view identifier;
  if (!call.begin(kResolveRoleIdSig, self, args, nargs, kwnames) || !call.text(0, identifier)) return nullptr;
  // The identifier may be either an address or a role ID, so it too is read without the shape
  // check. An empty result turns into None, not an exception.
  return frame::optional_str(call.engine().resolve_role_identifier(identifier));
}

const PyMethodDef kLookupMethods[] = {
    frame::method<&engine_get_node>(
        "get_node", kGetNodeSig,
        "Get a node by D/T/R address string.\n\nThe text is matched byte for byte against the compiled node "
        "addresses, neither parsed nor normalised: \"d1-r1\" does not find \"D1-R1\". Returns None when no node "
        "has that address.\n\nRaises:\n    ValueError: the address violates the shape contract (empty, NUL byte, "
        "oversized, or outside the grammar allowlist)."),
    frame::method<&engine_get_node_by_role_id>(
        "get_node_by_role_id", kGetNodeByRoleIdSig,
        "Look a node up by its configuration role ID (e.g. \"head1\" or \"ai_lead\").\n\nThe match is exact and "
        "case-sensitive. Returns None when no role has that ID."),
    frame::method<&engine_resolve_role_id>(
        "resolve_role_id", kResolveRoleIdSig,
        "Resolve a D/T/R address or a configuration role ID to the canonical configuration role ID.\n\nThe "
        "identifier is tried first as a node address, then as a role ID. Returns None if neither succeeds."),
};

// One table for the type, joined from the rows each file holds.
PyMethodDef* engine_methods() {
  // Built once, on the first call, and kept for the life of the process: Python's method
  // descriptors point at these entries and do not copy them. Nothing may be added to the vector
  // afterwards, since a reallocation would leave those pointers dangling.
  static std::vector<PyMethodDef> table = [] {
    std::vector<PyMethodDef> rows;
    const auto append = [&](std::span<const PyMethodDef> part) { rows.insert(rows.end(), part.begin(), part.end()); };
    append(engine_decision_methods());
    append(engine_envelope_methods());
    append(engine_anchor_methods());
    append(kLookupMethods);
    // Python walks the table until it meets the terminating entry, so this must stay the last row.
    // The parts joined above carry none of their own.
    rows.push_back(frame::end_of_methods());
    return rows;
  }();
  return table.data();
}

// Slot lists are also ended by a zero entry. The constructor sits in tp_new, so the engine is
// complete as soon as the object exists.
PyType_Slot kEngineSlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(&frame::new_trampoline<&engine_new>)},
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&engine_repr>)},
    {0, nullptr},
};

}  // namespace

frame::ClassSpec VirnGovernanceEngineClass::spec() {
  // Static because the spec hands out a bare pointer, which must stay valid after this function
  // returns.
  static const char* const doc = frame::class_doc(
      "VirnGovernanceEngine", kNewSig,
      "Thread-safe VIRN governance engine.\n\nThe primary entry point for organisational governance: built from "
      "an organisation definition given as JSON text (the constructor reads no YAML), then used through its "
      "decision, query and mutation methods. Copies of the engine held by other objects share one governance "
      "state.\n\nExample:\n    engine = VirnGovernanceEngine('{\"org_id\":\"test\",\"name\":\"Test\","
      "\"departments\":[]}')\n    status = engine.get_vacancy_status()\n\nRaises:\n    ValueError: the JSON is "
      "invalid or the organisation fails to compile.");
  // The part of the name before the last dot becomes the type's __module__, so Python reports this
  // class under builtins.
  return {"builtins.VirnGovernanceEngine", doc, engine_methods(), nullptr, kEngineSlots};
}

}  // namespace quorvel::python::virn
