/*
 * Turns registered handlers into a finished Router. Names are checked first, then plain handlers
 * and extractor handlers are mounted, each leaving a HandlerDescriptor behind. Those descriptors
 * are the sole source for the health summary and the discovery listing, so both are rendered last,
 * as fixed strings. A step that fails ends the build with its error, and the partly filled router
 * is dropped.
 */
#include "vorda/router_build/api_router.hpp"

#include <memory>
#include <unordered_set>

#include "core/value/json_writer.hpp"
#include "vorda/auth/guard_layer.hpp"
#include "vorda/router_build/mount.hpp"

namespace quorvel::vorda {

namespace asio = boost::asio;

namespace {

core::Value optional_text(const std::optional<std::string>& text) { return text ? core::Value(*text) : core::Value(); }

core::Value descriptor_json(const HandlerDescriptor& d) {
  core::Array params;
  params.reserve(d.params.size());
  for (const auto& p : d.params) {
    params.push_back(core::Value(core::ValueMap{{"description", optional_text(p.description)},
                                                {"name", core::Value(p.name)},
                                                {"required", core::Value(p.required)},
                                                {"type", core::Value(std::string(p.type))}}));
  }
  return core::Value(core::ValueMap{{"description", optional_text(d.description)},
                                    {"method", core::Value(std::string(d.method))},
                                    {"name", core::Value(d.name)},
                                    {"params", core::Value(std::move(params))},
                                    {"path", core::Value(d.path)}});
}

// Both answers are fixed once the router is built: write them once.
Service fixed_json(std::string body) {
  // Copies of the Service share this one string. The coroutine reads it through the closure's
  // capture, so the Service must outlive the awaitable it returned.
  auto shared = std::make_shared<const std::string>(std::move(body));
  return [shared](Request) -> asio::awaitable<Response> { co_return Response::json(200, *shared); };
}

// A null limit hands the service back unwrapped. Services given the same non-null limit draw on
// the same permits, which is what makes the worker limit shared across routes.
Service limited(Service service, const HandlerConcurrencyLimit& limit) {
  return limit ? concurrency_limit_layer(limit)(std::move(service)) : std::move(service);
}

// Captures the handler pointer by value rather than the record: the record sits in a caller's span
// that may be gone by the time requests arrive.
Service extractor_service(const ExtractorHandlerRecord& record, const HandlerConcurrencyLimit& limit) {
  auto handler = record.handler;
  return limited([handler](Request request) { return invoke_extractor_handler(*handler, std::move(request)); }, limit);
}

}  // namespace

Result<Router, VordaError> build_api_router(const ApiRouterOptions& options) {
  // The views point into the option records, which outlive this set. Checking before any mounting
  // means a repeated name is reported as a duplicate handler, not as a route conflict.
  std::unordered_set<std::string_view> names;
  for (const auto& h : options.handlers) {
    if (!names.insert(h.name).second) return Err(VordaError::duplicate_handler(h.name));
  }
  // Uses the same set, so an extractor handler "greet" collides with a plain handler "greet" even
  // when it has a path of its own.
  for (const auto& h : options.extractor_handlers) {
    if (!names.insert(h.name).second) return Err(VordaError::duplicate_handler(h.name));
  }

  Router router;
  std::vector<HandlerDescriptor> descriptors;
  for (const auto& h : options.handlers) {
    HandlerDescriptor d{h.name, "/api/" + h.name, "POST", {}, h.description};
    for (const auto& p : h.handler->params()) {
      d.params.push_back({p.name, p.param_type.json_type_name(), p.required, p.description});
    }
    // Held by shared_ptr because std::function copies its closure; copies then share one
    // registration, and the service does not refer back to options.
    auto registration =
        std::make_shared<const ApiHandlerRegistration>(ApiHandlerRegistration{h.handler, options.max_response_fanout});
    Service service =
        limited([registration](Request request) { return invoke_api_handler(*registration, std::move(request)); },
                options.worker_limit);
    // Outside the limit: a refused caller never waits for a permit.
    if (h.guard) service = guard_layer(std::make_shared<const AuthGuard>(*h.guard))(std::move(service));
    MethodRouter methods;
    methods.on(HttpMethod::Post, std::move(service));
    // Must come before the descriptor is moved away below, as the path is read from it.
    QV_TRY(mount_route(router, d.path, std::move(methods)));
    descriptors.push_back(std::move(d));
  }
  for (const auto& h : options.extractor_handlers) {
    if (h.path) {
      MethodRouter methods;
      // An empty method list means POST. With GET and POST given, the loop adds two descriptors
      // but one route, and the name appears twice in the health summary too.
      const std::vector<HttpMethod> list = h.methods.empty() ? std::vector<HttpMethod>{HttpMethod::Post} : h.methods;
      for (const HttpMethod m : list) {
        descriptors.push_back({h.name, *h.path, method_name(m), {}, h.description});
        methods.on(m, extractor_service(h, options.worker_limit));
      }
      QV_TRY(mount_route(router, *h.path, std::move(methods)));
    } else {
      descriptors.push_back({h.name, "/api/" + h.name, "POST", {}, h.description});
      MethodRouter methods;
      methods.on(HttpMethod::Post, extractor_service(h, options.worker_limit));
      // back() is the descriptor pushed just above; nothing may be pushed in between.
      QV_TRY(mount_route(router, descriptors.back().path, std::move(methods)));
    }
  }

  core::Array handler_names;
  core::Array listing;
  for (const auto& d : descriptors) {
    handler_names.push_back(core::Value(d.name));
    listing.push_back(descriptor_json(d));
  }
  const std::string health =
      core::json::write(core::Value(core::ValueMap{{"handlers", core::Value(std::move(handler_names))},
                                                   {"status", core::Value("ok")},
                                                   {"version", core::Value(std::string(kPlatformVersion))}}));
  MethodRouter health_methods;
  health_methods.on(HttpMethod::Get, fixed_json(health));
  QV_TRY(mount_route(router, options.health_path, std::move(health_methods)));
  // Without the flag "/" stays free, so an extractor handler may claim it.
  if (options.builtin_root_route) {
    MethodRouter root;
    root.on(HttpMethod::Get, fixed_json(core::json::write(core::Value(std::move(listing)))));
    QV_TRY(mount_route(router, "/", std::move(root)));
  }
  return router;
}

}  // namespace quorvel::vorda
