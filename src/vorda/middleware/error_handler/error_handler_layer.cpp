/*
 * Lets the inner service answer first, then either adjusts that answer's headers or builds a new
 * answer in its place. serve_error_handled does this per request: for a status in 500..599 it asks
 * choose_error for the code and status and error_body for the text, and returns any other answer
 * itself. Requests share only the configuration and the inner service, both const and held by
 * shared pointers.
 */
#include "vorda/middleware/error_handler/error_handler_layer.hpp"

#include <utility>

#include "common/ascii.hpp"
#include "common/log.hpp"
#include "common/uuid.hpp"
#include "core/value/json_writer.hpp"

namespace quorvel::vorda {

namespace asio = boost::asio;

namespace {

constexpr std::string_view kErrorHandlerTarget = "quorvel_vorda::middleware::error_handler";

// The override's code and status for a caught 5xx, or the defaults.
struct ChosenError {
  // May view an override's code inside the configuration, so a ChosenError must not outlive the
  // configuration.
  std::string_view code = "INTERNAL_ERROR";
  int status;
};

ChosenError choose_error(const ErrorHandlerConfig& config, const Response& caught, const std::string& request_id) {
  ChosenError chosen{.status = caught.status};
  if (config.status_overrides.empty()) return chosen;
  const std::optional<std::string_view> label = caught.header(kErrorClassHeader);
  if (!label || !is_visible_header_value(*label)) return chosen;
  common::log::debug(kErrorHandlerTarget, "consulting status_overrides for caught 5xx", {{"request_id", request_id}});
  for (const StatusOverride& o : config.status_overrides) {
    if (o.exception_class != *label) continue;
    chosen.code = o.code;
    // An override status out of range still sets the code: {"DbError", "DB_DOWN", 0} on a caught
    // 503 gives DB_DOWN with 503.
    if (o.status >= 100 && o.status <= 999) chosen.status = o.status;
    break;
  }
  return chosen;
}

asio::awaitable<Response> serve_error_handled(std::shared_ptr<const ErrorHandlerConfig> config,
                                              std::shared_ptr<const Service> inner, Request request) {
  std::string request_id = common::uuid_v4();
  Response answer = co_await (*inner)(std::move(request));
  if (answer.status < 500 || answer.status > 599) {
    if (config->include_request_id) answer.set_header("x-request-id", request_id);
    std::erase_if(answer.headers, [](const net::Header& h) { return common::iequals(h.name, kErrorClassHeader); });
    co_return answer;
  }
  const ChosenError chosen = choose_error(*config, answer, request_id);
  Response replaced =
      Response::json(chosen.status, error_body(*config, "Internal server error", chosen.code, request_id));
  // The id is moved away here, so this must stay after the error_body call that reads it.
  replaced.headers.push_back({"x-request-id", std::move(request_id)});
  co_return replaced;
}

}  // namespace

std::string error_body(const ErrorHandlerConfig& config, std::string_view message, std::string_view code,
                       std::optional<std::string_view> request_id) {
  std::string body = "{\"code\":";
  core::json::write_string(body, code);
  body += ",\"error\":";
  core::json::write_string(body, message);
  if (request_id && config.include_request_id) {
    body += ",\"request_id\":";
    core::json::write_string(body, *request_id);
  }
  body += '}';
  return body;
}

Layer error_handler_layer(std::shared_ptr<const ErrorHandlerConfig> config) {
  return [config = std::move(config)](Service inner) -> Service {
    // The coroutine takes both shared pointers by value, so its frame keeps the configuration and
    // the inner service alive while it is suspended.
    return [config, inner = std::make_shared<const Service>(std::move(inner))](Request request) {
      return serve_error_handled(config, inner, std::move(request));
    };
  };
}

}  // namespace quorvel::vorda
