// Runtime: runs workflows with the interpreter lock released; execute_async
// hands out a RunAwaitable (run_awaitable.hpp).

#include <memory>
#include <new>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "bridge/call.hpp"
#include "bridge/engine_classes.hpp"
#include "bridge/memory_release.hpp"
#include "bridge/process_runtimes.hpp"
#include "convert/convert.hpp"
#include "core/runtime/execute_opts.hpp"
#include "frame/exceptions.hpp"
#include "frame/method_call.hpp"
#include "runtime/run_awaitable.hpp"
#include "runtime/runtime_classes.hpp"
#include "runtime/time_limits.hpp"

namespace quorvel::python {

namespace {

using frame::Ref;
using RunResult = core::Runtime::RunResult;

double ms(std::chrono::nanoseconds d) { return static_cast<double>(d.count()) / 1e6; }

// The keys every result dict has, in the order they are set.
enum ResultKey : std::size_t { kTotal, kNodes, kLevels, kDurations, kResults, kRunId, kMetadata, kResultKeys };
constexpr const char* kResultKeyTexts[kResultKeys] = {
    "total_duration_ms", "nodes_executed", "levels_executed", "node_durations_ms", "results", "run_id", "metadata"};

// The Python strings of the node ids of the results converted last on one
// thread, by their place in the result: runs of one workflow give the same
// ids each time, and a string made and hashed per node per run was a good
// share of converting a chain's result. One set per thread, kept in the
// thread's state: a result is mostly built and dropped by the thread that
// ran it, and strings shared by every thread had each thread's holder of
// the interpreter lock write their counts anew, each a cache line taken
// from the core of the one before. The result dicts' own keys are kept the
// same way, for the same reason (made once per thread, not interned: the
// interned string is the one every thread shares). Goes with the thread's
// state, under the interpreter lock.
struct IdStrings {
  static constexpr std::size_t kMaxIds = std::size_t{1} << 14;  // about 1.5 MB at most
  std::vector<std::string> ids;
  std::vector<PyObject*> strs;         // owned references
  PyObject* keys[kResultKeys] = {};  // owned references, made on first use

