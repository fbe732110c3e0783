/*
 * Builds the document in one pass over the handlers and a second over the custom routes, filling a
 * map of paths and a tag list side by side. Handlers go first, so their paths take precedence over
 * the generated custom route entries. The helpers above the entry point each produce one fragment
 * and share no state except through TagList.
 */
#include "vorda/openapi/openapi_document.hpp"

#include <cctype>
#include <string_view>
#include <unordered_set>
#include <utility>

namespace quorvel::vorda {

namespace {

using core::Array;
using core::Value;
using core::ValueMap;

Value json_object_content() {
  return ValueMap{{"application/json", ValueMap{{"schema", ValueMap{{"type", "object"}}}}}};
}

Value string_array(const std::vector<std::string>& items) {
  Array out;
  for (const auto& item : items) out.emplace_back(item);
  return out;
}

// "/api/users/{id}" becomes "api_users_id". All leading slashes are dropped, so "/" alone gives an
// empty id.
std::string operation_id(std::string_view path) {
  while (!path.empty() && path.front() == '/') path.remove_prefix(1);
  std::string id;
  id.reserve(path.size());
  for (char c : path) {
    if (c == '{' || c == '}') continue;
    id.push_back(c == '/' ? '_' : c);
  }
  return id;
}

std::string with_case(std::string_view text, int (*convert)(int)) {
  std::string out(text);
  // The cast to unsigned char is needed because toupper and tolower have undefined behaviour for
  // negative values other than EOF.
  for (char& c : out) c = static_cast<char>(convert(static_cast<unsigned char>(c)));
  return out;
}

ValueMap handler_operation(const OpenApiHandler& h) {
  ValueMap op;
  // Summary and tags are left out altogether when the handler has none, rather than written empty.
  if (h.description) op.insert("summary", Value(*h.description));
  if (!h.tags.empty()) op.insert("tags", string_array(h.tags));
  op.insert("operationId", Value(operation_id(h.path)));
  std::string upper = with_case(h.method, &::toupper);
  if (upper == "POST" || upper == "PUT" || upper == "PATCH") {
    op.insert("requestBody", ValueMap{{"content", json_object_content()}});
  }
  op.insert("responses",
            ValueMap{{"200", ValueMap{{"description", "Successful response"}, {"content", json_object_content()}}},
                     {"400", ValueMap{{"description", "Bad request"}}},
                     {"500", ValueMap{{"description", "Internal server error"}}}});
  return op;
}

// The set answers whether a tag is new, while the array keeps the order of first appearance, which
// the set would lose.
class TagList {
 public:
  void add(const std::vector<std::string>& tags) {
    for (const auto& tag : tags) {
      if (seen_.insert(tag).second) list_.emplace_back(ValueMap{{"name", tag}});
    }
  }
  // Moves the list out but leaves the set filled, so call it once, after the last add.
  Value take() { return std::move(list_); }

 private:
  std::unordered_set<std::string> seen_;
  Array list_;
};

}  // namespace

Value build_openapi_document(const OpenApiSettings& settings, const std::vector<OpenApiHandler>& handlers,
                             const std::vector<OpenApiCustomRoute>& custom_routes) {
  ValueMap paths;
  TagList tags;
  for (const auto& h : handlers) {
    // Handlers with the same path share one item: GET and POST on "/api/users" become its "get"
    // and "post" members. The lookup is repeated after inserting to get a pointer to the new item.
    Value* item = paths.get(h.path);
    if (item == nullptr) {
      paths.insert(h.path, ValueMap{});
      item = paths.get(h.path);
    }
    item->as_object()->insert(with_case(h.method, &::tolower), handler_operation(h));
    tags.add(h.tags);
  }
  for (const auto& route : custom_routes) {
    // Done before the check for a taken path, so a route that is skipped still contributes its
    // tags.
    tags.add(route.tags);
    std::string key = route.prefix + "/{...}";
    // Also catches a repeated prefix: of two routes under "/admin", only the first writes
    // "/admin/{...}".
    if (paths.contains(key)) continue;
    ValueMap op;
    op.insert("summary", Value("Custom routes under " + route.prefix));
    if (!route.tags.empty()) op.insert("tags", string_array(route.tags));
    op.insert("responses", ValueMap{{"200", ValueMap{{"description", "Successful response"}}}});
    paths.insert(key, ValueMap{{"get", std::move(op)}});
  }
  ValueMap info{{"title", settings.title}, {"version", settings.version}};
  if (settings.description) info.insert("description", Value(*settings.description));
  return ValueMap{{"openapi", "3.0.3"}, {"info", std::move(info)}, {"paths", std::move(paths)}, {"tags", tags.take()}};
}

}  // namespace quorvel::vorda
