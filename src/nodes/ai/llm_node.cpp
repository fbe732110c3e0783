/*
 * Runs a chat completion with the provider that the model name selects, and retries failed
 * exchanges with pauses in between. execute() prepares gate, model, conversation, provider, key
 * and request once, then loops over attempts. send_once makes one attempt and gives either a reply
 * or a Failure that says whether another may follow, and llm_backoff_ms works out the pause. The
 * request is built before the loop, so each attempt starts from the same one. The retry limit is
 * tested both in the loop and in send_once, and the two tests have to agree.
 */
#include "nodes/ai/llm_node.hpp"

#include <boost/asio/this_coro.hpp>

#include <chrono>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/log.hpp"
#include "common/redact/url_mask.hpp"
#include "core/nodes/node_support.hpp"
#include "core/runtime/execution_context.hpp"
#include "core/value/json.hpp"
#include "net/http_client.hpp"
#include "nodes/ai/ai_frame.hpp"
#include "nodes/ai/chat_wire.hpp"
#include "nodes/ai/provider_request.hpp"
#include "nodes/support/http_status.hpp"
#include "nodes/support/library_factory.hpp"
#include "nodes/support/node_errors.hpp"
#include "nodes/support/param_rows.hpp"
#include "nodes/support/shared_http_client.hpp"
#include "nodes/support/text_support.hpp"

