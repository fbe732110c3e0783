// The binding frame: the one small layer between the CPython C API and every
// Python class of `_quorvel`.
//
// What it gives a binding area:
//   Ref / SharedRef      owned references; SharedRef may be dropped on any thread
//   GilAcquire/GilRelease the interpreter lock, taken or released for a scope
//   Class<Def>           a heap type made from Def::spec() on first use, cached
//                        for the process, with the native Def::Value inside
//   borrow guards        the per-object borrow counter ("Already borrowed")
//   parse_args           the one argument parser, with CPython's error texts
//   arg_* extractors     typed arguments that add "while processing '<name>'"
//   method/getter/...    trampolines: drain the pending-release pool, turn a
//                        C++ exception into PanicException
//   add_to_module        adds a name to the module and, unless private, to its __all__
//
// Every function that takes or returns PyObject* expects the interpreter lock
// held, unless it says otherwise. A "false"/nullptr result means a Python
// exception is set.
//
// Binding areas reach the C API only through this frame (no pybind11).
// Class<Def>: metaclass type; __module__ comes from the full dotted name in the class's ClassSpec
// ("builtins.X" or "quorvel.X").
#pragma once

#include <Python.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <new>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

#include "frame/thread_bound.hpp"

namespace quorvel::python::frame {

// ---------------------------------------------------------------------------
// References

// An owned reference. Destroy it only with the interpreter lock held.
class Ref {
 public:
  Ref() noexcept = default;
  // Takes over a new reference (nullptr allowed).
  static Ref steal(PyObject* o) noexcept { return Ref(o); }
  // Adds a reference to a borrowed object.
  static Ref borrow(PyObject* o) noexcept {
    Py_XINCREF(o);
    return Ref(o);
  }
  Ref(const Ref&) = delete;
  Ref& operator=(const Ref&) = delete;
  Ref(Ref&& other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
  Ref& operator=(Ref&& other) noexcept {
    if (this != &other) {
      Py_XDECREF(p_);
      p_ = std::exchange(other.p_, nullptr);
    }
    return *this;
  }
  ~Ref() { Py_XDECREF(p_); }

  PyObject* get() const noexcept { return p_; }
  // Hands the reference to the caller.
  PyObject* release() noexcept { return std::exchange(p_, nullptr); }
  explicit operator bool() const noexcept { return p_ != nullptr; }

 private:
  explicit Ref(PyObject* p) noexcept : p_(p) {}
  PyObject* p_ = nullptr;
};

// Queues a reference release for the next time a thread holds the lock.
// Safe from any thread, with or without the lock.
void release_later(PyObject* o) noexcept;
// Performs the queued releases. Needs the lock.
void drain_pending_releases() noexcept;
namespace detail {
extern std::atomic<bool> g_pending;
}
inline void maybe_drain_pending_releases() noexcept {
  if (detail::g_pending.load(std::memory_order_relaxed)) drain_pending_releases();
}

// An owned reference held by native objects that may die on any thread
// (node factories, nodes, records held by the engine). Copying and dropping
// need no lock: without it the release goes to the pending-release pool.
class SharedRef {
 public:
  SharedRef() noexcept = default;
  // Adds a reference; needs the lock.
  explicit SharedRef(PyObject* borrowed) noexcept : p_(borrowed) { Py_XINCREF(p_); }
  SharedRef(const SharedRef& other) noexcept;
  SharedRef& operator=(const SharedRef& other) noexcept;
  SharedRef(SharedRef&& other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
  SharedRef& operator=(SharedRef&& other) noexcept;
  ~SharedRef() { reset(); }

  void reset() noexcept;
  PyObject* get() const noexcept { return p_; }
  explicit operator bool() const noexcept { return p_ != nullptr; }

 private:
  PyObject* p_ = nullptr;
};

// ---------------------------------------------------------------------------
// The interpreter lock

// Takes the lock for a scope from any thread (a no-op re-entry when the thread
// already holds it), and performs queued releases.
class GilAcquire {
 public:
  GilAcquire() noexcept : state_(PyGILState_Ensure()) { maybe_drain_pending_releases(); }
  GilAcquire(const GilAcquire&) = delete;
  GilAcquire& operator=(const GilAcquire&) = delete;
  ~GilAcquire() { PyGILState_Release(state_); }

