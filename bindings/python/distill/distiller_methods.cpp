// GovernedDistiller's engine calls: each converts its arguments with the
// interpreter lock held, runs one engine operation on the distillation
// runtime with the lock released, then hands back the record's JSON form
// through json.loads or raises the distiller error under the method's
// context.
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "convert/convert.hpp"
#include "convert/sequence_args.hpp"
#include "distill/distill_convert.hpp"
#include "distill/governed_distiller_class.hpp"
#include "frame/debug_render.hpp"
#include "frame/method_call.hpp"
#include "common/white_space.hpp"
#include "tools/distill/retrieve.hpp"
#include "zantoria/runtime_call.hpp"

namespace quorvel::python::distill_area {

namespace {

namespace distill = tools::distill;
using distill::DistillEngine;
using distill::DistillError;
using zantoria::classification::ReadContext;
using Engine = std::shared_ptr<DistillEngine>;

// A false in second place marks a parameter the caller may leave out.
constexpr frame::Param kDistillParams[] = {{"docs"}, {"config", false}};
constexpr frame::Param kConfirmParams[] = {{"ingest_id"}, {"confirmed_by"}};
constexpr frame::Param kConfirmWithParams[] = {{"ingest_id"}, {"confirmed_by"}, {"writes"}};
// The third field is the default as text. The real default is set in retrieve_call, where rerank
// starts as false, so the two must be kept in step.
constexpr frame::Param kRetrieveParams[] = {{"text"}, {"top_k"}, {"rerank", false, "False"}};
constexpr frame::Param kRetrieveRankedParams[] = {{"query_vector"}, {"top_k"}, {"rerank", false, "False"}};
constexpr frame::Param kHydrateParams[] = {{"chunk_ids"}};
constexpr frame::Param kReadParams[] = {{"model"}, {"id"}};
constexpr frame::Param kLedgerParams[] = {{"ingest_id"}};

// The engine operations, each owning its arguments and a share of the
// engine, so a caller's Ctrl-C may leave one to finish alone.
boost::asio::awaitable<Result<distill::DistillOutcome, DistillError>> distill_op(Engine e,
                                                                               std::vector<distill::SourceDoc> docs,
                                                                               distill::PassConfig config) {
  auto out = co_await e->distill(std::move(docs), config);
  co_return out;
}
boost::asio::awaitable<Result<distill::DurableLandingReport, DistillError>> confirm_op(
    Engine e, std::string ingest, std::string who, std::optional<std::vector<distill::EmbeddingWrite>> writes) {
  // The presence of the optional picks the engine call, not its size: an empty list of writes
  // still goes to confirm_with_embeddings.
  if (writes) {
    auto out = co_await e->confirm_with_embeddings(std::move(ingest), std::move(who), std::move(*writes));
    co_return out;
  }
  auto out = co_await e->confirm(std::move(ingest), std::move(who));
  co_return out;
}
boost::asio::awaitable<Result<distill::RetrieveResult, DistillError>> retrieve_op(
    Engine e, std::optional<std::string> text, distill::QueryEmbedding query, std::uint64_t top_k, bool rerank,
    ReadContext caller) {
  // As in confirm_op, presence decides: an empty text is still a text query. On this path query is
  // ignored, and its vector is empty.
  if (text) {
    auto out = co_await e->retrieve(std::move(*text), top_k, rerank, caller);
    co_return out;
  }
  auto out = co_await e->retrieve_ranked(std::move(query), top_k, rerank, caller);
  co_return out;
}
boost::asio::awaitable<Result<std::vector<distill::HydratedChunk>, DistillError>> hydrate_op(
    Engine e, std::vector<std::string> ids, ReadContext caller) {
  // caller was captured by the Python-facing method and travels by value, so the operation does
  // not depend on the state of the thread that runs it.
  auto out = co_await e->hydrate_content(std::move(ids), caller);
  co_return out;
}

template <class T>
PyObject* answer(std::optional<Result<T, DistillError>> outcome, const char* context, std::string (*json)(const T&)) {
  // Common ending of the engine calls: success goes through json and json.loads, a DistillError
  // through raise_distill_error. An outcome without a value is left to outcome_to_py. context is
  // kept as a bare pointer, so callers pass string literals.
  return outcome_to_py(
      std::move(outcome), [json](const T& value) { return frame::json_loads_text(json(value)); },
      [context](const DistillError& e) { raise_distill_error(context, e); });
}

// These three wrappers give the library's JSON writers the exact function type that answer takes
// as a pointer.
std::string outcome_json(const distill::DistillOutcome& o) { return distill::distill_outcome_json(o); }
std::string result_json(const distill::RetrieveResult& r) { return distill::retrieve_result_json(r); }
std::string hydrated_json(const std::vector<distill::HydratedChunk>& h) { return distill::hydrated_chunks_json(h); }

// An optional key of `config`: absent keeps the default; present must
// convert (None included, which is refused).
template <class T, class Extract>
bool config_key(PyObject* config, const char* key, T& out, Extract extract) {
  PyObject* v = PyDict_GetItemString(config, key);
  // A missing key counts as success and leaves out untouched, so the default the caller put there
  // stands. A failed lookup also gives nullptr, and the pending error is what tells the two apart.
  if (v == nullptr) return !PyErr_Occurred();
  return extract(v, key, out);
}

// Expects a list that has already been type-checked, because the PyList macros do no checking. On
// failure out may hold the documents read so far; the caller drops it.
bool read_docs(PyObject* docs, std::vector<distill::SourceDoc>& out) {
  // The length is read again before each item: the list may change under
  // a dict's __eq__ or a str subclass.
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(docs); ++i) {
    PyObject* item = PyList_GET_ITEM(docs, i);
    if (!PyDict_Check(item)) {
      frame::raise(PyExc_ValueError, "each doc must be a dict");
      return false;
    }
    // The list lends its item, and the field lookups can run Python code that takes the item out
    // of the list. The extra reference keeps the dict alive until its fields are copied.
    frame::Ref held = frame::Ref::borrow(item);
    distill::SourceDoc doc;
    // The fields are read in this order and the first bad one is reported: a doc lacking both
    // locator and content is refused for locator.
    if (!dict_required_str(item, "source_id", doc.source_id) || !dict_required_str(item, "locator", doc.locator) ||
        !dict_required_str(item, "content", doc.content)) {
      return false;
    }
    out.push_back(std::move(doc));
  }
  return true;
}

// A sequence other than str whose items all convert to float.
bool float_list(PyObject* o, std::vector<double>& out) {
  // str and bytes are sequences as well, and the items of a bytes object are integers, so without
  // this test b"\x01" would pass as the vector [1.0].
  if (PyUnicode_Check(o) || PyBytes_Check(o) || !PySequence_Check(o)) return false;
  frame::Ref items = frame::Ref::steal(PySequence_Fast(o, ""));
  if (!items) {
    // Python's own error is dropped here and below, because read_writes raises one message for any
    // unusable vector.
    PyErr_Clear();
    return false;
  }
  const Py_ssize_t n = PySequence_Fast_GET_SIZE(items.get());
  out.reserve(static_cast<std::size_t>(n));
  for (Py_ssize_t i = 0; i < n; ++i) {
    const double x = PyFloat_AsDouble(PySequence_Fast_GET_ITEM(items.get(), i));
    // PyFloat_AsDouble signals failure with -1.0, which is also a valid component. For [-1.0, 2.0]
    // no error is pending, so the value is kept.
    if (x == -1.0 && PyErr_Occurred()) {
      PyErr_Clear();
      return false;
    }
    out.push_back(x);
  }
  return true;
}

// Turns the list of dicts into writes. Like read_docs it needs a real list, checked beforehand,
// and may leave out partly filled on failure.
bool read_writes(PyObject* writes, std::vector<distill::EmbeddingWrite>& out) {
  const Py_ssize_t start = PyList_GET_SIZE(writes);
  // Bounded by the length at the start and by the current one. With three items at the start,
  // items appended during the loop are not read, and if one is removed while item 0 is converted
  // the loop ends before index 2.
  for (Py_ssize_t i = 0; i < start && i < PyList_GET_SIZE(writes); ++i) {
    PyObject* item = PyList_GET_ITEM(writes, i);
    if (!PyDict_Check(item)) {
      frame::raise(PyExc_ValueError, "each write must be a dict");
      return false;
    }
    frame::Ref held = frame::Ref::borrow(item);
    distill::EmbeddingWrite w;
    std::string kind;
    if (!dict_required_str(item, "target_kind", kind)) return false;
    // The comparison is exact: no trimming and no case folding, so "Chunk" is refused.
    if (kind == "description") {
      w.target_kind = distill::EmbeddingTargetKind::Description;
    } else if (kind == "chunk") {
      w.target_kind = distill::EmbeddingTargetKind::Chunk;
    } else {
      frame::raise(PyExc_ValueError, "target_kind must be 'description' or 'chunk', got '" + kind + "'");
      return false;
    }
    PyObject* vector = PyDict_GetItemString(item, "vector");
    if (vector == nullptr) {
      // An error raised by the lookup itself is left in place; the missing-field message is for a
      // key that is simply absent.
      if (!PyErr_Occurred()) frame::raise(PyExc_ValueError, "missing required field 'vector'");
      return false;
    }
    if (!float_list(vector, w.vector)) {
      frame::raise(PyExc_ValueError, "field 'vector' must be a list of floats");
      return false;
    }
    // Read last, so a write with both a bad vector and no target_id is reported for its vector.
    if (!dict_required_str(item, "target_id", w.target_id)) return false;
    out.push_back(std::move(w));
  }
  return true;
}

// Body of both confirm methods. with_writes selects the signature, the third argument and the
// error context together. MethodCall has room for three arguments, but confirm's signature has
// two, so call[2] is read under with_writes alone.
PyObject* confirm_call(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames, bool with_writes) {
  frame::MethodCall<PyGovernedDistiller, 3> call;
  if (!call.begin(with_writes ? kConfirmWithEmbeddingsSig : kConfirmSig, self, args, nargs, kwnames)) return nullptr;
  std::string_view ingest, who;
  if (!frame::arg_str(call[0], call.name(0), ingest) || !frame::arg_str(call[1], call.name(1), who)) return nullptr;
  std::optional<std::vector<distill::EmbeddingWrite>> writes;
  if (with_writes) {
    if (!frame::arg_list(call[2], call.name(2))) return nullptr;
    // The optional is filled before the list is read, so an empty list still counts as given and
    // confirm_op takes the embeddings path.
    writes.emplace();
    if (!read_writes(call[2], *writes)) return nullptr;
  }
  // ingest and who are views into the Python arguments. They are copied because the operation may
  // outlast this call.
  auto outcome = bridge::call(kDistillCalls, confirm_op(call.value().engine, std::string(ingest), std::string(who),
                                                        std::move(writes)));
  return answer<distill::DurableLandingReport>(std::move(outcome),
                                               with_writes ? "confirm_with_embeddings failed" : "confirm failed",
                                               &landing_report_json);
}

// Body of both retrieve methods. ranked decides whether argument 0 is read as a vector or as text;
// text stays empty for a vector, and that is what retrieve_op branches on.
PyObject* retrieve_call(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames, bool ranked) {
  frame::MethodCall<PyGovernedDistiller, 3> call;
  if (!call.begin(ranked ? kRetrieveRankedSig : kRetrieveSig, self, args, nargs, kwnames)) return nullptr;
  std::optional<std::string> text;
  distill::QueryEmbedding query;
  if (ranked) {
    if (!frame::arg_sequence(call[0], call.name(0))) return nullptr;
    frame::Ref items = frame::Ref::steal(PySequence_Fast(call[0], ""));
    if (!items) return nullptr;
    const Py_ssize_t n = PySequence_Fast_GET_SIZE(items.get());
    // Sized first and then filled in place: [0.5, 1] gives two slots, 0.5 and 1.0.
    query.vector.resize(static_cast<std::size_t>(n));
    for (Py_ssize_t i = 0; i < n; ++i) {
      // The parameter's name is passed for each item, so a bad component is reported against
      // query_vector. Unlike float_list, the conversion's own error is kept.
      if (!frame::arg_f64(PySequence_Fast_GET_ITEM(items.get(), i), call.name(0),
                          query.vector[static_cast<std::size_t>(i)])) {
        return nullptr;
      }
    }
  } else {
    std::string_view t;
    if (!frame::arg_str(call[0], call.name(0), t)) return nullptr;
    // Copies the text out of the Python string, for the same reason as in confirm_call.
    text.emplace(t);
  }
  std::uint64_t top_k = 0;
  bool rerank = false;
  // Checked after argument 0, so when both are wrong the query is reported first.
  if (!frame::arg_u64(call[1], call.name(1), top_k)) return nullptr;
  // A caller who leaves rerank out gets the false set above.
  if (frame::given(call[2]) && !frame::arg_bool(call[2], call.name(2), rerank)) return nullptr;
  const DistillerState& s = call.value();
  // The space comes from the distiller's state and not from the caller. It is set for text queries
  // too, where retrieve_op does not use it.
  query.space = s.space;
  // The caller's clearance, read here on its own thread.
  const ReadContext caller = zantoria::classification::capture_read_context();
  auto outcome = bridge::call(kDistillCalls, retrieve_op(s.engine, std::move(text), std::move(query), top_k, rerank, caller));
  return answer<distill::RetrieveResult>(std::move(outcome), ranked ? "retrieve_ranked failed" : "retrieve failed",
                                         &result_json);
}

// Compared trimmed, ASCII case folded: first by length, then by bytes.
constexpr std::string_view kReadable[] = {"AccountabilityAnchor", "RagIndexActivationEvent", "ArtifactActivationEvent"};

// Returns the canonical spelling, not the caller's. The view points at a constant, so it stays
// valid after given is gone. For example " accountabilityanchor " trims to 20 characters, matches
// the first name and yields "AccountabilityAnchor"; a 23-character input is compared with the
// other two.
std::optional<std::string_view> readable_model(std::string_view given) {
  const std::string_view t = common::trim_white_space(given);
  for (std::string_view name : kReadable) {
    if (name.size() != t.size()) continue;
    bool same = true;
    for (std::size_t i = 0; i < t.size() && same; ++i) {
      // Folds A to Z and nothing else, independent of locale, so a non-ASCII byte must match
      // exactly.
      const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
      same = lower(t[i]) == lower(name[i]);
    }
    if (same) return name;
  }
  return std::nullopt;
}

}  // namespace

