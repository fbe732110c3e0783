/*
 * Delivers a chat answer as text pieces while it arrives. LlmClient::stream sends nothing itself:
 * it returns a ChatStream holding either ready items (mock tokens or one error) or a prepared
 * request. The first next() starts run_stream as a task on the caller's executor; there BodyReader
 * cuts the body into lines or Bedrock frames, and the parsers at the end pick out the text. Pieces
 * cross to next() through the mutex-guarded StreamShared, which outlives whichever side ends
 * first. Dropping the ChatStream flags the task as abandoned and cancels it.
 */
#include "tamrix/llm/chat_stream.hpp"

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>

#include <atomic>
#include <mutex>

#include "common/async/notifier.hpp"
#include "common/log.hpp"
#include "common/white_space.hpp"
#include "core/value/json.hpp"
#include "tamrix/llm/deployment/bedrock_event_stream.hpp"
#include "tamrix/llm/anthropic_wire.hpp"
#include "tamrix/llm/google_wire.hpp"
#include "tamrix/llm/llm_client.hpp"
#include "tamrix/llm/openai_wire.hpp"
#include "tamrix/llm/request_send.hpp"
#include "tamrix/llm/wire_dispatch.hpp"
#include "tamrix/llm/wire_support.hpp"

namespace quorvel::tamrix::llm {

namespace asio = boost::asio;
using deployment::WireProtocol;

namespace detail {

// What a network stream sends on its first poll and how it reads the body.
struct StreamRequest {
  // The request holds copies and shared pointers, with no reference to the LlmClient, because it
  // may be sent long after stream() returned.
  std::shared_ptr<const LlmTransport> transport;
  // The client's setting, copied for the gate that run_stream asks before it sends.
  std::optional<bool> ungoverned;
  std::chrono::milliseconds timeout{0};
  std::string url;
  std::string body;
  net::Headers headers;
  // The provider's display name, or the preset on the deployment road.
  std::string source;
  // Used to redact the body of an error answer before it is reported.
  std::string key;
  // Lines are read by this protocol's rule (the direct road maps its
  // provider to one); Bedrock bodies are frames whose payloads are.
  WireProtocol wire = WireProtocol::OpenAiChat;
  // Set by the deployment's path style, apart from `wire`: this says how the body is cut up,
  // `wire` how each payload is read.
  bool bedrock_frames = false;
  // Set on the deployment road.
  std::shared_ptr<const deployment::AuthStrategy> auth;
};

// The pieces the request's task hands to the consumer.
struct StreamShared {
  // Guards `items` and `done`, which the task writes and the consumer reads.
  std::mutex mu;
  std::deque<StreamItem> items;
  // Set after the last item is queued; next() empties `items` before it looks at this, so a final
  // error is not lost.
  bool done = false;
  common::async::Notifier ready;
  // Atomic because abandon() sets it and the body sink reads it without taking `mu`.
  std::atomic<bool> abandoned{false};
  asio::cancellation_signal cancel;  // emitted on `executor` only
  // Set by next() before the task is spawned; abandon() posts the cancellation to it.
  asio::any_io_executor executor;

  // Notifies after the lock is released, so the woken consumer does not run straight into a held
  // mutex.
  void push(StreamItem item) {
    {
      std::lock_guard lock(mu);
      items.push_back(std::move(item));
    }
    ready.notify_one();
  }
  void finish() {
    {
      std::lock_guard lock(mu);
      done = true;
    }
    ready.notify_one();
  }
};

}  // namespace detail

namespace {

using detail::StreamRequest;
using detail::StreamShared;

// The trimmed payload of a server-sent "data: " line; other lines, such as "event: ping", give
// nothing.
std::optional<std::string_view> data_of(std::string_view line) {
  if (!line.starts_with("data: ")) return std::nullopt;
  return common::trim_white_space(line.substr(6));
}

// Cuts a body into lines at each line feed, without one carriage return
// before it; empty lines are skipped and a last line without a line feed
// still counts.
class LineSplitter {
 public:
  // Text after the last line feed waits in `partial_` for the next chunk: "ab\ncd" gives "ab" and
  // keeps "cd", and a following "e\n" gives "cde". A line that lies wholly within one chunk is
  // passed on without a copy.
  template <class OnLine>
  void feed(std::string_view chunk, OnLine&& on_line) {
    for (std::size_t lf = chunk.find('\n'); lf != std::string_view::npos; lf = chunk.find('\n')) {
      if (partial_.empty()) {
        emit(chunk.substr(0, lf), on_line);
      } else {
        partial_.append(chunk.substr(0, lf));
        emit(partial_, on_line);
        partial_.clear();
      }
      chunk.remove_prefix(lf + 1);
    }
    partial_.append(chunk);
  }
  // Call once after the last chunk; it gives out the unfinished line, if there is one.
  template <class OnLine>
  void finish(OnLine&& on_line) {
    emit(partial_, on_line);
    partial_.clear();
  }

