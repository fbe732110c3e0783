// VordaScheduler, VordaRouter and OpenApiGenerator: what a program prepares
// for the platform beside a Vorda.
//
// VordaScheduler records interval tasks under a lock of its own (no Python
// code runs under it; a lock poisoned by a failed holder makes its members
// raise RuntimeError "lock failed: ...", the repr then shows 0 tasks).
// Nothing in the module starts one, so its tasks are recorded and read
// only. VordaRouter is a detached group of handler registrations, which
// Vorda.include_router registers under the router's prefix; neither class
// compares names, so a repeated name gives a second entry.
//
// Needs the interpreter lock; false/nullptr means a Python exception is set.
#pragma once

#include <Python.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "frame/binding_helpers.hpp"
#include "frame/frame.hpp"
#include "vorda/auth/auth_guard.hpp"
#include "vorda/handler/handler.hpp"
#include "vorda/python_handlers.hpp"
#include "vorda/scheduler/scheduler.hpp"

namespace quorvel::python::platform {

struct GuardedScheduler {
  StateMutex mu;
  vorda::VordaScheduler scheduler{{}};
};

struct VordaSchedulerClass {
  using Value = std::unique_ptr<GuardedScheduler>;
  static constexpr const char* kName = "VordaScheduler";
  static frame::ClassSpec spec();
};
using PyVordaScheduler = frame::Class<VordaSchedulerClass>;

// One handler of a router, as VordaRouter.handler took it.
struct RouterEntry {
  std::string name;
  std::vector<vorda::HandlerParam> params;
  std::optional<std::string> description;
  // Stored unchecked: whether it is callable shows when it is called.
  SharedCallable func;
  std::optional<vorda::AuthGuard> guard;
};

struct RouterRecord {
  // Put before each handler's name as given, no slash added or removed.
  std::string prefix;
  std::vector<std::string> tags;
  std::vector<RouterEntry> entries;
};

struct VordaRouterClass {
  using Value = RouterRecord;
  static constexpr const char* kName = "VordaRouter";
  static frame::ClassSpec spec();
};
using PyVordaRouter = frame::Class<VordaRouterClass>;

struct OpenApiRecord {
  std::string title;
  std::string version;
  std::optional<std::string> description;
};

struct OpenApiGeneratorClass {
  using Value = OpenApiRecord;
  static constexpr const char* kName = "OpenApiGenerator";
  static frame::ClassSpec spec();
};
using PyOpenApiGenerator = frame::Class<OpenApiGeneratorClass>;

// The parameters of the handler registrations that take a handler entry
// (VordaRouter.handler, VordaEngine.handler).
inline constexpr frame::Param kHandlerEntryParams[] = {
    {"name"}, {"func"}, {"params", false}, {"description", false}, {"guard", false}};

// Those five arguments (`args`, in that order) converted into `entry`:
// `name` a str, `func` any object, gaining a reference unchecked, `params`
// as extract_handler_params reads it, `description` None or a str, `guard`
// None or an AuthGuard. `entry` is untouched on failure.
bool handler_entry_args(PyObject* const* args, RouterEntry& entry);

}  // namespace quorvel::python::platform
