// VordaEngineBuilder and VordaEngine: the builder's state, its setters and
// build(), and the engine that wraps a platform record it cannot serve.
//
// build() holds the builder's exclusive borrow throughout and makes a new,
// independent Vorda: preset, middleware (the builder's, else the preset's),
// enterprise override, bind address, drain bound, then moves the hooks
// (subscribed to "handler_called" / "handler_completed") and the lifespan
// callbacks out of the builder, so a second build has none. The startup
// callback runs on the calling thread; when it raises, the half-built Vorda
// is released and build raises RuntimeError "lifespan startup callback
// raised: <str(exc)>" (not chained); the shutdown callback then stays in
// the builder.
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
