#include "frame/frame.hpp"

#include <linux/futex.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <deque>
#include <limits>
#include <mutex>
#include <string>
#include <vector>

#include "frame/exceptions.hpp"
#include "frame/open_class.hpp"

extern "C" int quorvel_interpreter_lock_taken(void);  // gil_state.c

namespace quorvel::python::frame {

namespace {

// How long the spinning thread (below) spins for the interpreter lock
// before it sleeps, adapted from wait to wait: doubled when a spin ended
// with the lock free, halved when it timed out. Short holds handed round
// many threads (result conversions between native calls) keep it long, so
// the lock is never left idle; a holder that keeps the lock (a long-running
// Python loop) shrinks it soon, so the waiter gives its core back.
constexpr int kLockSpinShortestUs = 20;
constexpr int kLockSpinLongestUs = 4000;
std::atomic<int> g_lock_spin_us{1000};

// A place in the queue below and the threads asleep until it is free; a
// leaver makes the wake-up system call only when one sleeps (the lock's new
// holder leaves the spinner's place, and must not pay for it).
struct Place {
  std::atomic<std::uint32_t> taken{0};
  std::atomic<std::uint32_t> sleepers{0};

  bool take() noexcept {
    return taken.load(std::memory_order_relaxed) == 0 && taken.exchange(1, std::memory_order_acquire) == 0;
  }
  void leave() noexcept {
    taken.store(0, std::memory_order_seq_cst);
    if (sleepers.load(std::memory_order_seq_cst) != 0) futex(FUTEX_WAKE_PRIVATE, 0);
  }
  // Sleeps while the place is taken (or returns at once when it was left).
  void sleep() noexcept {
    sleepers.fetch_add(1, std::memory_order_seq_cst);
    if (taken.load(std::memory_order_seq_cst) != 0) futex(FUTEX_WAIT_PRIVATE, 1);
    sleepers.fetch_sub(1, std::memory_order_relaxed);
  }
  // For a thread woken here that took another place instead: a free place
  // with sleepers wakes one of them, so the wake-up it used is not lost.
  void pass_on() noexcept {
    if (taken.load(std::memory_order_seq_cst) == 0 && sleepers.load(std::memory_order_seq_cst) != 0) {
      futex(FUTEX_WAKE_PRIVATE, 0);
    }
  }
  void reset() noexcept {
    taken.store(0, std::memory_order_relaxed);
    sleepers.store(0, std::memory_order_relaxed);
  }

 private:
  // The kernel's own compare-and-sleep on `taken` (a wake wakes one sleeper;
  // a wait returns at once when `taken` no longer holds 1).
  void futex(int op, std::uint32_t value) noexcept {
    static_assert(sizeof(taken) == sizeof(std::uint32_t));
    syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&taken), op, op == FUTEX_WAKE_PRIVATE ? 1 : value, nullptr,
            nullptr, 0);
  }
};
// The threads coming back for the lock queue in three places, so that at
// most two of them spin however many there are (spinners beyond the free
// cores would take the CPU from the holder): one spins on the lock itself
// (`g_spinner`), the next spins for that place (`g_next`), and the rest
// sleep on g_next until it is free. When the spinner takes the lock the
// next is already running, and the sleeper woken for the next place wakes
// while the lock is held. None of them sleeps in the interpreter's own wait,
// whose timed wake-ups would make the holder hand the lock over.
Place g_spinner;
Place g_next;

// Threads holding them at a fork() do not exist in the child.
const bool g_places_reset_at_fork = pthread_atfork(nullptr, nullptr, [] {
                                      g_spinner.reset();
                                      g_next.reset();
                                    }) == 0;

bool lock_taken() noexcept { return quorvel_interpreter_lock_taken() != 0; }

// Spins until `done()` or the deadline; false when the deadline passed.
template <class Done>
bool spin_until(Done done, std::chrono::steady_clock::time_point deadline) noexcept {
  for (unsigned i = 1; !done(); ++i) {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#endif
    if (i % 64 == 0 && std::chrono::steady_clock::now() >= deadline) return false;
  }
  return true;
}

