/*
 * Gives each Python thread its own choice of compute device. A thread-local pin holds the request
 * in force, and the device function resolves either its argument or that pin into a dict. Entering
 * a use_device object swaps its request into the pin and stores the old pin in the object's list
 * under a number unique to the thread; leaving looks that number up and puts the old pin back.
 * Requests are parsed when given but resolved only when a dict is asked for, so an unavailable
 * backend shows up in the dict.
 */
#include "ml/device_selection.hpp"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "frame/binding_helpers.hpp"
#include "frame/debug_render.hpp"
#include "frame/method_call.hpp"

namespace quorvel::python::ml {

namespace engine = quorvel::ml::engine;
using engine::DeviceRequest;

namespace {

// Empty means no pin. Each thread sees only its own copy, so device() and the swaps on entry and
// exit touch it without a lock; the saved pins need one because threads can share a use_device
// object.
thread_local std::optional<DeviceRequest> t_pin;

// A number no other thread of the process has had, unlike std::thread::id,
// which a new thread may take over from an ended one.
std::uint64_t thread_token() {
  static std::atomic<std::uint64_t> next{1};
  // Runs once per thread, at that thread's first call: the first thread to ask gets 1, the next 2.
  // Relaxed order is enough because only the uniqueness of the number matters.
  thread_local const std::uint64_t token = next.fetch_add(1, std::memory_order_relaxed);
  return token;
}

PyObject* device_dict(const engine::DeviceReport& r) {
  frame::Ref d = frame::Ref::steal(PyDict_New());
  if (!d) return nullptr;
  // Takes over the new reference in value, and the dict adds its own. A null value means its
  // constructor failed, so the && stops before the dict is touched and the Python error stays set.
  auto put = [&](const char* key, PyObject* value) {
    frame::Ref v = frame::Ref::steal(value);
    return v && PyDict_SetItemString(d.get(), key, v.get()) == 0;
  };
  // Insertion order is the order Python shows the keys in, and the || chain stops at the first
  // failure.
  if (!put("backend", frame::str(engine::backend_name(r.backend))) || !put("accelerator", frame::str(r.accelerator)) ||
      !put("device_string", frame::str(r.device_string)) ||
      !put("device_count", PyLong_FromUnsignedLong(r.device_count)) || !put("available", frame::boolean(r.available)) ||
      !put("diagnostic_source", frame::str(r.diagnostic_source))) {
    return nullptr;
  }
  return d.release();
}

// The str argument parsed as a device; ValueError when it names none.
bool parse_device(PyObject* o, const char* param, DeviceRequest& out) {
  std::string_view text;
  if (!frame::arg_str(o, param, text)) return false;
  auto parsed = engine::parse_device_string(text);
  if (!parsed) {
    std::string message = "invalid device string ";
    frame::append_debug_quoted(message, text);
    frame::raise(PyExc_ValueError, message + ": " + parsed.error().to_string());
    return false;
  }
  // Written only on success, so a caller's request keeps its old value when parsing fails.
  out = *parsed;
  return true;
}

// The saved pins' lock; device selection shows a poisoned one as "lock poisoned".
StateLock lock_saved(UseDeviceState& state) {
  // An empty lock returned from here means a Python error is set. Only the poisoned case has its
  // error replaced; another failure keeps the one lock_state_or_raise set. The caller holds the
  // mutex for as long as it keeps the returned lock.
  StateLock held = lock_state_or_raise(state.mutex);
  if (!held && state.mutex.poisoned()) {
    PyErr_Clear();
    frame::raise(PyExc_RuntimeError, "lock poisoned");
  }
  return held;
}

constexpr frame::Param kDeviceParams[] = {{"prefer", false}};
constexpr frame::Signature kDeviceSig{"device()", kDeviceParams, 1};

PyObject* device(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<1> a;
  if (!a.parse(kDeviceSig, args, nargs, kwnames)) return nullptr;
  if (frame::given(a[0])) {
    DeviceRequest request;
    if (!parse_device(a[0], a.name(0), request)) return nullptr;
    return device_dict(engine::resolve_device(request));
  }
  // The pin stores the request and not its result, so each call resolves it afresh.
  if (!t_pin) return device_dict(engine::DeviceReport::cpu("no override; default ladder"));
  return device_dict(engine::resolve_device(*t_pin));
}

// device_function walks this table with a range-for and compares every ml_name, so it has no
// terminating row; a row with a null name would break that comparison.
PyMethodDef kFunctions[] = {
    frame::function<&device>("device", kDeviceSig,
                             "The compute device the ML engine uses on this thread, as a dict.\n\n"
                             "With `prefer` (a device string such as \"cuda:0\", \"mps\", \"cpu\" or \"rocm:1\") it "
                             "resolves that request, ignoring any pin; otherwise it reports the device a "
                             "`use_device` block pinned for this thread, or the default CPU."),
};

constexpr frame::Param kNewParams[] = {{"name"}};
constexpr frame::Signature kNewSig{"use_device.__new__()", kNewParams, 1};

// Parses the name without resolving it or touching the pin. A malformed name therefore fails here,
// before any block is entered, while a well-formed name of an absent device is accepted.
PyObject* use_device_new(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<1> a;
  if (!a.parse(kNewSig, args, nargs, kwnames)) return nullptr;
  DeviceRequest request;
  if (!parse_device(a[0], a.name(0), request)) return nullptr;
  return PyUseDevice::create_in(type, {request, std::make_unique<UseDeviceState>()});
}

constexpr frame::Signature kEnterSig{"use_device.__enter__()", {}, 0};

PyObject* use_device_enter(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyUseDevice> call;
  if (!call.begin(kEnterSig, self, args, nargs, kwnames)) return nullptr;
  auto& value = call.value();
  // With no pin, entering "cuda:0" leaves previous empty and the pin at cuda:0; entering a second
  // object for "mps" inside it saves cuda:0 there, so the exits step back through cuda:0 to no
  // pin.
  std::optional<DeviceRequest> previous = std::exchange(t_pin, value.request);
  {
    StateLock held = lock_saved(*value.saved);
    if (!held) return nullptr;
    auto& saved = value.saved->by_thread;
    const std::uint64_t me = thread_token();
    auto it = std::find_if(saved.begin(), saved.end(), [&](const auto& e) { return e.first == me; });
    if (it != saved.end()) {
      // Overwriting keeps at most one row per thread, which lets the exit stop at the first match.
      it->second = previous;
    } else {
      saved.emplace_back(me, previous);
    }
  }
  return device_dict(engine::resolve_device(value.request));
}

constexpr frame::Param kExitParams[] = {{"_exc_type", false}, {"_exc_value", false}, {"_traceback", false}};
constexpr frame::Signature kExitSig{"use_device.__exit__()", kExitParams, 3};

PyObject* use_device_exit(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyUseDevice, 3> call;
  if (!call.begin(kExitSig, self, args, nargs, kwnames)) return nullptr;
  // Only the exception type is checked; the value and the traceback are accepted unread.
  if (frame::given(call[0]) && !PyType_Check(call[0])) {
    frame::raise_not_instance(call[0], "type", call.name(0));
    return nullptr;
  }
  StateLock held = lock_saved(*call.value().saved);
  if (!held) return nullptr;
  auto& saved = call.value().saved->by_thread;
  const std::uint64_t me = thread_token();
  auto it = std::find_if(saved.begin(), saved.end(), [&](const auto& e) { return e.first == me; });
  // Without a row for this thread the pin stays as it is. The row is removed once used, so another
  // exit without a new entry changes nothing.
  if (it != saved.end()) {
    t_pin = it->second;
    *it = std::move(saved.back());
    // The last row has been moved into the freed place, so removal shifts nothing; row order
    // carries no meaning because lookups go by token.
    saved.pop_back();
  }
  Py_RETURN_FALSE;
}

PyMethodDef kMethods[] = {
    frame::method<&use_device_enter>("__enter__", kEnterSig, "Pins this thread to the device; returns its resolved dict."),
    frame::method<&use_device_exit>("__exit__", kExitSig,
                         "Gives this thread back the pin it had on entry; returns False, so an exception "
                         "raised in the block goes on."),
    frame::end_of_methods(),
};

PyType_Slot kSlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(&frame::new_trampoline<&use_device_new>)},
    {0, nullptr},
};

}  // namespace

frame::ClassSpec UseDeviceClass::spec() {
  return {"quorvel.ml.use_device",
          frame::class_doc("use_device", kNewSig,
                           "Context manager that pins the active compute device of the current thread for a "
                           "`with` block.\n\nEntering returns the resolved device dict, which reports CPU and the "
                           "fallback diagnostic when the requested backend is unavailable. Device strings look "
                           "like \"cuda:0\", \"mps\", \"cpu\" or \"rocm:1\"."),
          kMethods, nullptr, kSlots};
}

// The pointer leads into a static table, as CPython requires: a function object keeps the address
// of its PyMethodDef and does not copy it.
PyMethodDef* device_function(std::string_view name) {
  for (PyMethodDef& def : kFunctions) {
    if (name == def.ml_name) return &def;
  }
  return nullptr;
}

}  // namespace quorvel::python::ml
