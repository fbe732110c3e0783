// The checks run whether the flag is set or not: the flag is a declaration
// of intent that no write path consults.
#include "zantoria/validation/strict_mode_class.hpp"

#include <atomic>
#include <string>

#include "frame/method_call.hpp"
#include "zantoria/area_support.hpp"
#include "zantoria/express/express_args.hpp"
#include "zantoria/strict/strict_mode.hpp"

namespace quorvel::python {
namespace {

// Written and read under the interpreter lock; atomic so that a read from a
// thread without it is still defined.
std::atomic<bool> g_enabled{false};

constexpr frame::Signature kEnableSig{"StrictMode.enable()", {}, 0};
constexpr frame::Signature kDisableSig{"StrictMode.disable()", {}, 0};
constexpr frame::Signature kIsEnabledSig{"StrictMode.is_enabled()", {}, 0};

// Shared body of enable() and disable(). The arguments are parsed before the store, so a call with
// an unexpected argument raises and leaves the flag as it was.
PyObject* set_flag(const frame::Signature& sig, bool on, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<> a;
  if (!a.parse(sig, args, nargs, kwnames)) return nullptr;
  // Relaxed order is enough because no other data is published through the flag; a reader needs
  // only a whole value, not a view of earlier writes.
  g_enabled.store(on, std::memory_order_relaxed);
  return frame::none();
}

// The first parameter is unnamed because a static method has no instance to receive.
PyObject* enable(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return set_flag(kEnableSig, true, args, nargs, kwnames);
}
PyObject* disable(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return set_flag(kDisableSig, false, args, nargs, kwnames);
}
PyObject* is_enabled(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<> a;
  if (!a.parse(kIsEnabledSig, args, nargs, kwnames)) return nullptr;
  return frame::boolean(g_enabled.load(std::memory_order_relaxed));
}

constexpr frame::Param kValidateParams[] = {{"model"}, {"data"}};
// Insert and update take the same two arguments and share one parameter table; only the name shown
// in argument errors differs.
constexpr frame::Signature kInsertSig{"StrictMode.validate_insert()", kValidateParams, 2};
constexpr frame::Signature kUpdateSig{"StrictMode.validate_update()", kValidateParams, 2};

using Check = Result<void, zantoria::ZantoriaError> (*)(const zantoria::ModelDefinition&, const core::ValueMap&);

// Common path of both checks: parse, borrow the model, convert the dict, then run the check given
// as a function pointer. Each step returns at once on failure with its exception set, so the check
// sees only a complete model and record. Success returns None, so callers must rely on the
// exception and not on a result.
PyObject* validate(const frame::Signature& sig, Check check, PyObject* const* args, Py_ssize_t nargs,
                   PyObject* kwnames) {
  frame::Args<2> a;
  if (!a.parse(sig, args, nargs, kwnames)) return nullptr;
  // Must outlive every use of model, which points into the Python ModelDefinition object. Declared
  // here, it keeps the borrow until the function returns, after the check has run and its error
  // text has been built.
  frame::SharedBorrow hold;
  const zantoria::ModelDefinition* model = zantoria_area::arg_model(a[0], hold);
  if (model == nullptr) return nullptr;
  core::ValueMap record;
  if (!dict_to_record(a[1], "data", record)) return nullptr;
  if (auto ok = check(*model, record); !ok) {
    // The core returns one error whose text covers what it found, so a single RuntimeError is
    // raised, not one for each field.
    frame::raise(PyExc_RuntimeError, "strict validation failed: " + ok.error().to_string());
    return nullptr;
  }
  return frame::none();
}

// The public functions differ only in the signature and the core check they pass to validate().
PyObject* validate_insert(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return validate(kInsertSig, &zantoria::strict::validate_insert, args, nargs, kwnames);
}
PyObject* validate_update(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return validate(kUpdateSig, &zantoria::strict::validate_update, args, nargs, kwnames);
}

PyMethodDef kMethods[] = {
    frame::static_method<&enable>("enable", "enable()\n--\n\nSet the strict-mode flag (no check consults it)."),
    frame::static_method<&disable>("disable", "disable()\n--\n\nClear the strict-mode flag."),
    frame::static_method<&is_enabled>("is_enabled", "is_enabled()\n--\n\nThe strict-mode flag's current value."),
    frame::static_method<&validate_insert>(
        "validate_insert",
        "validate_insert(model, data)\n--\n\nCheck `data` against `model` for an insert: unknown keys, missing "
        "required fields, value types and auto-managed fields. Raises RuntimeError listing every problem."),
    frame::static_method<&validate_update>(
        "validate_update",
        "validate_update(model, data)\n--\n\nCheck `data` against `model` for an update: unknown keys, the "
        "primary key, auto-managed fields and value types. An empty dict passes."),
    frame::end_of_methods(),
};

// Only the end marker: with static functions alone there is no constructor, repr or other instance
// behaviour to supply.
PyType_Slot kSlots[] = {{0, nullptr}};

}  // namespace

frame::ClassSpec StrictModeClass::spec() {
  return {"builtins.StrictMode",
          "Pre-flight checks of records against a ModelDefinition before an insert or an update.\n\n"
          "Every method is static; the class has no instances. The enable/disable flag is process-wide and "
          "changes nothing: the checks run whether it is set or not.",
          kMethods, nullptr, kSlots};
}

}  // namespace quorvel::python