// Takes the spinner's place: from the next place, spinning while the
// spinner's spin may last, else asleep until it is left.
void become_spinner() noexcept {
  for (;;) {
    if (g_spinner.take()) {
      g_next.pass_on();
      return;
    }
    if (g_next.take()) {
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::microseconds(kLockSpinLongestUs);
      while (!spin_until([] { return g_spinner.take(); }, deadline)) {
        if (g_spinner.take()) break;
        g_spinner.sleep();
      }
      g_next.leave();
      return;
    }
    g_next.sleep();
  }
}

}  // namespace

void restore_thread(PyThreadState* state) noexcept {
  // Once finalizing, the lock ends a thread other than the finalizing one
  // inside PyEval_RestoreThread: it must not take a place with it.
  if (!lock_taken() || _Py_IsFinalizing()) {
    PyEval_RestoreThread(state);
    return;
  }
  become_spinner();
  const int spin_us = g_lock_spin_us.load(std::memory_order_relaxed);
  const bool freed =
      spin_until([] { return !lock_taken(); }, std::chrono::steady_clock::now() + std::chrono::microseconds(spin_us));
  // Written only when it changes: the steady state reads it alone.
  if (freed && spin_us < kLockSpinLongestUs) {
    g_lock_spin_us.store(std::min(spin_us * 2, kLockSpinLongestUs), std::memory_order_relaxed);
  } else if (!freed && spin_us > kLockSpinShortestUs) {
    g_lock_spin_us.store(std::max(spin_us / 2, kLockSpinShortestUs), std::memory_order_relaxed);
  }
  // A spinner that gave up is not left holding its place while it sleeps in
  // the interpreter's wait below.
  if (!freed) g_spinner.leave();
  PyEval_RestoreThread(state);
  if (freed) g_spinner.leave();
}

namespace detail {
std::atomic<bool> g_pending{false};
constinit thread_local int t_call_depth = 0;
}  // namespace detail

namespace {
std::mutex g_pool_mutex;
std::vector<PyObject*>& pool() {
  static auto* v = new std::vector<PyObject*>();  // never destroyed: used at interpreter exit
  return *v;
}

bool holds_gil() noexcept { return Py_IsInitialized() && PyGILState_Check(); }
}  // namespace

void release_later(PyObject* o) noexcept {
  if (o == nullptr) return;
  std::lock_guard lock(g_pool_mutex);
  try {
    pool().push_back(o);
  } catch (...) {
    return;  // out of memory: leaking one reference beats crashing
  }
  detail::g_pending.store(true, std::memory_order_relaxed);
}

void drain_pending_releases() noexcept {
  std::vector<PyObject*> batch;
  {
    std::lock_guard lock(g_pool_mutex);
    batch.swap(pool());
    detail::g_pending.store(false, std::memory_order_relaxed);
  }
  // A release may run __del__, which may queue more; those wait for the next call.
  for (PyObject* o : batch) Py_DECREF(o);
}

SharedRef::SharedRef(const SharedRef& other) noexcept : p_(other.p_) {
  if (p_ == nullptr) return;
  if (holds_gil()) {
    Py_INCREF(p_);
  } else {
    PyGILState_STATE s = PyGILState_Ensure();
    Py_INCREF(p_);
    PyGILState_Release(s);
  }
}

SharedRef& SharedRef::operator=(const SharedRef& other) noexcept {
  if (this != &other) {
    SharedRef copy(other);
    *this = std::move(copy);
  }
  return *this;
}

SharedRef& SharedRef::operator=(SharedRef&& other) noexcept {
  if (this != &other) {
    reset();
    p_ = std::exchange(other.p_, nullptr);
  }
  return *this;
}

void SharedRef::reset() noexcept {
  PyObject* p = std::exchange(p_, nullptr);
  if (p == nullptr) return;
  if (holds_gil()) {
    Py_DECREF(p);
  } else if (Py_IsInitialized()) {
    release_later(p);
  }
  // After finalisation the object is gone with the interpreter.
}

// ---------------------------------------------------------------------------
// Errors

void raise(PyObject* type, std::string_view message) noexcept {
  PyObject* msg = PyUnicode_FromStringAndSize(message.data(), static_cast<Py_ssize_t>(message.size()));
  if (msg == nullptr) return;
  PyErr_SetObject(type, msg);
  Py_DECREF(msg);
}