 private:
  // The carriage return is stripped here, on the joined line, so a "\r\n" split between two chunks
  // is still handled.
  template <class OnLine>
  static void emit(std::string_view line, OnLine& on_line) {
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (!line.empty()) on_line(line);
  }
  std::string partial_;
};

// The body reader of one stream: lines or Bedrock frames to pieces.
class BodyReader {
 public:
  explicit BodyReader(const StreamRequest& request) : wire_(request.wire), frames_(request.bedrock_frames) {}

  // The pieces `chunk` completes; a malformed Bedrock frame is the error.
  Result<void, std::string> feed(std::string_view chunk, std::vector<std::string>& pieces) {
    if (!frames_) {
      lines_.feed(chunk, [&](std::string_view line) { add(parse_stream_line(wire_, line), pieces); });
      return {};
    }
    // The buffer is reused from chunk to chunk, so it is emptied first to keep earlier payloads
    // from being read again.
    payloads_.clear();
    auto fed = decoder_.feed(chunk, payloads_);
    // Frames before a bad one still count.
    for (const std::string& payload : payloads_) read_payload(payload, pieces);
    return fed;
  }
  // Line bodies flush their last line and cannot fail here; for frames the decoder decides whether
  // the body ended properly.
  Result<void, std::string> finish(std::vector<std::string>& pieces) {
    if (frames_) return decoder_.finish();
    lines_.finish([&](std::string_view line) { add(parse_stream_line(wire_, line), pieces); });
    return {};
  }

 private:
  // Drops lines and events without text; an empty text is still a piece.
  static void add(std::optional<std::string> piece, std::vector<std::string>& pieces) {
    if (piece) pieces.push_back(std::move(*piece));
  }
  void read_payload(const std::string& payload, std::vector<std::string>& pieces) {
    // A frame's payload is bare JSON. The Anthropic event reader takes it as it is, while the line
    // readers expect the "data: " prefix, which is put in front.
    if (wire_ == WireProtocol::AnthropicMessages) {
      add(parse_anthropic_stream_event(payload), pieces);
    } else {
      add(parse_stream_line(wire_, "data: " + payload), pieces);
    }
  }

