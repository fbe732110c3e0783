// SuspensionReason and SuspensionRecord: why a plan stopped and its
// frontier then, as immutable values with their JSON forms.
#include <string>
#include <utility>

#include "convert/convert.hpp"
#include "core/value/json_record.hpp"
#include "frame/class_helpers.hpp"
#include "frame/method_call.hpp"
#include "l3/plan_value_classes.hpp"
#include "tamrix/l3/plan_json.hpp"

namespace quorvel::python {
namespace {

using tamrix::l3::SuspensionReason;
using tamrix::l3::SuspensionRecord;
using Kind = SuspensionReason::Kind;

SuspensionReason of(Kind kind) {
  SuspensionReason r;
  r.kind = kind;
  return r;
}

constexpr frame::Param kGateParams[] = {{"held_node"}, {"reason"}};
constexpr frame::Signature kGateSig{"SuspensionReason.human_approval_gate()", kGateParams, 2};
constexpr frame::Param kBreakerParams[] = {{"breaker_id"}, {"triggering_node"}};
constexpr frame::Signature kBreakerSig{"SuspensionReason.circuit_breaker_tripped()", kBreakerParams, 2};
constexpr frame::Param kBudgetParams[] = {{"dimension"}, {"usage_pct"}, {"triggering_node"}};
constexpr frame::Signature kBudgetSig{"SuspensionReason.budget_exceeded()", kBudgetParams, 3};
constexpr frame::Param kCancelParams[] = {{"reason"}, {"resume_hint"}};
constexpr frame::Signature kCancelSig{"SuspensionReason.explicit_cancellation()", kCancelParams, 2};

// The two-text variants.
template <Kind K, const frame::Signature& Sig>
PyObject* make_pair(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<2> a;
  SuspensionReason r = of(K);
  if (!a.parse(Sig, args, nargs, kwnames) || !frame::arg_text(a[0], a.name(0), r.first) ||
      !frame::arg_text(a[1], a.name(1), r.second)) {
    return nullptr;
  }
  return PySuspensionReason::create(std::move(r));
}

PyObject* budget_exceeded(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<3> a;
  SuspensionReason r = of(Kind::BudgetExceeded);
  if (!a.parse(kBudgetSig, args, nargs, kwnames) || !frame::arg_text(a[0], a.name(0), r.first) ||
      !frame::arg_f64(a[1], a.name(1), r.usage_pct) || !frame::arg_text(a[2], a.name(2), r.second)) {
    return nullptr;
  }
  return PySuspensionReason::create(std::move(r));
}

PyObject* reason_kind(PyObject* self) {
  return frame::read_shared<PySuspensionReason>(
      self, [](const SuspensionReason& r) { return frame::str(tamrix::l3::suspension_kind_name(r.kind)); });
}

constexpr frame::Signature kToDictSig{"SuspensionReason.to_dict()", {}, 0};

PyObject* reason_to_dict(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PySuspensionReason> call;
  if (!call.begin(kToDictSig, self, args, nargs, kwnames)) return nullptr;
  // The JSON form read back as a value: its map keeps the keys in byte order.
  std::string text;
  text.reserve(128);
  tamrix::l3::write_suspension_reason(text, call.value());
  auto value = core::json::read(text);
  if (!value) {
    frame::raise(PyExc_RuntimeError, value.error().to_string());
    return nullptr;
  }
  return value_to_py(*value);
}

constexpr frame::Signature kReasonToJsonSig{"SuspensionReason.to_json()", {}, 0};

PyObject* reason_to_json(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PySuspensionReason> call;
  if (!call.begin(kReasonToJsonSig, self, args, nargs, kwnames)) return nullptr;
  std::string out;
  out.reserve(128);
  tamrix::l3::write_suspension_reason(out, call.value());
  return frame::str(out);
}

constexpr frame::Param kJsonParams[] = {{"s"}};
constexpr frame::Signature kReasonFromJsonSig{"SuspensionReason.from_json()", kJsonParams, 1};
constexpr frame::Signature kRecordFromJsonSig{"SuspensionRecord.from_json()", kJsonParams, 1};

template <class Py, const frame::Signature& Sig, auto Read>
PyObject* from_json(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<1> a;
  std::string_view text;
  if (!a.parse(Sig, args, nargs, kwnames) || !frame::arg_str(a[0], a.name(0), text)) return nullptr;
  auto read = core::json::read_document<typename Py::Value>(text, Read);
  if (!read) {
    frame::raise(PyExc_ValueError, read.error().to_string());
    return nullptr;
  }
  return Py::create(std::move(*read));
}

constexpr frame::Param kFromPlanParams[] = {{"reason"}, {"plan"}};
constexpr frame::Signature kFromPlanSig{"SuspensionRecord.from_plan()", kFromPlanParams, 2};

PyObject* from_plan(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<2> a;
  SuspensionReason reason;
  if (!a.parse(kFromPlanSig, args, nargs, kwnames) ||
      !frame::copy_instance<PySuspensionReason>(a[0], a.name(0), reason)) {
    return nullptr;
  }
  frame::SharedBorrow held;
  auto* plan = PyPlan::extract(a[1], a.name(1), held);
  if (plan == nullptr) return nullptr;
  return PySuspensionRecord::create(tamrix::l3::capture_suspension(std::move(reason), plan->value));
}

PyObject* reason_repr(PyObject* self) {
  return frame::read_shared<PySuspensionReason>(self, [](const SuspensionReason& r) {
    return frame::str("SuspensionReason(kind=" + std::string(tamrix::l3::suspension_kind_name(r.kind)) + ")");
  });
}

PyMethodDef kReasonMethods[] = {
    frame::static_method<&make_pair<Kind::HumanApprovalGate, kGateSig>>("human_approval_gate", kGateSig,
                                                                        "Constructs a HumanApprovalGate variant."),
    frame::static_method<&make_pair<Kind::CircuitBreakerTripped, kBreakerSig>>(
        "circuit_breaker_tripped", kBreakerSig, "Constructs a CircuitBreakerTripped variant."),
    frame::static_method<&budget_exceeded>("budget_exceeded", kBudgetSig, "Constructs a BudgetExceeded variant."),
    frame::static_method<&make_pair<Kind::ExplicitCancellation, kCancelSig>>(
        "explicit_cancellation", kCancelSig, "Constructs an ExplicitCancellation variant."),
    frame::method<&reason_to_dict>("to_dict", kToDictSig,
                                   "Full serialised payload as a dict (variant tag + variant-specific fields)."),
    frame::method<&reason_to_json>("to_json", kReasonToJsonSig, "Serialises to a JSON string."),
    frame::static_method<&from_json<PySuspensionReason, kReasonFromJsonSig, &tamrix::l3::read_suspension_reason>>(
        "from_json", kReasonFromJsonSig, "Deserialises from a JSON string."),
    frame::end_of_methods(),
};
PyGetSetDef kReasonGetSets[] = {
    frame::getter<&reason_kind>("kind",
                                "The suspension class: \"human_approval_gate\", \"circuit_breaker_tripped\", "
                                "\"budget_exceeded\" or \"explicit_cancellation\"."),
    frame::end_of_getsets(),
};
PyType_Slot kReasonSlots[] = {
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&reason_repr>)},
    {0, nullptr},
};