namespace quorvel::nodes::ai {

namespace {

namespace asio = boost::asio;
using core::NodeError;
using core::ParamType;
using core::Value;
using core::ValueMap;

constexpr std::string_view kType = "LLMNode";
constexpr std::string_view kLogTarget = "quorvel_nodes::ai::llm_node";
// Counts retries, not attempts: 3 allows up to four attempts in all.
constexpr std::uint32_t kDefaultMaxRetries = 3;
constexpr std::uint32_t kMaxRetriesLimit = 1000;
constexpr std::uint64_t kDefaultBackoffMs = 1000;
constexpr std::int64_t kDefaultTimeoutMs = 120000;
// Applied before the final factor of 0.9 or 1.1, so the longest actual pause is 66000 ms.
constexpr std::uint64_t kBackoffCapMs = 60000;

// Neither `prompt` nor `messages` is demanded on its own; conversation_of fails only when the
// inputs yield no turn at all.
std::vector<ParamRow> input_rows() {
  return {
      {"prompt", ParamType::Kind::String, "Simple text prompt (creates a user message)"},
      {"messages", ParamType::Kind::Any, "Chat messages array or single string"},
      {"model", ParamType::Kind::String, "Model name (falls back to DEFAULT_LLM_MODEL env var)"},
      {"system_prompt", ParamType::Kind::String, "System prompt prepended to messages"},
      {"tools", ParamType::array(ParamType::Kind::Object), "Tool definitions for function calling"},
      {"temperature", ParamType::Kind::Float, "Sampling temperature (0.0 to 2.0)"},
      {"max_tokens", ParamType::Kind::Integer, "Maximum tokens in the response"},
      ungoverned_row(),
  };
}

std::vector<ParamRow> output_rows() {
  return {
      {"response", ParamType::Kind::String, "Generated text content"},
      {"messages", ParamType::array(ParamType::Kind::Object), "Assistant response as message array"},
      {"tool_calls", ParamType::array(ParamType::Kind::Object), "Tool calls requested by the model"},
      {"finish_reason", ParamType::Kind::String, "Why generation stopped (stop, length, tool_calls)"},
      {"usage", ParamType::Kind::Object, "Token usage statistics"},
      {"model", ParamType::Kind::String, "Model name used"},
      {"provider", ParamType::Kind::String, "Provider name used"},
  };
}

struct Settings {
  std::optional<bool> ungoverned;
  std::uint32_t max_retries = kDefaultMaxRetries;
  std::uint64_t backoff_ms = kDefaultBackoffMs;
  std::chrono::milliseconds timeout{kDefaultTimeoutMs};
};

// Values that are not integers leave the three numeric defaults in place. Integers are treated
// differently by key: `max_retries` has a lower and an upper bound, `timeout_ms` only a lower one,
// `retry_backoff_ms` none.
Result<Settings, NodeError> read_settings(const ValueMap& config) {
  Settings s;
  QV_TRY_ASSIGN(s.ungoverned, read_ungoverned_flag(config));
  if (const Value* v = config.get("max_retries"); v != nullptr && v->as_integer() != nullptr) {
    const std::int64_t n = *v->as_integer();
    if (n < 0) return Err(NodeError::invalid_input("max_retries", "non-negative integer", std::to_string(n)));
    // Counts are taken by their low 32 bits; the limit applies to what is
    // taken, so no reading of a huge value means an endless retry loop.
    const auto low = static_cast<std::uint32_t>(static_cast<std::uint64_t>(n));
    // Tests the reduced count but quotes the configured one. 4294967299 is 2^32 + 3, so it passes
    // as 3, while 1001 is refused.
    if (low > kMaxRetriesLimit) return Err(NodeError::invalid_input("max_retries", "at most 1000", std::to_string(n)));
    s.max_retries = low;
  }
  if (const Value* v = config.get("retry_backoff_ms"); v != nullptr && v->as_integer() != nullptr) {
    // A negative number is not refused: the cast turns it into a huge unsigned one, which
    // llm_backoff_ms then brings down to its cap.
    s.backoff_ms = static_cast<std::uint64_t>(*v->as_integer());
  }
  if (const Value* v = config.get("timeout_ms"); v != nullptr && v->as_integer() != nullptr) {
    const std::int64_t n = *v->as_integer();
    if (n < 0) return Err(NodeError::invalid_input("timeout_ms", "non-negative integer", std::to_string(n)));
    s.timeout = std::chrono::milliseconds(n);
  }
  return s;
}

// The order of the turns is fixed: system prompt, then `messages`, then `prompt`, so a prompt
// given along with a history becomes the newest user turn. An empty `system_prompt` or `prompt`
// adds nothing, but an empty string in `messages` still adds a user turn.
Result<std::vector<ChatMessage>, NodeError> conversation_of(const ValueMap& inputs) {
  std::vector<ChatMessage> out;
  if (const Value* v = inputs.get("system_prompt")) {
    if (const auto* s = v->as_string(); s != nullptr && !s->empty()) out.push_back({"system", s->str()});
  }
  if (const Value* v = inputs.get("messages")) {
    if (const auto* s = v->as_string()) {
      out.push_back({"user", s->str()});
    } else if (const core::Array* a = v->as_array()) {
      for (const Value& m : *a) {
        const ValueMap* obj = m.as_object();
        if (obj == nullptr) continue;
        const Value* role = obj->get("role");
        const Value* content = obj->get("content");
        // A message counts only if role and content are both strings. One whose content is a list
        // of parts is left out, and the rest keep their order.
        if (role == nullptr || content == nullptr || role->as_string() == nullptr || content->as_string() == nullptr) {
          continue;
        }
        out.push_back({role->as_string()->str(), content->as_string()->str()});
      }
    }
  }
  if (const Value* v = inputs.get("prompt")) {
    if (const auto* s = v->as_string(); s != nullptr && !s->empty()) out.push_back({"user", s->str()});
  }
  // Counts turns of whatever role, so a system prompt alone is enough to pass.
  if (out.empty()) return Err(NodeError::missing_input("prompt or messages"));
  return out;
}

// The message of a failure outcome, and whether it is retried.
struct Failure {
  NodeError error;
  bool retry;
};

// Looks for error.message and stops at the first level that does not fit: {"error": {"message":
// "quota"}} gives "quota", while {"error": "quota"} gives the fallback.
std::string status_error_text(const Value& body) {
  if (const ValueMap* m = body.as_object()) {
    if (const Value* error = m->get("error")) {
      if (const ValueMap* e = error->as_object()) {
        if (const Value* message = e->get("message"); message != nullptr && message->as_string() != nullptr) {
          return message->as_string()->str();
        }
      }
    }
  }
  return "unknown error";
}

class LlmNode final : public core::nodes::ParamListNode {
 public:
  explicit LlmNode(Settings settings)
      : core::nodes::ParamListNode(instance_params(input_rows()), instance_params(output_rows())), settings_(settings) {}

  std::string_view type_name() const override { return kType; }

