// ProbeHarness: a probe set run through the composed spine of the runner it
// was built from, with a bounded retry budget, optional expectation scoring
// and optional activation capture through a Python callable.
#include <limits>
#include <vector>

#include "bridge/call.hpp"
#include "common/white_space.hpp"
#include "convert/sequence_args.hpp"
#include "eval_harness/eval_classes.hpp"
#include "eval_harness/eval_convert.hpp"
#include "frame/method_call.hpp"
#include "tamrix/llm_client/llm_client_class.hpp"
#include "tamrix/tamrix_calls.hpp"
#include "tools/distill/eval/probe_harness.hpp"

namespace quorvel::python::eval_harness {
namespace {

using tools::distill::ArtifactActivation;
using tools::distill::DistillError;
using tools::distill::EvalRunner;
using tools::distill::EvalSample;
using tools::distill::LlmJudge;
using tools::distill::ProbeExpectation;
using tools::distill::ProbeHarness;
using tools::distill::ProbeRunReport;

// One first attempt plus the retries: 0 gives 1 and 3 gives 4. The largest 64-bit value is passed
// through as it is, since adding one would wrap it to 0 attempts.
std::uint64_t attempts_of(std::uint64_t max_retries) {
  return max_retries == std::numeric_limits<std::uint64_t>::max() ? max_retries : max_retries + 1;
}

// The first exception a run's callable raised, kept to be raised unchanged
// once the run is over. Touched with the interpreter lock held only.
struct ErrorSlot {
  // These are owned references in the form PyErr_Fetch hands them out; value and traceback may be
  // null while type is set.
  PyObject* type = nullptr;
  PyObject* value = nullptr;
  PyObject* traceback = nullptr;
  // The last owner may let go on a thread without the interpreter lock, so the lock is taken here.
  // An empty slot returns before that, which covers runs without an exception and slots finish()
  // has already emptied.
  ~ErrorSlot() {
    if (type == nullptr && value == nullptr && traceback == nullptr) return;
    frame::GilAcquire gil;
    Py_XDECREF(type);
    Py_XDECREF(value);
    Py_XDECREF(traceback);
  }
  // The type alone decides, because a fetched exception has a type even when its other two parts
  // are null.
  bool full() const { return type != nullptr; }
};

// The caller's callable as the harness's activation source: each capture
// takes the interpreter lock for the call and the reading of its answer.
class CallableActivationSource final : public tools::distill::ArtifactActivationSource {
 public:
  // Must be constructed with the interpreter lock held, as it takes a new reference to the
  // callable. The slot is shared with finish(), which looks there for the exception after the run.
  CallableActivationSource(PyObject* callable, std::shared_ptr<ErrorSlot> slot)
      : callable_(Py_NewRef(callable)), slot_(std::move(slot)) {}
  // Runs wherever the run's inputs are finally released, possibly on a thread without the lock, so
  // it takes the lock before dropping the reference.
  ~CallableActivationSource() override {
    frame::GilAcquire gil;
    Py_DECREF(callable_);
  }

  // All the work is in the plain function read(), so the lock it takes is released before this
  // coroutine completes and is never held across a suspension. The executing thread is blocked
  // while the callable runs.
  boost::asio::awaitable<Result<std::vector<ArtifactActivation>, DistillError>> capture(
      const std::string& session) override {
    co_return read(session);
  }

 private:
  static DistillError failed(std::string text) {
    return DistillError(DistillError::ArtifactActivationCaptureFailed{std::move(text)});
  }

