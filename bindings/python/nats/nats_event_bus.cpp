// NatsEventBus: publish and subscribe through a NATS JetStream stream.
//
// Python subscriptions use the bus's plain subscribe with a handler that
// hands each event to the process-wide dispatch queue of PyEventHandler.
// When that queue is full the event is declined rather than acknowledged,
// so the broker delivers it again instead of the event being lost.
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include "bridge/block_on.hpp"
#include "bridge/interpreter_exit.hpp"
#include "common/float_text.hpp"
#include "events/bus_methods.hpp"
#include "events/events.hpp"
#include "events_nats/handler.hpp"
#include "frame/method_call.hpp"
#include "nats/nats.hpp"

namespace quorvel::python {

namespace {

using events_nats::NatsEventBus;

// A Python callable behind the bus's plain subscription. An event the
// dispatch queue did not take is declined, so the broker delivers it again.
class NatsPyHandler final : public events_nats::OfferingEventHandler {
 public:
  // Needs the interpreter lock (takes a reference to `callable`).
  explicit NatsPyHandler(PyObject* callable) : inner_(callable) {}

  bool offer(const core::DomainEvent& event) override { return inner_.offer(event); }

 private:
  PyEventHandler inner_;
};

template <class F>
PyObject* with_bus(PyObject* self, F f) {
  return bus_methods::with_bus<PyNatsEventBus>(self, std::move(f));
}

// The seconds check shared by the constructor and shutdown: finite and not
// below zero. Durations past what the clock holds (about 292 years) are
// held at that limit.
bool seconds_value(double secs, std::chrono::nanoseconds& out) {
  if (!std::isfinite(secs) || secs < 0) {
    frame::raise(PyExc_ValueError,
                 "timeout seconds must be a finite, non-negative number (got " + common::shortest_float(secs) + ")");
    return false;
  }
  constexpr double kMaxSecs = static_cast<double>(std::numeric_limits<std::int64_t>::max() / 1'000'000'000);
  if (secs >= kMaxSecs) {
    out = std::chrono::nanoseconds::max();
    return true;
  }
  const double whole = std::floor(secs);
  const auto nanos = static_cast<std::int64_t>(std::llround((secs - whole) * 1e9));
  out = std::chrono::seconds(static_cast<std::int64_t>(whole)) + std::chrono::nanoseconds(nanos);
  return true;
}

constexpr frame::Param kNewParams[] = {{"url"},
                                       {"stream", false},
                                       {"allow_plaintext", false, "False"},
                                       {"publish_buffer", false},
                                       {"backpressure_timeout_secs", false},
                                       {"max_redeliveries", false},
                                       {"shutdown_drain_secs", false},
                                       {"connect_timeout_secs", false}};
constexpr frame::Signature kNewSig{"NatsEventBus.__new__()", kNewParams, 1};

PyObject* bus_new(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<8> a;
  if (!a.parse(kNewSig, args, nargs, kwnames)) return nullptr;

  events_nats::NatsBusConfig config;
  std::string_view text;
  if (!frame::arg_str(a[0], a.name(0), text)) return nullptr;
  config.url = text;
  if (frame::given(a[1])) {
    if (!frame::arg_str(a[1], a.name(1), text)) return nullptr;
    config.stream = text;
  }
  bool allow_plaintext = false;
  if (a[2] != nullptr && !frame::arg_bool(a[2], a.name(2), allow_plaintext)) return nullptr;
  if (frame::given(a[3])) {
    std::uint64_t buffer = 0;
    if (!frame::arg_u64(a[3], a.name(3), buffer)) return nullptr;
    if (buffer > events_nats::kMaxPublishBuffer) {
      frame::raise(PyExc_OverflowError, "publish_buffer must be at most " +
                                            std::to_string(events_nats::kMaxPublishBuffer) + " (got " +
                                            std::to_string(buffer) + ")");
      frame::add_param_note("publish_buffer");
      return nullptr;
    }
    config.publish_buffer = static_cast<std::size_t>(buffer);
  }
  std::optional<double> backpressure, drain, connect_timeout;
  auto seconds = [&](PyObject* o, const char* param, std::optional<double>& out) {
    if (!frame::given(o)) return true;
    double v = 0;
    if (!frame::arg_f64(o, param, v)) return false;
    out = v;
    return true;
  };
  if (!seconds(a[4], a.name(4), backpressure)) return nullptr;
  if (frame::given(a[5])) {
    std::uint64_t budget = 0;
    if (!frame::arg_u64(a[5], a.name(5), budget)) return nullptr;
    if (budget > std::numeric_limits<std::uint32_t>::max()) {
      frame::raise(PyExc_OverflowError, "out of range integral type conversion attempted");
      frame::add_param_note("max_redeliveries");
      return nullptr;
    }
    config.max_redeliveries = static_cast<std::uint32_t>(budget);
  }
  if (!seconds(a[6], a.name(6), drain) || !seconds(a[7], a.name(7), connect_timeout)) {
    return nullptr;
  }
  config.require_tls = !allow_plaintext;

  if ((backpressure && !seconds_value(*backpressure, config.backpressure_timeout)) ||
      (drain && !seconds_value(*drain, config.shutdown_drain)) ||
      (connect_timeout && !seconds_value(*connect_timeout, config.connect_timeout))) {
    return nullptr;
  }

  AsyncRuntime* home = bridge::background_runtime(ProcessRuntime::Nats);
  if (home == nullptr) return nullptr;
  auto connected = bridge::call(kNatsCalls, NatsEventBus::connect(std::move(config)));
  if (!connected) return nullptr;
  if (!*connected) return raise_bus_error(connected->error()), nullptr;
  // Should the object not come about, NatsBusData shuts the bus down.
  return PyNatsEventBus::create_in(type, NatsBusData(std::move(**connected), home));
}

constexpr auto kBusSigs = bus_methods::BusSignatures::named(
    "NatsEventBus.publish()", "NatsEventBus.subscribe()", "NatsEventBus.unsubscribe()", "NatsEventBus.subscription_count()");
using BusMethods = bus_methods::Methods<PyNatsEventBus, NatsPyHandler, kBusSigs, kNatsCalls>;

constexpr frame::Signature kMaxPayloadSig{"NatsEventBus.max_payload_bytes()", {}, 0};

PyObject* bus_max_payload_bytes(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyNatsEventBus> call;
  if (!call.begin(kMaxPayloadSig, self, args, nargs, kwnames)) return nullptr;
  return PyLong_FromSize_t(call.value().bus->max_payload());
}

constexpr frame::Param kShutdownParams[] = {{"timeout_secs", false}};
constexpr frame::Signature kShutdownSig{"NatsEventBus.shutdown()", kShutdownParams, 1};

PyObject* bus_shutdown(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyNatsEventBus, 1> call;
  if (!call.begin(kShutdownSig, self, args, nargs, kwnames)) return nullptr;
  std::optional<std::chrono::nanoseconds> deadline;
  if (frame::given(call[0])) {
    double secs = 0;
    std::chrono::nanoseconds t{};
    if (!frame::arg_f64(call[0], call.name(0), secs) || !seconds_value(secs, t)) return nullptr;
    deadline = t;
  }
  const NatsBusData& d = call.value();
  if (!usable_here(d)) return nullptr;
  std::shared_ptr<NatsEventBus> bus = d.bus;
  auto stopped = bridge::call(kNatsCalls, bus->shutdown(deadline));
  if (!stopped) return nullptr;
  if (!*stopped) return raise_bus_error(stopped->error()), nullptr;
  return frame::none();
}

PyObject* bus_repr(PyObject* self) {
  return with_bus(self, [](const NatsBusData& d) {
    return frame::str("NatsEventBus(subscriptions=" + std::to_string(d.bus->subscription_count()) +
                      ", max_payload=Some(" + std::to_string(d.bus->max_payload()) + "))");
  });
}

PyMethodDef kMethods[] = {
    frame::method<&BusMethods::publish>(
        "publish", kBusSigs.publish,
        "Publish an event to the broker, at least once, through JetStream.\n\nBlocks until the broker acknowledges "
        "storing it or a typed error (backpressure, acknowledgement timeout, payload too large, shutdown) is "
        "raised.\n\nArgs:\n    event: A DomainEvent.\n\nRaises:\n    RuntimeError: On backpressure, an acknowledgement "
        "that did not come in time, an oversized payload, or a bus that has been shut down."),
    frame::method<&BusMethods::subscribe>(
        "subscribe", kBusSigs.subscribe,
        "Subscribe a Python callback to events on the topic.\n\nThe callback receives one dict with the keys \"id\", "
        "\"event_type\", \"topic\", \"actor\", \"schema_version\", \"correlation_id\", \"causation_id\", "
        "\"timestamp\", \"payload\" and \"metadata\": the same dict as InMemoryEventBus.subscribe delivers, from the "
        "same converter.\n\nArgs:\n    topic: The topic pattern, used as the JetStream subject filter.\n    callback: "
        "Called with each event's dict.\n\nReturns:\n    The subscription ID (a UUID string).\n\nRaises:\n    "
        "RuntimeError: If the durable consumer cannot be created or the bus has been shut down."),
    frame::method<&BusMethods::unsubscribe>(
        "unsubscribe", kBusSigs.unsubscribe,
        "Unsubscribe a handler by its subscription ID.\n\nArgs:\n    subscription_id: The UUID string returned by "
        "subscribe().\n\nRaises:\n    ValueError: If the subscription_id is not a valid UUID.\n    RuntimeError: If "
        "the subscription was not found."),
    frame::method<&BusMethods::subscription_count>("subscription_count", kBusSigs.subscription_count,
                                                   "Returns the number of active subscriptions."),
    frame::method<&bus_max_payload_bytes>(
        "max_payload_bytes", kMaxPayloadSig,
        "Returns the broker-negotiated maximum serialized payload size in bytes (the server's announced maximum "
        "payload), or None for a back end that imposes no limit. This class always returns an int."),
    frame::method<&bus_shutdown>(
        "shutdown", kShutdownSig,
        "Shut the bus down with a bounded drain.\n\nStops accepting new work, waits up to timeout_secs (or the "
        "configured shutdown_drain_secs when None; 30 s unless set at construction) for publishes in flight to settle, "
        "then aborts the subscription tasks.\n\nRaises:\n    RuntimeError: If the deadline passes with publishes still "
        "pending."),
    frame::end_of_methods(),
};

PyType_Slot kSlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(&frame::new_trampoline<&bus_new>)},
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&bus_repr>)},
    {Py_sq_length, reinterpret_cast<void*>(&frame::len_trampoline<&bus_methods::length<PyNatsEventBus>>)},
    {0, nullptr},
};