 private:
  PyGILState_STATE state_;
};

// PyEval_RestoreThread(state), for a thread that gave the interpreter lock
// up around native work. While another thread holds the lock, the caller
// waits on the CPU for a while (adapted to how long such waits turn out, up
// to a few milliseconds), one such thread at a time, instead of at once in
// the interpreter's condition variable: many threads each running short
// native calls hand the lock round at every call, and a thread asleep in
// that wait is woken only when the holder lets go; until it runs (tens of
// microseconds on a virtual machine) the lock sits idle while every other
// thread queues behind it, and a waiter that sleeps long enough makes the
// holder hand the lock over at its next check. A thread still waiting after
// the spin sleeps as before.
void restore_thread(PyThreadState* state) noexcept;

// Releases the lock for a scope (around every wait); the thread must hold it.
class GilRelease {
 public:
  GilRelease() noexcept : state_(PyEval_SaveThread()) {}
  GilRelease(const GilRelease&) = delete;
  GilRelease& operator=(const GilRelease&) = delete;
  ~GilRelease() { restore_thread(state_); }

 private:
  PyThreadState* state_;
};

// ---------------------------------------------------------------------------
// Errors

// Raises `type` with `message`.
void raise(PyObject* type, std::string_view message) noexcept;
// Adds the note "while processing '<param>'" to the pending exception; a
// failing add_note is dropped and the exception stays as it was.
void add_param_note(const char* param) noexcept;
// Raises TypeError "'<type>' object is not an instance of '<expected>'" (or
// "'None' is not an instance of '<expected>'") with the note for `param`.
void raise_not_instance(PyObject* given, const char* expected, const char* param) noexcept;
// Raises `type` with `message`, chaining the pending exception as its cause.
void raise_from_pending(PyObject* type, std::string_view message) noexcept;
// Renders the pending exception as "<qualified type name>: <str>" and clears it.
std::string take_error_text(bool with_type_name);
// The qualified name of an object's type ("<failed to extract type name>").
std::string type_qualname(PyObject* o);
// The __name__ of an object's type, or nullopt-like empty string.
std::string type_name(PyObject* o);

// ---------------------------------------------------------------------------
// The call boundary

// Thrown by native code whose call must end in RuntimeError carrying what():
// a fault of the caller's making, not a panic.
class CallError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Thrown once a Python exception is set (a signal handler raised, say): the
// call boundary leaves that exception as it is.
struct PythonErrorSet {};

namespace detail {
// constinit: its readers in other files reach it directly, with no call to
// the per-thread initialisation wrapper an extern thread_local otherwise needs.
extern constinit thread_local int t_call_depth;
void raise_panic(const char* what) noexcept;
}

// Inside a catch block: sets the Python error for the exception in flight,
// as a call from Python would (below).
void raise_current_exception() noexcept;
// Sets the Python error for `error`, a native exception carried across
// threads, as raise_current_exception does.
void raise_exception(std::exception_ptr error) noexcept;
// Takes the Python error that is set, normalised, with its traceback on it;
// null when none is set. Nothing is set afterwards.
Ref take_error() noexcept;

// json.dumps(arg) or json.loads(arg): a new reference, or null with the
// error set. The module is found as an import statement finds it
// (sys.modules first), as the import protocol's full road costs more than
// many a conversion it serves.
enum class JsonFunction { dumps, loads };
PyObject* call_json(JsonFunction function, PyObject* arg);
// The text of json.dumps(obj) (its exceptions pass through; a result that
// is not a str is the str conversion's TypeError). False with the error set.
bool json_dumps_text(PyObject* obj, std::string& out);
// json.loads(text): a new reference, or null with the error set.
PyObject* json_loads_text(std::string_view text);

// Runs `body` as a call from Python: counts the nesting, drains the pending
// releases first, and turns a C++ exception into PanicException (a
// BaseException, so `except Exception` does not swallow it); CallError becomes
// RuntimeError and PythonErrorSet keeps the exception already set.
template <class R, class F>
inline R guarded(R on_error, F&& body) noexcept {
  struct Depth {
    Depth() noexcept { ++detail::t_call_depth; }
    ~Depth() { --detail::t_call_depth; }
  } depth;
  maybe_drain_pending_releases();
  try {
    return body();
  } catch (...) {
    raise_current_exception();
  }
  return on_error;
}

using FastFn = PyObject* (*)(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
using UnaryFn = PyObject* (*)(PyObject* self);
using SetFn = int (*)(PyObject* self, PyObject* value);
using LenFn = Py_ssize_t (*)(PyObject* self);
using NewFn = PyObject* (*)(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);

template <FastFn F>
PyObject* fastcall_trampoline(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) noexcept {
  return guarded<PyObject*>(nullptr, [&] { return F(self, args, nargs, kwnames); });
}
template <UnaryFn F>
PyObject* unary_trampoline(PyObject* self) noexcept {
  return guarded<PyObject*>(nullptr, [&] { return F(self); });
}
template <UnaryFn F>
PyObject* getter_trampoline(PyObject* self, void*) noexcept {
  return guarded<PyObject*>(nullptr, [&] { return F(self); });
}
template <SetFn F>
int setter_trampoline(PyObject* self, PyObject* value, void*) noexcept {
  if (value == nullptr) {
    raise(PyExc_AttributeError, "property has no deleter");
    return -1;
  }
  return guarded<int>(-1, [&] { return F(self, value); });
}
template <LenFn F>
Py_ssize_t len_trampoline(PyObject* self) noexcept {
  return guarded<Py_ssize_t>(-1, [&] { return F(self); });
}
// tp_new gets a tuple and a dict; the body sees the vectorcall form.
PyObject* call_new(NewFn f, PyTypeObject* type, PyObject* args, PyObject* kwargs) noexcept;
template <NewFn F>
PyObject* new_trampoline(PyTypeObject* type, PyObject* args, PyObject* kwargs) noexcept {
  return call_new(F, type, args, kwargs);
}

struct Signature;
// The doc text CPython reads a text signature from, written from the
// signature's parameters as argument clinic writes it: "<name>(<receiver>,
// <params>)\n--\n\n<doc>", with "/" after the positional-only parameters,
// "*" before the keyword-only ones and each optional parameter shown with
// its default. `receiver` is "$self" for instance methods, else nullptr.
// The text lives for the process.
const char* signed_doc(const char* name, const char* receiver, const Signature& sig, const char* doc);

// Method-table entries. `doc` starts with the text signature, e.g.
// "has_type($self, type_name)\n--\n\nCheck if a node type is registered.",
// unless the entry is given its Signature, which then writes it.
template <FastFn F>
constexpr PyMethodDef method(const char* name, const char* doc) {
  return {name, reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&fastcall_trampoline<F>)),
          METH_FASTCALL | METH_KEYWORDS, doc};
}
template <FastFn F>
constexpr PyMethodDef static_method(const char* name, const char* doc) {
  return {name, reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&fastcall_trampoline<F>)),
          METH_FASTCALL | METH_KEYWORDS | METH_STATIC, doc};
}
template <FastFn F>
PyMethodDef method(const char* name, const Signature& sig, const char* doc) {
  return method<F>(name, signed_doc(name, "$self", sig, doc));
}
template <FastFn F>
PyMethodDef static_method(const char* name, const Signature& sig, const char* doc) {
  return static_method<F>(name, signed_doc(name, nullptr, sig, doc));
}
// A class method: CPython passes the class as `self`; "$cls" in its text signature.
template <FastFn F>
PyMethodDef class_method(const char* name, const Signature& sig, const char* doc) {
  return {name, reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&fastcall_trampoline<F>)),
          METH_FASTCALL | METH_KEYWORDS | METH_CLASS, signed_doc(name, "$cls", sig, doc)};
}
// A module-level function: no receiver in its text signature.
template <FastFn F>
PyMethodDef function(const char* name, const Signature& sig, const char* doc) {
  return method<F>(name, signed_doc(name, nullptr, sig, doc));
}
// A class doc whose text signature is its constructor's.
inline const char* class_doc(const char* name, const Signature& new_sig, const char* doc) {
  return signed_doc(name, nullptr, new_sig, doc);
}
constexpr PyMethodDef end_of_methods() { return {nullptr, nullptr, 0, nullptr}; }

