// The agent framework's test hooks, built only with the module's test hooks:
//
//   _tamrix_tasks_on_row()           the operations running now on the area's
//                                    runtime (a Ctrl-C'd wait leaves its
//                                    operation to finish by itself)
//   _taod_stream_tasks()             the tasks of TAOD streams alive on the
//                                    TAOD runtime (loops and forwarders)
//   _llm_deployment(preset, api_key=None)
//                                    an LlmDeployment handle from a fixed
//                                    preset: "openai", "anthropic", "google",
//                                    "mistral", "cohere", "deepseek"
//   _llm_complete(client, prompt)    one chat completion of an LlmClient on
//                                    the area's runtime, for the mock's
//                                    serving order until agents call it:
//                                    (content, [(id, tool_name, arguments)])
//   _llm_client_timeout(client, timeout_ms)
//                                    a copy of an LlmClient (its interceptor
//                                    kept) whose requests end after
//                                    timeout_ms, never retried
//   _agent_result(response, session_id, iterations=0, tool_calls_made=0,
//                 total_tokens=0, prompt_tokens=0, completion_tokens=0,
//                 duration_ms=0)   an AgentResult from its fields
//   _llm_response(content, tool_calls, usage, finish_reason)
//                                    an LlmResponse from its fields (a
//                                    list of ToolCallRequest, a TokenUsage,
//                                    a finish reason word)
//   _reprompt(client, prompt, model="mock-model")
//                                    one correction-round LLM call through
//                                    the client's own gate: the reply's text,
//                                    or RuntimeError with the agent error
//   _tool_hydrator(registry, config) a ToolHydrator over a small backend of
//                                    its own: the registry's tools, scored by
//                                    TF-IDF over the words of name and
//                                    description; the always-active names
//                                    it holds stay active, hydrated ones are
//                                    evicted oldest first past max_hydrated
//   _agent_card_metadata(card)       an AgentCard's metadata as a dict
//   _fail_bus_dict_after(n)          the n-th message dict made from now on
//                                    fails with MemoryError (0: none)
//   _retry_delays(policy, count)     the waits of a RetryPolicy before
//                                    retries 1 to count, in whole ms
//   _multi_sig_bundle(payload, entries)
//                                    a MultiSigBundle for `payload` (bytes)
//                                    holding the given (key hex, signature
//                                    hex) entries as they stand, unchecked
//   _breaker_registry(default_config) a CircuitBreakerRegistry on the hooks'
//                                    one manual clock, which only
//   _advance_breaker_clock(ms)       moves, so open periods pass unslept
//   _agent_spec(spec_id, name, description="", tool_ids=None, metadata=None)
//                                    an AgentSpec record of those fields
//                                    (metadata a dict of JSON values), until
//                                    the class has a constructor of its own
#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>

#include "bridge/call.hpp"
#include "common/hash.hpp"
#include "convert/convert.hpp"
#include "convert/sequence_args.hpp"
#include "core/register.hpp"
#include "frame/class_helpers.hpp"
#include "frame/method_call.hpp"
#include "tamrix/a2a/agent_card_class.hpp"
#include "tamrix/budget/cost_config_classes.hpp"
#include "tamrix/a2a/message_bus_classes.hpp"
#include "tamrix/core_types/record_classes.hpp"
#include "tamrix/core_types/vocabulary_classes.hpp"
#include "tamrix/deployment/llm_deployment_class.hpp"
#include "tamrix/llm/deployment/presets.hpp"
#include "tamrix/llm_client/llm_client_class.hpp"
#include "tamrix/llm_error/llm_error.hpp"
#include "tamrix/orchestration/executor_classes.hpp"
#include "tamrix/output/output_classes.hpp"
#include "tamrix/agent_spec/agent_spec_class.hpp"
#include "tamrix/streaming/runner_classes.hpp"
#include "tamrix/tamrix_calls.hpp"
#include "tamrix/tool_calls/tool_call_classes.hpp"
#include "tamrix/tools/tool_classes.hpp"
#include "tamrix/tools/tool_hydrator_classes.hpp"
#include "tamrix/trust/circuit_breaker_classes.hpp"
#include "tamrix/trust/multi_sig_classes.hpp"