  // `inputs` is held by value in the coroutine frame, but `ctx` is a reference that is still used
  // after suspensions, so the caller has to keep it alive until the execution ends.
  asio::awaitable<Result<ValueMap, NodeError>> execute(ValueMap inputs, const core::ExecutionContext& ctx) const override {
    const std::string run_id = ctx.run_id();
    const std::string node_id = ctx.node_id();
    if (auto gate = governance_gate(settings_.ungoverned, kType); !gate) co_return Err(std::move(gate).error());
    auto model = resolve_model(inputs, "DEFAULT_LLM_MODEL");
    if (!model) co_return Err(std::move(model).error());
    auto conversation = conversation_of(inputs);
    if (!conversation) co_return Err(std::move(conversation).error());
    auto provider = detect_provider(*model);
    if (!provider) co_return Err(std::move(provider).error());
    auto key = resolve_provider_api_key(*provider);
    if (!key) co_return Err(std::move(key).error());

    ChatRequest request;
    request.model = *model;
    request.messages = std::move(*conversation);
    if (const Value* tools = inputs.get("tools"); tools != nullptr && tools->as_array() != nullptr) {
      for (const Value& t : *tools->as_array()) {
        // A definition that cannot be converted is left out, and the request goes on with the
        // remaining tools.
        if (auto def = openai_tool_from_value(t)) request.tools.push_back(std::move(*def));
      }
    }
    // This option and the next stay unset in the request when absent or of another kind; neither
    // makes the execution fail.
    if (const Value* t = inputs.get("temperature"); t != nullptr && t->as_float() != nullptr) {
      request.temperature = *t->as_float();
    }
    if (const Value* m = inputs.get("max_tokens"); m != nullptr && m->as_integer() != nullptr) {
      request.max_tokens = *m->as_integer();
    }
    const ChatHttpRequest wire = build_chat_request(*provider, request, *key);

    // The client is asked for with the executor this coroutine runs on. What comes back is a plain
    // pointer that is borrowed for all attempts and not released here.
    auto shared = execution_http_client(co_await asio::this_coro::executor);
    if (!shared) co_return Err(std::move(shared).error());
    net::HttpClient* client = *shared;

    // Has no end condition of its own; each way out is a co_return. With max_retries 3 the
    // attempts are 0 to 3, and with 0 there is one attempt and no pause.
    for (std::uint32_t attempt = 0;; ++attempt) {
      if (attempt > 0) {
        // The attempt number is at least 1 here, so the first retry waits for the base time
        // without doubling.
        const std::uint64_t wait = llm_backoff_ms(settings_.backoff_ms, attempt);
        common::log::debug(kLogTarget, "retrying LLM API request",
                           {{"run_id", run_id},
                            {"node_id", node_id},
                            {"attempt", std::to_string(attempt)},
                            {"backoff_ms", std::to_string(wait)}});
        co_await ctx.clock().sleep_for(std::chrono::duration<std::uint64_t, std::milli>(wait));
      }
      auto outcome = co_await send_once(*client, *provider, wire, attempt);
      if (outcome) co_return outputs(std::move(*outcome), request.model, *provider);
      Failure f = std::move(outcome).error();
      // A retried outcome on the last attempt is the error the run ends with.
      if (!f.retry || attempt >= settings_.max_retries) co_return Err(std::move(f.error));
    }
  }

 private:
  // Makes one attempt and judges it in order: key header, transport, UTF-8, JSON, status. `client`
  // and `wire` are references into what execute() holds, which stays alive because execute()
  // awaits this call.
  asio::awaitable<Result<LlmReply, Failure>> send_once(net::HttpClient& client, AiProvider provider,
                                                       const ChatHttpRequest& wire, std::uint32_t attempt) const {
    if (auto refused = invalid_key_header(wire)) co_return Err(Failure{std::move(*refused), true});
    auto sent = co_await client.send(provider_post(wire, settings_.timeout));
    if (!sent) {
      const net::NetError& e = sent.error();
      // Handled before the other transport errors because it must not be retried: a cancelled run
      // would otherwise go on to sleep and send again.
      if (e.kind() == net::NetError::Kind::Cancelled) co_return Err(Failure{NodeError::cancelled(), false});
      // A request URL can carry the API key, so the error text is passed through this before it
      // enters a message.
      const std::string text = without_request_url(e.to_string());
      // Here a reply had begun to arrive, so the message speaks of reading the response, as it
      // does for a body that is not UTF-8.
      if (e.kind() == net::NetError::Kind::BodyTooLarge) {
        co_return Err(Failure{failed_with_source("failed to read LLM API response body: " + text, text), true});
      }
      co_return Err(Failure{failed_with_source("LLM API request failed: " + text, text), true});
    }
    const net::Response& response = *sent;
    const std::string status = status_text(response.status);
    // Has to precede the parsing and the quoting of the body below.
    if (!is_valid_utf8(response.body)) {
      co_return Err(Failure{failed_with_source("failed to read LLM API response body: response body is not valid UTF-8",
                                               "response body is not valid UTF-8"),
                            true});
    }
    auto parsed = core::json::read(response.body);
    // Reached before the status is judged, which is why the message includes it. A 404 with an
    // HTML body therefore counts as retryable, while a 404 with a JSON body is final.
    if (!parsed) {
      const std::string why = parsed.error().to_string();
      std::string message = "LLM API returned invalid JSON (status " + status + "): " + why + ". Body: ";
      message += cut_at_char_boundary(response.body, kQuotedBodyBytes);
      co_return Err(Failure{failed_with_source(std::move(message), why), true});
    }
    const int code = response.status;
    if (code >= 200 && code <= 299) {
      auto reply = parse_chat_reply(provider, *parsed);
      // A success status whose JSON does not fit the provider's reply form is final; it is not
      // asked for again.
      if (!reply) co_return Err(Failure{std::move(reply).error(), false});
      co_return std::move(*reply);
    }
    // Too many requests and server errors may pass with time; other codes outside 2xx end the
    // execution at once.
    const bool transient = code == 429 || (code >= 500 && code <= 599);
    // On the last allowed attempt even a transient status falls through to the final error. With
    // max_retries 3, a lasting 503 is retried after attempts 0 to 2, and attempt 3 gives the
    // "returned error status 503" message that the caller sees.
    if (transient && attempt < settings_.max_retries) {
      co_return Err(Failure{NodeError::execution_failed("LLM API returned status " + status + ": " +
                                                        status_error_text(*parsed)),
                            true});
    }
    co_return Err(Failure{NodeError::execution_failed("LLM API returned error status " + status + ": " +
                                                      status_error_text(*parsed)),
                          false});
  }

