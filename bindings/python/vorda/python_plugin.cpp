#include "vorda/python_plugin.hpp"

#include <iterator>
#include <optional>
#include <string_view>
#include <utility>

#include "convert/sequence_args.hpp"
#include "vorda/python_handlers.hpp"

namespace quorvel::python::platform {

namespace {

using frame::Ref;
using vorda::HealthStatus;
using vorda::VordaError;

enum class Lookup { found, missing, failed };

// The protocol's attribute names, made and interned once for the process
// (a string made per lookup was a good share of a load).
enum class Attr { name, on_register, dependencies, on_unload, on_reload, health_check };
constexpr const char* kAttrNames[] = {"name", "on_register", "dependencies", "on_unload", "on_reload", "health_check"};

PyObject* attr_name(Attr attr) {
  static PyObject* made[std::size(kAttrNames)] = {};
  PyObject*& slot = made[static_cast<std::size_t>(attr)];
  if (slot == nullptr) slot = PyUnicode_InternFromString(kAttrNames[static_cast<std::size_t>(attr)]);
  return slot;
}

// getattr(object, name): found with `out` set, missing on AttributeError
// (cleared), failed with any other exception set.
Lookup look_up(PyObject* object, Attr attr, Ref& out) {
  PyObject* name = attr_name(attr);
  if (name == nullptr) return Lookup::failed;
  // The optional-attribute lookup makes no AttributeError for an absent
  // optional hook, which every unload of a plugin without one would pay.
  PyObject* found = nullptr;
#if PY_VERSION_HEX >= 0x030D0000
  const int got = PyObject_GetOptionalAttr(object, name, &found);
#else
  const int got = _PyObject_LookupAttr(object, name, &found);
#endif
  out = Ref::steal(found);
  return got > 0 ? Lookup::found : got == 0 ? Lookup::missing : Lookup::failed;
}

// The hook as the adapter sees it: an attribute test that raises counts as
// a missing hook.
Ref hook(PyObject* object, Attr name) {
  Ref attr;
  if (look_up(object, name, attr) == Lookup::failed) PyErr_Clear();
  return attr;
}

// The pending exception's str(), cleared.
std::string raised_text() {
  Ref exc = frame::take_error();
  return exc ? exception_text(exc.get()) : std::string();
}

// Calls the hook; nullopt when it returned, else the exception's text.
std::optional<std::string> call_hook(PyObject* attr, Ref* result = nullptr) {
  Ref out = Ref::steal(PyObject_CallNoArgs(attr));
  if (!out) return raised_text();
  if (result != nullptr) *result = std::move(out);
  return std::nullopt;
}

}  // namespace

Result<void, VordaError> PythonPlugin::on_register() {
  frame::GilAcquire gil;
  // Called as a method: no bound method is made for the call.
  PyObject* name = attr_name(Attr::on_register);
  Ref done = Ref::steal(name != nullptr ? PyObject_CallMethodNoArgs(object_.get(), name) : nullptr);
  std::optional<std::string> raised = done ? std::nullopt : std::optional<std::string>(raised_text());
  if (raised) return Err(VordaError::plugin("on_register failed: " + *raised));
  return {};
}

Result<void, VordaError> PythonPlugin::on_unload() {
  frame::GilAcquire gil;
  Ref attr = hook(object_.get(), Attr::on_unload);
  if (!attr) return {};
  if (auto raised = call_hook(attr.get())) return Err(VordaError::plugin("on_unload failed: " + *raised));
  return {};
}

Result<void, VordaError> PythonPlugin::on_reload() {
  frame::GilAcquire gil;
  Ref attr = hook(object_.get(), Attr::on_reload);
  if (!attr) return VordaPlugin::on_reload();
  if (auto raised = call_hook(attr.get())) return Err(VordaError::plugin("on_reload failed: " + *raised));
  return {};
}

Result<HealthStatus, VordaError> PythonPlugin::health_check() const {
  frame::GilAcquire gil;
  Ref attr = hook(object_.get(), Attr::health_check);
  if (!attr) return HealthStatus::healthy();
  Ref result;
  if (auto raised = call_hook(attr.get(), &result)) return Err(VordaError::plugin("health_check failed: " + *raised));
  std::string_view text;
  if (!frame::arg_str(result.get(), "health_check", text)) {
    return Err(VordaError::plugin("health_check must return a string: " + frame::take_error_text(true)));
  }
  return HealthStatus::parse(text);
}

std::shared_ptr<PythonPlugin> validate_plugin(PyObject* object) {
  Ref name_attr, register_attr, deps_attr;
  switch (look_up(object, Attr::name, name_attr)) {
    case Lookup::failed: return nullptr;
    case Lookup::missing: frame::raise(PyExc_TypeError, "plugin object must implement name() method"); return nullptr;
    case Lookup::found: break;
  }
  switch (look_up(object, Attr::on_register, register_attr)) {
    case Lookup::failed: return nullptr;
    case Lookup::missing:
      frame::raise(PyExc_TypeError, "plugin object must implement on_register() method");
      return nullptr;
    case Lookup::found: break;
  }
  Ref name_obj = Ref::steal(PyObject_CallNoArgs(name_attr.get()));
  if (!name_obj) return nullptr;
  std::string_view name;
  if (!frame::arg_str(name_obj.get(), "name", name)) return nullptr;
  if (name.empty()) {
    frame::raise(PyExc_ValueError, "plugin name() must return a non-empty string");
    return nullptr;
  }
  std::vector<std::string> dependencies;
  switch (look_up(object, Attr::dependencies, deps_attr)) {
    case Lookup::failed: return nullptr;
    case Lookup::missing: break;
    case Lookup::found: {
      Ref deps = Ref::steal(PyObject_CallNoArgs(deps_attr.get()));
      if (!deps || !arg_str_list(deps.get(), "dependencies", dependencies)) return nullptr;
      break;
    }
  }
  return std::make_shared<PythonPlugin>(std::string(name), std::move(dependencies), frame::SharedRef(object));
}

}  // namespace quorvel::python::platform
