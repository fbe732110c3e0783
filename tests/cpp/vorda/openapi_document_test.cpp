#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/value/json.hpp"
#include "vorda/openapi/openapi_document.hpp"

namespace quorvel::vorda {
namespace {

std::string doc_json(std::vector<OpenApiHandler> handlers, std::vector<OpenApiCustomRoute> routes = {},
                     std::optional<std::string> description = std::nullopt) {
  return core::json::write(build_openapi_document({"T", "1", std::move(description)}, handlers, routes));
}

const std::string kResponses = R"("responses":{"200":{"content":{"application/json":{"schema":{"type":"object"}}},)"
                               R"("description":"Successful response"},"400":{"description":"Bad request"},)"
                               R"("500":{"description":"Internal server error"}})";
const std::string kBody = R"("requestBody":{"content":{"application/json":{"schema":{"type":"object"}}}})";

TEST(OpenApiDocumentTest, EmptyDocumentHasEmptyPathsAndTags) {
  EXPECT_EQ(doc_json({}), R"({"info":{"title":"T","version":"1"},"openapi":"3.0.3","paths":{},"tags":[]})");
  EXPECT_EQ(doc_json({}, {}, "d"),
            R"({"info":{"description":"d","title":"T","version":"1"},"openapi":"3.0.3","paths":{},"tags":[]})");
}

TEST(OpenApiDocumentTest, OperationsByMethodCase) {
  struct Case {
    OpenApiHandler handler;
    std::string item;
  };
  const Case cases[] = {
      {{"/api/users", "POST", std::nullopt, {}},
       R"("/api/users":{"post":{"operationId":"api_users",)" + kBody + "," + kResponses + "}}"},
      {{"/items/{id}", "get", "Fetch", {"a"}},
       R"("/items/{id}":{"get":{"operationId":"items_id",)" + kResponses + R"(,"summary":"Fetch","tags":["a"]}})"},
      {{"//", "Patch", std::nullopt, {}}, R"("//":{"patch":{"operationId":"",)" + kBody + "," + kResponses + "}}"},
  };
  for (const auto& c : cases) {
    std::string tags = c.handler.tags.empty() ? "[]" : R"([{"name":"a"}])";
    EXPECT_EQ(doc_json({c.handler}), R"({"info":{"title":"T","version":"1"},"openapi":"3.0.3","paths":{)" + c.item +
                                         R"(},"tags":)" + tags + "}")
        << c.handler.path;
  }
}

TEST(OpenApiDocumentTest, PathsShareItemsLaterOperationWinsAndTagsKeepFirstSeenOrder) {
  auto doc = build_openapi_document(
      {"T", "1", std::nullopt},
      {{"/a", "GET", "one", {"z", "b"}}, {"/a", "DELETE", std::nullopt, {"b"}}, {"/a", "get", "two", {"y"}}},
      {{"/a", {"x"}}, {"/ext", {"t"}}, {"/ext", {"t", "u"}}});
  const auto* paths = doc.as_object()->get("paths")->as_object();
  const auto* a = paths->get("/a")->as_object();
  EXPECT_EQ(a->size(), 2u);
  EXPECT_EQ(*a->get("get")->as_object()->get("summary"), core::Value("two"));
  EXPECT_EQ(*a->get("delete")->as_object()->get("operationId"), core::Value("a"));
  EXPECT_EQ(core::json::write(*paths->get("/a/{...}")),
            R"({"get":{"responses":{"200":{"description":"Successful response"}},"summary":"Custom routes under /a",)"
            R"("tags":["x"]}})");
  EXPECT_EQ(core::json::write(*paths->get("/ext/{...}")),
            R"({"get":{"responses":{"200":{"description":"Successful response"}},)"
            R"("summary":"Custom routes under /ext","tags":["t"]}})");
  EXPECT_EQ(core::json::write(*doc.as_object()->get("tags")),
            R"([{"name":"z"},{"name":"b"},{"name":"y"},{"name":"x"},{"name":"t"},{"name":"u"}])");
}

TEST(OpenApiDocumentTest, CustomRouteOnATakenPathAddsOnlyItsTags) {
  auto doc = build_openapi_document({"T", "1", std::nullopt}, {{"/p/{...}", "POST", std::nullopt, {}}},
                                    {{"/p", {"only-tag"}}, {"/q", {}}});
  const auto* paths = doc.as_object()->get("paths")->as_object();
  EXPECT_EQ(paths->get("/p/{...}")->as_object()->size(), 1u);
  EXPECT_TRUE(paths->get("/p/{...}")->as_object()->contains("post"));
  EXPECT_FALSE(paths->get("/q/{...}")->as_object()->get("get")->as_object()->contains("tags"));
  EXPECT_EQ(core::json::write(*doc.as_object()->get("tags")), R"([{"name":"only-tag"}])");
}

}  // namespace
}  // namespace quorvel::vorda
