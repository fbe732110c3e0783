/*
 * Lets Python run actions against a production and a shadow verification config at once and look
 * at where the two disagree. The enforcer object holds the shared state: evaluate() sends one
 * action through it and returns the production verdict as a dict, while report() and records()
 * bring back results as separate Python objects. Those calls, like promote() and clear_records(),
 * run a coroutine through bridge::call that owns a share of the enforcer. Record and report
 * objects hold plain values, so reading their attributes does not go back to the enforcer. The
 * constructor obtains the process runtime first, as the later calls depend on it.
 */
#include "tamrix/trust/shadow_enforcer_classes.hpp"

#include <string>
#include <utility>
#include <vector>

#include "bridge/call.hpp"
#include "common/float_text.hpp"
#include "common/quote.hpp"
#include "frame/class_helpers.hpp"
#include "frame/method_call.hpp"
#include "tamrix/tamrix_calls.hpp"
#include "tamrix/trust/trust_vocabulary.hpp"
#include "tamrix/trust/verification_classes.hpp"

namespace quorvel::python::tamrix_area {
namespace {

using tamrix::trust::ResourceBudget;
using tamrix::trust::ResourceUsage;
using tamrix::trust::ShadowAction;
using tamrix::trust::ShadowEnforcer;
using tamrix::trust::ShadowRecord;
using tamrix::trust::ShadowReport;
using tamrix::trust::Verdict;
using tamrix::trust::VerificationConfig;
template <class T>
using Op = boost::asio::awaitable<T>;
using Shared = std::shared_ptr<ShadowEnforcer>;

// Driven by the calling thread with the lock released: each operation is
// two gradient evaluations and a lock or two, far cheaper than a hop to
// the runtime's workers.
constexpr bridge::Policy kCalls{bridge::here(ProcessRuntime::Tamrix), bridge::Interrupted::leave};

// All inputs are values held in the coroutine frame, because an interrupted caller may leave while
// the evaluation is still running and its locals are then gone.
Op<Verdict> evaluate_op(Shared e, ShadowAction action, ovex::records::TrustLevel level, ResourceUsage used,
                        ResourceBudget limits) {
  // Kept as a named local so that it spans the awaited evaluation; the operations below do the
  // same.
  RowTask task;
  co_return co_await e->evaluate(action, level, used, limits);
}
// The report is returned by value, so what Python receives is detached from the enforcer's
// history.
Op<ShadowReport> report_op(Shared e) {
  RowTask task;
  co_return co_await e->report();
}
// Hands back a whole vector rather than a view, so the caller can walk it while other threads go
// on evaluating.
Op<std::vector<ShadowRecord>> records_op(Shared e) {
  RowTask task;
  co_return co_await e->records();
}
// The true carries no information. It gives bridge::call a value to return, so that an empty
// optional can stand for a call that failed with an exception set.
Op<bool> clear_op(Shared e) {
  RowTask task;
  co_await e->clear_records();
  co_return true;
}
// Returns true for the same reason as clear_op: completion is what counts, not the value.
Op<bool> promote_op(Shared e) {
  RowTask task;
  co_await e->promote();
  co_return true;
}

// The dict from evaluate(), the record attributes and the record repr all take their words from
// here, so one verdict reads the same wherever it appears.
std::string_view verdict_name(const Verdict& v) { return ovex::records::word(v.kind); }

// ---------------------------------------------------------------------------
// TamrixShadowEnforcer

constexpr frame::Param kNewParams[] = {{"production_config"}, {"shadow_config"}, {"max_records", false}};
// max_records is optional but has no default text in the table, unlike the limits of evaluate();
// enforcer_new decides what an omitted one becomes.
constexpr frame::Signature kNewSig{"TamrixShadowEnforcer.__new__()", kNewParams, 3};
constexpr frame::Param kEvaluateParams[] = {{"action_type"},
                                            {"trust_level"},
                                            {"usage"},
                                            {"max_llm_calls", false, "50"},
                                            {"max_tool_calls", false, "20"},
                                            {"max_tokens", false, "100000"},
                                            {"max_secs", false, "300"}};
// The default texts of the four limits are for the signature; the values applied come from
// ShadowEnforcer::kDefaultLimits, so a change there needs a change here. Parameters 3 to 6 must
// also keep the order of the bounds array in enforcer_evaluate.
constexpr frame::Signature kEvaluateSig{"TamrixShadowEnforcer.evaluate()", kEvaluateParams, 7};
constexpr frame::Signature kReportSig{"TamrixShadowEnforcer.report()", {}, 0};
constexpr frame::Signature kPromoteSig{"TamrixShadowEnforcer.promote()", {}, 0};
constexpr frame::Signature kClearSig{"TamrixShadowEnforcer.clear_records()", {}, 0};
constexpr frame::Signature kRecordsSig{"TamrixShadowEnforcer.records()", {}, 0};

PyObject* enforcer_new(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<3> a;
  // Both configs are copied out of their Python objects into these locals, and the enforcer is
  // built from the locals.
  VerificationConfig production;
  VerificationConfig shadow;
  // Stays 0 when the argument is not given, and that 0 goes to the ShadowEnforcer constructor. An
  // explicit 0 arrives there as the same value, so the two cases cannot be told apart further
  // down.
  std::uint64_t max_records = 0;
  if (!a.parse(kNewSig, args, nargs, kwnames) ||
      !frame::copy_instance<PyVerificationConfig>(a[0], a.name(0), production) ||
      !frame::copy_instance<PyVerificationConfig>(a[1], a.name(1), shadow) ||
      (frame::given(a[2]) && !frame::arg_u64(a[2], a.name(2), max_records))) {
    return nullptr;
  }
  // Made here, once per process, so that a failure is the constructor's.
  auto runtime = process_runtime(ProcessRuntime::Tamrix, "shadow-enforcer");
  // Checked before the enforcer is made, so a runtime failure raises RuntimeError and leaves no
  // half-built object behind.
  if (!runtime) {
    frame::raise(PyExc_RuntimeError, runtime.error());
    return nullptr;
  }
  // The enforcer sits behind a shared_ptr because running operations keep their own share, which
  // lets it outlive the Python object if need be.
  return PyTamrixShadowEnforcer::create_in(
      type, ShadowEnforcerHandle{std::make_shared<ShadowEnforcer>(production, shadow, max_records)});
}

PyObject* enforcer_evaluate(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyTamrixShadowEnforcer, 7> call;
  std::string_view action_name;
  ovex::records::TrustLevel level{};
  ResourceUsage used;
  // Starts from the defaults, and the loop below overwrites just the limits that were passed. With
  // max_tokens=500 alone, the other three keep their default values.
  ResourceBudget limits = ShadowEnforcer::kDefaultLimits;
  // Pointers into limits, in the order of parameters 3 to 6. At i = 2 the loop reads call[5],
  // max_tokens, and writes limits.tokens; reordering either side alone would put a value in the
  // wrong limit without any error.
  std::uint64_t* bounds[] = {&limits.llm_calls, &limits.tool_calls, &limits.tokens, &limits.execution_secs};
  // begin must come first, as it fills the arguments the other checks read. The first failing step
  // has set its exception, and the rest are skipped.
  if (!call.begin(kEvaluateSig, self, args, nargs, kwnames) ||
      !frame::arg_str(call[0], call.name(0), action_name) || !arg_trust_level(call[1], call.name(1), level) ||
      !frame::copy_instance<PyResourceUsageSnapshot>(call[2], call.name(2), used)) {
    return nullptr;
  }
  // A bad limit ends the call here, before the action name is looked up, so when both are wrong
  // the caller sees the error about the limit.
  for (std::size_t i = 0; i < 4; ++i) {
    // None is no limit here: only an omitted one takes the default.
    if (call[3 + i] != nullptr && !frame::arg_u64(call[3 + i], call.name(3 + i), *bounds[i])) return nullptr;
  }
  // The name is resolved to an enum while the arguments are still at hand, so the coroutine
  // receives no view into the caller's text.
  const auto action = tamrix::trust::shadow_action_from_name(action_name);
  if (!action) {
    frame::raise(PyExc_ValueError, "unknown action type: " + common::quoted(action_name) +
                                       ". Valid values: llm_call, tool_call, data_access, sub_agent_spawn, "
                                       "user_interaction, policy_decision");
    return nullptr;
  }
  // The evaluation is complete once this returns. If building the dict below then fails, the call
  // raises although the action has been evaluated, and a retry would evaluate it again.
  const auto verdict = bridge::call(kCalls, evaluate_op(call.value().enforcer, *action, level, used, limits));
  if (!verdict) return nullptr;
  // Ref owns the new dict, so the early returns below release it.
  frame::Ref out = frame::Ref::steal(PyDict_New());
  if (!out) return nullptr;
  // PyDict_SetItemString takes its own reference instead of stealing one, so variant stays owned
  // here and is dropped by its Ref. The same rule makes it correct to pass Py_True and Py_False as
  // they are.
  frame::Ref variant = frame::Ref::steal(frame::str(verdict_name(*verdict)));
  // The two flags cover the ends of the scale. For a flagged or held verdict both are False, and
  // the variant word is what tells them apart.
  if (!variant || PyDict_SetItemString(out.get(), "variant", variant.get()) != 0 ||
      PyDict_SetItemString(out.get(), "is_auto_approved",
                           verdict->kind == Verdict::Kind::AutoApproved ? Py_True : Py_False) != 0 ||
      PyDict_SetItemString(out.get(), "is_blocked", verdict->kind == Verdict::Kind::Blocked ? Py_True : Py_False) !=
          0) {
    return nullptr;
  }
  // Gives the one owned reference to the caller; returning out.get() would hand back a dict that
  // is freed on exit.
  return out.release();
}

PyObject* enforcer_report(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyTamrixShadowEnforcer> call;
  if (!call.begin(kReportSig, self, args, nargs, kwnames)) return nullptr;
  auto report = bridge::call(kCalls, report_op(call.value().enforcer));
  // The report object wraps figures computed at this moment. Later evaluations do not update it,
  // so a current view needs another call of report().
  return report ? PyTamrixShadowReport::create(*report) : nullptr;
}

PyObject* enforcer_promote(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyTamrixShadowEnforcer> call;
  if (!call.begin(kPromoteSig, self, args, nargs, kwnames)) return nullptr;
  // The condition tests whether the optional holds a value, not the bool inside it. Empty means
  // the exception is already set, so nullptr is returned.
  return bridge::call(kCalls, promote_op(call.value().enforcer)) ? frame::none() : nullptr;
}

PyObject* enforcer_clear(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyTamrixShadowEnforcer> call;
  if (!call.begin(kClearSig, self, args, nargs, kwnames)) return nullptr;
  // Tests for completion in the same way as enforcer_promote.
  return bridge::call(kCalls, clear_op(call.value().enforcer)) ? frame::none() : nullptr;
}

PyObject* enforcer_records(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyTamrixShadowEnforcer> call;
  if (!call.begin(kRecordsSig, self, args, nargs, kwnames)) return nullptr;
  auto records = bridge::call(kCalls, records_op(call.value().enforcer));
  // The vector is moved out of the optional, as it is not needed afterwards, and its records
  // become a new list. An enforcer without records gives an empty list, whereas nullptr means
  // failure.
  return records ? frame::list_of_new<PyTamrixShadowRecord>(std::move(*records)) : nullptr;
}

// max_records() is an ordinary call, not an awaited one, so the repr needs no bridge::call. It
// shows the limit in force in the enforcer, not the argument as it was passed.
PyObject* enforcer_repr(PyObject* self) {
  return frame::read_shared<PyTamrixShadowEnforcer>(self, [](const ShadowEnforcerHandle& h) {
    return frame::str("ShadowEnforcer(max_records=" + std::to_string(h.enforcer->max_records()) + ")");
  });
}

// Read by CPython up to the end marker, which must stay last. Entries share their signature with
// the function's own call.begin, so a parameter is declared in one place for both help text and
// parsing.
PyMethodDef kEnforcerMethods[] = {
    frame::method<&enforcer_evaluate>("evaluate", kEvaluateSig,
                                      "Evaluate an action against both production and shadow configs.\n\n"
                                      "Returns the production result as a dict with keys \"variant\" (str),\n"
                                      "\"is_auto_approved\" (bool) and \"is_blocked\" (bool); the shadow result\n"
                                      "is recorded for report().\n\n"
                                      "Args:\n"
                                      "    action_type: \"llm_call\", \"tool_call\", \"data_access\", "
                                      "\"sub_agent_spawn\",\n"
                                      "        \"user_interaction\" or \"policy_decision\".\n"
                                      "    trust_level: The agent's TrustLevel.\n"
                                      "    usage: A ResourceUsageSnapshot of what the agent has used.\n"
                                      "    max_llm_calls: LLM call limit (default: 50).\n"
                                      "    max_tool_calls: Tool call limit (default: 20).\n"
                                      "    max_tokens: Token limit (default: 100000).\n"
                                      "    max_secs: Execution time limit in seconds (default: 300).\n\n"
                                      "Raises:\n"
                                      "    ValueError: If action_type is not one of the six names."),
    frame::method<&enforcer_report>("report", kReportSig, "Compute aggregate divergence statistics."),
    frame::method<&enforcer_promote>("promote", kPromoteSig,
                                     "Replace the production config with the current shadow config.\n\n"
                                     "After promotion, both evaluators use the shadow config.\n"
                                     "Records are cleared since the baseline has changed."),
    frame::method<&enforcer_clear>("clear_records", kClearSig, "Clear all recorded shadow evaluation history."),
    frame::method<&enforcer_records>("records", kRecordsSig,
                                     "Return all individual shadow evaluation records.\n\n"
                                     "Each record holds the action type, the trust level, both verdicts,\n"
                                     "whether they diverged and when the evaluation happened, oldest first.\n\n"
                                     "Example:\n"
                                     "    >>> for r in enforcer.records():\n"
                                     "    ...     print(r.action_type, r.production_verdict, r.shadow_verdict)"),
    frame::end_of_methods(),
};

// The enforcer is the one class of the three with a Py_tp_new entry; records and reports are
// created by its methods.
PyType_Slot kEnforcerSlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(&frame::new_trampoline<&enforcer_new>)},
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&enforcer_repr>)},
    {0, nullptr},
};

