// The transaction family: five bookkeeping node types over the process-wide
// registers of registers.hpp. None contacts a database or a service.
//
//   TransactionContextNode            create / get / update / end contexts with deadlines
//   SagaStepNode                      execute / compensate one saga step
//   SagaCoordinatorNode               start / step_complete / step_failed / abort / get_status
//   TwoPhaseCommitCoordinatorNode     prepare / vote / decide / register_participant / get_status
//   DistributedTransactionManagerNode begin / enlist / status / list / rollback / commit
//
// Every node reads its inputs one way: a text only from a String, an
// integer only from an Integer, a list only from an Array; a value of
// another kind counts as absent (binding.hpp). Times are read from the
// execution context's clock.
//
// Kept as built: rollback succeeds after commit and overwrites it;
// "timed_out" is only computed by the manager's status, never stored, and
// list ignores deadlines; the two-phase prepare timeout is stored, never
// acted on (decide counts a missing vote as "timeout"); a saga step's
// timeout never fires, as its body never waits; the registers never shrink.
#pragma once

#include <cstdint>
#include <memory>

#include "core/node/node.hpp"
#include "core/node/node_registry.hpp"
#include "core/value/value.hpp"

namespace quorvel::nodes::transaction {

class SagaPersistence;

// Registers the five types, in the order TransactionContextNode,
// SagaStepNode, SagaCoordinatorNode, TwoPhaseCommitCoordinatorNode,
// DistributedTransactionManagerNode, category "transaction"; a refused
// (duplicate) name is dropped and the first registration stays.
void register_transaction_nodes(core::NodeRegistry& registry);

std::unique_ptr<core::NodeFactory> make_transaction_context_factory();
std::unique_ptr<core::NodeFactory> make_saga_step_factory();
std::unique_ptr<core::NodeFactory> make_saga_coordinator_factory();
std::unique_ptr<core::NodeFactory> make_two_phase_commit_factory();
std::unique_ptr<core::NodeFactory> make_distributed_transaction_manager_factory();

// A SagaStepNode with the configured default timeout (30 s when the key is
// absent or not an integer); never fails. The saga coordinator builds its
// compensation node with it.
std::shared_ptr<const core::Node> make_saga_step_node(const core::ValueMap& config);

// A SagaCoordinatorNode that copies each saga's state to `persistence`
// after every operation that may change it (null: none).
std::shared_ptr<const core::Node> make_saga_coordinator_node(std::shared_ptr<SagaPersistence> persistence = nullptr);

}  // namespace quorvel::nodes::transaction
