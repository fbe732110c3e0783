// Vorda's inspection methods and the dependency-override snapshot and clear.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/log.hpp"
#include "frame/binding_helpers.hpp"
#include "frame/class_helpers.hpp"
#include "frame/method_call.hpp"
#include "vorda/override_class.hpp"
#include "vorda/probe_classes.hpp"
#include "vorda/vorda_class.hpp"
#include "vorda/vorda_methods.hpp"

namespace quorvel::python::platform {

namespace {

// A length read from the core under its lock; the guard error once start()
// took it.
template <const frame::Signature& Sig, class Count>
PyObject* count_of(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames, Count count) {
  // Argument checking comes first: `begin` matches the call against `Sig`, and on failure its
  // Python exception is already set, so returning nullptr is all that is left to do.
  frame::MethodCall<PyVorda> call;
  if (!call.begin(Sig, self, args, nargs, kwnames)) return nullptr;
  // `count` hands its result out through this captured variable, because with_inner_mut_borrow
  // returns only whether the step ran. When it did not, the guard error is set and the 0 here is
  // never returned.
  std::size_t n = 0;
  if (!with_inner_mut_borrow(*call.value(), [&](const vorda::Vorda& core) { n = count(core); })) return nullptr;
  // The mutex is free again by now, so allocating the Python int, which may fail and return
  // nullptr, happens outside it. An empty container gives 0, not None.
  return PyLong_FromSize_t(n);
}

// Names copied out under the core's lock; the list is built after it.
template <const frame::Signature& Sig, class Names>
PyObject* names_of(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames, Names names) {
  frame::MethodCall<PyVorda> call;
  if (!call.begin(Sig, self, args, nargs, kwnames)) return nullptr;
  // Owned strings rather than pointers into the core: once the lock is let go, another thread may
  // change the core or take it out altogether.
  std::vector<std::string> copied;
  if (!with_inner_mut_borrow(*call.value(), [&](const vorda::Vorda& core) { copied = names(core); })) return nullptr;
  return frame::list_of(copied, [](const std::string& name) { return frame::str(name); });
}

}  // namespace

// `expr` is pasted into a lambda whose parameter is called `core`, so it must use that name, and
// it is evaluated while the core's lock is held. `sig` becomes a template argument by reference,
// which needs an object with static storage such as the constants in vorda_methods.hpp.
#define QUORVEL_VORDA_COUNT(fn, sig, expr)                                                             \
  PyObject* fn(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {           \
    return count_of<sig>(self, args, nargs, kwnames, [](const vorda::Vorda& core) { return (expr); }); \
  }

// A further count takes three edits: its signature and its declaration in vorda_methods.hpp, and a
// line here. With three handlers registered, this first one returns 3.
QUORVEL_VORDA_COUNT(vorda_handler_count, kHandlerCountSig, core.handlers.size())
QUORVEL_VORDA_COUNT(vorda_extract_handler_count, kExtractHandlerCountSig, core.extractor_handlers.size())
QUORVEL_VORDA_COUNT(vorda_endpoint_count, kEndpointCountSig, core.endpoints.size())
QUORVEL_VORDA_COUNT(vorda_plugin_count, kPluginCountSig, core.plugins.size())
QUORVEL_VORDA_COUNT(vorda_custom_router_count, kCustomRouterCountSig, core.custom_routers.size())
QUORVEL_VORDA_COUNT(vorda_ws_route_count, kWsRouteCountSig, core.websocket_routes.size())
QUORVEL_VORDA_COUNT(vorda_sse_route_count, kSseRouteCountSig, core.sse_routes.size())
QUORVEL_VORDA_COUNT(vorda_scheduled_task_count, kScheduledTaskCountSig, core.scheduled_tasks.size())
QUORVEL_VORDA_COUNT(vorda_workflow_count, kWorkflowCountSig, core.workflows.count())

#undef QUORVEL_VORDA_COUNT

PyObject* vorda_plugin_names(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return names_of<kPluginNamesSig>(self, args, nargs, kwnames, [](const vorda::Vorda& core) {
    std::vector<std::string> names;
    // plugin->name() runs with the core's lock held. That lock is a plain std::mutex, so an
    // implementation of name() must not come back to this object through with_inner_mut_borrow.
    for (const auto& plugin : core.plugins) names.push_back(plugin->name());
    return names;
  });
}

PyObject* vorda_list_workflows(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return names_of<kListWorkflowsSig>(self, args, nargs, kwnames, [](const vorda::Vorda& core) {
    std::vector<std::string> names;
    // list() yields pointers to the registry's own entries; only the name is copied out, so no
    // pointer outlives the lock.
    for (const vorda::RegisteredWorkflow* entry : core.workflows.list()) names.push_back(entry->name);
    return names;
  });
}

PyObject* vorda_get_registered_handlers(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyVorda> call;
  if (!call.begin(kGetRegisteredHandlersSig, self, args, nargs, kwnames)) return nullptr;
  // Holds its own copies of what the dict needs, with the parameter list already reduced to its
  // length, so nothing in a row refers back to the core.
  struct Row {
    std::string name;
    std::optional<std::string> description;
    std::size_t params;
  };
  std::vector<Row> rows;
  if (!with_inner_mut_borrow(*call.value(), [&](const vorda::Vorda& core) {
        rows.reserve(core.handlers.size());
        // Rows follow registration order, and a name registered twice through
        // register_python_handler gives two rows, since that function appends without looking for
        // duplicates. A handler it registered with a guard has no description here, even if one
        // was passed.
        for (const auto& h : core.handlers) rows.push_back(Row{h.name, h.description, h.handler->params().size()});
      })) {
    return nullptr;
  }
  return frame::list_of(rows, [](const Row& row) {
    // A missing description becomes None, while an empty one stays a string, so callers can tell
    // the two apart.
    return DictWriter()
        .set("name", frame::str(row.name))
        .set("description", row.description ? frame::str(*row.description) : frame::none())
        .set("param_count", PyLong_FromSize_t(row.params))
        .done();
  });
}

PyObject* vorda_health_check(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyVorda> call;
  if (!call.begin(kHealthCheckSig, self, args, nargs, kwnames)) return nullptr;
  std::size_t handlers = 0;
  if (!with_inner_mut_borrow(*call.value(), [&](const vorda::Vorda& core) { handlers = core.handlers.size(); })) {
    return nullptr;
  }
  // "ok" is a constant: reaching this line shows only that the core is still in the object. Once
  // the core is taken, the call raises instead of reporting another status.
  return DictWriter().set("status", frame::str("ok")).set("handlers", PyLong_FromSize_t(handlers)).done();
}

PyObject* vorda_monitoring_config(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyVorda> call;
  if (!call.begin(kMonitoringConfigSig, self, args, nargs, kwnames)) return nullptr;
  std::optional<vorda::MonitoringConfig> copy;
  // The assignment copies out of a const core, so the move below empties only the local copy and
  // the core keeps its configuration.
  if (!with_inner_mut_borrow(*call.value(), [&](const vorda::Vorda& core) { copy = core.monitoring; })) return nullptr;
  return copy ? PyMonitoringConfig::create(std::move(*copy)) : frame::none();
}

PyObject* vorda_state(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyVorda> call;
  if (!call.begin(kStateSig, self, args, nargs, kwnames)) return nullptr;
  VordaObject& object = *call.value();
  PyObject* state = nullptr;
  {
    // The state has its own cell and lock, which is why it stays readable after the core is gone.
    // The new reference is taken inside the lock, so a concurrent replacement cannot free the
    // object between the read and the increment.
    std::lock_guard lock(object.state.mu);
    if (object.state.value) state = Py_NewRef(object.state.value.get());
  }
  // create() leaves the cell empty for a state of None, so None given and none given look the same
  // here.
  return state != nullptr ? state : frame::none();
}

PyObject* vorda_dependency_overrides(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyVorda> call;
  if (!call.begin(kDependencyOverridesSig, self, args, nargs, kwnames)) return nullptr;
  // References taken under the map's lock; the dict is filled once it is
  // free, so a key's hash or a failing insert runs no code under it.
  std::vector<std::pair<std::uint64_t, frame::Ref>> entries;
  {
    DependencyOverrides& map = *call.value()->dependency_overrides;
    std::lock_guard lock(map.mu);
    entries.reserve(map.map.size());
    // Only the replacement is kept alive by the snapshot. The key is a bare number: if the
    // override is cleared later and the replaced callable freed, that id may belong to another
    // object.
    for (const auto& [key, entry] : map.map) entries.emplace_back(key, frame::Ref::borrow(entry.replacement.get()));
  }
  frame::Ref dict = frame::Ref::steal(PyDict_New());
  if (!dict) return nullptr;
  for (const auto& [key, replacement] : entries) {
    frame::Ref k = frame::Ref::steal(PyLong_FromUnsignedLongLong(key));
    // PyDict_SetItem takes references of its own, so `k` and the entries can drop theirs. On
    // failure the half-filled dict is released by its Ref.
    if (!k || PyDict_SetItem(dict.get(), k.get(), replacement.get()) < 0) return nullptr;
  }
  return dict.release();
}

PyObject* vorda_clear_dependency_overrides(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyVorda> call;
  if (!call.begin(kClearDependencyOverridesSig, self, args, nargs, kwnames)) return nullptr;
  const std::size_t cleared = clear_dependency_overrides(*call.value()->dependency_overrides);
  // Logged on each successful call, with the number that clear_dependency_overrides returned.
  common::log::debug("_quorvel::vorda", "vorda.dependency_overrides.clear", {{"cleared", std::to_string(cleared)}});
  return frame::none();
}

}  // namespace quorvel::python::platform
