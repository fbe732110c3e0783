// ServiceRegistry and LoadBalancer: conversions around the platform's
// registry; the map, its order and the rotation are the platform's.
#include "vorda/service_registry_classes.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "convert/sequence_args.hpp"
#include "frame/class_helpers.hpp"
#include "frame/method_call.hpp"

namespace quorvel::python::platform {

namespace {

namespace clients = vorda::clients;

PyObject* str_list(const std::vector<std::string>& items) {
  frame::Ref list = frame::Ref::steal(PyList_New(static_cast<Py_ssize_t>(items.size())));
  if (!list) return nullptr;
  for (std::size_t i = 0; i < items.size(); ++i) {
    PyObject* s = frame::str(items[i]);
    if (s == nullptr) return nullptr;
    PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), s);
  }
  return list.release();
}

PyObject* poisoned(const clients::RegistryPoisoned& p) {
  frame::raise(PyExc_RuntimeError, p.message);
  return nullptr;
}

PyObject* optional_list(Result<std::optional<std::vector<std::string>>, clients::RegistryPoisoned> r) {
  if (!r) return poisoned(r.error());
  return *r ? str_list(**r) : frame::none();
}

constexpr frame::Signature kNewSig{"ServiceRegistry.__new__()", {}, 0};
constexpr frame::Param kRegisterParams[] = {{"service_name"}, {"base_urls"}};
constexpr frame::Signature kRegisterSig{"ServiceRegistry.register()", kRegisterParams, 2};
constexpr frame::Param kNameParams[] = {{"service_name"}};
constexpr frame::Signature kResolveSig{"ServiceRegistry.resolve()", kNameParams, 1};
constexpr frame::Signature kDeregisterSig{"ServiceRegistry.deregister()", kNameParams, 1};
constexpr frame::Signature kCountSig{"ServiceRegistry.service_count()", {}, 0};
constexpr frame::Signature kNamesSig{"ServiceRegistry.service_names()", {}, 0};

PyObject* registry_new(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<0> a;
  if (!a.parse(kNewSig, args, nargs, kwnames)) return nullptr;
  return PyServiceRegistry::create_in(type, clients::ServiceRegistry());
}

PyObject* register_(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MutatingCall<PyServiceRegistry, 2> call;
  if (!call.begin(kRegisterSig, self, args, nargs, kwnames, frame::Order::borrow_first)) return nullptr;
  std::string name;
  std::vector<std::string> urls;
  if (!frame::arg_text(call[0], call.name(0), name) || !arg_str_list(call[1], call.name(1), urls)) return nullptr;
  auto done = call.value().register_(std::move(name), std::move(urls));
  if (!done) return poisoned(done.error());
  return frame::none();
}

PyObject* resolve(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyServiceRegistry, 1> call;
  if (!call.begin(kResolveSig, self, args, nargs, kwnames)) return nullptr;
  std::string_view name;
  if (!frame::arg_str(call[0], call.name(0), name)) return nullptr;
  return optional_list(call.value().resolve(name));
}

PyObject* deregister(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MutatingCall<PyServiceRegistry, 1> call;
  if (!call.begin(kDeregisterSig, self, args, nargs, kwnames, frame::Order::borrow_first)) return nullptr;
  std::string_view name;
  if (!frame::arg_str(call[0], call.name(0), name)) return nullptr;
  return optional_list(call.value().deregister(name));
}

PyObject* service_count(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyServiceRegistry, 0> call;
  if (!call.begin(kCountSig, self, args, nargs, kwnames)) return nullptr;
  auto n = call.value().service_count();
  if (!n) return poisoned(n.error());
  return PyLong_FromSize_t(*n);
}

PyObject* service_names(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyServiceRegistry, 0> call;
  if (!call.begin(kNamesSig, self, args, nargs, kwnames)) return nullptr;
  auto names = call.value().service_names();
  if (!names) return poisoned(names.error());
  return str_list(*names);
}

