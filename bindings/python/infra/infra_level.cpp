// InfraLevel, ConfiguredInfra, configure_from_env and configure_from_env_full:
// an engine Runtime wired from the environment at the level it selects.
//
// Each call reads the environment afresh on the shared "infra" runtime, with
// the interpreter lock released for the whole configuration (database
// connection and schema creation included), and builds a new runtime with
// its own stores; nothing is kept between calls.
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "bridge/call.hpp"
#include "bridge/engine_classes.hpp"
#include "frame/class_helpers.hpp"
#include "frame/debug_render.hpp"
#include "frame/frame.hpp"
#include "frame/method_call.hpp"
#include "infra/infra.hpp"
#include "runtime/runtime_classes.hpp"
#include "stores/auto_config/configure.hpp"
#include "stores/auto_config/infra_config.hpp"

namespace quorvel::python {

// What full configuration settled on. The runtime pair moves out on the
// first read of `runtime`.
struct ConfiguredInfraData {
  // The three members are filled by position in configure_from_env_full, so their order here has
  // to match that initialiser: worker_id, level, runtime.
  std::string worker_id;
  // The initial value only covers a default-built object; configure_from_env_full overwrites it
  // with the level the configuration reports.
  stores::InfraLevel level = stores::InfraLevel::InMemory;
  // Engaged from creation until the first successful take. configured_runtime empties it, and
  // configured_repr reports that state as runtime_available=false.
  std::optional<RuntimeData> runtime;
};

// Binds the engine's level enum to a Python class. The object holds the bare enum value, so two
// objects made for the same level carry equal values.
struct InfraLevelClass {
  using Value = stores::InfraLevel;
  static constexpr const char* kName = "InfraLevel";
  static frame::ClassSpec spec();
};
// Binds ConfiguredInfraData to a Python class. Objects are made by configure_from_env_full; the
// slot table lists no constructor.
struct ConfiguredInfraClass {
  using Value = ConfiguredInfraData;
  static constexpr const char* kName = "ConfiguredInfra";
  static frame::ClassSpec spec();
};

using PyInfraLevel = frame::Class<InfraLevelClass>;
using PyConfiguredInfra = frame::Class<ConfiguredInfraClass>;

// The configuration step runs on the infra runtime (its stores connect and
// make their schema there); it owns its registry but Ctrl-C waits for it,
// so no half-configured engine is left behind.
constexpr bridge::Policy kConfigureCalls{bridge::on(ProcessRuntime::Infra), bridge::Interrupted::finish};

namespace {

using frame::read_shared;
using frame::Ref;

// ---------------------------------------------------------------------------
// InfraLevel

constexpr frame::Signature kInMemorySig{"in_memory()", {}, 0};
// Each signature is a named constant because make_level takes it by reference as a template
// argument. The final 0 is the parameter count and matches the empty frame::Args<> there.
constexpr frame::Signature kLocalFileSig{"local_file()", {}, 0};
constexpr frame::Signature kSharedStateSig{"shared_state()", {}, 0};
constexpr frame::Signature kMultiWorkerSig{"multi_worker()", {}, 0};

// One body serves all four static methods: signature and level are fixed at compile time, so every
// instantiation is a separate plain function that a method table entry can point to. The first
// argument is unused because the methods are static.
template <const frame::Signature& Sig, stores::InfraLevel L>
PyObject* make_level(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<> a;
  // The empty argument list still goes through parse, so the call is checked against a signature
  // without parameters before an object is made.
  if (!a.parse(Sig, args, nargs, kwnames)) return nullptr;
  return PyInfraLevel::create(L);
}

// Reads the level under a shared borrow and makes a new str from the engine's own name for it.
// level_repr builds on the same name, so the two cannot drift apart.
PyObject* level_kind(PyObject* self) {
  return read_shared<PyInfraLevel>(self, [](stores::InfraLevel l) { return frame::str(stores::kind(l)); });
}
// Serves both the description property and str(level), as kLevelSlots points Py_tp_str here.
// repr(level) goes to level_repr instead.
PyObject* level_description(PyObject* self) {
  return read_shared<PyInfraLevel>(self, [](stores::InfraLevel l) { return frame::str(stores::description(l)); });
}
// Prints the call that makes an equal level: kind "in_memory" gives InfraLevel.in_memory(). This
// holds as long as the static method names equal the strings from stores::kind.
PyObject* level_repr(PyObject* self) {
  return read_shared<PyInfraLevel>(
      self, [](stores::InfraLevel l) { return frame::str("InfraLevel." + std::string(stores::kind(l)) + "()"); });
}

// The closing entry is required, since Python walks a type's method table until it meets the empty
// one.
PyMethodDef kLevelMethods[] = {
    frame::static_method<&make_level<kInMemorySig, stores::InfraLevel::InMemory>>(
        "in_memory", kInMemorySig, "Level 0: no database, every store in memory."),
    frame::static_method<&make_level<kLocalFileSig, stores::InfraLevel::LocalFile>>(
        "local_file", kLocalFileSig, "Level 0.5: checkpoints in a local SQLite file."),
    frame::static_method<&make_level<kSharedStateSig, stores::InfraLevel::SharedState>>(
        "shared_state", kSharedStateSig, "Level 1: every store on a shared database."),
    frame::static_method<&make_level<kMultiWorkerSig, stores::InfraLevel::MultiWorker>>(
        "multi_worker", kMultiWorkerSig, "Level 2: shared state plus multi-worker coordination."),
    frame::end_of_methods(),
};
PyGetSetDef kLevelGetSets[] = {
    frame::getter<&level_kind>("kind",
                               "The level as a snake_case string: \"in_memory\", \"local_file\", "
                               "\"shared_state\" or \"multi_worker\"."),
    frame::getter<&level_description>("description", "The level's description, e.g. \"Level 0 (in-memory)\"."),
    frame::end_of_getsets(),
};
// Levels compare by value, and hashing is switched off to go with it: hash(level) raises
// TypeError, so a level cannot be a dict key or a set member.
PyType_Slot kLevelSlots[] = {
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&level_repr>)},
    {Py_tp_str, reinterpret_cast<void*>(&frame::unary_trampoline<&level_description>)},
    {Py_tp_richcompare, reinterpret_cast<void*>(&frame::value_richcompare<PyInfraLevel>)},
    {Py_tp_hash, reinterpret_cast<void*>(&PyObject_HashNotImplemented)},
    {0, nullptr},
};