void raise_current_exception() noexcept {
  try {
    throw;
  } catch (const PythonErrorSet&) {
    // The exception is already set.
  } catch (const CallError& e) {
    raise(PyExc_RuntimeError, e.what());
  } catch (const std::bad_alloc&) {
    PyErr_NoMemory();
  } catch (const std::exception& e) {
    detail::raise_panic(e.what());
  } catch (...) {
    detail::raise_panic("unknown native exception");
  }
}

void raise_exception(std::exception_ptr error) noexcept {
  try {
    std::rethrow_exception(error);
  } catch (...) {
    raise_current_exception();
  }
}

Ref take_error() noexcept {
  PyObject *type, *value, *tb;
  PyErr_Fetch(&type, &value, &tb);
  if (type == nullptr) return Ref();
  PyErr_NormalizeException(&type, &value, &tb);
  if (value != nullptr && tb != nullptr) PyException_SetTraceback(value, tb);
  Py_XDECREF(type);
  Py_XDECREF(tb);
  return Ref::steal(value);
}

PyObject* call_json(JsonFunction function, PyObject* arg) {
  // Interned once, under the interpreter lock, and kept for the process.
  static PyObject* const module_name = PyUnicode_InternFromString("json");
  static PyObject* const dumps_name = PyUnicode_InternFromString("dumps");
  static PyObject* const loads_name = PyUnicode_InternFromString("loads");
  PyObject* name = function == JsonFunction::dumps ? dumps_name : loads_name;
  if (module_name == nullptr || name == nullptr) return nullptr;
  Ref json = Ref::steal(PyImport_ImportModuleLevelObject(module_name, nullptr, nullptr, nullptr, 0));
  if (!json) return nullptr;
  Ref fn = Ref::steal(PyObject_GetAttr(json.get(), name));
  if (!fn) return nullptr;
  return PyObject_CallOneArg(fn.get(), arg);
}

bool json_dumps_text(PyObject* obj, std::string& out) {
  Ref text = Ref::steal(call_json(JsonFunction::dumps, obj));
  if (!text) return false;
  if (!PyUnicode_Check(text.get())) {
    // What the str conversion says of any other object, without a note.
    PyErr_Format(PyExc_TypeError, "'%s' object is not an instance of 'str'", Py_TYPE(text.get())->tp_name);
    return false;
  }
  Py_ssize_t n = 0;
  const char* s = PyUnicode_AsUTF8AndSize(text.get(), &n);
  if (s == nullptr) return false;
  out.assign(s, static_cast<std::size_t>(n));
  return true;
}

PyObject* json_loads_text(std::string_view text) {
  Ref s = Ref::steal(str(text));
  if (!s) return nullptr;
  return call_json(JsonFunction::loads, s.get());
}

void add_param_note(const char* param) noexcept {
  PyObject *type, *value, *tb;
  PyErr_Fetch(&type, &value, &tb);
  if (type == nullptr) return;
  PyErr_NormalizeException(&type, &value, &tb);
  if (tb != nullptr && value != nullptr) PyException_SetTraceback(value, tb);
  if (value != nullptr) {
    PyObject* note = PyUnicode_FromFormat("while processing '%s'", param);
    if (note != nullptr) {
      PyObject* r = PyObject_CallMethod(value, "add_note", "O", note);
      Py_DECREF(note);
      Py_XDECREF(r);
    }
    if (PyErr_Occurred()) PyErr_Clear();
  }
  PyErr_Restore(type, value, tb);
}

std::string type_qualname(PyObject* o) {
  PyObject* q = PyType_GetQualName(Py_TYPE(o));
  if (q == nullptr) {
    PyErr_Clear();
    return "<failed to extract type name>";
  }
  Py_ssize_t n = 0;
  const char* s = PyUnicode_AsUTF8AndSize(q, &n);
  std::string out = s ? std::string(s, static_cast<std::size_t>(n)) : "<failed to extract type name>";
  if (s == nullptr) PyErr_Clear();
  Py_DECREF(q);
  return out;
}

