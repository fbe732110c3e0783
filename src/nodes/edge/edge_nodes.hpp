// The edge family's registration: its thirteen types in their fixed order,
// category "edge".
//
// Deliberate across the family: machines, clusters, migrations and
// data entries are never removed and their histories grow for the life of
// the process; refusals (undeclared target, forbidden move, empty-cluster
// election, a step out of place, deleting a missing key) are results with
// success false, not errors; the HTTP types keep the client's 30-second
// default limit rather than waiting without one.
#pragma once

#include "core/node/node_registry.hpp"

namespace quorvel::nodes::edge {

void register_edge_nodes(core::NodeRegistry& registry);

}  // namespace quorvel::nodes::edge
