/*
 * Gives Python shadow mode, in which a candidate envelope is tried beside the production one. A
 * ShadowConfig and two envelopes go into ShadowEnforcer's constructor, which builds the engine's
 * enforcer and keeps it by shared_ptr; the other three classes hold plain records. Calls to
 * evaluate feed the enforcer, while report and records hand out what it holds as separate
 * ShadowReport and ShadowRecord instances. The small getter functions turn one member into a new
 * Python object, and the field template runs them under a shared borrow. The tables near the end
 * tie these functions to their Python names, and the spec functions pass the tables to the frame.
 */
#include "trust_directory/shadow_classes.hpp"

#include <string>
#include <utility>

#include "common/float_text.hpp"
#include "frame/class_helpers.hpp"
#include "frame/method_call.hpp"
#include "ovex/records/spellings.hpp"
#include "trust_directory/constraint_envelope_class.hpp"
#include "trust_directory/enforcement_classes.hpp"
#include "trust_directory/trust_directory_frame.hpp"

namespace quorvel::python {
namespace {

using zavov_odade::ShadowConfig;
using zavov_odade::ShadowRecord;
using zavov_odade::ShadowReport;

using PyConfig = frame::Class<ShadowConfigClass>;
using PyRecord = frame::Class<ShadowRecordClass>;
using PyReport = frame::Class<ShadowReportClass>;
using PyEnforcer = frame::Class<ShadowEnforcerClass>;

// The text forms show booleans in lower case, so a ShadowConfig prints persist_records=true where
// the signature shows the default as True.
const char* word_of(bool b) { return b ? "true" : "false"; }
// The explicit std::string lets the verdict's word be joined with + in record_repr; the getters
// use the same helper, so an attribute and the text form spell a verdict alike.
std::string verdict_text(zavov_odade::EnforcementVerdict v) { return std::string(ovex::records::word(v)); }

// ---------------------------------------------------------------------------
// ShadowConfig

constexpr frame::Param kConfigParams[] = {{"max_records", false, "10000"},
                                          {"persist_records", false, "True"},
                                          {"min_samples_for_recommend", false, "100"},
                                          {"promote_threshold", false, "0.05"},
                                          {"revert_threshold", false, "0.20"}};
// The count must equal the number of rows in kConfigParams and the size of Args in config_new,
// which reads the arguments by row position. The default texts only describe the parameters:
// config_new never reads them, so they have to be kept in step with ShadowConfig's own member
// defaults.
constexpr frame::Signature kConfigSig{"ShadowConfig.__new__()", kConfigParams, 5};

// Starts from a default ShadowConfig and overwrites only the members whose argument was passed.
// ShadowConfig(promote_threshold=0.1) leaves every slot but a[3] null, so the other four members
// keep their defaults. The object is created only after the last conversion, so a bad argument
// leaves no half-filled instance behind.
PyObject* config_new(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<5> a;
  if (!a.parse(kConfigSig, args, nargs, kwnames)) return nullptr;
  ShadowConfig c;
  // A null slot means the argument was omitted. The null test has to come first, since the
  // conversion needs an object to read.
  if (a[0] != nullptr && !frame::arg_u64(a[0], a.name(0), c.max_records)) return nullptr;
  if (a[1] != nullptr && !frame::arg_bool(a[1], a.name(1), c.persist_records)) return nullptr;
  if (a[2] != nullptr && !frame::arg_u64(a[2], a.name(2), c.min_samples_for_recommend)) return nullptr;
  // Each threshold is converted by itself and the two are not compared here, so a
  // promote_threshold above the revert_threshold still gives a ShadowConfig.
  if (a[3] != nullptr && !frame::arg_f64(a[3], a.name(3), c.promote_threshold)) return nullptr;
  if (a[4] != nullptr && !frame::arg_f64(a[4], a.name(4), c.revert_threshold)) return nullptr;
  // The instance is made in the type Python passed in, not in a type looked up again.
  return PyConfig::create_in(type, c);
}

// Read through unsigned long long, so a count above the signed 64-bit range still reaches Python
// as a positive integer.
PyObject* config_max_records(const ShadowConfig& c) { return PyLong_FromUnsignedLongLong(c.max_records); }
PyObject* config_persist(const ShadowConfig& c) { return frame::boolean(c.persist_records); }
PyObject* config_min_samples(const ShadowConfig& c) {
  return PyLong_FromUnsignedLongLong(c.min_samples_for_recommend);
}
PyObject* config_promote(const ShadowConfig& c) { return PyFloat_FromDouble(c.promote_threshold); }
PyObject* config_revert(const ShadowConfig& c) { return PyFloat_FromDouble(c.revert_threshold); }

// The thresholds as the engine's messages write them, so that the text
// form and a refusal show a value alike.
PyObject* config_repr(PyObject* self) {
  return frame::read_shared<PyConfig>(self, [](const ShadowConfig& c) {
    // The first + joins a literal to a std::string, which makes the whole chain std::string and
    // lets word_of's plain pointer be appended. With max_records 500 and persist_records false the
    // text begins "ShadowConfig(max_records=500, persist_records=false".
    return frame::str("ShadowConfig(max_records=" + std::to_string(c.max_records) +
                      ", persist_records=" + word_of(c.persist_records) +
                      ", min_samples_for_recommend=" + std::to_string(c.min_samples_for_recommend) +
                      ", promote_threshold=" + common::shortest_float(c.promote_threshold) +
                      ", revert_threshold=" + common::shortest_float(c.revert_threshold) + ")");
  });
}

// ---------------------------------------------------------------------------
// ShadowRecord and ShadowReport

PyObject* record_action(const ShadowRecord& r) { return frame::str(r.action); }
// Python receives text, not a datetime object; instant_text writes the offset form that the other
// trust-directory classes use.
PyObject* record_timestamp(const ShadowRecord& r) { return instant_text(r.timestamp); }
PyObject* record_production(const ShadowRecord& r) { return frame::str(verdict_text(r.production_verdict)); }
PyObject* record_candidate(const ShadowRecord& r) { return frame::str(verdict_text(r.candidate_verdict)); }
// Returns the flag stored with the record; neither this getter nor record_repr compares the two
// verdicts again.
PyObject* record_divergent(const ShadowRecord& r) { return frame::boolean(r.divergent); }

// The timestamp is left out of the text, so two evaluations of one action with the same verdicts
// print alike although they are separate records.
PyObject* record_repr(PyObject* self) {
  return frame::read_shared<PyRecord>(self, [](const ShadowRecord& r) {
    return frame::str("ShadowRecord(action='" + r.action + "', production='" + verdict_text(r.production_verdict) +
                      "', candidate='" + verdict_text(r.candidate_verdict) + "', divergent=" +
                      word_of(r.divergent) + ")");
  });
}

// total_evaluated, divergent_count and divergence_rate belong together and describe the kept
// records, while the three lifetime members are a separate set. The two totals can therefore
// differ within one report.
PyObject* report_total(const ShadowReport& r) { return PyLong_FromUnsignedLongLong(r.total_evaluated); }
PyObject* report_divergent(const ShadowReport& r) { return PyLong_FromUnsignedLongLong(r.divergent_count); }
PyObject* report_rate(const ShadowReport& r) { return PyFloat_FromDouble(r.divergence_rate); }
PyObject* report_fp(const ShadowReport& r) { return PyFloat_FromDouble(r.false_positive_increase); }
PyObject* report_fn(const ShadowReport& r) { return PyFloat_FromDouble(r.false_negative_decrease); }
// Uses the engine's serialised word, as report_repr does, so the attribute and the text form
// agree.
PyObject* report_recommendation(const ShadowReport& r) {
  return frame::str(zavov_odade::serialised_word(r.recommendation));
}
PyObject* report_lifetime(const ShadowReport& r) { return PyLong_FromUnsignedLongLong(r.lifetime_evaluations); }
PyObject* report_lifetime_div(const ShadowReport& r) {
  return PyLong_FromUnsignedLongLong(r.lifetime_divergences);
}
PyObject* report_lifetime_rate(const ShadowReport& r) { return PyFloat_FromDouble(r.lifetime_divergence_rate); }

// Mixes both sets of figures: total, divergent and rate come from the kept records, lifetime_evals
// from the lifetime counter. The rate is written with four decimals, so 1 divergent record in 8
// shows as rate=0.1250, while the divergence_rate attribute gives the unrounded double.
PyObject* report_repr(PyObject* self) {
  return frame::read_shared<PyReport>(self, [](const ShadowReport& r) {
    return frame::str("ShadowReport(total=" + std::to_string(r.total_evaluated) +
                      ", divergent=" + std::to_string(r.divergent_count) +
                      ", rate=" + common::fixed_float(r.divergence_rate, 4) +
                      ", lifetime_evals=" + std::to_string(r.lifetime_evaluations) + ", recommendation='" +
                      std::string(zavov_odade::serialised_word(r.recommendation)) + "')");
  });
}

// ---------------------------------------------------------------------------
// ShadowEnforcer

constexpr frame::Param kEnforcerParams[] = {
    {"production_envelope"}, {"candidate_envelope"}, {"config", false, nullptr}};
// The two envelopes are required and config is optional; its default text is null because there is
// no literal to show. The count of 3 must match Args<3> in enforcer_new.
constexpr frame::Signature kEnforcerSig{"ShadowEnforcer.__new__()", kEnforcerParams, 3};

// Reads all arguments into locals first and only then calls the engine, so a wrong type is
// reported before any check of the values. A refusal by the engine itself comes back as a Result
// and becomes a RuntimeError.
PyObject* enforcer_new(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<3> a;
  if (!a.parse(kEnforcerSig, args, nargs, kwnames)) return nullptr;
  tamrix::ConstraintEnvelope production, candidate;
  // The || stops at the first failure, so when both envelopes are unusable the exception names
  // production_envelope.
  if (!copy_constraint_envelope(a[0], a.name(0), production) ||
      !copy_constraint_envelope(a[1], a.name(1), candidate)) {
    return nullptr;
  }
  ShadowConfig config;
  // Without a config the default-constructed one stands, the same starting point config_new uses,
  // so leaving it out equals passing ShadowConfig().
  if (frame::given(a[2]) && !frame::copy_instance<PyConfig>(a[2], a.name(2), config)) return nullptr;
  // The envelopes are moved because the locals are not needed again; neither may be read after
  // this line.
  auto made = zavov_odade::ShadowEnforcer::create(std::move(production), std::move(candidate), config);
  if (!made) return trust_error_to_pyerr(made.error());
  // The error case must have returned by now, since value() is valid only on success. Moving the
  // result hands over the enforcer without another shared_ptr reference being counted.
  return PyEnforcer::create_in(type, std::move(made).value());
}

// kCheckParams comes from an included header and belongs with read_check_args, which unpacks the
// same arguments. The count of 4 must match the MethodCall in enforcer_evaluate.
constexpr frame::Signature kEvaluateSig{"ShadowEnforcer.evaluate()", kCheckParams, 4};
constexpr frame::Signature kReportSig{"ShadowEnforcer.report()", {}, 0};

// begin parses the arguments and gives access to self, read_check_args turns them into an action
// and a context, and the engine does the comparison. The caller gets a verdict only; whether the
// candidate disagreed has to be read from records or report.
PyObject* enforcer_evaluate(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyEnforcer, 4> call;
  if (!call.begin(kEvaluateSig, self, args, nargs, kwnames)) return nullptr;
  // The action is a view that owns no characters, so the argument it was read from must stay alive
  // until evaluate returns; call lives to the end of the function.
  std::string_view action;
  zavov_odade::EnforcementContext context;
  if (!read_check_args(call.args(), action, context)) return nullptr;
  return verdict_str(call.value()->evaluate(action, context));
}
// An empty table with a count of 0 declares a method without parameters, which suits MethodCall's
// form without an argument count.
constexpr frame::Signature kRecordsSig{"ShadowEnforcer.records()", {}, 0};
constexpr frame::Signature kClearSig{"ShadowEnforcer.clear_records()", {}, 0};

// The report is computed at the call and stored by value in a new instance. A later evaluation or
// clear does not alter it, so a caller who wants current figures has to ask again.
PyObject* enforcer_report(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyEnforcer> call;
  if (!call.begin(kReportSig, self, args, nargs, kwnames)) return nullptr;
  return wrap_value<ShadowReportClass>(call.value()->report());
}

// The vector goes to records_to_pylist, which moves each record into its own instance. The list
// belongs to the caller: changing it does not touch the enforcer, and a later clear_records does
// not empty it.
PyObject* enforcer_records(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyEnforcer> call;
  if (!call.begin(kRecordsSig, self, args, nargs, kwnames)) return nullptr;
  return records_to_pylist<ShadowRecordClass>(call.value()->records());
}

// The engine call gives nothing to pass on, so the method returns None explicitly; a bare nullptr
// would tell Python that an exception is set.
PyObject* enforcer_clear(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyEnforcer> call;
  if (!call.begin(kClearSig, self, args, nargs, kwnames)) return nullptr;
  call.value()->clear_records();
  return frame::none();
}

// Asks the engine for a full report to show two of its figures. records= is the number of kept
// records, not the lifetime count, so 8 kept with 1 divergent prints "ShadowEnforcer(records=8,
// divergence_rate=0.1250)".
PyObject* enforcer_repr(PyObject* self) {
  return frame::read_shared<PyEnforcer>(self, [](const std::shared_ptr<zavov_odade::ShadowEnforcer>& e) {
    ShadowReport r = e->report();
    return frame::str("ShadowEnforcer(records=" + std::to_string(r.total_evaluated) +
                      ", divergence_rate=" + common::fixed_float(r.divergence_rate, 4) + ")");
  });
}

// ---------------------------------------------------------------------------
// Tables

PyGetSetDef kConfigAttrs[] = {
    frame::getter<&field<PyConfig, &config_max_records>>("max_records", "Most evaluation records kept."),
    frame::getter<&field<PyConfig, &config_persist>>("persist_records", "Whether records are persisted to disk."),
    frame::getter<&field<PyConfig, &config_min_samples>>(
        "min_samples_for_recommend", "Fewest kept records before a recommendation other than keep."),
    frame::getter<&field<PyConfig, &config_promote>>("promote_threshold",
                                                     "Divergence rate below which promotion is recommended."),
    frame::getter<&field<PyConfig, &config_revert>>("revert_threshold",
                                                    "Divergence rate above which reverting is recommended."),
    frame::end_of_getsets(),
};
// Each getter function is a template argument of field, so each row gets its own C function and
// needs no closure data. The closing row is required: CPython reads the table until it meets an
// empty name.
PyGetSetDef kRecordAttrs[] = {
    frame::getter<&field<PyRecord, &record_action>>("action", "The action that was evaluated."),
    frame::getter<&field<PyRecord, &record_timestamp>>("timestamp", "When the evaluation took place (ISO 8601)."),
    frame::getter<&field<PyRecord, &record_production>>("production_verdict", "The production verdict."),
    frame::getter<&field<PyRecord, &record_candidate>>("candidate_verdict", "The candidate verdict."),
    frame::getter<&field<PyRecord, &record_divergent>>("divergent", "Whether the two verdicts differ."),
    frame::end_of_getsets(),
};
// The names here are the Python interface; reordering rows is harmless, but renaming one breaks
// callers.
PyGetSetDef kReportAttrs[] = {
    frame::getter<&field<PyReport, &report_total>>("total_evaluated", "Records kept when the report was made."),
    frame::getter<&field<PyReport, &report_divergent>>("divergent_count", "Kept records marked divergent."),
    frame::getter<&field<PyReport, &report_rate>>("divergence_rate", "divergent_count / total_evaluated."),
    frame::getter<&field<PyReport, &report_fp>>("false_positive_increase",
                                                "Share of divergent records where the candidate was more permissive."),
    frame::getter<&field<PyReport, &report_fn>>(
        "false_negative_decrease", "Share of divergent records where the candidate was more restrictive."),
    frame::getter<&field<PyReport, &report_recommendation>>("recommendation", "\"promote\", \"keep\" or \"revert\"."),
    frame::getter<&field<PyReport, &report_lifetime>>("lifetime_evaluations",
                                                      "Evaluations since the enforcer was built."),
    frame::getter<&field<PyReport, &report_lifetime_div>>("lifetime_divergences",
                                                          "Divergent evaluations since the enforcer was built."),
    frame::getter<&field<PyReport, &report_lifetime_rate>>("lifetime_divergence_rate",
                                                           "lifetime_divergences / lifetime_evaluations."),
    frame::end_of_getsets(),
};

// CPython keeps pointers into method and getter tables after the type is made, so they need static
// storage and must not become locals of a spec function. Each row pairs a function with the
// signature that function parses; the two have to change together.
PyMethodDef kEnforcerMethods[] = {
    frame::method<&enforcer_evaluate>("evaluate", kEvaluateSig,
                                      "Evaluate an action against both envelopes; returns the production verdict."),
    frame::method<&enforcer_report>("report", kReportSig, "Divergence statistics of the kept records."),
    frame::method<&enforcer_records>("records", kRecordsSig, "Copies of the kept records, oldest first."),
    frame::method<&enforcer_clear>("clear_records", kClearSig,
                                   "Drop every kept record; the lifetime counters stay."),
    frame::end_of_methods(),
};

// A slot holds a void pointer, hence the casts, and the row with id 0 ends the list. The
// trampolines adapt the functions above to the C signatures CPython calls.
PyType_Slot kConfigSlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(&frame::new_trampoline<&config_new>)},
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&config_repr>)},
    {0, nullptr}};
