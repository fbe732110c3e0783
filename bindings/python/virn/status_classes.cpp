// VirnBridgeApprovalStatus, VirnDimensionName and VirnApprovalState.
#include <array>
#include <string>
#include <variant>

#include "frame/class_helpers.hpp"
#include "frame/method_call.hpp"
#include "virn/virn_classes.hpp"

namespace quorvel::python::virn {

// Sits outside the unnamed namespace because held_repr in review_classes.cpp calls it as well.
// Whatever is neither Pending nor Approved reads as "rejected", so a new alternative needs its own
// test here. The results are string literals, which callers may keep without copying.
const char* approval_state_name(const gov::ApprovalState& s) noexcept {
  if (std::holds_alternative<gov::ApprovalState::Pending>(s.state)) return "pending";
  if (std::holds_alternative<gov::ApprovalState::Approved>(s.state)) return "approved";
  return "rejected";
}

namespace {

using frame::read_shared;
using frame::str;

// ---------------------------------------------------------------------------
// VirnBridgeApprovalStatus

using Approval = gov::BridgeApprovalStatus;

// Gives the bare word without the reason. Rejected leaves the switch by break and takes the last
// return, so there is a value on each path and no default label to hide a missing enumerator.
std::string approval_name(const Approval& s) {
  switch (s.kind) {
    case Approval::Kind::Pending: return "pending";
    case Approval::Kind::Approved: return "approved";
    case Approval::Kind::Rejected: break;
  }
  return "rejected";
}
// Only a rejection carries a reason: Approval::rejected("too broad") gives "rejected: too broad",
// while a pending status gives just "pending". An empty reason still keeps the separator, giving
// "rejected: ".
std::string approval_text(const Approval& s) {
  return s.kind == Approval::Kind::Rejected ? "rejected: " + s.reason : approval_name(s);
}

// These signatures are namespace-scope constants and not locals because some are passed to
// templates by reference, which requires an object of static storage duration.
constexpr frame::Signature kApprovalPendingSig{"VirnBridgeApprovalStatus.pending()", {}, 0};
constexpr frame::Signature kApprovalApprovedSig{"VirnBridgeApprovalStatus.approved()", {}, 0};
constexpr frame::Param kReasonParams[] = {{"reason"}};
constexpr frame::Signature kApprovalRejectedSig{"VirnBridgeApprovalStatus.rejected()", kReasonParams, 1};
constexpr frame::Signature kIsPendingSig{"VirnBridgeApprovalStatus.is_pending()", {}, 0};
constexpr frame::Signature kIsApprovedSig{"VirnBridgeApprovalStatus.is_approved()", {}, 0};
constexpr frame::Signature kIsRejectedSig{"VirnBridgeApprovalStatus.is_rejected()", {}, 0};

// A static method, so the first argument is left unnamed and unused. The empty argument list is
// still parsed, which is what makes pending(1) an error instead of being ignored.
PyObject* approval_pending(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<> a;
  if (!a.parse(kApprovalPendingSig, args, nargs, kwnames)) return nullptr;
  return PyVirnBridgeApprovalStatus::create(Approval::pending());
}
PyObject* approval_approved(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<> a;
  if (!a.parse(kApprovalApprovedSig, args, nargs, kwnames)) return nullptr;
  return PyVirnBridgeApprovalStatus::create(Approval::approved());
}
// The reason is required to be text but is not otherwise checked; "" is accepted and stays
// distinct from None when it is read back.
PyObject* approval_rejected(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<1> a;
  std::string_view reason;
  if (!a.parse(kApprovalRejectedSig, args, nargs, kwnames) || !frame::arg_str(a[0], a.name(0), reason)) {
    return nullptr;
  }
  // `reason` is only a view of the argument's text, so it is copied into a string that the new
  // status can own after the call returns.
  return PyVirnBridgeApprovalStatus::create(Approval::rejected(std::string(reason)));
}

// One body for the three is_ methods. The signature and the kind are separate template arguments
// that nothing ties together, so each row of the method table must pair them correctly: a wrong
// pair would compile and report errors under another method's name.
template <const frame::Signature& Sig, Approval::Kind K>
PyObject* approval_is(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyVirnBridgeApprovalStatus> call;
  if (!call.begin(Sig, self, args, nargs, kwnames)) return nullptr;
  return frame::boolean(call.value().kind == K);
}

// Leaves the reason out, unlike str(): for a rejection "too broad", `name` is "rejected" and str()
// is "rejected: too broad". Code that branches on the status should use `name`.
PyObject* approval_name_attr(PyObject* self) {
  return read_shared<PyVirnBridgeApprovalStatus>(self, [](const Approval& s) { return str(approval_name(s)); });
}
// The kind decides, not the text: a rejection with an empty reason gives "", and the other two
// kinds give None. A caller must therefore test `is None` rather than truth to learn whether there
// was a rejection.
PyObject* approval_reason(PyObject* self) {
  return read_shared<PyVirnBridgeApprovalStatus>(
      self, [](const Approval& s) { return s.kind == Approval::Kind::Rejected ? str(s.reason) : frame::none(); });
}
PyObject* approval_str(PyObject* self) {
  return read_shared<PyVirnBridgeApprovalStatus>(self, [](const Approval& s) { return str(approval_text(s)); });
}
// Quotes the same text as str(), for example VirnBridgeApprovalStatus('rejected: too broad'). That
// is not a call that would rebuild the status; the static methods do that.
PyObject* approval_repr(PyObject* self) {
  return read_shared<PyVirnBridgeApprovalStatus>(
      self, [](const Approval& s) { return str("VirnBridgeApprovalStatus('" + approval_text(s) + "')"); });
}

PyMethodDef kApprovalMethods[] = {
    frame::static_method<&approval_pending>("pending", kApprovalPendingSig, "The pending status."),
    frame::static_method<&approval_approved>("approved", kApprovalApprovedSig, "The approved status."),
    frame::static_method<&approval_rejected>("rejected", kApprovalRejectedSig,
                                             "The rejected status with its reason (any text, empty allowed)."),
    frame::method<&approval_is<kIsPendingSig, Approval::Kind::Pending>>("is_pending", kIsPendingSig,
                                                                        "Whether the status is pending."),
    frame::method<&approval_is<kIsApprovedSig, Approval::Kind::Approved>>("is_approved", kIsApprovedSig,
                                                                          "Whether the status is approved."),
    frame::method<&approval_is<kIsRejectedSig, Approval::Kind::Rejected>>("is_rejected", kIsRejectedSig,
                                                                          "Whether the status is rejected."),
    frame::end_of_methods(),
};
PyGetSetDef kApprovalGetSets[] = {
    frame::getter<&approval_name_attr>("name", "\"pending\", \"approved\" or \"rejected\"."),
    frame::getter<&approval_reason>("reason", "The rejection reason, or None unless rejected."),
    frame::end_of_getsets(),
};
// Statuses compare by value, so two separate pending() results can be equal. Hashing is turned off
// alongside: hash() raises TypeError, and a status cannot be a dict key or a set member.
PyType_Slot kApprovalSlots[] = {
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&approval_repr>)},
    {Py_tp_str, reinterpret_cast<void*>(&frame::unary_trampoline<&approval_str>)},
    {Py_tp_richcompare, reinterpret_cast<void*>(&frame::value_richcompare<PyVirnBridgeApprovalStatus>)},
    {Py_tp_hash, reinterpret_cast<void*>(&PyObject_HashNotImplemented)},
    {0, nullptr},
};

