// The hash that ties a run, and every checkpoint of it, to the one workflow
// definition it ran.
//
// Pure functions, safe to call from any thread.
#pragma once

#include <string>

namespace quorvel::core {

class Workflow;
struct WorkflowDefinition;

// The hash identifying a workflow definition: SipHash-1-3 (keys 0, 0) of the
// definition's JSON text followed by the byte 0xFF, as 16 lowercase
// hexadecimal digits. Node and connection order count.
std::string compute_workflow_hash(const WorkflowDefinition& definition);
// compute_workflow_hash of workflow.to_definition(), kept by the workflow.
std::string compute_workflow_hash(const Workflow& workflow);

}  // namespace quorvel::core
