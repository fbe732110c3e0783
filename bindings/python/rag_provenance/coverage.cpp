// compute_source_coverage, compute_corpus_coverage and render_corpus_coverage
// over a ZantoriaExpress.
#include <string>
#include <utility>

#include "convert/convert.hpp"
#include "frame/class_helpers.hpp"
#include "frame/method_call.hpp"
#include "rag_provenance/functions.hpp"
#include "rag_provenance/provenance_call.hpp"
#include "rag_provenance/resolver.hpp"
#include "zantoria/provenance/coverage.hpp"
#include "zantoria/provenance/coverage_render.hpp"

namespace quorvel::python::rag_provenance {

namespace prov = ::quorvel::zantoria::provenance;

namespace {

// Element converter for the uncovered_spans list in source_coverage_to_dict. The span itself goes
// through value_to_py, unlike the two text fields beside it.
PyObject* uncovered_span_to_dict(const prov::UncoveredSpan& span) {
  frame::Ref d = frame::Ref::steal(PyDict_New());
  if (!d || !set_new(d.get(), "source_id", frame::str(span.source_id)) ||
      !set_new(d.get(), "locator", frame::str(span.locator)) || !set_new(d.get(), "span", value_to_py(span.span))) {
    return nullptr;
  }
  return d.release();
}

}  // namespace

// Serves compute_source_coverage for a single source and corpus_coverage_to_dict for each entry of
// its `sources` list, so a key changed here changes both results.
PyObject* source_coverage_to_dict(const prov::SourceCoverage& c) {
  frame::Ref d = frame::Ref::steal(PyDict_New());
  if (!d) return nullptr;
  // Tested before it is dereferenced: with no ratio the key is still present but holds None, which
  // lets Python tell "no ratio" from a real 0.0.
  const auto coverage = c.coverage();
  if (!set_new(d.get(), "source_id", frame::str(c.source_id)) ||
      !set_new(d.get(), "scope_label", frame::str(c.scope_label)) ||
      !set_new(d.get(), "coverage", coverage ? PyFloat_FromDouble(*coverage) : frame::none()) ||
      !set_new(d.get(), "covered_span_count", PyLong_FromUnsignedLongLong(c.covered_span_count)) ||
      !set_new(d.get(), "boilerplate_span_count", PyLong_FromUnsignedLongLong(c.boilerplate_span_count)) ||
      !set_new(d.get(), "has_data", frame::boolean(c.has_data())) ||
      !set_new(d.get(), "has_gaps", frame::boolean(c.has_gaps()))) {
    return nullptr;
  }
  // The nested list is built last, and the dict is released only once the list is stored;
  // otherwise d keeps ownership and the caller gets nullptr.
  return set_new(d.get(), "uncovered_spans", frame::list_of(c.uncovered, uncovered_span_to_dict)) ? d.release()
                                                                                                : nullptr;
}

namespace {

// Nests the per-source dicts under `sources` and the anchor findings under a separate
// `accountability` dict. Any failed step returns nullptr, so a partial report is never handed out.
PyObject* corpus_coverage_to_dict(const prov::CorpusCoverage& c) {
  frame::Ref d = frame::Ref::steal(PyDict_New());
  if (!d || !set_new(d.get(), "scope_label", frame::str(c.scope_label)) ||
      !set_new(d.get(), "sources", frame::list_of(c.sources, source_coverage_to_dict))) {
    return nullptr;
  }
  // Held in its own Ref while it is filled. PyDict_SetItemString takes an additional reference
  // instead of consuming this one, so the Ref must keep and later drop its own; calling release()
  // here would leak the dict.
  frame::Ref accountability = frame::Ref::steal(PyDict_New());
  if (!accountability || !set_new(accountability.get(), "orphaned", anchor_records_to_list(c.orphaned)) ||
      !set_new(accountability.get(), "unbacked", anchor_records_to_list(c.unbacked)) ||
      !set_new(accountability.get(), "is_clean", frame::boolean(c.is_clean())) ||
      PyDict_SetItemString(d.get(), "accountability", accountability.get()) < 0) {
    return nullptr;
  }
  return d.release();
}

// The resolver's kept failure, else the core's failure under `prefix`, else
// `convert(value)`.
template <class T, class Convert>
PyObject* with_resolver(const PythonResolver& resolver, std::optional<Result<T, ::quorvel::zantoria::ZantoriaError>> out,
                        std::string_view prefix, Convert convert) {
  // run_express produced no result at all, so there is no core error to combine with a resolver
  // failure, and its exception is passed on.
  if (!out) return nullptr;
  // A failure of the core's own wins over a resolver failure.
  if (!*out && !resolver.raise_kept(&out->error())) {
    // Reached only when raise_kept returned false for this error, so nothing has been raised for
    // it yet and the core's own text is used.
    return raise_failed(PyExc_RuntimeError, prefix, out->error().to_string());
  }
  // The result is still a failure, so raise_kept returned true above and its exception must not be
  // overwritten.
  if (!*out) return nullptr;
  // The core may finish with a value although a failure was kept by the resolver. Checking again
  // here keeps such a result from being returned as a success.
  if (resolver.raise_kept(nullptr)) return nullptr;
  return convert(**out);
}

}  // namespace

// Also used by render_activation_report. Each temporary object sits in a Ref, so the early returns
// release what was acquired, and the caller owns the object that json.loads returns.
PyObject* loads_json(const std::string& text) {
  frame::Ref json = frame::Ref::steal(PyImport_ImportModule("json"));
  if (!json) return nullptr;
  // The length is passed explicitly, so a NUL byte inside the text would not cut it short.
  // "strict" makes invalid UTF-8 an error instead of replacing bytes.
  frame::Ref doc = frame::Ref::steal(PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "strict"));
  if (!doc) return nullptr;
  return PyObject_CallMethod(json.get(), "loads", "O", doc.get());
}

