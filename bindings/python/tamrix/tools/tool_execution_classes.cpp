/*
 * Gives Python a tool-output limiter, a path sandbox and an executor that runs batches of tool
 * calls, optionally under governance. A ToolExecutor holds a snapshot of a registry and an
 * interceptor that may be unset. Both of its run methods share executor_run, which copies the
 * calls, hands a coroutine to bridge::call and turns the results into a list. run_tool_batch does
 * the engine side: without an interceptor it passes the batch straight on, and with one it gets a
 * verdict for each call, runs the allowed ones and puts the results back in request order.
 */
#include "tamrix/tools/tool_execution_classes.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "bridge/call.hpp"
#include "bridge/process_runtimes.hpp"
#include "frame/class_helpers.hpp"
#include "frame/method_call.hpp"
#include "tamrix/governance_pair/governance_pair.hpp"
#include "tamrix/tamrix_calls.hpp"
#include "tamrix/tool_calls/tool_call_classes.hpp"
#include "tamrix/tools/tool_classes.hpp"

namespace quorvel::python::tamrix_area {
namespace {

namespace ex = tamrix::executor;
using tamrix::PathSandbox;
using tamrix::SandboxError;
using tamrix::ToolOutputConfig;
using tamrix::llm::ToolCallRequest;
using tamrix::llm::ToolResult;

// A sequential batch runs where its caller is, so each Python handler is
// called on the caller's own thread without a hop; a concurrent one on the
// area's runtime, where its tasks overlap. Each owns its snapshot, so a
// Ctrl-C may leave it to finish by itself.
constexpr bridge::Policy kSequential{bridge::here(ProcessRuntime::Tamrix), bridge::Interrupted::leave};
constexpr bridge::Policy kParallel{bridge::on(ProcessRuntime::Tamrix), bridge::Interrupted::leave};

// Paths are bytes; what Python sees of them is never a decoding error.
PyObject* lossy_str(std::string_view text) {
  // Bytes that are not valid UTF-8 become U+FFFD, so "a", the byte 0xFF and "b" arrive as three
  // characters. Such a string no longer spells the original path if it is passed back in.
  return PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "replace");
}

// The message is decoded first and set as an object because PyErr_SetString would decode it
// strictly. If decoding itself fails, that error is already pending and is left in place.
// PyErr_SetObject takes its own reference, so the Ref may drop its one.
void raise_lossy(PyObject* type, std::string_view message) {
  frame::Ref text = frame::Ref::steal(lossy_str(message));
  if (text) PyErr_SetObject(type, text.get());
}

// ---------------------------------------------------------------------------
// ToolOutputConfig

constexpr frame::Param kOutputParams[] = {{"max_output_bytes", false, "10000"}, {"wrap_delimiters", false, "True"}};
constexpr frame::Signature kOutputSig{"ToolOutputConfig.__new__()", kOutputParams, 2};

PyObject* output_new(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<2> a;
  if (!a.parse(kOutputSig, args, nargs, kwnames)) return nullptr;
  ToolOutputConfig c;
  // Starts from the struct's own default, so an omitted argument writes the same number back
  // below. The "10000" in kOutputParams is only text and has to be kept in step with
  // ToolOutputConfig. The separate local is there because arg_u64 fills a std::uint64_t and the
  // field is a size_t.
  std::uint64_t max = c.max_output_bytes;
  if ((a[0] != nullptr && !frame::arg_u64(a[0], a.name(0), max)) ||
      (a[1] != nullptr && !frame::arg_bool(a[1], a.name(1), c.wrap_delimiters))) {
    return nullptr;
  }
  c.max_output_bytes = static_cast<std::size_t>(max);
  return PyToolOutputConfig::create_in(type, c);
}

constexpr frame::Param kProcessParams[] = {{"tool_name"}, {"tool_call_id"}, {"raw_output"}};
constexpr frame::Signature kProcessSig{"ToolOutputConfig.process()", kProcessParams, 3};

PyObject* output_process(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyToolOutputConfig, 3> call;
  // The views point into the caller's str objects, which live for the length of the call, so
  // nothing is copied on the way in. All three have the same type, so swapping two of them in the
  // process call would still compile.
  std::string_view name, id, raw;
  if (!call.begin(kProcessSig, self, args, nargs, kwnames) || !frame::arg_str(call[0], call.name(0), name) ||
      !frame::arg_str(call[1], call.name(1), id) || !frame::arg_str(call[2], call.name(2), raw)) {
    return nullptr;
  }
  return frame::str(call.value().process(name, id, raw));
}

PyObject* output_max(PyObject* self) {
  return frame::read_shared<PyToolOutputConfig>(
      self, [](const ToolOutputConfig& c) { return PyLong_FromSize_t(c.max_output_bytes); });
}
PyObject* output_wrap(PyObject* self) {
  return frame::read_shared<PyToolOutputConfig>(self,
                                                [](const ToolOutputConfig& c) { return frame::boolean(c.wrap_delimiters); });
}
PyObject* output_repr(PyObject* self) {
  return frame::read_shared<PyToolOutputConfig>(self, [](const ToolOutputConfig& c) {
    return frame::str("ToolOutputConfig(max_output_bytes=" + std::to_string(c.max_output_bytes) +
                      ", wrap_delimiters=" + (c.wrap_delimiters ? "true" : "false") + ")");
  });
}

PyMethodDef kOutputMethods[] = {
    frame::method<&output_process>("process", kProcessSig,
                                   "Process raw tool output: truncate to max_output_bytes and wrap in delimiters."),
    frame::end_of_methods(),
};

PyGetSetDef kOutputGetSets[] = {
    frame::getter<&output_max>("max_output_bytes", "Maximum output length in bytes per tool."),
    frame::getter<&output_wrap>("wrap_delimiters", "Whether to wrap outputs in delimiter markers."),
    frame::end_of_getsets(),
};

PyType_Slot kOutputSlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(&frame::new_trampoline<&output_new>)},
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&output_repr>)},
    {0, nullptr},
};

