// DerivesFromEdge and the edge functions: validate_provenance_anchor,
// persist_derives_from_edge, provenance_of, derived_from_endpoint.
#include "rag_provenance/edges.hpp"

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "frame/class_helpers.hpp"
#include "frame/debug_render.hpp"
#include "frame/method_call.hpp"
#include "rag_provenance/functions.hpp"
#include "rag_provenance/provenance_call.hpp"
#include "zantoria/provenance/anchors.hpp"

namespace quorvel::python::rag_provenance {

namespace prov = ::quorvel::zantoria::provenance;

// Used by persist_derives_from_edge, whose write can fail in two ways. get<> yields a null pointer
// for a case the error does not hold, so testing for AnchorRefused first separates the caller's
// bad input (ValueError) from the remaining failures (RuntimeError).
PyObject* provenance_err_to_py(std::string_view op, const prov::EdgeWriteError& error) {
  std::string prefix(op);
  prefix += ": ";
  if (const auto* refused = error.get<prov::EdgeWriteError::AnchorRefused>()) {
    return raise_failed(PyExc_ValueError, prefix,
                        "derives_from `" + std::string(refused->field) + "`: " + refused->error.to_string());
  }
  // May be null when the error is neither of the two cases named here; the text then comes from
  // the error as a whole, so the pointer is never dereferenced unchecked.
  const auto* framework = error.get<prov::EdgeWriteError::Framework>();
  return raise_failed(PyExc_RuntimeError, prefix,
                      "derives_from store error: " + (framework ? framework->error.to_string() : error.to_string()));
}

// Overload picked by error type: edge_query reaches it because its queries fail with a plain
// ZantoriaError. The "derives_from store error: " text matches the other overload, so reads and
// writes report store failures alike.
PyObject* provenance_err_to_py(std::string_view op, const ::quorvel::zantoria::ZantoriaError& error) {
  return raise_failed(PyExc_RuntimeError, std::string(op) + ": ", "derives_from store error: " + error.to_string());
}

namespace {

// ---------------------------------------------------------------------------
// The class

constexpr frame::Param kEdgeParams[] = {{"id"}, {"artifact"}, {"endpoint"}, {"emitted_by", false}};
// The `false` on emitted_by marks it as optional, which is why edge_new tests that one argument
// with frame::given before reading it.
constexpr frame::Signature kEdgeSig{"DerivesFromEdge.__new__()", kEdgeParams, 4};

// Fills a local edge first and creates the Python object only after every argument has been read,
// so a bad argument leaves no half-built instance. The anchors are stored as given; their form is
// not checked here.
PyObject* edge_new(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<4> a;
  prov::DerivesFromEdge edge;
  if (!a.parse(kEdgeSig, args, nargs, kwnames) || !arg_text(a[0], a.name(0), edge.id) ||
      !arg_text(a[1], a.name(1), edge.artifact) || !arg_text(a[2], a.name(2), edge.endpoint)) {
    return nullptr;
  }
  // When the argument is not given, the field keeps its empty default, which the getter shows as
  // None. The text is read into a temporary because arg_text fills a std::string, while the field
  // is an optional one.
  if (frame::given(a[3])) {
    std::string by;
    if (!arg_text(a[3], a.name(3), by)) return nullptr;
    edge.emitted_by = std::move(by);
  }
  // Creates the instance in `type`, the class that __new__ was called for, instead of naming a
  // fixed class.
  return PyDerivesFromEdge::create_in(type, std::move(edge));
}

// Common path of the getters and the repr: `f` gets the edge by const reference inside
// frame::read_shared, so it can look but not modify, and must return a new Python object instead
// of keeping the reference.
template <class F>
PyObject* read_edge(PyObject* self, F f) {
  return frame::read_shared<PyDerivesFromEdge>(self, [&](const prov::DerivesFromEdge& e) { return f(e); });
}

PyObject* edge_id(PyObject* self) {
  return read_edge(self, [](const prov::DerivesFromEdge& e) { return frame::str(e.id); });
}
PyObject* edge_artifact(PyObject* self) {
  return read_edge(self, [](const prov::DerivesFromEdge& e) { return frame::str(e.artifact); });
}
PyObject* edge_endpoint(PyObject* self) {
  return read_edge(self, [](const prov::DerivesFromEdge& e) { return frame::str(e.endpoint); });
}
PyObject* edge_emitted_by(PyObject* self) {
  return read_edge(self, [](const prov::DerivesFromEdge& e) { return frame::optional_str(e.emitted_by); });
}

// Shows id, artifact and endpoint but not emitted_by, so two edges that differ only in emitted_by
// print the same.
PyObject* edge_repr(PyObject* self) {
  return read_edge(self, [](const prov::DerivesFromEdge& e) {
    std::string out = "DerivesFromEdge(id=";
    frame::append_debug_quoted(out, e.id);
    out += ", artifact=";
    frame::append_debug_quoted(out, e.artifact);
    out += ", endpoint=";
    frame::append_debug_quoted(out, e.endpoint);
    out += ")";
    return frame::str(out);
  });
}

// Python reads this array up to its end marker, so new getters belong before end_of_getsets(). The
// array has static storage because the type refers to it after creation.
PyGetSetDef kEdgeGetSets[] = {
    frame::getter<&edge_id>("id", "Opaque edge identifier, stable per emission (the stored row's primary key)."),
    frame::getter<&edge_artifact>("artifact", "Anchor of the derived artifact (the subject)."),
    frame::getter<&edge_endpoint>("endpoint", "Anchor of the one provenance source."),
    frame::getter<&edge_emitted_by>("emitted_by", "The session or step that emitted the edge, or None."),
    frame::end_of_getsets(),
};

// Python calls tp_new with a tuple and a dict, whereas edge_new takes a vectorcall argument array;
// new_trampoline bridges the two. The {0, nullptr} entry ends the list and must stay last.
PyType_Slot kEdgeSlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(&frame::new_trampoline<&edge_new>)},
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&edge_repr>)},
    {0, nullptr},
};

}  // namespace

