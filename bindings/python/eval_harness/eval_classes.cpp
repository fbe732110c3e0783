/*
 * Turns Python calls into evaluation runs and probe generation, and hands the results back as
 * plain lists and dicts. A constructor checks its arguments, makes sure the async runtime can be
 * had, builds the native object once as a trial and then stores only the configuration. A later
 * call to run or seed builds a fresh native object from that configuration, moves it with its
 * inputs into a coroutine and waits for it through call_stoppable. What persists between runs of
 * one runner is the judgment cache in its state. The tables of methods, getters and slots feed the
 * class specs, which the add functions at the end register on a module.
 */
#include "eval_harness/eval_classes.hpp"

#include <vector>

#include "bridge/call.hpp"
#include "common/white_space.hpp"
#include "convert/sequence_args.hpp"
#include "eval_harness/eval_convert.hpp"
#include "frame/method_call.hpp"
#include "tamrix/llm_client/llm_client_class.hpp"
#include "tamrix/tamrix_calls.hpp"
#include "tools/distill/eval/eval_runner.hpp"
#include "tools/distill/eval/probe_seeder.hpp"

namespace quorvel::python::eval_harness {
namespace {

using tools::distill::DistillError;
using tools::distill::EvalReport;
using tools::distill::EvalRunner;
using tools::distill::EvalSample;
using tools::distill::ProbeSeeder;
using tools::distill::SeededProbe;

// --- EvalRunner ---------------------------------------------------------------

constexpr frame::Param kRunnerParams[] = {{"k"}, {"model"}, {"client"}};
// The count here must equal the length of the parameter array and the size given to frame::Args or
// frame::MethodCall. The order matters as well, because the functions read arguments by position:
// a[0] is k, a[1] the model and a[2] the client.
constexpr frame::Signature kRunnerSig{"EvalRunner.__new__()", kRunnerParams, 3};
constexpr frame::Param kRunParams[] = {{"batch"}};
constexpr frame::Signature kRunSig{"EvalRunner.run()", kRunParams, 1};

// Shared by the constructor and by every run, so both build from the same four values. The cache
// goes in as the state's own shared pointer, which is how judgments from one run are found by the
// next.
Result<EvalRunner, DistillError> compose(const EvalRunnerState& s) {
  return EvalRunner::create(s.k, *s.client, s.model, s.cache);
}

// Argument types are checked before argument values. A call with k = 0 and a model that is not a
// string therefore reports the model first, and the ValueError for k appears once all three
// arguments have been read.
PyObject* runner_new(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<3> a;
  if (!a.parse(kRunnerSig, args, nargs, kwnames)) return nullptr;
  std::uint64_t k = 0;
  std::string_view model;
  if (!frame::arg_u64(a[0], a.name(0), k) || !frame::arg_str(a[1], a.name(1), model)) return nullptr;
  // The client pointer found next leads into the Python client's own state, so this borrow has to
  // stay in scope until the share has been copied out of it below.
  frame::SharedBorrow held;
  const tamrix_area::LlmClientState* client = tamrix_area::extract_llm_client(a[2], a.name(2), held);
  if (client == nullptr) return nullptr;
  if (k == 0) {
    // The kernel refuses a zero k as an error in this module; the refusal
    // stays here so that no run is ever composed with one.
    frame::raise(PyExc_ValueError,
                 "k must be >= 1 (the ranking kernel asserts k >= 1; a build whose assertions abort would stop on "
                 "it, so reaching that assert would abort the interpreter)");
    return nullptr;
  }
  // Trimming is only for the test. A model of three spaces is refused, while " m " passes and is
  // stored with its spaces.
  if (common::trim_white_space(model).empty()) {
    frame::raise(PyExc_ValueError, "model is empty \xE2\x80\x94 supply it from your .env, never a hardcoded default");
    return nullptr;
  }
  // The runtime itself is not used here. Asking for it now makes a failure to create it surface
  // when the object is constructed and not at the first run.
  if (auto rt = process_runtime(ProcessRuntime::Distill); !rt) {
    frame::raise(PyExc_RuntimeError, "failed to create the async runtime: " + rt.error());
    return nullptr;
  }
  // The model is copied because the view points into the caller's string argument. Copying the
  // client share lets this object keep the native client after the borrow ends, and the new cache
  // belongs to this runner's state from here on.
  EvalRunnerState state{k, std::string(model), client->client,
                        std::make_shared<tools::distill::InMemoryJudgeCache>()};
  // A trial build whose result is dropped: it brings configuration errors out at construction. It
  // must come before the state is moved into the new object below.
  if (auto composed = compose(state); !composed) {
    frame::raise(PyExc_RuntimeError, "eval-runner construction failed: " + composed.error().to_string());
    return nullptr;
  }
  return PyEvalRunner::create_in(type, std::move(state));
}

// Both parameters are taken by value, so they live in the coroutine frame. The runner and the
// samples thus stay valid across each suspension, even after the locals of the calling method are
// gone. References here could dangle once the operation is suspended.
boost::asio::awaitable<Result<EvalReport, DistillError>> run_op(std::shared_ptr<const EvalRunner> runner,
                                                                std::vector<EvalSample> samples) {
  auto report = co_await runner->run(samples);
  co_return report;
}

// All Python data is converted to native samples before the operation starts, so the coroutine
// touches no Python object. The report becomes a dict only after the wait is over.
PyObject* runner_run(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyEvalRunner, 1> call;
  if (!call.begin(kRunSig, self, args, nargs, kwnames)) return nullptr;
  // convert_eval_samples uses unchecked list macros, so the argument has to be proved a list
  // first.
  if (!frame::arg_list(call[0], call.name(0))) return nullptr;
  std::vector<EvalSample> samples;
  if (!convert_eval_samples(call[0], samples)) return nullptr;
  auto composed = compose(call.value());
  if (!composed) {
    frame::raise(PyExc_RuntimeError, "eval-runner construction failed: " + composed.error().to_string());
    return nullptr;
  }
  auto runner = std::make_shared<const EvalRunner>(std::move(*composed));
  // Two layers of failure come back. An empty outer result means a Python exception is already
  // set, for instance after an interrupt, and must be passed on untouched. An error in the inner
  // result is a DistillError with no Python exception yet, so it is raised here as RuntimeError.
  auto outcome = tamrix_area::call_stoppable(kRuns, run_op(std::move(runner), std::move(samples)));
  if (!outcome) return nullptr;
  if (!*outcome) {
    frame::raise(PyExc_RuntimeError, "eval run failed: " + outcome->error().to_string());
    return nullptr;
  }
  return eval_report_to_dict(**outcome);
}

// The shared borrow is held until the Python integer has been made. If it cannot be taken, the
// exception is already set and nullptr is returned.
PyObject* runner_k(PyObject* self) {
  frame::SharedBorrow b;
  if (!b.take(PyEvalRunner::of(self)->borrow)) return nullptr;
  return PyLong_FromUnsignedLongLong(PyEvalRunner::of(self)->value.k);
}

PyObject* runner_model(PyObject* self) {
  frame::SharedBorrow b;
  if (!b.take(PyEvalRunner::of(self)->borrow)) return nullptr;
  return str_of(PyEvalRunner::of(self)->value.model);
}

// CPython keeps pointers into this table for as long as the class exists, so it needs static
// storage, and the closing entry marks where reading stops. The same holds for the getter tables
// and for the function table further down.
PyMethodDef kRunnerMethods[] = {
    frame::method<&runner_run>(
        "run", kRunSig,
        "Run the full eval over a batch and compose the report.\n\n`batch` is a list of dicts with the keys `id`, "
        "`query`, `answer`, `context`, `ranked` and `relevant`: `ranked` a list of RankedChunk dicts (`chunk_id`, "
        "`score`, `anchor` with its own `anchor` and `origin`, `description`, `coverage_status`), `relevant` the "
        "caller-supplied ground-truth id list, never inferred.\n\nReturns a dict with `ranking` (the deterministic "
        "means as floats; NaN stays a float NaN, meaning undefined for this input), `metrics` (one tri-state "
        "aggregate per metric, its `pass_rate` None, not 0.0, when every judgment was pending) and "
        "`sample_count`."),
    frame::end_of_methods(),
};

PyGetSetDef kRunnerGetSets[] = {
    frame::getter<&runner_k>("k", "The pinned top-`k`."),
    frame::getter<&runner_model>("model", "The pinned judge model."),
    frame::end_of_getsets(),
};

PyType_Slot kRunnerSlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(&frame::new_trampoline<&runner_new>)},
    {0, nullptr},
};

