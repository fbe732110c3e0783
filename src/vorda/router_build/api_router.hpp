// The API channel router: POST /api/<name> for every handler (behind its
// auth guard, then the shared worker limit), the extractor handlers at
// their own paths or /api/<name>, GET of the health path with the health
// summary and, with the discovery flag, GET / with the discovery listing.
//
//   GET /health  200 {"handlers":["greet"],"status":"ok","version":"4.46.0"}
//   GET /        200 [{"description":null,"method":"POST","name":"greet",
//                      "params":[{"description":null,"name":"who",
//                                 "required":true,"type":"string"}],
//                      "path":"/api/greet"}]
//
// One descriptor per mounted handler route, in mounting order; an
// extractor handler under two methods is listed twice. A request waits for
// a worker permit in arrival order and is never refused for want of one;
// the health summary and the listing take none.
//
// Errors: DuplicateHandler with the first name registered twice (handlers,
// then extractor handlers, one set); the Config refusals of mount.hpp.
//
// Thread safety: the finished router is immutable; the worker limit is its
// only shared mutable state.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "common/result.hpp"
#include "vorda/error/vorda_error.hpp"
#include "vorda/handler/concurrency_limit.hpp"
#include "vorda/platform/vorda.hpp"
#include "vorda/router/router.hpp"

namespace quorvel::vorda {

inline constexpr std::string_view kPlatformVersion = "4.46.0";

struct ApiRouterOptions {
  std::span<const HandlerRecord> handlers;
  std::span<const ExtractorHandlerRecord> extractor_handlers;
  std::string health_path = "/health";
  HandlerConcurrencyLimit worker_limit;  // null: none
  bool builtin_root_route = true;
  std::size_t max_response_fanout = 65536;
};

struct DescriptorParam {
  std::string name;
  std::string_view type;  // ParamType::json_type_name
  bool required = false;
  std::optional<std::string> description;
};

struct HandlerDescriptor {
  std::string name;
  std::string path;
  std::string_view method;
  std::vector<DescriptorParam> params;  // empty for extractor handlers
  std::optional<std::string> description;
};

Result<Router, VordaError> build_api_router(const ApiRouterOptions& options);

}  // namespace quorvel::vorda