template <UnaryFn Get>
constexpr PyGetSetDef getter(const char* name, const char* doc) {
  return {name, &getter_trampoline<Get>, nullptr, doc, nullptr};
}
template <UnaryFn Get, SetFn Set>
constexpr PyGetSetDef property(const char* name, const char* doc) {
  return {name, &getter_trampoline<Get>, &setter_trampoline<Set>, doc, nullptr};
}
constexpr PyGetSetDef end_of_getsets() { return {nullptr, nullptr, nullptr, nullptr, nullptr}; }

// ---------------------------------------------------------------------------
// Arguments

struct Param {
  const char* name;
  bool required = true;
  // The default an optional parameter shows in the text signature, as Python
  // source; nullptr shows None.
  const char* default_text = nullptr;
};

// A callable's parameters: the first `max_positional` may come by position
// (of those the first `positional_only` only by position); the rest are
// keyword-only.
struct Signature {
  const char* full_name;  // "NodeRegistry.has_type()", "NodeRegistry.__new__()", "f()"
  std::span<const Param> params;
  std::size_t max_positional;
  std::size_t positional_only = 0;
};

// Binds the arguments to the parameters: out[i] is a borrowed reference, or
// nullptr for an omitted optional parameter. On a mismatch raises TypeError
// with CPython's texts ("... takes 0 positional arguments but 1 was given",
// "... missing 1 required positional argument: 'registry'", ...).
bool parse_args(const Signature& sig, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames, PyObject** out);

