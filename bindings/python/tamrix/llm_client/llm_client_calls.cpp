// LlmClient.embed and LlmClient.list_models: the client's two direct calls
// to providers, each one request-set on the area's runtime with the
// interpreter lock released.
#include <array>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "bridge/call.hpp"
#include "common/case_mapping.hpp"
#include "convert/sequence_args.hpp"
#include "frame/class_helpers.hpp"
#include "frame/method_call.hpp"
#include "tamrix/llm_client/llm_client_class.hpp"
#include "tamrix/llm_error/llm_error.hpp"
#include "tamrix/tamrix_calls.hpp"

namespace quorvel::python::tamrix_area {

namespace {

using tamrix::llm::EmbedOptions;
using tamrix::llm::LlmClient;
using tamrix::llm::LlmClientError;
using tamrix::llm::LlmProvider;
using tamrix::llm::ModelInfo;

// Each call owns copies of what it sends and a share of the client, so a
// Ctrl-C may end the caller's wait and leave the request to finish alone.
constexpr bridge::Policy kCalls{bridge::on(ProcessRuntime::Tamrix), bridge::Interrupted::leave};

// One accepted spelling of a provider and the provider it selects. Several rows may select the
// same one: "google" and "gemini" both give Google, "huggingface" and "hf" both give HuggingFace.
struct ProviderName {
  // Must be written in lower case, because the argument is lower-cased before the comparison and a
  // capital here would never match.
  std::string_view name;
  LlmProvider provider;
};
// Compared with the argument lower-cased; "pplx" is the provider class's
// alias and not accepted here.
constexpr std::array<ProviderName, 12> kProviderNames = {{
    {"openai", LlmProvider::OpenAI},
    {"anthropic", LlmProvider::Anthropic},
    {"google", LlmProvider::Google},
    {"gemini", LlmProvider::Google},
    {"mistral", LlmProvider::Mistral},
    {"cohere", LlmProvider::Cohere},
    {"ollama", LlmProvider::Ollama},
    {"huggingface", LlmProvider::HuggingFace},
    {"hf", LlmProvider::HuggingFace},
    {"perplexity", LlmProvider::Perplexity},
    {"docker", LlmProvider::Docker},
    {"deepseek", LlmProvider::DeepSeek},
}};

// Lower-cases the whole argument once, then scans the table for an exact match: "HF" becomes "hf"
// and gives HuggingFace, while "pplx" matches no row and gives nullopt, which the caller turns
// into an exception.
std::optional<LlmProvider> provider_named(std::string_view given) {
  const std::string lower = common::unicode_lower(given);
  for (const ProviderName& row : kProviderNames) {
    if (row.name == lower) return row.provider;
  }
  return std::nullopt;
}

using Vectors = std::vector<std::vector<double>>;

// Takes its arguments by value so that they live in the coroutine frame. A caller interrupted by
// Ctrl-C returns at once, and references into its stack would then dangle while the request is
// still running.
boost::asio::awaitable<Result<Vectors, PendingLlmError>> embed_op(std::shared_ptr<const LlmClient> client,
                                                                  std::vector<std::string> texts,
                                                                  EmbedOptions options) {
  RowTask task;
  auto out = co_await client->embed(texts, options);
  // The mapping is made here, off the interpreter lock.
  if (!out) co_return Err(llm_error_to_python(std::move(out).error()));
  co_return std::move(*out);
}

// Hands the client's own error back unmapped, unlike embed_op: list_models reports every such
// failure as one RuntimeError, so there is no exception class to choose here.
boost::asio::awaitable<Result<std::vector<ModelInfo>, LlmClientError>> list_op(
    std::shared_ptr<const LlmClient> client) {
  RowTask task;
  co_return co_await client->list_models();
}

// Builds a list of lists of floats in the order of the input: {{1.0, 2.0}, {3.0}} becomes [[1.0,
// 2.0], [3.0]], and no vectors give an empty list. Needs the interpreter lock; nullptr means a
// Python exception is set.
PyObject* vectors_to_py(const Vectors& vectors) {
  frame::Ref list = frame::Ref::steal(PyList_New(static_cast<Py_ssize_t>(vectors.size())));
  if (!list) return nullptr;
  for (std::size_t i = 0; i < vectors.size(); ++i) {
    const std::vector<double>& v = vectors[i];
    PyObject* row = PyList_New(static_cast<Py_ssize_t>(v.size()));
    if (row == nullptr) return nullptr;
    // Passes the row's reference to the outer list before the row is filled. If a float then
    // fails, dropping the outer list frees the row too, and slots still empty are harmless to the
    // list's deallocation.
    PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), row);
    for (std::size_t j = 0; j < v.size(); ++j) {
      PyObject* x = PyFloat_FromDouble(v[j]);
      if (x == nullptr) return nullptr;
      PyList_SET_ITEM(row, static_cast<Py_ssize_t>(j), x);
    }
  }
  return list.release();
}

