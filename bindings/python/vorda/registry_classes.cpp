// WorkflowRegistry, PluginManager and BackgroundServiceRegistry.
#include "vorda/registry_classes.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "bridge/call.hpp"
#include "bridge/engine_classes.hpp"
#include "convert/convert.hpp"
#include "frame/class_helpers.hpp"
#include "frame/method_call.hpp"
#include "runtime/runtime_classes.hpp"
#include "vorda/python_plugin.hpp"

namespace quorvel::python::platform {

namespace {

using frame::Ref;

// Maps a platform error of whatever kind to RuntimeError with the error's to_string() text. It
// returns nullptr so that a method can raise and leave in one return statement; Python code can
// tell the kinds apart by the text alone.
PyObject* raise_vorda(const vorda::VordaError& error) {
  frame::raise(PyExc_RuntimeError, error.to_string());
  return nullptr;
}

// Runs f on the wrapped C++ value under a shared borrow, for slots such as repr that have no
// arguments to parse. The borrow ends when this returns, so f must build a finished Python object
// and keep no reference to the value. A borrow that cannot be taken gives nullptr without calling
// f.
template <class Py, class F>
PyObject* read(PyObject* self, F f) {
  frame::SharedBorrow b;
  if (!b.take(Py::of(self)->borrow)) return nullptr;
  return f(Py::of(self)->value);
}

// A new list of the texts, in order.
PyObject* str_list(const std::vector<std::string>& items) {
  return frame::list_of(items, [](const std::string& s) { return frame::str(s); });
}

// Copies the text into a std::string for callers that move it on into the registry or a run.
// Methods that only look a name up call arg_str directly and work on the view. On failure out is
// left as it was.
bool name_arg(PyObject* o, const char* param, std::string& out) {
  std::string_view text;
  if (!frame::arg_str(o, param, text)) return false;
  out = std::string(text);
  return true;
}

// WorkflowRegistry -----------------------------------------------------------

constexpr frame::Signature kNoArgsNew{"WorkflowRegistry.__new__()", {}, 0};

// Parsing against a signature without parameters is what checks that the constructor was called
// without arguments. The type received is handed on to create_in because Python passes the type
// being instantiated.
PyObject* workflows_new(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<> a;
  if (!a.parse(kNoArgsNew, args, nargs, kwnames)) return nullptr;
  return PyWorkflowRegistry::create_in(type, vorda::WorkflowRegistry());
}

// The false marks description as optional. The handler has to test such a slot with frame::given
// before reading it; the two others are required.
constexpr frame::Param kRegisterParams[] = {{"name"}, {"workflow"}, {"description", false}};
constexpr frame::Signature kRegisterSig{"WorkflowRegistry.register()", kRegisterParams, 3};

// All three arguments are checked and converted before the registry is touched, so a wrong
// argument leaves it unchanged. It uses MutatingCall, as remove does, while the methods that only
// read use MethodCall.
PyObject* workflows_register(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MutatingCall<PyWorkflowRegistry, 3> call;
  if (!call.begin(kRegisterSig, self, args, nargs, kwnames)) return nullptr;
  std::string name;
  if (!name_arg(call[0], call.name(0), name)) return nullptr;
  // extract_workflow fills this borrow, which lives until the function returns and so still covers
  // the read of workflow->value in the registration below.
  frame::SharedBorrow workflow_borrow;
  auto* workflow = extract_workflow(call[1], workflow_borrow);
  if (workflow == nullptr) return nullptr;
  // Stays nullopt when no description is given, and get() then reports None under that key.
  std::optional<std::string> description;
  if (frame::given(call[2])) {
    std::string text;
    if (!name_arg(call[2], call.name(2), text)) return nullptr;
    description = std::move(text);
  }
  // The name and the description are moved away here, so nothing after this line may read them;
  // the error text comes from the registry's own error.
  auto done = call.value().register_workflow(std::move(name), workflow->value, std::move(description));
  if (!done) return raise_vorda(done.error());
  return frame::none();
}

// Shared by six methods: get, remove and contains here, and unload, reload and is_loaded of
// PluginManager. Renaming the parameter changes the keyword of all of them.
constexpr frame::Param kNameParams[] = {{"name"}};
constexpr frame::Signature kGetSig{"WorkflowRegistry.get()", kNameParams, 1};
constexpr frame::Signature kRemoveSig{"WorkflowRegistry.remove()", kNameParams, 1};
constexpr frame::Signature kContainsSig{"WorkflowRegistry.contains()", kNameParams, 1};

// Answers with a snapshot: the dict is built from copies, so changing it does not touch the
// registry, and later registry changes do not show in it.
PyObject* workflows_get(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyWorkflowRegistry, 1> call;
  if (!call.begin(kGetSig, self, args, nargs, kwnames)) return nullptr;
  std::string_view name;
  if (!frame::arg_str(call[0], call.name(0), name)) return nullptr;
  // The pointer leads into the registry's own storage and is good only while this call holds its
  // borrow; the values needed are turned into Python objects before the return.
  const vorda::RegisteredWorkflow* entry = call.value().find(name);
  // An unknown name is an ordinary answer here, None, whereas remove raises RuntimeError for it.
  if (entry == nullptr) return frame::none();
  DictWriter d;
  // The registration time goes out as RFC 3339 text and not as a datetime object, and the node
  // count is asked of the workflow itself at each call.
  d.set("name", frame::str(entry->name))
      .set("description", entry->description ? frame::str(*entry->description) : frame::none())
      .set("registered_at", frame::str(entry->registered_at.to_rfc3339_offset()))
      .set("node_count", PyLong_FromSize_t(entry->workflow->node_count()));
  return d.done();
}

// Whether the name exists is decided by the registry's own remove, whose error becomes the
// RuntimeError; there is no separate lookup first.
PyObject* workflows_remove(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MutatingCall<PyWorkflowRegistry, 1> call;
  if (!call.begin(kRemoveSig, self, args, nargs, kwnames)) return nullptr;
  std::string_view name;
  if (!frame::arg_str(call[0], call.name(0), name)) return nullptr;
  auto removed = call.value().remove(name);
  if (!removed) return raise_vorda(removed.error());
  return frame::none();
}

PyObject* workflows_contains(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyWorkflowRegistry, 1> call;
  if (!call.begin(kContainsSig, self, args, nargs, kwnames)) return nullptr;
  std::string_view name;
  if (!frame::arg_str(call[0], call.name(0), name)) return nullptr;
  // Uses the same find as get, so contains is true for exactly the names that get can describe.
  return frame::boolean(call.value().find(name) != nullptr);
}

constexpr frame::Signature kCountSig{"WorkflowRegistry.count()", {}, 0};

PyObject* workflows_count(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyWorkflowRegistry> call;
  if (!call.begin(kCountSig, self, args, nargs, kwnames)) return nullptr;
  return PyLong_FromSize_t(call.value().count());
}

constexpr frame::Signature kWorkflowListSig{"WorkflowRegistry.list()", {}, 0};

PyObject* workflows_list(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyWorkflowRegistry> call;
  if (!call.begin(kWorkflowListSig, self, args, nargs, kwnames)) return nullptr;
  std::vector<std::string> names;
  // The names are copied out of the entries first, in the order the registry lists them; nothing
  // is sorted here.
  for (const vorda::RegisteredWorkflow* entry : call.value().list()) names.push_back(entry->name);
  return str_list(names);
}

// Sets dict[text], the key made and interned once for the process.
bool set_fixed(PyObject* dict, PyObject*& key, const char* text, PyObject* value) {
  // Takes over the reference to value on success and on failure alike, so a caller can pass a
  // newly made object straight in and must not release it. PyDict_SetItem adds a reference of its
  // own. A null value, from a constructor that failed, makes the result false.
  Ref held = Ref::steal(value);
  // The reference stays in the caller's slot for the life of the process. If interning fails the
  // slot remains null, and the next call tries again.
  if (key == nullptr) key = PyUnicode_InternFromString(text);
  return held && key != nullptr && PyDict_SetItem(dict, key, held.get()) == 0;
}

// The result of a run as execute gives it: "results" (node id to its
// outputs), "run_id", "metadata" (whole milliseconds, counts).
PyObject* run_dict(const core::ExecutionResult& r) {
  // One slot for each key, filled by set_fixed on first use. They are plain pointers with no lock
  // of their own and depend on the caller holding the interpreter lock.
  static PyObject* k_results = nullptr;
  static PyObject* k_run_id = nullptr;
  static PyObject* k_metadata = nullptr;
  static PyObject* k_duration = nullptr;
  static PyObject* k_nodes = nullptr;
  static PyObject* k_levels = nullptr;
  Ref out = Ref::steal(PyDict_New());
  Ref meta = Ref::steal(PyDict_New());
  if (!out || !meta) return nullptr;
  // duration_cast cuts towards zero: a run of 1999 microseconds reports 1, and one of 900
  // microseconds reports 0.
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(r.total_duration).count();
  // The chain stops at the first failure, and its order matters for ownership. The three uses of
  // meta.get() come first, while meta still owns its dict and frees it on an early return;
  // meta.release() comes last and hands that dict to set_fixed. Moving the release earlier would
  // leave the other metadata writes with a null dict.
  if (!set_fixed(meta.get(), k_duration, "duration_ms", PyLong_FromLongLong(ms)) ||
      !set_fixed(meta.get(), k_nodes, "nodes_executed", PyLong_FromSize_t(r.nodes_executed)) ||
      !set_fixed(meta.get(), k_levels, "levels_executed", PyLong_FromSize_t(r.levels_executed)) ||
      !set_fixed(out.get(), k_results, "results", node_results_to_py(r)) ||
      !set_fixed(out.get(), k_run_id, "run_id", frame::str(r.run_id)) ||
      !set_fixed(out.get(), k_metadata, "metadata", meta.release())) {
    return nullptr;
  }
  return out.release();
}

constexpr frame::Param kExecuteParams[] = {{"name"}, {"runtime"}, {"inputs", false}};
constexpr frame::Signature kExecuteSig{"WorkflowRegistry.execute()", kExecuteParams, 3};

// Checks the arguments and the runtime first, then drives the run to its end through bridge::call
// and turns its outcome into a dict or an exception. The call object and the runtime's borrow are
// both held for the whole run, since the run uses the registry's entry and the runtime's engine.
PyObject* workflows_execute(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyWorkflowRegistry, 3> call;
  if (!call.begin(kExecuteSig, self, args, nargs, kwnames)) return nullptr;
  std::string name;
  if (!name_arg(call[0], call.name(0), name)) return nullptr;
  // Must outlive the bridge::call below, because runtime->value.engine is reached through the
  // pointer it protects.
  frame::SharedBorrow runtime_borrow;
  auto* runtime = PyRuntime::extract(call[1], call.name(1), runtime_borrow);
  if (runtime == nullptr) return nullptr;
  core::ValueMap inputs;
  if (frame::given(call[2])) {
    // The type check comes first, so the converter is given nothing but a dict. Without inputs the
    // map stays empty and the workflow runs on that.
    if (!frame::arg_dict(call[2], call.name(2)) || !py_dict_to_value_map(call[2], inputs)) return nullptr;
  }
  // A share of its own keeps the runtime alive until this function returns, even if the Runtime
  // object gives up its handle meanwhile. An empty handle means that has already happened, and the
  // call is refused.
  std::shared_ptr<AsyncRuntime> rt = runtime->value.runtime.handle();
  if (!rt) {
    frame::raise(PyExc_RuntimeError, "GuardedRuntime dereferenced after its Drop took the runtime");
    return nullptr;
  }
  // A fork carries only the calling thread into the child, so workers started in the parent are
  // not there to drive a run. The call is refused before any run is created.
  if (rt->forked_away()) {
    frame::raise(PyExc_RuntimeError, forked_runtime_message(kThisRuntime));
    return nullptr;
  }
  // The run reads the registry's entry, which the shared borrow keeps in
  // place: Ctrl-C cancels the run and waits for its end rather than leave
  // it running past the borrow.
  const bridge::Policy policy{bridge::here(*rt), bridge::Interrupted::finish};
  // The copy is taken while handles is still whole, because handles is moved into the run below.
  // The interrupt callback cancels through control.
  core::RunHandles handles;
  core::RunHandles control = handles;
  // Since control lives until this function returns, it would otherwise hold its copy of state_tx
  // beyond the end of the run.
  control.state_tx.reset();
  // Set only when the policy has the run driven on the calling thread; the levels then get the
  // executor of the runtime's io context. In the other case the field keeps its default.
  if (bridge::runs_here(policy)) handles.level_workers = rt->io().get_executor();
  // The callback refers to the local control, which is sound because the finish policy makes
  // bridge::call wait for the run's end even after an interrupt. With a policy that returned
  // early, the run could outlive the borrows above.
  auto result = bridge::call(
      policy, call.value().execute(std::move(name), runtime->value.engine, std::move(inputs), std::move(handles)),
      [&control] { control.cancel_with(core::CancelCause::Requested); });
  // The result has two layers. An empty outer one means a Python exception is already set and only
  // nullptr may be returned; an inner error is the platform's and has yet to be raised. The double
  // dereference below is valid only after both tests.
  if (!result) return nullptr;
  if (!*result) return raise_vorda(result->error());
  return run_dict(**result);
}

// A length slot reports failure as -1 with the error set, so it takes the borrow itself instead of
// using read, which returns an object pointer.
Py_ssize_t workflows_len(PyObject* self) {
  frame::SharedBorrow b;
  if (!b.take(PyWorkflowRegistry::of(self)->borrow)) return -1;
  return static_cast<Py_ssize_t>(PyWorkflowRegistry::of(self)->value.count());
}

// A registry with two workflows reads WorkflowRegistry(count=2).
PyObject* workflows_repr(PyObject* self) {
  return read<PyWorkflowRegistry>(self, [](const vorda::WorkflowRegistry& r) {
    return frame::str("WorkflowRegistry(count=" + std::to_string(r.count()) + ")");
  });
}

// Each row names the same signature constant that its handler parses with, so the two must be
// changed together. CPython reads the table up to its end marker, which therefore has to stay
// last.
PyMethodDef kWorkflowMethods[] = {
    frame::method<&workflows_register>("register", kRegisterSig,
                                       "Register a workflow under a name.\n\nRaises:\n    RuntimeError: If the name "
                                       "is already registered."),
    frame::method<&workflows_get>("get", kGetSig,
                                  "Describe a registered workflow: a dict with \"name\", \"description\", "
                                  "\"registered_at\" and \"node_count\", or None."),
    frame::method<&workflows_remove>("remove", kRemoveSig,
                                     "Remove a registered workflow.\n\nRaises:\n    RuntimeError: If the name is "
                                     "not registered."),
    frame::method<&workflows_contains>("contains", kContainsSig, "Whether a workflow is registered under the name."),
    frame::method<&workflows_count>("count", kCountSig, "The number of registered workflows."),
    frame::method<&workflows_execute>(
        "execute", kExecuteSig,
        "Run a registered workflow on the given Runtime, with the interpreter lock released.\n\nReturns a dict "
        "with \"results\", \"run_id\" and \"metadata\" (\"duration_ms\", \"nodes_executed\", "
        "\"levels_executed\").\n\nRaises:\n    RuntimeError: If the name is not registered or the run failed."),
    frame::method<&workflows_list>("list", kWorkflowListSig, "List all registered workflow names."),
    frame::end_of_methods(),
};

// With a length slot and no truth slot, Python derives truth from the length: an empty registry is
// false in an if statement.
PyType_Slot kWorkflowSlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(&frame::new_trampoline<&workflows_new>)},
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&workflows_repr>)},
    {Py_sq_length, reinterpret_cast<void*>(&frame::len_trampoline<&workflows_len>)},
    {0, nullptr},
};

