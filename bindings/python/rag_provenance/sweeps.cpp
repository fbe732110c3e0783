// sweep_unbacked_anchors and sweep_orphaned_chunks over a ZantoriaExpress.
#include <string>
#include <utility>

#include "frame/method_call.hpp"
#include "rag_provenance/functions.hpp"
#include "rag_provenance/provenance_call.hpp"
#include "rag_provenance/resolver.hpp"
#include "zantoria/provenance/sweeps.hpp"

namespace quorvel::python::rag_provenance {

namespace prov = ::quorvel::zantoria::provenance;

constexpr frame::Param kUnbackedParams[] = {{"express"}, {"tenant_id"}};
constexpr frame::Signature sweep_unbacked_anchors_sig{"sweep_unbacked_anchors()", kUnbackedParams, 2};

PyObject* sweep_unbacked_anchors(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<2> a;
  frame::SharedBorrow hold;
  if (!a.parse(sweep_unbacked_anchors_sig, args, nargs, kwnames)) return nullptr;
  // The shared borrow is kept for the whole sweep, so registration, which needs an exclusive one,
  // is refused meanwhile.
  ExpressState* state = arg_express(a[0], hold);
  std::string tenant;
  if (state == nullptr || !arg_text(a[1], a.name(1), tenant)) return nullptr;
  // The operation owns its connection handle and tenant text, because it runs on the runtime and
  // not in this frame.
  auto outcome = run_express(*state, [ex = state->express, t = std::move(tenant)](auto&) mutable {
    return prov::sweep_unbacked_anchors(ex, std::move(t));
  });
  if (!outcome) return nullptr;
  if (!*outcome) return raise_failed(PyExc_RuntimeError, "unbacked-anchor sweep failed: ", outcome->error().to_string());
  return anchor_records_to_list(**outcome);
}

constexpr frame::Param kOrphanedParams[] = {{"express"}, {"tenant_id"}, {"resolver"}};
constexpr frame::Signature sweep_orphaned_chunks_sig{"sweep_orphaned_chunks()", kOrphanedParams, 3};

PyObject* sweep_orphaned_chunks(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<3> a;
  frame::SharedBorrow hold;
  if (!a.parse(sweep_orphaned_chunks_sig, args, nargs, kwnames)) return nullptr;
  ExpressState* state = arg_express(a[0], hold);
  std::string tenant;
  if (state == nullptr || !arg_text(a[1], a.name(1), tenant)) return nullptr;
  // Made after the other arguments are checked and before the sweep starts, so a resolver that is
  // not callable costs no store read.
  auto resolver = PythonResolver::from_arg(a[2]);
  if (!resolver) return nullptr;
  // The closure's resolver shares its state with the local `resolver`, which is how an exception
  // kept on a callback thread is found here afterwards.
  auto outcome = run_express(*state, [ex = state->express, t = std::move(tenant),
                                      r = resolver->core_resolver()](auto&) mutable {
    return prov::sweep_orphaned_chunks(ex, std::move(t), std::move(r));
  });
  if (!outcome) return nullptr;
  // Comes before the general error so that a KeyError from the resolver reaches the caller as a
  // KeyError, not as a RuntimeError. A kept exception is raised even when the sweep succeeded, and
  // its rows are then dropped.
  if (resolver->raise_kept(*outcome ? nullptr : &outcome->error())) return nullptr;
  if (!*outcome) return raise_failed(PyExc_RuntimeError, "orphaned-chunk sweep failed: ", outcome->error().to_string());
  return anchor_records_to_list(**outcome);
}

}  // namespace quorvel::python::rag_provenance