// Typed arguments. On failure the conversion's exception is raised with the
// note "while processing '<param>'".
bool arg_str(PyObject* o, const char* param, std::string_view& out);
bool arg_bool(PyObject* o, const char* param, bool& out);
// A bool or a NumPy boolean scalar; anything else (0 and 1 included) is
// refused as arg_bool refuses it.
bool arg_flag(PyObject* o, const char* param, bool& out);
bool arg_i64(PyObject* o, const char* param, std::int64_t& out);
bool arg_u64(PyObject* o, const char* param, std::uint64_t& out);
// An int from 0 to 2^32 - 1, read through the index protocol as a signed
// 64-bit value: a non-integer raises TypeError, an int beyond 64 bits the
// interpreter's OverflowError, one within them but outside the unsigned
// 32-bit range OverflowError "out of range integral type conversion
// attempted".
bool arg_u32(PyObject* o, const char* param, std::uint32_t& out);
// An int from 0 to 65535, read as arg_u32 reads (a port).
bool arg_u16(PyObject* o, const char* param, std::uint16_t& out);
// An int from -2^31 to 2^31 - 1, read as arg_u32 reads: a non-integer
// raises TypeError, an int beyond 64 bits the interpreter's OverflowError,
// one within them but outside the signed 32-bit range OverflowError "out of
// range integral type conversion attempted".
bool arg_i32(PyObject* o, const char* param, std::int32_t& out);
bool arg_f64(PyObject* o, const char* param, double& out);
// The object itself when it is a dict / list (subclasses count).
bool arg_dict(PyObject* o, const char* param);
bool arg_list(PyObject* o, const char* param);
// True when `o` is a sequence other than a str (a list, a tuple, ...);
// otherwise raises TypeError with the note. Iterators, sets and dicts are
// not sequences.
bool arg_sequence(PyObject* o, const char* param);

