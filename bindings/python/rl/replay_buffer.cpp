// ReplayBuffer: the last `capacity` transitions, sampled uniformly with
// replacement from its own seeded generator.
#include "frame/method_call.hpp"
#include "rl/rl_classes.hpp"
#include "rl/rl_convert.hpp"

namespace quorvel::python::rl {
namespace {

using quorvel::rl::RlRng;

// An omitted seed and an explicit None end alike: arg_optional_u64 accepts both and leaves the
// optional empty, which makes the generator start from entropy.
constexpr frame::Param kNewParams[] = {{"capacity"}, {"seed", false, "None"}};
constexpr frame::Signature kNewSig{"ReplayBuffer.__new__()", kNewParams, 2};

// Checks every argument and readies the generator before create_in runs, so a failure returns with
// the Python error set and no buffer made.
PyObject* buffer_new(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<2> a;
  if (!a.parse(kNewSig, args, nargs, kwnames)) return nullptr;
  std::uint64_t capacity = 0;
  std::optional<std::uint64_t> seed;
  if (!frame::arg_u64(a[0], a.name(0), capacity) || !arg_optional_u64(a[1], a.name(1), seed)) return nullptr;
  // Zero must be refused here because push evicts while size >= capacity; with 0 that test would
  // hold even for an empty deque and pop_front would run on nothing.
  if (capacity == 0) return rl_error_to_py(RlError::buffer("replay buffer capacity must be > 0"));
  // The deque grows with the pushes: reserving a caller's capacity up front
  // could ask for more memory than the buffer will ever hold.
  ReplayBufferData data{RlRng(0), {}, capacity};
  // RlRng(0) above only fills the field until this call replaces it with a 12-round generator,
  // keyed from the seed if one was given.
  if (!make_rng(seed, 12, data.rng)) return nullptr;
  return PyReplayBuffer::create_in(type, std::move(data));
}

constexpr frame::Param kPushParams[] = {{"transition"}};
constexpr frame::Signature kPushSig{"ReplayBuffer.push()", kPushParams, 1};
constexpr frame::Param kSampleParams[] = {{"batch_size"}};
constexpr frame::Signature kSampleSig{"ReplayBuffer.sample()", kSampleParams, 1};
constexpr frame::Signature kIsEmptySig{"ReplayBuffer.is_empty()", {}, 0};
constexpr frame::Signature kIsFullSig{"ReplayBuffer.is_full()", {}, 0};
constexpr frame::Signature kCapacitySig{"ReplayBuffer.capacity()", {}, 0};
constexpr frame::Signature kClearSig{"ReplayBuffer.clear()", {}, 0};

// Appends at the back and evicts from the front, so the deque stays in push order with the oldest
// transition first. With capacity 3 and 3 items held, one is popped, leaving 2, and the push
// brings it back to 3.
PyObject* buffer_push(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MutatingCall<PyReplayBuffer, 1> call;
  if (!call.begin(kPushSig, self, args, nargs, kwnames)) return nullptr;
  frame::SharedBorrow b;
  // The borrow in b covers the Transition, not the buffer, and has to last as long as t is read.
  auto* t = PyTransition::extract(call[0], call.name(0), b);
  if (t == nullptr) return nullptr;
  ReplayBufferData& buf = call.value();
  // Copied before anything is evicted, so a copy that throws leaves the stored transitions as they
  // were. Later changes to the buffer never reach the caller's Transition.
  TransitionData copy = t->value;
  while (buf.items.size() >= buf.capacity) buf.items.pop_front();
  buf.items.push_back(std::move(copy));
  return frame::none();
}

// Takes the buffer exclusively although no item changes, because each draw advances the generator
// stored beside the items.
PyObject* buffer_sample(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MutatingCall<PyReplayBuffer, 1> call;
  if (!call.begin(kSampleSig, self, args, nargs, kwnames)) return nullptr;
  std::uint64_t batch = 0;
  if (!frame::arg_u64(call[0], call.name(0), batch)) return nullptr;
  ReplayBufferData& buf = call.value();
  const std::uint64_t n = buf.items.size();
  // Draws are with replacement, yet a batch may not exceed the number held: with 3 items, 4 is
  // refused, while 3 is allowed and may return one transition twice. The check also keeps
  // below_u64 from being asked for an index into an empty buffer, since a batch of 0 skips the
  // loop and gives an empty list.
  if (batch > n) {
    return rl_error_to_py(RlError::buffer("requested batch_size=" + std::to_string(batch) + " but buffer only has " +
                                          std::to_string(n) + " transitions"));
  }
  frame::Ref list = frame::Ref::steal(PyList_New(static_cast<Py_ssize_t>(batch)));
  if (!list) return nullptr;
  for (std::uint64_t i = 0; i < batch; ++i) {
    PyObject* t = PyTransition::create(buf.items[buf.rng.below_u64(n)]);
    // Returning here drops the list with its remaining slots still null, which list deallocation
    // accepts. Draws already made are not undone, so the generator stays advanced.
    if (t == nullptr) return nullptr;
    // The macro takes over the reference to t, so it needs no release of its own.
    PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), t);
  }
  return list.release();
}