  // Calls the callable with the session id and turns its list of dicts into activations. One bad
  // row fails the whole capture, so a partial list is never returned.
  Result<std::vector<ArtifactActivation>, DistillError> read(const std::string& session) {
    frame::GilAcquire gil;
    frame::Ref id = frame::Ref::steal(PyUnicode_FromStringAndSize(session.data(), static_cast<Py_ssize_t>(session.size())));
    // If the id could not be made into a str, the call is skipped and rows stays empty, so that
    // error goes through the same branch as an exception from the callable.
    frame::Ref rows = id ? frame::Ref::steal(PyObject_CallOneArg(callable_, id.get())) : frame::Ref();
    if (!rows) {
      PyObject *type = nullptr, *value = nullptr, *tb = nullptr;
      // Fetching clears the error indicator and makes this function the owner of the three
      // references. Normalizing turns the value into an exception instance, to which the traceback
      // can then be attached.
      PyErr_Fetch(&type, &value, &tb);
      PyErr_NormalizeException(&type, &value, &tb);
      if (tb != nullptr && value != nullptr) PyException_SetTraceback(value, tb);
      // The placeholder stays when str() of the exception fails or its text cannot be encoded as
      // UTF-8. The clear below drops that second error, so that it does not linger in the
      // interpreter.
      std::string shown = "<unprintable exception>";
      if (value != nullptr) {
        frame::Ref text = frame::Ref::steal(PyObject_Str(value));
        const char* utf8 = text ? PyUnicode_AsUTF8(text.get()) : nullptr;
        if (utf8 != nullptr) shown = utf8;
        PyErr_Clear();
      }
      // Only the first exception is kept, so a later capture that also fails must release its own
      // references. Either way, each reference ends up with exactly one owner or is dropped.
      if (!slot_->full()) {
        slot_->type = type;
        slot_->value = value;
        slot_->traceback = tb;
      } else {
        Py_XDECREF(type);
        Py_XDECREF(value);
        Py_XDECREF(tb);
      }
      return Err(failed("artifact-activation source raised for session `" + session + "`: " + shown +
                        " (fail-closed: an errored source is NEVER a silently-empty capture)"));
    }
    // List subclasses pass, tuples and generators do not. Answers of the wrong shape leave the
    // slot empty, so finish() reports whatever the run itself made of the error.
    if (!PyList_Check(rows.get())) {
      return Err(failed("artifact-activation source for session `" + session +
                        "` must return a list of {artifact_id, artifact_type, agent_id} dicts"));
    }
    std::vector<ArtifactActivation> out;
    // The size is read again on each pass, so a list that shrinks in the meantime is not read past
    // its end.
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(rows.get()); ++i) {
      frame::Ref row = frame::Ref::borrow(PyList_GET_ITEM(rows.get(), i));
      const std::string where = "artifact-activation source for session `" + session + "`: row " + std::to_string(i);
      if (!PyDict_Check(row.get())) return Err(failed(where + " is not a dict"));
      // The entry is added before its row is checked and filled in place; the reference holds
      // because the vector grows only on the next pass. On an error the unfinished entry goes away
      // with the vector.
      ArtifactActivation& a = out.emplace_back();
      // Both required strings go through the same checks, in this order: a row missing both is
      // reported for `artifact_id`.
      for (auto [key, field] : {std::pair{"artifact_id", &a.artifact_id}, std::pair{"artifact_type", &a.artifact_type}}) {
        PyObject* v = PyDict_GetItemString(row.get(), key);
        Py_ssize_t size = 0;
        // The text is null for a missing key, for a value that is not a str, and for a str with no
        // UTF-8 form, such as one holding a lone surrogate. Only the last sets an exception, which
        // is cleared before returning.
        const char* text = v != nullptr && PyUnicode_Check(v) ? PyUnicode_AsUTF8AndSize(v, &size) : nullptr;
        if (text == nullptr) {
          PyErr_Clear();
          return Err(failed(where + " is missing a string `" + key + "`"));
        }
        // Assigning with the explicit length keeps embedded null characters. An empty string is
        // accepted.
        field->assign(text, static_cast<std::size_t>(size));
      }
      // Anything but a str is an absent agent.
      PyObject* agent = PyDict_GetItemString(row.get(), "agent_id");
      Py_ssize_t size = 0;
      const char* text = agent != nullptr && PyUnicode_Check(agent) ? PyUnicode_AsUTF8AndSize(agent, &size) : nullptr;
      // A str that cannot be encoded also counts as an absent agent, so its exception is cleared
      // here. An empty str is still a present agent.
      PyErr_Clear();
      if (text != nullptr) a.agent_id.emplace(text, static_cast<std::size_t>(size));
    }
    return out;
  }

