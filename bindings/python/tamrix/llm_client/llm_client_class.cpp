// LlmClient's construction, alternative constructors, mock controls,
// properties and repr.
#include "tamrix/llm_client/llm_client_class.hpp"

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/governance_posture.hpp"
#include "common/quote.hpp"
#include "convert/sequence_args.hpp"
#include "frame/binding_helpers.hpp"
#include "frame/class_helpers.hpp"
#include "frame/method_call.hpp"
#include "governance/governance_gate.hpp"
#include "tamrix/deployment/llm_deployment_class.hpp"
#include "tamrix/governance_pair/governance_pair.hpp"
#include "tamrix/llm_error/llm_error.hpp"
#include "tamrix/tool_calls/tool_call_classes.hpp"

namespace quorvel::python::tamrix_area {
namespace {

using tamrix::llm::LlmClient;
using tamrix::llm::MockLlmProvider;
using tamrix::llm::MockScriptEntry;

// Compared exactly, with no lower-casing: "Mock" is refused as an unknown provider, although embed
// accepts its provider names in any case.
constexpr std::string_view kMockProvider = "mock";

// The common end of every construction. A type is passed by the constructor, so that a subclass
// gets an instance of itself; the static methods pass nullptr and get a plain LlmClient. An
// interceptor left out stays an empty handle, which means no governance pair.
PyObject* new_client(PyTypeObject* type, LlmClient client, tamrix::executor::InterceptorHandle interceptor = {}) {
  // The client is shared and const because embed and list_models hand shares of it to requests
  // that may outlive the Python object.
  LlmClientState state{std::make_shared<const LlmClient>(std::move(client)), std::move(interceptor)};
  return type != nullptr ? PyLlmClient::create_in(type, std::move(state)) : PyLlmClient::create(std::move(state));
}

PyObject* new_mock_client(PyTypeObject* type, MockLlmProvider provider) {
  return new_client(type, LlmClient::with_mock(std::move(provider)));
}

// ---------------------------------------------------------------------------
// The constructor

constexpr frame::Param kNewParams[] = {
    {"provider", false}, {"governance", false}, {"role_address", false}, {"ungoverned", false}};
// All four parameters are optional, so a bare LlmClient() is a valid call and takes its provider
// from the environment. The class documentation in spec() uses this signature too.
constexpr frame::Signature kNewSig{"LlmClient.__new__()", kNewParams, 4};

// Decides in this order: convert the arguments, build the interceptor, settle governance, check
// the provider name, make the client. Governance comes before the name and the environment, so a
// refusal by the posture is reported ahead of an unknown provider or a missing key.
PyObject* client_new(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<4> a;
  if (!a.parse(kNewSig, args, nargs, kwnames)) return nullptr;
  std::optional<std::string> provider;
  GovernancePairArgs pair;
  common::UngovernedChoice ungoverned;
  // The conversions stop at the first failure, which leaves exactly that argument's exception set.
  if (!frame::arg_optional_str(a[0], a.name(0), provider) || !convert_governance_args(a[1], a[2], pair) ||
      !arg_ungoverned(a[3], a.name(3), ungoverned)) {
    return nullptr;
  }
  tamrix::executor::InterceptorHandle interceptor;
  // Leaves the handle empty when no pair was given; the tests on interceptor below rely on that.
  // False means the pair was refused and an exception is set.
  if (!interceptor_from_pair(pair, interceptor)) return nullptr;
  // Worked out before the governance step because both the warning and the gate treat a mock
  // differently. A provider left out is not a mock.
  const bool is_mock = provider && *provider == kMockProvider;
  // Only an explicit True comes in here. It contradicts a governance pair, so the two together are
  // refused instead of one silently winning; every other choice goes to the gate, which is told
  // whether an interceptor exists.
  if (ungoverned == true) {
    if (interceptor) {
      frame::raise(PyExc_ValueError, "cannot pass both ungoverned=True and a (governance, role_address) pair");
      return nullptr;
    }
    // A mock sends nothing, so its opt-out is no bypass worth reporting.
    if (!is_mock) common::warn_ungoverned_once(true, kClientGateLabel);
  } else if (!enforce_governance_gate(ungoverned, interceptor != nullptr, is_mock, kClientGateLabel)) {
    return nullptr;
  }
  // The argument never selects a real provider: even "openai" is refused here, because a real
  // client takes its provider from the environment.
  if (provider && !is_mock) {
    frame::raise(PyExc_ValueError,
                 "unknown provider: " + common::quoted(*provider) + "; use \"mock\" or None (reads from env)");
    return nullptr;
  }
  // A mock given a pair keeps its interceptor, so the gate in embed is still consulted for it.
  if (is_mock) return new_client(type, LlmClient::with_mock(MockLlmProvider()), std::move(interceptor));
  // Any failure becomes a RuntimeError here, whereas LlmClient.from_env() maps the same failure to
  // the LlmError classes.
  auto made = LlmClient::from_env();
  if (!made) {
    frame::raise(PyExc_RuntimeError, "failed to create LLM client from env: " + made.error().to_string());
    return nullptr;
  }
  // The flag is set with or without a pair, since the governance question was settled above. The
  // interceptor travels beside the client in LlmClientState, not inside it.
  return new_client(type, std::move(*made).with_ungoverned(true), std::move(interceptor));
}

// ---------------------------------------------------------------------------
// Alternative constructors

constexpr frame::Param kMockParams[] = {{"responses", false}, {"default_response", false}};
constexpr frame::Signature kMockSig{"LlmClient.mock()", kMockParams, 2};

// Builds the provider completely before wrapping it. With responses ["a", "b"] and
// default_response "z" the replies are "a", "b", then "z" for every further call. No gate is
// asked, as a mock makes no network call.
PyObject* client_mock(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<2> a;
  if (!a.parse(kMockSig, args, nargs, kwnames)) return nullptr;
  std::vector<std::string> responses;
  // Leaving out responses is the same as passing an empty list: the first completion already gets
  // the default.
  if (frame::given(a[0]) && !arg_str_list(a[0], a.name(0), responses)) return nullptr;
  std::optional<std::string> default_response;
  if (!frame::arg_optional_str(a[1], a.name(1), default_response)) return nullptr;
  MockLlmProvider provider = MockLlmProvider::with_responses(std::move(responses));
  // Called only when a text was given, so that the provider's built-in default otherwise stays in
  // place.
  if (default_response) provider.set_default_response(std::move(*default_response));
  return new_mock_client(nullptr, std::move(provider));
}

constexpr frame::Param kScriptParams[] = {{"script"}};
constexpr frame::Signature kScriptSig{"LlmClient.mock_script()", kScriptParams, 1};
// One text for every kind of refused item, so the caller reads what an item may be and not which
// inner check failed.
constexpr const char* kScriptItemRefused = "mock_script items must be a str (final text) or a list[ToolCallRequest]";

// Fills a local provider item by item. If one item is refused the provider is dropped with the
// entries already added, so the caller never gets a client with half a script.
PyObject* client_mock_script(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<1> a;
  if (!a.parse(kScriptSig, args, nargs, kwnames)) return nullptr;
  MockLlmProvider provider;
  // The callback returns false with an exception set to stop the walk; read is then false and that
  // exception passes to the caller.
  const bool read = for_each_sequence_item(a[0], a.name(0), [&](PyObject* item) {
    // The str test has to come first: a Python str is itself a sequence, so it would otherwise be
    // read as a list of tool calls and refused.
    if (PyUnicode_Check(item)) {
      std::string_view text;
      if (!frame::arg_str(item, "script", text)) return false;
      provider.add_script_entry(MockScriptEntry{MockScriptEntry::Text{std::string(text)}});
      return true;
    }
    std::vector<tamrix::llm::ToolCallRequest> calls;
    if (!extract_tool_call_requests(item, "script", calls)) {
      // Any shape the item reader refuses is one refusal of the item; an
      // interrupt or an exhausted interpreter passes as it is.
      if (PyErr_ExceptionMatches(PyExc_TypeError)) {
        // Clears the reader's own TypeError so that the general message takes its place.
        PyErr_Clear();
        frame::raise(PyExc_TypeError, kScriptItemRefused);
      }
      return false;
    }
    // Becomes one turn holding all the calls of the item: a list of two requests is a single
    // entry, not two.
    provider.add_script_entry(MockScriptEntry{MockScriptEntry::ToolCalls{std::move(calls)}});
    return true;
  });
  if (!read) return nullptr;
  return new_mock_client(nullptr, std::move(provider));
}

constexpr frame::Param kDeploymentParams[] = {{"deployment"}, {"ungoverned", false}};
constexpr frame::Signature kDeploymentSig{"LlmClient.from_deployment()", kDeploymentParams, 2};

// Consuming the deployment is put off until the handle, the ungoverned choice and the gate have
// all passed, because it can be done only once.
PyObject* client_from_deployment(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<2> a;
  if (!a.parse(kDeploymentSig, args, nargs, kwnames)) return nullptr;
  // Has to live as long as handle is used, since it holds the borrow on the deployment object that
  // handle points into.
  frame::SharedBorrow borrow;
  auto* handle = PyLlmDeployment::extract(a[0], a.name(0), borrow);
  if (handle == nullptr) return nullptr;
  common::UngovernedChoice ungoverned;
  if (!arg_ungoverned(a[1], a.name(1), ungoverned)) return nullptr;
  // A refused construction leaves the deployment to a later, allowed one.
  if (!enforce_governance_gate_for_client(ungoverned)) return nullptr;
  // Empties the handle. A second call with the same deployment finds nothing to take and ends in
  // the RuntimeError below.
  auto deployment = handle->value->take();
  if (!deployment) {
    frame::raise(PyExc_RuntimeError, deployment.error());
    return nullptr;
  }
  return new_client(nullptr, LlmClient::from_deployment(std::move(*deployment)).with_ungoverned(true));
}

constexpr frame::Param kEnvParams[] = {{"ungoverned", false}};
constexpr frame::Signature kEnvSig{"LlmClient.from_env()", kEnvParams, 1};

// Reads the same environment as LlmClient() but has no provider or pair to consider, so the gate
// depends on the ungoverned choice alone and is asked before the environment is read.
PyObject* client_from_env(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<1> a;
  if (!a.parse(kEnvSig, args, nargs, kwnames)) return nullptr;
  common::UngovernedChoice ungoverned;
  if (!arg_ungoverned(a[0], a.name(0), ungoverned) || !enforce_governance_gate_for_client(ungoverned)) {
    return nullptr;
  }
  auto made = LlmClient::from_env();
  // Goes through the same mapping as embed, so a caller can catch a missing key as LlmAuthError.
  if (!made) return raise_llm_error(llm_error_to_python(made.error()));
  return new_client(nullptr, std::move(*made).with_ungoverned(true));
}

// ---------------------------------------------------------------------------
// Mock controls and properties

std::string mock_only(std::string_view what) {
  return std::string(what) + " is only available on mock clients (use LlmClient(provider='mock') or LlmClient.mock())";
}

// The client's mock provider, or RuntimeError naming `what`.
MockLlmProvider* mock_of(const LlmClientState& state, std::string_view what) {
  // A null mock_provider is what marks a real client throughout this class; is_mock and the repr
  // test the same field.
  if (state.client->mock_provider == nullptr) {
    frame::raise(PyExc_RuntimeError, mock_only(what));
    return nullptr;
  }
  // The client still owns the provider, so the pointer is good only while the caller holds its
  // borrow of the state and must not be kept. Although the client is const, the provider behind
  // the pointer is not, which is how the controls can change it.
  return state.client->mock_provider.get();
}

// Shared by add_response and set_default_response, which both take a single text named response.
constexpr frame::Param kResponseParams[] = {{"response"}};
constexpr frame::Signature kAddSig{"LlmClient.add_response()", kResponseParams, 1};
constexpr frame::Signature kDefaultSig{"LlmClient.set_default_response()", kResponseParams, 1};
constexpr frame::Signature kResetSig{"LlmClient.reset_mock()", {}, 0};

// The common body of the two text setters. They differ only in the provider method called, given
// as the template argument, and in the signature and name used for errors.
template <void (MockLlmProvider::*Set)(std::string)>
PyObject* set_text(const frame::Signature& sig, std::string_view what, PyObject* self, PyObject* const* args,
                   Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyLlmClient, 1> call;
  if (!call.begin(sig, self, args, nargs, kwnames)) return nullptr;
  std::string_view text;
  // Converted before the client is checked, so a non-text argument raises TypeError even on a
  // client that is not a mock.
  if (!frame::arg_str(call[0], call.name(0), text)) return nullptr;
  MockLlmProvider* mock = mock_of(call.value(), what);
  if (mock == nullptr) return nullptr;
  (mock->*Set)(std::string(text));
  return frame::none();
}

PyObject* add_response(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return set_text<&MockLlmProvider::add_response>(kAddSig, "add_response", self, args, nargs, kwnames);
}
PyObject* set_default_response(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return set_text<&MockLlmProvider::set_default_response>(kDefaultSig, "set_default_response", self, args, nargs,
                                                          kwnames);
}
// Takes no text and so does not go through set_text, but refuses a real client in the same way.
PyObject* reset_mock(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyLlmClient> call;
  if (!call.begin(kResetSig, self, args, nargs, kwnames)) return nullptr;
  MockLlmProvider* mock = mock_of(call.value(), "reset_mock");
  if (mock == nullptr) return nullptr;
  mock->reset();
  return frame::none();
}

// The one property that also answers on a real client; the other three raise RuntimeError there,
// so callers can test this first.
PyObject* is_mock(PyObject* self) {
  return frame::read_shared<PyLlmClient>(
      self, [](const LlmClientState& s) { return frame::boolean(s.client->mock_provider != nullptr); });
}
PyObject* call_count(PyObject* self) {
  // The return type is spelled out because the branches yield different pointer types, and nullptr
  // here means that mock_of has already set the exception.
  return frame::read_shared<PyLlmClient>(self, [](const LlmClientState& s) -> PyObject* {
    MockLlmProvider* mock = mock_of(s, "call_count");
    return mock ? PyLong_FromUnsignedLongLong(mock->call_count()) : nullptr;
  });
}
PyObject* last_prompt(PyObject* self) {
  return frame::read_shared<PyLlmClient>(self, [](const LlmClientState& s) -> PyObject* {
    MockLlmProvider* mock = mock_of(s, "last_prompt");
    if (mock == nullptr) return nullptr;
    auto prompt = mock->last_prompt();
    // None stands for no prompt yet, which keeps it apart from a prompt that was an empty text.
    return prompt ? frame::str(*prompt) : frame::none();
  });
}
PyObject* prompt_history(PyObject* self) {
  return frame::read_shared<PyLlmClient>(self, [](const LlmClientState& s) -> PyObject* {
    MockLlmProvider* mock = mock_of(s, "prompt_history");
    if (mock == nullptr) return nullptr;
    // A local copy, so the list is sized and filled from the same entries even if the mock
    // receives another prompt meanwhile.
    const std::vector<std::string> history = mock->prompt_history();
    frame::Ref list = frame::Ref::steal(PyList_New(static_cast<Py_ssize_t>(history.size())));
    if (!list) return nullptr;
    for (std::size_t i = 0; i < history.size(); ++i) {
      PyObject* item = frame::str(history[i]);
      if (item == nullptr) return nullptr;
      // The list takes over the item's reference, so nothing is released here; on a later failure
      // the Ref frees the list and the items already in it.
      PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), item);
    }
    return list.release();
  });
}

