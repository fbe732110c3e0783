// The ML test hooks: write borrows of arrays held between calls, the way
// another native extension would hold them, so tests can see a borrowed
// array refused. Built only with the module's test hooks.
#include <cstdint>
#include <utility>
#include <list>

#include "frame/method_call.hpp"
#include "ml/array_borrows.hpp"
#include "ml/engine/experiment_tracker_class.hpp"
#include "ml/engine/ml_engine_class.hpp"
#include "ml/numpy_api.hpp"
#include "ml/register.hpp"

namespace quorvel::python {

namespace {

using ml::ArrayBorrow;

struct Held {
  frame::Ref array;
  ArrayBorrow borrow;
};

// Kept for the process and never destroyed: its references must not be
// dropped after the interpreter has gone.
std::list<Held>& held() {
  static auto* borrows = new std::list<Held>;
  return *borrows;
}

constexpr frame::Param kArrayParams[] = {{"array"}};
constexpr frame::Signature kTakeSig{"_ml_take_write_borrow()", kArrayParams, 1};
constexpr frame::Signature kDropSig{"_ml_drop_write_borrow()", kArrayParams, 1};

PyObject* take_write_borrow(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<1> a;
  if (!a.parse(kTakeSig, args, nargs, kwnames)) return nullptr;
  if (!ml::numpy_ready()) return nullptr;
  if (!PyArray_Check(a[0])) {
    frame::raise_not_instance(a[0], "ndarray", a.name(0));
    return nullptr;
  }
  ArrayBorrow borrow;
  if (!borrow.write(a[0], a.name(0))) return nullptr;
  held().push_back({frame::Ref::borrow(a[0]), std::move(borrow)});
  return frame::none();
}

// True when a write borrow of the array was held and is now let go.
PyObject* drop_write_borrow(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<1> a;
  if (!a.parse(kDropSig, args, nargs, kwnames)) return nullptr;
  auto& all = held();
  for (auto it = all.begin(); it != all.end(); ++it) {
    if (it->array.get() == a[0]) {
      all.erase(it);
      return frame::boolean(true);
    }
  }
  return frame::boolean(false);
}

constexpr frame::Param kStatusParams[] = {{"status"}};
constexpr frame::Signature kExitSig{"_ml_tracker_exit_before_rename()", kStatusParams, 1};

// Directory trackers made afterwards end the process inside each run-file
// save, between the whole temporary file and its rename (0 turns it off).
PyObject* tracker_exit_before_rename(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<1> a;
  if (!a.parse(kExitSig, args, nargs, kwnames)) return nullptr;
  std::int32_t status = 0;
  if (!frame::arg_i32(a[0], a.name(0), status)) return nullptr;
  ml::set_tracker_exit_before_rename(status);
  return frame::none();
}

constexpr frame::Param kWorkflowParams[] = {{"workflow"}};
constexpr frame::Signature kPoisonSig{"_ml_poison_workflow_lock()", kWorkflowParams, 1};

// Leaves an MlWorkflow's fitted-model lock poisoned.
PyObject* poison_workflow_lock(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<1> a;
  if (!a.parse(kPoisonSig, args, nargs, kwnames)) return nullptr;
  if (!ml::poison_workflow_lock(a[0])) return nullptr;
  return frame::none();
}

PyMethodDef kHooks[] = {
    frame::function<&take_write_borrow>("_ml_take_write_borrow", kTakeSig, "Holds a write borrow of the array."),
    frame::function<&drop_write_borrow>("_ml_drop_write_borrow", kDropSig, "Lets a held write borrow go."),
    frame::function<&tracker_exit_before_rename>("_ml_tracker_exit_before_rename", kExitSig,
                                                 "Ends the process inside later tracker saves."),
    frame::function<&poison_workflow_lock>("_ml_poison_workflow_lock", kPoisonSig,
                                           "Poisons a workflow's fitted-model lock."),
    frame::end_of_methods(),
};

}  // namespace

bool add_ml_test_hooks(PyObject* module) { return PyModule_AddFunctions(module, kHooks) == 0; }

}  // namespace quorvel::python