constexpr const char* kWorkflowDoc =
    "Registry for storing, retrieving, and executing named workflows.\n\n"
    "Each registry is its own: no Vorda shares it.";

// PluginManager --------------------------------------------------------------

constexpr frame::Signature kManagerNew{"PluginManager.__new__()", {}, 0};

PyObject* plugins_new(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<> a;
  if (!a.parse(kManagerNew, args, nargs, kwnames)) return nullptr;
  return PyPluginManager::create_in(type, vorda::PluginManager());
}

constexpr frame::Param kLoadParams[] = {{"plugin"}};
constexpr frame::Signature kLoadSig{"PluginManager.load()", kLoadParams, 1};
constexpr frame::Signature kUnloadSig{"PluginManager.unload()", kNameParams, 1};
constexpr frame::Signature kReloadSig{"PluginManager.reload()", kNameParams, 1};
constexpr frame::Signature kIsLoadedSig{"PluginManager.is_loaded()", kNameParams, 1};

// validate_plugin runs the object's own name() and dependencies() while this call already holds
// the manager for mutation. Exceptions from that step reach the caller with their own type; a
// refusal by the manager itself becomes RuntimeError.
PyObject* plugins_load(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MutatingCall<PyPluginManager, 1> call;
  if (!call.begin(kLoadSig, self, args, nargs, kwnames)) return nullptr;
  std::shared_ptr<PythonPlugin> plugin = validate_plugin(call[0]);
  if (!plugin) return nullptr;
  // The adapter holds a reference to the Python object, so the object lives at least as long as
  // the last share of the adapter.
  auto loaded = call.value().load(std::move(plugin));
  if (!loaded) return raise_vorda(loaded.error());
  return frame::none();
}