// A const at namespace scope has internal linkage by default; extern lets other source files refer
// to these signatures. The number counts all parameters, optional ones included: config may be
// left out, yet the count is 2.
extern const frame::Signature kDistillSig{"GovernedDistiller.distill()", kDistillParams, 2};
extern const frame::Signature kConfirmSig{"GovernedDistiller.confirm()", kConfirmParams, 2};
extern const frame::Signature kConfirmWithEmbeddingsSig{"GovernedDistiller.confirm_with_embeddings()",
                                                        kConfirmWithParams, 3};
extern const frame::Signature kRetrieveSig{"GovernedDistiller.retrieve()", kRetrieveParams, 3};
extern const frame::Signature kRetrieveRankedSig{"GovernedDistiller.retrieve_ranked()", kRetrieveRankedParams, 3};
extern const frame::Signature kHydrateContentSig{"GovernedDistiller.hydrate_content()", kHydrateParams, 1};
extern const frame::Signature kReadSig{"GovernedDistiller.read()", kReadParams, 2};
extern const frame::Signature kLedgerEntrySig{"GovernedDistiller.ledger_entry()", kLedgerParams, 1};

// Checks and converts everything before the engine starts, so an argument error means that no pass
// was run.
PyObject* distiller_distill(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyGovernedDistiller, 2> call;
  if (!call.begin(kDistillSig, self, args, nargs, kwnames)) return nullptr;
  // read_docs uses unchecked list macros, so this test has to come before it.
  if (!frame::arg_list(call[0], call.name(0))) return nullptr;
  if (frame::given(call[1]) && !frame::arg_dict(call[1], call.name(1))) return nullptr;
  std::vector<distill::SourceDoc> docs;
  if (!read_docs(call[0], docs)) return nullptr;
  distill::PassConfig config;
  if (frame::given(call[1])) {
    // These three keys are looked up by name and the dict is never walked, so any other key is
    // ignored. The || stops at the first value that fails to convert, with its exception set.
    if (!config_key(call[1], "enable_fallback_chunker", config.enable_fallback_chunker, frame::arg_bool) ||
        !config_key(call[1], "fallback_chunk_tokens", config.fallback_chunk_tokens, frame::arg_u64) ||
        !config_key(call[1], "require_legible_descriptions", config.require_legible_descriptions, frame::arg_bool)) {
      return nullptr;
    }
  }
  // docs is moved into the operation and config is copied, so nothing in the operation refers to
  // this function's locals.
  auto outcome = bridge::call(kDistillCalls, distill_op(call.value().engine, std::move(docs), config));
  return answer<distill::DistillOutcome>(std::move(outcome), "distill failed", &outcome_json);
}