std::string type_name(PyObject* o) {
  PyObject* q = PyType_GetName(Py_TYPE(o));
  if (q == nullptr) {
    PyErr_Clear();
    return {};
  }
  Py_ssize_t n = 0;
  const char* s = PyUnicode_AsUTF8AndSize(q, &n);
  std::string out = s ? std::string(s, static_cast<std::size_t>(n)) : std::string();
  if (s == nullptr) PyErr_Clear();
  Py_DECREF(q);
  return out;
}

void raise_not_instance(PyObject* given, const char* expected, const char* param) noexcept {
  try {
    std::string msg = given == Py_None ? std::string("'None' is not an instance of '") + expected + "'"
                                       : "'" + type_qualname(given) + "' object is not an instance of '" + expected + "'";
    raise(PyExc_TypeError, msg);
  } catch (...) {
    PyErr_NoMemory();
  }
  if (param != nullptr) add_param_note(param);
}

void raise_from_pending(PyObject* type, std::string_view message) noexcept {
  PyObject *ctype, *cause, *ctb;
  PyErr_Fetch(&ctype, &cause, &ctb);
  PyErr_NormalizeException(&ctype, &cause, &ctb);
  if (ctb != nullptr && cause != nullptr) PyException_SetTraceback(cause, ctb);
  Py_XDECREF(ctype);
  Py_XDECREF(ctb);
  raise(type, message);
  if (cause == nullptr) return;
  PyObject *ntype, *nvalue, *ntb;
  PyErr_Fetch(&ntype, &nvalue, &ntb);
  PyErr_NormalizeException(&ntype, &nvalue, &ntb);
  if (nvalue != nullptr) {
    Py_INCREF(cause);
    PyException_SetContext(nvalue, cause);
    PyException_SetCause(nvalue, cause);  // steals
  } else {
    Py_DECREF(cause);
  }
  PyErr_Restore(ntype, nvalue, ntb);
}

std::string take_error_text(bool with_type_name) {
  PyObject *type, *value, *tb;
  PyErr_Fetch(&type, &value, &tb);
  PyErr_NormalizeException(&type, &value, &tb);
  std::string out;
  if (with_type_name && value != nullptr) out = type_qualname(value) + ": ";
  if (value != nullptr) {
    PyObject* s = PyObject_Str(value);
    const char* u = s ? PyUnicode_AsUTF8(s) : nullptr;
    out += u ? u : "<exception str() failed>";
    Py_XDECREF(s);
    PyErr_Clear();
  }
  Py_XDECREF(type);
  Py_XDECREF(value);
  Py_XDECREF(tb);
  return out;
}

namespace detail {
void raise_panic(const char* what) noexcept {
  PyObject* panic = exception(ExceptionId::PanicException);
  if (panic == nullptr) return;
  raise(panic, what);
}
}  // namespace detail

// ---------------------------------------------------------------------------
// tp_new

PyObject* call_new(NewFn f, PyTypeObject* type, PyObject* args, PyObject* kwargs) noexcept {
  return guarded<PyObject*>(nullptr, [&]() -> PyObject* {
    Py_ssize_t nargs = PyTuple_GET_SIZE(args);
    PyObject* const* items = &PyTuple_GET_ITEM(args, 0);
    if (kwargs == nullptr || PyDict_GET_SIZE(kwargs) == 0) return f(type, items, nargs, nullptr);
    Py_ssize_t nkw = PyDict_GET_SIZE(kwargs);
    std::vector<PyObject*> all(static_cast<std::size_t>(nargs + nkw));
    for (Py_ssize_t i = 0; i < nargs; ++i) all[static_cast<std::size_t>(i)] = items[i];
    Ref names = Ref::steal(PyTuple_New(nkw));
    if (!names) return nullptr;
    Py_ssize_t pos = 0, i = 0;
    PyObject *k, *v;
    while (PyDict_Next(kwargs, &pos, &k, &v)) {
      Py_INCREF(k);
      PyTuple_SET_ITEM(names.get(), i, k);
      all[static_cast<std::size_t>(nargs + i)] = v;
      ++i;
    }
    return f(type, all.data(), nargs, names.get());
  });
}

// ---------------------------------------------------------------------------
// Argument parsing

namespace {

// 'a'  /  'a' and 'b'  /  'a', 'b' and 'c'
std::string quoted_list(const std::vector<const char*>& names) {
  std::string out;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) out += (i + 1 == names.size()) ? " and " : ", ";
    out += '\'';
    out += names[i];
    out += '\'';
  }
  return out;
}