// One body for unload and reload, which differ only in signature and manager method. Both are
// template arguments, so each instantiation is a plain function that can stand in the method table
// without extra state.
template <const frame::Signature& Sig, Result<void, vorda::VordaError> (vorda::PluginManager::*Step)(std::string_view)>
PyObject* plugins_step(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MutatingCall<PyPluginManager, 1> call;
  if (!call.begin(Sig, self, args, nargs, kwnames)) return nullptr;
  std::string_view name;
  if (!frame::arg_str(call[0], call.name(0), name)) return nullptr;
  // A Python plugin's hook runs inside this call. If it raises, the adapter returns an error such
  // as "on_unload failed: ..." and leaves no Python exception pending, which is why raising here
  // is correct.
  auto done = (call.value().*Step)(name);
  if (!done) return raise_vorda(done.error());
  return frame::none();
}

PyObject* plugins_is_loaded(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyPluginManager, 1> call;
  if (!call.begin(kIsLoadedSig, self, args, nargs, kwnames)) return nullptr;
  std::string_view name;
  if (!frame::arg_str(call[0], call.name(0), name)) return nullptr;
  return frame::boolean(call.value().is_loaded(name));
}

constexpr frame::Signature kPluginListSig{"PluginManager.list()", {}, 0};

PyObject* plugins_list(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyPluginManager> call;
  if (!call.begin(kPluginListSig, self, args, nargs, kwnames)) return nullptr;
  return str_list(call.value().list());
}

