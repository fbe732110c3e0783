// EdgeStateMachineNode: named finite state machines in one process-wide
// registry (define, transition, get_state, reset, list). A machine defined
// by one node is seen by every node of the process; machines are never
// removed and a machine's history grows by one entry per successful
// transition for the life of the process. Undeclared targets and moves the
// rules forbid are ordinary results with `success` false.
#pragma once

#include <memory>

#include "core/node/node.hpp"

namespace quorvel::nodes::edge {

std::unique_ptr<core::NodeFactory> make_edge_state_machine_factory();

}  // namespace quorvel::nodes::edge