// Results.
inline PyObject* none() noexcept { Py_RETURN_NONE; }
inline PyObject* boolean(bool b) noexcept { return PyBool_FromLong(b); }
PyObject* str(std::string_view s) noexcept;

// ---------------------------------------------------------------------------
// Classes

// The static description of a class. `name` is the full name: "builtins.X"
// for classes of no declared module, "quorvel.X" otherwise. `doc` starts
// with the text signature for a class with a constructor. `slots` holds the
// special methods (Py_tp_new, Py_tp_repr, Py_sq_length, ...) and ends with
// {0, nullptr}; a class without Py_tp_new cannot be created from Python.
struct ClassSpec {
  const char* name;
  const char* doc;
  PyMethodDef* methods = nullptr;   // ends with end_of_methods()
  PyGetSetDef* getsets = nullptr;   // ends with end_of_getsets()
  PyType_Slot* slots = nullptr;
};

// Creates the heap type: base object, no subclassing, no __dict__, no weak
// references. On failure raises RuntimeError "An error occurred while
// initializing class <name>" caused by the underlying error.
PyTypeObject* create_type(const ClassSpec& spec, std::size_t basicsize, destructor dealloc);

// The instance layout of every class: header, borrow counter, native value.
template <class V>
struct Object {
  PyObject_HEAD
  std::atomic<std::intptr_t> borrow;
  V value;
};

// The per-object borrow counter: >0 shared borrows, -1 exclusive.
// A conflict never waits: it raises RuntimeError at once.
class SharedBorrow {
 public:
  SharedBorrow() noexcept = default;
  SharedBorrow(const SharedBorrow&) = delete;
  SharedBorrow& operator=(const SharedBorrow&) = delete;
  ~SharedBorrow() {
    if (counter_) counter_->fetch_sub(1, std::memory_order_release);
  }
  // "Already mutably borrowed" when exclusively held.
  bool take(std::atomic<std::intptr_t>& counter) noexcept {
    std::intptr_t cur = counter.load(std::memory_order_relaxed);
    do {
      if (cur < 0) {
        raise(PyExc_RuntimeError, "Already mutably borrowed");
        return false;
      }
    } while (!counter.compare_exchange_weak(cur, cur + 1, std::memory_order_acquire, std::memory_order_relaxed));
    counter_ = &counter;
    return true;
  }

 private:
  std::atomic<std::intptr_t>* counter_ = nullptr;
};

class ExclusiveBorrow {
 public:
  ExclusiveBorrow() noexcept = default;
  ExclusiveBorrow(const ExclusiveBorrow&) = delete;
  ExclusiveBorrow& operator=(const ExclusiveBorrow&) = delete;
  ~ExclusiveBorrow() {
    if (counter_) counter_->store(0, std::memory_order_release);
  }
  // "Already borrowed" when any borrow is held.
  bool take(std::atomic<std::intptr_t>& counter) noexcept {
    std::intptr_t expected = 0;
    if (!counter.compare_exchange_strong(expected, -1, std::memory_order_acquire, std::memory_order_relaxed)) {
      raise(PyExc_RuntimeError, "Already borrowed");
      return false;
    }
    counter_ = &counter;
    return true;
  }

 private:
  std::atomic<std::intptr_t>* counter_ = nullptr;
};

// A class of the module. `Def` names the native value (`Def::Value`), the
// class name (`Def::kName`, used in argument errors) and its description
// (`static ClassSpec spec()`). The type is made on first use and kept for
// the life of the process; every user gets the same object. A Def may add
// `static bool leaked_when_dropped(const Value&) noexcept`: when it says
// true, dropping the object leaks the value instead of destroying it. A Def
// may also bind its objects to their creating thread (thread_bound.hpp).
template <class Def>
class Class {
 public:
  using Definition = Def;
  using Value = typename Def::Value;
  using Obj = Object<Value>;

  // Borrowed; nullptr with RuntimeError set when the type cannot be made.
  static PyTypeObject* type() {
    if (cell_ == nullptr) {
      // Making the type may run Python code; another thread may win the race.
      PyTypeObject* made = create_type(Def::spec(), sizeof(Obj), &dealloc);
      if (cell_ == nullptr) {
        cell_ = made;
      } else if (made != nullptr) {
        Py_DECREF(made);
      } else {
        PyErr_Clear();
      }
    }
    return cell_;
  }