namespace quorvel::python {

namespace {

namespace dep = tamrix::deployment;

// The last number is the count of entries in the parameter table, and in this file it equals the
// size of the frame::Args that parses the call; a change to one needs the same change to the
// others.
constexpr frame::Signature kTasksSig{"_tamrix_tasks_on_row()", {}, 0};

// The hook bears the name of the counter it reads, so the call must stay qualified with
// tamrix_area to reach the counter and not this function. The value is a snapshot: an operation
// may start or end right after it is read.
PyObject* tasks_on_row(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<0> a;
  if (!a.parse(kTasksSig, args, nargs, kwnames)) return nullptr;
  return PyLong_FromSize_t(tamrix_area::tasks_on_row());
}

constexpr frame::Signature kStreamTasksSig{"_taod_stream_tasks()", {}, 0};

// Takes no arguments and reads a counter apart from that of tasks_on_row, so a test that waits for
// everything to end has to look at both.
PyObject* stream_tasks(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<0> a;
  if (!a.parse(kStreamTasksSig, args, nargs, kwnames)) return nullptr;
  return PyLong_FromSize_t(tamrix_area::taod_stream_tasks());
}

// The false marks api_key as optional. Positions in this table are the indexes used with `a`
// below, so a reordered entry needs its a[i] and a.name(i) moved too.
constexpr frame::Param kDeploymentParams[] = {{"preset"}, {"api_key", false}};
constexpr frame::Signature kDeploymentSig{"_llm_deployment()", kDeploymentParams, 2};

// Builds a deployment by comparing the preset with fixed, case-sensitive names. A key given by the
// caller picks the _with_key form where one is used; mistral and cohere are built from the preset
// alone.
PyObject* make_deployment(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<2> a;
  if (!a.parse(kDeploymentSig, args, nargs, kwnames)) return nullptr;
  std::string_view preset;
  std::string_view key;
  if (!frame::arg_str(a[0], a.name(0), preset) || (frame::given(a[1]) && !frame::arg_str(a[1], a.name(1), key))) {
    return nullptr;
  }
  const bool keyed = frame::given(a[1]);
  // Stays empty unless one of the names below matches. The names are distinct, so at most one of
  // the separate tests assigns it, and an unknown preset falls through to the ValueError.
  std::optional<dep::LlmDeployment> d;
  if (preset == "openai") d = keyed ? dep::openai_with_key(std::string(key)) : dep::openai();
  if (preset == "anthropic") d = keyed ? dep::anthropic_with_key(std::string(key)) : dep::anthropic();
  if (preset == "google") d = keyed ? dep::google_with_key(std::string(key)) : dep::google();
  if (preset == "deepseek") d = keyed ? dep::deepseek_with_key(std::string(key)) : dep::deepseek();
  if (preset == "mistral") d = dep::mistral();
  if (preset == "cohere") d = dep::cohere();
  if (!d) {
    frame::raise(PyExc_ValueError, "no such preset here: " + std::string(preset));
    return nullptr;
  }
  return tamrix_area::new_deployment_handle(std::move(*d));
}

constexpr frame::Param kCompleteParams[] = {{"client"}, {"prompt"}};
constexpr frame::Signature kCompleteSig{"_llm_complete()", kCompleteParams, 2};

// Runs one completion as a coroutine that owns what it uses. Both parameters are taken by value
// because the caller waits with Interrupted::leave: after a Ctrl-C this operation may still run
// when complete() has returned, and a reference into that frame would dangle.
boost::asio::awaitable<Result<tamrix::llm::LlmResponse, tamrix_area::PendingLlmError>> complete_op(
    std::shared_ptr<const tamrix::llm::LlmClient> client, tamrix::llm::LlmRequest request) {
  // Declared first, so it is destroyed after `out`, and the count read by _tamrix_tasks_on_row
  // covers the whole body, error path included.
  tamrix_area::RowTask task;
  auto out = co_await client->complete(request);
  // The failure leaves the coroutine as a plain value. The Python exception is made from it later,
  // by the error callback that complete() passes to outcome_to_py.
  if (!out) co_return Err(tamrix_area::llm_error_to_python(std::move(out).error()));
  co_return std::move(*out);
}

// Sends the prompt as the only turn of a request, waits for complete_op through the bridge and
// turns the reply into a (content, calls) tuple. A bad argument returns before anything is started
// on the runtime.
PyObject* complete(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<2> a;
  if (!a.parse(kCompleteSig, args, nargs, kwnames)) return nullptr;
  // Lives at function scope because `state` points into the borrowed client object and is still
  // read when the operation is built.
  frame::SharedBorrow borrow;
  const tamrix_area::LlmClientState* state = tamrix_area::extract_llm_client(a[0], a.name(0), borrow);
  std::string_view prompt;
  if (state == nullptr || !frame::arg_str(a[1], a.name(1), prompt)) return nullptr;
  tamrix::llm::LlmRequest request;
  // Fixed here, so a test cannot choose the model through this hook; _reprompt is the one that
  // takes a model argument.
  request.model = "mock-model";
  // Only the content is set; the turn's other fields keep the defaults of ConversationTurn.
  tamrix::llm::ConversationTurn turn;
  turn.content = std::string(prompt);
  request.messages.push_back(std::move(turn));
  constexpr bridge::Policy kPolicy{bridge::on(ProcessRuntime::Tamrix), bridge::Interrupted::leave};
  // The shared pointer is handed over, not the borrowed state, so the client stays alive for an
  // operation that outlasts this call.
  auto outcome = bridge::call(kPolicy, complete_op(state->client, std::move(request)));
  return outcome_to_py(
      std::move(outcome),
      [](const tamrix::llm::LlmResponse& r) -> PyObject* {
        // The list holds ToolCallRequest objects in the order of the reply, and is empty when the
        // model called no tool. Each new object sits in a Ref, so a failure halfway releases what
        // was built so far.
        frame::Ref calls = frame::Ref::steal(PyList_New(0));
        if (!calls) return nullptr;
        for (const auto& c : r.tool_calls) {
          frame::Ref item = frame::Ref::steal(tamrix_area::PyToolCallRequest::create(c));
          if (!item || PyList_Append(calls.get(), item.get()) < 0) return nullptr;
        }
        frame::Ref content = frame::Ref::steal(frame::str(r.content));
        if (!content) return nullptr;
        // PyTuple_Pack takes references of its own, so the two Refs can still drop theirs on
        // return.
        return PyTuple_Pack(2, content.get(), calls.get());
      },
      [](const tamrix_area::PendingLlmError& e) { tamrix_area::raise_llm_error(e); });
}

// The first two entries are required and the six counters optional. The order must match the a[0]
// to a[7] reads in make_agent_result.
constexpr frame::Param kResultParams[] = {{"response"},          {"session_id"},
                                         {"iterations", false},   {"tool_calls_made", false},
                                         {"total_tokens", false}, {"prompt_tokens", false},
                                         {"completion_tokens", false}, {"duration_ms", false}};
constexpr frame::Signature kResultSig{"_agent_result()", kResultParams, 8};

// Fills an AgentResult field by field without relating the fields to each other: total_tokens=5
// with prompt_tokens=3 and completion_tokens=4 is kept as given, which lets a test build a result
// no real run would give.
PyObject* make_agent_result(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<8> a;
  if (!a.parse(kResultSig, args, nargs, kwnames)) return nullptr;
  tamrix::AgentResult r;
  std::string_view response;
  std::string_view session;
  if (!frame::arg_str(a[0], a.name(0), response) || !frame::arg_str(a[1], a.name(1), session)) return nullptr;
  r.response = std::string(response);
  r.session_id = std::string(session);
  // An argument left out is a null slot and is skipped, so its field keeps the default of
  // AgentResult. The checks run in order and stop at the first bad value, whose exception is the
  // one the caller sees. Iterations and tool calls are read as 32 bits, tokens and duration as 64.
  if ((a[2] != nullptr && !frame::arg_u32(a[2], a.name(2), r.iterations)) ||
      (a[3] != nullptr && !frame::arg_u32(a[3], a.name(3), r.tool_calls_made)) ||
      (a[4] != nullptr && !frame::arg_u64(a[4], a.name(4), r.total_tokens)) ||
      (a[5] != nullptr && !frame::arg_u64(a[5], a.name(5), r.prompt_tokens)) ||
      (a[6] != nullptr && !frame::arg_u64(a[6], a.name(6), r.completion_tokens)) ||
      (a[7] != nullptr && !frame::arg_u64(a[7], a.name(7), r.duration_ms))) {
    return nullptr;
  }
  return tamrix_area::PyAgentResult::create(std::move(r));
}

constexpr frame::Param kResponseParams[] = {{"content"}, {"tool_calls"}, {"usage"}, {"finish_reason"}};
constexpr frame::Signature kResponseSig{"_llm_response()", kResponseParams, 4};

// Reads the four arguments from left to right and returns at the first failure, so only one
// exception is ever set. The response is a local value until the last line, and a failed call
// leaves nothing behind.
PyObject* make_llm_response(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<4> a;
  if (!a.parse(kResponseSig, args, nargs, kwnames)) return nullptr;
  tamrix::llm::LlmResponse r;
  std::string_view content;
  if (!frame::arg_str(a[0], a.name(0), content) ||
      !tamrix_area::extract_tool_call_requests(a[1], a.name(1), r.tool_calls)) {
    return nullptr;
  }
  r.content = std::string(content);
  // Holds the borrow on the TokenUsage object while its value is copied into the response.
  frame::SharedBorrow usage;
  auto* u = tamrix_area::PyTokenUsage::extract(a[2], a.name(2), usage);
  if (u == nullptr) return nullptr;
  r.usage = u->value;
  // Calls the FinishReason class itself with the argument, so this hook accepts what that
  // constructor accepts and a bad word fails with the constructor's own exception.
  frame::Ref reason = frame::Ref::steal(PyObject_CallOneArg(
      reinterpret_cast<PyObject*>(tamrix_area::PyFinishReason::type()), a[3]));
  if (!reason) return nullptr;
  // Reads the value while `reason` still owns the enum object; the pointer from of() must not be
  // kept past it.
  r.finish_reason = tamrix_area::PyFinishReason::of(reason.get())->value;
  return tamrix_area::PyLlmResponse::create(std::move(r));
}

constexpr frame::Param kCostRecordParams[] = {{"pricing"}, {"model"}, {"prompt_tokens"}, {"completion_tokens"}};
constexpr frame::Signature kCostRecordSig{"_cost_record()", kCostRecordParams, 4};

// What a cost tracker priced at `pricing` records for one request.
PyObject* make_cost_record(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<4> a;
  if (!a.parse(kCostRecordSig, args, nargs, kwnames)) return nullptr;
  // Keeps the pricing object borrowed until the function returns, since `pricing` is read again
  // when the config is filled.
  frame::SharedBorrow held;
  auto* pricing = tamrix_area::PyModelPricing::extract(a[0], a.name(0), held);
  std::string_view model;
  tamrix::llm::TokenUsage usage;
  // The null test on `pricing` comes first because extract has then set an exception already, and
  // parsing more arguments over it could replace the error.
  if (pricing == nullptr || !frame::arg_str(a[1], a.name(1), model) ||
      !frame::arg_u64(a[2], a.name(2), usage.prompt_tokens) ||
      !frame::arg_u64(a[3], a.name(3), usage.completion_tokens)) {
    return nullptr;
  }
  // The price goes in as the default and no price is set for a single model, so the model name
  // given by the test needs no entry of its own.
  tamrix::CostConfig config;
  (void)config.set_default_pricing(pricing->value);
  // A new tracker for each call, so no record of an earlier call can affect this one.
  tamrix::CostTracker tracker(std::move(config), std::nullopt);
  // The tracker can refuse the record; its error text then becomes a RuntimeError, and value() is
  // reached only after that check.
  auto made = tracker.record(model, usage);
  if (!made) {
    frame::raise(PyExc_RuntimeError, made.error().to_string());
    return nullptr;
  }
  return tamrix_area::PyCostRecord::create(std::move(made).value());
}

// The third field of the model entry is only the default as signature text. The value really used
// is set in reprompt, so the two must be changed together.
constexpr frame::Param kRepromptParams[] = {{"client"}, {"prompt"}, {"model", false, "\"mock-model\""}};
constexpr frame::Signature kRepromptSig{"_reprompt()", kRepromptParams, 3};

// Runs the library's own reprompt_llm_call with the client and its interceptor, where complete()
// passes the client alone. This is how a test sees a correction round pass through the
// interceptor.
PyObject* reprompt(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<3> a;
  if (!a.parse(kRepromptSig, args, nargs, kwnames)) return nullptr;
  frame::SharedBorrow borrow;
  const tamrix_area::LlmClientState* state = tamrix_area::extract_llm_client(a[0], a.name(0), borrow);
  std::string_view prompt;
  // The default that stands when the third slot is null; arg_str overwrites it otherwise.
  std::string_view model = "mock-model";
  if (state == nullptr || !frame::arg_str(a[1], a.name(1), prompt) ||
      (a[2] != nullptr && !frame::arg_str(a[2], a.name(2), model))) {
    return nullptr;
  }
  constexpr bridge::Policy kPolicy{bridge::on(ProcessRuntime::Tamrix), bridge::Interrupted::leave};
  // Strings are built from the views because those point into the caller's Python objects, while
  // an operation left running by a Ctrl-C can outlast the call that holds them.
  auto outcome = bridge::call(kPolicy, tamrix_area::reprompt_llm_call(std::string(model), std::string(prompt),
                                                                      state->client, state->interceptor));
  return outcome_to_py(
      std::move(outcome), [](const std::string& text) { return frame::str(text); },
      [](const tamrix::AgentError& e) { frame::raise(PyExc_RuntimeError, e.to_string()); });
}

// Splits text into lower-case runs of letters and digits; everything else separates, underscores
// included. "read_file v2" gives read, file, v2. Repeats are kept, since search counts them, and
// text without a letter or digit gives an empty list.
std::vector<std::string> words(std::string_view text) {
  std::vector<std::string> out;
  std::string word;
  for (const char c : text) {
    // The cast to unsigned char is needed: isalnum and tolower are undefined for negative values,
    // which a plain char can hold for bytes above 127.
    if (std::isalnum(static_cast<unsigned char>(c)) != 0) {
      word += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    } else if (!word.empty()) {
      out.push_back(std::move(word));
      word.clear();
    }
  }
  // The last word has no separator after it, so it is added here.
  if (!word.empty()) out.push_back(std::move(word));
  return out;
}

// A ToolHydrator over a fixed set of tools. The tools, the limit and the always-active names do
// not change after construction and are read without need of a lock; only hydrated_ changes, and
// mu_ guards it. Two rules hold: each name in always_ or hydrated_ exists in tools_, and no name
// is in both.
class ListHydrator final : public tamrix::agent::ToolHydrator {
 public:
  ListHydrator(const tamrix::agent::ToolRegistry& tools, const tamrix_area::HydratorSettings& settings)
      : tools_(tools), max_(settings.max_hydrated) {
    // Names the registry does not know are dropped silently. active_definitions relies on this, as
    // it looks up each always-active name with at(), which needs the name to exist.
    for (const std::string& name : settings.always_active) {
      if (tools_.contains(name)) always_.insert(name);
    }
  }