// ---------------------------------------------------------------------------
// The functions

constexpr frame::Param kValidateParams[] = {{"anchor"}};
constexpr frame::Signature validate_provenance_anchor_sig{"validate_provenance_anchor()", kValidateParams, 1};

// Checks an anchor without an express or a tenant, so it calls the core directly instead of going
// through run_express. The view refers to the argument's text without copying it, which suffices
// because it is used only during this call.
PyObject* validate_provenance_anchor(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<1> a;
  std::string_view anchor;
  if (!a.parse(validate_provenance_anchor_sig, args, nargs, kwnames) || !frame::arg_str(a[0], a.name(0), anchor))
    return nullptr;
  auto checked = prov::validate_anchor(anchor);
  // The prefix is empty, so the message is the refusal text alone, without the operation name that
  // the persist and query errors carry.
  if (!checked) return raise_failed(PyExc_ValueError, "", checked.error().to_string());
  return frame::none();
}

constexpr frame::Param kPersistParams[] = {{"express"}, {"edge"}, {"tenant_id"}};
constexpr frame::Signature persist_derives_from_edge_sig{"persist_derives_from_edge()", kPersistParams, 3};

PyObject* persist_derives_from_edge(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<3> a;
  // Two separate holds, one for each borrowed Python object; both last until the return, so
  // `state` and `edge` stay usable through the run.
  frame::SharedBorrow express_hold, edge_hold;
  if (!a.parse(persist_derives_from_edge_sig, args, nargs, kwnames)) return nullptr;
  ExpressState* state = arg_express(a[0], express_hold);
  if (state == nullptr) return nullptr;
  auto* edge = PyDerivesFromEdge::extract(a[1], a.name(1), edge_hold);
  std::string tenant;
  if (edge == nullptr || !arg_text(a[2], a.name(2), tenant)) return nullptr;
  // The edge is copied out of its Python object, then the copy is moved into the core. The
  // caller's DerivesFromEdge is therefore unchanged and can be used again.
  auto outcome = run_express(*state, [ex = state->express, e = edge->value, t = std::move(tenant)](auto&) mutable {
    return prov::persist_derives_from_edge(ex, std::move(e), std::move(t));
  });
  if (!outcome) return nullptr;
  if (!*outcome) return provenance_err_to_py("persist derives_from edge failed", outcome->error());
  return frame::none();
}