// ---------------------------------------------------------------------------
// PathSandbox

constexpr frame::Param kRootParams[] = {{"project_root"}};
constexpr frame::Signature kSandboxSig{"PathSandbox.__new__()", kRootParams, 1};

PyObject* sandbox_new(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<1> a;
  std::string_view root;
  if (!a.parse(kSandboxSig, args, nargs, kwnames) || !frame::arg_str(a[0], a.name(0), root)) return nullptr;
  // Creating the sandbox can fail on the root itself. Any such error becomes a RuntimeError here,
  // whereas sandbox_validate tells permission errors apart.
  auto made = PathSandbox::create(root);
  if (!made) {
    raise_lossy(PyExc_RuntimeError, made.error().to_string());
    return nullptr;
  }
  return PyPathSandbox::create_in(type, std::move(*made));
}

constexpr frame::Param kPathParams[] = {{"path"}};
constexpr frame::Signature kValidateSig{"PathSandbox.validate()", kPathParams, 1};

PyObject* sandbox_validate(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyPathSandbox, 1> call;
  std::string_view path;
  if (!call.begin(kValidateSig, self, args, nargs, kwnames) || !frame::arg_str(call[0], call.name(0), path)) {
    return nullptr;
  }
  auto checked = call.value().validate(path);
  if (!checked) {
    const SandboxError& e = checked.error();
    // Lets Python code catch a refused path without also catching one that could not be resolved:
    // PermissionError is an OSError, and RuntimeError is not.
    raise_lossy(e.is_permission() ? PyExc_PermissionError : PyExc_RuntimeError, e.to_string());
    return nullptr;
  }
  // The path handed back is the one validate returned and not the argument, so a caller should go
  // on with this one.
  return lossy_str(*checked);
}

