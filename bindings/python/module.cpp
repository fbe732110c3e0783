// The module _quorvel: its definition and the execution slot that fills it.
#include "a2a/register.hpp"
#include "align_serving/register.hpp"
#include "audit/register.hpp"
#include "core/register.hpp"
#include "core_types/register.hpp"
#include "delegate/register.hpp"
#include "dl_diagnostics/register.hpp"
#include "distill/register.hpp"
#include "durable/register.hpp"
#include "enterprise/register.hpp"
#include "eval_harness/register.hpp"
#include "events/register.hpp"
#include "frame/frame.hpp"
#include "governance/register.hpp"
#include "infra/register.hpp"
#include "l3/register.hpp"
#include "lock/register.hpp"
#include "mcp/register.hpp"
#include "metering/register.hpp"
#include "ml/register.hpp"
#include "nats/register.hpp"
#include "observability/register.hpp"
#include "ovex/audit_anchor_class.hpp"
#include "orchestration/register.hpp"
#include "plugin/register.hpp"
#include "ovex/register.hpp"
#include "rag_diagnostics/register.hpp"
#include "rag_provenance/register.hpp"
#include "rl/register.hpp"
#include "row_stream/register.hpp"
#include "runtime/register.hpp"
#include "scheduler/register.hpp"
#include "tamrix/register.hpp"
#include "task_queue/register.hpp"
#include "telemetry/register.hpp"
#include "trust_directory/register.hpp"
#include "virn/register.hpp"
#include "vorda/register.hpp"
#include "zantoria/register.hpp"

namespace quorvel::python {

namespace {

using Registration = bool (*)(PyObject*);

// The binding areas in their fixed order, which is the order of the module's
// __all__; each area's function is declared in its folder's register.hpp.
constexpr Registration kAreas[] = {
    &register_core_classes,
    &register_runtime_classes,
    &register_execution_context,
    &register_runtime_exceptions,
    &register_audit_log,
    &register_core_types,
    &register_event_bus,
    &register_metering,
    &register_nats_event_bus,
    &register_observability,
    &register_telemetry,
    &register_zantoria,
    &register_row_stream,
    &register_durability,
    &register_enterprise,
    &register_audit_anchor,
    &register_infra,
    &register_distributed_lock,
    &register_task_queue,
    &add_governance_functions,
    &register_tamrix,
    &register_vorda,
    &register_vorda_asgi,
    &register_vorda_extract,
    &register_rag_diagnostics,
    &register_rag_provenance,
    &register_distill,
    &register_eval_harness,
    &register_scheduler,
    &register_trust_directory,
    &register_virn,
    &register_delegate,
    &register_l3,
    &add_envelope_split_functions,
    &register_orchestration,
    &register_align_serving,
    &register_ml,
    &register_dl_diagnostics,
    &register_rl,
    &register_ovex,
    &register_a2a,
    &register_quorvel_mcp,
    &register_quorvel_mcp_client,
    &register_mcp_governance,
    &register_quorvel_mcp_oauth2,
    &register_plugin,
};

int exec_module(PyObject* module) {
  return frame::guarded<int>(-1, [&]() -> int {
    if (!PyModule_Check(module)) {
      frame::raise(PyExc_TypeError, "expected a module object");
      return -1;
    }
    // The first failure stops the import.
    for (Registration area : kAreas) {
      if (!area(module)) return -1;
    }
#ifdef QUORVEL_TEST_HOOKS
    return add_test_hooks(module) ? 0 : -1;
#else
    return 0;
#endif
  });
}

PyModuleDef_Slot kSlots[] = {
    {Py_mod_exec, reinterpret_cast<void*>(&exec_module)},
    {0, nullptr},
};

PyModuleDef kModule = {
    PyModuleDef_HEAD_INIT,
    "_quorvel",
    "Quorvel workflow engine Python binding.\n\nClasses:\n    `NodeRegistry`: Registry of available node types.\n"
    "    `WorkflowBuilder`: Builder for constructing workflow DAGs.\n    `Workflow`: Immutable, validated workflow DAG.\n"
    "    `Runtime`: Workflow execution engine.\n    `RuntimeConfig`: Configuration for the Runtime.",
    0,
    nullptr,
    kSlots,
    nullptr,
    nullptr,
    nullptr,
};

}  // namespace

}  // namespace quorvel::python

PyMODINIT_FUNC PyInit__quorvel(void) { return PyModuleDef_Init(&quorvel::python::kModule); }
