// OvexHoldQueue.
#include "ovex/hold_queue_class.hpp"

#include <array>
#include <cstddef>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "bridge/call.hpp"
#include "frame/class_helpers.hpp"
#include "frame/method_call.hpp"

namespace quorvel::python {
namespace {

using ovex::holds::HoldQueue;
using ovex::holds::PendingHold;

// A listing may sweep overdue holds (signing and auditing each), so it runs
// on the shared runtime rather than under the interpreter lock; the queue is
// held for the call, so Ctrl-C may leave it to finish by itself.
constexpr bridge::Policy kQueueCalls{bridge::on(ProcessRuntime::Ovex), bridge::Interrupted::leave};

constexpr frame::Signature kNewSig{"OvexHoldQueue.__new__()", {}, 0};
constexpr frame::Signature kCountSig{"OvexHoldQueue.pending_count()", {}, 0};
constexpr frame::Signature kHoldsSig{"OvexHoldQueue.pending_holds()", {}, 0};

// The bridge runs awaitables; the queue's operations are plain calls under
// its own locks.
boost::asio::awaitable<std::size_t> count(HoldQueue& q) { co_return q.pending_count(); }
boost::asio::awaitable<std::vector<PendingHold>> list(HoldQueue& q) { co_return q.pending_holds(); }

PyObject* queue_new(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<> a;
  if (!a.parse(kNewSig, args, nargs, kwnames)) return nullptr;
  return PyOvexHoldQueue::create_in(type, std::make_shared<HoldQueue>());
}

std::optional<std::size_t> pending(PyObject* self) {
  return bridge::call_on_held<PyOvexHoldQueue>(kQueueCalls, self, [](HoldQueue& q) { return count(q); });
}

PyObject* hold_dict(const PendingHold& hold) {
  static constexpr std::array<const char*, 4> kKeys = {"hold_id", "agent_id", "reason", "created_at"};
  frame::Ref values[4] = {
      frame::Ref::steal(frame::str(hold.hold_id)),
      frame::Ref::steal(frame::str(hold.agent_id)),
      frame::Ref::steal(frame::str(hold.reason)),
      frame::Ref::steal(frame::str(hold.created_at.to_rfc3339_offset())),
  };
  frame::Ref dict = frame::Ref::steal(PyDict_New());
  if (!dict) return nullptr;
  for (std::size_t i = 0; i < kKeys.size(); ++i) {
    if (!values[i] || PyDict_SetItemString(dict.get(), kKeys[i], values[i].get()) < 0) return nullptr;
  }
  return dict.release();
}

PyObject* queue_pending_count(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<> a;
  if (!a.parse(kCountSig, args, nargs, kwnames)) return nullptr;
  const auto n = pending(self);
  return n ? PyLong_FromSize_t(*n) : nullptr;
}

PyObject* queue_pending_holds(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<> a;
  if (!a.parse(kHoldsSig, args, nargs, kwnames)) return nullptr;
  auto holds = bridge::call_on_held<PyOvexHoldQueue>(kQueueCalls, self, [](HoldQueue& q) { return list(q); });
  if (!holds) return nullptr;
  return frame::list_of(*holds, [](const PendingHold& h) { return hold_dict(h); });
}

PyObject* queue_repr(PyObject* self) {
  const auto n = pending(self);
  return n ? frame::str("OvexHoldQueue(pending=" + std::to_string(*n) + ")") : nullptr;
}

PyMethodDef kQueueMethods[] = {
    frame::method<&queue_pending_count>(
        "pending_count", kCountSig,
        "Returns the number of pending holds.\n\nOverdue holds still count until the next pending_holds() "
        "disposes of them.\n\nRaises:\n    RuntimeError: the shared trust-protocol runtime cannot be acquired."),
    frame::method<&queue_pending_holds>(
        "pending_holds", kHoldsSig,
        "Returns the list of pending holds as dicts: hold_id, agent_id, reason, created_at (RFC 3339, "
        "\"+00:00\").\n\nOverdue holds are disposed of first. The order is not specified: sort by created_at "
        "when it matters."),
    frame::end_of_methods(),
};

PyType_Slot kQueueSlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(&frame::new_trampoline<&queue_new>)},
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&queue_repr>)},
    {0, nullptr},
};

}  // namespace

frame::ClassSpec OvexHoldQueueClass::spec() {
  return {"builtins.OvexHoldQueue",
          frame::class_doc("OvexHoldQueue", kNewSig,
                           "In-memory queue for pending human approvals.\n\nA queue made here starts empty and "
                           "nothing from Python adds to it; it shows what the trust protocol placed in it."),
          kQueueMethods, nullptr, kQueueSlots};
}

bool add_hold_queue_class(PyObject* module) { return frame::add_class<OvexHoldQueueClass>(module); }

}  // namespace quorvel::python