PyObject* distiller_confirm(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return confirm_call(self, args, nargs, kwnames, false);
}
PyObject* distiller_confirm_with_embeddings(PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                                            PyObject* kwnames) {
  return confirm_call(self, args, nargs, kwnames, true);
}
PyObject* distiller_retrieve(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return retrieve_call(self, args, nargs, kwnames, false);
}
PyObject* distiller_retrieve_ranked(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return retrieve_call(self, args, nargs, kwnames, true);
}

// Fetches chunk content under the caller's clearance: the ids are copied out of the list, then the
// engine call runs through the same bridge as the other operations.
PyObject* distiller_hydrate_content(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyGovernedDistiller, 1> call;
  if (!call.begin(kHydrateContentSig, self, args, nargs, kwnames)) return nullptr;
  std::vector<std::string> ids;
  if (!arg_str_list(call[0], call.name(0), ids)) return nullptr;
  // Captured before the bridge call, while still on the caller's thread, because the operation
  // itself runs on the distillation runtime.
  const ReadContext caller = zantoria::classification::capture_read_context();
  auto outcome = bridge::call(kDistillCalls, hydrate_op(call.value().engine, std::move(ids), caller));
  return answer<std::vector<distill::HydratedChunk>>(std::move(outcome), "hydrate_content failed", &hydrated_json);
}