// No Py_tp_new is given for records or reports; in this code their instances come from wrap_value.
PyType_Slot kRecordSlots[] = {{Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&record_repr>)},
                              {0, nullptr}};
PyType_Slot kReportSlots[] = {{Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&report_repr>)},
                              {0, nullptr}};
// Unlike the record classes, the enforcer has a constructor slot, because Python code builds it
// directly.
PyType_Slot kEnforcerSlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(&frame::new_trampoline<&enforcer_new>)},
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&enforcer_repr>)},
    {0, nullptr}};

}  // namespace

// CPython takes the part before the last dot as the module, so the class reports itself as
// belonging to builtins. The two table places are methods, then attributes; the null says this
// class has no methods.
frame::ClassSpec ShadowConfigClass::spec() {
  return {"builtins.ShadowConfig", frame::class_doc("ShadowConfig", kConfigSig, "Settings of shadow-mode rollout."),
          nullptr, kConfigAttrs, kConfigSlots};
}
// The doc is plain text without class_doc, as there is no constructor signature to put in it.
frame::ClassSpec ShadowRecordClass::spec() {
  return {"builtins.ShadowRecord", "One shadow evaluation with production and candidate verdicts.", nullptr,
          kRecordAttrs, kRecordSlots};
}
frame::ClassSpec ShadowReportClass::spec() {
  return {"builtins.ShadowReport", "Divergence statistics of shadow mode and its recommendation.", nullptr,
          kReportAttrs, kReportSlots};
}
// Here the attribute table is the null one: an enforcer's state is reached through its methods
// alone.
frame::ClassSpec ShadowEnforcerClass::spec() {
  return {"builtins.ShadowEnforcer",
          frame::class_doc("ShadowEnforcer", kEnforcerSig,
                           "Evaluates actions against a production and a candidate envelope."),
          kEnforcerMethods, nullptr, kEnforcerSlots};
}

}  // namespace quorvel::python
