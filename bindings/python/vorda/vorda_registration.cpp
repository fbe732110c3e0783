// Vorda's registrations of endpoints, extractor handlers, workflows,
// routers, sub-applications, WebSocket and SSE routes.
#include <Python.h>

#include <boost/asio/awaitable.hpp>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "bridge/engine_classes.hpp"
#include "common/async/clock.hpp"
#include "common/log.hpp"
#include "frame/method_call.hpp"
#include "vorda/auth_classes.hpp"
#include "vorda/config_classes.hpp"
#include "vorda/events/vorda_event.hpp"
#include "vorda/extract/extract_pipeline.hpp"
#include "vorda/extract/handler_introspection.hpp"
#include "vorda/extract/value_bridge.hpp"
#include "vorda/handler_meta_classes.hpp"
#include "vorda/prepared_classes.hpp"
#include "vorda/sse_bridge.hpp"
#include "vorda/vorda_class.hpp"
#include "vorda/vorda_methods.hpp"
#include "vorda/ws_classes.hpp"

namespace quorvel::python::platform {

namespace {

namespace asio = boost::asio;
namespace log = common::log;
using frame::Ref;

// Log target of the two extract registrations' success lines.
constexpr const char* kTarget = "_quorvel::vorda";

// Both callers run this inside `with_inner_mut_borrow`, straight after appending their record, so
// the event goes out while the core is still borrowed and the record is already in its list.
void announce(vorda::Vorda& core, std::string name) {
  core.event_bus.publish(vorda::VordaEvent::handler_registered(std::move(name), common::async::system_clock()));
}

// An argument that was not given counts as success and leaves `out` untouched, so the caller sees
// nullopt. False means `arg_str` refused the value. The text is copied into `out`, which therefore
// does not depend on the argument's own buffer.
bool optional_text(PyObject* arg, const char* param, std::optional<std::string>& out) {
  if (!frame::given(arg)) return true;
  std::string_view text;
  if (!frame::arg_str(arg, param, text)) return false;
  out = std::string(text);
  return true;
}

SharedCallable hold(PyObject* callable) { return std::make_shared<const frame::SharedRef>(callable); }

// What handler_extract and endpoint_extract share once their arguments are
// read: the callable's plan (its exception raised unchanged), then the
// record appended and announced under the guard.
bool add_extract_route(VordaObject& object, std::string name, std::optional<std::string> path,
                       std::vector<vorda::HttpMethod> methods, PyObject* func) {
  // The reference is copied in a scope of its own, so `state.mu` is free again before
  // introspection starts and is not held together with the core's guard.
  frame::SharedRef state;
  {
    std::lock_guard lock(object.state.mu);
    state = object.state.value;
  }
  // Introspection runs before the core is borrowed, so a callable it refuses leaves
  // `extractor_handlers` unchanged and publishes no event. An empty `state` is passed on as
  // nullptr.
  std::optional<ExtractHandlerSpec> spec =
      introspect_extract_handler(name, func, state ? state.get() : nullptr, object.dependency_overrides);
  if (!spec) return false;
  auto handler = std::make_shared<const PythonExtractHandler>(
      std::make_shared<const ExtractHandlerSpec>(std::move(*spec)));
  return with_inner_mut_borrow(object, [&](vorda::Vorda& core) {
    vorda::ExtractorHandlerRecord record;
    // Copied, not moved: `name` is needed once more for the announcement, which takes it over as
    // the last step.
    record.name = name;
    record.path = std::move(path);
    record.methods = std::move(methods);
    record.handler = std::move(handler);
    core.extractor_handlers.push_back(std::move(record));
    announce(core, std::move(name));
  });
}

// `step(core)` under the guard, for a registration the core itself may
// refuse: None, the guard error, or RuntimeError with the core's text.
template <class Step>
PyObject* register_in_core(VordaObject& object, Step step) {
  // Carries the core's refusal out of the lambda, so that the Python exception is raised after the
  // borrow has ended. The two failures stay apart: a false return from the borrow passes its own
  // error on, while a filled `refused` becomes a RuntimeError.
  std::optional<vorda::VordaError> refused;
  if (!with_inner_mut_borrow(object, [&](vorda::Vorda& core) {
        Result<void, vorda::VordaError> done = step(core);
        if (!done) refused = std::move(done).error();
      })) {
    return nullptr;
  }
  if (refused) {
    frame::raise(PyExc_RuntimeError, refused->to_string());
    return nullptr;
  }
  return frame::none();
}

}  // namespace

// Every argument is read and converted before the core is borrowed, so a bad one returns nullptr
// with `endpoints` unchanged. Unlike the extract registrations, this one publishes no
// handler_registered event.
PyObject* vorda_endpoint(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MutatingCall<PyVorda, 6> call;
  if (!call.begin(kEndpointSig, self, args, nargs, kwnames)) return nullptr;
  std::string_view path;
  if (!frame::arg_str(call[0], call.name(0), path)) return nullptr;
  std::vector<vorda::HttpMethod> methods;
  if (!extract_http_methods(call[1], methods)) return nullptr;
  std::optional<std::vector<vorda::HandlerParam>> params;
  if (!extract_handler_params(call[3], params)) return nullptr;
  std::optional<vorda::AuthGuard> guard;
  if (!extract_guard(call[4], call.name(4), guard)) return nullptr;
  bool json_response = false;
  if (frame::given(call[5]) && !frame::arg_bool(call[5], call.name(5), json_response)) return nullptr;
  // Omitted params and an empty list end up the same from here on: an empty vector.
  std::vector<vorda::HandlerParam> list = params ? std::move(*params) : std::vector<vorda::HandlerParam>{};
  vorda::EndpointRegistration record;
  record.path = std::string(path);
  record.methods = std::move(methods);
  // A copy, because the next statement moves `list` into the Python handler. The record and its
  // handler thus each own an equal parameter list.
  record.params = list;
  record.func = std::make_shared<const PythonEndpointHandler>(std::move(list), hold(call[2]));
  record.json_response = json_response;
  record.guard = std::move(guard);
  if (!with_inner_mut_borrow(*call.value(), [&](vorda::Vorda& core) {
        // Reads `record.path`, so it has to come before the move on the next line.
        vorda::extract::log_legacy_registration(record.path, "endpoint");
        core.endpoints.push_back(std::move(record));
      })) {
    return nullptr;
  }
  return frame::none();
}

PyObject* vorda_handler_extract(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyVorda, 2> call;
  if (!call.begin(kHandlerExtractSig, self, args, nargs, kwnames)) return nullptr;
  std::string_view name;
  if (!frame::arg_str(call[0], call.name(0), name)) return nullptr;
  // No path and an empty method list mark a handler registered by name alone;
  // `vorda_endpoint_extract` fills in both through the same helper.
  if (!add_extract_route(*call.value(), std::string(name), std::nullopt, {}, call[1])) return nullptr;
  log::info(kTarget, "vorda.handler_extract.registered", {{"handler", std::string(name)}});
  return frame::none();
}

PyObject* vorda_endpoint_extract(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyVorda, 4> call;
  if (!call.begin(kEndpointExtractSig, self, args, nargs, kwnames)) return nullptr;
  std::string_view name, path;
  if (!frame::arg_str(call[0], call.name(0), name) || !frame::arg_str(call[1], call.name(1), path)) return nullptr;
  std::vector<vorda::HttpMethod> methods;
  if (!extract_http_methods(call[2], methods)) return nullptr;
  // The helper receives fresh strings made from the views, so `name` and `path` are still intact
  // for the log line below, which is written after the borrow has ended and only on success.
  if (!add_extract_route(*call.value(), std::string(name), std::string(path), std::move(methods), call[3])) {
    return nullptr;
  }
  log::info(kTarget, "vorda.endpoint_extract.registered", {{"handler", std::string(name)}, {"path", std::string(path)}});
  return frame::none();
}

PyObject* vorda_register_workflow(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyVorda, 3> call;
  if (!call.begin(kRegisterWorkflowSig, self, args, nargs, kwnames)) return nullptr;
  std::string_view name;
  if (!frame::arg_str(call[0], call.name(0), name)) return nullptr;
  // Has to outlive the `register_in_core` call below: `workflow` points into the borrowed object,
  // and the lambda reads `workflow->value` through it.
  frame::SharedBorrow workflow_borrow;
  auto* workflow = extract_workflow(call[1], workflow_borrow);
  if (workflow == nullptr) return nullptr;
  std::optional<std::string> description;
  if (!optional_text(call[2], call.name(2), description)) return nullptr;
  return register_in_core(*call.value(), [&](vorda::Vorda& core) {
    return core.workflows.register_workflow(std::string(name), workflow->value, std::move(description));
  });
}

// Copies a router's entries into the core's handlers under joined names. All records are finished
// first and then appended in router order within a single borrow, so if the borrow is refused,
// none of them is registered.
PyObject* vorda_include_router(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyVorda, 1> call;
  if (!call.begin(kIncludeRouterSig, self, args, nargs, kwnames)) return nullptr;
  // Keeps the router borrowed until the function returns; `record`, the `prefix` view and the
  // entries all refer to its data.
  frame::SharedBorrow router_borrow;
  auto* router = PyVordaRouter::extract(call[0], call.name(0), router_borrow);
  if (router == nullptr) return nullptr;
  const RouterRecord& record = router->value;
  std::string_view prefix = record.prefix;
  while (!prefix.empty() && prefix.back() == '/') prefix.remove_suffix(1);
  // Built before the lock: a refusal releases them here, with the
  // interpreter lock.
  std::vector<vorda::HandlerRecord> records;
  records.reserve(record.entries.size());
  for (const RouterEntry& entry : record.entries) {
    vorda::HandlerRecord out;
    // Tests the stored prefix, not the trimmed view. Prefix "/v1/" with name "/users" is trimmed
    // to "/v1" and "users" and gives "/v1/users". Prefix "/" is trimmed to nothing but still takes
    // the joining branch, so "users" becomes "/users". With an empty prefix the name is kept
    // exactly as written, leading slashes included.
    if (record.prefix.empty()) {
      out.name = entry.name;
    } else {
      std::string_view name = entry.name;
      while (!name.empty() && name.front() == '/') name.remove_prefix(1);
      out.name = std::string(prefix) + "/" + std::string(name);
    }
    out.handler = std::make_shared<const PythonRouterHandler>(entry.params, entry.func);
    // A guarded entry takes over its guard and no description; an unguarded one takes over its
    // description.
    if (entry.guard) {
      out.guard = entry.guard;
    } else {
      out.description = entry.description;
    }
    records.push_back(std::move(out));
  }
  if (!with_inner_mut_borrow(*call.value(), [&](vorda::Vorda& core) {
        for (vorda::HandlerRecord& out : records) {
          vorda::extract::log_legacy_registration(out.name, "handler");
          // Copied before the record is moved into the list, since the announcement after the push
          // still needs the name.
          std::string name = out.name;
          core.handlers.push_back(std::move(out));
          announce(core, std::move(name));
        }
      })) {
    return nullptr;
  }
  return frame::none();
}

// Works in two separate borrows: the first builds a router from the sub-application's core, the
// second adds that router to this object's core under `path`. If the first step fails, this object
// is left as it was.
PyObject* vorda_mount(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyVorda, 2> call;
  if (!call.begin(kMountSig, self, args, nargs, kwnames)) return nullptr;
  std::string_view path;
  if (!frame::arg_str(call[0], call.name(0), path)) return nullptr;
  frame::SharedBorrow sub_borrow;
  auto* sub = PyVorda::extract(call[1], call.name(1), sub_borrow);
  if (sub == nullptr) return nullptr;
  // The sub-application's lock goes before this object's is taken, so an
  // object mounted into itself does not deadlock.
  std::optional<Result<vorda::Router, vorda::VordaError>> built;
  // The result is put into an optional outside the lambda so that it survives the end of the
  // borrow. A refused borrow returns here with its own error; a failed build is turned into a
  // RuntimeError below.
  if (!with_inner_mut_borrow(*sub->value, [&](vorda::Vorda& core) { built.emplace(core.router()); })) return nullptr;
  if (!*built) {
    frame::raise(PyExc_RuntimeError, "failed to build sub-application router: " + built->error().to_string());
    return nullptr;
  }
  auto router = std::make_shared<const vorda::Router>(std::move(*built).value());
  if (!with_inner_mut_borrow(*call.value(), [&](vorda::Vorda& core) {
        core.add_custom_router(std::string(path), std::move(router), {});
      })) {
    return nullptr;
  }
  return frame::none();
}

// Returns the route's broadcaster object to Python instead of None. The broadcaster is made before
// the core is touched, so a capacity it refuses leaves no route behind.
PyObject* vorda_register_websocket(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MutatingCall<PyVorda, 5> call;
  if (!call.begin(kRegisterWebsocketSig, self, args, nargs, kwnames)) return nullptr;
  std::string_view path;
  if (!frame::arg_str(call[0], call.name(0), path)) return nullptr;
  // Used when the capacity argument is omitted.
  std::uint64_t capacity = 256;
  if (frame::given(call[4]) && !ws_capacity_arg(call[4], call.name(4), capacity)) return nullptr;
  std::optional<vorda::WsBroadcaster> broadcaster;
  if (!make_ws_broadcaster(capacity, broadcaster)) return nullptr;
  // An omitted callback becomes an empty `SharedCallable`, not a holder around a null reference.
  auto optional_callable = [](PyObject* arg) { return frame::given(arg) ? hold(arg) : SharedCallable(); };
  auto callbacks = python_ws_callbacks(frame::given(call[1]) ? hold(call[1]) : SharedCallable(),
                                       optional_callable(call[2]), optional_callable(call[3]));
  // On success `register_in_core` gives a new reference to None, which `registered` owns and
  // drops; null means an exception is already set. The broadcaster is passed without a move
  // because the return statement still needs it.
  Ref registered = Ref::steal(register_in_core(*call.value(), [&](vorda::Vorda& core) {
    return core.register_websocket(std::string(path), std::move(callbacks), *broadcaster);
  }));
  if (!registered) return nullptr;
  return PyWsBroadcaster::create(std::move(*broadcaster));
}

PyObject* vorda_register_sse(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MutatingCall<PyVorda, 3> call;
  if (!call.begin(kRegisterSseSig, self, args, nargs, kwnames)) return nullptr;
  std::string_view path;
  if (!frame::arg_str(call[0], call.name(0), path)) return nullptr;
  std::uint64_t capacity = 16;
  if (frame::given(call[2]) && !frame::arg_u64(call[2], call.name(2), capacity)) return nullptr;
  // Zero can come only from the caller, as the default is 16. It is refused before the factory is
  // made or the core is borrowed.
  if (capacity == 0) {
    frame::raise(PyExc_ValueError, "register_sse: capacity must be >= 1");
    return nullptr;
  }
  auto factory = python_sse_factory(hold(call[1]), static_cast<std::size_t>(capacity));
  // A refusal by the core, as opposed to a bad argument, reaches Python as a RuntimeError through
  // `register_in_core`.
  return register_in_core(*call.value(),
                          [&](vorda::Vorda& core) { return core.register_sse(std::string(path), std::move(factory)); });
}

}  // namespace quorvel::python::platform