// Shuts the bus down if asked to, then keeps the bus until its last publish
// or task has ended (they complete on `home`), and only then lets it go.
void finish_release(std::shared_ptr<NatsEventBus> bus, AsyncRuntime* home, bool shut_down) {
  if (shut_down) {
    try {
      (void)block_on(*home, bus->shutdown());
    } catch (...) {
      // Nobody to report to; the bus is let go all the same.
    }
  }
  // Publishes end within twice their timeout and aborted tasks at once, so
  // a generous bound only guards against a handler that never returns.
  const auto limit = std::chrono::steady_clock::now() + std::chrono::minutes(10);
  while (bus->active() > 0) {
    if (std::chrono::steady_clock::now() > limit) {
      // Something never ends: keeping the bus is safer than freeing what
      // its tasks still use.
      new std::shared_ptr<NatsEventBus>(std::move(bus));
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  bus.reset();
}

}  // namespace

bool usable_here(const NatsBusData& d) { return usable_in_this_process(*d.home); }

NatsBusData::~NatsBusData() {
  if (!bus) return;  // moved from
  std::shared_ptr<NatsEventBus> b = std::move(bus);
  if (home->forked_away()) {
    // A child of fork(): the bus's threads and its connection are the
    // parent's; closing them here could only hang or break the parent's.
    new std::shared_ptr<NatsEventBus>(std::move(b));
    return;
  }
  const RuntimeFlavour flavour = current_runtime().flavour;
  // Waiting here would block a thread that runs asynchronous work.
  const bool shut_down_here = flavour != RuntimeFlavour::MultiThread && flavour != RuntimeFlavour::CurrentThread;
  if (shut_down_here) {
    auto drain = [&] {
      try {
        (void)block_on(*home, b->shutdown());
      } catch (...) {
        // Nobody to report to; the bus is let go all the same.
      }
      // Closing the connection may wait on the broker too.
      if (b->active() == 0) b.reset();
    };
    if (Py_IsInitialized() && PyGILState_Check() != 0) {
      // Other Python threads run while publishes drain.
      WaitGilRelease release;
      drain();
    } else {
      drain();
    }
  }
  if (!b || b->active() == 0) return;
  // Work still running on the runtime finishes there before the bus goes.
  try {
    std::thread(finish_release, b, home, !shut_down_here).detach();
  } catch (const std::system_error&) {
    new std::shared_ptr<NatsEventBus>(b);  // cannot wait for it: keep the bus for good
  }
}

frame::ClassSpec NatsEventBusClass::spec() {
  return {"builtins.NatsEventBus",
          frame::class_doc(
              "NatsEventBus", kNewSig,
              "A NATS- and JetStream-backed event bus for publishing and subscribing to domain events with "
              "at-least-once delivery.\n\n"
              "The broker-backed sibling of InMemoryEventBus: the same Python surface, with durable delivery across "
              "processes.\n\n"
              "The constructor connects synchronously: it blocks until the broker is reachable and the backing stream "
              "is ensured, or raises.\n\n"
              "TLS is required by default; allow_plaintext=True is meant for a local test broker only.\n\n"
              "Args:\n"
              "    url: The NATS connection string: a nats:// or tls:// address, or a comma-separated cluster list of "
              "them; credentials may be given inside (nats://user:password@host:4222, percent-encoded). The caller "
              "passes it in, for example from the environment variable QUORVEL_NATS_URL; the class itself never reads "
              "the environment.\n"
              "    stream: The JetStream stream behind the bus (default \"QUORVEL_EVENTS\"), created with the subjects "
              "\"quorvel.events.>\" when missing.\n"
              "    allow_plaintext: Connect without TLS (default False).\n"
              "    publish_buffer: The most publishes waiting for the broker at once (default 256).\n"
              "    backpressure_timeout_secs: How long a publish waits for a permit, and then for the broker's "
              "acknowledgement (default 5 seconds).\n"
              "    max_redeliveries: Redeliveries of an event before it is dead-lettered (default 3).\n"
              "    shutdown_drain_secs: How long shutdown() waits for publishes in flight when given no timeout "
              "(default 30 seconds).\n"
              "    connect_timeout_secs: The connection-establishment timeout (default 10 seconds).\n\n"
              "Example:\n\n```python\nbus = NatsEventBus(\"nats://127.0.0.1:4222\", allow_plaintext=True)\n\n"
              "def handler(event):\n    print(event[\"event_type\"], event[\"correlation_id\"])\n\n"
              "sub_id = bus.subscribe(\"quorvel.events.orders\", handler)\n"
              "bus.publish(DomainEvent(\"order.created\", \"quorvel.events.orders\", \"api\", {\"id\": 1}))\n"
              "bus.unsubscribe(sub_id)\nbus.shutdown()\n```"),
          kMethods, nullptr, kSlots};
}

}  // namespace quorvel::python
