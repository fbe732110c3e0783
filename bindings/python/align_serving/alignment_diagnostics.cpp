// AlignmentDiagnostics: the handle a Python training loop records an
// alignment run through. Every method runs on the calling thread with the
// interpreter lock held; the recorder's own locks make sharing one object
// between Python threads safe.
#include "align_serving/alignment_diagnostics.hpp"

#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "frame/class_helpers.hpp"
#include "frame/method_call.hpp"
#include "tools/align_serving/alignment_diagnostics.hpp"

namespace quorvel::python::align_serving {
namespace {

using tools::align_serving::AlignmentDiagnostics;
using tools::align_serving::AlignmentDiagnosticsError;

// Binds the C++ recorder to a Python type: frame::Class is instantiated over this struct and takes
// from it the held value and the class description. A Python call enters one of the functions
// below, which parses the arguments, converts them to C++ values and only then reaches the
// recorder through the shared pointer. A refusal from the recorder becomes a Python exception, and
// a result becomes None, a number or text. The recorder holds the run's state, so the functions
// here keep none between calls.
struct AlignmentDiagnosticsClass {
  using Value = std::shared_ptr<AlignmentDiagnostics>;
  static constexpr const char* kName = "AlignmentDiagnostics";
  // Declared here but defined after the anonymous namespace, because the description needs
  // kMethods and kSlots, which in turn need the functions in between.
  static frame::ClassSpec spec();
};
using PyAlignment = frame::Class<AlignmentDiagnosticsClass>;

// NonPositiveThreshold is the caller's value; every other refusal is the run's state.
PyObject* raise_recorder_error(const AlignmentDiagnosticsError& error) {
  // The test names one kind, so a kind added to AlignmentDiagnosticsError later comes out as
  // RuntimeError until it gets a branch here.
  PyObject* type = error.kind() == AlignmentDiagnosticsError::Kind::NonPositiveThreshold ? PyExc_ValueError
                                                                                           : PyExc_RuntimeError;
  // The exception is set before the null is returned, as the C API expects of a failing call.
  // Returning the null from here lets a caller write the whole failure path as one return
  // statement.
  frame::raise(type, error.to_string());
  return nullptr;
}

// adapter_name is the one required argument; the others carry false. The default texts are not
// what an omitted argument gets: diagnostics_new leaves the config field alone, so the value comes
// from AlignmentDiagnosticsConfig. A change to the window default there must be repeated in the
// text here.
constexpr frame::Param kNewParams[] = {
    {"adapter_name"}, {"method", false, "..."}, {"base_model", false, "..."}, {"window", false, "10000"},
    {"run_id", false, "None"}};
// The count must agree with both the array length and the frame::Args<5> in diagnostics_new, whose
// indices 0 to 4 follow the order of kNewParams.
constexpr frame::Signature kNewSig{"AlignmentDiagnostics.__new__()", kNewParams, 5};

// Builds a config from the arguments, lets AlignmentDiagnostics::create judge it, and wraps the
// recorder it makes. A conversion failure returns before create runs, so no recorder exists yet
// when an argument is of the wrong type.
PyObject* diagnostics_new(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<5> a;
  if (!a.parse(kNewSig, args, nargs, kwnames)) return nullptr;
  tools::align_serving::AlignmentDiagnosticsConfig config;
  // One view is reused for the four text arguments, so each must be copied into the config before
  // the next arg_str call overwrites it.
  std::string_view text;
  if (!frame::arg_str(a[0], a.name(0), text)) return nullptr;
  config.adapter_name = std::string(text);
  // A null slot means the argument was omitted, and the config then keeps its own default. This
  // differs from run_id below: an explicit None for method is not null, so it goes on to arg_str.
  if (a[1] != nullptr) {
    if (!frame::arg_str(a[1], a.name(1), text)) return nullptr;
    config.method = std::string(text);
  }
  if (a[2] != nullptr) {
    if (!frame::arg_str(a[2], a.name(2), text)) return nullptr;
    config.base_model = std::string(text);
  }
  if (a[3] != nullptr && !frame::arg_u64(a[3], a.name(3), config.window)) return nullptr;
  // run_id has None as its documented default, so it is tested with frame::given instead of a
  // plain null check. When it is not given, config.run_id stays as the config was constructed.
  if (frame::given(a[4])) {
    if (!frame::arg_str(a[4], a.name(4), text)) return nullptr;
    config.run_id = std::string(text);
  }
  // The config is moved from here on and must not be read again; the checks on its values belong
  // to create, and a refusal there is reported as ValueError.
  auto made = AlignmentDiagnostics::create(std::move(config));
  if (!made) {
    frame::raise(PyExc_ValueError, made.error().to_string());
    return nullptr;
  }
  // Creates the object in the type Python handed to tp_new rather than in a fixed one, so the
  // requested type is respected.
  return PyAlignment::create_in(type, std::move(*made));
}

// Shared body of the methods without parameters. The signature has zero parameters and the call
// object no argument slots, so begin must succeed before the recorder is dereferenced for f.
// Whatever f returns goes straight back to Python, so f has to give a new reference or a null with
// an exception set.
template <class F>
PyObject* no_args(const frame::Signature& sig, PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                  PyObject* kwnames, F f) {
  frame::MethodCall<PyAlignment> call;
  if (!call.begin(sig, self, args, nargs, kwnames)) return nullptr;
  return f(*call.value());
}

// Defines a signature named fn_sig and a function fn that runs the body as a lambda over the
// recorder d. With text "run_id" the literals join to "AlignmentDiagnostics.run_id()". Braces do
// not shield commas from the preprocessor, so a body with a comma outside parentheses would split
// into extra macro arguments and fail to compile.
#define QV_ALIGN_READER(fn, text, body)                                                                   \
  constexpr frame::Signature fn##_sig{"AlignmentDiagnostics." text "()", {}, 0};                         \
  PyObject* fn(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {             \
    return no_args(fn##_sig, self, args, nargs, kwnames, [](AlignmentDiagnostics& d) -> PyObject* body); \
  }

// The readers return counts as Python integers and the JSON reports as plain text, which the
// caller has to parse. record_start goes through the same macro although it changes the run, since
// it too takes no arguments; it answers None.
QV_ALIGN_READER(run_id, "run_id", { return frame::str(d.run_id()); })
QV_ALIGN_READER(record_start, "record_start", {
  d.record_start();
  return frame::none();
})
QV_ALIGN_READER(training_step_count, "training_step_count",
                { return PyLong_FromSize_t(d.training_step_count()); })
QV_ALIGN_READER(pair_reading_count, "pair_reading_count", { return PyLong_FromSize_t(d.pair_reading_count()); })
QV_ALIGN_READER(reward_hacking_finding_count, "reward_hacking_finding_count",
                { return PyLong_FromSize_t(d.reward_hacking_finding_count()); })
QV_ALIGN_READER(event_count, "event_count", { return PyLong_FromSize_t(d.event_count()); })
QV_ALIGN_READER(report_json, "report_json", { return frame::str(d.report_json()); })
QV_ALIGN_READER(events_json, "events_json", { return frame::str(d.events_json()); })
QV_ALIGN_READER(training_steps_json, "training_steps_json", { return frame::str(d.training_steps_json()); })
QV_ALIGN_READER(pair_readings_json, "pair_readings_json", { return frame::str(d.pair_readings_json()); })
QV_ALIGN_READER(reward_hacking_findings_json, "reward_hacking_findings_json",
                { return frame::str(d.reward_hacking_findings_json()); })

#undef QV_ALIGN_READER

constexpr frame::Param kStepParams[] = {{"step"}, {"reward"}, {"kl"}, {"loss"}};
// The order of kStepParams is the positional order in Python and also fixes the slots 0 to 3 read
// in record_training_step, so the two have to change together.
constexpr frame::Signature kStepSig{"AlignmentDiagnostics.record_training_step()", kStepParams, 4};

// Converts all four arguments before touching the recorder, so a bad loss cannot leave behind a
// step with just its reward and KL.
PyObject* record_training_step(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyAlignment, 4> call;
  if (!call.begin(kStepSig, self, args, nargs, kwnames)) return nullptr;
  std::uint64_t step = 0;
  double reward = 0, kl = 0, loss = 0;
  // The chain stops at the first failed conversion, which leaves one exception set. With both step
  // and loss of the wrong type, the error is about step.
  if (!frame::arg_u64(call[0], call.name(0), step) || !frame::arg_f64(call[1], call.name(1), reward) ||
      !frame::arg_f64(call[2], call.name(2), kl) || !frame::arg_f64(call[3], call.name(3), loss)) {
    return nullptr;
  }
  // The recorder may refuse the step, for example once the run is complete, and the returned
  // result is the sole sign of it. Dropping the check would make a lost step look recorded.
  auto recorded = call.value()->record_training_step(step, reward, kl, loss);
  if (!recorded) return raise_recorder_error(recorded.error());
  return frame::none();
}

constexpr frame::Param kPairParams[] = {{"kl_divergence"}, {"reward_margin"}, {"win_rate"}, {"n"}};
// These four parameters are not in the order of the training-step ones: the KL divergence comes
// first here and second there, after reward.
constexpr frame::Signature kPairSig{"AlignmentDiagnostics.record_pair_evaluation()", kPairParams, 4};

// Follows the same path as record_training_step, with three floating-point readings and a count of
// pairs.
PyObject* record_pair_evaluation(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyAlignment, 4> call;
  if (!call.begin(kPairSig, self, args, nargs, kwnames)) return nullptr;
  double kl = 0, margin = 0, win = 0;
  // The pair count is held in 32 bits, unlike the 64-bit step number, so it needs arg_u32 to match
  // the recorder's parameter.
  std::uint32_t n = 0;
  if (!frame::arg_f64(call[0], call.name(0), kl) || !frame::arg_f64(call[1], call.name(1), margin) ||
      !frame::arg_f64(call[2], call.name(2), win) || !frame::arg_u32(call[3], call.name(3), n)) {
    return nullptr;
  }
  auto recorded = call.value()->record_pair_evaluation(kl, margin, win, n);
  if (!recorded) return raise_recorder_error(recorded.error());
  return frame::none();
}

constexpr frame::Param kCompleteParams[] = {{"final_loss"}};
constexpr frame::Signature kCompleteSig{"AlignmentDiagnostics.record_complete()", kCompleteParams, 1};

// Ends the run with its final loss. The recorder call gives nothing to check here, so a repeated
// call returns None instead of raising, unlike a training step recorded after the end.
PyObject* record_complete(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyAlignment, 1> call;
  if (!call.begin(kCompleteSig, self, args, nargs, kwnames)) return nullptr;
  double final_loss = 0;
  if (!frame::arg_f64(call[0], call.name(0), final_loss)) return nullptr;
  call.value()->record_complete(final_loss);
  return frame::none();
}

constexpr frame::Param kErrorParams[] = {{"error"}};
constexpr frame::Signature kErrorSig{"AlignmentDiagnostics.record_error()", kErrorParams, 1};

// Ends the run with a message. The text is handed on as a view and uncut; the limit of 256
// characters named in the method's help is not applied here.
PyObject* record_error(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyAlignment, 1> call;
  if (!call.begin(kErrorSig, self, args, nargs, kwnames)) return nullptr;
  std::string_view message;
  if (!frame::arg_str(call[0], call.name(0), message)) return nullptr;
  call.value()->record_error(message);
  return frame::none();
}

constexpr frame::Param kDetectParams[] = {{"threshold"}};
constexpr frame::Signature kDetectSig{"AlignmentDiagnostics.detect_reward_hacking()", kDetectParams, 1};

// Runs a scan in the recorder and reports how many findings it produced. The findings themselves
// are not returned; reward_hacking_findings_json gives them as text.
PyObject* detect_reward_hacking(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyAlignment, 1> call;
  if (!call.begin(kDetectSig, self, args, nargs, kwnames)) return nullptr;
  double threshold = 0;
  if (!frame::arg_f64(call[0], call.name(0), threshold)) return nullptr;
  // A refused threshold and a finished run both arrive as an error here, and raise_recorder_error
  // splits them into ValueError and RuntimeError.
  auto found = call.value()->detect_reward_hacking(threshold);
  if (!found) return raise_recorder_error(found.error());
  // This is the size of the result of this scan, not the run's total. If one scan finds two and
  // the next finds one, the calls return 2 and 1, while reward_hacking_finding_count covers the
  // run.
  return PyLong_FromSize_t(found->size());
}

// Builds text such as AlignmentDiagnostics(run_id=r1, training_steps=3, events=4). The two numbers
// need not move together: the first counts steps held in the window, the second events of the
// whole run.
PyObject* diagnostics_repr(PyObject* self) {
  return frame::read_shared<PyAlignment>(self, [](const AlignmentDiagnosticsClass::Value& d) {
    return frame::str("AlignmentDiagnostics(run_id=" + d->run_id() +
                      ", training_steps=" + std::to_string(d->training_step_count()) +
                      ", events=" + std::to_string(d->event_count()) + ")");
  });
}

// Each entry pairs a function with the signature it parses by, so the help text and the argument
// errors come from one description. CPython keeps pointers into this table, hence the static
// storage, and finds its end by the closing entry, which must stay last.
PyMethodDef kMethods[] = {
    frame::method<&run_id>("run_id", run_id_sig, "The run's correlation identifier."),
    frame::method<&record_start>("record_start", record_start_sig,
                                 "Record the run's start. Idempotent — repeat calls are no-ops, and a start after "
                                 "the run's end is suppressed because it would follow agent.run.end."),
    frame::method<&record_training_step>(
        "record_training_step", kStepSig,
        "Record one training step's reward, KL divergence and loss.\n\nRaises RuntimeError once the run is "
        "complete."),
    frame::method<&record_pair_evaluation>(
        "record_pair_evaluation", kPairSig,
        "Record one preference-pair evaluation reading over n pairs.\n\nRaises RuntimeError once the run is "
        "complete."),
    frame::method<&record_complete>("record_complete", kCompleteSig,
                                    "Complete the run with its final loss; later calls do nothing."),
    frame::method<&record_error>("record_error", kErrorSig,
                                 "End the run with an error (its first 256 characters are kept); later calls do "
                                 "nothing."),
    frame::method<&training_step_count>("training_step_count", training_step_count_sig,
                                        "Training steps now held in the window."),
    frame::method<&pair_reading_count>("pair_reading_count", pair_reading_count_sig, "Pair readings recorded."),
    frame::method<&reward_hacking_finding_count>("reward_hacking_finding_count", reward_hacking_finding_count_sig,
                                                 "Reward-hacking findings recorded."),
    frame::method<&event_count>("event_count", event_count_sig, "Trace events emitted, in the whole run."),
    frame::method<&detect_reward_hacking>(
        "detect_reward_hacking", kDetectSig,
        "Scan the steps recorded since the last scan for a reward spike (z-score above threshold) that comes with "
        "a KL blow-up; returns the number of new findings.\n\nRaises ValueError for a threshold that is not "
        "positive, RuntimeError once the run is complete."),
    frame::method<&report_json>("report_json", report_json_sig,
                                "The structured report (counts and three verdicts) as JSON text."),
    frame::method<&events_json>("events_json", events_json_sig,
                                "Every emitted trace event in its canonical JSON form, as a JSON array."),
    frame::method<&training_steps_json>("training_steps_json", training_steps_json_sig,
                                        "The windowed training steps, oldest first, as a JSON array."),
    frame::method<&pair_readings_json>("pair_readings_json", pair_readings_json_sig,
                                       "Every pair reading as a JSON array."),
    frame::method<&reward_hacking_findings_json>("reward_hacking_findings_json", reward_hacking_findings_json_sig,
                                                 "Every reward-hacking finding as a JSON array."),
    frame::end_of_methods(),
};

// The trampolines bridge two calling forms: tp_new receives a tuple and a dictionary, while
// diagnostics_new takes an argument array with keyword names. The zero slot ends the list and must
// stay last.
PyType_Slot kSlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(&frame::new_trampoline<&diagnostics_new>)},
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&diagnostics_repr>)},
    {0, nullptr},
};