// ---------------------------------------------------------------------------
// TamrixShadowRecord

template <class F>
PyObject* record_read(PyObject* self, F f) {
  // The common path of the record getters and the repr. The callback sees the record by const
  // reference for the length of the read, and has to return a new Python reference, or nullptr
  // with an exception set.
  return frame::read_shared<PyTamrixShadowRecord>(self, f);
}
// Gives the time as text with its offset, not as a datetime object, so callers that want to do
// arithmetic have to parse it.
PyObject* record_timestamp(PyObject* self) {
  return record_read(self, [](const ShadowRecord& r) { return frame::str(r.timestamp.to_rfc3339_offset()); });
}
PyObject* record_action(PyObject* self) {
  return record_read(self,
                     [](const ShadowRecord& r) { return frame::str(tamrix::trust::shadow_action_name(r.action)); });
}
// Wraps the stored level in a TrustLevel object, the type evaluate() accepts, so it can be passed
// straight back in.
PyObject* record_level(PyObject* self) {
  return record_read(self, [](const ShadowRecord& r) { return PyTrustLevel::create(r.trust_level); });
}
// Gives the word for the verdict's kind alone; anything else the verdict holds is not shown to
// Python.
PyObject* record_production(PyObject* self) {
  return record_read(self, [](const ShadowRecord& r) { return frame::str(verdict_name(r.production)); });
}
PyObject* record_shadow(PyObject* self) {
  return record_read(self, [](const ShadowRecord& r) { return frame::str(verdict_name(r.shadow)); });
}
// Reads the flag stored in the record. Nothing here compares the two verdict words again, so the
// meaning of divergence is settled where the record is made.
PyObject* record_divergent(PyObject* self) {
  return record_read(self, [](const ShadowRecord& r) { return frame::boolean(r.divergent); });
}
// Booleans are written in lower case, true or false, unlike Python's own repr. The string
// temporaries are needed because a string_view cannot be joined to a std::string with the plus
// operator.
PyObject* record_repr(PyObject* self) {
  return record_read(self, [](const ShadowRecord& r) {
    return frame::str("ShadowRecord(action=" + std::string(tamrix::trust::shadow_action_name(r.action)) +
                      ", production=" + std::string(verdict_name(r.production)) +
                      ", shadow=" + std::string(verdict_name(r.shadow)) +
                      ", divergent=" + (r.divergent ? "true" : "false") + ")");
  });
}