// ---------------------------------------------------------------------------
// VirnDimensionName

using Dimension = ovex::records::ConstraintDimension;
// This order is what all() returns and the order from_str searches. The size is deduced, so an
// added dimension reaches both by itself, but its static method and the words in from_str's error
// message must be added by hand.
constexpr std::array kDimensions{Dimension::Financial, Dimension::Operational, Dimension::Temporal,
                                 Dimension::DataAccess, Dimension::Communication};

constexpr frame::Signature kFinancialSig{"VirnDimensionName.financial()", {}, 0};
constexpr frame::Signature kOperationalSig{"VirnDimensionName.operational()", {}, 0};
constexpr frame::Signature kTemporalSig{"VirnDimensionName.temporal()", {}, 0};
constexpr frame::Signature kDataAccessSig{"VirnDimensionName.data_access()", {}, 0};
constexpr frame::Signature kCommunicationSig{"VirnDimensionName.communication()", {}, 0};
constexpr frame::Signature kAllSig{"VirnDimensionName.all()", {}, 0};
constexpr frame::Param kStrParams[] = {{"s"}};
constexpr frame::Signature kDimensionFromStrSig{"VirnDimensionName.from_str()", kStrParams, 1};

// Makes the five factories from one body, with the dimension fixed at compile time. As with
// approval_is, signature and dimension are paired only in the method table.
template <const frame::Signature& Sig, Dimension D>
PyObject* dimension_make(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<> a;
  if (!a.parse(Sig, args, nargs, kwnames)) return nullptr;
  return PyVirnDimensionName::create(D);
}

