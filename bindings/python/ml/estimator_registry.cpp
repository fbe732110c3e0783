/*
 * Keeps a process-wide registry of Python classes that may serve as estimators, and offers module
 * functions to add, remove and list them. Entries are keyed by class address and hold a weak
 * reference, never the class itself; when a class dies, the callback of that reference erases its
 * entry. Lookups give the kind recorded at registration, for the class or its nearest registered
 * base. The registry mutex guards the map, and Python objects are created and released outside it.
 * Built-in engine estimators are a separate list that the registry does not affect.
 */
#include "ml/estimator_registry.hpp"

#include <cstdint>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "frame/binding_helpers.hpp"
#include "frame/method_call.hpp"
#include "ml/core/registration.hpp"

namespace quorvel::python::ml {

namespace {

// kind is decided once, at registration, and changes only when the class is registered again;
// methods added to the class later do not alter it.
struct Entry {
  PyEstimatorKind kind;
  PyObject* weakref;  // owned; its callback is the registry's
};

struct Registry {
  StateMutex mutex;
  std::unordered_map<std::uintptr_t, Entry> entries;
};

// Made on first use and never destroyed: weak references still pending at
// exit must find it.
Registry& registry() {
  static auto* r = new Registry;
  return *r;
}

// The address identifies the class only while it is alive, since a later object may get the same
// one. That is why an entry has to leave the map when its class dies.
std::uintptr_t key_of(PyObject* cls) { return reinterpret_cast<std::uintptr_t>(cls); }

// The registry held, or an empty lock with RuntimeError "<what>: registry
// lock poisoned" set.
StateLock lock_registry(const char* what) {
  StateLock held = lock_state_or_raise(registry().mutex);
  // Replaces the general poisoning error with one that names the operation. Any other failure to
  // lock keeps the error already set.
  if (!held && registry().mutex.poisoned()) {
    PyErr_Clear();
    frame::raise(PyExc_RuntimeError, std::string(what) + ": registry lock poisoned");
  }
  return held;
}

// The weak reference's callback: the class is going, and so is its entry.
// Only the entry holding this very reference goes, so a callback arriving
// after the class was unregistered and registered anew leaves the new entry.
PyObject* entry_dropped(PyObject*, PyObject* weakref) {
  // Takes over the reference the entry owned, so it can be released after the mutex is let go.
  PyObject* dropped = nullptr;
  {
    StateLock held = lock_state_or_raise(registry().mutex);
    if (!held) {
      // The failure is swallowed and the entry stays, because an exception from a weak reference
      // callback has no caller to reach.
      PyErr_Clear();
      Py_RETURN_NONE;
    }
    auto& entries = registry().entries;
    // A linear search, because the referent can no longer be reached through the weak reference at
    // this point and its key cannot be computed.
    for (auto it = entries.begin(); it != entries.end(); ++it) {
      if (it->second.weakref == weakref) {
        dropped = it->second.weakref;
        entries.erase(it);
        break;
      }
    }
  }
  Py_XDECREF(dropped);
  Py_RETURN_NONE;
}

// Has static storage because the function object made from it keeps a pointer to this definition
// instead of a copy.
PyMethodDef kDroppedDef = {"_estimator_class_dropped", reinterpret_cast<PyCFunction>(&entry_dropped), METH_O,
                           nullptr};

// The callback object, made once for the process.
PyObject* dropped_callback() {
  static PyObject* callback = PyCFunction_New(&kDroppedDef, nullptr);
  return callback;
}

// Whether cls has the attribute: 1 yes, 0 no (AttributeError), -1 another error set.
int has_attribute(PyObject* cls, const char* name) {
  // Inherited attributes count, and only presence is tested, not whether the value can be called.
  // The lookup may run Python code, so callers do this before taking the registry mutex.
  frame::Ref value = frame::Ref::steal(PyObject_GetAttrString(cls, name));
  if (value) return 1;
  if (!PyErr_ExceptionMatches(PyExc_AttributeError)) return -1;
  PyErr_Clear();
  return 0;
}

// Looks up this exact class, without its bases. A lock failure is cleared and reads as not
// registered, so callers never find a Python error left by it.
std::optional<PyEstimatorKind> kind_of(PyObject* cls) {
  StateLock held = lock_state_or_raise(registry().mutex);
  if (!held) {
    PyErr_Clear();
    return std::nullopt;
  }
  auto it = registry().entries.find(key_of(cls));
  if (it == registry().entries.end()) return std::nullopt;
  return it->second.kind;
}

constexpr frame::Param kClsParams[] = {{"cls"}};
constexpr frame::Signature kRegisterSig{"register_py_estimator()", kClsParams, 1};
constexpr frame::Signature kUnregisterSig{"unregister_py_estimator()", kClsParams, 1};
constexpr frame::Signature kIdsSig{"registered_estimator_ids()", {}, 0};
constexpr frame::Signature kListSig{"list_estimators()", {}, 0};
constexpr frame::Signature kCountSig{"estimator_count()", {}, 0};

PyObject* register_py_estimator(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<1> a;
  if (!a.parse(kRegisterSig, args, nargs, kwnames)) return nullptr;
  PyObject* cls = a[0];
  if (!PyType_Check(cls)) {
    frame::raise(PyExc_TypeError, "register_estimator: argument must be a class");
    return nullptr;
  }
  // The three lookups are finished before any of them is judged, so an unexpected error wins over
  // the missing-method messages: if fit is absent and looking up predict raises ValueError, the
  // caller sees ValueError.
  const int fit = has_attribute(cls, "fit");
  if (fit < 0) return nullptr;
  const int predict = has_attribute(cls, "predict");
  if (predict < 0) return nullptr;
  const int transform = has_attribute(cls, "transform");
  if (transform < 0) return nullptr;
  if (fit == 0) {
    frame::raise(PyExc_TypeError, "register_estimator: class must define a fit(self, X, y=None) method");
    return nullptr;
  }
  if (predict == 0 && transform == 0) {
    frame::raise(PyExc_TypeError, "register_estimator: class must define predict(self, X) and/or transform(self, X)");
    return nullptr;
  }
  // At least one of the two is present here. A class with fit and transform becomes Transformer,
  // one with fit and predict Predictor, and one with all three PredictorTransformer.
  const PyEstimatorKind kind = predict == 0   ? PyEstimatorKind::Transformer
                               : transform == 0 ? PyEstimatorKind::Predictor
                                                : PyEstimatorKind::PredictorTransformer;
  PyObject* callback = dropped_callback();
  if (callback == nullptr) return nullptr;
  // Created before the lock is taken: allocating Python objects may start a garbage collection,
  // which can run entry_dropped, and that wants the same mutex.
  PyObject* weakref = PyWeakref_NewRef(cls, callback);
  if (weakref == nullptr) return nullptr;
  {
    StateLock held = lock_registry("register_estimator");
    if (!held) {
      Py_DECREF(weakref);
      return nullptr;
    }
    // Registering a class twice keeps one entry and its first weak reference, and only refreshes
    // the kind.
    auto [it, inserted] = registry().entries.try_emplace(key_of(cls), Entry{kind, weakref});
    if (!inserted) {
      it->second.kind = kind;  // the class is alive, so its entry's reference is too
    } else {
      // The entry owns the reference now, so the release below must not touch it. In the repeated
      // case the new reference is released there, and its callback never runs.
      weakref = nullptr;
    }
  }
  Py_XDECREF(weakref);
  return Py_NewRef(cls);
}

PyObject* unregister_py_estimator(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<1> a;
  if (!a.parse(kUnregisterSig, args, nargs, kwnames)) return nullptr;
  if (!PyType_Check(a[0])) {
    frame::raise(PyExc_TypeError, "unregister_estimator: argument must be a class");
    return nullptr;
  }
  PyObject* dropped = nullptr;
  {
    StateLock held = lock_registry("unregister_estimator");
    if (!held) return nullptr;
    // Matches the class itself only; unregistering a subclass leaves its registered base alone and
    // returns False.
    auto it = registry().entries.find(key_of(a[0]));
    if (it != registry().entries.end()) {
      dropped = it->second.weakref;
      registry().entries.erase(it);
    }
  }
  // Dropping the weak reference drops its callback with it.
  Py_XDECREF(dropped);
  return frame::boolean(dropped != nullptr);
}

PyObject* registered_estimator_ids(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<0> a;
  if (!a.parse(kIdsSig, args, nargs, kwnames)) return nullptr;
  // The keys are copied out under the mutex and turned into Python objects after it is released,
  // since building those may run the callback that needs it.
  std::vector<std::uintptr_t> keys;
  {
    StateLock held = lock_registry("registered_estimator_ids");
    if (!held) return nullptr;
    keys.reserve(registry().entries.size());
    for (const auto& [key, entry] : registry().entries) keys.push_back(key);
  }
  frame::Ref list = frame::Ref::steal(PyList_New(static_cast<Py_ssize_t>(keys.size())));
  if (!list) return nullptr;
  for (std::size_t i = 0; i < keys.size(); ++i) {
    // In CPython this is the same number id(cls) gives. The order follows the hash map and carries
    // no meaning.
    PyObject* id = PyLong_FromVoidPtr(reinterpret_cast<void*>(keys[i]));
    if (id == nullptr) return nullptr;
    // Passes ownership of id to the list. On an early return the list frees the items set so far;
    // slots not yet filled are null, which list destruction accepts.
    PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), id);
  }
  return list.release();
}

