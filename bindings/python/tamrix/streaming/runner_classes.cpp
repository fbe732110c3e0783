/*
 * Checks the arguments of a Python TAOD runner once, at construction, then builds a new native
 * loop from the stored state for each run. A blocking run hands its loop to a stoppable bridge
 * call and turns the result into a dict or a RuntimeError. A streamed run connects two tasks on
 * the shared runtime: the loop emits events into a channel, and a forwarder moves them into a
 * HandOver from which the Python iterator reads. The iterator and the forwarder share that
 * HandOver, and either side can end it. The finished flag, set by a terminal event, by the end of
 * the hand-over or by close, is what makes later reads stop.
 */
#include "tamrix/streaming/runner_classes.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "bridge/call.hpp"
#include "bridge/process_runtimes.hpp"
#include "frame/class_helpers.hpp"
#include "frame/debug_render.hpp"
#include "frame/method_call.hpp"
#include "governance/governance_gate.hpp"
#include "tamrix/agent/agent_class.hpp"
#include "tamrix/governance_pair/governance_pair.hpp"
#include "tamrix/memory/agent_memory.hpp"
#include "tamrix/streaming/wire_classes.hpp"
#include "tamrix/tamrix_calls.hpp"

namespace quorvel::python::tamrix_area {
namespace {

namespace ex = tamrix::executor;
using tamrix::AgentError;

// A Ctrl-C ends the wait and cancels the run.
constexpr bridge::Policy kRuns{bridge::here(ProcessRuntime::Taod), bridge::Interrupted::cancel};
// Becomes the start of the messages of resolve_agent_arg, as in "TaodRunner requires an Agent
// instance as the first argument".
constexpr std::string_view kRunnerLabel = "TaodRunner";
// Bounds how long a waiting __next__ goes without looking for signals: a Ctrl-C is noticed after
// about 100 ms at worst, once the interpreter lock is back. A longer slice delays that, a shorter
// one takes the lock more often.
constexpr std::chrono::milliseconds kSignalSlice{100};

// A running stream adds two: one for the loop, through its memory, and one for the forwarder. The
// two end separately, so a stream can count as one while it winds down.
std::atomic<std::size_t> g_stream_tasks{0};

// Counts one task of a stream for as long as it lives.
struct StreamTask {
  // Relaxed order is enough because the number is only a count; no other data may be read on the
  // strength of its value.
  StreamTask() noexcept { g_stream_tasks.fetch_add(1, std::memory_order_relaxed); }
  ~StreamTask() { g_stream_tasks.fetch_sub(1, std::memory_order_relaxed); }
  // A copy would run the destructor twice for one increment, and the unsigned count would wrap
  // below zero.
  StreamTask(const StreamTask&) = delete;
  StreamTask& operator=(const StreamTask&) = delete;
};

// Used while an error message is being built, so a failure in here is cleared and replaced by
// "<unknown>" instead of hiding the error about to be raised.
std::string type_name_of(PyObject* o) {
  PyObject* name = PyType_GetName(Py_TYPE(o));
  if (name == nullptr) {
    PyErr_Clear();
    return "<unknown>";
  }
  Py_ssize_t n = 0;
  const char* s = PyUnicode_AsUTF8AndSize(name, &n);
  // The UTF-8 buffer belongs to the name object, so the text is copied out before the reference is
  // dropped below.
  std::string out = s != nullptr ? std::string(s, static_cast<std::size_t>(n)) : "<unknown>";
  if (s == nullptr) PyErr_Clear();
  Py_DECREF(name);
  return out;
}

// A fresh loop over the agent's shared client and tools, with a memory of
// its own that `memory` makes.
template <class MakeMemory>
std::optional<ex::TaodRunner> loop_for(const TaodRunnerState& s, MakeMemory make_memory) {
  // Declared outside the extraction because agent and core point into the borrowed object; the
  // borrow has to last until the runner is built. It ends on return, so this borrow is not held
  // during the run.
  frame::SharedBorrow held;
  auto* agent = PyAgent::extract(s.agent.get(), "agent", held);
  // An empty optional means a Python exception is already set; callers return nullptr without
  // raising one of their own.
  if (agent == nullptr) return std::nullopt;
  const auto& core = *agent->value.agent;
  ex::TaodRunner runner(s.config, core.llm_client, core.tools, make_memory());
  // The call consumes the runner and gives back the one to use, hence the assignment. Without a
  // governance pair the handle is empty and the loop keeps no interceptor from here.
  if (s.interceptor) runner = std::move(runner).with_outbound_interceptor(s.interceptor);
  return runner;
}

// ---------------------------------------------------------------------------
// TaodRunner

constexpr frame::Param kNewParams[] = {
    {"agent"}, {"config"}, {"governance", false}, {"role_address", false}, {"ungoverned", false}};
// The order of kNewParams fixes the indexes a[0] to a[4] read in runner_new, and the 5 must agree
// with its frame::Args<5>. A new parameter means changing all three.
constexpr frame::Signature kNewSig{"TaodRunner.__new__()", kNewParams, 5};

// The order of the checks decides which error a caller with several mistakes sees: config, then
// the governance arguments, then the agent, then the conflict between them, and the gate last. The
// object is created only after all of them pass.
PyObject* runner_new(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<5> a;
  if (!a.parse(kNewSig, args, nargs, kwnames)) return nullptr;
  frame::SharedBorrow config_held;
  auto* config = PyTaodConfig::extract(a[1], a.name(1), config_held);
  if (config == nullptr) return nullptr;
  GovernancePairArgs pair;
  common::UngovernedChoice ungoverned;
  if (!convert_governance_args(a[2], a[3], pair) || !arg_ungoverned(a[4], a.name(4), ungoverned)) return nullptr;
  // Takes over the new reference from resolve_agent_arg, so each early return below releases it.
  frame::Ref agent = frame::Ref::steal(resolve_agent_arg(a[0], kRunnerLabel));
  if (!agent) return nullptr;
  bool is_mock = false;
  {
    // The inner block ends this borrow as soon as the mock flag is known. An agent without a
    // client counts as not mock, so the gate treats it like one with a real provider.
    frame::SharedBorrow held;
    auto* state = PyAgent::extract(agent.get(), a.name(0), held);
    if (state == nullptr) return nullptr;
    const auto& client = state->value.agent->llm_client;
    is_mock = client != nullptr && client->mock_provider != nullptr;
  }
  // An explicit opt-out contradicts a full pair, so neither silently wins. Passing
  // ungoverned=False or leaving it out beside a pair gets past this test.
  if (pair.engine && ungoverned == true) {
    frame::raise(PyExc_ValueError, "cannot pass both ungoverned=True and a (governance, role_address) pair");
    return nullptr;
  }
  TaodRunnerState s;
  if (!interceptor_from_pair(pair, s.interceptor)) return nullptr;
  // Has to follow interceptor_from_pair, since the gate is told whether an interceptor really
  // exists, not whether arguments were passed.
  if (!enforce_governance_gate(ungoverned, s.interceptor != nullptr, is_mock, "TaodRunner(...)")) return nullptr;
  s.config = config->value.config;
  // Fetched after the checks, so a refused construction does not bring the runtime into being. The
  // state holds a plain pointer that it does not own.
  s.runtime = try_shared_taod_runtime();
  if (s.runtime == nullptr) return nullptr;
  s.agent = frame::SharedRef(agent.get());
  return PyTaodRunner::create_in(type, std::move(s));
}

constexpr frame::Param kGoalParams[] = {{"goal"}};
constexpr frame::Signature kRunSig{"TaodRunner.run()", kGoalParams, 1};
constexpr frame::Signature kStreamSig{"TaodRunner.run_stream()", kGoalParams, 1};

PyObject* runner_run(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyTaodRunner, 1> call;
  std::string_view goal;
  if (!call.begin(kRunSig, self, args, nargs, kwnames) || !frame::arg_str(call[0], call.name(0), goal)) {
    return nullptr;
  }
  // Each run gets a new SessionMemory, so two runs of one runner, even at the same time, do not
  // share a conversation through it.
  auto runner = loop_for(call.value(), [] { return std::make_shared<tamrix::SessionMemory>(); });
  if (!runner) return nullptr;
  // The goal is a view up to here; the run gets its own string because it works with the
  // interpreter lock released.
  return run_taod_to_dict(std::move(*runner), std::string(goal), "TAOD run failed: ");
}

// Moves the loop's events into the hand-over until the loop ends or the
// reader is gone; either way both ends are dropped on the way out.
boost::asio::awaitable<void> forward(common::async::Receiver<ex::CallerEvent> events,
                                     std::shared_ptr<HandOver> hand) {
  // Declared before done and therefore destroyed after it: the count falls only once sender_done
  // has run.
  StreamTask task;
  // A destructor reports the end, so it also happens when an await throws or the suspended
  // coroutine is destroyed. Without it a reader would keep waiting slice after slice for a sender
  // that no longer exists.
  struct Done {
    HandOver& hand;
    ~Done() { hand.sender_done(); }
  } done{*hand};
  // An empty event means the loop's channel has ended; a false send means the reader is gone.
  // Leaving on the latter also gives up the receiver, which is how the loop learns that nobody
  // listens.
  while (auto event = co_await events.recv()) {
    if (!co_await hand->send(std::move(*event))) break;
  }
}

PyObject* runner_run_stream(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyTaodRunner, 1> call;
  std::string_view goal;
  if (!call.begin(kStreamSig, self, args, nargs, kwnames) || !frame::arg_str(call[0], call.name(0), goal)) {
    return nullptr;
  }
  // Unlike run, this uses the counted memory, so the loop shows up in taod_stream_tasks until it
  // releases it.
  auto runner = loop_for(call.value(), stream_loop_memory);
  if (!runner) return nullptr;
  return start_caller_stream(std::move(*runner), std::string(goal), *call.value().runtime);
}

PyObject* runner_repr(PyObject* self) {
  return frame::read_shared<PyTaodRunner>(self, [](const TaodRunnerState& s) {
    return frame::str("TaodRunner(model=" + frame::debug_quoted(s.config.model) +
                      ", max_iterations=" + std::to_string(s.config.max_iterations) + ")");
  });
}

PyMethodDef kRunnerMethods[] = {
    frame::method<&runner_run>(
        "run", kRunSig,
        "Run the TAOD loop to completion (blocking).\n\nReturns:\n    A dict with \"response\" (str), \"iterations\" "
        "(int), \"tool_calls_made\" (list of str) and \"duration_ms\" (int).\n\nRaises:\n    RuntimeError: If the "
        "loop fails (configuration, time or iteration limit, LLM or tool failure, refused egress)."),
    frame::method<&runner_run_stream>(
        "run_stream", kStreamSig,
        "Stream the TAOD loop execution as CallerEventWire events.\n\nReturns a ``CallerEventStream`` iterator that "
        "yields events in\nreal-time as the loop progresses. Each ``__next__`` call blocks\nuntil the next event "
        "arrives.\n\nEvent types: \"text_delta\", \"tool_call_start\", \"tool_call_done\", \"iteration_start\", "
        "\"done\", \"error\"."),
    frame::end_of_methods(),
};

PyType_Slot kRunnerSlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(&frame::new_trampoline<&runner_new>)},
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&runner_repr>)},
    {0, nullptr},
};