constexpr frame::Signature kPluginCountSig{"PluginManager.plugin_count()", {}, 0};

PyObject* plugins_count(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyPluginManager> call;
  if (!call.begin(kPluginCountSig, self, args, nargs, kwnames)) return nullptr;
  return PyLong_FromSize_t(call.value().count());
}

constexpr frame::Signature kHealthAllSig{"PluginManager.health_check_all()", {}, 0};

// Collects all statuses first and builds the dict afterwards. A health hook that raises does not
// raise here, because the adapter has already turned its exception into a platform error.
PyObject* plugins_health(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyPluginManager> call;
  if (!call.begin(kHealthAllSig, self, args, nargs, kwnames)) return nullptr;
  const auto health = call.value().health_check_all();
  Ref dict = Ref::steal(PyDict_New());
  if (!dict) return nullptr;
  for (const auto& [name, status] : health) {
    // The dict takes its own reference and text drops the first one at the end of each pass. On an
    // early return the Ref frees the partly filled dict.
    Ref text = Ref::steal(frame::str(status.to_string()));
    if (!text || PyDict_SetItemString(dict.get(), name.c_str(), text.get()) < 0) return nullptr;
  }
  return dict.release();
}

PyObject* plugins_repr(PyObject* self) {
  return read<PyPluginManager>(self, [](const vorda::PluginManager& m) {
    return frame::str("PluginManager(plugins=" + std::to_string(m.count()) + ")");
  });
}