  IdStrings() = default;
  IdStrings(const IdStrings&) = delete;
  IdStrings& operator=(const IdStrings&) = delete;
  ~IdStrings() {
    for (PyObject* s : strs) Py_DECREF(s);
    for (PyObject* k : keys) Py_XDECREF(k);
  }
};

constexpr const char* kIdStringsName = "quorvel.runtime.result_id_strings";

// The calling thread's id strings, made at its first result; nullptr (no
// error set) when its state cannot hold them, where every id string is made
// afresh.
IdStrings* thread_id_strings() {
  PyObject* state = PyThreadState_GetDict();
  if (state == nullptr) return nullptr;
  static PyObject* const key = PyUnicode_InternFromString(kIdStringsName);
  if (key == nullptr) {
    PyErr_Clear();
    return nullptr;
  }
  if (PyObject* held = PyDict_GetItemWithError(state, key)) {
    return static_cast<IdStrings*>(PyCapsule_GetPointer(held, kIdStringsName));
  }
  if (PyErr_Occurred()) {
    PyErr_Clear();
    return nullptr;
  }
  auto* made = new (std::nothrow) IdStrings;
  if (made == nullptr) return nullptr;
  Ref capsule = Ref::steal(PyCapsule_New(made, kIdStringsName, [](PyObject* c) {
    delete static_cast<IdStrings*>(PyCapsule_GetPointer(c, kIdStringsName));
  }));
  if (!capsule) {
    delete made;
    PyErr_Clear();
    return nullptr;
  }
  if (PyDict_SetItem(state, key, capsule.get()) < 0) {
    PyErr_Clear();
    return nullptr;
  }
  return made;
}

// A new reference to the string of `id`, the k-th node id of a result, or
// nullptr with an error set. `cache` may be null.
PyObject* id_string(IdStrings* cache, std::size_t k, const std::string& id) {
  if (cache == nullptr) return frame::str(id);
  if (k < cache->ids.size() && cache->ids[k] == id) {
    Py_INCREF(cache->strs[k]);
    return cache->strs[k];
  }
  PyObject* made = frame::str(id);
  if (made == nullptr) return nullptr;
  if (k < cache->ids.size()) {
    Py_SETREF(cache->strs[k], made);
    cache->ids[k] = id;
  } else if (k == cache->ids.size() && k < IdStrings::kMaxIds) {
    cache->ids.push_back(id);
    cache->strs.push_back(made);
  } else {
    return made;
  }
  Py_INCREF(made);
  return made;
}

}  // namespace

namespace {

// True when every value of `map` converts to an immutable Python object, so
// that two dicts of it may share their values.
bool scalars_only(const core::ValueMap& map) noexcept {
  for (const auto& [key, value] : map) {
    if (value.kind() == core::ValueKind::Array || value.kind() == core::ValueKind::Object) return false;
  }
  return true;
}

// The outputs of a run's nodes as dicts. Nodes that pass their inputs on
// hold one map between them (a chain of pass-through nodes, or every node of
// a grid fed one input): the dict of such a map, when it holds no list or
// dict, is copied from the one made before it (equal entries, the same
// immutable values, a dict of its own) instead of being built key by key.
class OutputDicts {
 public:
  // A new reference, or nullptr with an error set.
  PyObject* dict(const core::ValueMap& map) {
    // One map's copies share their entries, so they begin at one address.
    if (last_ && !map.empty() && map.begin() == last_begin_) return PyDict_Copy(last_.get());
    PyObject* made = convert_.dict(map);
    if (made != nullptr && !map.empty() && scalars_only(map)) {
      last_ = Ref::borrow(made);
      last_begin_ = map.begin();
    } else {
      last_ = Ref();
    }
    return made;
  }