PyObject* registry_repr(PyObject* self) {
  frame::SharedBorrow b;
  if (!b.take(PyServiceRegistry::of(self)->borrow)) return nullptr;
  auto n = PyServiceRegistry::of(self)->value.service_count();
  if (!n) return poisoned(n.error());
  return frame::str("ServiceRegistry(service_count=" + std::to_string(*n) + ")");
}

PyMethodDef kRegistryMethods[] = {
    frame::method<&register_>("register", kRegisterSig, "Register or replace the endpoints (base URLs) of a service."),
    frame::method<&resolve>("resolve", kResolveSig, "The service's base URLs in registration order, or None."),
    frame::method<&deregister>("deregister", kDeregisterSig, "Remove a service; returns its prior base URLs or None."),
    frame::method<&service_count>("service_count", kCountSig, "The number of registered services."),
    frame::method<&service_names>("service_names", kNamesSig, "The registered service names, sorted alphabetically."),
    frame::end_of_methods(),
};

PyType_Slot kRegistrySlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(&frame::new_trampoline<&registry_new>)},
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&registry_repr>)},
    {0, nullptr},
};

constexpr frame::Param kBalancerParams[] = {{"registry"}, {"strategy", false, "\"round_robin\""}};
constexpr frame::Signature kBalancerSig{"LoadBalancer.__new__()", kBalancerParams, 1};
constexpr frame::Param kPickParams[] = {{"service_name"}};
constexpr frame::Signature kPickSig{"LoadBalancer.pick()", kPickParams, 1};

PyObject* balancer_new(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<2> a;
  if (!a.parse(kBalancerSig, args, nargs, kwnames)) return nullptr;
  std::optional<clients::ServiceRegistry> registry;
  if (!frame::copy_instance<PyServiceRegistry>(a[0], a.name(0), registry)) return nullptr;
  if (a[1] != nullptr) {
    std::string_view strategy;
    if (!frame::arg_str(a[1], a.name(1), strategy)) return nullptr;
    if (strategy != "round_robin") {
      frame::raise(PyExc_ValueError, "unknown strategy '" + std::string(strategy) + "'; supported: 'round_robin'");
      return nullptr;
    }
  }
  return PyLoadBalancer::create_in(type, clients::LoadBalancer(std::move(*registry)));
}

PyObject* pick(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyLoadBalancer, 1> call;
  if (!call.begin(kPickSig, self, args, nargs, kwnames)) return nullptr;
  std::string_view name;
  if (!frame::arg_str(call[0], call.name(0), name)) return nullptr;
  auto picked = call.value().pick(name);
  if (!picked) return poisoned(picked.error());
  return *picked ? frame::str(**picked) : frame::none();
}

PyMethodDef kBalancerMethods[] = {
    frame::method<&pick>("pick", kPickSig, "The next backend base URL of the service, or None."),
    frame::end_of_methods(),
};

PyType_Slot kBalancerSlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(&frame::new_trampoline<&balancer_new>)},
    {0, nullptr},
};

}  // namespace

frame::ClassSpec ServiceRegistryClass::spec() {
  return {"builtins.ServiceRegistry",
          frame::class_doc("ServiceRegistry", kNewSig,
                           "Static, in-process registry of service names and their backend endpoints, used together "
                           "with LoadBalancer.\n\nExample:\n    registry = ServiceRegistry()\n    "
                           "registry.register('users', ['https://u1.example.com', 'https://u2.example.com'])\n    "
                           "LoadBalancer(registry).pick('users')"),
          kRegistryMethods, nullptr, kRegistrySlots};
}

frame::ClassSpec LoadBalancerClass::spec() {
  return {"builtins.LoadBalancer",
          frame::class_doc("LoadBalancer", kBalancerSig,
                           "Picks backends from a ServiceRegistry: pick returns the next backend base URL under the "
                           "configured strategy; round robin is the only one. Each instance has its own rotation "
                           "counter, so sharing one instance gives one shared rotation."),
          kBalancerMethods, nullptr, kBalancerSlots};
}

}  // namespace quorvel::python::platform
