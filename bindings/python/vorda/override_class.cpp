// The dependency-override map's setters and _VordaOverride.
#include "vorda/override_class.hpp"

#include <string>
#include <utility>
#include <vector>

#include "common/log.hpp"
#include "frame/method_call.hpp"

namespace quorvel::python::platform {

namespace {

constexpr const char* kTarget = "_quorvel::vorda";

void log_key(const char* message, std::uint64_t key) {
  common::log::debug(kTarget, message, {{"dep_key", std::to_string(key)}});
}

// The entry of `key` becomes `value` for `real` (empty: removed); gives
// what it held. What leaves the map is released by the caller, once the
// lock is free: a finalizer it runs may reach the map again.
DependencyOverride swap_entry(DependencyOverrides& map, std::uint64_t key, PyObject* real, frame::SharedRef value) {
  std::lock_guard lock(map.mu);
  auto it = map.map.find(key);
  DependencyOverride old;
  if (it != map.map.end()) {
    if (value) {
      old.replacement = std::exchange(it->second.replacement, std::move(value));
    } else {
      old = std::move(it->second);
      map.map.erase(it);
    }
  } else if (value) {
    map.map.emplace(key, DependencyOverride{frame::SharedRef(real), std::move(value)});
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
  frame::SharedRef displaced = swap_entry(*state.map, state.key, state.real.get(), std::move(fake)).replacement;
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
  DependencyOverride displaced = swap_entry(*state.map, state.key, state.real.get(), std::move(prior));
  log_key("vorda.override.exit", state.key);
  Py_RETURN_FALSE;
}

PyMethodDef kMethods[] = {
    frame::method<&override_enter>("__enter__", kEnterSig,
                                   "Install the override; capture any prior override for restoration.\n\n"
                                   "Returns the manager itself. A manager is good for one with-block: entering it "
                                   "again raises RuntimeError and leaves the overrides as they were."),
    frame::method<&override_exit>("__exit__", kExitSig,
                                  "Restore what the dependable resolved to before; returns False."),
    frame::end_of_methods(),
};

}  // namespace

void set_dependency_override(DependencyOverrides& map, PyObject* real, PyObject* fake) {
  const std::uint64_t key = dependency_key(real);
  DependencyOverride displaced = swap_entry(map, key, real, frame::SharedRef(fake));
  log_key("vorda.dependency_overrides.set", key);
}

bool clear_dependency_override(DependencyOverrides& map, std::uint64_t key) {
  DependencyOverride displaced = swap_entry(map, key, nullptr, frame::SharedRef());
  const bool removed = static_cast<bool>(displaced.replacement);
  common::log::debug(kTarget, "vorda.dependency_overrides.unset",
                     {{"dep_key", std::to_string(key)}, {"removed", removed ? "true" : "false"}});
  return removed;
}

std::size_t clear_dependency_overrides(DependencyOverrides& map) {
  std::vector<DependencyOverride> dropped;
  {
    std::lock_guard lock(map.mu);
    dropped.reserve(map.map.size());
    for (auto& [key, entry] : map.map) dropped.push_back(std::move(entry));
    map.map.clear();  // an unordered_map keeps its buckets
  }
  return dropped.size();
}

frame::ClassSpec VordaOverrideClass::spec() {
  return {"builtins._VordaOverride",
          "Context manager returned by Vorda.override(real, fake).\n\n"
          "It installs the dependency override on __enter__ and restores the prior state on __exit__. It holds a "
          "clone of the Vorda's shared override cell, so the change is visible to every handler at request time.",
          kMethods, nullptr, nullptr};
}

}  // namespace quorvel::python::platform