// In the two plugins_step rows the signature appears twice, as the template argument that parses
// the call and as the argument describing the method; both must name the same constant.
PyMethodDef kPluginMethods[] = {
    frame::method<&plugins_load>("load", kLoadSig,
                                 "Load a plugin object: validate it, check its dependencies, call on_register().\n\n"
                                 "Raises:\n    TypeError, ValueError: If the object is not a valid plugin.\n"
                                 "    RuntimeError: If it is loaded already, a dependency is missing or "
                                 "on_register() failed."),
    frame::method<&plugins_step<kUnloadSig, &vorda::PluginManager::unload>>(
        "unload", kUnloadSig, "Unload a plugin: refused while another loaded plugin depends on it; calls on_unload()."),
    frame::method<&plugins_step<kReloadSig, &vorda::PluginManager::reload>>(
        "reload", kReloadSig, "Reload a plugin: on_reload(), else on_unload() then on_register()."),
    frame::method<&plugins_is_loaded>("is_loaded", kIsLoadedSig, "Whether a plugin of that name is loaded."),
    frame::method<&plugins_list>("list", kPluginListSig, "Returns the names of all loaded plugins in load order."),
    frame::method<&plugins_count>("plugin_count", kPluginCountSig, "Returns the number of loaded plugins."),
    frame::method<&plugins_health>("health_check_all", kHealthAllSig, "Returns health status for all loaded plugins."),
    frame::end_of_methods(),
};