// ---------------------------------------------------------------------------
// SuspensionRecord

PyObject* record_reason(PyObject* self) {
  return frame::read_shared<PySuspensionRecord>(
      self, [](const SuspensionRecord& r) { return PySuspensionReason::create(r.reason); });
}
PyObject* record_suspended_at(PyObject* self) {
  return frame::read_shared<PySuspensionRecord>(
      self, [](const SuspensionRecord& r) { return frame::str(r.suspended_at.to_rfc3339_offset()); });
}
PyObject* texts(const std::vector<std::string>& items) {
  return frame::list_of(items, [](const std::string& s) { return frame::str(s); });
}
PyObject* record_running(PyObject* self) {
  return frame::read_shared<PySuspensionRecord>(self, [](const SuspensionRecord& r) { return texts(r.running_nodes); });
}
PyObject* record_ready(PyObject* self) {
  return frame::read_shared<PySuspensionRecord>(self, [](const SuspensionRecord& r) { return texts(r.ready_nodes); });
}
PyObject* record_pending(PyObject* self) {
  return frame::read_shared<PySuspensionRecord>(self, [](const SuspensionRecord& r) { return texts(r.pending_nodes); });
}
PyObject* record_resume_context(PyObject* self) {
  return frame::read_shared<PySuspensionRecord>(self, [](const SuspensionRecord& r) {
    return r.resume_context ? value_to_py(*r.resume_context) : frame::none();
  });
}

