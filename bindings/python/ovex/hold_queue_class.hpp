// OvexHoldQueue: the Python face of the trust protocol's queue of actions
// held for a human decision (ovex/holds/hold_queue.hpp).
//
//   OvexHoldQueue()   a new, empty queue of its own; pending_count(),
//                     pending_holds() (dicts "hold_id", "agent_id", "reason",
//                     "created_at" in RFC 3339 with "+00:00"), repr
//                     "OvexHoldQueue(pending=<n>)"
//
// Python has no operation that places a hold, and no other object shares
// the queue, so a queue made from Python stays empty; the views show what
// the core queue holds (C++ callers submit to the shared queue directly).
// Both views run on the shared process runtime "OVEX" with the interpreter
// lock released, the queue kept alive for the call; pending_holds lists in
// the core's order (by hold id), which callers should not rely on.
//
// Needs the interpreter lock; false/nullptr means a Python exception is set.
#pragma once

#include <Python.h>

#include <memory>

#include "frame/frame.hpp"
#include "ovex/holds/hold_queue.hpp"

namespace quorvel::python {

struct OvexHoldQueueClass {
  using Value = std::shared_ptr<ovex::holds::HoldQueue>;
  static constexpr const char* kName = "OvexHoldQueue";
  static frame::ClassSpec spec();
};
using PyOvexHoldQueue = frame::Class<OvexHoldQueueClass>;

bool add_hold_queue_class(PyObject* module);  // OvexHoldQueue

}  // namespace quorvel::python