  // Scores each tool by TF-IDF against the query and returns the best `limit` hits. The index is
  // rebuilt on each call, which is fine for the few tools of a test. Touches only tools_, so it
  // takes no lock, and hydrate_from_query can call it before hydrate takes one.
  std::vector<Hit> search(std::string_view query, std::size_t limit) const override {
    std::map<std::string, std::vector<std::string>> docs;
    std::map<std::string, std::size_t> df;
    for (const auto& [name, def] : tools_) {
      // The name is part of the text, so a tool with an empty description can still be found by
      // the words of its name.
      std::vector<std::string> doc = words(name + " " + def.description);
      // The set removes repeats, so df counts the tools that hold a word and not how often it
      // occurs: a word used three times by one tool adds 1.
      for (const std::string& w : std::set<std::string>(doc.begin(), doc.end())) ++df[w];
      docs.emplace(name, std::move(doc));
    }
    const std::vector<std::string> terms = words(query);
    std::vector<Hit> hits;
    for (const auto& [name, doc] : docs) {
      double score = 0;
      // A word repeated in the query is scored once for each time it appears there, so it weighs
      // more.
      for (const std::string& t : terms) {
        const auto n = static_cast<double>(std::count(doc.begin(), doc.end(), t));
        // More than a shortcut: for a word no tool has, df[t] would be 0 and the product 0 times
        // infinity, a NaN. It also keeps an empty doc from dividing by its size of 0.
        if (n == 0) continue;
        // Share of the tool's words that match, times ln(1 + tools / tools with the word). With 4
        // tools, a word found twice in an 8-word text scores 0.25 * ln(5), about 0.40, when no
        // other tool has it, and 0.25 * ln(2), about 0.17, when all four do.
        score += n / static_cast<double>(doc.size()) *
                 std::log(1.0 + static_cast<double>(docs.size()) / static_cast<double>(df[t]));
      }
      // Tools that match no query word score 0 and are left out, so an empty query gives no hits
      // and the result can be shorter than `limit`.
      if (score > 0) hits.push_back({name, tools_.at(name).description, score});
    }
    // Hits arrive in name order, as docs is a std::map, and the stable sort keeps that order for
    // equal scores. The result is therefore the same on each run.
    std::stable_sort(hits.begin(), hits.end(), [](const Hit& a, const Hit& b) { return a.relevance > b.relevance; });
    if (hits.size() > limit) hits.resize(limit);
    return hits;
  }
  // Adds names in the given order and evicts from the front, so the oldest goes first. With a
  // limit of 2, hydrating a, b, c leaves b and c. A limit of 0 leaves nothing hydrated.
  void hydrate(const std::vector<std::string>& names) override {
    std::lock_guard lock(mu_);
    for (const std::string& name : names) {
      // Unknown names are skipped without an error. A name that is already hydrated keeps its
      // place and does not become newer: with a limit of 2 and a, b held, hydrating a and then c
      // evicts a. Skipping always-active names keeps them out of the limit and from being counted
      // twice.
      if (!tools_.contains(name) || always_.contains(name) ||
          std::find(hydrated_.begin(), hydrated_.end(), name) != hydrated_.end()) {
        continue;
      }
      hydrated_.push_back(name);
      while (hydrated_.size() > max_) hydrated_.pop_front();
    }
  }
  // Searches first and then hydrates the hits, best first. It must not hold mu_ itself, because
  // hydrate locks it and a std::mutex cannot be locked twice by one thread. The names returned are
  // all the hits, including those that were active before.
  std::vector<std::string> hydrate_from_query(std::string_view query, std::size_t top_k) override {
    std::vector<std::string> names;
    for (Hit& h : search(query, top_k)) names.push_back(std::move(h.name));
    hydrate(names);
    return names;
  }
  // Clears only the hydrated names; the always-active ones stay, so active_tool_count falls back
  // to the size of always_.
  void dehydrate() override {
    std::lock_guard lock(mu_);
    hydrated_.clear();
  }
  std::size_t total_tool_count() const override { return tools_.size(); }
  // The plain sum is exact because hydrate never takes in a name from always_.
  std::size_t active_tool_count() const override {
    std::lock_guard lock(mu_);
    return always_.size() + hydrated_.size();
  }
  // Lists the always-active tools in name order, then the hydrated ones from oldest to newest. The
  // lock is held through the copying, so the list is one consistent state and the caller gets
  // definitions of its own.
  std::vector<tamrix::ToolDef> active_definitions() const override {
    std::lock_guard lock(mu_);
    std::vector<tamrix::ToolDef> out;
    for (const std::string& name : always_) out.push_back(tools_.at(name));
    for (const std::string& name : hydrated_) out.push_back(tools_.at(name));
    return out;
  }