constexpr frame::Signature kRecordToJsonSig{"SuspensionRecord.to_json()", {}, 0};

PyObject* record_to_json(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PySuspensionRecord> call;
  if (!call.begin(kRecordToJsonSig, self, args, nargs, kwnames)) return nullptr;
  const SuspensionRecord& r = call.value();
  std::string out;
  out.reserve(128 + 16 * (r.running_nodes.size() + r.ready_nodes.size() + r.pending_nodes.size()));
  tamrix::l3::write_suspension_record(out, r);
  return frame::str(out);
}

PyObject* record_repr(PyObject* self) {
  return frame::read_shared<PySuspensionRecord>(self, [](const SuspensionRecord& r) {
    return frame::str("SuspensionRecord(reason=" + std::string(tamrix::l3::suspension_kind_name(r.reason.kind)) +
                      ", running=" + std::to_string(r.running_nodes.size()) +
                      ", ready=" + std::to_string(r.ready_nodes.size()) +
                      ", pending=" + std::to_string(r.pending_nodes.size()) + ")");
  });
}

PyMethodDef kRecordMethods[] = {
    frame::static_method<&from_plan>("from_plan", kFromPlanSig,
                                     "Captures a snapshot of the plan's execution frontier alongside the reason."),
    frame::method<&record_to_json>("to_json", kRecordToJsonSig, "Serialises to a JSON string."),
    frame::static_method<&from_json<PySuspensionRecord, kRecordFromJsonSig, &tamrix::l3::read_suspension_record>>(
        "from_json", kRecordFromJsonSig, "Deserialises from a JSON string."),
    frame::end_of_methods(),
};
PyGetSetDef kRecordGetSets[] = {
    frame::getter<&record_reason>("reason", "Why the plan was suspended."),
    frame::getter<&record_suspended_at>("suspended_at", "Timestamp at which suspension was recorded (RFC3339 string)."),
    frame::getter<&record_running>("running_nodes", "Nodes that were ``Running`` at suspension time."),
    frame::getter<&record_ready>("ready_nodes", "Nodes that were ``Ready`` at suspension time."),
    frame::getter<&record_pending>("pending_nodes", "Nodes that were ``Pending`` at suspension time."),
    frame::getter<&record_resume_context>("resume_context",
                                          "Optional opaque resume context (deserialised by the caller)."),
    frame::end_of_getsets(),
};
PyType_Slot kRecordSlots[] = {
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&record_repr>)},
    {0, nullptr},
};

}  // namespace

frame::ClassSpec SuspensionReasonClass::spec() {
  return {"builtins.SuspensionReason",
          "Why a plan was suspended (VIRN Normative Requirement N3).\n\nFour suspension classes are recognised, each "
          "built by a dedicated static factory; the tag is exposed by the ``kind`` getter and the full payload by "
          "``to_dict``.\n\nArgs (via factory):\n    human_approval_gate(held_node, reason): a node entered the Held "
          "zone; an approver must act.\n    circuit_breaker_tripped(breaker_id, triggering_node): a downstream "
          "circuit broke and execution paused.\n    budget_exceeded(dimension, usage_pct, triggering_node): an "
          "envelope dimension hit its threshold (90% by default).\n    explicit_cancellation(reason, resume_hint): a "
          "graceful pause requested by the caller.\n\nExample:\n    ```python\n    reason = "
          "SuspensionReason.human_approval_gate(\"review_node\", \"high-risk action\")\n    reason.kind  # "
          "\"human_approval_gate\"\n    reason.to_dict()[\"kind\"]\n    ```",
          kReasonMethods, kReasonGetSets, kReasonSlots};
}

frame::ClassSpec SuspensionRecordClass::spec() {
  return {"builtins.SuspensionRecord",
          "Full suspension record captured when a plan enters the Suspended state.\n\nCarries the SuspensionReason, "
          "the suspension timestamp and the execution frontier (running, ready and pending nodes) needed to resume "
          "the plan from the exact suspension point.\n\nBuilt with ``SuspensionRecord.from_plan`` from a Plan or "
          "with ``from_json``.",
          kRecordMethods, kRecordGetSets, kRecordSlots};
}

}  // namespace quorvel::python