// There is no length slot, so len() does not work on a manager and an empty one is still true,
// unlike the two registries; plugin_count() gives the number.
PyType_Slot kPluginSlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(&frame::new_trampoline<&plugins_new>)},
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&plugins_repr>)},
    {0, nullptr},
};

constexpr const char* kPluginDoc =
    "Plugin lifecycle manager for Vorda.\n\n"
    "A plugin is any object with the methods:\n"
    "    name() -> str                 required: the unique plugin name\n"
    "    on_register()                 required: called when loaded\n"
    "    dependencies() -> list[str]   optional: plugins to load first (default: none)\n"
    "    on_unload()                   optional\n"
    "    on_reload()                   optional (default: an unload and register cycle)\n"
    "    health_check() -> str         optional: \"healthy\", \"degraded:reason\" or \"unhealthy:reason\"";

// BackgroundServiceRegistry --------------------------------------------------

constexpr frame::Signature kServicesNew{"BackgroundServiceRegistry.__new__()", {}, 0};

// The services sit behind a unique_ptr, so the registry and the mutex guarding it keep one address
// whatever happens to the pointer. That is why this class reaches them with an arrow where the
// others use the value directly.
PyObject* services_new(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<> a;
  if (!a.parse(kServicesNew, args, nargs, kwnames)) return nullptr;
  return PyBackgroundServiceRegistry::create_in(type, std::make_unique<GuardedServices>());
}

// The service count under the registry's lock; nullopt with the error set.
std::optional<std::size_t> service_count(PyObject* self) {
  // Two guards are taken in order: the borrow protects the Python object's value, the mutex
  // protects the registry inside it. They are released in reverse, so the mutex is let go while
  // the object is still borrowed.
  frame::SharedBorrow b;
  if (!b.take(PyBackgroundServiceRegistry::of(self)->borrow)) return std::nullopt;
  GuardedServices& services = *PyBackgroundServiceRegistry::of(self)->value;
  StateLock lock = lock_or_raise(services.mu);
  if (!lock) return std::nullopt;
  return services.registry.size();
}

constexpr frame::Signature kLenSig{"BackgroundServiceRegistry.len()", {}, 0};

// Parses with plain Args and not MethodCall, because service_count takes the borrow itself. A
// nullopt from it becomes nullptr with the error already set.
PyObject* services_len_method(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<> a;
  if (!a.parse(kLenSig, args, nargs, kwnames)) return nullptr;
  auto n = service_count(self);
  return n ? PyLong_FromSize_t(*n) : nullptr;
}

constexpr frame::Signature kIsEmptySig{"BackgroundServiceRegistry.is_empty()", {}, 0};

PyObject* services_is_empty(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<> a;
  if (!a.parse(kIsEmptySig, args, nargs, kwnames)) return nullptr;
  auto n = service_count(self);
  return n ? frame::boolean(*n == 0) : nullptr;
}

constexpr frame::Signature kServiceHealthSig{"BackgroundServiceRegistry.health_check()", {}, 0};