// Reads one row straight from the store, bypassing the engine. No ReadContext is captured here;
// the tenant id is the one restriction passed along, so the short list behind readable_model
// decides what may be read this way. Adding a name there opens that model to reads without a
// clearance check.
PyObject* distiller_read(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyGovernedDistiller, 2> call;
  if (!call.begin(kReadSig, self, args, nargs, kwnames)) return nullptr;
  std::string_view model, id;
  if (!frame::arg_str(call[0], call.name(0), model) || !frame::arg_str(call[1], call.name(1), id)) return nullptr;
  // The gate comes before any store access, so a refused model costs no query.
  const auto canonical = readable_model(model);
  if (!canonical) {
    frame::raise(PyExc_ValueError,
                 "read(" + frame::debug_quoted(model) + ") is refused: '" + std::string(model) +
                     "' is not a non-governed metadata model \xE2\x80\x94 it carries a governed description / "
                     "classification / content / sensitivity / embedding vector, or is unrecognized. The raw "
                     "tenant-only read applies NO mesh clearance gate. Use retrieve()/retrieve_ranked() for governed "
                     "cluster descriptions and hydrate_content(chunk_ids) for chunk content; readable metadata "
                     "models: AccountabilityAnchor, RagIndexActivationEvent, ArtifactActivationEvent.");
    return nullptr;
  }
  const DistillerState& s = call.value();
  // The lambda owns copies of the model name, key and tenant, since it runs on the runtime and the
  // views end with the Python arguments. The name is the canonical one, so the caller's case and
  // spacing never reach the store.
  auto outcome = run_on_runtime(s.runtime, s.store,
                                [name = std::string(*canonical), key = std::string(id), tenant = s.tenant](
                                    zantoria::ZantoriaExpress& ex) {
                                  return ex.read(name, core::Value(key), {.tenant_id = tenant});
                                });
  return outcome_to_py(
      std::move(outcome),
      [](const std::optional<core::ValueMap>& row) -> PyObject* {
        // A row that is not found is an ordinary answer, None, and not an error.
        if (!row) return frame::none();
        frame::Ref dict = frame::Ref::steal(PyDict_New());
        if (!dict) return nullptr;
        for (const auto& [column, value] : *row) {
          frame::Ref v = frame::Ref::steal(value_to_py(value));
          frame::Ref k = frame::Ref::steal(frame::str(column.view()));
          // PyDict_SetItem takes its own references, so k and v drop theirs at the end of each
          // round. On failure dict frees the half-built result; release below hands it to the
          // caller on success.
          if (!v || !k || PyDict_SetItem(dict.get(), k.get(), v.get()) < 0) return nullptr;
        }
        return dict.release();
      },
      [name = std::string(*canonical)](const zantoria::ZantoriaError& e) {
        // The store's error is a different type from DistillError, so it does not go through
        // raise_distill_error; every kind becomes RuntimeError.
        frame::raise(PyExc_RuntimeError, "read " + name + " failed: " + e.to_string());
      });
}

// Looks the entry up directly on the calling thread, with no bridge call. An ingest without an
// entry gives None here instead of an exception.
PyObject* distiller_ledger_entry(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyGovernedDistiller, 1> call;
  if (!call.begin(kLedgerEntrySig, self, args, nargs, kwnames)) return nullptr;
  std::string_view ingest;
  if (!frame::arg_str(call[0], call.name(0), ingest)) return nullptr;
  const auto entry = call.value().engine->ledger().entry(ingest);
  if (!entry) return frame::none();
  return frame::json_loads_text(ledger_entry_json(*entry));
}

}  // namespace quorvel::python::distill_area