PyObject* sandbox_root(PyObject* self) {
  return frame::read_shared<PyPathSandbox>(self, [](const PathSandbox& s) { return lossy_str(s.project_root()); });
}
PyObject* sandbox_repr(PyObject* self) {
  return frame::read_shared<PyPathSandbox>(
      self, [](const PathSandbox& s) { return lossy_str("PathSandbox('" + s.project_root() + "')"); });
}

PyMethodDef kSandboxMethods[] = {
    frame::method<&sandbox_validate>("validate", kValidateSig,
                                     "Validate a path against the sandbox.\n\nReturns the canonical path; raises "
                                     "PermissionError for a path outside the project root or under a deny pattern, "
                                     "RuntimeError for a path that cannot be resolved."),
    frame::end_of_methods(),
};

PyGetSetDef kSandboxGetSets[] = {
    frame::getter<&sandbox_root>("project_root", "The canonical project root directory."),
    frame::end_of_getsets(),
};

PyType_Slot kSandboxSlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(&frame::new_trampoline<&sandbox_new>)},
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&sandbox_repr>)},
    {0, nullptr},
};

// ---------------------------------------------------------------------------
// ToolExecutor

constexpr frame::Param kExecutorParams[] = {{"registry"}, {"governance", false, "None"}, {"role_address", false, "None"}};
constexpr frame::Signature kExecutorSig{"ToolExecutor.__new__()", kExecutorParams, 3};

PyObject* executor_new(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<3> a;
  if (!a.parse(kExecutorSig, args, nargs, kwnames)) return nullptr;
  // Keeps the registry borrowed until the function returns, which covers the copy made further
  // down through the bare pointer.
  frame::SharedBorrow held;
  const tamrix::agent::ToolRegistry* registry = extract_tool_registry_arg(a[0], a.name(0), held);
  if (registry == nullptr) return nullptr;
  GovernancePairArgs pair;
  if (!convert_governance_args(a[1], a[2], pair)) return nullptr;
  // Done at construction, so a runtime that cannot be made is reported here and not first by
  // execute.
  if (!process_runtime_guard(ProcessRuntime::Tamrix, "failed to create the asynchronous runtime: ")) return nullptr;
  ToolExecutorState state;
  // A snapshot: a tool registered after this line is unknown to this executor, and a new
  // ToolExecutor is needed to see it. Being const and shared, it is not copied again when a batch
  // copies the state.
  state.registry = std::make_shared<const tamrix::agent::ToolRegistry>(*registry);
  // If the interceptor is still unset after this, run_tool_batch skips the verdicts altogether.
  if (!interceptor_from_pair(pair, state.interceptor)) return nullptr;
  return PyToolExecutor::create_in(type, std::move(state));
}

// State and calls come by value because the body starts only when it is awaited and may go on
// after the caller has left on a Ctrl-C; references could dangle by then.
boost::asio::awaitable<std::vector<ToolResult>> counted_batch(ToolExecutorState state,
                                                              std::vector<ToolCallRequest> calls, bool parallel) {
  // Lives in the coroutine frame, so it is destroyed when the batch has finished or its frame is
  // thrown away.
  RowTask task;
  co_return co_await run_tool_batch(std::move(state), std::move(calls), parallel);
}

// Fills a preallocated list as registry_list does, each slot taking over its item's reference. One
// item that cannot be made discards the whole list.
PyObject* results_to_py(const std::vector<ToolResult>& results) {
  frame::Ref list = frame::Ref::steal(PyList_New(static_cast<Py_ssize_t>(results.size())));
  if (!list) return nullptr;
  for (std::size_t i = 0; i < results.size(); ++i) {
    PyObject* item = PyToolCallResult::create(results[i]);
    if (item == nullptr) return nullptr;
    PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), item);
  }
  return list.release();
}

