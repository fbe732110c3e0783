/*
 * Exposes the interrupt to Python, with each method converting its arguments in full before making
 * one call on the AgentInterrupt held in the object. The constructor may attach a governance gate,
 * chain() and checkpoint_on_interrupt() register what a firing should do, and the two request
 * functions cause a firing, now or later. Even the methods that change the interrupt use
 * MethodCall and its shared borrow, which leaves synchronisation to the interrupt itself.
 */
#include "tamrix/dx/interrupt_class.hpp"

#include <chrono>
#include <cmath>
#include <string>
#include <utility>

#include "convert/convert.hpp"
#include "frame/class_helpers.hpp"
#include "frame/method_call.hpp"
#include "tamrix/dx/unified_memory_class.hpp"
#include "tamrix/governance_pair/governance_pair.hpp"

namespace quorvel::python::tamrix_area {
namespace {

using tamrix::dx::AgentInterrupt;

// The `false` marks a parameter that may be left out, so AgentInterrupt() is valid.
constexpr frame::Param kNewParams[] = {{"governance", false}, {"role_address", false}};
constexpr frame::Signature kNewSig{"AgentInterrupt.__new__()", kNewParams, 2};

// Works in two stages that can each fail with an exception set: the Python arguments become a
// pair, then the pair becomes an interceptor. Nothing is constructed until both have succeeded.
PyObject* interrupt_new(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<2> a;
  GovernancePairArgs pair;
  tamrix::executor::InterceptorHandle gate;
  if (!a.parse(kNewSig, args, nargs, kwnames) || !convert_governance_args(a[0], a[1], pair) ||
      !interceptor_from_pair(pair, gate)) {
    return nullptr;
  }
  // An empty gate is a normal outcome, not an error: it selects the default constructor, giving an
  // interrupt without governance.
  return PyAgentInterrupt::create_in(type, gate ? AgentInterrupt(std::move(gate)) : AgentInterrupt());
}

constexpr frame::Signature kRequestSig{"AgentInterrupt.request_interrupt()", {}, 0};
constexpr frame::Signature kClearSig{"AgentInterrupt.clear()", {}, 0};

PyObject* interrupt_request(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyAgentInterrupt> call;
  if (!call.begin(kRequestSig, self, args, nargs, kwnames)) return nullptr;
  call.value().request_interrupt();
  return frame::none();
}

PyObject* interrupt_clear(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyAgentInterrupt> call;
  if (!call.begin(kClearSig, self, args, nargs, kwnames)) return nullptr;
  call.value().clear();
  return frame::none();
}

constexpr frame::Param kChainParams[] = {{"other"}};
constexpr frame::Signature kChainSig{"AgentInterrupt.chain()", kChainParams, 1};

PyObject* interrupt_chain(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyAgentInterrupt, 1> call;
  // Declared at function level so that the borrow of the other object outlasts the use of
  // other->value below. As both borrows are shared, passing the same object as self and other
  // causes no borrow conflict.
  frame::SharedBorrow other_borrow;
  if (!call.begin(kChainSig, self, args, nargs, kwnames)) return nullptr;
  auto* other = PyAgentInterrupt::extract(call[0], call.name(0), other_borrow);
  if (other == nullptr) return nullptr;
  call.value().chain(other->value);
  return frame::none();
}

constexpr frame::Param kCheckpointParams[] = {{"memory"}, {"data"}};
constexpr frame::Signature kCheckpointSig{"AgentInterrupt.checkpoint_on_interrupt()", kCheckpointParams, 2};

// Collects every entry before registering anything, so a value that cannot be converted, even the
// last one, leaves the interrupt without a partial checkpoint.
PyObject* interrupt_checkpoint(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyAgentInterrupt, 2> call;
  if (!call.begin(kCheckpointSig, self, args, nargs, kwnames)) return nullptr;
  auto memory = unified_memory_arg(call[0], call.name(0));
  if (!memory || !frame::arg_dict(call[1], call.name(1))) return nullptr;
  tamrix::dx::CheckpointEntries entries;
  // This must follow the arg_dict check: PyDict_Size returns -1 for a non-dict, which the cast
  // would turn into an enormous reservation.
  entries.reserve(static_cast<std::size_t>(PyDict_Size(call[1])));
  PyObject* key = nullptr;
  PyObject* value = nullptr;
  Py_ssize_t pos = 0;
  // PyDict_Next lends its references, so key and value are not wrapped in a Ref or released. `pos`
  // is its private cursor: it starts at 0 and must not be altered in the loop.
  while (PyDict_Next(call[1], &pos, &key, &value)) {
    std::string k;
    core::Value v;
    // Keys have no parameter name of their own, so a bad key is reported under the name of the
    // dict argument, "data".
    if (!frame::arg_text(key, call.name(1), k) || !py_to_value(value, v)) return nullptr;
    entries.emplace_back(std::move(k), std::move(v));
  }
  call.value().checkpoint_on_interrupt(std::move(memory), std::move(entries));
  return frame::none();
}

constexpr frame::Param kShutdownParams[] = {{"timeout_secs"}};
constexpr frame::Signature kShutdownSig{"AgentInterrupt.request_graceful_shutdown()", kShutdownParams, 1};

// 2^64 seconds: the largest delay a 64-bit count of seconds holds.
constexpr double kMaxSeconds = 18446744073709551616.0;

// Turns seconds given as a float into a nanosecond delay. Out-of-range input is refused before any
// arithmetic, because converting a NaN or an oversized double to an integer is undefined
// behaviour.
PyObject* interrupt_shutdown(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyAgentInterrupt, 1> call;
  double seconds = 0;
  if (!call.begin(kShutdownSig, self, args, nargs, kwnames) || !frame::arg_f64(call[0], call.name(0), seconds)) {
    return nullptr;
  }
  // The isfinite test is needed for NaN, which compares false with everything and would pass the
  // other two tests. 0 is accepted and means no delay, while exactly 2^64 is refused.
  if (!std::isfinite(seconds) || seconds < 0 || seconds >= kMaxSeconds) {
    // Python's own repr formats the number, so an argument of -1 is shown as "-1.0" and a NaN as
    // "nan". `shown` points into `text`, which must therefore live until the message is built.
    frame::Ref as_float = frame::Ref::steal(PyFloat_FromDouble(seconds));
    frame::Ref text = as_float ? frame::Ref::steal(PyObject_Repr(as_float.get())) : frame::Ref();
    const char* shown = text ? PyUnicode_AsUTF8(text.get()) : nullptr;
    if (shown == nullptr) return nullptr;
    frame::raise(PyExc_ValueError,
                 std::string("timeout_secs must be a finite, non-negative number of seconds, got ") + shown);
    return nullptr;
  }
  // Past what nanoseconds count (about 292 years) the timer waits as long
  // as it can: it cannot be called off either way.
  using std::chrono::nanoseconds;
  const double ns = seconds * 1e9;
  // The limit 2^63 - 1 rounds up to 2^63 as a double, so >= catches every value the cast could not
  // hold. For example, 1.5 seconds gives 1500000000 ns, while 1e10 seconds gives 1e19 ns, above
  // about 9.22e18, and becomes the maximum. Fractions of a nanosecond are cut off.
  const nanoseconds delay = ns >= static_cast<double>(nanoseconds::max().count())
                                ? nanoseconds::max()
                                : nanoseconds(static_cast<nanoseconds::rep>(ns));
  call.value().request_graceful_shutdown(delay);
  return frame::none();
}

PyObject* interrupt_is_interrupted(PyObject* self) {
  return frame::read_shared<PyAgentInterrupt>(
      self, [](const AgentInterrupt& i) { return frame::boolean(i.is_interrupted()); });
}

// Shows the flag at the moment of the call, in lower case, unlike the True or False that Python
// prints for is_interrupted.
PyObject* interrupt_repr(PyObject* self) {
  return frame::read_shared<PyAgentInterrupt>(self, [](const AgentInterrupt& i) {
    return frame::str(i.is_interrupted() ? "AgentInterrupt(interrupted=true)" : "AgentInterrupt(interrupted=false)");
  });
}

PyMethodDef kMethods[] = {
    frame::method<&interrupt_request>("request_interrupt", kRequestSig, "Signal an interrupt."),
    frame::method<&interrupt_clear>("clear", kClearSig, "Clear the interrupt flag."),
    frame::method<&interrupt_chain>("chain", kChainSig,
                                    "Chain another interrupt: when this fires, the other also fires."),
    frame::method<&interrupt_checkpoint>(
        "checkpoint_on_interrupt", kCheckpointSig,
        "Configure an automatic snapshot of `data` into `memory` (keys \"_checkpoint.<key>\") when this fires."),
    frame::method<&interrupt_shutdown>("request_graceful_shutdown", kShutdownSig,
                                       "Request a graceful shutdown after the given number of seconds."),
    frame::end_of_methods(),
};

// The flag has no setter: it changes through request_interrupt, clear or a delayed firing, so
// assigning to it cannot skip the registered actions.
PyGetSetDef kGetSets[] = {
    frame::getter<&interrupt_is_interrupted>("is_interrupted", "Whether the interrupt has been signaled."),
    frame::end_of_getsets(),
};

PyType_Slot kSlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(&frame::new_trampoline<&interrupt_new>)},
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&interrupt_repr>)},
    {0, nullptr},
};

}  // namespace

// Passes kNewSig to the docstring builder, the same signature interrupt_new parses with, so a
// change to the constructor's parameters is made in one place.
frame::ClassSpec AgentInterruptClass::spec() {
  return {"quorvel._quorvel.AgentInterrupt",
          frame::class_doc("AgentInterrupt", kNewSig,
                           "A one-shot interrupt signal: actions and chained interrupts run once per firing.\n\n"
                           "Example:\n"
                           "    mem = UnifiedMemory.session()\n"
                           "    stop = AgentInterrupt()\n"
                           "    stop.checkpoint_on_interrupt(mem, {\"state\": \"active\", \"step\": \"3\"})\n"
                           "    stop.request_interrupt()\n"
                           "    mem.retrieve(\"_checkpoint.state\")   # \"active\"\n"
                           "    mem.retrieve(\"_checkpoint.step\")    # \"3\""),
          kMethods, kGetSets, kSlots};
}

}  // namespace quorvel::python::tamrix_area