  WireProtocol wire_;
  bool frames_;
  LineSplitter lines_;
  deployment::BedrockEventStreamDecoder decoder_;
  std::vector<std::string> payloads_;
};

// Sends the request and hands each piece over as it is read; the last
// item, if any, is the error.
asio::awaitable<void> run_stream(std::shared_ptr<StreamShared> shared, std::unique_ptr<StreamRequest> request) {
  // Queues the error as the last item and closes the stream. Each co_return path ends in finish(),
  // here or at the bottom, since next() would otherwise wait on.
  auto fail = [&](LlmClientError error) {
    shared->push(Err(std::move(error)));
    shared->finish();
  };
  // stream() has already passed the client's gate, but the request leaves only now, at the first
  // next(), so the gate is asked again.
  if (auto gate = egress_gate(request->ungoverned); !gate) co_return fail(std::move(gate).error());
  RequestBuilder builder(request->transport, "POST", request->url);
  builder.timeout(request->timeout);
  builder.request().body = net::JsonBody{std::move(request->body)};
  for (const net::Header& h : request->headers) builder.header(h.name, h.value, is_credential_header(h.name));
  net::Request http = std::move(builder.request());
  const bool deployment_road = request->auth != nullptr;
  if (deployment_road) {
    // Comes after the URL, body and headers are in place, so a strategy that signs the request
    // sees all of it.
    auto applied = co_await request->auth->apply(std::move(http));
    if (!applied) co_return fail(LlmClientError::auth(std::move(applied).error()));
    http = std::move(applied).value();
  }
  common::log::debug(kLlmClientTarget,
                     deployment_road ? "sending deployment streaming LLM request" : "sending streaming LLM request",
                     {{deployment_road ? "preset" : "provider", request->source}, {"url", masked_text(request->url)}});

  BodyReader reader(*request);
  std::vector<std::string> pieces;
  // Tells a failure in the middle of the body from one before any of it arrived.
  bool body_started = false;
  // The sink can only return a NetError, so the decoder's own message is kept here for the report
  // after the send.
  std::optional<std::string> malformed;
  auto hand_over = [&] {
    for (std::string& piece : pieces) shared->push(std::move(piece));
    pieces.clear();
  };
  // Runs for each chunk while this coroutine is suspended in send_streaming, which keeps the
  // locals it captures by reference alive.
  net::BodySink sink = [&](std::string_view chunk) -> Result<void, net::NetError> {
    if (shared->abandoned.load(std::memory_order_acquire)) {
      return Err(net::NetError::make(net::NetError::Kind::Cancelled, "the stream was dropped"));
    }
    body_started = true;
    auto fed = reader.feed(chunk, pieces);
    // Handed over before the error check, so text from good frames reaches the consumer ahead of
    // the error.
    hand_over();
    if (!fed) {
      malformed = std::move(fed).error();
      return Err(net::NetError::make(net::NetError::Kind::Transport, "malformed event stream"));
    }
    return {};
  };
  auto response = co_await request->transport->send_streaming(std::move(http), std::move(sink));
  // Must be looked at before `response`, where the same failure would show only as the sink's
  // generic transport error.
  if (malformed) co_return fail(LlmClientError::deserialization(std::move(*malformed)));
  if (!response) {
    // A line stream that breaks off after its first chunk is reported as a deserialization error
    // with masked text; Bedrock streams and earlier failures stay HTTP errors.
    if (body_started && !request->bedrock_frames) {
      co_return fail(LlmClientError::deserialization("failed to read SSE body: " +
                                                     masked_text(response.error().to_string())));
    }
    co_return fail(LlmClientError::http(std::move(response).error()));
  }
  if (response->status < 200 || response->status > 299) {
    co_return fail(LlmClientError::api_error(request->source, static_cast<std::uint16_t>(response->status),
                                             redacted_error_body(response->body, request->key)));
  }
  // The leftover line is read only after a 2xx status, and its pieces are queued before any error
  // from the end of the body.
  auto ended = reader.finish(pieces);
  hand_over();
  if (!ended) co_return fail(LlmClientError::deserialization(std::move(ended).error()));
  shared->finish();
}

// A stream whose first next() gives `error` and whose second gives the end; stream() reports its
// refusals this way.
ChatStream single(LlmClientError error) {
  std::deque<StreamItem> items;
  items.push_back(Err(std::move(error)));
  return ChatStream(std::move(items));
}

// Providers other than Anthropic and Google, Ollama among them, are read by the OpenAI line rule.
WireProtocol direct_wire(LlmProvider provider) {
  switch (provider) {
    case LlmProvider::Anthropic:
      return WireProtocol::AnthropicMessages;
    case LlmProvider::Google:
      return WireProtocol::GoogleGenerateContent;
    default:
      return WireProtocol::OpenAiChat;
  }
}

}  // namespace

ChatStream::ChatStream(std::deque<StreamItem> items) : ready_(std::move(items)) {}
ChatStream::ChatStream(std::unique_ptr<detail::StreamRequest> request) : request_(std::move(request)) {}
// The moved-from stream is left with null pointers, so its destructor finds nothing to abandon.
ChatStream::ChatStream(ChatStream&&) noexcept = default;

// Abandons the stream's own running request before taking over the other's; otherwise that task
// would go on reading for a consumer that no longer exists.
ChatStream& ChatStream::operator=(ChatStream&& other) noexcept {
  if (this != &other) {
    abandon();
    ready_ = std::move(other.ready_);
    request_ = std::move(other.request_);
    shared_ = std::move(other.shared_);
  }
  return *this;
}

ChatStream::~ChatStream() { abandon(); }

// Does nothing for a stream that was never started or has finished. Otherwise it sets the flag,
// which stops the sink at its next chunk, and posts a cancellation, which also reaches a task
// waiting on the network.
void ChatStream::abandon() noexcept {
  if (shared_ == nullptr) return;
  {
    std::lock_guard lock(shared_->mu);
    if (shared_->done) return;
  }
  shared_->abandoned.store(true, std::memory_order_release);
  try {
    // The signal is not thread-safe and so is emitted on the task's executor; the captured pointer
    // keeps the shared state alive until then.
    asio::post(shared_->executor, [shared = shared_] { shared->cancel.emit(asio::cancellation_type::terminal); });
  } catch (...) {
    // The executor is gone; its task went with it.
  }
}

// Gives the next piece or error, or nothing at the end. Moving `request_` into the task leaves it
// null, so the request is started only once.
asio::awaitable<std::optional<StreamItem>> ChatStream::next() {
  if (request_ != nullptr) {
    shared_ = std::make_shared<StreamShared>();
    shared_->executor = co_await asio::this_coro::executor;
    asio::co_spawn(shared_->executor, run_stream(shared_, std::move(request_)),
                   asio::bind_cancellation_slot(shared_->cancel.slot(), asio::detached));
  }
  // No task was ever started, so the items come from the prepared queue.
  if (shared_ == nullptr) {
    if (ready_.empty()) co_return std::nullopt;
    StreamItem item = std::move(ready_.front());
    ready_.pop_front();
    co_return item;
  }
  // Each wake-up looks at the queue again, so a notification without a new item does no harm. The
  // lock's scope closes before the await, as a mutex must not stay held across a suspension.
  for (;;) {
    {
      std::lock_guard lock(shared_->mu);
      if (!shared_->items.empty()) {
        StreamItem item = std::move(shared_->items.front());
        shared_->items.pop_front();
        co_return item;
      }
      if (shared_->done) co_return std::nullopt;
    }
    co_await shared_->ready.notified();
    const asio::cancellation_state state = co_await asio::this_coro::cancellation_state;
    // A cancelled caller gets nothing, the same answer as at the end of the stream.
    if (state.cancelled() != asio::cancellation_type::none) co_return std::nullopt;
  }
}

// Reads the text at choices[0].delta.content: {"choices":[{"delta":{"content":"Hi"}}]} gives "Hi".
// The end marker "[DONE]", text that is not JSON and deltas without a content string give nothing
// rather than an error.
std::optional<std::string> parse_openai_stream_line(std::string_view line) {
  const auto data = data_of(line);
  if (!data || *data == "[DONE]") return std::nullopt;
  auto document = core::json::read(*data);
  if (!document) return std::nullopt;
  const core::ValueMap* root = document->as_object();
  const core::Value* choices = root == nullptr ? nullptr : root->get("choices");
  const core::Array* list = choices == nullptr ? nullptr : choices->as_array();
  // The usage chunk that "include_usage" asks for has an empty "choices" list and ends here.
  if (list == nullptr || list->empty()) return std::nullopt;
  const core::ValueMap* choice = (*list)[0].as_object();
  const core::Value* delta = choice == nullptr ? nullptr : choice->get("delta");
  const core::ValueMap* delta_map = delta == nullptr ? nullptr : delta->as_object();
  const core::SharedText* content = delta_map == nullptr ? nullptr : wire::string_member(*delta_map, "content");
  if (content == nullptr) return std::nullopt;
  return content->str();
}

// Takes bare event JSON, from a "data: " line or a Bedrock frame. Only a "content_block_delta"
// whose delta is a "text_delta" yields text; pings, message starts and the "input_json_delta"
// parts of tool calls give nothing.
std::optional<std::string> parse_anthropic_stream_event(std::string_view data) {
  data = common::trim_white_space(data);
  if (data.empty()) return std::nullopt;
  auto document = core::json::read(data);
  if (!document) return std::nullopt;
  const core::ValueMap* root = document->as_object();
  const core::SharedText* type = root == nullptr ? nullptr : wire::string_member(*root, "type");
  if (type == nullptr || type->view() != "content_block_delta") return std::nullopt;
  const core::Value* delta = root->get("delta");
  const core::ValueMap* delta_map = delta == nullptr ? nullptr : delta->as_object();
  if (delta_map == nullptr) return std::nullopt;
  const core::SharedText* delta_type = wire::string_member(*delta_map, "type");
  const core::SharedText* text = wire::string_member(*delta_map, "text");
  if (delta_type == nullptr || delta_type->view() != "text_delta" || text == nullptr) return std::nullopt;
  return text->str();
}

// Chooses the line reader by protocol; Cohere, Mistral and Ollama bodies share the OpenAI one, and
// HuggingFace lines give no text.
std::optional<std::string> parse_stream_line(WireProtocol wire, std::string_view line) {
  switch (wire) {
    case WireProtocol::AnthropicMessages: {
      const auto data = data_of(line);
      if (!data) return std::nullopt;
      return parse_anthropic_stream_event(*data);
    }
    case WireProtocol::HuggingFaceInference:
      return std::nullopt;
    case WireProtocol::GoogleGenerateContent:
      return google_stream_text_delta(line);
    case WireProtocol::OpenAiChat:
    case WireProtocol::CohereGenerate:
    case WireProtocol::MistralChat:
    case WireProtocol::OllamaNative:
      break;
  }
  return parse_openai_stream_line(line);
}

// Prepares the stream without sending. Refusals come back as a one-item stream, so the caller
// handles every failure through next(). The checks run in the same order as in complete():
// sampling values, mock, gate, deployment, direct provider.
ChatStream LlmClient::stream(const LlmRequest& request) const {
  if (auto refused = non_finite_sampling(request)) return single(std::move(*refused));
  if (mock_provider != nullptr) {
    common::log::debug(kLlmClientTarget, "mock LLM provider: returning streaming mock tokens", {{"model", request.model}});
    std::deque<StreamItem> items;
    for (std::string& piece : mock_provider->stream_tokens(request)) items.push_back(std::move(piece));
    return ChatStream(std::move(items));
  }
  if (auto gate = check_ungoverned_egress(); !gate) return single(std::move(gate).error());
  auto plan = std::make_unique<StreamRequest>();
  plan->transport = transport;
  plan->ungoverned = ungoverned;
  plan->timeout = request_timeout;
  if (const deployment::LlmDeployment* chosen = select_deployment(deployments, request)) {
    auto resolved = chosen->grammar->resolve(request.model);
    if (!resolved) {
      return single(LlmClientError::unsupported_provider(request.model + ": " + resolved.error().to_string()));
    }
    const PathStyle style = path_style_for_preset(chosen->preset);
    auto url = deployment_endpoint_url(chosen->endpoint.base_url.serialize(), style, chosen->wire, resolved->model, true);
    if (!url) return single(LlmClientError::model_id_rejected(std::move(url).error()));
    plan->url = append_api_version(std::move(url).value(), *chosen);
    plan->body = core::json::write(assemble_deployment_body(chosen->wire, request, style, *resolved, true));
    for (auto& [name, value] : resolved->extra_headers) plan->headers.push_back({name, value});
    plan->source = std::string(chosen->preset);
    plan->wire = chosen->wire;
    plan->bedrock_frames = style.kind == PathStyleKind::BedrockInvoke;
    // Must not stay null on this road, because run_stream tells a deployment from a direct call by
    // `auth`; a deployment without a strategy gets the static "none" one.
    plan->auth = chosen->auth != nullptr ? chosen->auth : deployment::static_none();
    plan->key = plan->auth->api_key().value_or("");
    return ChatStream(std::move(plan));
  }
  auto route = direct_route(*this, request);
  if (!route) return single(std::move(route).error());
  const LlmProvider provider = route->provider;
  auto target = direct_target(*this, provider, request.api_key, request.base_url, kEmptyRequestKey);
  if (!target) return single(std::move(target).error());
  core::ValueMap body;
  switch (provider) {
    case LlmProvider::Anthropic:
      body = serialize_anthropic_request(request);
      body.insert("stream", core::Value(true));
      break;
    // Google's body has no "stream" member; streaming is chosen by the URL, through the `true`
    // passed to direct_chat_url below.
    case LlmProvider::Google:
      if (auto safe = check_splice_safe(request.model); !safe) {
        return single(LlmClientError::model_id_rejected(std::move(safe).error()));
      }
      body = serialize_google_request(request);
      break;
    default:
      body = provider == LlmProvider::Ollama ? serialize_ollama_request(request)
                                             : serialize_openai_for_client(*this, request);
      body.insert("stream", core::Value(true));
      if (stream_include_usage) {
        core::ValueMap options;
        options.insert("include_usage", core::Value(true));
        body.insert("stream_options", core::Value(std::move(options)));
      }
      break;
  }
  plan->url = direct_chat_url(provider, target->base_url, request.model, target->key, true);
  plan->body = core::json::write(body);
  plan->headers = direct_chat_headers(*this, provider, target->key);
  plan->source = std::string(provider_display_name(provider));
  // Moved out last, since the URL and the headers above still need the key.
  plan->key = std::move(target->key);
  plan->wire = direct_wire(provider);
  return ChatStream(std::move(plan));
}

}  // namespace quorvel::tamrix::llm
