// The dependency-override map's setters and _VordaOverride.
#include "vorda/override_class.hpp"

#include <string>
#include <utility>

#include "common/log.hpp"
#include "frame/method_call.hpp"

namespace quorvel::python::platform {

namespace {

constexpr const char* kTarget = "_quorvel::vorda";

void log_key(const char* message, std::uint64_t key) {
  common::log::debug(kTarget, message, {{"dep_key", std::to_string(key)}});
}

// The entry of `key` becomes `value` (empty: removed); gives what it held.
frame::SharedRef swap_entry(DependencyOverrides& map, std::uint64_t key, frame::SharedRef value) {
  std::lock_guard lock(map.mu);
  auto it = map.map.find(key);
  frame::SharedRef old;
  if (it != map.map.end()) {
    old = std::move(it->second);
    if (value) {
      it->second = std::move(value);
    } else {
      map.map.erase(it);
    }
  } else if (value) {
    map.map.emplace(key, std::move(value));
  }
  return old;
}

constexpr frame::Signature kEnterSig{"_VordaOverride.__enter__()", {}, 0};

PyObject* override_enter(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyVordaOverride> call;
  if (!call.begin(kEnterSig, self, args, nargs, kwnames)) return nullptr;
  OverrideState& state = *call.value();
  frame::SharedRef fake;
  {
    std::lock_guard lock(state.mu);
    fake = std::move(state.replacement);
  }
  if (!fake) {
    frame::raise(PyExc_RuntimeError,
                 "vorda.override(...) context manager already entered; construct a fresh override() per with-block.");
    return nullptr;
  }
  frame::SharedRef displaced = swap_entry(*state.map, state.key, std::move(fake));
  {
    std::lock_guard lock(state.mu);
    std::swap(state.prior, displaced);
  }
  log_key("vorda.override.enter", state.key);
  return Py_NewRef(self);
}

constexpr frame::Param kExitParams[] = {
    {"_exc_type", false, "None"}, {"_exc_value", false, "None"}, {"_traceback", false, "None"}};
constexpr frame::Signature kExitSig{"_VordaOverride.__exit__()", kExitParams, 3};

PyObject* override_exit(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyVordaOverride, 3> call;
  if (!call.begin(kExitSig, self, args, nargs, kwnames)) return nullptr;
  OverrideState& state = *call.value();
  frame::SharedRef prior;
  {
    std::lock_guard lock(state.mu);
    prior = std::move(state.prior);
  }
  frame::SharedRef displaced = swap_entry(*state.map, state.key, std::move(prior));
  log_key("vorda.override.exit", state.key);
  Py_RETURN_FALSE;
}

PyMethodDef kMethods[] = {
    frame::method<&override_enter>("__enter__", kEnterSig, "Install the replacement; returns the manager."),
    frame::method<&override_exit>("__exit__", kExitSig,
                                  "Restore what the dependable resolved to before; returns False."),
    frame::end_of_methods(),
};

}  // namespace

void set_dependency_override(DependencyOverrides& map, std::uint64_t key, PyObject* fake) {
  frame::SharedRef displaced = swap_entry(map, key, frame::SharedRef(fake));
  log_key("vorda.dependency_overrides.set", key);
}

bool clear_dependency_override(DependencyOverrides& map, std::uint64_t key) {
  bool removed = static_cast<bool>(swap_entry(map, key, frame::SharedRef()));
  common::log::debug(kTarget, "vorda.dependency_overrides.unset",
                     {{"dep_key", std::to_string(key)}, {"removed", removed ? "true" : "false"}});
  return removed;
}

frame::ClassSpec VordaOverrideClass::spec() {
  return {"builtins._VordaOverride",
          "Context manager returned by Vorda.override(real, fake): installs fake for real for the length of a "
          "with-block.",
          kMethods, nullptr, nullptr};
}

}  // namespace quorvel::python::platform