// Works on every client and never raises the mock-only error. A mock called twice shows
// LlmClient(provider='mock', call_count=2); every other client shows from_env, including one made
// by from_deployment.
PyObject* client_repr(PyObject* self) {
  return frame::read_shared<PyLlmClient>(self, [](const LlmClientState& s) {
    const auto& mock = s.client->mock_provider;
    if (mock == nullptr) return frame::str("LlmClient(from_env)");
    return frame::str("LlmClient(provider='mock', call_count=" + std::to_string(mock->call_count()) + ")");
  });
}

// Joined to the preceding text by literal concatenation, so it must stay a macro and not a
// constant; it is undefined again after the table.
#define MOCK_ONLY_RAISES "\n\nRaises:\n    RuntimeError: If this is not a mock client."

// Each entry carries the signature that its function also parses with, so the two have to be
// changed together. The static entries make new clients; the others act on an existing one, with
// embed and list_models defined in llm_client_calls.cpp. The closing entry marks the end for
// Python and must stay last.
PyMethodDef kMethods[] = {
    frame::static_method<&client_mock>(
        "mock", kMockSig,
        "Creates a mock LLM client with pre-configured FIFO responses.\n\nEach completion pops the next response "
        "from the queue; when the queue is empty, `default_response` (\"Mock response\" unless given) is returned. "
        "Mock clients need no API keys, and are always ungoverned because they make no network egress.\n\nArgs:\n"
        "    responses: Responses to return in order.\n    default_response: The reply once the queue is empty."),
    frame::static_method<&client_mock_script>(
        "mock_script", kScriptSig,
        "Construct a scripted mock `LlmClient` that can drive tool-call sequences.\n\nEach item of `script` is one "
        "turn: a str is a final text response; a list of `ToolCallRequest` is a turn that asks for exactly those "
        "tool calls (with empty text). Items are consumed one per turn, first in first out; once the script is used "
        "up the client answers \"Mock response\"."),
    frame::static_method<&client_from_deployment>(
        "from_deployment", kDeploymentSig,
        "Construct an `LlmClient` from an `LlmDeployment` handle.\n\nThe deployment is consumed (one-shot): a second "
        "call with the same handle fails. Pass `ungoverned=True` to opt this client out of the "
        "QUORVEL_GOVERNANCE_REQUIRED posture.\n\nRaises:\n    RuntimeError: If the deployment was already "
        "consumed.\n    ValueError: If the governance posture refuses an un-governed client; the deployment is "
        "then left unconsumed."),
    frame::static_method<&client_from_env>(
        "from_env", kEnvSig,
        "Construct an `LlmClient` from environment variables (S7 + legacy).\n\nPrecedence: a deployment URI in "
        "QUORVEL_LLM_DEPLOYMENT, then the QUORVEL_LLM_PROVIDER selector, then the per-provider key variables "
        "(OPENAI_API_KEY, ANTHROPIC_API_KEY, GOOGLE_API_KEY, ...). Pass `ungoverned=True` to opt this client out "
        "of the QUORVEL_GOVERNANCE_REQUIRED posture.\n\nRaises:\n    LlmAuthError: If no key or deployment is "
        "configured.\n    LlmError: If the environment configuration is invalid.\n    ValueError: If the "
        "governance posture refuses an un-governed client."),
    frame::method<&add_response>("add_response", kAddSig,
                                 "Adds a response to the end of the mock FIFO queue." MOCK_ONLY_RAISES),
    frame::method<&set_default_response>(
        "set_default_response", kDefaultSig,
        "Sets the default response returned when the queue is empty." MOCK_ONLY_RAISES),
    frame::method<&reset_mock>(
        "reset_mock", kResetSig,
        "Resets the mock to initial state: clears queue, call count, and history." MOCK_ONLY_RAISES),
    frame::method<&llm_client_embed>("embed", kEmbedSig, kEmbedDoc),
    frame::method<&llm_client_list_models>("list_models", kListModelsSig, kListModelsDoc),
    frame::end_of_methods(),
};
#undef MOCK_ONLY_RAISES

