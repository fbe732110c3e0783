#include "core/workflow/workflow_hash.hpp"

#include <string>

#include "common/hash.hpp"
#include "core/workflow/workflow.hpp"
#include "core/workflow/workflow_definition.hpp"

namespace quorvel::core {

std::string compute_workflow_hash(const WorkflowDefinition& definition) {
  // The text and a 0xFF terminator, so that no text hashes like one of its
  // prefixes followed by more input.
  std::string bytes = definition.to_json();
  bytes.push_back(static_cast<char>(0xFF));
  return common::hex16(common::siphash13(0, 0, bytes));
}

std::string compute_workflow_hash(const Workflow& workflow) { return workflow.workflow_hash(); }

}  // namespace quorvel::core
