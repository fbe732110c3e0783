/*
 * Exposes three Python classes: a step, an orchestrator holding an ordered list of steps, and the
 * result of a run. A step is built from Python text, copied into an orchestrator by add_step and
 * read by run_journey when run drives the journey; the finished JourneyRun is then moved into a
 * result object. The wrapped values are reached through borrows, shared for reading and running
 * and exclusive for adding a step, so a journey cannot change while it runs. On failure the entry
 * points return nullptr with the Python error set. The spec() functions at the end hand the
 * method, getter and slot tables to the class registration.
 */
#include "tamrix/dx/journey_classes.hpp"

#include <string>
#include <utility>

#include "common/quote.hpp"
#include "convert/sequence_args.hpp"
#include "frame/class_helpers.hpp"
#include "frame/method_call.hpp"
#include "frame/binding_helpers.hpp"
#include "tamrix/agent/agent_class.hpp"
#include "tamrix/governance_pair/governance_pair.hpp"
#include "tamrix/tamrix_calls.hpp"

namespace quorvel::python::tamrix_area {
namespace {

using tamrix::dx::Journey;
using tamrix::dx::JourneyRun;
using tamrix::dx::JourneyStep;

// ---------------------------------------------------------------------------
// JourneyStep

constexpr frame::Param kStepParams[] = {{"name"}, {"prompt_template"}, {"required_fields", false}};
// The 3 is the length of kStepParams and matches frame::Args<3> in step_new, where a[0] to a[2]
// follow the order of the table; a new parameter has to be added in all of these places.
constexpr frame::Signature kStepSig{"JourneyStep.__new__()", kStepParams, 3};

// Fills a local JourneyStep and moves it into a new object only when all arguments have converted,
// so a failed call creates nothing. The type is passed through because Python hands the subclass
// here when a subclass is being constructed.
PyObject* step_new(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<3> a;
  JourneyStep step;
  // The chain stops at the first failure: parse has to succeed before the argument slots are read.
  // When required_fields is not given, its conversion is skipped and the vector stays empty.
  if (!a.parse(kStepSig, args, nargs, kwnames) || !frame::arg_text(a[0], a.name(0), step.name) ||
      !frame::arg_text(a[1], a.name(1), step.prompt_template) ||
      (frame::given(a[2]) && !arg_str_list(a[2], a.name(2), step.required_fields))) {
    return nullptr;
  }
  return PyJourneyStep::create_in(type, std::move(step));
}

PyObject* step_name(PyObject* self) {
  return frame::read_shared<PyJourneyStep>(self, [](const JourneyStep& s) { return frame::str(s.name); });
}
PyObject* step_template(PyObject* self) {
  return frame::read_shared<PyJourneyStep>(self, [](const JourneyStep& s) { return frame::str(s.prompt_template); });
}
// Builds a new Python list on each read, so a script that appends to the returned list does not
// change the step.
PyObject* step_fields(PyObject* self) {
  return frame::read_shared<PyJourneyStep>(self, [](const JourneyStep& s) {
    return frame::list_of(s.required_fields, [](const std::string& f) { return frame::str(f); });
  });
}
// Strings go through the quoting helpers, so the name and the fields appear in quotes. The prompt
// template is left out, so two steps that differ only in their template print the same.
PyObject* step_repr(PyObject* self) {
  return frame::read_shared<PyJourneyStep>(self, [](const JourneyStep& s) {
    std::string out = "JourneyStep(name=";
    common::append_quoted(out, s.name);
    out += ", required_fields=";
    common::append_quoted_list(out, s.required_fields);
    out += ')';
    return frame::str(out);
  });
}

PyGetSetDef kStepGetSets[] = {
    frame::getter<&step_name>("name", "The step name."),
    frame::getter<&step_template>("prompt_template", "The prompt template."),
    frame::getter<&step_fields>("required_fields", "Required fields for this step's output."),
    frame::end_of_getsets(),
};

// The trampolines adapt the functions above to CPython's slot signatures. The zero row ends the
// array and has to stay last.
PyType_Slot kStepSlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(&frame::new_trampoline<&step_new>)},
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&step_repr>)},
    {0, nullptr},
};

// ---------------------------------------------------------------------------
// JourneyOrchestrator

constexpr frame::Param kJourneyParams[] = {{"name"}, {"governance", false}, {"role_address", false}};
constexpr frame::Signature kJourneySig{"JourneyOrchestrator.__new__()", kJourneyParams, 3};

// Builds a journey with a name, an optional gate and no steps. The governance pair is handled in
// two stages: convert_governance_args turns the Python objects into C++ values, then
// interceptor_from_pair checks them together and fills journey.gate, leaving it empty when neither
// was given.
PyObject* journey_new(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<3> a;
  Journey journey;
  GovernancePairArgs pair;
  // Types are checked before the pairing rule. For example, governance=5 without a role_address is
  // reported as a wrong governance argument, not as a missing partner.
  if (!a.parse(kJourneySig, args, nargs, kwnames) || !frame::arg_text(a[0], a.name(0), journey.name) ||
      !convert_governance_args(a[1], a[2], pair) || !interceptor_from_pair(pair, journey.gate)) {
    return nullptr;
  }
  return PyJourneyOrchestrator::create_in(type, std::move(journey));
}