// The base model comes before the method here, whereas the constructor takes method before
// base_model. Positional arguments copied from one call to the other would swap the two texts
// without a type error.
constexpr frame::Param kStartPayloadParams[] = {{"adapter_name"}, {"base_model"}, {"method"}};
constexpr frame::Signature kStartPayloadSig{"canonical_run_start_payload()", kStartPayloadParams, 3};

// A module function with no recorder behind it, so it parses with frame::Args instead of
// MethodCall and ignores the first parameter. It builds the payload text without recording an
// event.
PyObject* run_start_payload(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<3> a;
  if (!a.parse(kStartPayloadSig, args, nargs, kwnames)) return nullptr;
  std::string_view adapter, base, method;
  if (!frame::arg_str(a[0], a.name(0), adapter) || !frame::arg_str(a[1], a.name(1), base) ||
      !frame::arg_str(a[2], a.name(2), method)) {
    return nullptr;
  }
  return frame::str(tools::align_serving::canonical_run_start_payload(adapter, base, method));
}

constexpr frame::Param kStepPayloadParams[] = {{"step"}, {"reward"}, {"kl"}, {"loss"}};
constexpr frame::Signature kStepPayloadSig{"canonical_training_step_payload()", kStepPayloadParams, 4};

// Takes the same four values in the same order as record_training_step, but returns the payload
// text and leaves no trace in a run.
PyObject* training_step_payload(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<4> a;
  if (!a.parse(kStepPayloadSig, args, nargs, kwnames)) return nullptr;
  std::uint64_t step = 0;
  double reward = 0, kl = 0, loss = 0;
  if (!frame::arg_u64(a[0], a.name(0), step) || !frame::arg_f64(a[1], a.name(1), reward) ||
      !frame::arg_f64(a[2], a.name(2), kl) || !frame::arg_f64(a[3], a.name(3), loss)) {
    return nullptr;
  }
  return frame::str(tools::align_serving::canonical_training_step_payload(step, reward, kl, loss));
}