PyObject* services_health(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyBackgroundServiceRegistry> call;
  if (!call.begin(kServiceHealthSig, self, args, nargs, kwnames)) return nullptr;
  // The block limits the lock to copying the health map. Building Python objects can trigger
  // garbage collection and with it arbitrary Python code, which might come back to this registry,
  // so that happens after the lock is gone.
  std::map<std::string, bool> health;
  {
    StateLock lock = lock_or_raise(call.value()->mu);
    if (!lock) return nullptr;
    health = call.value()->registry.health_check();
  }
  Ref dict = Ref::steal(PyDict_New());
  if (!dict) return nullptr;
  for (const auto& [name, healthy] : health) {
    // Py_True and Py_False are used without a Ref, as the dict adds its own reference and none is
    // owned here.
    if (PyDict_SetItemString(dict.get(), name.c_str(), healthy ? Py_True : Py_False) < 0) return nullptr;
  }
  return dict.release();
}

Py_ssize_t services_len(PyObject* self) {
  auto n = service_count(self);
  return n ? static_cast<Py_ssize_t>(*n) : -1;
}

// Installed in its slot without a trampoline, so it wraps its own body in frame::guarded with -1
// as the failure value. A count of 0 gives 0, a count of 3 gives 1, and nullopt gives -1 with the
// error set.
int services_bool(PyObject* self) {
  return frame::guarded<int>(-1, [&] {
    auto n = service_count(self);
    return n ? (*n > 0 ? 1 : 0) : -1;
  });
}

PyObject* services_repr(PyObject* self) {
  return counted_repr<PyBackgroundServiceRegistry>(
      self, "BackgroundServiceRegistry(services=", [](GuardedServices& s) { return s.registry.size(); });
}

PyMethodDef kServiceMethods[] = {
    frame::method<&services_len_method>("len", kLenSig, "Returns the number of registered services."),
    frame::method<&services_is_empty>("is_empty", kIsEmptySig, "Whether no service is registered."),
    frame::method<&services_health>("health_check", kServiceHealthSig,
                                    "Returns each service's name with whether it is "
                                    "healthy."),
    frame::end_of_methods(),
};

// Python asks the truth slot before the length slot; both go through service_count, so bool() and
// len() follow the same locking and the same count.
PyType_Slot kServiceSlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(&frame::new_trampoline<&services_new>)},
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&services_repr>)},
    {Py_sq_length, reinterpret_cast<void*>(&frame::len_trampoline<&services_len>)},
    {Py_nb_bool, reinterpret_cast<void*>(&services_bool)},
    {0, nullptr},
};

constexpr const char* kServiceDoc =
    "Registry for managing background services in a Vorda application.\n\n"
    "Services run beside the server; none can be added from Python.";

}  // namespace

// Defined outside the unnamed namespace, unlike the helpers above. A poisoned mutex is refused
// before any attempt to lock it, and the empty StateLock returned tests false, so callers must
// check it before touching the guarded state.
StateLock lock_or_raise(StateMutex& mu) {
  if (mu.poisoned()) {
    frame::raise(PyExc_RuntimeError, "lock failed: poisoned lock: another task failed inside");
    return {};
  }
  return lock_state_or_raise(mu);
}

// The signature given to class_doc is the one workflows_new parses with, so the documented
// constructor and the accepted arguments come from one constant.
frame::ClassSpec WorkflowRegistryClass::spec() {
  return {"builtins.WorkflowRegistry", frame::class_doc("WorkflowRegistry", kNoArgsNew, kWorkflowDoc), kWorkflowMethods,
          nullptr, kWorkflowSlots};
}

// The method table is a static array because CPython keeps pointers into it for the life of the
// type; it must not become a local of this function.
frame::ClassSpec PluginManagerClass::spec() {
  return {"builtins.PluginManager", frame::class_doc("PluginManager", kManagerNew, kPluginDoc), kPluginMethods, nullptr,
          kPluginSlots};
}

frame::ClassSpec BackgroundServiceRegistryClass::spec() {
  return {"builtins.BackgroundServiceRegistry",
          frame::class_doc("BackgroundServiceRegistry", kServicesNew, kServiceDoc), kServiceMethods, nullptr,
          kServiceSlots};
}

}  // namespace quorvel::python::platform
