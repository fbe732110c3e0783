// The Python class AgentInterrupt: a one-shot interrupt signal with
// snapshots into a UnifiedMemory, chained interrupts and a delayed firing
// (tamrix/dx/agent_interrupt.hpp).
//
//   AgentInterrupt(governance=None, role_address=None)   the pair checked
//       as every orchestration class checks it (ValueError).
//   request_interrupt()   fires on the calling thread with the interpreter
//       lock held: the snapshots (on a writer thread, waited for), then the
//       chained interrupts; once per firing, so a chain cycle ends.
//   clear(), chain(other), is_interrupted, repr
//       "AgentInterrupt(interrupted=true|false)".
//   checkpoint_on_interrupt(memory, data)   data's values converted now
//       (the first failure raised, nothing registered); written under
//       "_checkpoint.<key>" when the interrupt fires, at once when it has
//       fired already. With a governance pair the write is one memory_write
//       to "checkpoint" and a refusal writes nothing (logged).
//   request_graceful_shutdown(timeout_secs)   fires from a detached thread
//       after that many seconds; ValueError "timeout_secs must be a finite,
//       non-negative number of seconds, got <value>" for a negative, NaN or
//       infinite value, or one beyond 2^64 seconds.
//
// Thread safety: every member takes a shared borrow; the interrupt's own
// state is atomic and lock-guarded.
#pragma once

#include "tamrix/area_class.hpp"
#include "tamrix/dx/agent_interrupt.hpp"

namespace quorvel::python::tamrix_area {

QV_AREA_CLASS(AgentInterrupt, tamrix::dx::AgentInterrupt);

}  // namespace quorvel::python::tamrix_area
