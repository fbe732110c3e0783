// The record behind the Python class Vorda: the platform core it registers
// into until the core is handed to a server, and the cells that stay
// reachable after that (the shutdown trigger, the dependency and exception
// overrides, the application state).
//
// States: configurable (the core is in `inner`), running (a serve took the
// core and holds the trigger's receiving end), consumed (the serve
// returned, or an ASGI engine took the core). Nothing goes back: every step
// that needs the core fails with kGuardMessage once it is gone.
//
// Every object runs on the platform's process runtime (its release shuts
// nothing down; one made before a fork is leaked when dropped in the child).
//
// Thread safety: `inner` serialises the steps on the core with the taking
// of it; each other cell has its own lock. No step holds two of them, none
// waits for the interpreter lock while holding one, and none calls Python
// under one.
#pragma once

#include <Python.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

#include "bridge/async_runtime.hpp"
#include "common/async/oneshot.hpp"
#include "common/result.hpp"
#include "frame/frame.hpp"
#include "vorda/auth/auth_guard.hpp"
#include "vorda/config/vorda_config.hpp"
#include "vorda/handler/handler.hpp"
#include "vorda/middleware/config/middleware_config.hpp"
#include "vorda/platform/vorda.hpp"
#include "vorda/python_handlers.hpp"

namespace quorvel::python::platform {

inline constexpr const char* kGuardMessage =
    "Vorda.start() has been called; this Vorda instance is no longer mutable. Construct a new Vorda() to register "
    "additional handlers, plugins, or routes.";

// How shutdown() reaches a running serve: the sending end while one runs.
struct ShutdownTrigger {
  std::mutex mu;
  std::optional<common::async::OneShotSender<std::monostate>> sender;
};

// Replacements of dependency callables, keyed by the identity (id()) of the
// callable replaced. The entry holds that callable too: were it freed while
// overridden, its id could go to a new object, which would then resolve to
// the replacement. The hash is seeded per map, so keys an application
// controls cannot aim at buckets.
struct SeededIdHash {
  std::uint64_t seed;
  std::size_t operator()(std::uint64_t id) const noexcept { return std::hash<std::uint64_t>{}(id ^ seed); }
};
struct DependencyOverride {
  frame::SharedRef dependable;
  frame::SharedRef replacement;
};
struct DependencyOverrides {
  std::mutex mu;
  std::unordered_map<std::uint64_t, DependencyOverride, SeededIdHash> map;
  DependencyOverrides();
};

template <class T>
struct Guarded {
  std::mutex mu;
  T value{};
};

struct VordaObject {
  std::shared_ptr<ShutdownTrigger> shutdown_trigger;
  std::shared_ptr<DependencyOverrides> dependency_overrides;
  SharedOverrides exception_overrides;
  Guarded<std::optional<vorda::Vorda>> inner;
  GuardedRuntime runtime{nullptr};
  Guarded<std::optional<vorda::MiddlewareConfig>> middleware_config;
  Guarded<frame::SharedRef> lifespan_shutdown;
  std::uint64_t shutdown_timeout_secs = 30;
  Guarded<frame::SharedRef> state;

  VordaObject() = default;
  VordaObject(const VordaObject&) = delete;
  VordaObject& operator=(const VordaObject&) = delete;
  // Fires a pending shutdown sender first (under the trigger's lock), then
  // releases the fields in the order above; the Python objects held go at
  // once with the interpreter lock, else when it is next taken. Every
  // holder of a record (a Vorda, a VordaEngine, a build or constructor that
  // gives up half-way) releases it through here.
  ~VordaObject();

  // Builds the record: the platform runtime, a default core with `config`
  // then `preset` applied, shutdown_timeout_secs from the core's
  // graceful_shutdown_timeout_secs, empty cells, `state` (null: none).
  // nullptr with RuntimeError "failed to create the asynchronous runtime:
  // ..." when the runtime cannot be had. Needs the interpreter lock.
  static std::unique_ptr<VordaObject> create(std::optional<vorda::VordaConfig> config,
                                             std::optional<vorda::Preset> preset, PyObject* state);
};

// `step(core)` with `inner` held (a step hands its results out through
// what it captures); false with RuntimeError kGuardMessage set once the
// core is gone, the step not run.
template <class Step>
bool with_inner_mut_borrow(VordaObject& object, Step&& step) {
  std::lock_guard lock(object.inner.mu);
  if (!object.inner.value) {
    frame::raise(PyExc_RuntimeError, kGuardMessage);
    return false;
  }
  step(*object.inner.value);
  return true;
}

// Appends a PythonHandler over `callable` to the core's handler list (after
// any of the same name), logs the legacy-registration warning and announces
// "handler_registered" on the bus; a guard keeps the description out of the
// record. False with the guard error once the core is gone, with nothing
// logged or kept. Needs the interpreter lock.
bool register_python_handler(VordaObject& object, std::string name, PyObject* callable,
                             std::optional<std::vector<vorda::HandlerParam>> params,
                             std::optional<std::string> description, std::optional<vorda::AuthGuard> guard);

// Takes the core out of the object (the object is consumed from then on);
// nullopt with the guard error when it was gone already.
std::optional<vorda::Vorda> take_core(VordaObject& object);

}  // namespace quorvel::python::platform