// ---------------------------------------------------------------------------
// CallerEventStream

bool is_terminal(const ex::CallerEvent& e) {
  // BudgetExhausted ends a stream just as Done and Error do. A new closing alternative belongs
  // here too; otherwise the iterator goes on waiting after it until the hand-over itself ends.
  return std::holds_alternative<ex::CallerEvent::Done>(e.event) ||
         std::holds_alternative<ex::CallerEvent::BudgetExhausted>(e.event) ||
         std::holds_alternative<ex::CallerEvent::Error>(e.event);
}

// A nullptr without an exception is how an iterator slot signals the end of iteration, so the
// plain nullptr returns under finished and Ended stop a for loop, while the one after the signal
// check carries an exception.
PyObject* stream_next(PyObject* self) {
  return frame::read_shared<PyCallerEventStream>(self, [](const CallerEventStreamState& s) -> PyObject* {
    StreamCore& core = *s.core;
    if (core.finished.load()) return nullptr;
    // Another reader may hold the stream while it waits, and it needs the
    // interpreter lock to return: never wait for it holding that lock.
    std::unique_lock reading(core.reading, std::try_to_lock);
    // The attempt above spares a lone reader from giving up the interpreter lock; only a contended
    // stream takes this branch.
    if (!reading.owns_lock()) {
      Py_BEGIN_ALLOW_THREADS
      reading.lock();
      Py_END_ALLOW_THREADS
    }
    for (;;) {
      // Tested again on each round because another reader may have taken the terminal event, or
      // close may have run, while this thread waited without the interpreter lock.
      if (core.finished.load()) return nullptr;
      std::optional<ex::CallerEvent> event;
      HandOver::Got got;
      // Only native locals and the hand-over are touched until the lock is back. With an event
      // arriving after 250 ms, two slices time out, each followed by a signal check, and the third
      // returns the event.
      Py_BEGIN_ALLOW_THREADS
      got = core.hand->wait_until(std::chrono::steady_clock::now() + kSignalSlice, event);
      Py_END_ALLOW_THREADS
      if (got == HandOver::Got::Event) {
        // Set before the event is returned: the caller still receives the terminal event, and the
        // following call stops.
        if (is_terminal(*event)) core.finished.store(true);
        return PyCallerEventWire::create(wire_from_loop_event(std::move(*event)));
      }
      // The sender finished without a terminal event reaching this reader, or the stream was
      // closed; iteration ends quietly instead of raising.
      if (got == HandOver::Got::Ended) {
        core.finished.store(true);
        return nullptr;
      }
      // Leaves finished untouched, so after a handler's exception the caller can go on iterating
      // the same stream. Python runs signal handlers in the main thread only; elsewhere this
      // returns 0 and the wait continues.
      if (PyErr_CheckSignals() != 0) return nullptr;
    }
  });
}