// Makes one dict for a listed model. PyDict_SetItemString takes its own reference, unlike
// PyList_SET_ITEM, so the three values stay in Ref holders that drop theirs on every way out.
PyObject* model_to_py(const ModelInfo& model) {
  frame::Ref d = frame::Ref::steal(PyDict_New());
  if (!d) return nullptr;
  frame::Ref id = frame::Ref::steal(frame::str(model.id));
  frame::Ref provider = frame::Ref::steal(frame::str(model.provider));
  // A provider may report no creation time; the key is then still present, with None as its value.
  frame::Ref created = frame::Ref::steal(model.created ? PyLong_FromLongLong(*model.created) : frame::none());
  // The null checks come first because an insertion needs a real object; after that the first
  // failing insertion ends the chain with its exception set.
  if (!id || !provider || !created || PyDict_SetItemString(d.get(), "id", id.get()) < 0 ||
      PyDict_SetItemString(d.get(), "provider", provider.get()) < 0 ||
      PyDict_SetItemString(d.get(), "created", created.get()) < 0) {
    return nullptr;
  }
  return d.release();
}

// The order fixes the indexes used in llm_client_embed, from call[0] for texts to call[4] for
// user. A false marks a parameter that may be left out.
constexpr frame::Param kEmbedParams[] = {
    {"texts"}, {"provider"}, {"model", false}, {"dimensions", false}, {"user", false}};

}  // namespace

// Outside the unnamed namespace, like the documentation strings below, because the method table in
// llm_client_class.cpp refers to it. The 5 has to agree with kEmbedParams and with the MethodCall
// in llm_client_embed.
constexpr frame::Signature kEmbedSig{"LlmClient.embed()", kEmbedParams, 5};
constexpr frame::Signature kListModelsSig{"LlmClient.list_models()", {}, 0};

const char* const kEmbedDoc =
    "Generates embedding vectors for the given texts.\n\nEmbedding-capable providers: OpenAI, Mistral, Cohere, "
    "Google, Ollama, HuggingFace. Default models: \"text-embedding-3-small\" (OpenAI), \"text-embedding-004\" "
    "(Google), \"nomic-embed-text\" (Ollama); HuggingFace needs a model.\n\nArgs:\n    texts: The texts to embed, "
    "in order.\n    provider: The provider name (case-insensitive), e.g. \"openai\".\n    model: The embedding "
    "model (the provider's default when None).\n    dimensions: The vector length; honoured by OpenAI's "
    "text-embedding-3 models and Google's text-embedding-004, ignored elsewhere.\n    user: An end-user "
    "identifier for the provider's abuse tracking.\n\nReturns:\n    list[list[float]]: one vector per text, in "
    "input order.\n\nRaises:\n    TypeError, OverflowError: For bad arguments.\n    LlmProviderError: For an "
    "unknown provider name, and for a provider without embeddings (Anthropic has no embeddings interface).\n    "
    "RuntimeError: For a governance denial.\n    LlmError: And its subclasses, for a failed request.";

const char* const kListModelsDoc =
    "Lists available models from configured providers.\n\nOpenAI-compatible providers (OpenAI, Perplexity, "
    "Mistral, Docker) are asked with GET /models, Ollama with GET /api/tags; providers without a listing "
    "(Anthropic, Google, Cohere) are skipped without notice, as is a provider whose listing fails.\n\nReturns:\n"
    "    list[dict]: one dict per model with \"id\" (str), \"provider\" (the provider's display name) and "
    "\"created\" (Unix seconds, or None when the provider reports none).\n\nRaises:\n    RuntimeError: If the "
    "listing fails.";