void raise_type_error(const std::string& msg) { raise(PyExc_TypeError, msg); }

}  // namespace

const char* signed_doc(const char* name, const char* receiver, const Signature& sig, const char* doc) {
  std::string text = std::string(name) + "(";
  const char* separator = "";
  auto item = [&](std::string_view part) {
    text += separator;
    text += part;
    separator = ", ";
  };
  if (receiver != nullptr) item(receiver);
  for (std::size_t i = 0; i < sig.params.size(); ++i) {
    if (i == sig.max_positional) item("*");
    const Param& p = sig.params[i];
    item(p.required ? std::string(p.name) : std::string(p.name) + "=" + (p.default_text ? p.default_text : "None"));
    if (i + 1 == sig.positional_only) item("/");
  }
  text += ")\n--\n\n";
  text += doc;
  // Method tables are built while the module loads, before any thread of
  // Python's could race; the lock keeps the store sound should one not be.
  static std::mutex mutex;
  static std::deque<std::string> texts;  // a deque never moves what it holds
  std::lock_guard lock(mutex);
  return texts.emplace_back(std::move(text)).c_str();
}

bool parse_args(const Signature& sig, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames, PyObject** out) {
  const std::size_t nparams = sig.params.size();
  const std::size_t given = static_cast<std::size_t>(nargs);
  if (given > sig.max_positional) {
    std::size_t required = 0;
    for (std::size_t i = 0; i < sig.max_positional; ++i) required += sig.params[i].required ? 1 : 0;
    std::string msg = sig.full_name;
    if (required == sig.max_positional) {
      msg += " takes " + std::to_string(sig.max_positional) + " positional arguments";
    } else {
      msg += " takes from " + std::to_string(required) + " to " + std::to_string(sig.max_positional) +
             " positional arguments";
    }
    msg += " but " + std::to_string(given) + (given == 1 ? " was given" : " were given");
    raise_type_error(msg);
    return false;
  }
  for (std::size_t i = 0; i < nparams; ++i) out[i] = i < given ? args[i] : nullptr;

  if (kwnames != nullptr) {
    Py_ssize_t nkw = PyTuple_GET_SIZE(kwnames);
    std::vector<const char*> positional_only_by_keyword;
    for (Py_ssize_t k = 0; k < nkw; ++k) {
      PyObject* key = PyTuple_GET_ITEM(kwnames, k);
      const char* kname = PyUnicode_AsUTF8(key);
      if (kname == nullptr) return false;
      std::size_t idx = nparams;
      for (std::size_t i = 0; i < nparams; ++i) {
        if (std::strcmp(sig.params[i].name, kname) == 0) {
          idx = i;
          break;
        }
      }
      if (idx == nparams) {
        raise_type_error(std::string(sig.full_name) + " got an unexpected keyword argument '" + kname + "'");
        return false;
      }
      if (idx < sig.positional_only) {
        positional_only_by_keyword.push_back(sig.params[idx].name);
        continue;
      }
      if (out[idx] != nullptr) {
        raise_type_error(std::string(sig.full_name) + " got multiple values for argument '" + kname + "'");
        return false;
      }
      out[idx] = args[nargs + k];
    }
    if (!positional_only_by_keyword.empty()) {
      raise_type_error(std::string(sig.full_name) + " got some positional-only arguments passed as keyword arguments: " +
                       quoted_list(positional_only_by_keyword));
      return false;
    }
  }

  std::vector<const char*> missing;
  for (std::size_t i = 0; i < sig.max_positional && i < nparams; ++i) {
    if (sig.params[i].required && out[i] == nullptr) missing.push_back(sig.params[i].name);
  }
  const char* kind = "positional";
  if (missing.empty()) {
    kind = "keyword";
    for (std::size_t i = sig.max_positional; i < nparams; ++i) {
      if (sig.params[i].required && out[i] == nullptr) missing.push_back(sig.params[i].name);
    }
  }
  if (!missing.empty()) {
    raise_type_error(std::string(sig.full_name) + " missing " + std::to_string(missing.size()) + " required " + kind +
                     (missing.size() == 1 ? " argument: " : " arguments: ") + quoted_list(missing));
    return false;
  }
  return true;
}