namespace {

// provenance_of and derived_from_endpoint: the match value is the second
// argument, named `match_param`.
template <class Query>
PyObject* edge_query(const frame::Signature& sig, const char* match_param, const char* op, PyObject* const* args,
                     Py_ssize_t nargs, PyObject* kwnames, Query query) {
  // Flow of both lookups: read the express, the match text and the tenant, run `query`, then wrap
  // the rows. `match_param` only names the argument in messages; which lookup is made is decided
  // by `query`.
  frame::Args<3> a;
  frame::SharedBorrow hold;
  if (!a.parse(sig, args, nargs, kwnames)) return nullptr;
  ExpressState* state = arg_express(a[0], hold);
  std::string match, tenant;
  if (state == nullptr || !arg_text(a[1], match_param, match) || !arg_text(a[2], "tenant_id", tenant)) {
    return nullptr;
  }
  auto outcome = run_express(*state, [ex = state->express, m = std::move(match), t = std::move(tenant),
                                      query](auto&) mutable { return query(ex, std::move(m), std::move(t)); });
  if (!outcome) return nullptr;
  if (!*outcome) return provenance_err_to_py(op, outcome->error());
  // The rows are moved, not copied, into new DerivesFromEdge objects, so `outcome` must not be
  // read after this. Unlike the coverage results, they are class instances and not dicts.
  return frame::list_of_new<PyDerivesFromEdge>(std::move(**outcome));
}

}  // namespace

constexpr frame::Param kForwardParams[] = {{"express"}, {"artifact"}, {"tenant_id"}};
// The second parameter's name is written twice, in this list and as the match_param that
// provenance_of passes to edge_query; the two must agree. The same goes for the "endpoint" pair
// below.
constexpr frame::Signature provenance_of_sig{"provenance_of()", kForwardParams, 3};
constexpr frame::Param kReverseParams[] = {{"express"}, {"endpoint"}, {"tenant_id"}};
constexpr frame::Signature derived_from_endpoint_sig{"derived_from_endpoint()", kReverseParams, 3};

PyObject* provenance_of(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return edge_query(provenance_of_sig, "artifact", "provenance_of query failed", args, nargs, kwnames,
                    [](auto ex, std::string m, std::string t) { return prov::provenance_of(ex, m, t); });
}

PyObject* derived_from_endpoint(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return edge_query(derived_from_endpoint_sig, "endpoint", "derived_from_endpoint query failed", args, nargs, kwnames,
                    [](auto ex, std::string m, std::string t) { return prov::derived_from_endpoint(ex, m, t); });
}

// Ties the pieces above together for frame::Class: the qualified name, a docstring built with
// kEdgeSig so that it follows the constructor's parameters, the getters and the slots.
frame::ClassSpec DerivesFromEdgeClass::spec() {
  return {"quorvel.rag_provenance.DerivesFromEdge",
          frame::class_doc(
              "DerivesFromEdge", kEdgeSig,
              "A single derives-from provenance edge: "
              "artifact X derives from one grep-stable endpoint.\n\nArgs:\n    id: Opaque edge identifier, stable per "
              "emission; the primary key of the stored row.\n    artifact: Anchor of the derived artifact (the "
              "subject).\n    endpoint: Anchor of the one provenance source.\n    emitted_by: The session or step that "
              "emitted the edge; None when unrecorded.\n\nNothing is validated here: the anchors are checked when the "
              "edge is persisted."),
          nullptr, kEdgeGetSets, kEdgeSlots};
}

bool add_derives_from_edge_class(PyObject* module) { return frame::add_class<DerivesFromEdgeClass>(module); }

}  // namespace quorvel::python::rag_provenance