  // `model` is the name that was requested, not one read from the reply. The same text fills
  // `response` and the single assistant message, and `tool_calls` is present as an empty array
  // when the model asked for none.
  static ValueMap outputs(LlmReply reply, const std::string& model, AiProvider provider) {
    ValueMap out;
    out.insert("response", Value(reply.text));
    out.insert("messages", Value(core::Array{chat_message_value({"assistant", reply.text})}));
    core::Array calls;
    calls.reserve(reply.tool_calls.size());
    for (const ToolCall& c : reply.tool_calls) calls.push_back(tool_call_value(c));
    out.insert("tool_calls", Value(std::move(calls)));
    out.insert("finish_reason", Value(reply.finish_reason));
    out.insert("usage", token_usage_value(reply.usage));
    out.insert("model", Value(model));
    out.insert("provider", Value(provider_name(provider)));
    return out;
  }

  Settings settings_;
};

}  // namespace

// Doubles the base for each further attempt, caps it, then takes 10% off on odd attempts and adds
// 10% on even ones. A base of 1000 gives 900, 2200 and 3600 ms for attempts 1 to 3; attempt 7
// reaches 64000, is capped at 60000 and waits 54000. Nothing is random, so equal arguments give
// equal waits.
std::uint64_t llm_backoff_ms(std::uint64_t base_ms, std::uint32_t attempt) noexcept {
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  // Attempt 0 is treated like 1 here, as subtracting from zero would wrap round to a huge
  // exponent.
  const std::uint32_t exponent = attempt == 0 ? 0 : attempt - 1;
  // Shifting a 64-bit value by 64 or more is undefined, and up to 1000 retries can be configured,
  // so large exponents take the maximum instead.
  const std::uint64_t power = exponent >= 64 ? kMax : (std::uint64_t{1} << exponent);
  std::uint64_t scaled = 0;
  // A wrapped product could be tiny: 1000 times 2^63 comes out as 0 in 64 bits. Taking the maximum
  // instead lets the cap below apply.
  if (__builtin_mul_overflow(base_ms, power, &scaled)) scaled = kMax;
  const std::uint64_t capped = scaled < kBackoffCapMs ? scaled : kBackoffCapMs;
  const double factor = attempt % 2 == 1 ? 0.9 : 1.1;
  const auto wait = static_cast<std::uint64_t>(static_cast<double>(capped) * factor);
  // Keeps the pause from being zero, as with a base of 0, or a base of 1 on attempt 1, where 0.9
  // is cut to 0.
  return wait == 0 ? 1 : wait;
}

std::unique_ptr<core::NodeFactory> make_llm_node_factory() {
  return make_library_factory(
      library_metadata(kType, kCategory, "Multi-provider LLM chat completions (OpenAI, Anthropic, Google, Mistral, Cohere)",
                       metadata_params(input_rows()), metadata_params(output_rows()),
                       {"ai", "llm", "chat", "completion", "openai", "anthropic", "gemini"}),
      [](ValueMap config) -> core::NodeResult {
        // Limits are checked when the node is made, so a refused `max_retries` or `timeout_ms`
        // shows up here and not in the middle of a run.
        auto settings = read_settings(config);
        if (!settings) return Err(std::move(settings).error());
        return std::shared_ptr<const core::Node>(std::make_shared<LlmNode>(*settings));
      });
}

}  // namespace quorvel::nodes::ai