bool arg_str(PyObject* o, const char* param, std::string_view& out) {
  if (!PyUnicode_Check(o)) {
    raise_not_instance(o, "str", param);
    return false;
  }
  Py_ssize_t n = 0;
  const char* s = PyUnicode_AsUTF8AndSize(o, &n);
  if (s == nullptr) {
    add_param_note(param);
    return false;
  }
  out = std::string_view(s, static_cast<std::size_t>(n));
  return true;
}

bool arg_bool(PyObject* o, const char* param, bool& out) {
  if (!PyBool_Check(o)) {
    raise_not_instance(o, "bool", param);
    return false;
  }
  out = o == Py_True;
  return true;
}

bool arg_flag(PyObject* o, const char* param, bool& out) {
  if (PyBool_Check(o)) {
    out = o == Py_True;
    return true;
  }
  PyTypeObject* tp = Py_TYPE(o);
  Ref mod = Ref::steal(PyObject_GetAttrString(reinterpret_cast<PyObject*>(tp), "__module__"));
  PyErr_Clear();
  if (mod && PyUnicode_Check(mod.get()) && PyUnicode_CompareWithASCIIString(mod.get(), "numpy") == 0 &&
      (std::string_view(tp->tp_name) == "numpy.bool_" || std::string_view(tp->tp_name) == "numpy.bool")) {
    const int t = PyObject_IsTrue(o);
    if (t < 0) {
      add_param_note(param);
      return false;
    }
    out = t == 1;
    return true;
  }
  return arg_bool(o, param, out);
}

bool arg_i64(PyObject* o, const char* param, std::int64_t& out) {
  long long v = PyLong_AsLongLong(o);
  if (v == -1 && PyErr_Occurred()) {
    add_param_note(param);
    return false;
  }
  out = v;
  return true;
}

bool arg_u64(PyObject* o, const char* param, std::uint64_t& out) {
  if (!PyLong_Check(o)) {
    // Let the interpreter name the failure (TypeError for a non-integer).
    Ref idx = Ref::steal(PyNumber_Index(o));
    if (!idx) {
      add_param_note(param);
      return false;
    }
    return arg_u64(idx.get(), param, out);
  }
  unsigned long long v = PyLong_AsUnsignedLongLong(o);
  if (v == static_cast<unsigned long long>(-1) && PyErr_Occurred()) {
    add_param_note(param);
    return false;
  }
  out = v;
  return true;
}

namespace {

// The 32-bit readers take the index as a long long first, so a value out of
// the target's range is an OverflowError rather than a silent truncation.
template <typename Int>
bool arg_narrow_int(PyObject* o, const char* param, Int& out) {
  Ref index = Ref::steal(PyNumber_Index(o));
  if (!index) {
    add_param_note(param);
    return false;
  }
  const long long v = PyLong_AsLongLong(index.get());
  if (v == -1 && PyErr_Occurred()) {
    add_param_note(param);
    return false;
  }
  if (v < static_cast<long long>(std::numeric_limits<Int>::min()) ||
      v > static_cast<long long>(std::numeric_limits<Int>::max())) {
    raise(PyExc_OverflowError, "out of range integral type conversion attempted");
    add_param_note(param);
    return false;
  }
  out = static_cast<Int>(v);
  return true;
}

}  // namespace

bool arg_u32(PyObject* o, const char* param, std::uint32_t& out) { return arg_narrow_int(o, param, out); }

bool arg_u16(PyObject* o, const char* param, std::uint16_t& out) { return arg_narrow_int(o, param, out); }

bool arg_i32(PyObject* o, const char* param, std::int32_t& out) { return arg_narrow_int(o, param, out); }

bool arg_f64(PyObject* o, const char* param, double& out) {
  double v = PyFloat_AsDouble(o);
  if (v == -1.0 && PyErr_Occurred()) {
    add_param_note(param);
    return false;
  }
  out = v;
  return true;
}

bool arg_dict(PyObject* o, const char* param) {
  if (PyDict_Check(o)) return true;
  raise_not_instance(o, "dict", param);
  return false;
}

bool arg_list(PyObject* o, const char* param) {
  if (PyList_Check(o)) return true;
  raise_not_instance(o, "list", param);
  return false;
}

