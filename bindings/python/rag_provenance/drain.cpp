// drain_artifact_activation_events: the activation-event sink of one
// directory moved into a Zantoria connection's store, on that connection's
// runtime.
#include <filesystem>
#include <string>
#include <utility>

#include "frame/method_call.hpp"
#include "rag_provenance/functions.hpp"
#include "rag_provenance/provenance_call.hpp"
#include "zantoria/provenance/drain.hpp"

namespace quorvel::python::rag_provenance {

namespace prov = ::quorvel::zantoria::provenance;

namespace {

// Lets summary_to_dict chain its counters with ||. The unsigned conversion keeps values above the
// signed 64-bit range from turning negative.
bool set_count(PyObject* dict, const char* key, std::uint64_t value) {
  return set_new(dict, key, PyLong_FromUnsignedLongLong(value));
}

// Files or events counted in `errored` are reported beside the other counters as ordinary data; an
// exception is raised only when the drain as a whole returns an error.
PyObject* summary_to_dict(const prov::DrainSummary& s) {
  frame::Ref d = frame::Ref::steal(PyDict_New());
  if (!d || !set_count(d.get(), "inserted", s.inserted) ||
      !set_count(d.get(), "skipped_duplicates", s.skipped_duplicates) ||
      !set_count(d.get(), "files_processed", s.files_processed) || !set_count(d.get(), "errored", s.errored)) {
    return nullptr;
  }
  return d.release();
}

}  // namespace

constexpr frame::Param kDrainParams[] = {{"zt"}, {"tenant_id"}, {"directory"}};
constexpr frame::Signature drain_artifact_activation_events_sig{"drain_artifact_activation_events()", kDrainParams, 3};

PyObject* drain_artifact_activation_events(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<3> a;
  frame::SharedBorrow hold;
  if (!a.parse(drain_artifact_activation_events_sig, args, nargs, kwnames)) return nullptr;
  // This function takes the Zantoria connection itself, not an express, hence arg_zantoria and
  // run_zantoria. `hold` lives until the return and so covers the whole run.
  ZantoriaState* state = arg_zantoria(a[0], hold, "zt");
  std::string tenant, directory;
  if (state == nullptr || !arg_text(a[1], a.name(1), tenant) || !arg_text(a[2], a.name(2), directory)) {
    return nullptr;
  }
  // The path is built while the captures are initialised, before run_zantoria is entered. The
  // lambda holds its own copy of the core handle and owns both strings' contents.
  auto outcome = run_zantoria(*state, [db = state->core, t = std::move(tenant),
                                       d = std::filesystem::path(std::move(directory))](auto&) mutable {
    return prov::drain_artifact_activation_events(db, std::move(t), std::move(d));
  });
  if (!outcome) return nullptr;
  // An `outcome` with an error inside is the core's failure and still needs raising; the empty one
  // above already has its exception.
  if (!*outcome) {
    return raise_failed(PyExc_RuntimeError, "artifact activation drain failed: ", outcome->error().to_string());
  }
  return summary_to_dict(**outcome);
}

}  // namespace quorvel::python::rag_provenance
