// NatsEventBus: the NATS JetStream event bus as a Python class. Each object
// owns one bus and one asynchronous runtime of its own, on whose workers
// the subscriptions' delivery tasks run; Python callbacks still run on the
// one process-wide dispatch thread of the event buses.
#pragma once

#include <Python.h>

#include <memory>

#include "bridge/async_runtime.hpp"
#include "events_nats/nats_event_bus.hpp"
#include "frame/frame.hpp"

namespace quorvel::python {

// The bus and its runtime. Released, it shuts the bus down with the
// configured drain (never holding the interpreter lock while it waits),
// then lets the runtime go.
struct NatsBusData {
  std::shared_ptr<events_nats::NatsEventBus> bus;
  GuardedRuntime runtime;

  NatsBusData(std::shared_ptr<events_nats::NatsEventBus> b, GuardedRuntime rt)
      : bus(std::move(b)), runtime(std::move(rt)) {}
  NatsBusData(NatsBusData&&) noexcept = default;
  NatsBusData& operator=(NatsBusData&&) = delete;
  ~NatsBusData();
};

struct NatsEventBusClass {
  using Value = NatsBusData;
  static constexpr const char* kName = "NatsEventBus";
  static frame::ClassSpec spec();
};
using PyNatsEventBus = frame::Class<NatsEventBusClass>;

}  // namespace quorvel::python
