/*
 * Carries one question to a model and turns its reply into a parsed JSON value. A caller reads its
 * settings once, then for each run resolves the target and hands both with its turns to
 * ask_for_json, which finds the HTTP client, sends the request through call_classification_llm and
 * passes the answer to parse_analysis_answer. Each stage returns its own error and ends the run
 * there. The small readers at the end serve callers that pick members out of the parsed value. No
 * state is kept between calls.
 */
#include "nodes/ai/text_analysis_call.hpp"

#include <boost/asio/this_coro.hpp>

#include <utility>

#include "common/white_space.hpp"
#include "core/value/json.hpp"
#include "nodes/ai/provider_request.hpp"
#include "nodes/support/http_status.hpp"
#include "nodes/support/node_errors.hpp"
#include "nodes/support/provider_helpers.hpp"
#include "nodes/support/shared_http_client.hpp"
#include "nodes/support/text_support.hpp"

namespace quorvel::nodes::ai {

namespace {

namespace asio = boost::asio;
using core::NodeError;
using core::Value;
using core::ValueMap;

constexpr std::string_view kFence = "```";
// It begins with kFence, so a search for the plain fence also hits a json one; extract_json_view
// must therefore try this one first.
constexpr std::string_view kJsonFence = "```json";

// Folds three cases into nullopt: no value, a value that is not a string, and an empty string.
std::optional<std::string> non_empty_string(const Value* v) {
  if (v == nullptr) return std::nullopt;
  const auto* s = v->as_string();
  if (s == nullptr || s->view().empty()) return std::nullopt;
  return s->str();
}

// `s` without leading and trailing Unicode white space. Answers run to many
// kilobytes and only their ends matter, so the end is trimmed from the back;
// a white-space character's lead byte is never another character's
// continuation byte, so looking back k bytes finds exactly the characters a
// forward scan would.
std::string quoted(std::string_view text) { return std::string(cut_at_char_boundary(text, kQuotedBodyBytes)); }

// The inside of a fence opened at `open` (its length `open_len`) when a
// closing fence follows; a fence tagged otherwise than json skips its tag
// line first.
std::optional<std::string_view> fenced(std::string_view t, std::size_t open, std::size_t open_len, bool skip_tag) {
  std::string_view rest = t.substr(open + open_len);
  // Drops everything up to the first newline, so "```js\n{}\n```" leaves "{}\n```" for the closing
  // search. With no newline at all the text is kept, which lets a fence written on one line still
  // work.
  if (skip_tag) {
    if (const std::size_t nl = rest.find('\n'); nl != std::string_view::npos) rest.remove_prefix(nl + 1);
  }
  const std::size_t close = rest.find(kFence);
  if (close == std::string_view::npos) return std::nullopt;
  return common::trim_white_space(rest.substr(0, close));
}

}  // namespace

// The first bad setting ends the read, so a wrong `ungoverned` is reported even when `timeout_ms`
// is negative too. An integer temperature such as 1 is not a float and leaves the field unset,
// which analysis_request then sends as 0.0.
Result<AnalysisSettings, NodeError> read_analysis_settings(const ValueMap& config) {
  AnalysisSettings s;
  QV_TRY_ASSIGN(s.ungoverned, read_ungoverned_flag(config));
  if (const Value* v = config.get("temperature"); v != nullptr && v->as_float() != nullptr) s.temperature = *v->as_float();
  if (const Value* v = config.get("timeout_ms"); v != nullptr && v->as_integer() != nullptr) {
    const std::int64_t n = *v->as_integer();
    // Only values below zero are refused; 0 passes through as a timeout of 0 ms.
    if (n < 0) return Err(NodeError::invalid_input("timeout_ms", "non-negative integer", std::to_string(n)));
    s.timeout = std::chrono::milliseconds(n);
  }
  return s;
}

ChatRequest analysis_request(std::string model, std::vector<ChatMessage> messages, std::optional<double> temperature) {
  ChatRequest request;
  request.model = std::move(model);
  request.messages = std::move(messages);
  request.temperature = temperature.value_or(0.0);
  return request;
}

// An absent text and an empty one look the same to the caller, which reports both as empty
// content.
std::optional<std::string> analysis_answer_text(AiProvider provider, const Value& body) {
  return non_empty_string(reply_first_text(provider, body));
}

asio::awaitable<Result<std::string, NodeError>> call_classification_llm(net::HttpClient& client,
                                                                         std::optional<double> temperature,
                                                                         AiProvider provider, std::string_view api_key,
                                                                         std::string_view model,
                                                                         std::vector<ChatMessage> messages,
                                                                         std::chrono::milliseconds timeout) {
  // Built before the first suspension and kept in the coroutine frame; `api_key` and `model` are
  // views that are not read again after this.
  const ChatHttpRequest wire =
      build_chat_request(provider, analysis_request(std::string(model), std::move(messages), temperature), api_key);
  if (auto refused = invalid_key_header(wire)) co_return Err(std::move(*refused));
  auto sent = co_await client.send(provider_post(wire, timeout));
  if (!sent) {
    const net::NetError& e = sent.error();
    // Tested before the other kinds so that a cancelled run is not reported as a failed request.
    if (e.kind() == net::NetError::Kind::Cancelled) co_return Err(NodeError::cancelled());
    // A request URL can hold the API key in its query, as the Google one in vision_request does,
    // so the URL is taken out before the text enters an error.
    const std::string text = without_request_url(e.to_string());
    if (e.kind() == net::NetError::Kind::BodyTooLarge) {
      co_return Err(failed_with_source("failed to read classification LLM API response: " + text, text));
    }
    co_return Err(failed_with_source("classification LLM API request failed: " + text, text));
  }
  const net::Response& response = *sent;
  // Comes before the status test because the errors below quote the body, and a quotation must be
  // valid text.
  if (!is_valid_utf8(response.body)) {
    const std::string why = "response body is not valid UTF-8";
    co_return Err(failed_with_source("failed to read classification LLM API response: " + why, why));
  }
  // Comes before the parse: a 502 with an HTML page is reported as status 502, not as invalid
  // JSON.
  if (response.status < 200 || response.status > 299) {
    co_return Err(NodeError::execution_failed("classification LLM API returned error status " +
                                              status_text(response.status) + ": " + quoted(response.body)));
  }
  auto parsed = core::json::read(response.body);
  if (!parsed) {
    const std::string why = parsed.error().to_string();
    co_return Err(failed_with_source("classification LLM API returned invalid JSON: " + why, why));
  }
  auto answer = analysis_answer_text(provider, *parsed);
  if (!answer) {
    co_return Err(NodeError::execution_failed("classification LLM returned empty content. Full response: " +
                                              quoted(response.body)));
  }
  co_return std::move(*answer);
}

// Tries the forms from the strictest to the loosest; a fence that is never closed falls through to
// the next form. The result points into `answer`, so the caller must keep that text alive while
// using it.
Result<std::string_view, NodeError> extract_json_view(std::string_view answer) {
  const std::string_view t = common::trim_white_space(answer);
  // Nothing is cut from the end here, so text after the object stays in the view and is left to
  // the parser.
  if (!t.empty() && t.front() == '{') return t;
  if (const std::size_t open = t.find(kJsonFence); open != std::string_view::npos) {
    if (auto inside = fenced(t, open, kJsonFence.size(), false)) return *inside;
  }
  if (const std::size_t open = t.find(kFence); open != std::string_view::npos) {
    if (auto inside = fenced(t, open, kFence.size(), true)) return *inside;
  }
  const std::size_t first = t.find('{');
  const std::size_t last = t.rfind('}');
  // The order test rejects a "}" that comes before the first "{", where the length below would
  // wrap around. For 'Sure: {"a":1} done', first is 6 and last is 12, giving the 7 bytes of the
  // object.
  if (first != std::string_view::npos && last != std::string_view::npos && first < last) {
    return t.substr(first, last - first + 1);
  }
  return Err(NodeError::execution_failed("could not extract JSON from classification response: " + quoted(t)));
}

// Copies the view, so the result may outlive `answer`.
Result<std::string, NodeError> extract_classification_json(std::string_view answer) {
  auto view = extract_json_view(answer);
  if (!view) return Err(std::move(view).error());
  return std::string(*view);
}

Result<Value, NodeError> parse_analysis_answer(std::string_view answer, std::string_view what) {
  auto text = extract_json_view(answer);
  if (!text) return Err(std::move(text).error());
  auto parsed = core::json::read(*text);
  if (!parsed) {
    const std::string why = parsed.error().to_string();
    // Quotes the whole answer rather than the extracted part, so the error also shows the text
    // around the JSON.
    return Err(failed_with_source("failed to parse " + std::string(what) + " response as JSON: " + why +
                                      ". Response: " + quoted(answer),
                                  why));
  }
  return std::move(*parsed);
}

// The order is fixed by the data: the provider is derived from the model, and the key is looked up
// for that provider.
Result<AnalysisTarget, NodeError> resolve_analysis_target(const ValueMap& inputs) {
  AnalysisTarget target;
  QV_TRY_ASSIGN(target.model, resolve_model(inputs, "DEFAULT_LLM_MODEL"));
  QV_TRY_ASSIGN(target.provider, detect_provider(target.model));
  QV_TRY_ASSIGN(target.api_key, resolve_provider_api_key(target.provider));
  return target;
}

Result<std::string, NodeError> required_analysis_text(const ValueMap& inputs) {
  const Value* v = inputs.get("text");
  if (v == nullptr || v->as_string() == nullptr) return Err(NodeError::missing_input("text"));
  // Only a string of zero length is refused; one made of spaces passes.
  if (v->as_string()->view().empty()) return Err(NodeError::invalid_input("text", "non-empty string", "empty string"));
  return v->as_string()->str();
}

// `target` and `settings` are references held across suspension, so the caller must keep both
// alive until the await ends. The governance gate is not run here.
asio::awaitable<Result<Value, NodeError>> ask_for_json(const AnalysisTarget& target, std::vector<ChatMessage> messages,
                                                       const AnalysisSettings& settings, std::string_view what) {
  auto client = execution_http_client(co_await asio::this_coro::executor);
  if (!client) co_return Err(std::move(client).error());
  auto answer = co_await call_classification_llm(**client, settings.temperature, target.provider, target.api_key,
                                                 target.model, std::move(messages), settings.timeout);
  if (!answer) co_return Err(std::move(answer).error());
  co_return parse_analysis_answer(*answer, what);
}

std::optional<double> json_number(const Value* value) noexcept {
  if (value == nullptr) return std::nullopt;
  if (const double* f = value->as_float()) return *f;
  // Integers up to 2^53 in magnitude convert exactly; larger ones may be rounded.
  if (const std::int64_t* i = value->as_integer()) return static_cast<double>(*i);
  return std::nullopt;
}

void insert_target_outputs(ValueMap& out, const AnalysisTarget& target) {
  out.insert("model", Value(target.model));
  out.insert("provider", Value(provider_name(target.provider)));
}

// The pointer leads into `answer` and is valid only while that value lives unchanged.
const Value* answer_member(const Value& answer, std::string_view key) noexcept {
  const ValueMap* m = answer.as_object();
  return m != nullptr ? m->get(key) : nullptr;
}

// Splits the whole text just to count the pieces, so "a  b\nc" gives 3.
std::int64_t count_words(std::string_view text) {
  return static_cast<std::int64_t>(common::split_white_space(text).size());
}

}  // namespace quorvel::nodes::ai