// ---------------------------------------------------------------------------
// ConfiguredInfra

// Takes the object exclusively, so two threads can never both obtain it.
PyObject* configured_runtime(PyObject* self) {
  // The borrow stays in force until the function returns, covering the check, the move and the
  // reset as one step. If it cannot be taken, the read fails and the runtime stays where it is.
  frame::ExclusiveBorrow b;
  if (!b.take(PyConfiguredInfra::of(self)->borrow)) return nullptr;
  // A reference into the object, not a copy, because the reset below must reach the stored member.
  std::optional<RuntimeData>& slot = PyConfiguredInfra::of(self)->value.runtime;
  // An empty slot means an earlier read took the runtime, which is an ordinary outcome for callers
  // and is reported as RuntimeError.
  if (!slot) {
    frame::raise(PyExc_RuntimeError, "runtime already taken from ConfiguredInfra");
    return nullptr;
  }
  // Moving out of the optional leaves it engaged around a moved-from pair, so the move alone would
  // not mark the runtime as taken.
  RuntimeData pair = std::move(*slot);
  // This is what makes the next read take the error branch above and the repr print
  // runtime_available=false.
  slot.reset();
  return PyRuntime::create(std::move(pair));
}

// Makes a new InfraLevel at every read, so two reads should be compared with == and not with `is`.
PyObject* configured_level(PyObject* self) {
  return read_shared<PyConfiguredInfra>(self,
                                        [](const ConfiguredInfraData& c) { return PyInfraLevel::create(c.level); });
}
PyObject* configured_worker_id(PyObject* self) {
  return read_shared<PyConfiguredInfra>(self, [](const ConfiguredInfraData& c) { return frame::str(c.worker_id); });
}
// Tests whether the runtime is present without taking it, so printing the object does not use up
// the single read. The flag is printed as lowercase true or false, not in Python's spelling.
PyObject* configured_repr(PyObject* self) {
  return read_shared<PyConfiguredInfra>(self, [](const ConfiguredInfraData& c) {
    std::string out = "ConfiguredInfra(level=";
    frame::append_debug_quoted(out, stores::kind(c.level));
    out += ", worker_id=";
    frame::append_debug_quoted(out, c.worker_id);
    out += ", runtime_available=";
    out += c.runtime ? "true" : "false";
    out += ')';
    return frame::str(out);
  });
}