// Builds a list from the constant array, so a caller may change the list it gets without affecting
// kDimensions.
PyObject* dimension_all(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<> a;
  if (!a.parse(kAllSig, args, nargs, kwnames)) return nullptr;
  return frame::list_of_new<PyVirnDimensionName>(kDimensions);
}

// Exact: no case folding or trimming.
PyObject* dimension_from_str(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  // The view borrows the argument's text, which is enough here because it is only compared and
  // copied into the error message, never stored.
  frame::Args<1> a;
  std::string_view text;
  if (!a.parse(kDimensionFromStrSig, args, nargs, kwnames) || !frame::arg_str(a[0], a.name(0), text)) {
    return nullptr;
  }
  // Compares with the same words that str() returns, so from_str(str(d)) gives the dimension back.
  // "data_access" matches at the fourth entry; "Data_Access" matches none and falls through to the
  // error.
  for (const Dimension d : kDimensions) {
    if (ovex::records::word(d) == text) return PyVirnDimensionName::create(d);
  }
  // The accepted words are spelled out in this message and not taken from kDimensions.
  frame::raise(PyExc_ValueError,
               "unknown dimension name: '" + std::string(text) +
                   "' (expected one of: financial, operational, temporal, data_access, communication)");
  return nullptr;
}

PyObject* dimension_str(PyObject* self) {
  return read_shared<PyVirnDimensionName>(self, [](Dimension d) { return str(ovex::records::word(d)); });
}
// Dimension::DataAccess gives VirnDimensionName('data_access'), with the word that from_str
// accepts between the quotes.
PyObject* dimension_repr(PyObject* self) {
  return read_shared<PyVirnDimensionName>(
      self, [](Dimension d) { return str("VirnDimensionName('" + std::string(ovex::records::word(d)) + "')"); });
}

PyMethodDef kDimensionMethods[] = {
    frame::static_method<&dimension_make<kFinancialSig, Dimension::Financial>>("financial", kFinancialSig,
                                                                               "The financial dimension."),
    frame::static_method<&dimension_make<kOperationalSig, Dimension::Operational>>("operational", kOperationalSig,
                                                                                   "The operational dimension."),
    frame::static_method<&dimension_make<kTemporalSig, Dimension::Temporal>>("temporal", kTemporalSig,
                                                                             "The temporal dimension."),
    frame::static_method<&dimension_make<kDataAccessSig, Dimension::DataAccess>>("data_access", kDataAccessSig,
                                                                                 "The data access dimension."),
    frame::static_method<&dimension_make<kCommunicationSig, Dimension::Communication>>(
        "communication", kCommunicationSig, "The communication dimension."),
    frame::static_method<&dimension_all>("all", kAllSig, "The five dimensions in canonical order."),
    frame::static_method<&dimension_from_str>(
        "from_str", kDimensionFromStrSig,
        "Parse a dimension name exactly: \"financial\", \"operational\", \"temporal\", \"data_access\" or "
        "\"communication\".\n\nRaises:\n    ValueError: any other text (\"Financial\" included)."),
    frame::end_of_methods(),
};
// Equality is by value, so financial() == financial() holds although the objects may differ.
// Hashing is refused with TypeError, so use str(d) where a dict key is needed.
PyType_Slot kDimensionSlots[] = {
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&dimension_repr>)},
    {Py_tp_str, reinterpret_cast<void*>(&frame::unary_trampoline<&dimension_str>)},
    {Py_tp_richcompare, reinterpret_cast<void*>(&frame::value_richcompare<PyVirnDimensionName>)},
    {Py_tp_hash, reinterpret_cast<void*>(&PyObject_HashNotImplemented)},
    {0, nullptr},
};