constexpr frame::Param kSourceParams[] = {{"express"}, {"tenant_id"}, {"source_id"}, {"scope_label"}};
// The 4 has to agree with kSourceParams and with frame::Args<4> below, whose indexes 0 to 3 follow
// the order of the parameter list.
constexpr frame::Signature compute_source_coverage_sig{"compute_source_coverage()", kSourceParams, 4};

// Takes no resolver, so unlike the corpus functions it needs no with_resolver step: a core error
// is raised directly, and a value goes straight to source_coverage_to_dict.
PyObject* compute_source_coverage(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<4> a;
  frame::SharedBorrow hold;
  if (!a.parse(compute_source_coverage_sig, args, nargs, kwnames)) return nullptr;
  ExpressState* state = arg_express(a[0], hold);
  std::string tenant, source, scope;
  if (state == nullptr || !arg_text(a[1], a.name(1), tenant) || !arg_text(a[2], a.name(2), source) ||
      !arg_text(a[3], a.name(3), scope)) {
    return nullptr;
  }
  // The three strings are moved into the lambda and from there into the core call, so tenant,
  // source and scope must not be read after this statement.
  auto out = run_express(*state, [ex = state->express, t = std::move(tenant), s = std::move(source),
                                  l = std::move(scope)](auto&) mutable {
    return prov::compute_source_coverage(ex, std::move(t), std::move(s), std::move(l));
  });
  if (!out) return nullptr;
  if (!*out) return raise_failed(PyExc_RuntimeError, "source-coverage query failed: ", out->error().to_string());
  return source_coverage_to_dict(**out);
}

namespace {

// compute_corpus_coverage and render_corpus_coverage: express, tenant_id,
// scope_label, then the resolver tested before anything is read.
template <class Run, class Convert>
PyObject* corpus_call(const frame::Signature& sig, std::string_view prefix, PyObject* const* args, Py_ssize_t nargs,
                      PyObject* kwnames, Run run, Convert convert) {
  // The flow is parse, borrow the express, read the texts, build the resolver, run the query, then
  // let with_resolver choose between exception and value. `run` makes the core call; `convert`
  // sees only a successful value.
  frame::Args<4> a;
  frame::SharedBorrow hold;
  if (!a.parse(sig, args, nargs, kwnames)) return nullptr;
  ExpressState* state = arg_express(a[0], hold);
  std::string tenant, scope;
  // The names are literals because both callers use kCorpusParams. A parameter renamed there must
  // be renamed here too, or error messages will name the wrong argument.
  if (state == nullptr || !arg_text(a[1], "tenant_id", tenant) || !arg_text(a[2], "scope_label", scope)) {
    return nullptr;
  }
  // Kept as a local for the rest of the function: the query uses the core_resolver() made from it,
  // and with_resolver afterwards asks this same object for a kept failure.
  auto resolver = PythonResolver::from_arg(a[3]);
  if (!resolver) return nullptr;
  // Only the core-side resolver `r` is moved into the lambda; `resolver` itself stays behind,
  // because it is read again after the run.
  auto out = run_express(*state, [ex = state->express, t = std::move(tenant), l = std::move(scope),
                                  r = resolver->core_resolver(), run](auto&) mutable {
    return run(ex, std::move(t), std::move(l), std::move(r));
  });
  return with_resolver(*resolver, std::move(out), prefix, convert);
}

}  // namespace

constexpr frame::Param kCorpusParams[] = {{"express"}, {"tenant_id"}, {"scope_label"}, {"resolver"}};
constexpr frame::Signature compute_corpus_coverage_sig{"compute_corpus_coverage()", kCorpusParams, 4};
constexpr frame::Signature render_corpus_coverage_sig{"render_corpus_coverage()", kCorpusParams, 4};

// `run` and `convert` must fit together: the value inside the result of the first is what the
// second receives, here a CorpusCoverage turned into nested dicts.
PyObject* compute_corpus_coverage(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return corpus_call(
      compute_corpus_coverage_sig, "corpus-coverage query failed: ", args, nargs, kwnames,
      [](auto ex, std::string t, std::string l, prov::AnchorResolver r) {
        return prov::compute_corpus_coverage(ex, std::move(t), std::move(l), std::move(r));
      },
      [](const prov::CorpusCoverage& c) { return corpus_coverage_to_dict(c); });
}

// Same arguments and resolver handling as compute_corpus_coverage, but the core's annotated report
// is serialised to JSON and decoded by loads_json, so the shape of the Python value is set by
// coverage_report_json rather than by the dict builders above.
PyObject* render_corpus_coverage(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return corpus_call(
      render_corpus_coverage_sig, "coverage render failed: ", args, nargs, kwnames,
      [](auto ex, std::string t, std::string l, prov::AnchorResolver r) {
        return prov::render_corpus_coverage(ex, std::move(t), std::move(l), std::move(r));
      },
      [](const prov::AnnotatedCoverageReport& report) { return loads_json(prov::coverage_report_json(report)); });
}

}  // namespace quorvel::python::rag_provenance
