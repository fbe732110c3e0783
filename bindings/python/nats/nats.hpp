// NatsEventBus: the NATS JetStream event bus as a Python class. Each object
// owns one bus; its connection, publishes and the subscriptions' delivery
// tasks run on the process-wide NATS runtime (kNatsCalls); Python callbacks
// still run on the one process-wide dispatch thread of the event buses.
#pragma once

#include <Python.h>

#include <memory>

#include "bridge/call.hpp"
#include "events_nats/nats_event_bus.hpp"
#include "frame/frame.hpp"

namespace quorvel::python {

// Every method runs on the NATS runtime itself (the bus's tasks go on there
// after a call returns) and uses the bus the caller holds, so Ctrl-C waits
// for its end.
inline constexpr bridge::Policy kNatsCalls{bridge::spawned_on(ProcessRuntime::Nats), bridge::Interrupted::finish};

// The bus and the runtime it was made on. Released, it shuts the bus down
// with the configured drain (never holding the interpreter lock while it
// waits); the bus goes once its last publish or task has ended.
struct NatsBusData {
  std::shared_ptr<events_nats::NatsEventBus> bus;
  AsyncRuntime* home;  // a process runtime: never released

  NatsBusData(std::shared_ptr<events_nats::NatsEventBus> b, AsyncRuntime* h) : bus(std::move(b)), home(h) {}
  NatsBusData(NatsBusData&&) noexcept = default;
  NatsBusData& operator=(NatsBusData&&) = delete;
  ~NatsBusData();
};

// False, with RuntimeError set, in a child of fork(): the bus's connection and
// tasks are the parent's.
bool usable_here(const NatsBusData& d);

struct NatsEventBusClass {
  using Value = NatsBusData;
  static constexpr const char* kName = "NatsEventBus";
  static frame::ClassSpec spec();
};
using PyNatsEventBus = frame::Class<NatsEventBusClass>;

}  // namespace quorvel::python