PyObject* list_estimators(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<0> a;
  if (!a.parse(kListSig, args, nargs, kwnames)) return nullptr;
  // Names from the engine's own registrations; classes added by register_py_estimator do not
  // appear here.
  const std::vector<std::string_view> names = quorvel::ml::list_registered_estimators();
  frame::Ref list = frame::Ref::steal(PyList_New(static_cast<Py_ssize_t>(names.size())));
  if (!list) return nullptr;
  for (std::size_t i = 0; i < names.size(); ++i) {
    PyObject* name = frame::str(names[i]);
    if (name == nullptr) return nullptr;
    PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), name);
  }
  return list.release();
}

PyObject* estimator_count(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<0> a;
  if (!a.parse(kCountSig, args, nargs, kwnames)) return nullptr;
  // Counts the engine's registrations only, so registering a Python class does not change it.
  return PyLong_FromSize_t(quorvel::ml::estimator_count());
}

// Has no terminating entry, because estimator_registry_function walks it by its array bounds and
// hands out single definitions. It must not be passed on as a null-terminated method table.
PyMethodDef kFunctions[] = {
    frame::function<&list_estimators>("list_estimators", kListSig,
                                      "The names of the built-in estimator registrations, most recently added "
                                      "first."),
    frame::function<&estimator_count>("estimator_count", kCountSig,
                                      "The number of built-in estimator registrations."),
    frame::function<&register_py_estimator>(
        "register_py_estimator", kRegisterSig,
        "Registers a user estimator or transformer class, so that its instances can be pipeline steps, search "
        "estimators and served models.\n\nThe class must define fit(self, X, y=None) and at least one of "
        "predict(self, X) and transform(self, X). Returns the class, so it works as a class decorator. The "
        "registry holds no reference to the class: a class that is collected leaves it."),
    frame::function<&unregister_py_estimator>(
        "unregister_py_estimator", kUnregisterSig,
        "Removes a registered class; True when it was registered. Primarily a tool for isolating tests."),
    frame::function<&registered_estimator_ids>(
        "registered_estimator_ids", kIdsSig,
        "The set of id() values of the registered classes, as a list, for diagnostics and tests."),
};

}  // namespace

