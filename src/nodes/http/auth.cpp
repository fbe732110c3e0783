#include "nodes/http/auth.hpp"

#include <algorithm>
#include <utility>

#include "common/ascii.hpp"
#include "common/hash.hpp"
#include "common/overloaded.hpp"
#include "core/value/json.hpp"

namespace quorvel::nodes::http {

namespace {

using core::NodeError;
using core::Value;
using core::ValueMap;

// Visible ASCII and tab: what a header value must be to be shown.
bool is_visible_ascii(std::string_view text) noexcept {
  return std::all_of(text.begin(), text.end(), [](char c) {
    const auto b = static_cast<unsigned char>(c);
    return b == '\t' || (b >= 0x20 && b <= 0x7E);
  });
}

bool holds_line_break_or_nul(std::string_view text) noexcept {
  return text.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}


}  // namespace


Result<AuthType, NodeError> parse_auth_type(std::string_view auth_type, std::optional<std::string_view> header_name) {
  const std::string lower = unicode_lower(auth_type);
  if (lower == "bearer") return AuthType{AuthBearer{}};
  if (lower == "basic") return AuthType{AuthBasic{}};
  if (lower == "api_key" || lower == "api-key" || lower == "apikey") {
    if (!header_name || header_name->empty()) {
      return Err(NodeError::invalid_input("auth_header_name", "non-empty header name for api_key auth",
                                          "empty or missing"));
    }
    return AuthType{AuthApiKey{std::string(*header_name)}};
  }
  return Err(NodeError::invalid_input("auth_type", "one of: basic, bearer, api_key", lower));
}

void apply_auth(net::Request& request, const AuthType& auth, std::string_view credentials) {
  // The configured authentication replaces a header of the same name given
  // in the headers, so a server never sees two answers to one question.
  std::visit(common::Overloaded{
                 [&](const AuthBearer&) {
                   replace_headers(request, {{"Authorization", "Bearer " + std::string(credentials)}});
                 },
                 [&](const AuthBasic&) {
                   // user:password, split at the first colon; a text without
                   // one is the user alone and still gets its colon.
                   std::string pair(credentials);
                   if (pair.find(':') == std::string::npos) pair.push_back(':');
                   replace_headers(request, {{"Authorization", "Basic " + common::base64_encode(pair)}});
                 },
                 [&](const AuthApiKey& key) {
                   replace_headers(request, {{key.header_name, std::string(credentials)}});
                   request.credential_headers.push_back(key.header_name);
                 },
             },
             auth);
}

std::optional<net::NetError> auth_refusal(const AuthType& auth, std::string_view credentials) {
  if (const auto* key = std::get_if<AuthApiKey>(&auth); key != nullptr && holds_line_break_or_nul(key->header_name)) {
    return net::NetError::make(net::NetError::Kind::InvalidHeader,
                               "the API key header name holds a line break or NUL");
  }
  if (holds_line_break_or_nul(credentials)) {
    return net::NetError::make(net::NetError::Kind::InvalidHeader, "the credentials hold a line break or NUL");
  }
  return std::nullopt;
}

Result<net::Headers, NodeError> header_map_from_values(const ValueMap& values) {
  net::Headers out;
  for (const auto& [key, value] : values) {
    const core::SharedText* text = value.as_string();
    if (text == nullptr) continue;
    const std::string_view name = key.view();
    if (!net::is_valid_header_name(name)) {
      return Err(NodeError::invalid_input("headers", "valid HTTP header name",
                                          "invalid header name '" + key.str() + "': invalid HTTP header name"));
    }
    if (!net::is_valid_header_value(text->view())) {
      return Err(NodeError::invalid_input("headers", "valid HTTP header value",
                                          "invalid header value for '" + key.str() +
                                              "': failed to parse header value"));
    }
    std::string lower = common::to_lower(name);
    auto same = std::find_if(out.begin(), out.end(), [&](const net::Header& h) { return h.name == lower; });
    if (same != out.end()) {
      same->value = text->str();
    } else {
      out.push_back({std::move(lower), text->str()});
    }
  }
  return out;
}

void replace_headers(net::Request& request, const net::Headers& headers) {
  for (const net::Header& h : headers) {
    std::erase_if(request.headers, [&](const net::Header& old) { return common::iequals(old.name, h.name); });
  }
  request.headers.insert(request.headers.end(), headers.begin(), headers.end());
}


HttpResponseParts read_http_response(const net::Response& response) {
  HttpResponseParts parts;
  parts.status = static_cast<std::uint16_t>(response.status);
  for (const net::Header& h : response.headers) {
    if (!is_visible_ascii(h.value)) continue;
    parts.headers.insert(common::to_lower(h.name), Value(h.value));
  }
  bool json = false;
  if (const auto type = response.header("content-type"); type && is_visible_ascii(*type)) {
    json = common::to_lower(*type).find("application/json") != std::string::npos;
  }
  std::string text = decode_utf8_lossy(response.body);
  if (json) {
    if (auto parsed = core::json::read(text)) {
      parts.body = std::move(*parsed);
      return parts;
    }
  }
  parts.body = Value(text);
  return parts;
}

Result<HttpClientSettings, NodeError> build_http_client(std::optional<std::uint64_t> timeout_ms,
                                                        bool follow_redirects) {
  // Longer than any transfer may run, and far inside what the client's
  // deadline arithmetic and curl's millisecond options hold.
  constexpr std::uint64_t kLongest = 2147483647;
  HttpClientSettings settings;
  settings.timeout = std::chrono::milliseconds(std::min(timeout_ms.value_or(kDefaultTimeoutMs), kLongest));
  settings.max_redirects = follow_redirects ? kMaxRedirects : 0;
  return settings;
}

}  // namespace quorvel::nodes::http