// One constant picks both the policy and the flag for run_tool_batch, so the thread a batch runs
// on and the way it runs cannot disagree.
template <bool Parallel>
PyObject* executor_run(const frame::Signature& sig, PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                       PyObject* kwnames) {
  frame::MethodCall<PyToolExecutor, 1> call;
  std::vector<ToolCallRequest> calls;
  if (!call.begin(sig, self, args, nargs, kwnames) || !extract_tool_call_requests(call[0], call.name(0), calls)) {
    return nullptr;
  }
  // Answers without entering a runtime, but only after the argument has been checked, so a wrong
  // type still raises.
  if (calls.empty()) return PyList_New(0);
  // call.value() is copied into the coroutine's own state and calls is moved, so neither ties the
  // batch to this stack frame. calls must not be read after this line.
  auto outcome = bridge::call(Parallel ? kParallel : kSequential, counted_batch(call.value(), std::move(calls), Parallel));
  // Only a failure of the run as a whole ends here, with the Python exception already set; a
  // refused call is an ordinary item in the list.
  if (!outcome) return nullptr;
  return results_to_py(*outcome);
}

constexpr frame::Param kCallsParams[] = {{"calls"}};
constexpr frame::Signature kExecuteSig{"ToolExecutor.execute()", kCallsParams, 1};
constexpr frame::Signature kParallelSig{"ToolExecutor.execute_parallel()", kCallsParams, 1};

PyObject* executor_execute(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return executor_run<false>(kExecuteSig, self, args, nargs, kwnames);
}
PyObject* executor_execute_parallel(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return executor_run<true>(kParallelSig, self, args, nargs, kwnames);
}

// Shows whether calls are put to an interceptor, and nothing about the registry.
PyObject* executor_repr(PyObject* self) {
  return frame::read_shared<PyToolExecutor>(self, [](const ToolExecutorState& s) {
    return frame::str(s.interceptor ? "ToolExecutor(governed=True)" : "ToolExecutor()");
  });
}

PyMethodDef kExecutorMethods[] = {
    frame::method<&executor_execute>(
        "execute", kExecuteSig,
        "Execute a list of tool calls sequentially.\n\nArgs:\n    calls: A list of ToolCallRequest instances.\n\n"
        "Returns:\n    A list of ToolCallResult instances. One result per input request, in the same order. Tool "
        "execution errors are captured in the result (``is_error=True``)."),
    frame::method<&executor_execute_parallel>(
        "execute_parallel", kParallelSig,
        "Execute a list of tool calls in parallel.\n\nArgs:\n    calls: A list of ToolCallRequest instances.\n\n"
        "Returns:\n    A list of ToolCallResult instances. One result per input request, in the same order."),
    frame::end_of_methods(),
};

PyType_Slot kExecutorSlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(&frame::new_trampoline<&executor_new>)},
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&executor_repr>)},
    {0, nullptr},
};

// Repeats the call's id and tool name so that the refusal can be matched to its request like any
// other result. Serves both for a denied call and for a slot that was left unfilled.
ToolResult refused(const ToolCallRequest& call, std::string text) {
  ToolResult r;
  r.call_id = call.id;
  r.tool_name = call.tool_name;
  r.content = core::Value(std::move(text));
  r.is_error = true;
  return r;
}

}  // namespace

