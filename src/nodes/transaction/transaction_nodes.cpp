/*
 * Passes the factories of the family to the registry one by one; a further node type becomes
 * available through this function once its factory is added here.
 */
#include "nodes/transaction/transaction_nodes.hpp"

#include "nodes/support/library_factory.hpp"

namespace quorvel::nodes::transaction {

void register_transaction_nodes(core::NodeRegistry& registry) {
  register_step(registry, make_transaction_context_factory());
  register_step(registry, make_saga_step_factory());
  register_step(registry, make_saga_coordinator_factory());
  register_step(registry, make_two_phase_commit_factory());
  register_step(registry, make_distributed_transaction_manager_factory());
}

}  // namespace quorvel::nodes::transaction