 private:
  MapConverter convert_;
  Ref last_;  // the dict last made of a map of scalars
  const core::ValueMap::Entry* last_begin_ = nullptr;
};

}  // namespace

namespace {

// One pass with one key cache: the nodes' output names become one string
// each for the whole result, and the node ids are the strings of the last
// result (the same ids at the same places for every run of a workflow).
PyObject* node_results_to_py(const core::ExecutionResult& r, IdStrings* ids) {
  OutputDicts outputs;
  Ref results = Ref::steal(_PyDict_NewPresized(static_cast<Py_ssize_t>(r.results.size())));
  if (!results) return nullptr;
  std::size_t place = 0;
  for (const auto& [node, map] : r.results) {
    Ref id = Ref::steal(id_string(ids, place++, node));
    Ref v = Ref::steal(outputs.dict(map));
    if (!id || !v || PyDict_SetItem(results.get(), id.get(), v.get()) < 0) return nullptr;
  }
  return results.release();
}

// True when the durations name the nodes of the results in their order, as
// they do for every run that completes.
bool durations_follow_results(const core::ExecutionResult& r) noexcept {
  if (r.node_durations.size() != r.results.size()) return false;
  auto d = r.node_durations.begin();
  for (auto n = r.results.begin(); n != r.results.end(); ++n, ++d) {
    if (d->first != n->first) return false;
  }
  return true;
}

// The durations dict. When its keys are those of `results` in their order,
// it starts as a copy of that dict (its key table cloned, not built insert
// by insert) whose every value is then replaced by the node's duration.
PyObject* durations_to_py(const core::ExecutionResult& r, PyObject* results, IdStrings* ids) {
  if (!r.results.empty() && durations_follow_results(r)) {
    Ref durations = Ref::steal(PyDict_Copy(results));
    if (!durations) return nullptr;
    Py_ssize_t pos = 0;
    PyObject* key = nullptr;
    PyObject* ignored = nullptr;
    for (const auto& [node, d] : r.node_durations) {
      if (!PyDict_Next(results, &pos, &key, &ignored)) break;  // same size: never
      Ref v = Ref::steal(PyFloat_FromDouble(ms(d)));
      if (!v || PyDict_SetItem(durations.get(), key, v.get()) < 0) return nullptr;
    }
    return durations.release();
  }
  Ref durations = Ref::steal(_PyDict_NewPresized(static_cast<Py_ssize_t>(r.node_durations.size())));
  if (!durations) return nullptr;
  std::size_t place = 0;
  for (const auto& [node, d] : r.node_durations) {
    Ref id = Ref::steal(id_string(ids, place++, node));
    Ref v = Ref::steal(PyFloat_FromDouble(ms(d)));
    if (!id || !v || PyDict_SetItem(durations.get(), id.get(), v.get()) < 0) return nullptr;
  }
  return durations.release();
}

}  // namespace

PyObject* node_results_to_py(const core::ExecutionResult& r) { return node_results_to_py(r, thread_id_strings()); }

PyObject* run_result_to_py(const core::ExecutionResult& r) {
  // The durations take their node ids from the same cache as the results.
  IdStrings* const ids = thread_id_strings();
  Ref out = Ref::steal(PyDict_New());
  Ref results = Ref::steal(node_results_to_py(r, ids));
  Ref meta = Ref::steal(PyDict_New());
  if (!out || !results || !meta) return nullptr;
  Ref durations = Ref::steal(durations_to_py(r, results.get(), ids));
  if (!durations) return nullptr;
  Ref total = Ref::steal(PyFloat_FromDouble(ms(r.total_duration)));
  Ref nodes = Ref::steal(PyLong_FromSize_t(r.nodes_executed));
  Ref levels = Ref::steal(PyLong_FromSize_t(r.levels_executed));
  Ref run_id = Ref::steal(frame::str(r.run_id));
  if (!total || !nodes || !levels || !run_id) return nullptr;
  // The thread's keys, else keys made and interned once for the process
  // (PyDict_SetItemString makes and interns a string on every call, a good
  // share of converting a small run's result), under the interpreter lock.
  static PyObject* process_keys[kResultKeys] = {};
  PyObject** keys = ids != nullptr ? ids->keys : process_keys;
  const auto set = [&](PyObject* dict, ResultKey k, PyObject* value) {
    if (keys[k] == nullptr) {
      keys[k] = ids != nullptr ? PyUnicode_FromString(kResultKeyTexts[k]) : PyUnicode_InternFromString(kResultKeyTexts[k]);
    }
    return keys[k] != nullptr && PyDict_SetItem(dict, keys[k], value) == 0;
  };
  if (!set(meta.get(), kTotal, total.get()) || !set(meta.get(), kNodes, nodes.get()) ||
      !set(meta.get(), kLevels, levels.get()) || !set(meta.get(), kDurations, durations.get()) ||
      !set(out.get(), kResults, results.get()) || !set(out.get(), kRunId, run_id.get()) ||
      !set(out.get(), kMetadata, meta.get())) {
    return nullptr;
  }
  return out.release();
}

namespace {

// The error's text, then each cause as " -> <cause>".
std::string run_error_text(const core::RuntimeExecutionError& e) {
  std::string s = "workflow execution failed: " + e.to_string();
  const auto cause = e.cause();
  const core::NodeError* node = nullptr;
  if (const auto* build = std::get_if<const core::WorkflowError*>(&cause)) {
    s += " -> " + (*build)->to_string();
    node = (*build)->cause();
  } else if (const auto* failed = std::get_if<const core::NodeError*>(&cause)) {
    node = *failed;
  }
  if (node == nullptr) return s;
  s += " -> " + node->to_string();
  for (const core::ErrorSource* source = node->cause(); source != nullptr; source = source->source()) {
    s += " -> " + source->to_string();
  }
  return s;
}

}  // namespace

void raise_run_error(const core::RuntimeExecutionError& e, bool soft_limit) {
  if (soft_limit) {
    if (const auto* f = e.get<core::RuntimeExecutionError::NodeFailed>();
        f && f->source.kind() == core::NodeError::Kind::SoftTimeLimitExceeded) {
      PyObject* cls = frame::exception(frame::ExceptionId::SoftTimeLimitExceeded);
      if (cls == nullptr) return;
      frame::raise(cls, "workflow soft time-limit exceeded in node '" + f->node_id + "'");
      return;
    }
  }
  frame::raise(PyExc_RuntimeError, run_error_text(e));
}

namespace {

boost::asio::awaitable<RunResult> run_with_opts(std::shared_ptr<core::Runtime> engine,
                                                std::shared_ptr<const core::Workflow> workflow, core::ValueMap inputs,
                                                core::ExecuteOpts opts, core::RunHandles handles) {
  co_return co_await engine->execute_with_opts(std::move(workflow), std::move(inputs), opts, std::move(handles));
}

}  // namespace

boost::asio::awaitable<RunResult> run_op(std::shared_ptr<core::Runtime> engine,
                                         std::shared_ptr<const core::Workflow> workflow, core::ValueMap inputs,
                                         std::optional<core::ExecuteOpts> opts, core::RunHandles handles) {
  if (opts) return run_with_opts(std::move(engine), std::move(workflow), std::move(inputs), *opts, std::move(handles));
  // The run itself holds the engine: no frame of ours around it.
  return core::Runtime::execute_holding(std::move(engine), std::move(workflow), std::move(inputs), std::move(handles));
}

namespace {

// With `late` (a blocking run), the large strings are copied by the run
// itself, once the lock is let go.
bool inputs_arg(PyObject* o, core::ValueMap& out, LateCopies* late = nullptr) {
  if (!frame::given(o)) return true;
  if (!frame::arg_dict(o, "inputs")) return false;
  return late != nullptr ? py_dict_to_value_map(o, out, *late) : py_dict_to_value_map(o, out);
}

// Runtime ---------------------------------------------------------------------

constexpr frame::Param kNewParams[] = {{"registry"}, {"config", false}};
constexpr frame::Signature kNewSig{"Runtime.__new__()", kNewParams, 2};

PyObject* runtime_new(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<2> a;
  if (!a.parse(kNewSig, args, nargs, kwnames)) return nullptr;
  frame::SharedBorrow registry_borrow;
  auto* registry = PyNodeRegistry::extract(a[0], a.name(0), registry_borrow);
  if (registry == nullptr) return nullptr;
  core::RuntimeConfig config;
  if (frame::given(a[1])) {
    frame::SharedBorrow config_borrow;
    auto* cfg = PyRuntimeConfig::extract(a[1], a.name(1), config_borrow);
    if (cfg == nullptr) return nullptr;
    config = cfg->value.config;
  }
  config = config.resolved();
  std::optional<GuardedRuntime> rt = process_runtime_guard(ProcessRuntime::Engine);
  if (!rt) return nullptr;
  auto engine = std::make_shared<core::Runtime>(
      std::move(config), std::shared_ptr<const core::NodeRegistry>(registry->value));
  return PyRuntime::create_in(type, RuntimeData{std::move(*rt), std::move(engine)});
}

PyObject* runtime_repr(PyObject* self) {
  frame::SharedBorrow b;
  if (!b.take(PyRuntime::of(self)->borrow)) return nullptr;
  const auto& c = PyRuntime::of(self)->value.engine->config();
  std::string s = "Runtime(debug=";
  s += c.debug ? "true" : "false";
  s += ", max_concurrent=" + std::to_string(c.max_concurrent_nodes) + ")";
  return frame::str(s);
}

}  // namespace

// Anything longer than a small run goes to the runtime's threads, where a
// wide level is spread over them.
bool small_run(const core::Workflow& workflow) {
  constexpr std::size_t kMaxLevels = 2;
  constexpr std::size_t kMaxNodes = 8;
  if (workflow.level_count() > kMaxLevels || workflow.node_count() > kMaxNodes) return false;
  for (std::size_t i = 0; i < workflow.node_count(); ++i) {
    if (workflow.node(i).instance->suspends()) return false;
  }
  return true;
}

namespace {

// The native result of this thread's last blocking run, when small, freed by
// the thread's next run once the lock is let go, or at the thread's end:
// freed right after its conversion it would hold the lock a while longer
// for no Python object. A larger one is freed at once, the lock let go.
constexpr std::size_t kFreeLaterNodes = 4096;
thread_local std::optional<RunResult> t_last_result;
// The frame's copy of the last run's handles, for the same reason: it holds
// their last references once the run is over, so dropped with the result it
// would free their flags and state channel under the lock.
// Held by pointer, so that handing it to the next run moves no handles.
thread_local std::unique_ptr<core::RunHandles> t_last_handles;

// A blocking run: first what its Python frame left for it to do without the
// lock (the inputs' large strings to copy, nothing reading them before; the
// thread's last result to free), then the run.
boost::asio::awaitable<RunResult> blocking_run(std::shared_ptr<LateCopies> late, std::optional<RunResult> previous,
                                               std::unique_ptr<core::RunHandles> previous_handles,
                                               std::shared_ptr<core::Runtime> engine,
                                               std::shared_ptr<const core::Workflow> workflow, core::ValueMap inputs,
                                               std::optional<core::ExecuteOpts> opts, core::RunHandles handles) {
  if (late) late->copy();
  previous.reset();
  previous_handles.reset();
  co_return co_await run_op(std::move(engine), std::move(workflow), std::move(inputs), std::move(opts),
                            std::move(handles));
}

// A blocking run, from a plain Python thread, goes on that thread's own loop
// (thread_loop.hpp), however large and whether its nodes wait or not: only a
// level worth spreading (level_executor.cpp) borrows the runtime's workers,
// and a waiting node's HTTP requests complete right there, over the
// kept-alive connections every client of the process shares. From a thread
// that cannot drive its loop the run waits on the runtime's workers. Ctrl-C
// cancels the run as a cancel request does; the operation owns the engine,
// the workflow and the inputs, so after the grace it may be left to wind down.
bridge::Policy blocking_runs(AsyncRuntime& rt) { return {bridge::here(rt), bridge::Interrupted::cancel}; }

// The blocking run shared by execute and execute_with_opts, for the runtime
// `d` their prologue holds.
PyObject* run_blocking_call(const RuntimeData& d, PyObject* workflow_arg, PyObject* inputs_obj,
                            std::optional<core::ExecuteOpts> opts, bool inputs_checked) {
  frame::SharedBorrow wf_borrow;
  auto* wf = extract_workflow(workflow_arg, wf_borrow);
  if (wf == nullptr) return nullptr;
  core::ValueMap inputs;
  if (!inputs_checked && frame::given(inputs_obj) && !frame::arg_dict(inputs_obj, "inputs")) {
    return nullptr;
  }
  std::shared_ptr<LateCopies> late;
  {
    LateCopies copies;
    if (!inputs_arg(inputs_obj, inputs, &copies)) return nullptr;
    // Shared with the run, which may outlive this frame (Ctrl-C): the frame
    // lets go last when the run ends, and drops the strings with the lock.
    if (!copies.empty()) late = std::make_shared<LateCopies>(std::move(copies));
  }
  std::shared_ptr<AsyncRuntime> rt = d.runtime.handle();
  if (!rt) return frame::raise(PyExc_RuntimeError, "GuardedRuntime dereferenced after its Drop took the runtime"), nullptr;
  if (rt->forked_away()) return frame::raise(PyExc_RuntimeError, forked_runtime_message(kThisRuntime)), nullptr;
  const bool soft = opts.has_value();
  core::RunHandles handles = opts ? core::RunHandles::for_opts(*opts) : core::RunHandles();
  auto control = std::make_unique<core::RunHandles>(handles);
  control->state_tx.reset();  // the run's entry alone keeps its state broadcast open
  const bridge::Policy policy = blocking_runs(*rt);
  if (bridge::runs_here(policy)) handles.level_workers = rt->io().get_executor();
  std::optional<RunResult> previous = std::exchange(t_last_result, std::nullopt);
  std::optional<RunResult> result =
      bridge::call(policy,
                   blocking_run(late, std::move(previous), std::move(t_last_handles), d.engine,
                                wf->value, std::move(inputs), std::move(opts), std::move(handles)),
                   // Called only within the call, while `control` lives: a
                   // pointer fits the function's own storage, a copy of the
                   // handles would be an allocation per run.
                   [c = control.get()] { c->cancel_with(core::CancelCause::Requested); });
  t_last_handles = std::move(control);
  late.reset();
  if (!result) return nullptr;
  if (!*result) {
    raise_run_error(result->error(), soft);
    return nullptr;
  }
  PyObject* out = run_result_to_py(**result);
  if (const std::size_t nodes = wf->value->node_count(); nodes <= kFreeLaterNodes) {
    t_last_result = std::move(result);
  } else {
    frame::GilRelease release;
    result.reset();  // gone before the trim
    release_after_run(nodes);
  }
  return out;
}

constexpr frame::Param kExecParams[] = {{"workflow"}, {"inputs", false}};
constexpr frame::Signature kExecSig{"Runtime.execute()", kExecParams, 2};

PyObject* runtime_execute(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyRuntime, 2> call;
  if (!call.begin(kExecSig, self, args, nargs, kwnames)) return nullptr;
  return run_blocking_call(call.value(), call[0], call[1], std::nullopt, false);
}

constexpr frame::Param kOptsParams[] = {{"workflow"}, {"inputs", false}, {"opts", false}};
constexpr frame::Signature kOptsSig{"Runtime.execute_with_opts()", kOptsParams, 3};

PyObject* runtime_execute_with_opts(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyRuntime, 3> call;
  if (!call.begin(kOptsSig, self, args, nargs, kwnames)) return nullptr;
  // Order of the checks: workflow, the type of inputs, opts, then inputs.
  {
    frame::SharedBorrow wf_borrow;
    if (extract_workflow(call[0], wf_borrow) == nullptr) return nullptr;
  }
  if (frame::given(call[1]) && !frame::arg_dict(call[1], call.name(1))) return nullptr;
  core::ExecuteOpts opts;
  if (frame::given(call[2])) {
    frame::SharedBorrow opts_borrow;
    auto* o = PyExecuteOpts::extract(call[2], call.name(2), opts_borrow);
    if (o == nullptr) return nullptr;
    if (o->value.soft_time_limit) opts.soft_time_limit = run_limit(*o->value.soft_time_limit);
    if (o->value.time_limit) opts.time_limit = run_limit(*o->value.time_limit);
  }
  return run_blocking_call(call.value(), call[0], call[1], std::move(opts), true);
}

// execute_async ---------------------------------------------------------------------

constexpr frame::Signature kAsyncSig{"Runtime.execute_async()", kExecParams, 2};

PyObject* runtime_execute_async(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyRuntime, 2> call;
  if (!call.begin(kAsyncSig, self, args, nargs, kwnames)) return nullptr;
  frame::SharedBorrow wf_borrow;
  auto* wf = extract_workflow(call[0], wf_borrow);
  if (wf == nullptr) return nullptr;
  core::ValueMap inputs;
  if (!inputs_arg(call[1], inputs)) return nullptr;
  const RuntimeData& d = call.value();
  if (!d.runtime.handle()) return frame::raise(PyExc_RuntimeError, "GuardedRuntime dereferenced after its Drop took the runtime"), nullptr;
  return make_run_awaitable(d.runtime.handle(), d.engine, wf->value, std::move(inputs));
}

PyMethodDef kRuntimeMethods[] = {
    frame::method<&runtime_execute>(
        "execute", kExecSig,
        "Execute a workflow synchronously, returning a result dict.\n\nThe interpreter lock is released during "
        "execution.\n\nArgs:\n    workflow: The validated Workflow to execute.\n    inputs: Optional dict of "
        "workflow-level inputs.\n\nReturns:\n    A dict with \"results\" (node ids mapped to their output dicts), "
        "\"run_id\" (unique\n    string identifier of the execution) and \"metadata\" (execution timing "
        "information).\n\nRaises:\n    RuntimeError: If workflow execution fails."),
    frame::method<&runtime_execute_with_opts>(
        "execute_with_opts", kOptsSig,
        "Execute a workflow with per-invocation options\n\nExtends `execute()` with the soft time limit of the options "
        "(a watchdog cancels an internal\ntoken after the soft duration; callback bodies that poll their "
        "context's\n`check_cancellation()` receive `SoftTimeLimitExceeded` and can flush state before returning;\na "
        "soft limit of 0.0 disables it, the same as None) and their hard time limit (the whole\nworkflow is wrapped in "
        "a hard timeout whose elapse raises `RuntimeError`: execution timed\nout, with no chance to flush state). When "
        "both are set the soft limit fires first and the\nhard limit aborts whatever is still running.\n\nRaises:\n    "
        "SoftTimeLimitExceeded: A node wound down after the soft limit fired.\n    RuntimeError: If workflow execution "
        "fails or the hard limit elapses.\n\nExample:\n\n```python\nopts = ExecuteOpts(soft_time_limit=300.0, "
        "time_limit=600.0)\ntry:\n    result = runtime.execute_with_opts(workflow, inputs, opts)\nexcept "
        "SoftTimeLimitExceeded:\n    save_checkpoint()\n```"),
    frame::method<&runtime_execute_async>(
        "execute_async", kAsyncSig,
        "Execute a workflow asynchronously, returning a Python awaitable.\n\nAwait the result in an asyncio event "
        "loop. The interpreter lock is released while the\nengine runs, so other coroutines and threads keep running; "
        "the run executes on this\nruntime's own threads and completes the awaiting task through the loop, which is "
        "never\nblocked. The awaitable resolves to the same dict as `execute`.\n\nRaises:\n    RuntimeError: If "
        "workflow execution fails.\n\nExample:\n\n```python\nregistry = NodeRegistry()\nbuilder = "
        "WorkflowBuilder()\nbuilder.add_node(\"NoOpNode\", \"noop1\")\nworkflow = builder.build(registry)\nruntime = "
        "Runtime(registry)\nresult = await runtime.execute_async(workflow)\nprint(result[\"run_id\"])\n```"),
    frame::end_of_methods(),
};

PyType_Slot kRuntimeSlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(&frame::new_trampoline<&runtime_new>)},
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&runtime_repr>)},
    {0, nullptr},
};

}  // namespace

frame::ClassSpec RuntimeClass::spec() {
  return {"builtins.Runtime",
          frame::class_doc(
              "Runtime", kNewSig,
              "The workflow execution engine.\n\nExecutes validated workflows using level-based parallelism. Nodes "
              "within\nthe same execution level run concurrently, bounded by the configured\nsemaphore.\n\nSynchronous "
              "execution is available through `execute()` and asynchronous execution through\n`execute_async()`, whose "
              "result is a Python awaitable; both release the interpreter lock\nwhile the engine runs.\n\nA persistent "
              "asynchronous runtime is created once at construction and reused for all later\n`execute()` / "
              "`execute_async()` calls, which saves the runtime's creation and teardown on\nevery call.\n\nArgs:\n    "
              "registry: The `NodeRegistry` for type resolution.\n    config: Optional `RuntimeConfig` (uses defaults "
              "if not provided)."),
          kRuntimeMethods, nullptr, kRuntimeSlots};
}

}  // namespace quorvel::python
