// One registration function per binding area, called by module.cpp in this
// order. Each adds its classes, exception classes and functions to the module
// through the frame, in the area's own fixed order, and returns false with
// the Python error set at the first failure (adding nothing more).
#pragma once

#include <Python.h>

namespace quorvel::python {

// Runtime, RuntimeConfig and ExecuteOpts.
bool register_runtime_classes(PyObject* module);

bool register_audit_log(PyObject* module);
bool register_core_types(PyObject* module);
bool register_event_bus(PyObject* module);
bool register_metering(PyObject* module);
bool register_nats_event_bus(PyObject* module);
bool register_observability(PyObject* module);
bool register_telemetry(PyObject* module);
bool register_zantoria(PyObject* module);
bool register_row_stream(PyObject* module);
bool register_durability(PyObject* module);
bool register_enterprise(PyObject* module);
bool register_audit_anchor(PyObject* module);
bool register_infra(PyObject* module);
bool register_distributed_lock(PyObject* module);
bool register_task_queue(PyObject* module);
// is_governance_required, set_governance_required, clear_governance_required_override.
bool add_governance_functions(PyObject* module);
bool register_tamrix(PyObject* module);
bool register_vorda(PyObject* module);
bool register_vorda_asgi(PyObject* module);
bool register_vorda_extract(PyObject* module);
bool register_rag_diagnostics(PyObject* module);
bool register_rag_provenance(PyObject* module);
bool register_distill(PyObject* module);
bool register_eval_harness(PyObject* module);
bool register_scheduler(PyObject* module);
bool register_trust_directory(PyObject* module);
bool register_virn(PyObject* module);
bool register_delegate(PyObject* module);
bool register_l3(PyObject* module);
// split_envelope, validate_split.
bool add_envelope_split_functions(PyObject* module);
bool register_orchestration(PyObject* module);
bool register_align_serving(PyObject* module);
bool register_ml(PyObject* module);
bool register_dl_diagnostics(PyObject* module);
bool register_rl(PyObject* module);
bool register_ovex(PyObject* module);
bool register_a2a(PyObject* module);
bool register_quorvel_mcp(PyObject* module);
bool register_quorvel_mcp_client(PyObject* module);
bool register_mcp_governance(PyObject* module);
bool register_quorvel_mcp_oauth2(PyObject* module);
bool register_plugin(PyObject* module);

}  // namespace quorvel::python