// The class's own entry comes first, then its bases in method resolution order, so the nearest
// registered one decides. If C derives from B and B from A, with B a Predictor and A a
// Transformer, C is a Predictor. An object without a usable __mro__ gives nullopt with the Python
// error cleared.
std::optional<PyEstimatorKind> lookup_py_estimator_kind(PyObject* cls) {
  if (auto kind = kind_of(cls)) return kind;
  frame::Ref mro = frame::Ref::steal(PyObject_GetAttrString(cls, "__mro__"));
  if (!mro || !PyTuple_Check(mro.get())) {
    PyErr_Clear();
    return std::nullopt;
  }
  // The tuple holds its classes alive while the walk looks them up.
  for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(mro.get()); ++i) {
    PyObject* base = PyTuple_GET_ITEM(mro.get(), i);
    // Already looked up above; the method resolution order normally starts with the class itself.
    if (base == cls) continue;
    if (auto kind = kind_of(base)) return kind;
  }
  return std::nullopt;
}

// The result points into the static table and stays valid for the life of the process. An unknown
// name gives nullptr without setting a Python error, so the caller has to report it.
PyMethodDef* estimator_registry_function(std::string_view name) {
  for (PyMethodDef& def : kFunctions) {
    if (name == def.ml_name) return &def;
  }
  return nullptr;
}

}  // namespace quorvel::python::ml