constexpr frame::Param kAddStepParams[] = {{"step"}};
constexpr frame::Signature kAddStepSig{"JourneyOrchestrator.add_step()", kAddStepParams, 1};

// Takes the exclusive borrow because push_back may reallocate the vector that a run in another
// thread is reading by reference with the interpreter lock released. While such a run holds its
// shared borrow, this call fails instead of changing the list.
PyObject* journey_add_step(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MutatingCall<PyJourneyOrchestrator, 1> call;
  JourneyStep step;
  // The step is copied out of its Python object into a local, so the same JourneyStep may be added
  // twice or to several journeys, and each entry is independent.
  if (!call.begin(kAddStepSig, self, args, nargs, kwnames, frame::Order::borrow_first) ||
      !frame::copy_instance<PyJourneyStep>(call[0], call.name(0), step)) {
    return nullptr;
  }
  // Reached only when the borrow and the copy have both succeeded, so a failed call leaves the
  // list as it was. Steps keep the order of the calls, and equal names are not rejected here.
  call.value().steps.push_back(std::move(step));
  return frame::none();
}

// Driven by the calling thread with the interpreter lock released, as the
// area's other runs are; Ctrl-C cancels the agent's wait.
constexpr bridge::Policy kJourneyRuns{bridge::here(ProcessRuntime::Tamrix), bridge::Interrupted::cancel};

constexpr frame::Param kRunParams[] = {{"agent"}, {"initial_context", false}, {"resume_from_step", false}};
constexpr frame::Signature kRunSig{"JourneyOrchestrator.run()", kRunParams, 3};

// The journey and the agent stay alive for the run: the caller's shared
// borrows of both objects are held until it returns, and the runnable
// agent is this run's own.
boost::asio::awaitable<Result<JourneyRun, tamrix::AgentError>> run_on(const Journey& journey,
                                                                      std::shared_ptr<tamrix::agent::Agent> agent,
                                                                      tamrix::dx::JourneyFields context,
                                                                      std::optional<std::size_t> start) {
  // The agent and the context are by-value parameters, so they live in the coroutine frame until
  // it ends, and passing *agent by reference across the suspension is sound. The journey is only a
  // reference, so whoever starts this coroutine must keep it alive until the coroutine has
  // finished.
  co_return co_await tamrix::dx::run_journey(journey, *agent, std::move(context), start);
}

// Converts the arguments, drives the journey to its end on the calling thread and then unpacks two
// layers of outcome: whether the call delivered anything, and whether the journey itself
// succeeded.
PyObject* journey_run(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyJourneyOrchestrator, 3> call;
  // Declared at function scope because the AgentState pointer obtained below is valid only while
  // this borrow is held; it is released when the function returns, after the run.
  frame::SharedBorrow agent_borrow;
  if (!call.begin(kRunSig, self, args, nargs, kwnames, frame::Order::borrow_first)) return nullptr;
  const AgentState* agent = extract_agent_arg(call[0], call.name(0), agent_borrow);
  if (agent == nullptr) return nullptr;
  std::optional<StringMap> context;
  if (!py_dict_to_string_map(call[1], call.name(1), std::nullopt, context)) return nullptr;
  // Stays empty when no index is given, so run_journey can tell an absent index from step 0. A
  // given index is not compared with the number of steps here but handed on as it is.
  std::optional<std::size_t> start;
  if (frame::given(call[2])) {
    std::uint64_t index = 0;
    if (!frame::arg_u64(call[2], call.name(2), index)) return nullptr;
    start = static_cast<std::size_t>(index);
  }
  // The journey goes in by reference, the other three by value. A context that was not given
  // becomes an empty set of fields, so run_journey receives a map in either case.
  auto outcome = call_stoppable(kJourneyRuns, run_on(call.value(), clone_inner(*agent),
                                                     context ? std::move(*context) : tamrix::dx::JourneyFields{},
                                                     start));
  // The outer layer is empty when the call produced no result, for instance after an interrupt.
  // Returning without raising relies on call_stoppable having set the Python error already.
  if (!outcome) return nullptr;
  // The inner layer holds the journey's own failure, an AgentError whose text is put behind a
  // fixed prefix.
  if (!*outcome) {
    frame::raise(PyExc_RuntimeError, "journey failed: " + outcome->error().to_string());
    return nullptr;
  }
  // The first dereference opens the outer layer, the second the journey's result. This is where a
  // JourneyResult is created, after both checks, which is why its completed getter can return a
  // constant.
  return PyJourneyResult::create(std::move(**outcome));
}

PyObject* journey_name(PyObject* self) {
  return frame::read_shared<PyJourneyOrchestrator>(self, [](const Journey& j) { return frame::str(j.name); });
}
PyObject* journey_step_count(PyObject* self) {
  return frame::read_shared<PyJourneyOrchestrator>(self,
                                                   [](const Journey& j) { return PyLong_FromSize_t(j.steps.size()); });
}
PyObject* journey_repr(PyObject* self) {
  return frame::read_shared<PyJourneyOrchestrator>(self, [](const Journey& j) {
    std::string out = "JourneyOrchestrator(name=";
    common::append_quoted(out, j.name);
    out += ", steps=" + std::to_string(j.steps.size()) + ")";
    return frame::str(out);
  });
}