// On the governed path, result i always answers calls[i], whether that call ran, was refused or
// got no answer.
boost::asio::awaitable<std::vector<ToolResult>> run_tool_batch(ToolExecutorState state,
                                                               std::vector<ToolCallRequest> calls, bool parallel) {
  const tamrix::agent::ToolExecutor executor(state.registry);
  if (!state.interceptor) {
    // With no verdicts to merge, the engine's results are returned as they come. calls may be
    // moved here because nothing reads it afterwards.
    if (parallel) co_return co_await executor.execute_parallel(std::move(calls));
    co_return co_await executor.execute(calls);
  }
  std::vector<std::optional<ToolResult>> slots;
  slots.reserve(calls.size());
  std::vector<ToolCallRequest> allowed;
  std::vector<std::size_t> at;
  // With calls A, B, C and B refused, slots becomes empty, refusal, empty, allowed becomes A, C,
  // and at becomes 0, 2. The result of C, which is ran[1], therefore goes to slot 2.
  for (const ToolCallRequest& call : calls) {
    // The effect carries the tool's name and not its arguments, so two calls to the same tool are
    // put to the interceptor with equal effects.
    const ex::OutboundEffect effect{ex::OutboundEffectKind::ToolCall, call.tool_name};
    // Verdicts are awaited one by one and all of them before the first tool starts, even for a
    // parallel batch. No verdict can thus wait for the outcome of an earlier call in the same
    // batch.
    auto verdict = co_await ex::adjudicate_async(state.interceptor, effect);
    if (verdict) {
      // Has to come before the emplace_back, while slots.size() is still the index of the slot
      // about to be added.
      at.push_back(slots.size());
      slots.emplace_back();
      allowed.push_back(call);
    } else {
      slots.emplace_back(refused(call, verdict.error().to_string()));
    }
  }
  // Two awaits in one conditional expression are not compiled soundly by
  // every compiler this builds with; one statement each.
  std::vector<ToolResult> ran;
  if (parallel) {
    ran = co_await executor.execute_parallel(std::move(allowed));
  } else {
    ran = co_await executor.execute(allowed);
  }
  // Bounded by both sizes: surplus results are ignored, a short answer leaves slots empty for the
  // next loop, and with every call refused at is empty and nothing is copied.
  for (std::size_t i = 0; i < ran.size() && i < at.size(); ++i) slots[at[i]] = std::move(ran[i]);
  std::vector<ToolResult> out;
  out.reserve(calls.size());
  for (std::size_t i = 0; i < slots.size(); ++i) {
    // Keeps the output as long as the input. If at is 0, 2 and only one result came back, slot 2
    // is empty and calls[2] gets this error. Reading calls is still valid here because only the
    // copies in allowed were moved.
    out.push_back(slots[i] ? std::move(*slots[i]) : refused(calls[i], "internal error: tool result slot unfilled"));
  }
  co_return out;
}

// The defaults named in this text are written by hand, as are those in kOutputParams, so changing
// one means changing the other.
frame::ClassSpec ToolOutputConfigClass::spec() {
  return {"builtins.ToolOutputConfig",
          frame::class_doc("ToolOutputConfig", kOutputSig,
                           "Configuration for tool output processing.\n\nControls truncation and delimiter wrapping "
                           "of tool outputs before they enter the LLM conversation context.\n\nArgs:\n    "
                           "max_output_bytes: Maximum output length in bytes per tool (default: 10000).\n    "
                           "wrap_delimiters: Whether to wrap outputs in delimiter markers (default: True)."),
          kOutputMethods, kOutputGetSets, kOutputSlots};
}

frame::ClassSpec PathSandboxClass::spec() {
  return {"builtins.PathSandbox",
          frame::class_doc("PathSandbox", kSandboxSig,
                           "Validates file paths against a project root and deny patterns.\n\nUsed by file tools "
                           "(read, write, edit, glob, grep) to prevent path traversal. Every path is canonicalized "
                           "before it is checked.\n\nArgs:\n    project_root: The project root directory."),
          kSandboxMethods, kSandboxGetSets, kSandboxSlots};
}

// The nullptr is the getter place: Python can neither read back nor replace the registry snapshot
// and the interceptor of an existing executor.
frame::ClassSpec ToolExecutorClass::spec() {
  return {"builtins.ToolExecutor",
          frame::class_doc("ToolExecutor", kExecutorSig,
                           "Executes tool calls from LLM responses using a ToolRegistry.\n\nHandles tool lookup, "
                           "argument parsing, error capture and result formatting. Tool errors are captured as "
                           "results with is_error set rather than raised, so that the LLM can observe them and "
                           "recover.\n\nArgs:\n    registry: The ToolRegistry whose tools are copied.\n    "
                           "governance: A VirnGovernanceEngine (optional, with role_address).\n    role_address: "
                           "The D/T/R address governance checks each call for."),
          kExecutorMethods, nullptr, kExecutorSlots};
}

}  // namespace quorvel::python::tamrix_area
