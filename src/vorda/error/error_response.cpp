#include "vorda/error/error_response.hpp"

#include <string>
#include <utility>

#include "common/ascii.hpp"
#include "common/log.hpp"
#include "core/value/json_writer.hpp"
#include "net/http_client.hpp"

namespace quorvel::vorda {

namespace {

// Only the server frames a body: a handler naming these would contradict
// the length or the connection handling it writes itself.
bool frames_the_body(std::string_view name) {
  return common::iequals(name, "content-length") || common::iequals(name, "transfer-encoding") ||
         common::iequals(name, "connection");
}

Response typed_answer(const VordaError::TypedStatusWithHeaders& typed, int status) {
  Response r = Response::json(status, typed.body);
  for (const auto& pair : typed.headers) {
    if (!net::is_valid_header_name(pair.name) || !net::is_valid_header_value(pair.value) ||
        frames_the_body(pair.name)) {
      continue;
    }
    r.set_header(pair.name, pair.value);
  }
  return r;
}

}  // namespace

Response error_response(VordaError error) {
  const int status = error.status();
  if (const auto* typed = error.get<VordaError::TypedStatus>()) return Response::json(status, typed->body);
  if (const auto* typed = error.get<VordaError::TypedStatusWithHeaders>()) return typed_answer(*typed, status);

  const std::string_view code = error.code();
  std::string message = error.to_string();
  if (error.server_side()) {
    common::log::error("quorvel_vorda::error", "vorda.api_error status=5xx",
                       {{"error", message}, {"code", std::string(code)}});
    message = "internal server error";
  }
  // A fixed shape, so written by hand: "error" first, then "code".
  std::string body = "{\"error\":";
  core::json::write_string(body, message);
  body += ",\"code\":";
  core::json::write_string(body, code);
  body += '}';
  return Response::json(status, std::move(body));
}

}  // namespace quorvel::vorda
