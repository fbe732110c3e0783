// GovernedDistiller's construction (argument checks, the deterministic and
// live client paths, the governance gate, the store, schema and engine),
// its getters, repr and the two argument-free methods; the engine calls
// are in distiller_methods.cpp.
#include "distill/governed_distiller_class.hpp"

#include <array>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "common/ascii.hpp"
#include "common/case_mapping.hpp"
#include "common/white_space.hpp"
#include "distill/distill_convert.hpp"
#include "convert/sequence_args.hpp"
#include "frame/class_helpers.hpp"
#include "frame/debug_render.hpp"
#include "frame/method_call.hpp"
#include "governance/governance_gate.hpp"
#include "tamrix/llm/deployment/presets.hpp"
#include "tools/distill/retrieve.hpp"
#include "zantoria/provenance_models/provenance_models.hpp"
#include "zantoria/runtime_call.hpp"

namespace quorvel::python::distill_area {
namespace {

namespace distill = tools::distill;
using tamrix::llm::EmbedOptions;
using tamrix::llm::LlmClient;
using tamrix::llm::LlmProvider;

// One accepted spelling of a provider. Several names may share a kind, as google and gemini do,
// and printed is used only in an error message. The array's stated size must match its rows: a
// spare slot would be zero-filled, with an empty name that an empty argument would match.
struct ProviderRow {
  std::string_view name;
  LlmProvider kind;
  std::string_view printed;
};
// Matched exactly against the argument lower-cased.
constexpr std::array<ProviderRow, 12> kProviders = {{
    {"openai", LlmProvider::OpenAI, "OpenAi"},
    {"anthropic", LlmProvider::Anthropic, "Anthropic"},
    {"google", LlmProvider::Google, "Google"},
    {"gemini", LlmProvider::Google, "Google"},
    {"mistral", LlmProvider::Mistral, "Mistral"},
    {"cohere", LlmProvider::Cohere, "Cohere"},
    {"ollama", LlmProvider::Ollama, "Ollama"},
    {"hf", LlmProvider::HuggingFace, "HuggingFace"},
    {"huggingface", LlmProvider::HuggingFace, "HuggingFace"},
    {"perplexity", LlmProvider::Perplexity, "Perplexity"},
    {"docker", LlmProvider::Docker, "Docker"},
    {"deepseek", LlmProvider::DeepSeek, "DeepSeek"},
}};

// Scans the table in order and returns a pointer into static storage, so the caller may keep it
// for as long as it likes. Case is folded but white space is not trimmed: "OpenAI" finds the
// openai row, " openai" finds none and gives nullptr.
const ProviderRow* provider_named(std::string_view given) {
  const std::string lower = common::unicode_lower(given);
  for (const ProviderRow& row : kProviders) {
    if (row.name == lower) return &row;
  }
  return nullptr;
}

// Turns a caller's spelling into the canonical level text, ignoring case: "Secret" gives "secret",
// and both "TOP_SECRET" and "TopSecret" give "top_secret". Anything else, the empty string
// included, gives nullopt, which the constructor raises as an unknown level.
std::optional<std::string_view> clearance_named(std::string_view given) {
  const std::string lower = common::unicode_lower(given);
  // The spelling is tested first, so the parse_level result is dereferenced only for these four
  // names. The returned view must not point into lower, which is destroyed on return.
  if (lower == "public" || lower == "restricted" || lower == "confidential" || lower == "secret") {
    return distill::level_text(*distill::parse_level(lower));
  }
  if (lower == "top_secret" || lower == "topsecret") return std::string_view("top_secret");
  return std::nullopt;
}

// The position here is the index distiller_new reads, so a[4] is space and a[19] is ungoverned.
// Inserting or moving a row means renumbering those reads. The first four are required; a row with
// false may be left out.
constexpr frame::Param kNewParams[] = {
    {"database_url"},
    {"tenant"},
    {"distill_session"},
    {"role_address"},
    {"space", false, "..."},
    {"distill_model", false, "..."},
    {"distill_responses", false},
    {"owning_level", false, "..."},
    {"who_clearance", false},
    {"framework_tag", false},
    {"subtree_label", false},
    {"cascade_scope", false},
    {"chunk_sensitivity_label", false},
    {"embed_provider", false, "..."},
    {"embed_model", false},
    {"api_key", false},
    {"base_url", false},
    {"provider", false},
    {"auto_migrate", false, "True"},
    {"ungoverned", false},
};
// The count 20 must equal the rows of kNewParams and the size of frame::Args<20> in distiller_new.
constexpr frame::Signature kNewSig{"GovernedDistiller.__new__()", kNewParams, 20};

// What the live path needs to build a client. provider stays null until distiller_new has looked
// the name up, and live_client dereferences it unchecked, so the lookup must come first.
struct Live {
  std::optional<std::string> api_key;
  std::optional<std::string> base_url;
  const ProviderRow* provider = nullptr;
};

// One live client: the caller's key for the three providers that take one
// here, else the environment's; the base URL override; marked ungoverned,
// since the constructor's gate already decided.
std::optional<LlmClient> live_client(const Live& live) {
  LlmClient client;
  // An explicit key means the environment is not consulted at all. The switch registers a
  // deployment for the chosen provider, and the key is then also filed under that provider's kind.
  if (live.api_key) {
    switch (live.provider->kind) {
      case LlmProvider::OpenAI: client.register_deployment(tamrix::deployment::openai_with_key(*live.api_key)); break;
      case LlmProvider::Anthropic:
        client.register_deployment(tamrix::deployment::anthropic_with_key(*live.api_key));
        break;
      case LlmProvider::Google: client.register_deployment(tamrix::deployment::google_with_key(*live.api_key)); break;
      default:
        // The message shows the table's printed form rather than the caller's spelling, so
        // provider "hf" with a key is reported as HuggingFace.
        frame::raise(PyExc_ValueError, "explicit api_key injection is supported for openai/anthropic/google (got " +
                                           std::string(live.provider->printed) +
                                           "); for other providers set the provider env key (e.g. MISTRAL_API_KEY / "
                                           "QUORVEL_LLM_PROVIDER) and omit api_key");
        return std::nullopt;
    }
    client.api_keys[live.provider->kind] = *live.api_key;
  } else {
    // Without a key the whole client comes from the environment. The chosen provider is not passed
    // in here; it only selects which base URL is overridden below.
    auto from_env = LlmClient::from_env();
    if (!from_env) {
      frame::raise(PyExc_ValueError,
                   "no LLM credentials configured for the live distill path: " + from_env.error().to_string() +
                       ". Set OPENAI_API_KEY / QUORVEL_LLM_PROVIDER (or pass api_key=/base_url=/provider=), or "
                       "supply distill_responses=[...] for a deterministic (mock) engine");
      return std::nullopt;
    }
    client = std::move(*from_env);
  }
  // Applied after both branches, because the environment branch replaces the whole client and
  // would discard an override set earlier.
  if (live.base_url) client.base_urls[live.provider->kind] = *live.base_url;
  return std::move(client).with_ungoverned(true);
}

bool arg_optional_owned(PyObject* o, const char* name, std::optional<std::string>& out) {
  return frame::arg_optional_str(o, name, out);
}

// Works in four stages: convert the arguments, check their values, open the store, then build the
// clients and the engine. The Python object is created last, so a failure at any stage returns
// nullptr without leaving a partly built distiller behind.
PyObject* distiller_new(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<20> a;
  if (!a.parse(kNewSig, args, nargs, kwnames)) return nullptr;
  std::string_view url, tenant, session, role;
  // The || chain stops at the first argument that fails to convert, so only one exception is
  // raised. These four are views; the values kept later are copied into std::string.
  if (!frame::arg_str(a[0], a.name(0), url) || !frame::arg_str(a[1], a.name(1), tenant) ||
      !frame::arg_str(a[2], a.name(2), session) || !frame::arg_str(a[3], a.name(3), role)) {
    return nullptr;
  }
  // The defaults for the optional text arguments, which the signature shows only as "...". Each is
  // overwritten below only when its argument was given.
  std::string space = "distill-v1", distill_model = "mock-distill", owning_text = "build", embed_provider = "openai";
  std::string_view text;
  if (frame::given(a[4])) {
    if (!frame::arg_str(a[4], a.name(4), text)) return nullptr;
    space = text;
  }
  if (frame::given(a[5])) {
    if (!frame::arg_str(a[5], a.name(5), text)) return nullptr;
    distill_model = text;
  }
  std::optional<std::vector<std::string>> responses;
  if (frame::given(a[6])) {
    // The optional is engaged before the list is read, because its mere presence selects the
    // deterministic path. An empty distill_responses list therefore still counts as deterministic,
    // with no scripted responses.
    responses.emplace();
    if (!arg_str_list(a[6], a.name(6), *responses)) return nullptr;
  }
  if (frame::given(a[7])) {
    if (!frame::arg_str(a[7], a.name(7), text)) return nullptr;
    owning_text = text;
  }
  // who_clearance: a sequence of str or None.
  std::vector<std::optional<std::string>> clearance;
  if (frame::given(a[8])) {
    if (!frame::arg_sequence(a[8], a.name(8))) return nullptr;
    // PySequence_Fast returns a list or tuple whose items are borrowed, so the Ref must stay alive
    // throughout the loop. Entries are only converted here; their level names are checked later,
    // in turn with the other checks.
    frame::Ref items = frame::Ref::steal(PySequence_Fast(a[8], "who_clearance"));
    if (!items) return nullptr;
    for (Py_ssize_t i = 0; i < PySequence_Fast_GET_SIZE(items.get()); ++i) {
      PyObject* item = PySequence_Fast_GET_ITEM(items.get(), i);
      std::optional<std::string> entry;
      if (!frame::arg_optional_str(item, a.name(8), entry)) return nullptr;
      clearance.push_back(std::move(entry));
    }
  }
  distill::DistillSettings settings;
  if (!arg_optional_owned(a[9], a.name(9), settings.framework_tag) ||
      !arg_optional_owned(a[10], a.name(10), settings.subtree_label) ||
      !arg_optional_owned(a[11], a.name(11), settings.cascade_scope) ||
      !arg_optional_owned(a[12], a.name(12), settings.chunk_sensitivity_label)) {
    return nullptr;
  }
  if (frame::given(a[13])) {
    if (!frame::arg_str(a[13], a.name(13), text)) return nullptr;
    embed_provider = text;
  }
  std::optional<std::string> embed_model, provider_arg;
  Live live;
  if (!arg_optional_owned(a[14], a.name(14), embed_model) || !arg_optional_owned(a[15], a.name(15), live.api_key) ||
      !arg_optional_owned(a[16], a.name(16), live.base_url) || !arg_optional_owned(a[17], a.name(17), provider_arg)) {
    return nullptr;
  }
  bool auto_migrate = true;
  // Short-circuits when the argument is absent, which leaves auto_migrate at true.
  if (frame::given(a[18]) && !frame::arg_bool(a[18], a.name(18), auto_migrate)) return nullptr;
  common::UngovernedChoice ungoverned;
  if (!arg_ungoverned(a[19], a.name(19), ungoverned)) return nullptr;

  // The checks, in their order; the first refusal raises.
  if (common::trim_white_space(tenant).empty()) {
    frame::raise(PyExc_ValueError, "tenant must be non-empty (tenant isolation is fail-closed)");
    return nullptr;
  }
  const auto owning = distill::parse_owning_level(owning_text);
  if (!owning) {
    frame::raise(PyExc_ValueError, "unknown owning_level: '" + owning_text + "' (expected platform/build/use)");
    return nullptr;
  }
  auto address = governance::Address::parse(role);
  if (!address) {
    frame::raise(PyExc_ValueError,
                 "invalid role_address '" + std::string(role) + "': " + address.error().message());
    return nullptr;
  }
  // provider wins over embed_provider. When provider is set, embed_provider is not looked up, so
  // an unknown name there goes unreported. The name must be a known one on the deterministic path
  // too.
  const std::string& provider_name = provider_arg ? *provider_arg : embed_provider;
  live.provider = provider_named(provider_name);
  if (live.provider == nullptr) {
    frame::raise(PyExc_ValueError, "unknown embed provider: '" + provider_name +
                                       "' (supported: openai, anthropic, google, mistral, cohere, ollama, "
                                       "huggingface, perplexity, docker, deepseek)");
    return nullptr;
  }
  // Builds who_clearance in the caller's order with one entry per input: ["TopSecret", None]
  // becomes "top_secret" followed by an empty entry.
  for (const auto& entry : clearance) {
    if (!entry) {
      settings.who_clearance.emplace_back();  // names no level
      continue;
    }
    const auto level = clearance_named(*entry);
    if (!level) {
      frame::raise(PyExc_ValueError, "unknown classification level: '" + *entry +
                                         "' (expected public/restricted/confidential/secret/top_secret)");
      return nullptr;
    }
    settings.who_clearance.emplace_back(*level);
  }
  const bool deterministic = responses.has_value();
  // The gate is asked only on the live path; scripted responses skip it. It comes before any
  // runtime or store is touched, so a refusal opens no connection.
  if (!deterministic && !enforce_governance_gate_for_distiller(ungoverned)) return nullptr;
  // Only the success of the distillation runtime is tested here, so that a failure to create it
  // surfaces at construction and not at the first engine call.
  if (auto rt = process_runtime(ProcessRuntime::Distill); !rt) {
    frame::raise(PyExc_RuntimeError, "failed to create the async runtime: " + rt.error());
    return nullptr;
  }

  // The store on the database runtime, its models and (auto_migrate) tables.
  auto connected = connect_on_database_runtime(
      zantoria::ZantoriaExpress::create_new(std::string(url), auto_migrate),
      [](const zantoria::ZantoriaError& e) { return "open store failed: " + e.to_string(); });
  // The exception is already set at this point. The result carries both the store and the runtime
  // it was connected on, and the runtime is needed again for create_tables and for the object's
  // state.
  if (!connected) return nullptr;
  std::shared_ptr<zantoria::ZantoriaExpress> store = std::move(connected->value);
  // Runs even when auto_migrate is false, and comes before create_tables so that the models are
  // registered when the tables are made.
  if (auto registered = zantoria::provenance_models::register_rag_provenance_models(*store->handle()); !registered) {
    frame::raise(PyExc_RuntimeError, "rag_provenance model registration failed: " + registered.error().to_string());
    return nullptr;
  }
  if (auto_migrate) {
    // Two layers can fail. An empty outer result means the run itself failed with its exception
    // already set; a failed inner result is the store's own error and still has to be raised here.
    auto made = run_on_runtime(connected->runtime, store, [](zantoria::ZantoriaExpress& ex) { return ex.create_tables(); });
    if (!made) return nullptr;
    if (!*made) {
      frame::raise(PyExc_RuntimeError, "rag_provenance table create failed: " + made->error().to_string());
      return nullptr;
    }
  }

  // The clients: scripted on the deterministic path, which never holds a
  // credential; resolved one by one on the live path.
  const auto make_client = [&](bool distilling) -> std::optional<LlmClient> {
    // The distilling flag matters only here: the distill client gets the script, while the read
    // and write clients get an empty one. On the live path each call builds a separate client, so
    // the environment may be read up to three times.
    if (deterministic) return distilling ? LlmClient::mock(*responses) : LlmClient::mock({});
    return live_client(live);
  };
  EmbedOptions options;
  options.provider = live.provider->kind;
  // With no embed_model the space name serves as the model name, so when both are left out the
  // model is "distill-v1". The same options go to the retriever and the writer, which keeps the
  // two sides embedding alike.
  options.model = embed_model ? *embed_model : space;
  if (!deterministic) {
    options.api_key = live.api_key;
    options.base_url = live.base_url;
  }
  auto distill_client = make_client(true);
  if (!distill_client) return nullptr;
  auto read_client = make_client(false);
  if (!read_client) return nullptr;
  auto write_client = make_client(false);
  if (!write_client) return nullptr;
  // The store pointer and space are copied into both sides because the object's state needs them
  // afterwards; the clients are moved, each being used once.
  distill::Retriever read_side{std::string(tenant), space, *owning, store, std::move(*read_client), options};
  distill::StoreWriter write_side{store, space, std::move(*write_client), options};
  // Completes the settings before they are moved into the engine; they must not be read after the
  // create call.
  settings.distill_session = std::string(session);
  settings.owning_level = *owning;
  auto engine = distill::DistillEngine::create(
      std::move(read_side), distill::DistillPass(std::move(*distill_client), distill_model),
      std::make_unique<distill::ConfirmLedger>(std::move(*address)), std::move(write_side), std::string(tenant),
      std::move(settings));
  if (!engine) {
    raise_distill_error("compose engine failed", engine.error());
    return nullptr;
  }
  // The initialisers follow DistillerState's member order. Since members are destroyed in reverse,
  // the engine and store shares are dropped before the runtime. The runtime and space are moved
  // only now, after their last use above.
  DistillerState state{std::move(connected->runtime), std::move(store),
                       std::shared_ptr<distill::DistillEngine>(std::move(*engine)), std::string(tenant),
                       std::move(space)};
  return PyGovernedDistiller::create_in(type, std::move(state));
}

// Shared path of the getters and repr: takes a shared borrow, passes the state to f and returns
// f's result. The borrow is held until f has finished, so f must return a Python object of its own
// and not keep a reference into the state.
template <class F>
PyObject* read(PyObject* self, F f) {
  frame::SharedBorrow b;
  if (!b.take(PyGovernedDistiller::of(self)->borrow)) return nullptr;
  return f(PyGovernedDistiller::of(self)->value);
}

// The staged ingests the ledger has not confirmed yet; the engine keeps a
// confirmed ingest's plan for a repeated confirm.
std::vector<std::string> unconfirmed(const DistillerState& s) {
  // Filters a copy, so the engine's own list is untouched and the order is kept. With a, b and c
  // staged and b in the ledger, the result is a, c.
  std::vector<std::string> ids = s.engine->staged_ids();
  std::erase_if(ids, [&](const std::string& id) { return s.engine->ledger().entry(id).has_value(); });
  return ids;
}

PyObject* tenant_get(PyObject* self) {
  return read(self, [](const DistillerState& s) { return frame::str(s.tenant); });
}
PyObject* space_get(PyObject* self) {
  return read(self, [](const DistillerState& s) { return frame::str(s.space); });
}

// The staged figure counts unconfirmed ingests only, so it equals the length of what
// staged_ingest_ids would return at that moment.
PyObject* distiller_repr(PyObject* self) {
  return read(self, [](const DistillerState& s) {
    return frame::str("GovernedDistiller(tenant=" + frame::debug_quoted(s.tenant) + ", space=" +
                      frame::debug_quoted(s.space) + ", staged=" + std::to_string(unconfirmed(s).size()) + ")");
  });
}

constexpr frame::Signature kCountSig{"GovernedDistiller.ledger_entry_count()", {}, 0};
constexpr frame::Signature kStagedSig{"GovernedDistiller.staged_ingest_ids()", {}, 0};

PyObject* ledger_entry_count(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyGovernedDistiller> call;
  if (!call.begin(kCountSig, self, args, nargs, kwnames)) return nullptr;
  // Read directly on the calling thread, without going through the distillation runtime. value()
  // may be used only once begin has succeeded.
  return PyLong_FromSize_t(call.value().engine->ledger().entry_count());
}

PyObject* staged_ingest_ids(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyGovernedDistiller> call;
  if (!call.begin(kStagedSig, self, args, nargs, kwnames)) return nullptr;
  const std::vector<std::string> ids = unconfirmed(call.value());
  // A new list starts with null slots, and PyList_SET_ITEM takes over the reference to each
  // string. If a string cannot be made, dropping the Ref frees the list with the items already
  // placed; unfilled slots are harmless. On success release hands the list to the caller.
  frame::Ref list = frame::Ref::steal(PyList_New(static_cast<Py_ssize_t>(ids.size())));
  if (!list) return nullptr;
  for (std::size_t i = 0; i < ids.size(); ++i) {
    PyObject* s = frame::str(ids[i]);
    if (s == nullptr) return nullptr;
    PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), s);
  }
  return list.release();
}