// ---------------------------------------------------------------------------
// VirnApprovalState

using State = gov::ApprovalState;

const char* state_name(const State& s) { return approval_state_name(s); }

constexpr frame::Signature kStatePendingSig{"VirnApprovalState.pending()", {}, 0};

// The only state Python code can make through this class's methods. Approved and rejected states
// reach Python through create() from C++, as when held_state wraps the state of a held action.
PyObject* state_pending(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<> a;
  if (!a.parse(kStatePendingSig, args, nargs, kwnames)) return nullptr;
  // The inner braces choose the variant's alternative and the outer ones build the state around
  // it.
  return PyVirnApprovalState::create(State{State::Pending{}});
}

// Answers by which alternative the variant holds, and is used as a getter: a state is asked with
// `state.is_pending`, but a bridge status with `status.is_pending()`. Without the parentheses the
// latter yields a bound method, which is true whatever the status.
template <class Alternative>
PyObject* state_is(PyObject* self) {
  return read_shared<PyVirnApprovalState>(
      self, [](const State& s) { return frame::boolean(std::holds_alternative<Alternative>(s.state)); });
}
// Also serves as str(), so both give the bare word. What an approval or rejection carries besides
// its kind is not shown through this class.
PyObject* state_name_attr(PyObject* self) {
  return read_shared<PyVirnApprovalState>(self, [](const State& s) { return str(state_name(s)); });
}
PyObject* state_repr(PyObject* self) {
  return read_shared<PyVirnApprovalState>(
      self, [](const State& s) { return str("VirnApprovalState('" + std::string(state_name(s)) + "')"); });
}

PyMethodDef kStateMethods[] = {
    frame::static_method<&state_pending>("pending", kStatePendingSig, "The pending state."),
    frame::end_of_methods(),
};
PyGetSetDef kStateGetSets[] = {
    frame::getter<&state_is<State::Pending>>("is_pending", "Whether the action awaits review."),
    frame::getter<&state_is<State::Approved>>("is_approved", "Whether the action was approved."),
    frame::getter<&state_is<State::Rejected>>("is_rejected", "Whether the action was rejected."),
    frame::getter<&state_name_attr>("name", "\"pending\", \"approved\" or \"rejected\"."),
    frame::end_of_getsets(),
};
// Neither comparison nor hashing is defined here, unlike the two classes above, so two pending
// states are not equal to each other; compare `name` or the is_ attributes.
PyType_Slot kStateSlots[] = {
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&state_repr>)},
    {Py_tp_str, reinterpret_cast<void*>(&frame::unary_trampoline<&state_name_attr>)},
    {0, nullptr},
};

}  // namespace

// Has no constructor slot and so no signature in its text; the static methods pending(),
// approved() and rejected() take that place.
frame::ClassSpec VirnBridgeApprovalStatusClass::spec() {
  return {"builtins.VirnBridgeApprovalStatus",
          "Approval status of a bridge: Pending, Approved or Rejected.\n\nBridges can be created Pending through "
          "`request_bridge()` and need explicit approval from a role at or above the lowest common ancestor.",
          kApprovalMethods, kApprovalGetSets, kApprovalSlots};
}

// The getter table is nullptr: a dimension has no attributes of its own, and its word is read
// through str().
frame::ClassSpec VirnDimensionNameClass::spec() {
  return {"builtins.VirnDimensionName",
          "One of the five constraint dimension names: Financial, Operational, Temporal, DataAccess, "
          "Communication.\n\nExample:\n    assert str(VirnDimensionName.financial()) == \"financial\"",
          kDimensionMethods, nullptr, kDimensionSlots};
}

// Offers both tables, with pending() as the sole method and the questions about the state as
// getters.
frame::ClassSpec VirnApprovalStateClass::spec() {
  return {"builtins.VirnApprovalState", "Lifecycle state of a held action: Pending, Approved, or Rejected.",
          kStateMethods, kStateGetSets, kStateSlots};
}

}  // namespace quorvel::python::virn
