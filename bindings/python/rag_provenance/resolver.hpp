// The resolver protocol of the sweeps and the corpus coverage: the caller's
// Python callable `resolver(anchor: str) -> bool`, asked by the core once
// per anchor with chunk references.
//
// The core calls the resolver on the thread that runs the operation, a
// runtime worker. Python is never called there: each call is handed to the
// runtime's callback threads, which take the interpreter lock for the call
// and the reading of its result only, while the worker waits for the
// answer (a callback thread, or a thread already holding the lock, calls
// in place). Only True and False (and NumPy booleans) are answers. A call
// that raises, or answers anything else, skips its anchor; the first such
// failure is kept in a mutex-guarded slot, the later ones are dropped, and
// the core is told the call failed, so that the kept exception is raised
// once the operation is back (unless the operation failed on its own).
//
//   auto resolver = PythonResolver::from_arg(call[2]);            // ValueError when not callable
//   auto out = run_express(state, [r = resolver->core_resolver(), ...] ...);
//   if (resolver->raise_kept(out->error_or_null)) return nullptr;
#pragma once

#include <Python.h>

#include <memory>
#include <optional>
#include <vector>

#include "zantoria/error/error.hpp"
#include "zantoria/provenance/sweeps.hpp"

namespace quorvel::python::rag_provenance {

class PythonResolver {
 public:
  // The resolver over `callable`, or nullopt with ValueError "resolver must
  // be callable(anchor: str) -> bool" (no argument note) when it is not
  // callable. Needs the lock.
  static std::optional<PythonResolver> from_arg(PyObject* callable);

  // What the core calls; safe to copy and drop on any thread.
  ::quorvel::zantoria::provenance::AnchorResolver core_resolver() const;

  // After the operation: when it succeeded (`core_error` null) or failed
  // through a resolver call, and a failure was kept, raises the kept
  // exception as the resolver raised it and returns true. False otherwise
  // (nothing raised; a core failure of its own is the caller's to raise).
  // Needs the lock.
  bool raise_kept(const ::quorvel::zantoria::ZantoriaError* core_error) const;

  struct State;

 private:
  explicit PythonResolver(std::shared_ptr<State> state) : state_(std::move(state)) {}
  std::shared_ptr<State> state_;
};

// The anchor dict {"id", "anchor", "chunk_refs", "origin"}, a new dict with
// a new chunk_refs list; nullptr with the error set.
PyObject* anchor_record_to_dict(const ::quorvel::zantoria::provenance::AnchorRow& row);
// A new list of anchor dicts, in order.
PyObject* anchor_records_to_list(const std::vector<::quorvel::zantoria::provenance::AnchorRow>& rows);

}  // namespace quorvel::python::rag_provenance
