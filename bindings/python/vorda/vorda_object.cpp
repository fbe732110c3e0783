// The Vorda record: construction, release, the guard and handler
// registration.
#include "vorda/vorda_object.hpp"

#include <random>
#include <utility>

#include "bridge/process_runtimes.hpp"
#include "common/async/clock.hpp"
#include "vorda/events/vorda_event.hpp"
#include "vorda/extract/value_bridge.hpp"

namespace quorvel::python::platform {

namespace {

std::uint64_t fresh_seed() {
  std::random_device device;
  // The first draw fills the upper half and the second the lower: draws of 1 and 2 give
  // 0x0000000100000002. The cast must come before the shift, as shifting a 32-bit value by 32 is
  // undefined.
  return (static_cast<std::uint64_t>(device()) << 32) ^ device();
}

}  // namespace

// The bucket count of 0 is there only to reach the hasher parameter; SeededIdHash has no seed of
// its own, so it has to be passed in.
DependencyOverrides::DependencyOverrides() : map(0, SeededIdHash{fresh_seed()}) {}

VordaObject::~VordaObject() {
  // A serve started from this object waits on the trigger: it is told to
  // drain, once, before the rest goes (a serve already gone drops it).
  if (shutdown_trigger) {
    std::lock_guard lock(shutdown_trigger->mu);
    std::optional<common::async::OneShotSender<std::monostate>> pending(std::move(shutdown_trigger->sender));
    // Moving from an optional leaves it engaged, so the reset is what marks the sender as gone for
    // other holders of the trigger.
    shutdown_trigger->sender.reset();
    if (pending) (void)pending->send(std::monostate{});
  }
  // The block above has ended, so the mutex is unlocked before the last reference can free it.
  // These explicit resets also fix the order: implicit destruction would run in reverse of
  // declaration, starting with `state`.
  shutdown_trigger.reset();
  dependency_overrides.reset();
  exception_overrides.reset();
  inner.value.reset();
  // The runtime is the process's: its handle owns nothing.
  middleware_config.value.reset();
  lifespan_shutdown.value.reset();
  state.value.reset();
}

std::unique_ptr<VordaObject> VordaObject::create(std::optional<vorda::VordaConfig> config,
                                                 std::optional<vorda::Preset> preset, PyObject* state) {
  // Acquired before anything else is built, so a failure leaves nothing to undo.
  std::optional<GuardedRuntime> runtime =
      process_runtime_guard(ProcessRuntime::Platform, "failed to create the asynchronous runtime: ");
  if (!runtime) return nullptr;
  auto object = std::make_unique<VordaObject>();
  object->runtime = std::move(*runtime);
  vorda::Vorda core = vorda::vorda_default_state();
  if (config) core.set_config(std::move(*config));
  if (preset) core.preset(*preset);
  // Read after config and preset are applied, so it reflects both, and before the core is moved
  // away below.
  object->shutdown_timeout_secs = core.config.graceful_shutdown_timeout_secs;
  object->shutdown_trigger = std::make_shared<ShutdownTrigger>();
  object->dependency_overrides = std::make_shared<DependencyOverrides>();
  object->exception_overrides = std::make_shared<ExceptionOverrides>();
  object->inner.value = std::move(core);
  if (state != nullptr && state != Py_None) object->state.value = frame::SharedRef(state);
  return object;
}

bool register_python_handler(VordaObject& object, std::string name, PyObject* callable,
                             std::optional<std::vector<vorda::HandlerParam>> params,
                             std::optional<std::string> description, std::optional<vorda::AuthGuard> guard) {
  std::vector<vorda::HandlerParam> list = params ? std::move(*params) : std::vector<vorda::HandlerParam>{};
  SharedOverrides overrides = object.exception_overrides;
  auto shared_callable = std::make_shared<const frame::SharedRef>(callable);
  // Built before the lock so that a refusal releases it here, with the
  // interpreter lock, and nothing of it reaches the core.
  auto handler = std::make_shared<const PythonHandler>(std::move(list), std::move(shared_callable),
                                                       std::move(overrides));
  return with_inner_mut_borrow(object, [&](vorda::Vorda& core) {
    vorda::extract::log_legacy_registration(name, "handler");
    vorda::HandlerRecord record;
    // Copied, not moved, because the event below still needs the name; the move there is its last
    // use.
    record.name = name;
    record.handler = std::move(handler);
    if (guard) {
      record.guard = std::move(guard);
    } else {
      record.description = std::move(description);
    }
    core.handlers.push_back(std::move(record));
    // Published after the record is in the list, with the core's lock still held.
    core.event_bus.publish(vorda::VordaEvent::handler_registered(std::move(name), common::async::system_clock()));
  });
}

std::optional<vorda::Vorda> take_core(VordaObject& object) {
  std::optional<vorda::Vorda> core;
  std::lock_guard lock(object.inner.mu);
  if (!object.inner.value) {
    frame::raise(PyExc_RuntimeError, kGuardMessage);
    return std::nullopt;
  }
  core = std::move(object.inner.value);
  // A moved-from optional still tests as engaged. Without this reset a second take_core, or
  // with_inner_mut_borrow, would accept the emptied core instead of raising the guard error.
  object.inner.value.reset();
  return core;
}

}  // namespace quorvel::python::platform
