// The Python class GovernedDistiller: the composed, governed distillation
// engine over one tenant's provenance store. distill stages outcomes in
// the confirm-ledger; confirm and confirm_with_embeddings are the only
// durable writes; retrieve, retrieve_ranked, hydrate_content and read only
// read, under the tenant, clearance and cascade gates.
//
// The object holds the store connected on the database runtime and the
// engine; every engine call runs on the distillation runtime
// (ProcessRuntime::Distill) with the interpreter lock released, owning a
// share of the engine, so a Ctrl-C ends the caller's wait and leaves the
// call to finish alone. The caller's clearance is read on the calling
// thread when a method starts and travels with the call. Methods take a
// shared borrow, so many threads may call one distiller at once.
//
// Needs the interpreter lock; false/nullptr means a Python exception is set.
#pragma once

#include <Python.h>

#include <memory>
#include <string>

#include "bridge/async_runtime.hpp"
#include "bridge/call.hpp"
#include "frame/frame.hpp"
#include "tools/distill/distill_engine.hpp"
#include "zantoria/express/express.hpp"

namespace quorvel::python::distill_area {

struct DistillerState {
  GuardedRuntime runtime;  // the database runtime the store was connected on
  std::shared_ptr<zantoria::ZantoriaExpress> store;
  std::shared_ptr<tools::distill::DistillEngine> engine;
  std::string tenant;  // exactly as given
  std::string space;
};

struct GovernedDistillerClass : LeakedAfterFork {
  using Value = DistillerState;
  static constexpr const char* kName = "GovernedDistiller";
  static frame::ClassSpec spec();
};
using PyGovernedDistiller = frame::Class<GovernedDistillerClass>;

// Every engine call of the class.
inline constexpr bridge::Policy kDistillCalls{bridge::on(ProcessRuntime::Distill), bridge::Interrupted::leave};

// The methods of distiller_methods.cpp, in the class's table order.
PyObject* distiller_distill(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
PyObject* distiller_confirm(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
PyObject* distiller_confirm_with_embeddings(PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                                            PyObject* kwnames);
PyObject* distiller_retrieve(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
PyObject* distiller_retrieve_ranked(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
PyObject* distiller_hydrate_content(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
PyObject* distiller_read(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
PyObject* distiller_ledger_entry(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
extern const frame::Signature kDistillSig, kConfirmSig, kConfirmWithEmbeddingsSig, kRetrieveSig, kRetrieveRankedSig,
    kHydrateContentSig, kReadSig, kLedgerEntrySig;

bool add_governed_distiller_class(PyObject* module);

}  // namespace quorvel::python::distill_area
