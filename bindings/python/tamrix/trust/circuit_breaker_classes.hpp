// Per-agent circuit breakers from Python:
//
//   cfg = CircuitBreakerConfig(failure_threshold=3, open_duration_secs=10)
//   r = CircuitBreakerRegistry(cfg)
//   if r.can_execute("agent-1"): ...; r.record_success("agent-1")
//   r.state("agent-1")                      # "Closed", "Open" or "HalfOpen"
//
// CircuitBreakerConfig holds four settings (None meaning 5, 2, 30, 1): the
// three counts are unsigned 32-bit (OverflowError "out of range integral
// type conversion attempted" past them within 64 bits), the open duration
// whole seconds up to 2^64 - 1 (held as given; the breaker's pause in
// milliseconds saturates). CircuitBreakerRegistry owns one engine registry
// (tamrix/budget/circuit_breaker.hpp): breakers made on first use from a
// copy of the default configuration, `reset` never making one, `state`
// never moving Open to HalfOpen. Every method taking an agent id converts
// its arguments, then refuses "" with ValueError "invalid agent ID: agent
// ID must not be empty" before touching the registry; " " is an agent of
// its own.
//
// The methods keep the interpreter lock (each is a shard lookup and a few
// atomics). Neither class can be subclassed; the registry may be used from
// several threads. Every function needs the interpreter lock; nullptr
// means a Python exception is set.
#pragma once

#include <Python.h>

#include <cstdint>
#include <memory>

#include "frame/frame.hpp"
#include "tamrix/area_class.hpp"
#include "tamrix/budget/circuit_breaker.hpp"

namespace quorvel::python::tamrix_area {

struct BreakerConfigValue {
  tamrix::CircuitBreakerConfig engine;
  std::uint64_t open_duration_secs = 30;  // as given, for the getter and the repr
};

struct BreakerRegistryHandle {
  std::unique_ptr<tamrix::CircuitBreakerRegistry> registry;
};

QV_AREA_CLASS(CircuitBreakerConfig, BreakerConfigValue);
QV_AREA_CLASS(CircuitBreakerRegistry, BreakerRegistryHandle);

}  // namespace quorvel::python::tamrix_area