// Does not take the reading mutex, which a waiting __next__ may hold for a long time. The flag is
// set first, so a reader that comes round its loop after the drop finds the stream finished. The
// destructor of StreamCore drops the receiver once more, so drop_receiver has to bear repeated
// calls.
void close_core(const CallerEventStreamState& s) {
  s.core->finished.store(true);
  s.core->hand->drop_receiver();
}

constexpr frame::Signature kCloseSig{"CallerEventStream.close()", {}, 0};
PyObject* stream_close(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyCallerEventStream> call;
  if (!call.begin(kCloseSig, self, args, nargs, kwnames)) return nullptr;
  close_core(call.value());
  return frame::none();
}

constexpr frame::Signature kEnterSig{"CallerEventStream.__enter__()", {}, 0};
PyObject* stream_enter(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyCallerEventStream> call;
  if (!call.begin(kEnterSig, self, args, nargs, kwnames)) return nullptr;
  // The state is not looked at: entering a stream that is already closed succeeds, and iterating
  // it yields nothing.
  return Py_NewRef(self);
}

constexpr frame::Param kExitParams[] = {
    {"_exc_type", false}, {"_exc_val", false}, {"_exc_tb", false}};
constexpr frame::Signature kExitSig{"CallerEventStream.__exit__()", kExitParams, 3};
PyObject* stream_exit(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyCallerEventStream, 3> call;
  if (!call.begin(kExitSig, self, args, nargs, kwnames)) return nullptr;
  close_core(call.value());
  // False tells Python not to suppress an exception raised in the with block; the three arguments
  // describing it are accepted but not used.
  Py_RETURN_FALSE;
}

