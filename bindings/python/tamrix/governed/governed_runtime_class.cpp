// GovernedAgentRuntime: the composition, its postures and its run.
#include "tamrix/governed/governed_runtime_class.hpp"

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "bridge/call.hpp"
#include "bridge/process_runtimes.hpp"
#include "common/time/utc_date_time.hpp"
#include "common/uuid.hpp"
#include "delegate/audit_chain.hpp"
#include "delegate/genesis_rooting.hpp"
#include "delegate/spine_records.hpp"
#include "frame/class_helpers.hpp"
#include "frame/exceptions.hpp"
#include "frame/method_call.hpp"
#include "ovex/keys.hpp"
#include "tamrix/agent/agent_class.hpp"
#include "tamrix/llm_client/llm_client_class.hpp"
#include "tamrix/streaming/runner_classes.hpp"
#include "tamrix/tamrix_calls.hpp"

namespace quorvel::python::tamrix_area {
namespace {

namespace ex = tamrix::executor;
using delegate::PostureLevel;
using tamrix::AgentError;

constexpr std::string_view kGenesisOrg = "org-governed-runtime";

// An interrupted run is cancelled, not left to finish alone, because it would otherwise go on
// making model and tool calls with nobody waiting for the answer.
constexpr bridge::Policy kRuns{bridge::here(ProcessRuntime::Tamrix), bridge::Interrupted::cancel};

// Only sets the Python error; the caller still has to return nullptr or nullopt itself.
void refuse(std::string_view text) { frame::raise(frame::exception(frame::ExceptionId::GovernedRuntimeError), text); }

// This text and the next two serve one rule at the three places where a foreign interceptor could
// come in: the agent, the client and the assembled runner. runtime_new tests them in that order.
constexpr const char* kAgentGoverned =
    "agent already carries a governance interceptor: a GovernedAgentRuntime installs its OWN sole spine egress "
    "interceptor as the single verdict authority — pass an un-governed Agent, refused fail-closed so a second "
    "verdict authority cannot govern the same runtime. Remedy: construct the Agent WITHOUT the (governance, "
    "role_address) pair. Your engine was NOT going to adjudicate this runtime's egress: the spine interceptor "
    "adjudicates against the Delegate effective envelope, a different authority, so the pair is refused here "
    "instead of being silently dropped.";
constexpr const char* kClientGoverned =
    "llm_client already carries a governance interceptor: a GovernedAgentRuntime installs its OWN sole spine egress "
    "interceptor as the single verdict authority — pass an un-governed LlmClient, refused fail-closed so a second "
    "verdict authority cannot govern the same runtime. Remedy: construct the LlmClient WITHOUT the (governance, "
    "role_address) pair. That pair governs the client's DIRECT calls (embed / vision / audio / structured output); "
    "this runtime's TAOD egress is adjudicated by the spine, so your engine would never have been consulted here.";
constexpr const char* kRunnerGoverned =
    "runner already carries an outbound interceptor: a governed runtime installs its OWN sole spine egress "
    "interceptor as the single verdict authority (inv 4 / F2) -- pass a BARE TaodRunner (no "
    "with_outbound_interceptor), refused fail-closed so a second verdict authority cannot govern the same runtime";

// What the delegate declares of itself: the first entry of its spine chain;
// its spec version is checked against the genesis proof.
struct DeclaredDelegate {
  // A fixed text, the same for each runtime; delegate_uuid is what tells two runtimes apart.
  std::string agent_id;
  // Used twice, in the opening chain entry and as the runtime's delegate_id, so that the chain and
  // the runtime name the same delegate.
  std::string delegate_uuid;
  // Derived from the spec version: "delegate-spec-1.0" gives "genesis-seed:
  // spec_version=delegate-spec-1.0".
  std::string seed_text;
  delegate::DelegateIdentityMetadata metadata;
  // A second random id, separate from the delegate's, recorded as metadata_id in the opening
  // entry.
  std::string metadata_uuid;
};

// The genesis over a fresh key, verified: its proof, or the refusal raised.
std::optional<delegate::RehydrationProof> rooted_proof(const std::string& spec_version) {
  // The owner key exists only inside this function: it roots the genesis and verifies it, and only
  // the proof goes on to the caller.
  auto owner = ovex::KeyPair::generate();
  if (!owner) {
    refuse("genesis verification failed: " + owner.error().to_string());
    return std::nullopt;
  }
  const auto now = common::time::UtcDateTime::from_system(std::chrono::system_clock::now());
  delegate::DelegateGenesisRecord genesis = delegate::rooted_genesis(*owner, spec_version, now);
  // Set before verification, so the proof is made from the record in its final form.
  genesis.block.org_id = std::string(kGenesisOrg);
  auto proof = delegate::verify_rooted_genesis(genesis, *owner);
  if (!proof) {
    refuse("genesis verification failed: " + proof.error().to_string());
    return std::nullopt;
  }
  return std::move(*proof);
}

// The spine's parts (audit chain, posture cell at the floor, identity),
// or the refusal raised.
struct SpineParts {
  // Handed to the governed runtime as its spine, so the opening entry and the later entries stand
  // in one chain.
  std::shared_ptr<delegate::AuditChainEngine> chain;
  // A shared cell, not a plain level: the governed runtime receives this same cell, so a change
  // made through it is seen by all holders.
  std::shared_ptr<delegate::PostureCell> posture;
  DeclaredDelegate declared;
};

// Builds the parts in a local and returns them only when each step has succeeded, so the caller
// never sees a half-composed spine. The spec version enters three places here, the metadata, the
// seed text and the chain identity, and they have to agree.
std::optional<SpineParts> compose_spine(const delegate::RehydrationProof& proof, const std::string& spec_version) {
  SpineParts parts;
  DeclaredDelegate& d = parts.declared;
  d.agent_id = "agent-governed-runtime";
  d.delegate_uuid = common::uuid_v4();
  d.seed_text = "genesis-seed: spec_version=" + spec_version;
  d.metadata.organization_id = "ACME";
  d.metadata.spec_version = spec_version;
  d.metadata_uuid = common::uuid_v4();
  // The delegate signs with a key of its own, never the genesis owner's.
  if (auto key = ovex::KeyPair::generate(); !key) {
    refuse("delegate composition failed: " + key.error().to_string());
    return std::nullopt;
  }
  // runtime_new passes a proof made from the same spec_version, so this normally holds; it stops a
  // proof that was made for another version.
  if (proof.spec_version != d.metadata.spec_version) {
    refuse("delegate composition failed: the rehydration proof's spec version " + proof.spec_version +
           " differs from the declared " + d.metadata.spec_version);
    return std::nullopt;
  }
  // The chain lives in memory and so lasts no longer than its holders. runtime_new later reads the
  // spec version back from this identity.
  parts.chain = delegate::AuditChainEngine::in_memory(delegate::ChainIdentity::from_texts(spec_version));
  // The delegate's identity and genesis seed open its spine chain, so every
  // egress decision recorded after them is the decision of this delegate.
  delegate::JsonValue::Object opening;
  opening.emplace("event", "delegate.genesis_seed");
  opening.emplace("agent_id", d.agent_id);
  opening.emplace("delegate_id", d.delegate_uuid);
  opening.emplace("identity_label", "unconstrained");
  opening.emplace("seed", d.seed_text);
  opening.emplace("organization", d.metadata.organization_id);
  opening.emplace("spec_version", d.metadata.spec_version);
  opening.emplace("metadata_id", d.metadata_uuid);
  // Done before the chain is shared with anyone, which is what makes this its first entry. A
  // failure ends the composition, since the chain would otherwise open with a decision of a
  // delegate it does not name.
  if (auto recorded = parts.chain->record(delegate::JsonValue(std::move(opening))); !recorded) {
    refuse("delegate composition failed: " + recorded.error().to_string());
    return std::nullopt;
  }
  parts.posture = std::make_shared<delegate::PostureCell>(PostureLevel::PseudoAgent);
  return parts;
}

// Builds a runner from the agent's settings and tools, but with the client passed in and a fresh
// SessionMemory, so nothing remembered elsewhere enters the governed runs. No interceptor is
// installed here; runtime_new adds the single one after its guards.
ex::TaodRunner bare_runner(const tamrix::agent::Agent& agent, std::shared_ptr<const tamrix::llm::LlmClient> client) {
  const tamrix::agent::AgentConfig& c = agent.config;
  ex::TaodConfig config;
  // An agent without a model name runs under the literal name "default".
  config.model = c.model ? *c.model : std::string("default");
  config.system_prompt = c.system_prompt;
  config.temperature = c.temperature;
  config.max_tokens = c.max_tokens;
  config.max_iterations = c.max_iterations;
  // Two minutes, fixed here and not taken from the agent's configuration.
  config.timeout = std::chrono::seconds(120);
  return ex::TaodRunner(std::move(config), std::move(client), agent.tools,
                        std::make_shared<tamrix::SessionMemory>());
}

constexpr frame::Param kNewParams[] = {{"agent"}, {"llm_client"}, {"spec_version", false, "\"delegate-spec-1.0\""}};
constexpr frame::Signature kNewSig{"GovernedAgentRuntime.__new__()", kNewParams, 3};

// Composes the runtime in a strict order: arguments, refusal of governed parts, the process
// runtime, genesis proof, spine, guards, governed runtime and last the interceptor. Each failure
// returns at once with the error set, and no Python object exists until the final line, so a
// runtime without its interceptor cannot be seen from Python.
PyObject* runtime_new(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<3> a;
  if (!a.parse(kNewSig, args, nargs, kwnames)) return nullptr;
  // Both borrows last until the function returns, because the agent and client pointers below
  // refer into the Python objects and are read as late as bare_runner.
  frame::SharedBorrow agent_held, client_held;
  const AgentState* agent = extract_agent_arg(a[0], a.name(0), agent_held);
  if (agent == nullptr) return nullptr;
  const LlmClientState* client = extract_llm_client(a[1], a.name(1), client_held);
  if (client == nullptr) return nullptr;
  // The default is filled in first and replaced only when the argument was passed.
  std::string spec_version(delegate::kDefaultDelegateVersion);
  if (a[2] != nullptr && !frame::arg_text(a[2], a.name(2), spec_version)) return nullptr;

  // Refused before any key or chain is made. If both the agent and the client carry an
  // interceptor, the agent's message is the one raised.
  if (agent->agent->interceptor) {
    refuse(kAgentGoverned);
    return nullptr;
  }
  if (client->interceptor) {
    refuse(kClientGoverned);
    return nullptr;
  }
  // The runtime itself is not kept; asking for it here makes a failure to obtain it show at
  // construction, not at the first run.
  if (auto rt = process_runtime(ProcessRuntime::Tamrix); !rt) {
    refuse(rt.error());
    return nullptr;
  }
  auto proof = rooted_proof(spec_version);
  if (!proof) return nullptr;
  auto spine = compose_spine(*proof, spec_version);
  if (!spine) return nullptr;
  ex::TaodRunner runner = bare_runner(*agent->agent, client->client);

  // The composition's fail-closed guards, in their order.
  if (runner.has_outbound_interceptor()) {
    refuse(kRunnerGoverned);
    return nullptr;
  }
  // Taken from the chain that was actually composed, not from the spec_version argument, so the
  // guard compares the proof with what the delegate will really carry.
  const std::string& declared = spine->chain->identity().spec_version;
  if (proof->spec_version != declared) {
    refuse("genesis-proof spec-version mismatch: the RehydrationProof was minted under spec version " +
           proof->spec_version + " but the Delegate declares spec version " + declared +
           " -- the verified genesis does not authorise governing this Delegate, refused fail-closed");
    return nullptr;
  }
  delegate::GovernedRuntimeOptions options;
  // The cell is shared while the posture on the next line is a copy of its present level; at this
  // point both stand for PseudoAgent.
  options.delegate_posture = spine->posture;
  options.posture = spine->posture->get();
  options.spine = spine->chain;
  options.delegate_id = spine->declared.delegate_uuid;
  auto governed = delegate::GovernedRuntime::create(std::move(options));
  if (!governed) {
    refuse("delegate composition failed: " + governed.error().to_string());
    return nullptr;
  }
  // Has to come before the state below, which moves *governed away. The interceptor and the state
  // both start from this one governed runtime, so the posture reported to Python belongs to the
  // authority that judges the egress.
  auto gate = std::make_shared<ex::GovernedEgressInterceptor>(std::make_shared<delegate::EgressInterceptor>(*governed));
  // The runner is consumed and kept behind a pointer to const, so its interceptor is not replaced
  // once the object exists.
  GovernedAgentRuntimeState state{
      std::make_shared<const ex::TaodRunner>(std::move(runner).with_outbound_interceptor(std::move(gate))),
      std::move(*governed)};
  return PyGovernedAgentRuntime::create_in(type, std::move(state));
}

// ---------------------------------------------------------------------------
// Postures and repr

PostureLevel spine_level(const GovernedAgentRuntimeState& s) { return s.spine->delegate_posture()->get(); }
// The lower of the two levels wins, so raising only one of them never loosens the reported
// posture. This relies on PostureLevel running from the tightest level upwards. A fresh runtime
// has both at PseudoAgent and reports that; if the egress level alone drops, the lower egress
// level is reported.
PostureLevel egress_level(const GovernedAgentRuntimeState& s) {
  return std::min(s.spine->egress_posture(), spine_level(s));
}

constexpr frame::Signature kPostureSig{"GovernedAgentRuntime.posture()", {}, 0};
constexpr frame::Signature kEgressSig{"GovernedAgentRuntime.egress_posture()", {}, 0};

// One body for both posture methods. The signature and the level function are template arguments,
// so each instantiation is a distinct function that fits a method table row without extra state.
template <const frame::Signature& Sig, PostureLevel (*Level)(const GovernedAgentRuntimeState&)>
PyObject* posture_of(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyGovernedAgentRuntime> call;
  if (!call.begin(Sig, self, args, nargs, kwnames)) return nullptr;
  return frame::str(delegate::posture_name(Level(call.value())));
}

// Uses the same two level functions as the methods, so repr and methods agree. A fresh runtime
// prints GovernedAgentRuntime(posture="pseudo_agent", egress_posture="pseudo_agent").
PyObject* runtime_repr(PyObject* self) {
  return frame::read_shared<PyGovernedAgentRuntime>(self, [](const GovernedAgentRuntimeState& s) {
    return frame::str("GovernedAgentRuntime(posture=\"" + std::string(delegate::posture_name(spine_level(s))) +
                      "\", egress_posture=\"" + std::string(delegate::posture_name(egress_level(s))) + "\")");
  });
}

// ---------------------------------------------------------------------------
// run

constexpr frame::Param kPromptParams[] = {{"prompt"}};
constexpr frame::Signature kRunSig{"GovernedAgentRuntime.run()", kPromptParams, 1};

// Takes the exclusive borrow although the runner is const, so one object runs one prompt at a
// time; until it ends, other calls on the object from another thread, posture() included, are
// refused.
PyObject* runtime_run(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MutatingCall<PyGovernedAgentRuntime, 1> call;
  std::string_view prompt;
  if (!call.begin(kRunSig, self, args, nargs, kwnames) || !frame::arg_str(call[0], call.name(0), prompt)) {
    return nullptr;
  }
  // The prompt is copied into a string of its own, because the loop works with the interpreter
  // lock released and must not depend on the view into the Python argument.
  auto outcome = call_stoppable(kRuns, taod_loop_on_row(call.value().runner, std::string(prompt)));
  // No outcome means that the call itself was stopped or failed; the Python error is expected to
  // be set by call_stoppable.
  if (!outcome) return nullptr;
  const auto& r = *outcome;
  if (r) return taod_run_dict(*r);
  // A blocked hook is the interceptor's verdict and gets its own exception, so Python code can
  // tell a denied egress from a loop that broke. Other errors become GovernedRuntimeError through
  // refuse.
  if (const auto* blocked = r.error().get<AgentError::HookBlocked>()) {
    frame::raise(frame::exception(frame::ExceptionId::GovernedEgressDenied),
                 "governed egress denied fail-closed: " + blocked->text);
  } else {
    refuse("governed run failed: " + r.error().to_string());
  }
  // Both branches above have set an error by now, as returning nullptr requires.
  return nullptr;
}

// In the posture rows the signature appears twice, as template argument and as table entry, and
// the two have to name the same object for parsing and documentation to agree.
PyMethodDef kMethods[] = {
    frame::method<&runtime_run>(
        "run", kRunSig,
        "Run the governed TAOD loop on a prompt.\n\nEvery LLM and tool egress is adjudicated by the spine egress "
        "interceptor first. Releases the GIL while the loop runs.\n\nReturns:\n    A dict with \"response\", "
        "\"iterations\", \"tool_calls_made\" and \"duration_ms\".\n\nRaises:\n    GovernedEgressDenied: If an "
        "egress is denied or held (it is not performed).\n    GovernedRuntimeError: If the loop fails otherwise."),
    frame::method<&posture_of<kPostureSig, &spine_level>>(
        "posture", kPostureSig, "The runtime's spine (Delegate) posture, as a lowercase string."),
    frame::method<&posture_of<kEgressSig, &egress_level>>(
        "egress_posture", kEgressSig,
        "The runtime's live egress-enforcement posture, as a lowercase string.\n\nThe value the installed "
        "interceptor adjudicates each outbound effect against: equal to the spine posture for a fresh runtime, "
        "strictly tighter after an audit-failure downgrade."),
    frame::end_of_methods(),
};

// Construction goes through runtime_new alone, which is where the guards are applied.
PyType_Slot kSlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(&frame::new_trampoline<&runtime_new>)},
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&runtime_repr>)},
    {0, nullptr},
};

}  // namespace

