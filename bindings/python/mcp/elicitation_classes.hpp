// ElicitationSystem in Python: a server asking its client for input through
// the MCP core's elicitation (mcp/advanced/elicitation.hpp), the transport
// being a Python callable that gets each "elicitation/create" request as
// JSON text.
//
//   es = ElicitationSystem(send=lambda text: es.provide_input(json.loads(text)["id"], {"name": "Ada"}))
//   es.request_input("Your name?", schema={"type": "object", "required": ["name"]}, timeout_secs=5)
//
// The object is bound to the thread that made it (frame/thread_bound.hpp):
// from any other thread every method raises PanicException
// "PyElicitationSystem is unsendable, but sent to another thread".
//
// request_input runs on the calling thread's own loop (bridge::call with
// `here`), the interpreter lock released while it waits, so the send
// callback, and a provide_input, cancel_request or bind_transport from
// inside it, run on the creating thread; the other methods never wait. It
// returns the answer through json.loads, or raises:
//   ElicitationCancelledError        "elicitation cancelled (request_id=<id>): <reason>"
//   ElicitationSchemaValidationError "schema validation failed (request_id=<id>): <check>"
//   ElicitationTimeoutError          "elicitation timed out (request_id=<id>)"
//   ElicitationTransportReboundError "elicitation transport rebound; <n> pending request(s) failed"
//   RuntimeError                     the core error's text: "MCP transport error: no elicitation
//                                    transport bound", "MCP transport error: python send callback:
//                                    ValueError: x", ...
// `schema` and provide_input's `content` cross through json.dumps (its
// exceptions pass through; NaN is ValueError "not JSON-serializable: ...");
// a `timeout_secs` of zero, below zero or NaN waits zero, counted from when
// the callback returned.
//
// Needs the interpreter lock; false/nullptr means a Python exception is set.
#pragma once

#include <Python.h>

#include <memory>

#include "frame/frame.hpp"
#include "mcp/advanced/elicitation.hpp"

namespace quorvel::python::mcp_area {

struct ElicitationHandle {
  // Shared so that a request in flight keeps the system, whatever Python
  // drops meanwhile (the object itself, from inside its callback).
  std::shared_ptr<mcp::ElicitationSystem> system;
  frame::BoundThread thread;
};

struct ElicitationSystemClass {
  using Value = ElicitationHandle;
  static constexpr const char* kName = "ElicitationSystem";
  static constexpr const char* kBoundName = "PyElicitationSystem";
  static const frame::BoundThread& bound_thread(const Value& v) noexcept { return v.thread; }
  static frame::ClassSpec spec();
};
using PyElicitationSystem = frame::Class<ElicitationSystemClass>;

}  // namespace quorvel::python::mcp_area