// The end marker must stay last, since CPython reads the table until it finds it.
PyGetSetDef kRecordGetSets[] = {
    frame::getter<&record_timestamp>("timestamp", "ISO-8601 timestamp of when the evaluation occurred."),
    frame::getter<&record_action>("action_type", "The action type evaluated (e.g., \"llm_call\", \"tool_call\")."),
    frame::getter<&record_level>("trust_level", "The trust level used for evaluation (0-4)."),
    frame::getter<&record_production>(
        "production_verdict", "Production verdict: \"auto_approved\", \"flagged\", \"held\", or \"blocked\"."),
    frame::getter<&record_shadow>("shadow_verdict",
                                  "Shadow verdict: \"auto_approved\", \"flagged\", \"held\", or \"blocked\"."),
    frame::getter<&record_divergent>("divergent", "Whether the production and shadow verdicts diverged."),
    frame::end_of_getsets(),
};

PyType_Slot kRecordSlots[] = {
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&record_repr>)},
    {0, nullptr},
};

// ---------------------------------------------------------------------------
// TamrixShadowReport

PyObject* report_total(PyObject* self) {
  // The getters read one ShadowReport value, so total, divergent count and rate belong to the same
  // moment even if the enforcer has moved on.
  return frame::read_shared<PyTamrixShadowReport>(
      self, [](const ShadowReport& r) { return PyLong_FromUnsignedLongLong(r.total_evaluated); });
}
PyObject* report_divergent(PyObject* self) {
  return frame::read_shared<PyTamrixShadowReport>(
      self, [](const ShadowReport& r) { return PyLong_FromUnsignedLongLong(r.divergent_count); });
}
// Returns the stored ratio at full double precision and does no division here, so a report over no
// evaluations needs no special case in this getter.
PyObject* report_rate(PyObject* self) {
  return frame::read_shared<PyTamrixShadowReport>(
      self, [](const ShadowReport& r) { return PyFloat_FromDouble(r.divergence_rate); });
}
PyObject* report_recommendation(PyObject* self) {
  return frame::read_shared<PyTamrixShadowReport>(
      self, [](const ShadowReport& r) { return frame::str(tamrix::trust::recommendation_name(r.recommendation)); });
}
// The rate is cut to four decimals for display: 1 divergent out of 8 has the rate 0.125 and prints
// as 0.1250. Code that compares rates should read divergence_rate instead.
PyObject* report_repr(PyObject* self) {
  return frame::read_shared<PyTamrixShadowReport>(self, [](const ShadowReport& r) {
    return frame::str("ShadowReport(total=" + std::to_string(r.total_evaluated) +
                      ", divergent=" + std::to_string(r.divergent_count) +
                      ", rate=" + common::fixed_float(r.divergence_rate, 4) +
                      ", recommendation=" + std::string(tamrix::trust::recommendation_name(r.recommendation)) + ")");
  });
}

