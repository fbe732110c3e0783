// RlLifecycleProtocol: train, evaluate, save and load of the native bandit
// lifecycle. Each entry point checks its thread (the frame does it for the
// methods), then borrows, then converts its arguments, so a refused call has
// changed nothing.
#include <cmath>
#include <new>

#include "bridge/call.hpp"
#include "frame/class_helpers.hpp"
#include "frame/method_call.hpp"
#include "rl/env_handle.hpp"
#include "rl/rl_classes.hpp"
#include "rl/rl_convert.hpp"

namespace quorvel::python::rl {
namespace {

using quorvel::rl::EvaluationSummary;
using quorvel::rl::NativeRlLifecycle;
using quorvel::rl::PolicyArtifactRef;
using quorvel::rl::TrainingConfig;

// Binds the native bandit lifecycle to a Python class: arguments are checked and converted, the
// engine is called, and its result or error becomes a Python object. Training and evaluation fetch
// the environment's shared cell through env_cell and hand a lambda to run_on_env, which keeps the
// cell locked while the interpreter lock is released. Saving and loading take no environment and
// call the engine without releasing the interpreter lock here. All four methods work on the one
// engine object stored in the Python instance.
constexpr const char* kAlgorithm = "epsilon-greedy-bandit";
constexpr const char* kFramework = "quorvel-rl-native";

// One hyperparameter value as JSON: a float conversion first (bools and ints
// included; a non-finite result is null), then a str, then a bool.
bool hyperparameter_value(const std::string& key, PyObject* value, core::Value& out) {
  // PyFloat_AsDouble signals failure with -1.0, which is also a valid value, so only the pair of
  // -1.0 and a pending exception counts as failure. A plain -1 is stored as -1.0, and True as 1.0.
  const double d = PyFloat_AsDouble(value);
  if (!(d == -1.0 && PyErr_Occurred())) {
    out = std::isfinite(d) ? core::Value(d) : core::Value();
    return true;
  }
  // The failed float attempt left an exception pending, and it must go before the other
  // conversions are tried. An int too large for a double also lands here: its OverflowError is
  // dropped and the ValueError below is raised instead.
  PyErr_Clear();
  if (PyUnicode_Check(value)) {
    Py_ssize_t n = 0;
    const char* text = PyUnicode_AsUTF8AndSize(value, &n);
    // A str with lone surrogates has no UTF-8 form. Python has then already set the exception, so
    // nothing more is raised here.
    if (text == nullptr) return false;
    out = core::Value(std::string_view(text, static_cast<std::size_t>(n)));
    return true;
  }
  if (PyBool_Check(value)) {
    out = core::Value(value == Py_True);
    return true;
  }
  frame::raise(PyExc_ValueError, "hyperparameter " + key + " must be float, str, or bool");
  return false;
}

// The dict as the engine's map. Keys must be str (the frame's text
// conversion and its note); every value is checked even though only
// "epsilon" is used, so a bad one is refused before the environment is. The
// items are copied first: a value's __float__ may change the dict.
bool hyperparameters_from_py(PyObject* dict, const char* param, core::ValueMap& out) {
  frame::Ref items = frame::Ref::steal(PyDict_Items(dict));
  if (!items) return false;
  std::vector<core::ValueMap::Entry> entries;
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(items.get()); ++i) {
    // Items and their keys and values are borrowed from the list, which keeps them alive through
    // the loop even if the dict drops them.
    PyObject* item = PyList_GET_ITEM(items.get(), i);
    std::string name;
    if (!frame::arg_text(PyTuple_GET_ITEM(item, 0), param, name)) return false;
    core::Value v;
    if (!hyperparameter_value(name, PyTuple_GET_ITEM(item, 1), v)) return false;
    entries.emplace_back(core::SharedText(std::string_view(name)), std::move(v));
  }
  // The output is assigned only after every entry has passed, so a failure part way leaves the
  // caller's map as it was.
  out = core::ValueMap::from_entries(std::move(entries));
  return true;
}

// The environment cell behind an EnvHandle argument, taken by shared borrow
// for as long as it is read; nullptr with the frame's TypeError otherwise.
std::shared_ptr<EnvCell> env_cell(PyObject* env, const char* param) {
  // The borrow ends when this function returns. The returned shared_ptr keeps the cell alive after
  // that, and the cell's own lock, taken in run_on_env, guards the environment during the run.
  frame::SharedBorrow b;
  auto* handle = PyEnvHandle::extract(env, param, b);
  return handle == nullptr ? nullptr : handle->value;
}

// `body(env)` with the cell locked and the interpreter lock released;
// `ran` false means a Python exception is set.
template <class F>
auto run_on_env(const std::shared_ptr<EnvCell>& cell, F body, bool& ran) -> decltype(body(
    std::declval<quorvel::rl::Environment&>())) {
  using R = decltype(body(std::declval<quorvel::rl::Environment&>()));
  ran = false;
  // Declared outside the lambda so that the cell stays locked for the whole call and is unlocked
  // only after call_released has returned.
  EnvCell::Guard guard;
  // The error returned here only fills the result type. Both callers test ran before they look at
  // the result, so it never reaches Python.
  if (!cell->lock(guard)) return R(Err(RlError::environment("")));
  ran = true;
  return bridge::call_released([&]() -> R {
    try {
      return body(guard.env());
    } catch (const std::bad_alloc&) {
      // No Python exception can be set here, because the interpreter lock is not held. Clearing
      // ran without one tells the caller to raise MemoryError itself.
      ran = false;
      return R(Err(RlError::environment("")));
    }
  });
}

constexpr frame::Param kNewParams[] = {{"tenant_id", false}};
constexpr frame::Signature kNewSig{"RlLifecycleProtocol.__new__()", kNewParams, 1};
// The position of each entry is the index lifecycle_train uses with call[...], so reordering the
// array means changing the method too. The "42" is text for the signature; the value itself is set
// in lifecycle_train, and the two must agree.
constexpr frame::Param kTrainParams[] = {
    {"env"}, {"artifact_root"}, {"total_timesteps"}, {"seed", false, "42"}, {"hyperparameters", false}};
constexpr frame::Signature kTrainSig{"RlLifecycleProtocol.train()", kTrainParams, 5};
constexpr frame::Param kEvaluateParams[] = {{"env"}, {"n_episodes"}};
constexpr frame::Signature kEvaluateSig{"RlLifecycleProtocol.evaluate()", kEvaluateParams, 2};
constexpr frame::Param kSaveParams[] = {{"path"}};
constexpr frame::Signature kSaveSig{"RlLifecycleProtocol.save()", kSaveParams, 1};
constexpr frame::Param kLoadParams[] = {{"artifact"}};
constexpr frame::Signature kLoadSig{"RlLifecycleProtocol.load()", kLoadParams, 1};

PyObject* lifecycle_new(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<1> a;
  if (!a.parse(kNewSig, args, nargs, kwnames)) return nullptr;
  std::optional<std::string> tenant;
  if (!frame::arg_optional_str(a[0], a.name(0), tenant)) return nullptr;
  return PyRlLifecycleProtocol::create_in(type, RlLifecycleData{NativeRlLifecycle(std::move(tenant)), {}});
}

// The call object lives until the method returns, so the borrow on the lifecycle also covers the
// time when the interpreter lock is released. Everything the engine needs is converted to C++
// values beforehand, since the lambda must not touch Python objects.
PyObject* lifecycle_train(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MutatingCall<PyRlLifecycleProtocol, 5> call;
  if (!call.begin(kTrainSig, self, args, nargs, kwnames, frame::Order::borrow_first)) return nullptr;
  std::shared_ptr<EnvCell> cell = env_cell(call[0], call.name(0));
  if (cell == nullptr) return nullptr;
  std::string root;
  TrainingConfig config;
  if (!frame::arg_text(call[1], call.name(1), root) || !frame::arg_u64(call[2], call.name(2), config.total_timesteps)) {
    return nullptr;
  }
  // Omitted is 42; an explicit None trains without a seed.
  if (call[3] == nullptr) {
    config.seed = 42;
  } else if (!arg_optional_u64(call[3], call.name(3), config.seed)) {
    return nullptr;
  }
  if (frame::given(call[4])) {
    if (!frame::arg_dict(call[4], call.name(4)) ||
        !hyperparameters_from_py(call[4], call.name(4), config.hyperparameters)) {
      return nullptr;
    }
  }
  NativeRlLifecycle& life = call.value().life;
  bool ran = false;
  auto r = run_on_env(cell, [&](quorvel::rl::Environment& env) { return life.train(env, root, config); }, ran);
  // Two cases end here: the cell could not be locked, with an exception already set, or memory ran
  // out while the interpreter lock was released, with none set. Only the second needs
  // PyErr_NoMemory.
  if (!ran) return PyErr_Occurred() != nullptr ? nullptr : PyErr_NoMemory();
  if (!r) return rl_error_to_py(r.error());
  return PyPolicyArtifactRef::create(std::move(r).value());
}

// Builds the dict in the order listed, which is also the order Python code sees when iterating.
// Returns a new reference, or nullptr with the exception set.
PyObject* summary_to_dict(const EvaluationSummary& s) {
  frame::Ref dict = frame::Ref::steal(PyDict_New());
  if (!dict) return nullptr;
  const std::pair<const char*, PyObject*> items[] = {
      {"n_episodes", PyLong_FromUnsignedLong(s.n_episodes)},
      {"episode_reward_mean", PyFloat_FromDouble(s.episode_reward_mean)},
      {"episode_reward_std", PyFloat_FromDouble(s.episode_reward_std)},
      {"episode_length_mean", PyFloat_FromDouble(s.episode_length_mean)},
      {"n_terminated", PyLong_FromUnsignedLong(s.n_terminated)},
  };
  bool ok = true;
  // The loop does not stop at the first failure. PyDict_SetItemString takes its own reference, so
  // each value created above must be released here whether or not it was stored; ok merely stops
  // further inserts.
  for (const auto& [key, value] : items) {
    ok = ok && value != nullptr && PyDict_SetItemString(dict.get(), key, value) == 0;
    Py_XDECREF(value);
  }
  return ok ? dict.release() : nullptr;
}

// Follows the same path as train, but reaches the engine through a const reference and returns
// plain numbers in a dict rather than an artifact. The episode count must fit in 32 bits.
PyObject* lifecycle_evaluate(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MutatingCall<PyRlLifecycleProtocol, 2> call;
  if (!call.begin(kEvaluateSig, self, args, nargs, kwnames, frame::Order::borrow_first)) return nullptr;
  std::shared_ptr<EnvCell> cell = env_cell(call[0], call.name(0));
  std::uint32_t episodes = 0;
  if (cell == nullptr || !frame::arg_u32(call[1], call.name(1), episodes)) return nullptr;
  const NativeRlLifecycle& life = call.value().life;
  bool ran = false;
  auto r = run_on_env(cell, [&](quorvel::rl::Environment& env) { return life.evaluate(env, episodes); }, ran);
  if (!ran) return PyErr_Occurred() != nullptr ? nullptr : PyErr_NoMemory();
  if (!r) return rl_error_to_py(r.error());
  return summary_to_dict(*r);
}

PyObject* lifecycle_save(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyRlLifecycleProtocol, 1> call;
  if (!call.begin(kSaveSig, self, args, nargs, kwnames, frame::Order::borrow_first)) return nullptr;
  std::string path;
  if (!frame::arg_text(call[0], call.name(0), path)) return nullptr;
  try {
    auto r = call.value().life.save(path);
    if (!r) return rl_error_to_py(r.error());
    return PyPolicyArtifactRef::create(std::move(r).value());
  } catch (const std::bad_alloc&) {
    return PyErr_NoMemory();
  }
}

PyObject* lifecycle_load(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MutatingCall<PyRlLifecycleProtocol, 1> call;
  if (!call.begin(kLoadSig, self, args, nargs, kwnames, frame::Order::borrow_first)) return nullptr;
  // This borrow is on the artifact, separate from the one on the lifecycle. It has to outlive the
  // load call, which reads the artifact's value in place.
  frame::SharedBorrow b;
  auto* artifact = PyPolicyArtifactRef::extract(call[0], call.name(0), b);
  if (artifact == nullptr) return nullptr;
  try {
    auto r = call.value().life.load(artifact->value);
    if (!r) return rl_error_to_py(r.error());
  } catch (const std::bad_alloc&) {
    return PyErr_NoMemory();
  }
  return frame::none();
}

// The attributes: the thread first, then the shared borrow.
PyObject* read_fixed(PyObject* self, const char* text) {
  auto* obj = PyRlLifecycleProtocol::of(self);
  if (!frame::check_bound_thread(obj->value.thread, RlLifecycleProtocolClass::kBoundName)) return nullptr;
  frame::SharedBorrow b;
  if (!b.take(obj->borrow)) return nullptr;
  return frame::str(text);
}
PyObject* a_algorithm(PyObject* s) { return read_fixed(s, kAlgorithm); }
PyObject* a_framework(PyObject* s) { return read_fixed(s, kFramework); }

// Python keeps pointers into this table, so it must have static storage and finish with the end
// entry. The epsilon default in the train text is documentation only; nothing in these bindings
// sets it.
PyMethodDef kMethods[] = {
    frame::method<&lifecycle_train>(
        "train", kTrainSig,
        "Train the bandit against `env` for `total_timesteps` steps and\npersist the result under `artifact_root`.\n\n"
        "Returns a :class:`PolicyArtifactRef` pointing at the persisted artifact.\nThe `hyperparameters` dict accepts "
        "an `\"epsilon\"` float override (default 0.1)."),
    frame::method<&lifecycle_evaluate>(
        "evaluate", kEvaluateSig,
        "Evaluate the trained policy against `env` for `n_episodes` greedy\nepisodes.\n\nReturns a dict with the keys "
        "`n_episodes`, `episode_reward_mean`,\n`episode_reward_std`, `episode_length_mean` and `n_terminated`."),
    frame::method<&lifecycle_save>("save", kSaveSig, "Persist the in-memory policy to `path`. Returns the artifact ref."),
    frame::method<&lifecycle_load>("load", kLoadSig,
                                   "Restore the policy from a previously-saved :class:`PolicyArtifactRef`."),
    frame::end_of_methods(),
};

PyGetSetDef kGetSets[] = {
    frame::getter<&a_algorithm>("algorithm", "Canonical algorithm name this adapter implements."),
    frame::getter<&a_framework>("framework", "Producing-framework label for this adapter."),
    frame::end_of_getsets(),
};

PyType_Slot kSlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(&frame::new_trampoline<&lifecycle_new>)},
    {0, nullptr},
};

}  // namespace

// Ties the tables above to the class. In the text, the hex escapes are the UTF-8 bytes of one
// character; a hex escape swallows every hex digit after it, so the next character must not be
// one.
frame::ClassSpec RlLifecycleProtocolClass::spec() {
  return {"builtins.RlLifecycleProtocol",
          frame::class_doc(
              "RlLifecycleProtocol", kNewSig,
              "Cross-SDK RL lifecycle protocol \xe2\x80\x94 `train / evaluate / save / load`.\n\n"
              "Wraps the native `NativeRlLifecycle` so Python callers drive a bandit\n"
              "through the same lifecycle methods the sibling Python SDK offers for its\n"
              "Stable-Baselines3 adapters. This first phase offers train, evaluate,\n"
              "save and load; an ONNX export comes in a later phase."),
          kMethods, kGetSets, kSlots};
}

}  // namespace quorvel::python::rl
