// EdgeCoordinationNode: named clusters of members in one process-wide
// registry (create_cluster, join, leave, elect_leader, get_leader,
// get_members, check_quorum). The leader is the byte-wise smallest member;
// the quorum is ceil(members x `quorum_fraction`), the fraction (a Float in
// the configuration, else 0.5) taken as given, NaN, negative and above 1
// included, and converted to a count with saturation. Clusters are never
// removed.
#pragma once

#include <cstdint>
#include <memory>

#include "core/node/node.hpp"

namespace quorvel::nodes::edge {

std::unique_ptr<core::NodeFactory> make_edge_coordination_factory();

// ceil(members * fraction) as a count: NaN and negative give 0, beyond the
// largest unsigned 64-bit value gives that value.
std::uint64_t quorum_size(std::uint64_t members, double fraction) noexcept;

}  // namespace quorvel::nodes::edge
