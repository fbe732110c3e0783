#include "nodes/ai/provider_request.hpp"

#include <cctype>
#include <memory>
#include <utility>

namespace quorvel::nodes::ai {

std::optional<core::NodeError> invalid_key_header(const ChatHttpRequest& wire) {
  for (const auto& [name, value] : wire.headers) {
    if (!net::is_valid_header_value(value)) {
      // Checked before sending so the text can say what is wrong without
      // quoting the value (the key).
      return core::NodeError::execution_failed("invalid API key header: the value of '" + name +
                                               "' holds a control character");
    }
  }
  return std::nullopt;
}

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

core::NodeError failed_with_source(std::string message, const std::string& source_text) {
  return core::NodeError::execution_failed(
      std::move(message), std::make_shared<const core::NodeError>(core::NodeError::execution_failed(source_text)));
}

}  // namespace quorvel::nodes::ai