 private:
  // Held by value, so the hydrator does not depend on the Python registry object it was made from
  // staying alive.
  const tamrix::agent::ToolRegistry tools_;
  // Limits hydrated_ alone; the always-active tools come on top of it.
  const std::size_t max_;
  std::set<std::string> always_;
  // Mutable so that the const readers can lock it.
  mutable std::mutex mu_;
  // Oldest at the front, without duplicates, and never longer than max_ once mu_ is released.
  std::deque<std::string> hydrated_;
};

constexpr frame::Param kHydratorParams[] = {{"registry"}, {"config"}};
constexpr frame::Signature kHydratorSig{"_tool_hydrator()", kHydratorParams, 2};

// Reads the registry and the config under two separate borrows, both held until the ListHydrator
// has been built from them. Each extract is checked before the next runs, so the first bad
// argument decides the exception.
PyObject* make_tool_hydrator(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<2> a;
  if (!a.parse(kHydratorSig, args, nargs, kwnames)) return nullptr;
  frame::SharedBorrow registry_held;
  frame::SharedBorrow config_held;
  const tamrix::agent::ToolRegistry* registry = tamrix_area::extract_tool_registry_arg(a[0], a.name(0), registry_held);
  if (registry == nullptr) return nullptr;
  auto* config = tamrix_area::PyToolHydratorConfig::extract(a[1], a.name(1), config_held);
  if (config == nullptr) return nullptr;
  return tamrix_area::PyToolHydrator::create(std::make_shared<ListHydrator>(*registry, config->value));
}

constexpr frame::Param kCardParams[] = {{"card"}};
constexpr frame::Signature kCardMetadataSig{"_agent_card_metadata()", kCardParams, 1};

// The borrow lasts until the dict is built from the card's metadata. For a wrong argument extract
// gives null, and that is passed on with the exception it set.
PyObject* card_metadata(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<1> a;
  if (!a.parse(kCardMetadataSig, args, nargs, kwnames)) return nullptr;
  frame::SharedBorrow holder;
  auto* card = tamrix_area::PyAgentCard::extract(a[0], a.name(0), holder);
  return card == nullptr ? nullptr : value_map_to_py_dict(card->value.metadata);
}

constexpr frame::Param kBundleParams[] = {{"payload"}, {"entries"}};
constexpr frame::Signature kBundleSig{"_multi_sig_bundle()", kBundleParams, 2};

// Puts a bundle together from the payload's hash and the decoded entries. No signature is tested
// against the payload, so a test can build bundles that must fail verification. Keys and
// signatures still have to decode.
PyObject* make_bundle(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<2> a;
  if (!a.parse(kBundleSig, args, nargs, kwnames)) return nullptr;
  char* data = nullptr;
  Py_ssize_t size = 0;
  // Gives a pointer into the bytes object together with its size, so a payload with zero bytes
  // inside is hashed whole. Anything but bytes fails with TypeError.
  if (PyBytes_AsStringAndSize(a[0], &data, &size) < 0) return nullptr;
  ovex::records::MultiSigBundle bundle;
  // Only the hash goes into the bundle; the payload itself is not kept.
  bundle.payload_hash = common::sha256(std::string_view(data, static_cast<std::size_t>(size)));
  // Accepts any iterable, since PySequence_Fast turns what is not a list or tuple into a list. An
  // empty one gives a bundle without signatures.
  frame::Ref items = frame::Ref::steal(PySequence_Fast(a[1], "entries must be a sequence"));
  if (!items) return nullptr;
  for (Py_ssize_t i = 0; i < PySequence_Fast_GET_SIZE(items.get()); ++i) {
    const char* key_hex = nullptr;
    const char* sig_hex = nullptr;
    // Each entry must be a tuple of two strings. The pointers borrow from those strings, so they
    // are decoded at once and not stored.
    if (!PyArg_ParseTuple(PySequence_Fast_GET_ITEM(items.get(), i), "ss", &key_hex, &sig_hex)) return nullptr;
    auto key = ovex::decode_public_key_hex(key_hex);
    auto sig = ovex::Signature::from_hex(sig_hex);
    if (!key || !sig) {
      frame::raise(PyExc_ValueError, "bad entry");
      return nullptr;
    }
    // Entries keep the caller's order, and duplicates are kept too, so a test can repeat a signer.
    bundle.signatures.push_back({*key, *sig});
  }
  return tamrix_area::PyMultiSigBundle::create(std::move(bundle));
}

constexpr frame::Param kDelaysParams[] = {{"policy"}, {"count"}};
constexpr frame::Signature kDelaysSig{"_retry_delays()", kDelaysParams, 2};

// Works on a copy of the policy, so no borrow is held while the list is made. A count of 0 gives
// an empty list.
PyObject* retry_delays(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<2> a;
  tamrix_area::RetryPolicyValue policy;
  std::uint32_t count = 0;
  if (!a.parse(kDelaysSig, args, nargs, kwnames) ||
      !frame::copy_instance<tamrix_area::PyRetryPolicy>(a[0], a.name(0), policy) ||
      !frame::arg_u32(a[1], a.name(1), count)) {
    return nullptr;
  }
  // Retries are numbered from 1, as delay_before is asked for the wait before the n-th retry: a
  // count of 3 asks for 1, 2 and 3.
  std::vector<std::uint32_t> retries(count);
  for (std::uint32_t i = 0; i < count; ++i) retries[i] = i + 1;
  return frame::list_of(retries, [&](std::uint32_t n) {
    // duration_cast cuts toward zero, so a wait of 1.9 ms is shown as 1.
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(policy.policy.delay_before(n));
    return PyLong_FromLongLong(ms.count());
  });
}

// Never destroyed: registries made on it may outlive any scope.
common::async::ManualClock& breaker_clock() {
  // Initialised once, on the first call, even if threads race for it. Each later call returns the
  // same clock, which is what lets _advance_breaker_clock reach the registries made earlier.
  static auto* clock = new common::async::ManualClock();
  return *clock;
}

constexpr frame::Param kBreakerRegistryParams[] = {{"default_config"}};
constexpr frame::Signature kBreakerRegistrySig{"_breaker_registry()", kBreakerRegistryParams, 1};

// Copies the default config out of its Python object and builds a registry that the returned
// handle owns. All registries made here share breaker_clock(), so tests that keep several alive
// move time for all of them at once.
PyObject* make_breaker_registry(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<1> a;
  tamrix_area::BreakerConfigValue defaults;
  if (!a.parse(kBreakerRegistrySig, args, nargs, kwnames) ||
      !frame::copy_instance<tamrix_area::PyCircuitBreakerConfig>(a[0], a.name(0), defaults)) {
    return nullptr;
  }
  return tamrix_area::PyCircuitBreakerRegistry::create(tamrix_area::BreakerRegistryHandle{
      std::make_unique<tamrix::CircuitBreakerRegistry>(defaults.engine, breaker_clock())});
}

constexpr frame::Param kAdvanceParams[] = {{"ms"}};
constexpr frame::Signature kAdvanceSig{"_advance_breaker_clock()", kAdvanceParams, 1};

// Moves the shared clock by a relative step: calls with 200 and then 300 leave it 500 ms further
// on. Nothing sleeps.
PyObject* advance_breaker_clock(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<1> a;
  std::uint64_t ms = 0;
  if (!a.parse(kAdvanceSig, args, nargs, kwnames) || !frame::arg_u64(a[0], a.name(0), ms)) return nullptr;
  breaker_clock().advance(std::chrono::duration<std::uint64_t, std::milli>(ms));
  return frame::none();
}

constexpr frame::Param kSpecParams[] = {
    {"spec_id"}, {"name"}, {"description", false, "\"\""}, {"tool_ids", false}, {"metadata", false}};
constexpr frame::Signature kSpecSig{"_agent_spec()", kSpecParams, 5};

// Fills a local AgentSpec and wraps it only at the end, so a bad argument leaves no half-built
// record. Optional arguments that were not given leave their fields empty.
PyObject* make_agent_spec(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<5> a;
  if (!a.parse(kSpecSig, args, nargs, kwnames)) return nullptr;
  tamrix::l3::AgentSpec spec;
  std::string_view id, name, description;
  if (!frame::arg_str(a[0], a.name(0), id) || !frame::arg_str(a[1], a.name(1), name) ||
      (frame::given(a[2]) && !frame::arg_str(a[2], a.name(2), description)) ||
      (frame::given(a[3]) && !arg_str_list(a[3], a.name(3), spec.tool_ids))) {
    return nullptr;
  }
  spec.spec_id = std::string(id);
  spec.name = std::string(name);
  spec.description = std::string(description);
  if (frame::given(a[4])) {
    // The dict is converted in full before the spec is touched, and then copied entry by entry
    // because the spec's keys are plain strings, which key.str() supplies.
    core::ValueMap metadata;
    if (!py_dict_to_value_map(a[4], metadata)) return nullptr;
    for (const auto& [key, value] : metadata) spec.metadata.emplace(key.str(), value);
  }
  return tamrix_area::PyAgentSpec::create(std::move(spec));
}

constexpr frame::Param kTimeoutParams[] = {{"client"}, {"timeout_ms"}};
constexpr frame::Signature kTimeoutSig{"_llm_client_timeout()", kTimeoutParams, 2};

// Returns a new client object and leaves the one passed in as it was, so other holders of that
// client keep their timeout and retries.
PyObject* client_with_timeout(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<2> a;
  if (!a.parse(kTimeoutSig, args, nargs, kwnames)) return nullptr;
  frame::SharedBorrow borrow;
  const tamrix_area::LlmClientState* state = tamrix_area::extract_llm_client(a[0], a.name(0), borrow);
  std::uint32_t ms = 0;
  if (state == nullptr || !frame::arg_u32(a[1], a.name(1), ms)) return nullptr;
  // A copy is needed because the client is shared: setting the fields in place would change it for
  // all its users.
  auto copy = std::make_shared<tamrix::llm::LlmClient>(*state->client);
  copy->request_timeout = std::chrono::milliseconds(ms);
  // Without this a request that ran out of time could be sent again, and the call would last
  // longer than timeout_ms.
  copy->max_retries = 0;
  // The interceptor lives beside the client in the state, not in it, so it has to be carried over
  // by hand.
  return tamrix_area::PyLlmClient::create(tamrix_area::LlmClientState{std::move(copy), state->interceptor});
}

constexpr frame::Param kFailAfterParams[] = {{"n"}};
constexpr frame::Signature kFailAfterSig{"_fail_bus_dict_after()", kFailAfterParams, 1};

// Hands the number to the message bus code, where the countdown is kept. The qualified name is
// needed here, as the bare one would mean this hook.
PyObject* fail_bus_dict_after(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<1> a;
  std::int64_t n = 0;
  if (!a.parse(kFailAfterSig, args, nargs, kwnames) || !frame::arg_i64(a[0], a.name(0), n)) return nullptr;
  tamrix_area::fail_bus_dict_after(n);
  return frame::none();
}

// Must have static storage: the function objects Python makes keep pointers into this table. Each
// entry repeats the signature its function parses with, so the two have to stay paired, and
// end_of_methods must remain last because Python reads up to it.
PyMethodDef kHooks[] = {
    frame::function<&fail_bus_dict_after>("_fail_bus_dict_after", kFailAfterSig, "Fails a later message dict."),
    frame::function<&make_breaker_registry>("_breaker_registry", kBreakerRegistrySig,
                                            "A CircuitBreakerRegistry on the hooks' manual clock."),
    frame::function<&advance_breaker_clock>("_advance_breaker_clock", kAdvanceSig, "Moves the breakers' clock."),
    frame::function<&make_agent_spec>("_agent_spec", kSpecSig, "An AgentSpec record from its fields."),
    frame::function<&retry_delays>("_retry_delays", kDelaysSig, "A RetryPolicy's waits before each retry."),
    frame::function<&make_tool_hydrator>("_tool_hydrator", kHydratorSig, "A ToolHydrator over a small backend."),
    frame::function<&make_bundle>("_multi_sig_bundle", kBundleSig, "A MultiSigBundle of given entries."),
    frame::function<&card_metadata>("_agent_card_metadata", kCardMetadataSig, "An AgentCard's metadata."),
    frame::function<&reprompt>("_reprompt", kRepromptSig, "One correction-round LLM call."),
    frame::function<&make_agent_result>("_agent_result", kResultSig, "An AgentResult from its fields."),
    frame::function<&make_llm_response>("_llm_response", kResponseSig, "An LlmResponse from its fields."),
    frame::function<&client_with_timeout>("_llm_client_timeout", kTimeoutSig,
                                          "The client's copy with a time limit per request and no retries."),
    frame::function<&complete>("_llm_complete", kCompleteSig, "One chat completion of an LlmClient."),
    frame::function<&tasks_on_row>("_tamrix_tasks_on_row", kTasksSig, "Operations running on the area's runtime."),
    frame::function<&stream_tasks>("_taod_stream_tasks", kStreamTasksSig, "Tasks of TAOD streams alive."),
    frame::function<&make_deployment>("_llm_deployment", kDeploymentSig, "An LlmDeployment handle from a preset."),
    frame::function<&make_cost_record>("_cost_record", kCostRecordSig, "A CostRecord of one priced request."),
    frame::end_of_methods(),
};

}  // namespace

// Returns false with the Python exception set when a function could not be added. It is the one
// name of this source visible outside, since the hooks sit in the unnamed namespace.
bool add_tamrix_test_hooks(PyObject* module) { return PyModule_AddFunctions(module, kHooks) == 0; }

}  // namespace quorvel::python