// The stream is its own iterator, so a second for loop continues where the first stopped rather
// than starting over.
PyObject* stream_iter(PyObject* self) { return Py_NewRef(self); }

// Reads only the atomic flag, so it need not wait for a reader in progress. The flag prints as
// lowercase true or false, not as Python's True and False.
PyObject* stream_repr(PyObject* self) {
  return frame::read_shared<PyCallerEventStream>(self, [](const CallerEventStreamState& s) {
    return frame::str(std::string("CallerEventStream(finished=") + (s.core->finished.load() ? "true" : "false") +
                      ")");
  });
}

PyMethodDef kStreamMethods[] = {
    frame::method<&stream_close>("close", kCloseSig,
                                 "Explicitly close the stream, stopping the background TAOD task.\n\nThe background "
                                 "task will be aborted on the next send attempt after\nthe receiver is dropped. It "
                                 "is safe to call this multiple times."),
    frame::method<&stream_enter>("__enter__", kEnterSig,
                                 "Context manager entry — returns self for use in ``with`` blocks."),
    frame::method<&stream_exit>("__exit__", kExitSig, "Context manager exit — closes the stream."),
    frame::end_of_methods(),
};

PyType_Slot kStreamSlots[] = {
    {Py_tp_iter, reinterpret_cast<void*>(&frame::unary_trampoline<&stream_iter>)},
    {Py_tp_iternext, reinterpret_cast<void*>(&frame::unary_trampoline<&stream_next>)},
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&stream_repr>)},
    {0, nullptr},
};

}  // namespace