PyGetSetDef kReportGetSets[] = {
    frame::getter<&report_total>("total_evaluated", "Total number of evaluations recorded."),
    frame::getter<&report_divergent>("divergent_count", "Number of evaluations where production and shadow diverged."),
    frame::getter<&report_rate>("divergence_rate", "Ratio of divergent evaluations to total (0.0 when total is 0)."),
    frame::getter<&report_recommendation>("recommendation",
                                          "Promotion recommendation: \"Promote\", \"Keep\", or \"Revert\"."),
    frame::end_of_getsets(),
};

PyType_Slot kReportSlots[] = {
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&report_repr>)},
    {0, nullptr},
};

}  // namespace

// kNewSig feeds both this doc and the parsing in enforcer_new. The nullptr marks the unused
// attribute table, as the enforcer offers methods alone.
frame::ClassSpec TamrixShadowEnforcerClass::spec() {
  return {"builtins.TamrixShadowEnforcer",
          frame::class_doc("TamrixShadowEnforcer", kNewSig,
                           "Dual-config verification evaluator for safe rollout of threshold changes.\n\n"
                           "Every action is evaluated against both the production and the shadow config.\n"
                           "Only the production result is returned; the shadow result is recorded for\n"
                           "later analysis through report().\n\n"
                           "Args:\n"
                           "    production_config: The live VerificationConfig.\n"
                           "    shadow_config: The candidate VerificationConfig.\n"
                           "    max_records: Maximum records to retain (default: 10000)."),
          kEnforcerMethods, nullptr, kEnforcerSlots};
}

// Here the method table is the empty one: a record is a set of attributes. Its doc is plain text
// without a signature, as no constructor is declared for it.
frame::ClassSpec TamrixShadowRecordClass::spec() {
  return {"builtins.TamrixShadowRecord",
          "Individual shadow evaluation record.\n\n"
          "Contains the action evaluated, the trust level, the production and shadow\n"
          "verdicts, whether they diverged, and the timestamp.",
          nullptr, kRecordGetSets, kRecordSlots};
}

// Has the same shape as the record class, with attributes and a repr; its instances come from
// enforcer_report.
frame::ClassSpec TamrixShadowReportClass::spec() {
  return {"builtins.TamrixShadowReport",
          "Aggregate statistics from shadow evaluation history.\n\n"
          "Returned by ``ShadowEnforcer.report()``.",
          nullptr, kReportGetSets, kReportSlots};
}

}  // namespace quorvel::python::tamrix_area
