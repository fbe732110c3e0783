/*
 * Reads and replaces response headers without regard to case, and builds whole-body responses,
 * with json() and text() both going through bytes().
 */
#include "vorda/router/response.hpp"

#include <utility>

#include "common/ascii.hpp"

namespace quorvel::vorda {

std::optional<std::string_view> Response::header(std::string_view name) const {
  for (const auto& h : headers) {
    if (common::iequals(h.name, name)) return std::string_view(h.value);
  }
  return std::nullopt;
}

void Response::set_header(std::string_view name, std::string value) {
  // Erasing before appending leaves exactly one such header, now last and spelled as `name`.
  std::erase_if(headers, [&](const net::Header& h) { return common::iequals(h.name, name); });
  headers.push_back({std::string(name), std::move(value)});
}

Response Response::bytes(int status, std::string content_type, std::string body) {
  Response r;
  r.status = status;
  r.headers.push_back({"content-type", std::move(content_type)});
  r.body = std::move(body);
  return r;
}

// The text is sent as given, so the caller must pass JSON that is already serialised.
Response Response::json(int status, std::string json) { return bytes(status, "application/json", std::move(json)); }

Response Response::text(int status, std::string text) {
  return bytes(status, "text/plain; charset=utf-8", std::move(text));
}

}  // namespace quorvel::vorda