// --- ProbeSeeder --------------------------------------------------------------

constexpr frame::Param kSeederParams[] = {{"client"}, {"model"}, {"version"}};
constexpr frame::Signature kSeederSig{"ProbeSeeder.__new__()", kSeederParams, 3};
// The false marks descriptions as a parameter that may be left out, which is why seed asks
// frame::given before it reads the third argument. The other two are required.
constexpr frame::Param kSeedParams[] = {{"framework_tag"}, {"max_probes"}, {"descriptions", false}};
constexpr frame::Signature kSeedSig{"ProbeSeeder.seed()", kSeedParams, 3};

// Unlike the runner's constructor, this one has no blank-text check of its own. Whatever
// ProbeSeeder::create refuses about the model or the version arrives as RuntimeError, not
// ValueError.
PyObject* seeder_new(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<3> a;
  if (!a.parse(kSeederSig, args, nargs, kwnames)) return nullptr;
  frame::SharedBorrow held;
  const tamrix_area::LlmClientState* client = tamrix_area::extract_llm_client(a[0], a.name(0), held);
  if (client == nullptr) return nullptr;
  std::string_view model, version;
  if (!frame::arg_str(a[1], a.name(1), model) || !frame::arg_str(a[2], a.name(2), version)) return nullptr;
  if (auto rt = process_runtime(ProcessRuntime::Distill); !rt) {
    frame::raise(PyExc_RuntimeError, "failed to create the async runtime: " + rt.error());
    return nullptr;
  }
  // The checks are the seeder's own; the made seeder is dropped, a seed
  // composes its own from the same texts.
  if (auto made = ProbeSeeder::create(*client->client, std::string(model), std::string(version)); !made) {
    frame::raise(PyExc_RuntimeError, "probe-seeder construction failed: " + made.error().to_string());
    return nullptr;
  }
  return PyProbeSeeder::create_in(type, ProbeSeederState{client->client, std::string(model), std::string(version)});
}

