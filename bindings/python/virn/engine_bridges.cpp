// VirnGovernanceEngine's bridges and knowledge-sharing policies: creation,
// the request / approve / reject workflow, removal, the lists, the LCA of
// two roles, and the policies' JSON array. Every method is the EngineCall
// frame plus one engine call; the life-cycle rules are the engine's
// (governance/decision/bridges.hpp).
//
// A bridge or policy saved under an id already stored replaces it, whatever
// its state. get_ksps writes the policies with the records' JSON writer,
// without whitespace, in id order ("[]" for none).
#include <string>

#include "frame/class_helpers.hpp"
#include "virn/engine_call.hpp"
#include "virn/engine_methods.hpp"

namespace quorvel::python::virn {
namespace {

// The converter for calls whose success carries no value. engine_result invokes its converter with
// no arguments when T is void, so the methods that change the store can pass this function by
// name.
PyObject* none_result() { return frame::none(); }

// The engine files its bridge refusals (not found, not pending, authority,
// no common ancestor) with the refused actions; to Python they are
// governance failures, "governance: <reason>", as the other governance
// refusals read. Other errors keep their own display text.
template <class T, class Convert>
PyObject* bridge_result(Result<T, gov::VirnError>&& result, Convert convert) {
  // The refusal is sorted out before engine_result sees the value, because engine_result would
  // raise every error with its own display text. With a refused reason of "x", Python reads
  // "governance: x".
  if (!result) {
    // get<InvalidAction>() yields a null pointer when the error holds another alternative, and
    // control then falls through to raise_virn_error. The `template` keyword is needed because the
    // type of result.error() depends on T.
    if (const auto* refused = result.error().template get<gov::VirnError::InvalidAction>()) {
      frame::raise(PyExc_RuntimeError, "governance: " + refused->reason);
      return nullptr;
    }
    return raise_virn_error(result.error());
  }
  // Only successes arrive here. engine_result tests the result once more and handles both shapes
  // of success, convert() for void and convert(value) otherwise, so this template needs no branch
  // of its own.
  return engine_result(std::move(result), convert);
}

// The position of a parameter in its row is the index the method body reads: call.text(1, ...) in
// approve_bridge is "approver_address". Reordering a row therefore means changing the indices in
// its method. The last number of each Signature equals its parameter count, and the N of the
// method's EngineCall must have room for it.
constexpr frame::Param kBridgeJsonParams[] = {{"bridge_json"}};
constexpr frame::Signature kCreateBridgeSig{"VirnGovernanceEngine.create_bridge()", kBridgeJsonParams, 1};
constexpr frame::Param kBridgeParams[] = {{"bridge"}};
constexpr frame::Signature kRequestBridgeSig{"VirnGovernanceEngine.request_bridge()", kBridgeParams, 1};
constexpr frame::Param kApproveParams[] = {{"bridge_id"}, {"approver_address"}};
constexpr frame::Signature kApproveBridgeSig{"VirnGovernanceEngine.approve_bridge()", kApproveParams, 2};
constexpr frame::Param kRejectParams[] = {{"bridge_id"}, {"rejector_address"}, {"reason"}};
constexpr frame::Signature kRejectBridgeSig{"VirnGovernanceEngine.reject_bridge()", kRejectParams, 3};
constexpr frame::Param kBridgeIdParams[] = {{"bridge_id"}};
constexpr frame::Signature kRemoveBridgeSig{"VirnGovernanceEngine.remove_bridge()", kBridgeIdParams, 1};
constexpr frame::Param kLcaParams[] = {{"role_a"}, {"role_b"}};
constexpr frame::Signature kLcaSig{"VirnGovernanceEngine.compute_bridge_lca()", kLcaParams, 2};
constexpr frame::Signature kListBridgesSig{"VirnGovernanceEngine.list_bridges()", {}, 0};
constexpr frame::Signature kOverdueSig{"VirnGovernanceEngine.overdue_bridges()", {}, 0};
constexpr frame::Param kKspJsonParams[] = {{"ksp_json"}};
constexpr frame::Signature kCreateKspSig{"VirnGovernanceEngine.create_ksp()", kKspJsonParams, 1};
constexpr frame::Signature kGetKspsSig{"VirnGovernanceEngine.get_ksps()", {}, 0};

// One record of JSON, refused as "<prefix><reader's text>".
template <class Record>
bool read_record(std::string_view text, const char* prefix, Record& out) {
  // The prefix tells the caller which kind of record was refused. A create_ksp failure reads
  // "invalid KSP JSON: " followed by the reader's own text, and a create_bridge failure starts
  // with "invalid bridge JSON: ".
  auto record = gov::from_json<Record>(text);
  if (!record) {
    frame::raise(PyExc_ValueError, std::string(prefix) + record.error().to_string());
    return false;
  }
  // `out` is written only after a successful parse, so a false return leaves the caller's record
  // as it was, with the Python exception already set.
  out = std::move(*record);
  return true;
}

// Shared by list_bridges and overdue_bridges. It takes the vector by rvalue, as engine_result
// hands it over, so the records can be moved into the new Python objects instead of being copied a
// second time.
PyObject* bridge_list(std::vector<gov::VirnBridge>&& bridges) {
  return frame::list_of_new<PyVirnBridge>(std::move(bridges));
}

// Malformed JSON is a ValueError raised before the engine is reached. A well-formed record that
// the engine will not accept comes back as a failed Result and becomes a RuntimeError in
// bridge_result.
PyObject* engine_create_bridge(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  EngineCall<1> call;
  std::string_view text;
  gov::VirnBridge bridge;
  // The order of the chain matters: begin() fills the argument slots that text() reads, and text()
  // supplies the view that read_record parses. The first failing step ends the chain with its
  // exception set, so nothing is stored for a bad argument.
  if (!call.begin(kCreateBridgeSig, self, args, nargs, kwnames) || !call.text(0, text) ||
      !read_record(text, "invalid bridge JSON: ", bridge)) {
    return nullptr;
  }
  return bridge_result(call.engine().create_bridge(std::move(bridge)), none_result);
}

// The bridge's record is copied: the Python object keeps its own status.
PyObject* engine_request_bridge(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  EngineCall<1> call;
  // Keeps the VirnBridge argument borrowed while bridge->value is in use. It has to live as long
  // as the `bridge` pointer, so it is declared at method scope, not around the extract call.
  frame::SharedBorrow bridge_borrow;
  if (!call.begin(kRequestBridgeSig, self, args, nargs, kwnames)) return nullptr;
  // A null return means the exception is already set. call.name(0) supplies the parameter's name
  // for that message.
  auto* bridge = PyVirnBridge::extract(call[0], call.name(0), bridge_borrow);
  if (bridge == nullptr) return nullptr;
  // The success value is the stored bridge's id. Python needs it for the later approve_bridge or
  // reject_bridge call, since the object passed in is not updated.
  return bridge_result(call.engine().request_bridge(bridge->value),
                       [](std::string&& id) { return frame::str(id); });
}

// Neither text goes through the address shape check. A malformed approver address is left for the
// engine to judge and is not reported here as a ValueError.
PyObject* engine_approve_bridge(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  EngineCall<2> call;
  std::string_view id, approver;
  if (!call.begin(kApproveBridgeSig, self, args, nargs, kwnames) || !call.text(0, id) || !call.text(1, approver)) {
    return nullptr;
  }
  // The views point into the Python strings, which the caller keeps alive for the length of this
  // call. Both are handed on without a copy.
  return bridge_result(call.engine().approve_bridge(id, approver), none_result);
}

PyObject* engine_reject_bridge(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  EngineCall<3> call;
  std::string_view id, rejector, reason;
  // The three texts are read in signature order, so when several are of the wrong type the error
  // names the first of them. The reason is checked only for being a str: an empty one still goes
  // to the engine.
  if (!call.begin(kRejectBridgeSig, self, args, nargs, kwnames) || !call.text(0, id) || !call.text(1, rejector) ||
      !call.text(2, reason)) {
    return nullptr;
  }
  return bridge_result(call.engine().reject_bridge(id, rejector, reason), none_result);
}

PyObject* engine_remove_bridge(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  EngineCall<1> call;
  std::string_view id;
  if (!call.begin(kRemoveBridgeSig, self, args, nargs, kwnames) || !call.text(0, id)) return nullptr;
  // Uses engine_result, not bridge_result, so an error raised here keeps its own display text and
  // gets no "governance: " prefix from this file. The id is copied into a string of its own for
  // the call.
  return engine_result(call.engine().remove_bridge(std::string(id)), none_result);
}

PyObject* engine_compute_bridge_lca(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  EngineCall<2> call;
  std::string_view a, b;
  if (!call.begin(kLcaSig, self, args, nargs, kwnames) || !call.text(0, a) || !call.text(1, b)) return nullptr;
  // Roles without a common ancestor are one of the refusals that bridge_result rewrites, so that
  // case raises a RuntimeError and does not return None. On success the address is moved into a
  // new VirnAddress.
  return bridge_result(call.engine().compute_bridge_lca(a, b),
                       [](gov::Address&& lca) { return PyVirnAddress::create(std::move(lca)); });
}

PyObject* engine_list_bridges(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  EngineCall<0> call;
  if (!call.begin(kListBridgesSig, self, args, nargs, kwnames)) return nullptr;
  // A failed query raises, so an empty list means that there are no bridges and cannot be mistaken
  // for a store error.
  return engine_result(call.engine().list_bridges(), bridge_list);
}

PyObject* engine_overdue_bridges(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  EngineCall<0> call;
  if (!call.begin(kOverdueSig, self, args, nargs, kwnames)) return nullptr;
  // The same converter as list_bridges, so both methods give a list of VirnBridge objects. The
  // choice of overdue bridges is made wholly by the engine.
  return engine_result(call.engine().overdue_bridges(), bridge_list);
}

PyObject* engine_create_ksp(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  EngineCall<1> call;
  std::string_view text;
  gov::KnowledgeSharePolicy policy;
  if (!call.begin(kCreateKspSig, self, args, nargs, kwnames) || !call.text(0, text) ||
      !read_record(text, "invalid KSP JSON: ", policy)) {
    return nullptr;
  }
  // Policy errors go through engine_result and keep the engine's wording. The "governance: "
  // rewriting applies only to the calls that use bridge_result.
  return engine_result(call.engine().create_ksp(std::move(policy)), none_result);
}

PyObject* engine_get_ksps(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  EngineCall<0> call;
  if (!call.begin(kGetKspsSig, self, args, nargs, kwnames)) return nullptr;
  // The return type is spelled out because the lambda returns both nullptr and a PyObject*, from
  // which the compiler could not deduce one type.
  return engine_result(call.engine().list_ksps(), [](std::vector<gov::KnowledgeSharePolicy>&& policies) -> PyObject* {
    std::string out;
    // Only a starting capacity. The string grows as needed, so longer arrays are not cut off.
    out.reserve(128);
    out += '[';
    for (std::size_t i = 0; i < policies.size(); ++i) {
      auto json = gov::to_json(policies[i]);
      if (!json) {
        // One policy that cannot be written fails the whole call. The text built so far is
        // dropped, so the caller never receives a partial array.
        frame::raise(PyExc_RuntimeError, "failed to serialize ksps: " + json.error().to_string());
        return nullptr;
      }
      // The comma goes before each element except the first, which leaves none trailing: one
      // policy gives [a], two give [a,b].
      if (i != 0) out += ',';
      out += *json;
    }
    out += ']';
    return frame::str(out);
  });
}

// The name that Python sees is the string in the row, while the Signature carries its own copy of
// the name. Renaming a method means changing both. The array ends without a terminating entry.
const PyMethodDef kBridgeMethods[] = {
    frame::method<&engine_create_bridge>(
        "create_bridge", kCreateBridgeSig,
        "Create a cross-boundary bridge from one bridge record in JSON.\n\nAll three bridge types (Standing, "
        "Scoped, AdHoc) are role-pairwise: exactly one role_a_address and one role_b_address. A multi-party "
        "scoped collaboration is modelled as the pairwise bridges between every pair of its members. Only an "
        "Approved bridge is accepted; use request_bridge() for one that needs approval. A bridge under an id "
        "already stored replaces it.\n\nRaises:\n    ValueError: the JSON is invalid.\n    RuntimeError: the "
        "bridge is not Approved, an endpoint is not a role of the organisation, or the store fails."),
    frame::method<&engine_request_bridge>(
        "request_bridge", kRequestBridgeSig,
        "Store a copy of the bridge as Pending, with its lowest common ancestor (LCA) computed, and return its "
        "id.\n\nA Pending bridge is not usable for access checks until it is approved. The VirnBridge object "
        "itself is not changed. A bridge under an id already stored replaces it.\n\nRaises:\n    RuntimeError: "
        "an endpoint is not a role, the endpoints have no common ancestor, or the store fails."),
    frame::method<&engine_approve_bridge>(
        "approve_bridge", kApproveBridgeSig,
        "Approve a Pending bridge.\n\nThe approver must be at or above the bridge's LCA; a vacant approver "
        "needs an active acting designation.\n\nRaises:\n    RuntimeError: the bridge is unknown or not "
        "Pending, or the approver lacks the authority."),
    frame::method<&engine_reject_bridge>(
        "reject_bridge", kRejectBridgeSig,
        "Reject a Pending bridge with a reason.\n\nThe rejector must be at or above the bridge's LCA; a vacant "
        "rejector needs an active acting designation.\n\nRaises:\n    RuntimeError: the bridge is unknown or "
        "not Pending, or the rejector lacks the authority."),
    frame::method<&engine_remove_bridge>(
        "remove_bridge", kRemoveBridgeSig,
        "Remove a bridge by id; an unknown id is not an error.\n\nRaises:\n    RuntimeError: the store fails."),
    frame::method<&engine_compute_bridge_lca>(
        "compute_bridge_lca", kLcaSig,
        "The lowest common ancestor of two roles, as a VirnAddress.\n\nRaises:\n    RuntimeError: a role does "
        "not exist, or the roles have no common ancestor (cross-department bridges require root admin "
        "authorization)."),
    frame::method<&engine_list_bridges>("list_bridges", kListBridgesSig,
                                        "Every stored bridge, in id order, as new VirnBridge objects."),
    frame::method<&engine_overdue_bridges>(
        "overdue_bridges", kOverdueSig,
        "The active bridges whose next review is overdue, in id order.\n\nThe approval status is not "
        "consulted; a bridge without next_review_at is never overdue."),
    frame::method<&engine_create_ksp>(
        "create_ksp", kCreateKspSig,
        "Create a knowledge-sharing policy from one policy in JSON.\n\nA policy under an id already stored "
        "replaces it.\n\nRaises:\n    ValueError: the JSON is invalid.\n    RuntimeError: no role lies under "
        "the source or the target unit, or the store fails."),
    frame::method<&engine_get_ksps>(
        "get_ksps", kGetKspsSig,
        "Every knowledge-sharing policy, inactive and expired ones included, as a JSON array text.\n\nThe "
        "read-side companion of create_ksp: each element has the shape create_ksp accepts."),
};

}  // namespace

std::span<const PyMethodDef> engine_bridge_methods() { return kBridgeMethods; }

}  // namespace quorvel::python::virn
