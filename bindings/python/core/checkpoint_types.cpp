// CheckpointPolicy and WorkflowCheckpoint: validated, immutable values.
#include <string>

#include "common/quote.hpp"
#include "convert/convert.hpp"
#include "core/checkpoint_classes.hpp"
#include "frame/class_helpers.hpp"
#include "frame/method_call.hpp"

namespace quorvel::python {

namespace {

using frame::read_shared;
using frame::Ref;

constexpr frame::Param kPolicyParams[] = {{"kind"}};
constexpr frame::Signature kPolicySig{"CheckpointPolicy.__new__()", kPolicyParams, 1};

PyObject* policy_new(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<1> a;
  if (!a.parse(kPolicySig, args, nargs, kwnames)) return nullptr;
  std::string_view text;
  if (!frame::arg_str(a[0], a.name(0), text)) return nullptr;
  auto kind = core::parse_checkpoint_policy(text);
  if (!kind) {
    frame::raise(PyExc_ValueError,
                 "checkpoint policy must be 'never', 'per_level', or 'per_node', got " + common::quoted(text));
    return nullptr;
  }
  return PyCheckpointPolicy::create_in(type, *kind);
}

PyObject* policy_kind(PyObject* self) {
  frame::SharedBorrow b;
  if (!b.take(PyCheckpointPolicy::of(self)->borrow)) return nullptr;
  return frame::str(core::to_string(PyCheckpointPolicy::of(self)->value));
}

PyObject* policy_repr(PyObject* self) {
  frame::SharedBorrow b;
  if (!b.take(PyCheckpointPolicy::of(self)->borrow)) return nullptr;
  return frame::str("CheckpointPolicy(" + common::quoted(core::to_string(PyCheckpointPolicy::of(self)->value)) + ")");
}

PyGetSetDef kPolicyGetSets[] = {
    frame::getter<&policy_kind>("kind", "The policy kind as a string."),
    frame::end_of_getsets(),
};

PyType_Slot kPolicySlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(&frame::new_trampoline<&policy_new>)},
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&policy_repr>)},
    {Py_tp_str, reinterpret_cast<void*>(&frame::unary_trampoline<&policy_kind>)},
    {Py_tp_richcompare, reinterpret_cast<void*>(&frame::value_richcompare<PyCheckpointPolicy>)},
    {Py_tp_hash, reinterpret_cast<void*>(&PyObject_HashNotImplemented)},
    {0, nullptr},
};

constexpr frame::Param kCheckpointParams[] = {{"run_id"}, {"workflow_hash"}};
constexpr frame::Signature kCheckpointSig{"WorkflowCheckpoint.__new__()", kCheckpointParams, 2};

PyObject* checkpoint_new(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<2> a;
  if (!a.parse(kCheckpointSig, args, nargs, kwnames)) return nullptr;
  std::string_view run_id, hash;
  if (!frame::arg_str(a[0], a.name(0), run_id) || !frame::arg_str(a[1], a.name(1), hash)) return nullptr;
  return PyWorkflowCheckpoint::create_in(type, core::WorkflowCheckpoint::create(std::string(run_id), std::string(hash)));
}