// The tag and the descriptions are owned copies for the same reason as in run_op: the frame must
// hold everything the seeder reads while it is suspended.
boost::asio::awaitable<Result<std::vector<SeededProbe>, DistillError>> seed_op(std::shared_ptr<const ProbeSeeder> seeder,
                                                                               std::string tag, std::uint64_t max,
                                                                               std::vector<std::string> descriptions) {
  auto probes = co_await seeder->seed(tag, max, descriptions);
  co_return probes;
}

// The budget is passed on as given, with zero not caught here, so its refusal comes back as a
// failed seeding after the operation has started. An argument of the wrong type fails earlier,
// before a seeder is built.
PyObject* seeder_seed(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyProbeSeeder, 3> call;
  if (!call.begin(kSeedSig, self, args, nargs, kwnames)) return nullptr;
  std::string_view tag;
  std::uint64_t max = 0;
  if (!frame::arg_str(call[0], call.name(0), tag) || !frame::arg_u64(call[1], call.name(1), max)) return nullptr;
  std::vector<std::string> descriptions;
  // Leaving descriptions out and passing None mean the same: the vector stays empty. Anything else
  // has to convert to a list of strings.
  if (frame::given(call[2]) && call[2] != Py_None && !arg_str_list(call[2], call.name(2), descriptions)) return nullptr;
  const ProbeSeederState& s = call.value();
  auto made = ProbeSeeder::create(*s.client, s.model, s.version);
  if (!made) {
    frame::raise(PyExc_RuntimeError, "probe-seeder construction failed: " + made.error().to_string());
    return nullptr;
  }
  auto seeder = std::make_shared<const ProbeSeeder>(std::move(*made));
  // The tag is still a view into a Python string at this point, so it is copied into a std::string
  // before it enters the coroutine. The result has the same two layers as in runner_run.
  auto outcome =
      tamrix_area::call_stoppable(kRuns, seed_op(std::move(seeder), std::string(tag), max, std::move(descriptions)));
  if (!outcome) return nullptr;
  if (!*outcome) {
    frame::raise(PyExc_RuntimeError, "probe seeding failed: " + outcome->error().to_string());
    return nullptr;
  }
  frame::Ref list = frame::Ref::steal(PyList_New(0));
  if (!list) return nullptr;
  // The dict for each probe is filled left to right and the chain stops at the first failure,
  // leaving that step's exception set. Both Ref holders then release what was built, so a partial
  // list never reaches the caller.
  for (const SeededProbe& p : **outcome) {
    frame::Ref d = frame::Ref::steal(PyDict_New());
    if (!d || !set_item(d.get(), "id", str_of(p.id)) ||
        !set_item(d.get(), "kind", str_of(tools::distill::probe_kind_text(p.kind))) ||
        !set_item(d.get(), "query", str_of(p.query)) ||
        !set_item(d.get(), "expected_disposition", str_of(p.expected_disposition)) ||
        !set_item(d.get(), "rationale", str_of(p.rationale)) || PyList_Append(list.get(), d.get()) < 0) {
      return nullptr;
    }
  }
  return list.release();
}

PyObject* seeder_model(PyObject* self) {
  frame::SharedBorrow b;
  if (!b.take(PyProbeSeeder::of(self)->borrow)) return nullptr;
  return str_of(PyProbeSeeder::of(self)->value.model);
}

