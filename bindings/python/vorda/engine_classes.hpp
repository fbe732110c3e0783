// VordaEngineBuilder and VordaEngine: the builder's state and its setters,
// and the engine that wraps a platform record it cannot serve.
//
// Every setter takes the builder's exclusive borrow, so a second thread's
// call meanwhile raises "Already borrowed" at once; each slot holds one
// value, a later call replacing it (configuration objects are copied at
// the call). A refused argument leaves the builder unchanged. The engine
// registers handlers on its inner record exactly as Vorda.handler does;
// nothing starts that record, so a guard given there is never enforced.
//
// Needs the interpreter lock; false/nullptr means a Python exception is set.
#pragma once

#include <Python.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "frame/frame.hpp"
#include "vorda/config/vorda_config.hpp"
#include "vorda/middleware/config/middleware_config.hpp"
#include "vorda/vorda_object.hpp"

namespace quorvel::python::platform {

struct BuilderState {
  vorda::Preset preset = vorda::Preset::None;
  std::string bind_addr = "0.0.0.0:3000";
  bool bind_explicit = false;
  std::optional<vorda::VordaConfig> config;
  std::optional<vorda::EnterpriseMiddlewareConfig> enterprise;
  std::optional<vorda::MiddlewareConfig> middleware;
  // Observation hooks and lifespan callbacks, strong references; build()
  // moves them out.
  frame::SharedRef on_request;
  frame::SharedRef on_response;
  frame::SharedRef lifespan_startup;
  frame::SharedRef lifespan_shutdown;
  // Never 0.
  std::optional<std::uint64_t> shutdown_timeout_secs;
  // 0 allowed: no wait for in-flight connections.
  std::optional<std::uint64_t> graceful_shutdown_timeout_secs;
};

struct VordaEngineBuilderClass {
  using Value = BuilderState;
  static constexpr const char* kName = "VordaEngineBuilder";
  static frame::ClassSpec spec();
};
using PyVordaEngineBuilder = frame::Class<VordaEngineBuilderClass>;

struct EngineRecord {
  std::unique_ptr<VordaObject> inner;
  // As given to the constructor; not applied to the inner record.
  std::string bind;
  std::optional<vorda::EnterpriseMiddlewareConfig> enterprise;
};

struct VordaEngineClass {
  using Value = EngineRecord;
  static constexpr const char* kName = "VordaEngine";
  static frame::ClassSpec spec();
  // Made before a fork: what it holds belongs to the parent's threads.
  static bool leaked_when_dropped(const Value& value) noexcept {
    return value.inner && value.inner->runtime.forked_away();
  }
};
using PyVordaEngine = frame::Class<VordaEngineClass>;

}  // namespace quorvel::python::platform
