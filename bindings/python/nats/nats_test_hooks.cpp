// The test hook _nats_publish_detached(bus, event): starts a publish on the
// bus's runtime and returns at once, so a test can release a bus while a
// publish is still in flight. Built only with the module's test hooks.
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include <memory>
#include <utility>

#include "core/register.hpp"
#include "events/events.hpp"
#include "events_nats/handler.hpp"
#include "frame/method_call.hpp"
#include "nats/nats.hpp"

namespace quorvel::python {

namespace {

namespace asio = boost::asio;
using events_nats::NatsEventBus;

constexpr frame::Param kDetachedParams[] = {{"bus"}, {"event"}};
constexpr frame::Signature kDetachedSig{"_nats_publish_detached()", kDetachedParams, 2};

asio::awaitable<void> publish_detached(std::shared_ptr<NatsEventBus> bus, core::DomainEvent event) {
  (void)co_await bus->publish(std::move(event));
}

PyObject* nats_publish_detached(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<2> a;
  if (!a.parse(kDetachedSig, args, nargs, kwnames)) return nullptr;
  frame::SharedBorrow bus_borrow, event_borrow;
  auto* bus = PyNatsEventBus::extract(a[0], a.name(0), bus_borrow);
  if (bus == nullptr) return nullptr;
  auto* event = PyDomainEvent::extract(a[1], a.name(1), event_borrow);
  if (event == nullptr) return nullptr;
  asio::co_spawn(bus->value.home->io(), publish_detached(bus->value.bus, event->value), asio::detached);
  return frame::none();
}

PyMethodDef kHooks[] = {
    frame::function<&nats_publish_detached>("_nats_publish_detached", kDetachedSig, ""),
    frame::end_of_methods(),
};

}  // namespace

bool add_nats_test_hooks(PyObject* module) { return PyModule_AddFunctions(module, kHooks) == 0; }

}  // namespace quorvel::python