PyMethodDef kSeederMethods[] = {
    frame::method<&seeder_seed>(
        "seed", kSeedSig,
        "Seed starter probes for a declared framework tag.\n\n`framework_tag` is the corpus's declared governance "
        "framework; `max_probes` is the generation budget, and a response carrying more probes is "
        "deterministically capped to it (a bound, never a fabrication); `descriptions` are optional distilled "
        "cluster descriptions that ground the generation.\n\nReturns a list of dicts with `id`, `kind` "
        "(`adversarial` or `compliance`), `query`, `expected_disposition` and `rationale`.\n\nRaises RuntimeError, "
        "fail-closed, on a blank tag, a zero budget, an LLM failure, an unparsable response, a probe with a blank "
        "query or disposition, or a response that yields no usable probe: an empty probe set would make a "
        "harness's coverage trivially complete."),
    frame::end_of_methods(),
};

PyGetSetDef kSeederGetSets[] = {
    frame::getter<&seeder_model>("model", "The pinned model name."),
    frame::end_of_getsets(),
};

PyType_Slot kSeederSlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(&frame::new_trampoline<&seeder_new>)},
    {0, nullptr},
};

// --- rag_metric_names ------------------------------------------------------------

constexpr frame::Signature kNamesSig{"rag_metric_names()", {}, 0};

// The signature has no parameters, so the parse call exists to refuse any argument that is passed.
// The list follows the order of kAllRagMetrics, and each call builds a new one, so a caller may
// change its copy.
PyObject* rag_metric_names(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<0> a;
  if (!a.parse(kNamesSig, args, nargs, kwnames)) return nullptr;
  frame::Ref list = frame::Ref::steal(PyList_New(0));
  if (!list) return nullptr;
  for (eval::RagMetric m : eval::kAllRagMetrics) {
    frame::Ref name = frame::Ref::steal(str_of(eval::rag_metric_name(m)));
    if (!name || PyList_Append(list.get(), name.get()) < 0) return nullptr;
  }
  return list.release();
}

PyMethodDef kFunctions[] = {
    frame::function<&rag_metric_names>(
        "rag_metric_names", kNamesSig,
        "The metric names the tri-state aggregates are keyed by, in report order.\n\nExposed so that a consumer "
        "iterates the metric set without hardcoding it, and a metric added upstream shows up rather than being "
        "silently missed."),
    frame::end_of_methods(),
};

}  // namespace

frame::ClassSpec EvalRunnerClass::spec() {
  return {"quorvel.distill.EvalRunner",
          frame::class_doc(
              "EvalRunner", kRunnerSig,
              "The composed eval spine: the deterministic top-`k` ranking eval PLUS the five\ndefinition-anchored "
              "metric judges, all sharing ONE judgment cache.\n\n`k` must be at least 1 (a 0 raises ValueError before "
              "any ranking kernel could stop the process); `model` is the judge model from your .env, never "
              "defaulted; one `quorvel.LlmClient` backs all five metric judges, kept apart by their per-metric "
              "version and prompt pins. The judgment cache is created per runner and shared across every call of "
              "the runner and of any ProbeHarness built from it, so a repeated (model, version, prompt, query, "
              "answer, context) is a cache hit and costs no LLM invocation."),
          kRunnerMethods, kRunnerGetSets, kRunnerSlots};
}

frame::ClassSpec ProbeSeederClass::spec() {
  return {"quorvel.distill.ProbeSeeder",
          frame::class_doc(
              "ProbeSeeder", kSeederSig,
              "Generates STARTER adversarial + compliance probes from a corpus's declared\nframework tag, so a domain "
              "expert extends/overrides rather than authoring\nfrom scratch.\n\n`client` is a `quorvel.LlmClient`; "
              "`model` the generation model from your .env, never defaulted; `version` the seed-prompt revision "
              "pin. The probes are reasoned by the LLM over what the framework actually governs, never derived "
              "from the tag string by keywords or a lookup table."),
          kSeederMethods, kSeederGetSets, kSeederSlots};
}

bool add_eval_runner_class(PyObject* module) { return frame::add_class<EvalRunnerClass>(module); }
bool add_probe_seeder_class(PyObject* module) { return frame::add_class<ProbeSeederClass>(module); }

// The function object made from this entry keeps pointing at it, so the pointer must lead into the
// static table and not to a local copy.
bool add_rag_metric_names(PyObject* module) { return frame::add_function(module, &kFunctions[0]); }

}  // namespace quorvel::python::eval_harness