PyObject* cp_id(PyObject* self) {
  return read_shared<PyWorkflowCheckpoint>(
      self, [](const core::WorkflowCheckpoint& c) { return frame::str(c.checkpoint_id); });
}
PyObject* cp_run_id(PyObject* self) {
  return read_shared<PyWorkflowCheckpoint>(self,
                                           [](const core::WorkflowCheckpoint& c) { return frame::str(c.run_id); });
}
PyObject* cp_hash(PyObject* self) {
  return read_shared<PyWorkflowCheckpoint>(
      self, [](const core::WorkflowCheckpoint& c) { return frame::str(c.workflow_hash); });
}
PyObject* cp_level(PyObject* self) {
  return read_shared<PyWorkflowCheckpoint>(
      self, [](const core::WorkflowCheckpoint& c) { return PyLong_FromUnsignedLongLong(c.current_level); });
}
PyObject* cp_version(PyObject* self) {
  return read_shared<PyWorkflowCheckpoint>(
      self, [](const core::WorkflowCheckpoint& c) { return PyLong_FromUnsignedLong(c.version); });
}
PyObject* cp_created(PyObject* self) {
  return read_shared<PyWorkflowCheckpoint>(self,
                                           [](const core::WorkflowCheckpoint& c) { return frame::str(c.created_at); });
}
PyObject* cp_pending(PyObject* self) {
  return read_shared<PyWorkflowCheckpoint>(self, [](const core::WorkflowCheckpoint& c) {
    return frame::list_of(c.pending_node_ids, [](const std::string& id) { return frame::str(id); });
  });
}
PyObject* cp_completed(PyObject* self) {
  return read_shared<PyWorkflowCheckpoint>(self, [](const core::WorkflowCheckpoint& c) -> PyObject* {
    Ref dict = Ref::steal(PyDict_New());
    if (!dict) return nullptr;
    for (const auto& [node, outputs] : c.completed_nodes) {
      Ref v = Ref::steal(value_map_to_py_dict(outputs));
      if (!v || PyDict_SetItemString(dict.get(), node.c_str(), v.get()) < 0) return nullptr;
    }
    return dict.release();
  });
}

PyObject* checkpoint_repr(PyObject* self) {
  return read_shared<PyWorkflowCheckpoint>(self, [](const core::WorkflowCheckpoint& c) {
    return frame::str("WorkflowCheckpoint(run_id=" + common::quoted(c.run_id) +
                      ", level=" + std::to_string(c.current_level) +
                      ", completed=" + std::to_string(c.completed_nodes.size()) +
                      ", pending=" + std::to_string(c.pending_node_ids.size()) + ")");
  });
}

PyGetSetDef kCheckpointGetSets[] = {
    frame::getter<&cp_id>("checkpoint_id", "The checkpoint ID (UUID)."),
    frame::getter<&cp_run_id>("run_id", "The workflow run ID."),
    frame::getter<&cp_hash>("workflow_hash", "The workflow definition hash."),
    frame::getter<&cp_level>("current_level", "The current execution level."),
    frame::getter<&cp_version>("version", "The schema version."),
    frame::getter<&cp_created>("created_at", "ISO 8601 timestamp of when the checkpoint was created."),
    frame::getter<&cp_pending>("pending_node_ids", "Node IDs that are still pending."),
    frame::getter<&cp_completed>("completed_nodes", "Completed node outputs as a dict of dicts."),
    frame::end_of_getsets(),
};

PyType_Slot kCheckpointSlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(&frame::new_trampoline<&checkpoint_new>)},
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&checkpoint_repr>)},
    {0, nullptr},
};

}  // namespace

frame::ClassSpec CheckpointPolicyClass::spec() {
  return {"builtins.CheckpointPolicy",
          frame::class_doc("CheckpointPolicy", kPolicySig,
                           "Controls when the runtime persists workflow checkpoints.\n\nVariants: \"never\" (default), "
                           "\"per_level\", \"per_node\".\n\nExample:\n\n```python\npolicy = "
                           "CheckpointPolicy(\"per_level\")\nassert policy.kind == \"per_level\"\n```"),
          nullptr, kPolicyGetSets, kPolicySlots};
}

frame::ClassSpec WorkflowCheckpointClass::spec() {
  return {
      "builtins.WorkflowCheckpoint",
      frame::class_doc(
          "WorkflowCheckpoint", kCheckpointSig,
          "Captured state of a workflow execution at a point in time.\n\nContains enough information to resume "
          "execution from the exact point\nwhere the checkpoint was taken.\n\nArgs:\n    run_id: The workflow run "
          "ID.\n    workflow_hash: Hash of the workflow definition.\n\nExample:\n\n```python\ncp = "
          "WorkflowCheckpoint(\"run-001\", \"abc123\")\nassert cp.run_id == \"run-001\"\nassert cp.version == 1\n```"),
      nullptr, kCheckpointGetSets, kCheckpointSlots};
}

bool add_checkpoint_classes(PyObject* module) {
  return frame::add_class<CheckpointPolicyClass>(module) && frame::add_class<WorkflowCheckpointClass>(module);
}

}  // namespace quorvel::python