// Each row pairs a function with the signature it parses by, so the two must change together.
// Python types keep pointers into this table, so it needs static storage, and the closing row
// marks its end.
PyMethodDef kMethods[] = {
    frame::method<&distiller_distill>(
        "distill", kDistillSig,
        "Run one distillation pass over `docs` (dicts with source_id, locator, content) and stage the outcome in "
        "the confirm-ledger; nothing durable is written.\n\nReturns:\n    dict: the DistillOutcome."),
    frame::method<&distiller_confirm>(
        "confirm", kConfirmSig,
        "Confirm a staged ingest as `confirmed_by` and land it, embedding with the live client.\n\nReturns:\n    "
        "dict: the DurableLandingReport counts."),
    frame::method<&distiller_confirm_with_embeddings>(
        "confirm_with_embeddings", kConfirmWithEmbeddingsSig,
        "Confirm a staged ingest and land it with the caller's vectors (dicts with target_kind, target_id, "
        "vector); no embedding call.\n\nReturns:\n    dict: the DurableLandingReport counts."),
    frame::method<&distiller_retrieve>("retrieve", kRetrieveSig,
                                       "Embed `text` with the live client, then retrieve as retrieve_ranked."),
    frame::method<&distiller_retrieve_ranked>(
        "retrieve_ranked", kRetrieveRankedSig,
        "Rank the chunks of the `top_k` clusters whose descriptions best match `query_vector`, each with a "
        "resolvable anchor, under the caller's clearance.\n\nReturns:\n    dict: {\"ranked\": [...]}, best first."),
    frame::method<&distiller_hydrate_content>(
        "hydrate_content", kHydrateContentSig,
        "The content of the chunks the caller could have retrieved, in input order; others are left out."),
    frame::method<&distiller_read>(
        "read", kReadSig,
        "Read one row of AccountabilityAnchor, RagIndexActivationEvent or ArtifactActivationEvent by primary key "
        "in the distiller's tenant; None when there is none."),
    frame::method<&distiller_ledger_entry>("ledger_entry", kLedgerEntrySig,
                                           "The confirm-ledger entry of `ingest_id`, or None before its confirm."),
    frame::method<&ledger_entry_count>("ledger_entry_count", kCountSig,
                                       "The number of append-only ledger entries recorded (confirmed durable writes)."),
    frame::method<&staged_ingest_ids>("staged_ingest_ids", kStagedSig,
                                      "The staged-but-unconfirmed ingest ids, in `distill` emission order"),
    frame::end_of_methods(),
};