// Each row passes the same Signature object that its function parses with, so the two cannot drift
// apart.
PyMethodDef kJourneyMethods[] = {
    frame::method<&journey_add_step>("add_step", kAddStepSig, "Adds a step to the journey."),
    frame::method<&journey_run>("run", kRunSig,
                                "Runs the journey using the given agent.\n\ninitial_context is a pre-filled "
                                "context (for resume); resume_from_step is the index of the step to resume from."),
    frame::end_of_methods(),
};

PyGetSetDef kJourneyGetSets[] = {
    frame::getter<&journey_name>("name", "The journey name."),
    frame::getter<&journey_step_count>("step_count", "Number of steps."),
    frame::end_of_getsets(),
};

PyType_Slot kJourneySlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(&frame::new_trampoline<&journey_new>)},
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&journey_repr>)},
    {0, nullptr},
};

// ---------------------------------------------------------------------------
// JourneyResult

PyObject* result_completed(PyObject*) { return frame::boolean(true); }
// Copies the run's context into a new dict, so changes made to it in Python do not reach the
// stored result.
PyObject* result_context(PyObject* self) {
  return frame::read_shared<PyJourneyResult>(self, [](const JourneyRun& r) -> PyObject* {
    frame::Ref dict = frame::Ref::steal(PyDict_New());
    if (!dict) return nullptr;
    for (const auto& [key, value] : r.context) {
      frame::Ref k = frame::Ref::steal(frame::str(key));
      frame::Ref v = frame::Ref::steal(frame::str(value));
      // PyDict_SetItem takes its own references, so k and v still own theirs and drop them at the
      // end of each turn. On an early return, dict releases the partly filled dictionary as well.
      if (!k || !v || PyDict_SetItem(dict.get(), k.get(), v.get()) != 0) return nullptr;
    }
    // Gives up ownership so that the one remaining reference passes to the caller; without it the
    // Ref would destroy the dictionary on return.
    return dict.release();
  });
}
PyObject* result_step_count(PyObject* self) {
  return frame::read_shared<PyJourneyResult>(self,
                                             [](const JourneyRun& r) { return PyLong_FromSize_t(r.completed.size()); });
}
// Each completed entry is a pair whose first part is the step's name; the list keeps the order of
// the entries.
PyObject* result_step_names(PyObject* self) {
  return frame::read_shared<PyJourneyResult>(self, [](const JourneyRun& r) {
    return frame::list_of(r.completed, [](const auto& step) { return frame::str(step.first); });
  });
}
PyObject* result_repr(PyObject* self) {
  return frame::read_shared<PyJourneyResult>(self, [](const JourneyRun& r) {
    return frame::str("JourneyResult(completed=true, steps=" + std::to_string(r.completed.size()) + ")");
  });
}

PyGetSetDef kResultGetSets[] = {
    frame::getter<&result_completed>("completed", "Whether all steps completed successfully."),
    frame::getter<&result_context>("context", "The accumulated context from all steps."),
    frame::getter<&result_step_count>("step_count", "Number of completed steps."),
    frame::getter<&result_step_names>("step_names", "Names of the completed steps."),
    frame::end_of_getsets(),
};

// There is no Py_tp_new row: result objects are made by journey_run, not by a Python constructor
// call.
PyType_Slot kResultSlots[] = {
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&result_repr>)},
    {0, nullptr},
};

}  // namespace

// The nullptr stands in the place of the method table, since a step has getters only.
frame::ClassSpec JourneyStepClass::spec() {
  return {"quorvel._quorvel.JourneyStep",
          frame::class_doc("JourneyStep", kStepSig,
                           "One step of a user journey: a prompt template with {key} placeholders filled from "
                           "the journey's context, and the fields its answer must hold.\n\n"
                           "Example:\n"
                           "    JourneyStep(\"prefs\", \"Hello {greeting.user_name}, theme?\", [\"theme\"])"),
          nullptr, kStepGetSets, kStepSlots};
}

frame::ClassSpec JourneyOrchestratorClass::spec() {
  return {"quorvel._quorvel.JourneyOrchestrator",
          frame::class_doc("JourneyOrchestrator", kJourneySig,
                           "A named, ordered list of journey steps.\n\n"
                           "Example: a step \"greeting\" asking \"What is your name?\" answered \"user_name: Ada\" "
                           "makes the next template \"Hello {greeting.user_name}, theme?\" read "
                           "\"Hello Ada, theme?\"."),
          kJourneyMethods, kJourneyGetSets, kJourneySlots};
}

frame::ClassSpec JourneyResultClass::spec() {
  return {"quorvel._quorvel.JourneyResult", "What a successful journey run gives back.", nullptr, kResultGetSets,
          kResultSlots};
}

}  // namespace quorvel::python::tamrix_area