// An Agent is accepted directly, without looking at its attributes; only other objects are asked
// for core_agent. That read can run Python code, such as a property.
PyObject* resolve_agent_arg(PyObject* o, std::string_view caller) {
  if (PyAgent::check(o)) return Py_NewRef(o);
  PyObject* attr = PyObject_GetAttrString(o, "core_agent");
  if (attr == nullptr) {
    // Only AttributeError is taken to mean that the attribute is absent. One raised inside a
    // core_agent property looks the same and is reported as a missing attribute too.
    if (!PyErr_ExceptionMatches(PyExc_AttributeError)) return nullptr;
    PyErr_Clear();
    frame::raise(PyExc_TypeError, std::string(caller) +
                                      " requires an Agent instance as the first argument, or an object exposing a "
                                      "`core_agent` attribute that is one (quorvel.tamrix.BaseAgent does); got " +
                                      type_name_of(o));
    return nullptr;
  }
  if (!PyAgent::check(attr)) {
    frame::raise(PyExc_TypeError, std::string(caller) +
                                      " requires an Agent instance as the first argument; the object passed exposes "
                                      "`core_agent` but it is a " +
                                      type_name_of(attr) + ", not an Agent");
    // Released only after the message is built, because type_name_of reads the type from attr.
    Py_DECREF(attr);
    return nullptr;
  }
  return attr;
}

AsyncRuntime* try_shared_taod_runtime() {
  auto rt = process_runtime(ProcessRuntime::Taod);
  if (!rt) {
    frame::raise(PyExc_RuntimeError, rt.error());
    return nullptr;
  }
  return *rt;
}

boost::asio::awaitable<Result<ex::TaodResult, AgentError>> taod_loop_on_row(
    std::shared_ptr<const ex::TaodRunner> runner, std::string goal) {
  RowTask task;
  // Awaiting here, rather than passing the awaitable on, keeps this frame alive to the end of the
  // loop, and with it the runner and the count.
  co_return co_await runner->run_loop(std::move(goal));
}

PyObject* run_taod_to_dict(ex::TaodRunner runner, std::string goal, std::string_view failure_prefix) {
  auto shared = std::make_shared<const ex::TaodRunner>(std::move(runner));
  // Two layers come back. An empty outer result means the call itself was ended, with a Python
  // exception set; otherwise the inner result holds either the finished run or the loop's error,
  // which becomes, for run, "TAOD run failed: " and the error text.
  auto outcome = call_stoppable(kRuns, taod_loop_on_row(std::move(shared), std::move(goal)));
  if (!outcome) return nullptr;
  if (*outcome) return taod_run_dict(**outcome);
  frame::raise(PyExc_RuntimeError, std::string(failure_prefix) + outcome->error().to_string());
  return nullptr;
}

PyObject* taod_run_dict(const ex::TaodResult& r) {
  const ex::TaodResultWire wire = ex::TaodResultWire::from_result(r);
  // The Python keys differ from the wire fields: final_response becomes "response", tool_calls
  // "tool_calls_made" and elapsed_ms "duration_ms". Renaming a key breaks Python callers.
  const std::pair<const char*, PyObject*> items[] = {
      {"response", frame::str(wire.final_response)},
      {"iterations", PyLong_FromUnsignedLong(wire.iterations)},
      {"tool_calls_made", frame::list_of(wire.tool_calls, [](const std::string& n) { return frame::str(n); })},
      {"duration_ms", PyLong_FromUnsignedLongLong(wire.elapsed_ms)},
  };
  return frame::dict_of(items);
}

