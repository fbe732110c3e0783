// EdgeMigrationNode: workload migrations in one process-wide registry
// (plan, start, advance, rollback, complete, status, list), each walking its
// strategy's fixed phase sequence and recording every state it enters.
// Migrations are never removed and their histories grow by one entry per
// successful start, advance, rollback or complete for the life of the
// process. Refused moves are ordinary results with `success` false.
#pragma once

#include <memory>

#include "core/node/node.hpp"

namespace quorvel::nodes::edge {

std::unique_ptr<core::NodeFactory> make_edge_migration_factory();

}  // namespace quorvel::nodes::edge
