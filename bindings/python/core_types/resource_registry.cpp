// ResourceRegistry: a standalone engine resource registry for Python, run
// on the shared core runtime with the interpreter lock released. Python has
// no way to register into it, so it only counts and shuts down.
#include <cstdint>
#include <memory>
#include <string>
#include <variant>

#include <boost/asio/awaitable.hpp>

#include "core/resource/resource_registry.hpp"
#include "bridge/call.hpp"
#include "core_types/core_types.hpp"
#include "frame/method_call.hpp"

namespace quorvel::python {

namespace {

using Registry = core::ResourceRegistry;

struct ResourceRegistryClass {
  using Value = std::shared_ptr<Registry>;
  static constexpr const char* kName = "ResourceRegistry";
  static frame::ClassSpec spec();
};
using PyResourceRegistry = frame::Class<ResourceRegistryClass>;

// Every method runs on the shared core runtime (the resources' shutdown
// hooks may wait), holding the registry, so Ctrl-C may leave it to finish.
constexpr bridge::Policy kCalls{bridge::on(ProcessRuntime::Core), bridge::Interrupted::leave};

constexpr frame::Param kNewParams[] = {{"max_entries", /*required=*/false}};
constexpr frame::Signature kNewSig{"ResourceRegistry.__new__()", kNewParams, 1};

PyObject* registry_new(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<1> a;
  if (!a.parse(kNewSig, args, nargs, kwnames)) return nullptr;
  std::uint64_t max_entries = Registry::kDefaultMaxEntries;
  if (frame::given(a[0]) && !frame::arg_u64(a[0], "max_entries", max_entries)) return nullptr;
  return PyResourceRegistry::create_in(type, std::make_shared<Registry>(static_cast<std::size_t>(max_entries)));
}

// The bridge carries values; the shutdown gives none.
boost::asio::awaitable<std::monostate> shutdown_all(Registry& r) {
  co_await r.shutdown_all();
  co_return std::monostate{};
}

// The registry's count; nullopt with the error set.
std::optional<std::size_t> count_of(PyObject* self) {
  return bridge::call_on_held<PyResourceRegistry>(kCalls, self, [](Registry& r) { return r.count(); });
}

constexpr frame::Signature kCountSig{"ResourceRegistry.count()", {}, 0};

PyObject* registry_count(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyResourceRegistry> call;
  if (!call.begin(kCountSig, self, args, nargs, kwnames)) return nullptr;
  auto n = bridge::call_holding(kCalls, call.value(), [](Registry& r) { return r.count(); });
  return n ? PyLong_FromSize_t(*n) : nullptr;
}

constexpr frame::Signature kShutdownSig{"ResourceRegistry.shutdown_all()", {}, 0};

PyObject* registry_shutdown_all(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyResourceRegistry> call;
  if (!call.begin(kShutdownSig, self, args, nargs, kwnames)) return nullptr;
  auto done = bridge::call_holding(kCalls, call.value(), [](Registry& r) { return shutdown_all(r); });
  return done ? frame::none() : nullptr;
}

Py_ssize_t registry_length(PyObject* self) {
  auto n = count_of(self);
  return n ? static_cast<Py_ssize_t>(*n) : -1;
}

PyObject* registry_repr(PyObject* self) {
  auto n = count_of(self);
  return n ? frame::str("ResourceRegistry(count=" + std::to_string(*n) + ")") : nullptr;
}

PyMethodDef kMethods[] = {
    frame::method<&registry_count>(
        "count", kCountSig,
        "Returns the number of registered resources.\n\n# Errors\n\n`RuntimeError` if the shared core runtime cannot "
        "be acquired. This failure used to end the interpreter; it is now raised."),
    frame::method<&registry_shutdown_all>("shutdown_all", kShutdownSig, "Shut down all resources in LIFO order."),
    frame::end_of_methods(),
};

PyType_Slot kSlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(&frame::new_trampoline<&registry_new>)},
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&registry_repr>)},
    {Py_sq_length, reinterpret_cast<void*>(&frame::len_trampoline<&registry_length>)},
    {0, nullptr},
};

}  // namespace

frame::ClassSpec ResourceRegistryClass::spec() {
  return {
      "builtins.ResourceRegistry",
      frame::class_doc(
          "ResourceRegistry", kNewSig,
          "Registry for managing the lifecycle of resources.\n\nResources are shut down in reverse registration order "
          "(LIFO).\n\nExample:\n\n```python\nregistry = ResourceRegistry()\nassert registry.count() == 0\n```"),
      kMethods, nullptr, kSlots};
}

bool add_resource_registry_class(PyObject* module) { return frame::add_class<ResourceRegistryClass>(module); }

}  // namespace quorvel::python