PyGetSetDef kGetSets[] = {
    frame::getter<&is_mock>("is_mock", "Whether this client is backed by a mock provider."),
    frame::getter<&call_count>("call_count",
                               "Number of ``complete()`` calls made to this mock client.\n\nRaises:\n    RuntimeError: "
                               "If this is not a mock client."),
    frame::getter<&last_prompt>("last_prompt",
                                "The content of the last user message received by the mock.\n\nNone before the first "
                                "call.\n\nRaises:\n    RuntimeError: If this is not a mock client."),
    frame::getter<&prompt_history>("prompt_history",
                                   "Full history of prompts received, in order.\n\nRaises:\n    RuntimeError: If this "
                                   "is not a mock client."),
    frame::end_of_getsets(),
};

// Only construction and repr are supplied by hand. The trampolines adapt these functions to the
// signatures Python expects of a slot, and the zero entry ends the array.
PyType_Slot kSlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(&frame::new_trampoline<&client_new>)},
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&client_repr>)},
    {0, nullptr},
};

}  // namespace

// Lets other bindings read a client argument. The result points into the Python object, so it may
// be used only while the caller's holder is alive; nullptr means a Python exception is set.
const LlmClientState* extract_llm_client(PyObject* o, const char* param, frame::SharedBorrow& holder) {
  auto* obj = PyLlmClient::extract(o, param, holder);
  return obj != nullptr ? &obj->value : nullptr;
}

// Gathers the tables above into the description from which the class is made. The part of the name
// before the dot becomes the class's __module__, so Python shows it as belonging to builtins.
frame::ClassSpec LlmClientClass::spec() {
  return {"builtins.LlmClient",
          frame::class_doc(
              "LlmClient", kNewSig,
              "LLM provider client for making API calls.\n\nReads API keys from environment variables (.env) by "
              "default. Supports OpenAI, Anthropic, Google, Mistral and Cohere, plus a built-in mock provider for "
              "deterministic testing.\n\nExample:\n    client = LlmClient()  # keys from the environment\n    client = "
              "LlmClient(provider=\"mock\")  # deterministic mock\n    client = LlmClient.mock(responses=[\"Hello!\", "
              "\"World!\"])\n\nRaises:\n    RuntimeError: If no provider is given and no API keys are found.\n    "
              "ValueError: For an unrecognized provider string, for only one of the (governance, role_address) pair, "
              "for an empty role_address while governance is provided, for ungoverned=True together with a "
              "governance pair, and for a bare un-governed real-egress client constructed while the "
              "QUORVEL_GOVERNANCE_REQUIRED posture is active."),
          kMethods, kGetSets, kSlots};
}

}  // namespace quorvel::python::tamrix_area