PyGetSetDef kGetSets[] = {
    frame::getter<&tenant_get>("tenant", "The tenant every store read/write is scoped to."),
    frame::getter<&space_get>("space", "The embedding space write + read vectors share."),
    frame::end_of_getsets(),
};

// Construction happens wholly in tp_new and no tp_init is listed, so arguments are checked and the
// engine is built before an instance exists. The zero row ends the slot list.
PyType_Slot kSlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(&frame::new_trampoline<&distiller_new>)},
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&distiller_repr>)},
    {0, nullptr},
};

}  // namespace

// Passes the constructor's own signature to the class doc, so both come from one table. The
// \xE2\x80\x94 bytes are a UTF-8 dash; the space after them matters, since a hex digit there would
// be read as part of the last escape.
frame::ClassSpec GovernedDistillerClass::spec() {
  return {"quorvel.distill.GovernedDistiller",
          frame::class_doc(
              "GovernedDistiller", kNewSig,
              "The composed, governed knowledge-distillation engine \xE2\x80\x94 one "
              "agent pass over raw docs emits BOTH the\ngovernance artifacts AND the RAG chunks, the durable landing "
              "is fail-closed\nbehind the confirm-ledger, and retrieval is description-first with an\naccountability "
              "anchor on every result.\n\nThe consumer loop: construct; `distill` (chunks and descriptions are only "
              "staged); `staged_ingest_ids`; `confirm_with_embeddings` (the only durable write); `retrieve_ranked` "
              "(every ranked chunk carries a resolvable anchor); `hydrate_content` (chunk content only through the "
              "clearance-gated path). `role_address` routes the confirm-ledger action, not egress."),
          kMethods, kGetSets, kSlots};
}

bool add_governed_distiller_class(PyObject* module) { return frame::add_class<GovernedDistillerClass>(module); }

}  // namespace quorvel::python::distill_area
