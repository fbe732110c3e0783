#include "rl/env_handle.hpp"

#include "frame/method_call.hpp"
#include "rl/rl_convert.hpp"

namespace quorvel::python::rl {
namespace {

using quorvel::rl::CliffWalking;
using quorvel::rl::FrozenLake;
using quorvel::rl::RlRng;

template <class F>
PyObject* with_env(PyObject* self, F f) {
  std::shared_ptr<EnvCell> cell = PyEnvHandle::of(self)->value;
  EnvCell::Guard guard;
  if (!cell->lock(guard)) return nullptr;
  return f(guard.env());
}

constexpr frame::Param kResetParams[] = {{"seed", false, "None"}};
constexpr frame::Signature kResetSig{"EnvHandle.reset()", kResetParams, 1};

PyObject* handle_reset(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyEnvHandle, 1> call;
  if (!call.begin(kResetSig, self, args, nargs, kwnames)) return nullptr;
  std::optional<std::uint64_t> seed;
  if (!arg_optional_u64(call[0], call.name(0), seed)) return nullptr;
  return with_env(self, [&](quorvel::rl::Environment& env) -> PyObject* {
    auto r = env.reset(seed);
    if (!r) return rl_error_to_py(r.error());
    frame::Ref obs = frame::Ref::steal(space_value_to_py(r->observation));
    if (!obs) return nullptr;
    frame::Ref info = frame::Ref::steal(info_to_dict(r->info));
    if (!info) return nullptr;
    return PyTuple_Pack(2, obs.get(), info.get());
  });
}

constexpr frame::Param kStepParams[] = {{"action"}};
constexpr frame::Signature kStepSig{"EnvHandle.step()", kStepParams, 1};

PyObject* handle_step(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyEnvHandle, 1> call;
  if (!call.begin(kStepSig, self, args, nargs, kwnames)) return nullptr;
  SpaceValue action;
  if (!space_value_from_py(call[0], action)) return nullptr;
  return with_env(self, [&](quorvel::rl::Environment& env) -> PyObject* {
    auto r = env.step(action);
    if (!r) return rl_error_to_py(r.error());
    frame::Ref dict = frame::Ref::steal(PyDict_New());
    if (!dict) return nullptr;
    PyObject* parts[] = {space_value_to_py(r->observation), PyFloat_FromDouble(r->reward),
                         frame::boolean(r->terminated), frame::boolean(r->truncated), nullptr};
    frame::Ref held[4] = {frame::Ref::steal(parts[0]), frame::Ref::steal(parts[1]), frame::Ref::steal(parts[2]),
                          frame::Ref::steal(parts[3])};
    static const char* const kKeys[] = {"observation", "reward", "terminated", "truncated"};
    for (int i = 0; i < 4; ++i) {
      if (!held[i] || PyDict_SetItemString(dict.get(), kKeys[i], held[i].get()) != 0) return nullptr;
    }
    frame::Ref info = frame::Ref::steal(info_to_dict(r->info));
    if (!info || PyDict_SetItemString(dict.get(), "info", info.get()) != 0) return nullptr;
    return dict.release();
  });
}

constexpr frame::Signature kObservationSig{"EnvHandle.observation_space()", {}, 0};
constexpr frame::Signature kActionSig{"EnvHandle.action_space()", {}, 0};
constexpr frame::Signature kRenderSig{"EnvHandle.render()", {}, 0};

template <bool Observation>
PyObject* handle_space(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyEnvHandle> call;
  if (!call.begin(Observation ? kObservationSig : kActionSig, self, args, nargs, kwnames)) return nullptr;
  return with_env(self, [](quorvel::rl::Environment& env) {
    return space_to_dict(Observation ? env.observation_space() : env.action_space());
  });
}

PyObject* handle_render(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyEnvHandle> call;
  if (!call.begin(kRenderSig, self, args, nargs, kwnames)) return nullptr;
  return with_env(self, [](quorvel::rl::Environment& env) -> PyObject* {
    auto text = env.render();
    return text ? frame::str(*text) : frame::none();
  });
}

PyMethodDef kMethods[] = {
    frame::method<&handle_reset>("reset", kResetSig, "Reset the environment. Returns `(observation, info_dict)`."),
    frame::method<&handle_step>(
        "step", kStepSig,
        "Take one environment step. Returns dict with keys\n`observation`, `reward`, `terminated`, `truncated`, `info`."),
    frame::method<&handle_space<true>>("observation_space", "observation_space($self)\n--\n\n"),
    frame::method<&handle_space<false>>("action_space", "action_space($self)\n--\n\n"),
    frame::method<&handle_render>("render", "render($self)\n--\n\n"),
    frame::end_of_methods(),
};

PyType_Slot kSlots[] = {{0, nullptr}};

PyObject* new_handle(std::shared_ptr<EnvCell> cell) { return PyEnvHandle::create(std::move(cell)); }

constexpr frame::Param kLakeParams[] = {{"slippery", false, "False"}};
constexpr frame::Signature kLakeSig{"frozen_lake()", kLakeParams, 1};

PyObject* frozen_lake(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<1> a;
  if (!a.parse(kLakeSig, args, nargs, kwnames)) return nullptr;
  bool slippery = false;
  if (a[0] != nullptr && !frame::arg_flag(a[0], a.name(0), slippery)) return nullptr;
  RlRng rng(0);
  if (!make_rng(std::nullopt, 8, rng)) return nullptr;
  auto lake = FrozenLake::from_map(FrozenLake::standard_map(), slippery, rng);
  if (!lake) return rl_error_to_py(lake.error());
  return new_handle(std::make_shared<EnvCell>(std::move(lake).value()));
}

constexpr frame::Signature kCliffSig{"cliff_walking()", {}, 0};

PyObject* cliff_walking(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<0> a;
  if (!a.parse(kCliffSig, args, nargs, kwnames)) return nullptr;
  RlRng rng(0);
  if (!make_rng(std::nullopt, 8, rng)) return nullptr;
  return new_handle(std::make_shared<EnvCell>(CliffWalking(rng)));
}

constexpr frame::Param kCallableParams[] = {{"reset"}, {"step"}, {"observation_space_n"}, {"action_space_n"}};
constexpr frame::Signature kCallableSig{"callable_environment()", kCallableParams, 4};

PyObject* callable_environment(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<4> a;
  if (!a.parse(kCallableSig, args, nargs, kwnames)) return nullptr;
  std::uint64_t obs_n = 0, act_n = 0;
  if (!frame::arg_u64(a[2], a.name(2), obs_n) || !frame::arg_u64(a[3], a.name(3), act_n)) return nullptr;
  if (obs_n == 0) {
    frame::raise(PyExc_ValueError, "observation_space_n must be > 0 (discrete)");
    return nullptr;
  }
  if (act_n == 0) {
    frame::raise(PyExc_ValueError, "action_space_n must be > 0 (discrete)");
    return nullptr;
  }
  return new_handle(std::make_shared<EnvCell>(CallableEnvironment(a[0], a[1], obs_n, act_n)));
}

PyMethodDef kFunctions[] = {
    frame::function<&frozen_lake>("frozen_lake", kLakeSig,
                                  "Built-in FrozenLake environment (4x4 default map).\n\nArgs:\n    slippery: If True, "
                                  "each action has a 1/3 chance of moving in the\n        intended direction and 1/3 in "
                                  "each perpendicular direction."),
    frame::function<&cliff_walking>("cliff_walking", kCliffSig,
                                    "Built-in CliffWalking environment (4x12 grid, deterministic)."),
    frame::function<&callable_environment>(
        "callable_environment", kCallableSig,
        "Construct an environment handle from Python callbacks.\n\nArgs:\n    reset: Callable `(seed_or_-1) -> "
        "(observation, info_dict_or_None)`.\n    step: Callable `(action) -> dict` with keys `observation`, "
        "`reward`,\n        `terminated`, `truncated`.\n    observation_space_n: Size of the discrete observation "
        "space.\n    action_space_n: Size of the discrete action space.\n\nPhase 0 restricts both spaces to "
        "discrete; wrapping a continuous Box environment from pure\nPython is left for later."),
    frame::end_of_methods(),
};

}  // namespace

EnvCell::Guard::~Guard() {
  if (cell_ != nullptr) {
    cell_->owner_.store(std::thread::id{}, std::memory_order_relaxed);
    cell_->mutex_.unlock();
  }
}

bool EnvCell::lock(Guard& out) {
  if (owner_.load(std::memory_order_relaxed) == std::this_thread::get_id()) {
    frame::raise(PyExc_RuntimeError, "environment is already in use by this thread (re-entrant call from a callback)");
    return false;
  }
  if (!mutex_.try_lock()) {
    frame::GilRelease released;
    mutex_.lock();
  }
  owner_.store(std::this_thread::get_id(), std::memory_order_relaxed);
  out.cell_ = this;
  return true;
}

quorvel::rl::Environment& EnvCell::environment() noexcept {
  return std::visit([](auto& env) -> quorvel::rl::Environment& { return env; }, env_);
}

frame::ClassSpec EnvHandleClass::spec() {
  return {"builtins.EnvHandle",
          "Handle around an implementor of the `quorvel_rl::Environment` interface.\n\nConstruct one via "
          "`FrozenLake(...)`, `CliffWalking()`, or\n`CallableEnvironment(reset=..., step=..., observation_space=..., "
          "action_space=...)`.",
          kMethods, nullptr, kSlots};
}

bool add_environment_functions(PyObject* module) {
  for (PyMethodDef* def = kFunctions; def->ml_name != nullptr; ++def) {
    if (!frame::add_function(module, def)) return false;
  }
  return true;
}

}  // namespace quorvel::python::rl