// Works in a fixed order: convert the arguments, resolve the provider, ask the gate, check the
// runtime, and only then start the request. A failure in any earlier step returns before
// bridge::call, so nothing has been sent.
PyObject* llm_client_embed(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyLlmClient, 5> call;
  if (!call.begin(kEmbedSig, self, args, nargs, kwnames)) return nullptr;
  std::vector<std::string> texts;
  std::string_view provider_text;
  EmbedOptions options;
  if (!arg_str_list(call[0], call.name(0), texts) || !frame::arg_str(call[1], call.name(1), provider_text) ||
      !frame::arg_optional_str(call[2], call.name(2), options.model)) {
    return nullptr;
  }
  // Left unset when not given, so that the client can tell no wish from a number; the 0 is only a
  // place for arg_u32 to write to.
  if (frame::given(call[3])) {
    std::uint32_t dimensions = 0;
    if (!frame::arg_u32(call[3], call.name(3), dimensions)) return nullptr;
    options.dimensions = dimensions;
  }
  if (!frame::arg_optional_str(call[4], call.name(4), options.user)) return nullptr;
  // Resolved after every conversion, so a badly typed argument is reported before an unknown
  // provider name.
  const auto provider = provider_named(provider_text);
  if (!provider) {
    // Quotes the name as the caller wrote it. The list of names is kept by hand and leaves out the
    // aliases "gemini" and "hf", so a new provider in kProviderNames needs an entry here as well.
    frame::raise(frame::exception(frame::ExceptionId::LlmProviderError),
                 "unknown provider: " + std::string(provider_text) +
                     "; supported: openai, anthropic, google, mistral, cohere, ollama, huggingface, perplexity, "
                     "docker, deepseek");
    return nullptr;
  }
  options.provider = *provider;
  const LlmClientState& state = call.value();
  // The gate names the model, or the provider as the caller wrote it.
  tamrix::executor::OutboundEffect effect{tamrix::executor::OutboundEffectKind::LlmCall,
                                          options.model ? *options.model : std::string(provider_text)};
  // With model "text-embedding-3-small" the gate sees that name; with no model and provider
  // "OpenAI" it sees "OpenAI", capitals kept. A denial returns here, ahead of the request.
  if (auto allowed = tamrix::executor::adjudicate(state.interceptor, effect); !allowed) {
    frame::raise(PyExc_RuntimeError, allowed.error().to_string());
    return nullptr;
  }
  // Tests the runtime that kCalls names before using it, so a failure to start it surfaces as
  // LlmError with its own text.
  if (auto rt = process_runtime(ProcessRuntime::Tamrix); !rt) {
    frame::raise(frame::exception(frame::ExceptionId::LlmError), rt.error());
    return nullptr;
  }
  // The moves leave texts and options empty, so this has to follow the gate, which reads
  // options.model.
  auto outcome = bridge::call(kCalls, embed_op(state.client, std::move(texts), std::move(options)));
  // Both callbacks create Python objects or exceptions, so they run here on the calling side and
  // not inside the coroutine.
  return outcome_to_py(
      std::move(outcome), [](const Vectors& v) { return vectors_to_py(v); },
      [](const PendingLlmError& e) { raise_llm_error(e); });
}

PyObject* llm_client_list_models(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyLlmClient> call;
  if (!call.begin(kListModelsSig, self, args, nargs, kwnames)) return nullptr;
  // Copies the shared pointer into the coroutine, so the client outlives this Python object if the
  // wait is interrupted.
  auto outcome = bridge::call(kCalls, list_op(call.value().client));
  return outcome_to_py(
      std::move(outcome),
      [](const std::vector<ModelInfo>& models) -> PyObject* {
        frame::Ref list = frame::Ref::steal(PyList_New(static_cast<Py_ssize_t>(models.size())));
        if (!list) return nullptr;
        for (std::size_t i = 0; i < models.size(); ++i) {
          PyObject* d = model_to_py(models[i]);
          if (d == nullptr) return nullptr;
          // The list takes over the new dict's reference, so a later model that fails releases the
          // earlier dicts together with the list.
          PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), d);
        }
        return list.release();
      },
      [](const LlmClientError& e) { frame::raise(PyExc_RuntimeError, "list_models failed: " + e.to_string()); });
}

}  // namespace quorvel::python::tamrix_area