  // A new instance holding `value`.
  static PyObject* create(Value value) {
    PyTypeObject* tp = type();
    if (tp == nullptr) return nullptr;
    return create_in(tp, std::move(value));
  }
  // For constructors: `tp` is the type being called.
  static PyObject* create_in(PyTypeObject* tp, Value value) {
    PyObject* o = tp->tp_alloc(tp, 0);
    if (o == nullptr) return nullptr;
    auto* obj = reinterpret_cast<Obj*>(o);
    new (&obj->borrow) std::atomic<std::intptr_t>(0);
    new (&obj->value) Value(std::move(value));
    return o;
  }

  static bool check(PyObject* o) {
    PyTypeObject* tp = type();
    if (tp == nullptr) {
      PyErr_Clear();
      return false;
    }
    return PyObject_TypeCheck(o, tp);
  }
  // The object of `self` (a method's self is always an instance).
  static Obj* of(PyObject* self) noexcept { return reinterpret_cast<Obj*>(self); }

  // An argument that must be an instance of this class, borrowed shared
  // until `holder` goes. Errors: TypeError "'<t>' object is not an instance
  // of '<Name>'" or "Already mutably borrowed", each with the note.
  static Obj* extract(PyObject* o, const char* param, SharedBorrow& holder) {
    if (!check(o)) {
      raise_not_instance(o, Def::kName, param);
      return nullptr;
    }
    Obj* obj = of(o);
    if (!holder.take(obj->borrow)) {
      add_param_note(param);
      return nullptr;
    }
    return obj;
  }
  // The same argument borrowed exclusively until `holder` goes, for a call
  // that changes it: "Already borrowed" at once while any other borrow is
  // held (never a wait), with the note.
  static Obj* extract_exclusive(PyObject* o, const char* param, ExclusiveBorrow& holder) {
    if (!check(o)) {
      raise_not_instance(o, Def::kName, param);
      return nullptr;
    }
    Obj* obj = of(o);
    if (!holder.take(obj->borrow)) {
      add_param_note(param);
      return nullptr;
    }
    return obj;
  }

 private:
  static void dealloc(PyObject* o) noexcept {
    PyTypeObject* tp = Py_TYPE(o);
    Value& value = reinterpret_cast<Obj*>(o)->value;
    if constexpr (requires { Def::leaked_when_dropped(value); }) {
      // What it holds is shared with threads that are not there (a child of
      // fork()): moved out and kept, never torn down here.
      if (Def::leaked_when_dropped(value)) static_cast<void>(new (std::nothrow) Value(std::move(value)));
    }
    if constexpr (detail::ThreadBoundDef<Def>) {
      // Its value may only be torn down where it lives: kept, and said so.
      if (!Def::bound_thread(value).is_current()) {
        report_dropped_off_thread(Def::kBoundName);
        static_cast<void>(new (std::nothrow) Value(std::move(value)));
      }
    }
    value.~Value();
    tp->tp_free(o);
    Py_DECREF(tp);
  }

  static inline PyTypeObject* cell_ = nullptr;
};

// ---------------------------------------------------------------------------
// The module

// Appends `name` to the module's __all__ (made when missing) and sets the
// attribute; a name starting with '_' is private and only set. Steals
// nothing: `obj` is borrowed.
bool add_to_module(PyObject* module, const char* name, PyObject* obj);
// Gets or makes the class's type and adds it under `Def::kName`.
template <class Def>
bool add_class(PyObject* module) {
  PyTypeObject* tp = Class<Def>::type();
  return tp != nullptr && add_to_module(module, Def::kName, reinterpret_cast<PyObject*>(tp));
}
// Adds a module-level function under its own name; `def` must be static.
bool add_function(PyObject* module, PyMethodDef* def);

}  // namespace quorvel::python::frame