PyObject* buffer_is_empty(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyReplayBuffer> call;
  if (!call.begin(kIsEmptySig, self, args, nargs, kwnames)) return nullptr;
  return frame::boolean(call.value().items.empty());
}
PyObject* buffer_is_full(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyReplayBuffer> call;
  if (!call.begin(kIsFullSig, self, args, nargs, kwnames)) return nullptr;
  // Capacity is at least 1 after construction, so an empty buffer never reports full.
  return frame::boolean(call.value().items.size() >= call.value().capacity);
}
PyObject* buffer_capacity(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyReplayBuffer> call;
  if (!call.begin(kCapacitySig, self, args, nargs, kwnames)) return nullptr;
  return PyLong_FromUnsignedLongLong(call.value().capacity);
}
PyObject* buffer_clear(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MutatingCall<PyReplayBuffer> call;
  if (!call.begin(kClearSig, self, args, nargs, kwnames)) return nullptr;
  // Only the items go: capacity stays, and the generator continues from its current state instead
  // of starting again from the seed.
  call.value().items.clear();
  return frame::none();
}

// Slot functions get no call object to borrow for them, so this one and buffer_repr take the
// shared borrow themselves. For a length slot, -1 is the signal that an exception is set.
Py_ssize_t buffer_len(PyObject* self) {
  frame::SharedBorrow b;
  if (!b.take(PyReplayBuffer::of(self)->borrow)) return -1;
  return static_cast<Py_ssize_t>(PyReplayBuffer::of(self)->value.items.size());
}

PyObject* buffer_repr(PyObject* self) {
  frame::SharedBorrow b;
  if (!b.take(PyReplayBuffer::of(self)->borrow)) return nullptr;
  const auto& buf = PyReplayBuffer::of(self)->value;
  return frame::str("ReplayBuffer(len=" + std::to_string(buf.items.size()) +
                    ", capacity=" + std::to_string(buf.capacity) + ")");
}

PyMethodDef kMethods[] = {
    frame::method<&buffer_push>("push", kPushSig, ""),
    frame::method<&buffer_sample>("sample", kSampleSig, "Sample `batch_size` transitions uniformly at random."),
    frame::method<&buffer_is_empty>("is_empty", kIsEmptySig, ""),
    frame::method<&buffer_is_full>("is_full", kIsFullSig, ""),
    frame::method<&buffer_capacity>("capacity", kCapacitySig, ""),
    frame::method<&buffer_clear>("clear", kClearSig, ""),
    frame::end_of_methods(),
};
PyType_Slot kSlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(&frame::new_trampoline<&buffer_new>)},
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&buffer_repr>)},
    {Py_sq_length, reinterpret_cast<void*>(&frame::len_trampoline<&buffer_len>)},
    {0, nullptr},
};

}  // namespace

// kNewSig feeds the class text here and the parser in buffer_new, so the documented constructor
// and the accepted one stay in step.
frame::ClassSpec ReplayBufferClass::spec() {
  return {"builtins.ReplayBuffer",
          frame::class_doc("ReplayBuffer", kNewSig, "Fixed-capacity uniform-sample replay buffer."), kMethods, nullptr,
          kSlots};
}

}  // namespace quorvel::python::rl