std::shared_ptr<tamrix::AgentMemory> stream_loop_memory() {
  // The loop's task owns its runner and so this memory: the memory's
  // release is the loop task's end, which the count follows.
  auto* task = new StreamTask();
  // The deleter frees the memory first and lowers the count afterwards. Anything that keeps a copy
  // of this pointer keeps the loop counted, even after its coroutine has ended.
  return std::shared_ptr<tamrix::AgentMemory>(new tamrix::SessionMemory(), [task](tamrix::AgentMemory* m) {
    delete m;
    delete task;
  });
}

PyObject* start_caller_stream(ex::TaodRunner runner, std::string goal, AsyncRuntime& runtime) {
  auto hand = std::make_shared<HandOver>(ex::kStreamCapacity);
  auto executor = runtime.io().get_executor();
  auto events = std::move(runner).start_stream(std::move(goal), executor);
  // The forwarder gets its own share of the hand-over, so it stays valid for whichever side lives
  // longer. Nothing receives the task's result; the reader learns of its end through sender_done.
  boost::asio::co_spawn(executor, forward(std::move(events), hand), boost::asio::detached);
  // The tasks are already started here. If making the Python object fails, destroying the
  // StreamCore drops the receiver, and the forwarder stops at its next send.
  return PyCallerEventStream::create(CallerEventStreamState{std::make_unique<StreamCore>(std::move(hand))});
}

std::size_t taod_stream_tasks() noexcept { return g_stream_tasks.load(std::memory_order_relaxed); }

frame::ClassSpec TaodRunnerClass::spec() {
  return {"builtins.TaodRunner",
          frame::class_doc(
              "TaodRunner", kNewSig,
              "Runs the TAOD (Think, Act, Observe, Decide) loop for an agent.\n\nThe TAOD loop iteratively calls the "
              "LLM, executes tool calls, and\nfeeds results back until the LLM responds without tool calls or\nlimits "
              "are reached.\n\nExample:\n    config = TaodConfig(\"mock\", max_iterations=5)\n    client = "
              "LlmClient(\"mock\")  # answers \"Hello!\"\n    agent = Agent(AgentConfig(model=\"mock\"), client)\n"
              "    runner = TaodRunner(agent, config)\n    result = runner.run(\"What is 2+2?\")\n    for event in "
              "runner.run_stream(\"What is 2+2?\"):\n        print(event.event_type)\n\nGovernance: raw by default, "
              "OPTIONALLY fail-closed governed\n    Without arguments the loop's egress is not adjudicated. Passing a "
              "VirnGovernanceEngine as\n    ``governance`` together with ``role_address`` installs a "
              "GovernanceInterceptor (an\n    OutboundEffectInterceptor) that adjudicates every LLM call, tool call "
              "and memory\n    write, fail-closed. ``ungoverned=True`` opts out of the governance-required\n    "
              "posture. For governance that cannot be switched off use quorvel.GovernedAgentRuntime.\n\nConstruction "
              "can raise RuntimeError when the shared TAOD runtime cannot be built.\n\nRaises:\n    TypeError: A "
              "wrong-typed argument, or an agent that is not an Agent.\n    ValueError: A half or blank governance "
              "pair, governance beside ungoverned=True, or\n        the governance-required gate.\n    RuntimeError: "
              "The shared runtime cannot be built."),
          kRunnerMethods, nullptr, kRunnerSlots};
}

frame::ClassSpec CallerEventStreamClass::spec() {
  return {"builtins.CallerEventStream",
          "An iterator of CallerEventWire events from a TAOD streaming run.\n\nYields events one at a time. Each call "
          "to ``__next__`` blocks until\nthe next event arrives. Iteration stops after a terminal event\n(``done`` or "
          "``error``).\n\nExample:\n    for event in runner.run_stream(\"plan\"):\n        if event.event_type == "
          "\"text_delta\":\n            print(event.text)\n        elif event.event_type == \"tool_call_start\":\n"
          "            print(event.to_dict()[\"name\"])\n        elif event.event_type == \"done\":\n            "
          "print(\"done\")\n\nThe interpreter lock is released while waiting: the tool handlers the streamed loop "
          "invokes\nrun on runtime threads and re-enter Python, so a ``__next__`` that kept the lock while\nwaiting "
          "would deadlock them.",
          kStreamMethods, nullptr, kStreamSlots};
}

}  // namespace quorvel::python::tamrix_area
