"""OpenApiGenerator: with_description and the generated document."""
import json

import pytest

from quorvel import _quorvel as q


def gen(*handlers, routes=None, generator=None):
    text = (generator or q.OpenApiGenerator("API", "2.0")).generate(list(handlers), routes)
    return text, json.loads(text)


def test_empty_document_and_its_layout():
    text, doc = gen()
    assert doc == {"openapi": "3.0.3", "info": {"title": "API", "version": "2.0"}, "paths": {}, "tags": []}
    assert text == json.dumps(doc, indent=2, sort_keys=True)


def test_post_and_get_operations():
    text, doc = gen(q.HandlerInfo("/api/users", "POST", "Create", ["users"]), q.HandlerInfo("/items/{id}", "get"))
    post = doc["paths"]["/api/users"]["post"]
    assert post["operationId"] == "api_users" and post["summary"] == "Create" and post["tags"] == ["users"]
    assert post["requestBody"] == {"content": {"application/json": {"schema": {"type": "object"}}}}
    assert post["responses"] == {
        "200": {"description": "Successful response", "content": {"application/json": {"schema": {"type": "object"}}}},
        "400": {"description": "Bad request"}, "500": {"description": "Internal server error"}}
    get = doc["paths"]["/items/{id}"]["get"]
    assert get["operationId"] == "items_id" and "requestBody" not in get and "tags" not in get
    assert doc["tags"] == [{"name": "users"}]
    assert text == json.dumps(doc, indent=2, sort_keys=True)


def test_custom_routes_and_tag_order():
    _, doc = gen(q.HandlerInfo("/a", "GET", tags=["b", "a"]),
                 routes=[("/ext", ["t"]), ("/ext", ["t", "u"]), ("/plain", [])])
    assert doc["paths"]["/ext/{...}"] == {"get": {"summary": "Custom routes under /ext", "tags": ["t"],
                                                  "responses": {"200": {"description": "Successful response"}}}}
    assert "tags" not in doc["paths"]["/plain/{...}"]["get"]
    assert [t["name"] for t in doc["tags"]] == ["b", "a", "t", "u"]


def test_with_description_makes_a_new_generator():
    base = q.OpenApiGenerator("API", "2.0")
    described = base.with_description("About")
    assert described is not base
    assert gen(generator=described)[1]["info"] == {"title": "API", "version": "2.0", "description": "About"}
    assert "description" not in gen(generator=base)[1]["info"]


@pytest.mark.parametrize("handlers, routes, param", [
    ("abc", None, "handlers"),
    ([q.HandlerInfo("/a", "GET"), 3], None, "handlers"),
    (None, None, "handlers"),
    ([], "ab", "custom_routes"),
    ([], [("/x",)], "custom_routes"),
    ([], [("/x", "t")], "custom_routes"),
    ([], [(1, ["t"])], "custom_routes"),
    ([], [["/x", ["t"]]], "custom_routes"),
])
def test_argument_refusals_name_the_argument(handlers, routes, param):
    with pytest.raises(TypeError) as info:
        q.OpenApiGenerator("t", "v").generate(handlers, routes)
    assert param in "".join(getattr(info.value, "__notes__", []))
