// VirnGovernanceEngine's audit-anchor chain: appending, reading and
// verifying it, and the per-level verdicts of one action.
//
// The chain links nothing on append: record_audit_anchor ignores the hash it
// is given (the engine computes it) and checks no link, so the caller sets
// previous_hash itself (the genesis sentinel of 64 zeros first, then
// last_audit_anchor_hash); only verify_audit_chain finds a wrong link, and
// it reports it in its result rather than raising. Two callers that read the
// same tip and both append make the second a previous_hash mismatch. Reads
// see the chain before or after a concurrent append, never halfway.
#include <string>

#include "frame/class_helpers.hpp"
#include "ovex/audit_anchor_class.hpp"
#include "virn/engine_call.hpp"
#include "virn/engine_methods.hpp"
#include "virn/value_args.hpp"

namespace quorvel::python::virn {
namespace {

constexpr frame::Param kAnchorParams[] = {{"anchor"}};
constexpr frame::Signature kRecordSig{"VirnGovernanceEngine.record_audit_anchor()", kAnchorParams, 1};
constexpr frame::Signature kVerifyChainSig{"VirnGovernanceEngine.verify_audit_chain()", {}, 0};
constexpr frame::Signature kIterSig{"VirnGovernanceEngine.iter_audit_anchors()", {}, 0};
constexpr frame::Signature kLastHashSig{"VirnGovernanceEngine.last_audit_anchor_hash()", {}, 0};
constexpr frame::Signature kCountSig{"VirnGovernanceEngine.audit_anchor_count()", {}, 0};
// context and resource are optional; the order gives the indexes 0 to 3 used in
// engine_verify_action_chain.
constexpr frame::Param kVerifyActionChainParams[] = {
    {"role_address"}, {"action"}, {"context", false}, {"resource", false}};
constexpr frame::Signature kVerifyActionChainSig{"VirnGovernanceEngine.verify_action_chain()",
                                                 kVerifyActionChainParams, 4};

PyObject* engine_record_audit_anchor(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  EngineCall<1> call;
  if (!call.begin(kRecordSig, self, args, nargs, kwnames)) return nullptr;
  gov::AnchorInput input;
  {
    // The inner block ends the borrow of the Python anchor before the engine is changed, so the
    // append works on a copy and holds nothing of the caller's object.
    frame::SharedBorrow borrow;
    auto* anchor = PyAuditAnchor::extract(call[0], call.name(0), borrow);
    if (anchor == nullptr) return nullptr;
    // Only the input part is copied. The hash carried by the anchor stays behind, which is how it
    // comes to have no effect.
    input = anchor->value.input;
  }
  // Copied before the input is moved away below: the refusal message needs the identifier after
  // the move, when input can no longer be relied on to hold it.
  const std::string anchor_id = input.anchor_id;
  // The one place in this group that asks for the engine in order to change it; the other methods
  // use engine().
  auto recorded = call.engine_to_change().record_audit_anchor(std::move(input));
  if (!recorded) {
    // The refusal names the anchor it refused, not the engine's call site.
    const auto& error = recorded.error();
    // This kind of error is worded here, so that the message can combine the anchor's identifier
    // with the kind of value found. Other kinds keep the text they bring along.
    if (const auto* shape = error.get<ovex::ledger::AnchorInputErrorKinds::MetadataNotObject>()) {
      frame::raise(PyExc_ValueError,
                   "vector " + anchor_id + ": metadata must be null or a JSON object, found " + shape->kind);
    } else {
      frame::raise(PyExc_ValueError, error.message());
    }
    return nullptr;
  }
  // A new Python object made from the anchor as recorded; the one passed in is not updated. The
  // hash to use as the next previous_hash is therefore on the returned object, not on the
  // argument.
  return PyAuditAnchor::create(std::move(*recorded));
}

PyObject* engine_verify_audit_chain(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  EngineCall<> call;
  if (!call.begin(kVerifyChainSig, self, args, nargs, kwnames)) return nullptr;
  // The outcome is wrapped without being looked at, so a broken chain comes back as an ordinary
  // return value. A caller that ignores the result will not notice the break.
  return PyVirnChainVerificationResult::create(call.engine().verify_audit_chain());
}

PyObject* engine_iter_audit_anchors(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  EngineCall<> call;
  if (!call.begin(kIterSig, self, args, nargs, kwnames)) return nullptr;
  // Despite the name this gives a list, not an iterator: it can be indexed and walked again, but
  // each call builds an object for every anchor in the chain.
  return frame::list_of_new<PyAuditAnchor>(call.engine().iter_audit_anchors());
}

PyObject* engine_last_audit_anchor_hash(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  EngineCall<> call;
  if (!call.begin(kLastHashSig, self, args, nargs, kwnames)) return nullptr;
  // An empty chain gives None, not the genesis sentinel. Code that passes this value straight on
  // as previous_hash must supply the 64 zeros itself for the first anchor.
  return frame::optional_str(call.engine().last_audit_anchor_hash());
}

PyObject* engine_audit_anchor_count(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  EngineCall<> call;
  if (!call.begin(kCountSig, self, args, nargs, kwnames)) return nullptr;
  return PyLong_FromSize_t(call.engine().audit_anchor_count());
}

PyObject* engine_verify_action_chain(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  EngineCall<4> call;
  std::string_view role, action;
  // Stays default-constructed when no context is given, since the conversion below is then
  // skipped; the engine is handed a context in either case.
  gov::Context context;
  std::optional<std::string_view> resource;
  if (!call.begin(kVerifyActionChainSig, self, args, nargs, kwnames) || !call.text(0, role) ||
      !call.text(1, action) || (frame::given(call[2]) && !arg_context(call[2], call.name(2), context)) ||
      !call.optional_text(3, resource)) {
    return nullptr;
  }
  // The callback deals only with the successful case, turning the verdicts into a Python list in
  // the order the engine gave them; a failure is left to engine_result.
  return engine_result(call.engine().verify_action_chain(role, action, context, resource),
                       [](std::vector<gov::GovernanceVerdict>&& verdicts) {
                         // The callback receives the vector as an rvalue and moves it on, so the
                         // verdicts need not be copied on their way into Python objects.
                         return frame::list_of_new<PyVirnGovernanceVerdict>(std::move(verdicts));
                       });
}

}  // namespace

std::span<const PyMethodDef> engine_anchor_methods() {
  // Must be static, because the returned span only points at the array and would dangle if it were
  // an ordinary local. The span carries its own length, so there is no end_of_methods entry here
  // as in the tables of the other classes; code that builds a CPython method table from it has to
  // add the terminator.
  static const PyMethodDef kMethods[] = {
      frame::method<&engine_record_audit_anchor>(
          "record_audit_anchor", kRecordSig,
          "Append a canonical audit anchor to the engine's chain and return it as recorded.\n\nA convenience for "
          "bootstrap paths. The anchor's own hash is ignored: the engine recomputes it from the canonical "
          "input. No link is checked and nothing is renumbered: the caller is responsible for previous_hash "
          "(64 zeros for the first anchor, last_audit_anchor_hash() for every later one) and sequence, and "
          "verify_audit_chain reports a wrong link.\n\nRaises:\n    TypeError: `anchor` is not an "
          "AuditAnchor.\n    ValueError: the metadata is neither null nor a JSON object (\"vector <anchor_id>: "
          "metadata must be null or a JSON object, found <kind>\"); nothing is appended."),
      frame::method<&engine_verify_audit_chain>(
          "verify_audit_chain", kVerifyChainSig,
          "Verify the whole chain: every hash recomputed, every previous_hash compared with the hash before it "
          "(the first with 64 zeros). Never raises on a break: the result says where and why, and an empty "
          "chain is not_determined (falsy), not verified."),
      frame::method<&engine_iter_audit_anchors>(
          "iter_audit_anchors", kIterSig,
          "Copies of the chain's anchors in append order: an eager snapshot, so a concurrent append lands "
          "wholly before or wholly after it."),
      frame::method<&engine_last_audit_anchor_hash>(
          "last_audit_anchor_hash", kLastHashSig,
          "The hash of the last anchor (64 lowercase hex digits), the previous_hash of the next; None for an "
          "empty chain."),
      frame::method<&engine_audit_anchor_count>("audit_anchor_count", kCountSig,
                                                "The number of anchors in the chain."),
      frame::method<&engine_verify_action_chain>(
          "verify_action_chain", kVerifyActionChainSig,
          "Verify an action at every role level from the shallowest ancestor down to the role itself, one "
          "verdict per level in that order. Every level is checked even after one blocks, for a complete audit "
          "trail. Arguments as verify_action.\n\nRaises:\n    RuntimeError: the action text is unusable "
          "(\"action refused: ...\") or the engine fails."),
  };
  return kMethods;
}

}  // namespace quorvel::python::virn