// The part of the name before the last dot becomes the module Python reports, so this class shows
// builtins, unlike the journey and memory classes. The nullptr is the getter table: postures are
// methods here, not attributes.
frame::ClassSpec GovernedAgentRuntimeClass::spec() {
  return {"builtins.GovernedAgentRuntime",
          frame::class_doc(
              "GovernedAgentRuntime", kNewSig,
              "The composed, governed agent runtime, bridging the delegate spine and the executor.\n\nUnlike "
              "DelegateEngine, every LLM or tool egress is first adjudicated by the spine egress interceptor. A "
              "freshly composed runtime seeds the pseudo posture floor, so its first egress is denied fail-closed and "
              "run() raises GovernedEgressDenied before any external call is made.\n\nThe spine interceptor is the "
              "single verdict authority: the supplied Agent and LlmClient must be un-governed, and one carrying its "
              "own (governance, role_address) engine is refused fail-closed with GovernedRuntimeError.\n\nExample:\n"
              "    config = AgentConfig(model=\"mock\")\n    client = LlmClient.mock()\n    agent = Agent(config, "
              "client)\n    rt = GovernedAgentRuntime(agent, client)\n    assert rt.posture() == \"pseudo_agent\"\n"
              "    rt.run(\"hello\")  # raises GovernedEgressDenied"),
          kMethods, nullptr, kSlots};
}

}  // namespace quorvel::python::tamrix_area
