// EventBus and the delivery of platform events to Python callables.
#include "vorda/event_bus_class.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "convert/convert.hpp"
#include "frame/method_call.hpp"
#include "vorda/events/vorda_event.hpp"
#include "bridge/python_call.hpp"
#include "vorda/python_handlers.hpp"

namespace quorvel::python::platform {

namespace {

namespace asio = boost::asio;
using frame::Ref;

using Failures = std::vector<std::string>;

// A batch of events to one callable, one call each, under one hold of the
// interpreter lock. A call that is not made (the runtime is going away, the
// interpreter is exiting) is no failure of the callable.
struct EventCall {
  using Result = Failures;
  SharedCallable callable;
  std::vector<core::ValueMap> events;

  Result operator()() {
    Failures failures;
    for (const auto& event : events) {
      Ref dict = Ref::steal(value_map_to_py_dict(event));
      if (!dict) {
        PyErr_Clear();
        continue;
      }
      Ref result = Ref::steal(PyObject_CallOneArg(callable->get(), dict.get()));
      if (!result) failures.push_back(frame::take_error_text(true));
    }
    return failures;
  }
  void release_python() noexcept { callable.reset(); }
  static Result unavailable(std::string) { return {}; }
  static Result cancelled() { return {}; }
};

class PythonEventCallback final : public vorda::EventCallback {
 public:
  explicit PythonEventCallback(SharedCallable callable) : callable_(std::move(callable)) {}
  asio::awaitable<Failures> deliver(std::vector<core::ValueMap> events) override {
    return python_call(EventCall{callable_, std::move(events)});
  }

 private:
  SharedCallable callable_;
};

std::shared_ptr<vorda::EventCallback> adapter(PyObject* callback) {
  return std::make_shared<PythonEventCallback>(std::make_shared<const frame::SharedRef>(callback));
}

PyObject* event_bus_repr(PyObject* self) {
  frame::SharedBorrow b;
  if (!b.take(PyEventBus::of(self)->borrow)) return nullptr;
  return frame::str("EventBus(subscribers=" + std::to_string(PyEventBus::of(self)->value.bus.receiver_count()) + ")");
}

constexpr frame::Param kPublishParams[] = {{"event_type"}, {"payload", false, "None"}};
constexpr frame::Signature kPublishSig{"EventBus.publish()", kPublishParams, 2};
constexpr frame::Param kSubscribeParams[] = {{"callback"}};
constexpr frame::Signature kSubscribeSig{"EventBus.subscribe()", kSubscribeParams, 1};
constexpr frame::Param kOnParams[] = {{"event_type"}, {"callback"}};
constexpr frame::Signature kOnSig{"EventBus.on()", kOnParams, 2};
constexpr frame::Param kSseUrlParams[] = {
    {"host", false, "\"localhost\""}, {"port", false, "3000"}, {"event_type", false, "None"}};
constexpr frame::Signature kSseUrlSig{"EventBus.sse_url()", kSseUrlParams, 3};

PyObject* publish(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyEventBus, 2> call;
  if (!call.begin(kPublishSig, self, args, nargs, kwnames)) return nullptr;
  std::string_view event_type;
  if (!frame::arg_str(call[0], call.name(0), event_type)) return nullptr;
  core::Value payload;
  if (frame::given(call[1]) && (!frame::arg_dict(call[1], call.name(1)) || !py_to_json(call[1], payload))) {
    return nullptr;
  }
  call.value().bus.publish(vorda::VordaEvent::Custom{std::string(event_type), std::move(payload)});
  return frame::none();
}

PyObject* bus_subscribe(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyEventBus, 1> call;
  if (!call.begin(kSubscribeSig, self, args, nargs, kwnames)) return nullptr;
  subscribe_python(call.value().bus, call.value().runtime, call[0]);
  return frame::none();
}

PyObject* bus_on(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyEventBus, 2> call;
  if (!call.begin(kOnSig, self, args, nargs, kwnames)) return nullptr;
  std::string_view event_type;
  if (!frame::arg_str(call[0], call.name(0), event_type)) return nullptr;
  subscribe_python_to_type(call.value().bus, call.value().runtime, std::string(event_type), call[1]);
  return frame::none();
}

PyObject* sse_url(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyEventBus, 3> call;
  if (!call.begin(kSseUrlSig, self, args, nargs, kwnames)) return nullptr;
  std::string_view host = "localhost";
  std::uint16_t port = 3000;
  std::string_view event_type;
  if (frame::given(call[0]) && !frame::arg_str(call[0], call.name(0), host)) return nullptr;
  if (frame::given(call[1]) && !frame::arg_u16(call[1], call.name(1), port)) return nullptr;
  bool typed = frame::given(call[2]);
  if (typed && !frame::arg_str(call[2], call.name(2), event_type)) return nullptr;
  // The caller's texts go in as given: this only spells the route's URL.
  std::string url = "http://" + std::string(host) + ":" + std::to_string(port) + "/events/stream";
  if (typed) url += "?event_type=" + std::string(event_type);
  return frame::str(url);
}

PyMethodDef kMethods[] = {
    frame::method<&publish>("publish", kPublishSig,
                            "Publish a custom event with an optional dict payload; nobody listening drops it."),
    frame::method<&bus_subscribe>("subscribe", kSubscribeSig,
                                  "Call callback(event_dict) for every event published from now on."),
    frame::method<&bus_on>("on", kOnSig, "Call callback(event_dict) for every later event of type event_type."),
    frame::method<&sse_url>("sse_url", kSseUrlSig, "The URL of the platform's event stream, optionally filtered."),
    frame::end_of_methods(),
};

PyType_Slot kSlots[] = {
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&event_bus_repr>)},
    {0, nullptr},
};

constexpr const char* kDoc =
    "Pub/sub event bus for the Vorda platform.\n\n"
    "Carries the platform's lifecycle events (handler registered, called, completed or failed, health checks)\n"
    "and custom events; subscribers receive each event as a Python dict.\n\n"
    "Access via ``Vorda.event_bus()``. Do not construct directly.";

}  // namespace

void subscribe_python(const vorda::EventBus& bus, const GuardedRuntime& runtime, PyObject* callback) {
  asio::co_spawn(runtime->io(), vorda::run_subscriber_callback(bus.subscribe(), adapter(callback)), asio::detached);
}

void subscribe_python_to_type(const vorda::EventBus& bus, const GuardedRuntime& runtime, std::string event_type,
                              PyObject* callback) {
  asio::co_spawn(runtime->io(),
                 vorda::run_filtered_callback(bus.subscribe_filtered(vorda::event_type_filter(std::move(event_type))),
                                              adapter(callback)),
                 asio::detached);
}

frame::ClassSpec EventBusClass::spec() { return {"builtins.EventBus", kDoc, kMethods, nullptr, kSlots}; }

}  // namespace quorvel::python::platform