// add_payload_functions walks this table up to the closing entry, so a function added above that
// entry is registered without further changes.
PyMethodDef kFunctions[] = {
    frame::function<&run_start_payload>("canonical_run_start_payload", kStartPayloadSig,
                                        "The canonical JSON payload of an alignment run-start event."),
    frame::function<&training_step_payload>("canonical_training_step_payload", kStepPayloadSig,
                                            "The canonical JSON payload of an alignment training-step event; "
                                            "non-finite floats as null."),
    frame::end_of_methods(),
};

}  // namespace

frame::ClassSpec AlignmentDiagnosticsClass::spec() {
  // CPython splits this name at its last dot, so the class reports quorvel.align as its module and
  // AlignmentDiagnostics as its name.
  return {"quorvel.align.AlignmentDiagnostics",
          frame::class_doc(
              "AlignmentDiagnostics", kNewSig,
              "Cross-SDK alignment-lens diagnostic adapter (OVEX D6 protocol adapter).\n\nReceives "
              "preference-evaluation readings, training-step metrics and reward-hacking findings of one adapter "
              "training run (for example method \"dpo\") and emits canonical TraceEvent records whose payloads are "
              "byte-identical to those of a sibling implementation of the same adapter in another language."),
          kMethods, nullptr, kSlots};
}

bool add_alignment_diagnostics(PyObject* module) { return frame::add_class<AlignmentDiagnosticsClass>(module); }

bool add_payload_functions(PyObject* module) {
  // The loop ends at the entry whose name is null; without the closing entry it would run past the
  // array. A failure returns at once, and functions added in earlier rounds stay in the module.
  for (PyMethodDef* def = kFunctions; def->ml_name != nullptr; ++def) {
    if (!frame::add_function(module, def)) return false;
  }
  return true;
}

}  // namespace quorvel::python::align_serving