  // An owned reference, released in the destructor.
  PyObject* callable_;
  std::shared_ptr<ErrorSlot> slot_;
};

// The order within each array fixes the indexes the methods read, such as a[1] for max_retries,
// and the number in each signature is the array's length. Change the array, the number and the
// method together.
constexpr frame::Param kNewParams[] = {{"runner"}, {"max_retries", false, "0"}};
constexpr frame::Signature kNewSig{"ProbeHarness.__new__()", kNewParams, 2};
constexpr frame::Param kJudgeParams[] = {{"client"}, {"model"}};
constexpr frame::Signature kJudgeSig{"ProbeHarness.with_expectation_judge()", kJudgeParams, 2};
constexpr frame::Param kRunParams[] = {{"probes"}, {"declared_knowledge"}};
constexpr frame::Signature kRunSig{"ProbeHarness.run()", kRunParams, 2};
constexpr frame::Param kExpParams[] = {{"probes"}, {"expectations"}, {"declared_knowledge"}};
constexpr frame::Signature kExpSig{"ProbeHarness.run_with_expectations()", kExpParams, 3};
constexpr frame::Param kActParams[] = {{"probes"}, {"probe_sessions"}, {"declared_knowledge"}, {"source"}};
constexpr frame::Signature kActSig{"ProbeHarness.run_with_artifact_activation()", kActParams, 4};

// Builds a harness from the runner's stored value, with no judge client and an empty judge model.
// The engine objects are not made here but in compose(), for each run.
PyObject* harness_new(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<2> a;
  if (!a.parse(kNewSig, args, nargs, kwnames)) return nullptr;
  if (!PyEvalRunner::check(a[0])) {
    frame::raise(PyExc_TypeError, "argument 'runner': expected EvalRunner");
    return nullptr;
  }
  // Stays 0 when the argument is not given, which means a single attempt.
  std::uint64_t max_retries = 0;
  if (frame::given(a[1]) && !frame::arg_u64(a[1], a.name(1), max_retries)) return nullptr;
  // The borrow on the runner lasts until the new object has been created from its value.
  frame::SharedBorrow b;
  if (!b.take(PyEvalRunner::of(a[0])->borrow)) return nullptr;
  return PyProbeHarness::create_in(type, ProbeHarnessState{PyEvalRunner::of(a[0])->value, max_retries, nullptr, {}});
}

// Works on a copy of the state, so `self` is unchanged and a second call on the result replaces
// the judge. The new object has the type of `self`, so a subclass stays a subclass.
PyObject* harness_with_judge(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyProbeHarness, 2> call;
  if (!call.begin(kJudgeSig, self, args, nargs, kwnames)) return nullptr;
  // Declared at this level so that the borrow on the client lasts until its pointer has been read
  // below.
  frame::SharedBorrow held;
  const tamrix_area::LlmClientState* client = tamrix_area::extract_llm_client(call[0], call.name(0), held);
  if (client == nullptr) return nullptr;
  std::string_view model;
  if (!frame::arg_str(call[1], call.name(1), model)) return nullptr;
  // A model of only white space is refused too. Trimming serves the check alone: the name is
  // stored as given.
  if (common::trim_white_space(model).empty()) {
    frame::raise(PyExc_ValueError, "expectation-judge model is empty \xE2\x80\x94 supply it from your .env");
    return nullptr;
  }
  ProbeHarnessState next = call.value();
  next.judge_client = client->client;
  next.judge_model.assign(model);
  return PyProbeHarness::create_in(Py_TYPE(self), std::move(next));
}

// What one run owns: the composed harness and the converted arguments, so
// that a run Ctrl-C left to finish alone uses nothing of the caller's.
struct RunInputs {
  std::shared_ptr<const ProbeHarness> harness;
  std::vector<EvalSample> probes;
  // Absent means no scoring was asked for. An empty list from the caller is still present and
  // reaches the run as a pointer to an empty vector.
  std::optional<std::vector<ProbeExpectation>> expectations;
  std::vector<std::string> sessions;
  // Set only by the activation run; its presence also decides whether the sessions are passed on.
  std::unique_ptr<CallableActivationSource> source;
  std::vector<std::string> declared;
};

// Taking the shared pointer by value keeps the inputs in the coroutine frame. `input` holds raw
// pointers into them, so they must live until the awaited run has ended.
boost::asio::awaitable<Result<ProbeRunReport, DistillError>> run_op(std::shared_ptr<RunInputs> in) {
  tools::distill::ProbeRunInput input{.probes = in->probes,
                                      .expectations = in->expectations ? &*in->expectations : nullptr,
                                      .probe_sessions = in->source ? &in->sessions : nullptr,
                                      .source = in->source.get(),
                                      .declared = &in->declared};
  auto report = co_await in->harness->run(input);
  co_return report;
}

// Builds the runner, the optional judge and the harness from the stored state, anew for each run.
// On failure it sets RuntimeError and leaves in.harness unset.
bool compose(const ProbeHarnessState& s, RunInputs& in) {
  auto runner = EvalRunner::create(s.runner.k, *s.runner.client, s.runner.model, s.runner.cache);
  if (!runner) {
    frame::raise(PyExc_RuntimeError, "eval-runner construction failed: " + runner.error().to_string());
    return false;
  }
  std::optional<LlmJudge> judge;
  if (s.judge_client) {
    // The judge is given the same cache as the runner.
    auto made = LlmJudge::create(tools::distill::expectation_judge_row(), *s.judge_client, s.judge_model, s.runner.cache);
    if (!made) {
      frame::raise(PyExc_RuntimeError, "expectation-judge construction failed: " + made.error().to_string());
      return false;
    }
    judge.emplace(std::move(*made));
  }
  // The harness takes attempts, not retries: a max_retries of 2 is passed as 3.
  in.harness = std::make_shared<const ProbeHarness>(std::make_shared<const EvalRunner>(std::move(*runner)),
                                                    attempts_of(s.max_retries), std::move(judge));
  return true;
}

// Runs the operation and turns its result into a Python object. The inputs are moved into the
// coroutine, so the slot is what this function still shares with an activation source.
PyObject* finish(std::shared_ptr<RunInputs> in, const std::shared_ptr<ErrorSlot>& slot) {
  auto outcome = tamrix_area::call_stoppable(kRuns, run_op(std::move(in)));
  // Checked before the outcome, because restoring the callable's exception replaces any exception
  // the stopped or failed call has set. Runs without a source pass no slot.
  if (slot && slot->full()) {
    // The callable's own exception wins over whatever the run became.
    PyErr_Restore(slot->type, slot->value, slot->traceback);
    // Restoring took over the three references, so the slot must forget them or its destructor
    // would release them a second time.
    slot->type = slot->value = slot->traceback = nullptr;
    return nullptr;
  }
  // Two layers of failure: an empty outer result means a Python exception is already set, while an
  // error inside it comes from the run and still has to be raised.
  if (!outcome) return nullptr;
  if (!*outcome) {
    frame::raise(PyExc_RuntimeError, "probe run failed: " + outcome->error().to_string());
    return nullptr;
  }
  return probe_run_report_to_dict(**outcome);
}

// A str is itself a sequence of str, so "abc" could pass as ["a", "b", "c"]; it is refused before
// the general conversion.
bool str_list_arg(PyObject* o, const char* name, std::vector<std::string>& out) {
  if (PyUnicode_Check(o)) {
    frame::raise(PyExc_TypeError, std::string("argument '") + name + "': expected a sequence of str, not a str");
    return false;
  }
  return arg_str_list(o, name, out);
}

PyObject* harness_run(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyProbeHarness, 2> call;
  if (!call.begin(kRunSig, self, args, nargs, kwnames)) return nullptr;
  auto in = std::make_shared<RunInputs>();
  // The order matters: convert_eval_samples needs an argument already checked to be a list, and
  // compose comes last so that nothing is built for bad arguments. The first failing step has set
  // the exception that the caller sees.
  if (!frame::arg_list(call[0], call.name(0)) || !str_list_arg(call[1], call.name(1), in->declared) ||
      !convert_eval_samples(call[0], in->probes) || !compose(call.value(), *in)) {
    return nullptr;
  }
  return finish(std::move(in), nullptr);
}

PyObject* harness_run_expectations(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyProbeHarness, 3> call;
  if (!call.begin(kExpSig, self, args, nargs, kwnames)) return nullptr;
  auto in = std::make_shared<RunInputs>();
  // Must be set before the conversion writes through it; this is also what makes run_op pass
  // expectations to the harness.
  in->expectations.emplace();
  // Both list checks come before any conversion, so expectations of the wrong type are reported
  // ahead of a malformed probe.
  if (!frame::arg_list(call[0], call.name(0)) || !frame::arg_list(call[1], call.name(1)) ||
      !str_list_arg(call[2], call.name(2), in->declared) || !convert_eval_samples(call[0], in->probes) ||
      !read_expectations(call[1], *in->expectations) || !compose(call.value(), *in)) {
    return nullptr;
  }
  return finish(std::move(in), nullptr);
}

PyObject* harness_run_activation(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyProbeHarness, 4> call;
  if (!call.begin(kActSig, self, args, nargs, kwnames)) return nullptr;
  auto in = std::make_shared<RunInputs>();
  if (!frame::arg_list(call[0], call.name(0)) || !str_list_arg(call[1], call.name(1), in->sessions) ||
      !str_list_arg(call[2], call.name(2), in->declared)) {
    return nullptr;
  }
  // Checked before the probes are converted, so a source that cannot be called fails early, with
  // ValueError rather than TypeError.
  if (!PyCallable_Check(call[3])) {
    frame::raise(PyExc_ValueError, "source must be callable(session_id: str) -> list[dict]");
    return nullptr;
  }
  if (!convert_eval_samples(call[0], in->probes) || !compose(call.value(), *in)) return nullptr;
  // One slot with two holders: the source fills it during the run and finish() empties it
  // afterwards. It outlives whichever of them ends first.
  auto slot = std::make_shared<ErrorSlot>();
  in->source = std::make_unique<CallableActivationSource>(call[3], slot);
  return finish(std::move(in), slot);
}

PyObject* harness_k(PyObject* self) {
  frame::SharedBorrow b;
  if (!b.take(PyProbeHarness::of(self)->borrow)) return nullptr;
  return PyLong_FromUnsignedLongLong(PyProbeHarness::of(self)->value.runner.k);
}

// Uses the same function as compose(), so the number reported is the one the harness is given: 1
// for the default max_retries.
PyObject* harness_max_attempts(PyObject* self) {
  frame::SharedBorrow b;
  if (!b.take(PyProbeHarness::of(self)->borrow)) return nullptr;
  return PyLong_FromUnsignedLongLong(attempts_of(PyProbeHarness::of(self)->value.max_retries));
}

// Tests the same pointer that compose() checks when deciding whether to build a judge.
PyObject* harness_scores(PyObject* self) {
  frame::SharedBorrow b;
  if (!b.take(PyProbeHarness::of(self)->borrow)) return nullptr;
  return PyBool_FromLong(PyProbeHarness::of(self)->value.judge_client != nullptr);
}

// Python keeps pointers into this table for the life of the type, so it must have static storage
// and finish with the end entry.
PyMethodDef kMethods[] = {
    frame::method<&harness_with_judge>(
        "with_expectation_judge", kJudgeSig,
        "Attach the expected-disposition judge (pinned to \"probe-expectation-v1\"), returning a new harness; "
        "`model` comes from your .env, never defaulted."),
    frame::method<&harness_run>("run", kRunSig,
                                "Run a probe set, producing coverage + trust scores.\n\nNo activation capture: "
                                "every outcome's `artifact_activations` is an empty list, meaning not captured."),
    frame::method<&harness_run_expectations>(
        "run_with_expectations", kExpSig,
        "Run a probe set AND score each probe against its EXPECTED DISPOSITION.\n\nAn expectation the judge "
        "cannot decide within the budget is undetermined, never not-met."),
    frame::method<&harness_run_activation>(
        "run_with_artifact_activation", kActSig,
        "Run a probe set AND capture, per probe, the ARTIFACT-activation events its session fired, through "
        "`source(session_id) -> list[dict]`; an exception of `source` is raised unchanged."),
    frame::end_of_methods(),
};

// Getters without setters, so assigning to these attributes fails. Each reads the stored state and
// needs no run.
PyGetSetDef kGetSets[] = {
    frame::getter<&harness_k>("k", "The top-`k` the composed ranking eval is pinned to."),
    frame::getter<&harness_max_attempts>("max_attempts", "The maximum attempts per probe (``1 + max_retries``)."),
    frame::getter<&harness_scores>("scores_expectations", "Whether an expected-disposition judge is attached."),
    frame::end_of_getsets(),
};

// Construction goes through harness_new alone; the zero entry ends the list.
PyType_Slot kSlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(&frame::new_trampoline<&harness_new>)},
    {0, nullptr},
};

}  // namespace

// Ties the name, the documentation and the static tables above together for add_class.
frame::ClassSpec ProbeHarnessClass::spec() {
  return {"quorvel.distill.ProbeHarness",
          frame::class_doc("ProbeHarness", kNewSig,
                           "The probe-driven eval harness: runs a probe set through the composed eval spine with a "
                           "bounded retry budget and reports coverage and trust scores. An unresolved probe is zero "
                           "evidence, never a pass or a fail."),
          kMethods, kGetSets, kSlots};
}

bool add_probe_harness_class(PyObject* module) { return frame::add_class<ProbeHarnessClass>(module); }

}  // namespace quorvel::python::eval_harness
