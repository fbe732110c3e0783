// The Vorda methods that configure the platform before it serves, add
// plugins, bind the state, override dependencies and publish and subscribe
// to platform events (declared in vorda_methods.hpp).
#include <Python.h>

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "common/async/clock.hpp"
#include "core/value/json.hpp"
#include "frame/class_helpers.hpp"
#include "frame/method_call.hpp"
#include "vorda/auth_classes.hpp"
#include "vorda/config_classes.hpp"
#include "vorda/event_bus_class.hpp"
#include "vorda/middleware_class.hpp"
#include "vorda/probe_classes.hpp"
#include "vorda/events/vorda_event.hpp"
#include "vorda/override_class.hpp"
#include "vorda/python_plugin.hpp"
#include "vorda/vorda_class.hpp"
#include "vorda/vorda_methods.hpp"

namespace quorvel::python::platform {

namespace {

using frame::Ref;

template <class Step>
PyObject* guarded(VordaObject& object, Step&& step) {
  if (!with_inner_mut_borrow(object, std::forward<Step>(step))) return nullptr;
  return frame::none();
}

// The payload of a custom event: null, or what json.dumps wrote read back
// (null when that does not parse, as for NaN).
bool custom_payload(PyObject* payload, core::Value& out) {
  out = core::Value();
  if (!frame::given(payload)) return true;
  std::string text;
  if (!frame::json_dumps_text(payload, text)) return false;
  auto parsed = core::json::read(text);
  if (parsed) out = std::move(parsed).value();
  return true;
}

}  // namespace

PyObject* vorda_preset(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyVorda, 1> call;
  if (!call.begin(kVordaPresetSig, self, args, nargs, kwnames)) return nullptr;
  frame::SharedBorrow b;
  auto* p = PyPreset::extract(call[0], call.name(0), b);
  if (p == nullptr) return nullptr;
  vorda::Preset preset = p->value;
  return guarded(*call.value(), [&](vorda::Vorda& core) { core.preset(preset); });
}

PyObject* vorda_set_middleware(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyVorda, 1> call;
  if (!call.begin(kSetMiddlewareSig, self, args, nargs, kwnames)) return nullptr;
  std::optional<vorda::MiddlewareConfig> config;
  if (!frame::copy_instance<PyMiddlewareConfig>(call[0], call.name(0), config)) return nullptr;
  VordaObject& object = *call.value();
  {
    std::lock_guard lock(object.middleware_config.mu);
    object.middleware_config.value = *config;
  }
  return guarded(object, [&](vorda::Vorda& core) { core.middleware = std::move(*config); });
}

PyObject* vorda_add_middleware(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyVorda, 1> call;
  if (!call.begin(kAddMiddlewareSig, self, args, nargs, kwnames)) return nullptr;
  std::optional<vorda::MiddlewareConfig> config;
  if (!frame::copy_instance<PyMiddlewareConfig>(call[0], call.name(0), config)) return nullptr;
  return guarded(*call.value(), [&](vorda::Vorda& core) { core.middleware = std::move(*config); });
}

PyObject* vorda_set_monitoring_config(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyVorda, 1> call;
  if (!call.begin(kSetMonitoringConfigSig, self, args, nargs, kwnames)) return nullptr;
  std::optional<vorda::MonitoringConfig> config;
  if (!frame::copy_instance<PyMonitoringConfig>(call[0], call.name(0), config)) return nullptr;
  return guarded(*call.value(), [&](vorda::Vorda& core) {
    core.config.enable_monitoring = true;
    core.middleware.logging = true;
    core.monitoring = std::move(*config);
    vorda::apply_stored_monitoring_config(core);
  });
}

PyObject* vorda_set_builtin_root_route(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyVorda, 1> call;
  if (!call.begin(kSetBuiltinRootRouteSig, self, args, nargs, kwnames)) return nullptr;
  bool enabled = false;
  if (!frame::arg_bool(call[0], call.name(0), enabled)) return nullptr;
  return guarded(*call.value(), [&](vorda::Vorda& core) { core.config.enable_builtin_root_route = enabled; });
}

PyObject* vorda_add_plugin(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyVorda, 1> call;
  if (!call.begin(kAddPluginSig, self, args, nargs, kwnames)) return nullptr;
  std::shared_ptr<PythonPlugin> plugin = validate_plugin(call[0]);
  if (!plugin) return nullptr;
  VordaObject& object = *call.value();
  // The hook is Python: it runs with the core's lock free, so that it may
  // give the interpreter lock up (or call this object) without a deadlock.
  if (!with_inner_mut_borrow(object, [](vorda::Vorda&) {})) return nullptr;
  if (auto registered = vorda::register_plugin_hook(*plugin); !registered) {
    frame::raise(PyExc_RuntimeError, "plugin registration failed: " + registered.error().to_string());
    return nullptr;
  }
  return guarded(object, [&](vorda::Vorda& core) { core.keep_registered_plugin(std::move(plugin)); });
}

PyObject* vorda_with_auth(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyVorda, 1> call;
  if (!call.begin(kWithAuthSig, self, args, nargs, kwnames)) return nullptr;
  vorda::VordaAuthPlugin plugin;
  {
    frame::SharedBorrow b;
    auto* given = PyVordaAuthPlugin::extract(call[0], call.name(0), b);
    if (given == nullptr) return nullptr;
    plugin = given->value;
  }
  // The plugin's registration check calls no Python: it runs under the core's lock.
  std::optional<vorda::VordaError> refused;
  if (!with_inner_mut_borrow(*call.value(), [&](vorda::Vorda& core) {
        if (auto added = core.with_auth(std::move(plugin)); !added) refused = std::move(added).error();
      })) {
    return nullptr;
  }
  if (refused) {
    frame::raise(PyExc_RuntimeError, refused->to_string());
    return nullptr;
  }
  return frame::none();
}

PyObject* vorda_set_state(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyVorda, 1> call;
  if (!call.begin(kSetStateSig, self, args, nargs, kwnames)) return nullptr;
  VordaObject& object = *call.value();
  frame::SharedRef value = frame::given(call[0]) ? frame::SharedRef(call[0]) : frame::SharedRef();
  {
    std::lock_guard lock(object.state.mu);
    std::swap(object.state.value, value);
  }
  return frame::none();  // the previous state goes here, with the lock free
}

PyObject* vorda_set_dependency_override(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyVorda, 2> call;
  if (!call.begin(kSetDependencyOverrideSig, self, args, nargs, kwnames)) return nullptr;
  set_dependency_override(*call.value()->dependency_overrides, call[0], call[1]);
  return frame::none();
}

PyObject* vorda_clear_dependency_override(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyVorda, 1> call;
  if (!call.begin(kClearDependencyOverrideSig, self, args, nargs, kwnames)) return nullptr;
  return PyBool_FromLong(clear_dependency_override(*call.value()->dependency_overrides, dependency_key(call[0])));
}

PyObject* vorda_override(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyVorda, 2> call;
  if (!call.begin(kOverrideSig, self, args, nargs, kwnames)) return nullptr;
  auto state = std::make_unique<OverrideState>();
  state->map = call.value()->dependency_overrides;
  state->real = frame::SharedRef(call[0]);
  state->key = dependency_key(call[0]);
  state->replacement = frame::SharedRef(call[1]);
  return PyVordaOverride::create(std::move(state));
}

PyObject* vorda_emit_event(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MutatingCall<PyVorda, 2> call;
  if (!call.begin(kEmitEventSig, self, args, nargs, kwnames)) return nullptr;
  std::string_view event_type;
  if (!frame::arg_str(call[0], call.name(0), event_type)) return nullptr;
  if (frame::given(call[1]) && !frame::arg_dict(call[1], call.name(1))) return nullptr;
  core::Value payload;
  if (!custom_payload(call[1], payload)) return nullptr;
  return guarded(*call.value(), [&](vorda::Vorda& core) {
    core.event_bus.publish(vorda::VordaEvent::Custom{std::string(event_type), std::move(payload)});
  });
}

PyObject* vorda_subscribe(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyVorda, 1> call;
  if (!call.begin(kSubscribeSig, self, args, nargs, kwnames)) return nullptr;
  VordaObject& object = *call.value();
  return guarded(object, [&](vorda::Vorda& core) { subscribe_python(core.event_bus, object.runtime, call[0]); });
}

PyObject* vorda_on(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyVorda, 2> call;
  if (!call.begin(kOnSig, self, args, nargs, kwnames)) return nullptr;
  std::string_view event_type;
  if (!frame::arg_str(call[0], call.name(0), event_type)) return nullptr;
  VordaObject& object = *call.value();
  return guarded(object, [&](vorda::Vorda& core) {
    subscribe_python_to_type(core.event_bus, object.runtime, std::string(event_type), call[1]);
  });
}

PyObject* vorda_event_bus(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyVorda> call;
  if (!call.begin(kEventBusSig, self, args, nargs, kwnames)) return nullptr;
  VordaObject& object = *call.value();
  std::optional<vorda::EventBus> bus;
  if (!with_inner_mut_borrow(object, [&](vorda::Vorda& core) { bus = core.event_bus; })) return nullptr;
  return PyEventBus::create(EventBusHandle{std::move(*bus), object.runtime});
}

}  // namespace quorvel::python::platform
