// build_openapi_document: an OpenAPI 3.0.3 description of handlers and
// custom route prefixes, as a JSON value.
//
//   OpenApiSettings s{"Shop", "1.0", std::nullopt};
//   core::Value doc = build_openapi_document(s, {{"/api/users", "POST", "Create", {"users"}}}, {});
//   core::json::PrettyWriter(out).value(doc);
//
// Every operation gets the same fixed schemas (an object in, an object
// out); nothing is derived from handler parameters. A path item per
// distinct path, one operation per lower-cased method (a later handler of
// the same path and method replaces the earlier); operationId is the path
// without its leading "/", the other "/" as "_" and no braces; PUT, POST
// and PATCH (any case) have a JSON request body. A custom route adds
// "<prefix>/{...}" with one "get" operation unless that path is taken.
// "tags" lists each distinct tag once, first seen over the handlers, then
// the custom routes.
//
// Thread safety: a pure function.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/value/value.hpp"

namespace quorvel::vorda {

struct OpenApiSettings {
  std::string title;
  std::string version;
  std::optional<std::string> description;
};

// One documented operation.
struct OpenApiHandler {
  std::string path;
  std::string method;  // any letter case
  std::optional<std::string> description;
  std::vector<std::string> tags;
};

// The routes of a custom router mounted under `prefix`.
struct OpenApiCustomRoute {
  std::string prefix;
  std::vector<std::string> tags;
};

// The document; its objects write their members in byte order of the names.
core::Value build_openapi_document(const OpenApiSettings& settings, const std::vector<OpenApiHandler>& handlers,
                                   const std::vector<OpenApiCustomRoute>& custom_routes);

}  // namespace quorvel::vorda