bool arg_sequence(PyObject* o, const char* param) {
  if (PyUnicode_Check(o)) {
    raise(PyExc_TypeError, "a str is not accepted as a sequence of items");
  } else if (!PySequence_Check(o)) {
    raise(PyExc_TypeError, "'" + type_qualname(o) + "' object is not a sequence");
  } else {
    return true;
  }
  add_param_note(param);
  return false;
}

PyObject* str(std::string_view s) noexcept {
  return PyUnicode_FromStringAndSize(s.data(), static_cast<Py_ssize_t>(s.size()));
}

// ---------------------------------------------------------------------------
// Types

PyTypeObject* create_type(const ClassSpec& spec, std::size_t basicsize, destructor dealloc) {
  std::vector<PyType_Slot> slots;
  slots.push_back({Py_tp_dealloc, reinterpret_cast<void*>(dealloc)});
  if (spec.doc != nullptr) slots.push_back({Py_tp_doc, const_cast<char*>(spec.doc)});
  if (spec.methods != nullptr) slots.push_back({Py_tp_methods, spec.methods});
  if (spec.getsets != nullptr) slots.push_back({Py_tp_getset, spec.getsets});
  bool has_new = false;
  bool subclassable = false;
  for (PyType_Slot* s = spec.slots; s != nullptr && s->slot != 0; ++s) {
    if (s->slot == kSubclassableSlot) {
      subclassable = true;
      continue;
    }
    has_new = has_new || s->slot == Py_tp_new;
    slots.push_back(*s);
  }
  slots.push_back({0, nullptr});

  unsigned int flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_IMMUTABLETYPE;
  if (!has_new) flags |= Py_TPFLAGS_DISALLOW_INSTANTIATION;
  if (subclassable) flags |= Py_TPFLAGS_BASETYPE;
  PyType_Spec type_spec{spec.name, static_cast<int>(basicsize), 0, flags, slots.data()};
  PyObject* tp = PyType_FromSpec(&type_spec);
  if (tp == nullptr) {
    const char* dot = std::strrchr(spec.name, '.');
    raise_from_pending(PyExc_RuntimeError,
                       std::string("An error occurred while initializing class ") + (dot ? dot + 1 : spec.name));
    return nullptr;
  }
  return reinterpret_cast<PyTypeObject*>(tp);
}

// ---------------------------------------------------------------------------
// Module

bool add_to_module(PyObject* module, const char* name, PyObject* obj) {
  // A private name (a class only the module's own methods hand out) is
  // reachable but not exported: star imports and the package's re-exports
  // follow __all__.
  if (name[0] == '_') return PyObject_SetAttrString(module, name, obj) == 0;
  PyObject* dict = PyModule_GetDict(module);  // borrowed
  if (dict == nullptr) return false;
  Ref key = Ref::steal(PyUnicode_InternFromString("__all__"));
  if (!key) return false;
  PyObject* list = PyDict_GetItemWithError(dict, key.get());  // borrowed
  if (list == nullptr) {
    if (PyErr_Occurred()) return false;
    Ref fresh = Ref::steal(PyList_New(0));
    if (!fresh || PyDict_SetItem(dict, key.get(), fresh.get()) < 0) return false;
    list = fresh.get();  // the dict keeps it alive
  } else if (!PyList_Check(list)) {
    raise_not_instance(list, "list", nullptr);
    return false;
  }
  Ref pyname = Ref::steal(PyUnicode_FromString(name));
  if (!pyname) return false;
  if (PyList_Append(list, pyname.get()) < 0) {
    // Appending to a list fails only when memory runs out: an internal
    // fault that stops the import.
    PyErr_Clear();
    detail::raise_panic("could not append __name__ to __all__");
    return false;
  }
  return PyObject_SetAttr(module, pyname.get(), obj) == 0;
}

bool add_function(PyObject* module, PyMethodDef* def) {
  Ref modname = Ref::steal(PyModule_GetNameObject(module));
  if (!modname) return false;
  Ref fn = Ref::steal(PyCFunction_NewEx(def, nullptr, modname.get()));
  if (!fn) return false;
  return add_to_module(module, def->ml_name, fn.get());
}

}  // namespace quorvel::python::frame