// Reading `runtime` changes the object, unlike the other two properties. Anything that fetches
// every attribute of an instance, such as inspect.getmembers, therefore takes the runtime too.
PyGetSetDef kConfiguredGetSets[] = {
    frame::getter<&configured_runtime>("runtime",
                                       "The configured `Runtime`. It can be taken once; later reads raise "
                                       "RuntimeError."),
    frame::getter<&configured_level>("level", "The detected `InfraLevel`."),
    frame::getter<&configured_worker_id>("worker_id", "The worker identity the configuration settled on."),
    frame::end_of_getsets(),
};
PyType_Slot kConfiguredSlots[] = {
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&configured_repr>)},
    {Py_tp_str, reinterpret_cast<void*>(&frame::unary_trampoline<&configured_repr>)},
    {0, nullptr},
};

// ---------------------------------------------------------------------------
// configure_from_env, configure_from_env_full

constexpr frame::Param kRegistryParams[] = {{"registry"}};
// The two functions accept the same single argument but keep separate signatures, each carrying
// the name of its own function.
constexpr frame::Signature kConfigureSig{"configure_from_env()", kRegistryParams, 1};
constexpr frame::Signature kConfigureFullSig{"configure_from_env_full()", kRegistryParams, 1};

// The environment is read here, on the thread that runs the configuration.
boost::asio::awaitable<Result<stores::ConfiguredInfra, stores::InfraError>> configure_full_from_env(
    std::shared_ptr<const core::NodeRegistry> registry) {
  // The registry parameter is a shared_ptr by value, so the coroutine frame owns a share of it
  // across suspensions. A reference could dangle once the caller's variable is gone.
  auto config = stores::InfraConfig::from_env();
  // A configuration that cannot be read ends here with its own error, before configure_full is
  // started.
  if (!config) co_return Err(std::move(config).error());
  co_return co_await stores::configure_full(std::move(config).value(), std::move(registry));
}

// Steps shared by both functions: the registry argument, then the configuration
// run on the infra runtime without the interpreter lock. nullopt with the
// Python error set on failure.
template <class Configure>
auto run_configuration(const frame::Signature& sig, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames,
                       Configure configure)
    -> std::optional<typename std::invoke_result_t<Configure&, std::shared_ptr<const core::NodeRegistry>>::value_type::
                         value_type> {
  // The return type peels two layers off what configure returns: the awaitable gives a Result, and
  // the Result gives its success value. For configure_full_from_env that leaves
  // std::optional<stores::ConfiguredInfra>.
  frame::Args<1> a;
  if (!a.parse(sig, args, nargs, kwnames)) return std::nullopt;
  // Declared outside the block so that this share of the registry outlives the borrow of the
  // Python object.
  std::shared_ptr<const core::NodeRegistry> registry;
  {
    // The inner block ends the borrow before the configuration starts. Without it the Python
    // NodeRegistry would stay borrowed for as long as the database work takes.
    frame::SharedBorrow holder;
    auto* reg = PyNodeRegistry::extract(a[0], "registry", holder);
    if (reg == nullptr) return std::nullopt;
    registry = reg->value;
  }
  // Two failures are possible and are told apart below: an empty outer value means the Python
  // error is already set, while an error inside the Result has not been raised yet.
  auto configured = bridge::call(kConfigureCalls, configure(std::move(registry)));
  if (!configured) return std::nullopt;
  // The configuration's own error becomes a RuntimeError carrying its text, as the docstrings of
  // both functions promise.
  if (!*configured) {
    frame::raise(PyExc_RuntimeError, configured->error().to_string());
    return std::nullopt;
  }
  return std::move(*configured).value();
}

