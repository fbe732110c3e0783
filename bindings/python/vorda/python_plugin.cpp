#include "vorda/python_plugin.hpp"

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

// getattr(object, name): found with `out` set, missing on AttributeError
// (cleared), failed with any other exception set.
Lookup look_up(PyObject* object, const char* name, Ref& out) {
  out = Ref::steal(PyObject_GetAttrString(object, name));
  if (out) return Lookup::found;
  if (PyErr_ExceptionMatches(PyExc_AttributeError)) {
    PyErr_Clear();
    return Lookup::missing;
  }
  return Lookup::failed;
}

// The hook as the adapter sees it: an attribute test that raises counts as
// a missing hook.
Ref hook(PyObject* object, const char* name) {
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
  Ref attr = Ref::steal(PyObject_GetAttrString(object_.get(), "on_register"));
  std::optional<std::string> raised = attr ? call_hook(attr.get()) : raised_text();
  if (raised) return Err(VordaError::plugin("on_register failed: " + *raised));
  return {};
}

Result<void, VordaError> PythonPlugin::on_unload() {
  frame::GilAcquire gil;
  Ref attr = hook(object_.get(), "on_unload");
  if (!attr) return {};
  if (auto raised = call_hook(attr.get())) return Err(VordaError::plugin("on_unload failed: " + *raised));
  return {};
}

Result<void, VordaError> PythonPlugin::on_reload() {
  frame::GilAcquire gil;
  Ref attr = hook(object_.get(), "on_reload");
  if (!attr) return VordaPlugin::on_reload();
  if (auto raised = call_hook(attr.get())) return Err(VordaError::plugin("on_reload failed: " + *raised));
  return {};
}

Result<HealthStatus, VordaError> PythonPlugin::health_check() const {
  frame::GilAcquire gil;
  Ref attr = hook(object_.get(), "health_check");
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
  switch (look_up(object, "name", name_attr)) {
    case Lookup::failed: return nullptr;
    case Lookup::missing:
      frame::raise(PyExc_TypeError, "plugin object must implement name() method");
      return nullptr;
    case Lookup::found: break;
  }
  switch (look_up(object, "on_register", register_attr)) {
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
  switch (look_up(object, "dependencies", deps_attr)) {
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
