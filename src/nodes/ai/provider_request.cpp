/*
 * Turns a ChatHttpRequest into one HTTP exchange and its failures into NodeErrors whose texts
 * leave out the request URL. The pieces are meant to run in order: invalid_key_header,
 * provider_post, send_to_provider, then reply_json on the response. They share no state, and
 * sending is the one step that suspends.
 */
#include "nodes/ai/provider_request.hpp"

#include <boost/asio/this_coro.hpp>

#include <cctype>
#include <memory>
#include <utility>

#include "core/value/json.hpp"
#include "nodes/support/node_errors.hpp"
#include "nodes/support/shared_http_client.hpp"
#include "nodes/support/text_support.hpp"

namespace quorvel::nodes::ai {

std::optional<core::NodeError> invalid_key_header(const ChatHttpRequest& wire) {
  // Picks the overload that takes the header list, which does the check for both forms.
  return invalid_key_header(wire.headers);
}

std::optional<core::NodeError> invalid_key_header(const std::vector<std::pair<std::string, std::string>>& headers) {
  for (const auto& [name, value] : headers) {
    if (!net::is_valid_header_value(value)) {
      // Checked before sending so the text can say what is wrong without
      // quoting the value (the key).
      return core::NodeError::execution_failed("invalid API key header: the value of '" + name +
                                               "' holds a control character");
    }
  }
  return std::nullopt;
}

// Copies out of `wire`, so the same `wire` can build a further request. The header values are not
// checked here; invalid_key_header has to run before this.
net::Request provider_post(const ChatHttpRequest& wire, std::chrono::milliseconds timeout) {
  net::Request req;
  req.method = "POST";
  req.url = wire.url;
  for (const auto& [name, value] : wire.headers) req.headers.push_back({name, value});
  req.body = net::JsonBody{wire.body};
  req.timeout = timeout;
  return req;
}

std::string without_request_url(std::string text) {
  for (;;) {
    const std::size_t sep = text.find("://");
    if (sep == std::string::npos) return text;
    std::size_t start = sep;
    while (start > 0 && (std::isalnum(static_cast<unsigned char>(text[start - 1])) != 0 || text[start - 1] == '+' ||
                         text[start - 1] == '-' || text[start - 1] == '.')) {
      --start;
    }
    std::size_t end = sep + 3;
    while (end < text.size() && std::isspace(static_cast<unsigned char>(text[end])) == 0) ++end;
    // The method before it and the ": " after it go with it.
    if (start >= 5 && text.compare(start - 5, 5, "POST ") == 0) start -= 5;
    if (end < text.size() && end > 0 && text[end - 1] == ':') {
      ++end;  // the blank after the colon
    }
    text.erase(start, end - start);
    // The masked form may have taken the colon with it: no double blank.
    if (start < text.size() && text[start] == ' ' && start > 0 && text[start - 1] == ' ') text.erase(start, 1);
  }
}

// `texts` holds views only: the characters behind them must live until the coroutine finishes,
// which string literals do.
boost::asio::awaitable<Result<net::Response, core::NodeError>> send_to_provider(net::Request request,
                                                                                ExchangeTexts texts) {
  auto client = execution_http_client(co_await boost::asio::this_coro::executor);
  if (!client) co_return Err(std::move(client).error());
  auto sent = co_await (*client)->send(std::move(request));
  if (!sent) {
    const net::NetError& e = sent.error();
    // Cancellation keeps its own kind, so callers can tell it from a failed exchange.
    if (e.kind() == net::NetError::Kind::Cancelled) co_return Err(core::NodeError::cancelled());
    const std::string text = without_request_url(e.to_string());
    const std::string_view prefix =
        e.kind() == net::NetError::Kind::BodyTooLarge ? texts.read_failed : texts.request_failed;
    co_return Err(failed_with_source(std::string(prefix) + text, text));
  }
  co_return std::move(*sent);
}

Result<core::Value, core::NodeError> reply_json(const net::Response& response, std::string_view prefix) {
  // Runs before the parser, so broken bytes get this fixed reason instead of a parse error. The
  // status plays no part here.
  if (!is_valid_utf8(response.body)) {
    const std::string why = "response body is not valid UTF-8";
    return Err(failed_with_source(std::string(prefix) + why, why));
  }
  auto parsed = core::json::read(response.body);
  if (!parsed) {
    const std::string why = parsed.error().to_string();
    return Err(failed_with_source(std::string(prefix) + why, why));
  }
  return std::move(*parsed);
}

std::string quoted_body(std::string_view text) { return std::string(cut_at_char_boundary(text, kQuotedBodyBytes)); }

}  // namespace quorvel::nodes::ai