// A configured engine as a Runtime, on the engine runtime every Runtime
// shares.
std::optional<RuntimeData> runtime_pair(std::shared_ptr<core::Runtime> engine) {
  // Configuration ran on the infra runtime, but the finished engine is paired with the engine
  // runtime. If that one is unavailable, the engine passed in is dropped and nullopt goes back to
  // the caller.
  std::optional<GuardedRuntime> rt = process_runtime_guard(ProcessRuntime::Engine);
  if (!rt) return std::nullopt;
  return RuntimeData{std::move(*rt), std::move(engine)};
}

// Goes from arguments to a bare Runtime in three steps: run_configuration, runtime_pair,
// PyRuntime::create. The level and the worker identity are not passed on here.
PyObject* configure_from_env(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  auto engine = run_configuration(kConfigureSig, args, nargs, kwnames, &stores::configure);
  if (!engine) return nullptr;
  std::optional<RuntimeData> pair = runtime_pair(std::move(*engine));
  return pair ? PyRuntime::create(std::move(*pair)) : nullptr;
}

PyObject* configure_from_env_full(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  auto configured = run_configuration(kConfigureFullSig, args, nargs, kwnames, &configure_full_from_env);
  if (!configured) return nullptr;
  // Only the runtime member is moved out, so worker_id and level remain valid for the initialiser
  // below.
  std::optional<RuntimeData> pair = runtime_pair(std::move(configured->runtime));
  if (!pair) return nullptr;
  return PyConfiguredInfra::create(
      ConfiguredInfraData{std::move(configured->worker_id), configured->level, std::move(pair)});
}

// This table has no closing entry, because add_configure_functions walks it with a range-for. An
// end marker would be handed to add_function as if it were a function.
PyMethodDef kConfigureFunctions[] = {
    frame::function<&configure_from_env>(
        "configure_from_env", kConfigureSig,
        "Builds a `Runtime` configured from the environment.\n\nReads QUORVEL_DATABASE_URL, QUORVEL_CHECKPOINT_POLICY, "
        "QUORVEL_IDEMPOTENCY,\nQUORVEL_WORKERS and QUORVEL_WORKER_ID, detects the infrastructure level and\nattaches "
        "the stores of that level. Raises RuntimeError when configuration fails."),
    frame::function<&configure_from_env_full>("configure_from_env_full", kConfigureFullSig,
                                              "Like `configure_from_env`, but returns a `ConfiguredInfra` holding "
                                              "the\nruntime, the detected level and the worker identity."),
};

}  // namespace

frame::ClassSpec InfraLevelClass::spec() {
  return {"builtins.InfraLevel",
          "Detected infrastructure level.\n\n- `in_memory()`: Level 0, no database\n- `local_file()`: Level 0.5, "
          "SQLite file-backed\n- `shared_state()`: Level 1, shared database (PostgreSQL or MySQL)\n"
          "- `multi_worker()`: Level 2, shared state plus multi-worker coordination",
          kLevelMethods, kLevelGetSets, kLevelSlots};
}

// The nullptr stands in the method table's place: this class offers properties only.
frame::ClassSpec ConfiguredInfraClass::spec() {
  return {"builtins.ConfiguredInfra",
          "Result of full infrastructure auto-configuration.\n\nMade by `configure_from_env_full`: the configured "
          "`runtime` (taken once),\nthe detected `level` and the `worker_id`.",
          nullptr, kConfiguredGetSets, kConfiguredSlots};
}

bool add_infra_level_class(PyObject* module) { return frame::add_class<InfraLevelClass>(module); }

bool add_configured_infra_class(PyObject* module) { return frame::add_class<ConfiguredInfraClass>(module); }

bool add_configure_functions(PyObject* module) {
  // The loop variable is a reference because a Python function object keeps the address of its
  // PyMethodDef. A copy would be gone after each pass, while the table lasts as long as the
  // module.
  for (PyMethodDef& def : kConfigureFunctions) {
    if (!frame::add_function(module, &def)) return false;
  }
  return true;
}

}  // namespace quorvel::python
