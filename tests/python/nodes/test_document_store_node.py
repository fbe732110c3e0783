"""DocumentStoreNode over the registry's in-memory document store: the
filter operators, literal updates, the pipeline stages and the input checks."""
import re

import pytest

from datastore_support import Session

UUID4 = re.compile(r"^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$")


@pytest.fixture
def db():
    return Session()


def doc(db, op, collection="c", **inputs):
    return db.run("DocumentStoreNode", {"operation": op, "collection": collection, **inputs})


def insert_all(db, docs, collection="c"):
    return [doc(db, "insert", collection, document=d)["document_id"] for d in docs]


def strip_ids(items):
    return [{k: v for k, v in d.items() if k != "_id"} for d in items]


def test_insert_gives_a_fresh_v4_id_replacing_a_given_one(db):
    first = doc(db, "insert", document={"_id": "mine", "a": 1})
    second = doc(db, "insert", document={"_id": "mine", "a": 1})
    assert first["success"] is True and first["count"] == 1 and first["result"] is None
    assert UUID4.match(first["document_id"]) and UUID4.match(second["document_id"])
    assert first["document_id"] != second["document_id"]
    found = doc(db, "find")["result"]
    assert sorted(d["_id"] for d in found) == sorted([first["document_id"], second["document_id"]])


FILTER_CASES = [
    ({"age": {"$gt": 30}}, ["int31", "float30_5"]),
    ({"age": {"$gte": 31}}, ["int31"]),
    ({"age": {"$lt": 30.5}}, ["int1", "float1"]),
    ({"age": {"$lte": 30.5}}, ["float30_5", "int1", "float1"]),
    ({"age": {"$eq": 1}}, ["int1"]),
    ({"age": 1}, ["int1"]),                       # structural: Float 1.0 is not Integer 1
    ({"age": 1.0}, ["float1"]),
    ({"age": {"$ne": 1}}, ["int31", "float30_5", "str40", "none", "float1", "obj"]),
    ({"age": {"$in": [1, "40"]}}, ["str40", "int1"]),
    ({"age": {"$in": "40"}}, []),                 # operand not an Array
    ({"age": {"$gt": "4"}}, ["str40"]),           # Strings order bytewise
    ({"name": {"$regex": "^a.c"}}, ["int31"]),
    ({"name": {"$regex": "b"}}, ["int31", "float30_5"]),
    ({"age": {"x": 1, "$gt": 0}}, []),            # a non-operator key fails the object
    ({"age": {"x": 1}}, ["obj"]),                 # literal Object, structural equality
    ({"age": {"$gt": 0, "$lt": 2}}, ["int1", "float1"]),
    ({}, ["int31", "float30_5", "str40", "none", "int1", "float1", "obj"]),
]


@pytest.mark.parametrize("flt,expected", FILTER_CASES)
def test_filters(db, flt, expected):
    insert_all(db, [
        {"tag": "int31", "age": 31, "name": "abc"},
        {"tag": "float30_5", "age": 30.5, "name": "xbz"},
        {"tag": "str40", "age": "40"},
        {"tag": "none"},
        {"tag": "int1", "age": 1},
        {"tag": "float1", "age": 1.0},
        {"tag": "obj", "age": {"x": 1}},
    ])
    out = doc(db, "find", filter=flt)
    assert [d["tag"] for d in out["result"]] == expected
    assert out["count"] == len(expected)
    assert doc(db, "count", filter=flt)["result"] == len(expected)


def test_ne_matches_documents_without_the_field(db):
    insert_all(db, [{"status": "done"}, {"status": "open"}, {}])
    assert doc(db, "count", filter={"status": {"$ne": "done"}})["count"] == 2


def test_update_is_applied_literally_and_counts_matches(db):
    insert_all(db, [{"a": 1}, {"a": 1}, {"a": 2}])
    out = doc(db, "update", filter={"a": 1}, update={"$set": {"x": 1}})
    assert out["count"] == 2 and out["result"] is None
    assert strip_ids(doc(db, "find", filter={"a": 1})["result"]) == [{"a": 1, "$set": {"x": 1}}] * 2
    # An empty update still counts the matches.
    assert doc(db, "update", filter={"a": 2}, update={})["count"] == 1


def test_delete_needs_a_filter_and_an_empty_one_empties_the_collection(db):
    insert_all(db, [{"a": 1}, {"a": 2}, {"a": 1}])
    assert db.fails("DocumentStoreNode", {"operation": "delete", "collection": "c"}) == \
        "missing required input: filter"
    assert doc(db, "count")["count"] == 3
    assert doc(db, "delete", filter={"a": 1})["count"] == 2
    assert strip_ids(doc(db, "find")["result"]) == [{"a": 2}]
    assert doc(db, "delete", filter={})["count"] == 1
    assert doc(db, "count")["result"] == 0


INPUT_ERRORS = [
    ({"operation": 1, "collection": "c"}, "missing required input: operation"),
    ({"collection": "c"}, "missing required input: operation"),
    ({"operation": "find"}, "missing required input: collection"),
    ({"operation": "Find", "collection": "c"},
     "invalid input 'operation': expected insert, find, update, delete, count, or aggregate, got Find"),
    ({"operation": "insert", "collection": "c", "document": [1]}, "missing required input: document"),
    ({"operation": "update", "collection": "c", "filter": {}}, "missing required input: update"),
    ({"operation": "update", "collection": "c", "update": {}}, "missing required input: filter"),
    ({"operation": "aggregate", "collection": "c", "pipeline": {}}, "missing required input: pipeline"),
]


@pytest.mark.parametrize("inputs,message", INPUT_ERRORS)
def test_input_errors(db, inputs, message):
    assert db.fails("DocumentStoreNode", inputs) == message


BAD_REGEX = [
    ({"name": {"$regex": "["}}, "$regex of field 'name' does not compile: missing ]: ["),
    ({"name": {"$regex": "(a"}}, "$regex of field 'name' does not compile: missing ): (a"),
    ({"name": {"$regex": 5}}, "$regex of field 'name' is not a String pattern"),
    ({"age": {"$gt": 0}, "name": {"$regex": None}}, "$regex of field 'name' is not a String pattern"),
]


@pytest.mark.parametrize("flt,why", BAD_REGEX)
def test_a_regex_that_cannot_be_used_fails_every_filtering_operation(db, flt, why):
    # A malformed pattern is the caller's mistake: it is reported, never
    # read as "no document matches" (which would make update and delete
    # silently do nothing and find report an empty result).
    insert_all(db, [{"name": "abc", "age": 1}])
    expected = "invalid input 'filter': expected a valid $regex pattern, got " + why
    for op, extra in [("find", {}), ("count", {}), ("delete", {}), ("update", {"update": {"x": 1}})]:
        assert db.fails("DocumentStoreNode", {"operation": op, "collection": "c", "filter": flt, **extra}) == expected
    pipeline = [{"$limit": 0}, {"$match": flt}]
    assert db.fails("DocumentStoreNode", {"operation": "aggregate", "collection": "c", "pipeline": pipeline}) == \
        expected.replace("'filter'", "'pipeline'")
    assert strip_ids(doc(db, "find")["result"]) == [{"name": "abc", "age": 1}]  # nothing was changed


def test_missing_collection_reads_as_empty_and_find_ignores_a_non_object_filter(db):
    assert doc(db, "count", collection="nothing") == {"result": 0, "success": True, "count": 0}
    insert_all(db, [{"a": 1}, {"a": 2}])
    assert doc(db, "find", filter=[1])["count"] == 2


AGGREGATE_CASES = [
    # $group by a field: non-String and missing values group under "null".
    ([{"$group": {"_id": "$city"}}],
     [{"_id": "Bergen", "count": 1}, {"_id": "Oslo", "count": 1}, {"_id": "null", "count": 2}]),
    # Only the first key in key order sorts: "a" descending; "b" ignored.
    ([{"$match": {"city": {"$in": ["Oslo", "Bergen"]}}}, {"$sort": {"b": 1, "a": -1}}, {"$count": "n"}], [{"n": 2}]),
    # The match applies and the limit in the same stage is ignored.
    ([{"$limit": 1, "$match": {"city": "Oslo"}}, {"$count": "n"}], [{"n": 1}]),
    ([{"$limit": 2.0}, {"$count": "n"}], [{"n": 4}]),
    ([{"$limit": 0}, {"$count": "n"}], [{"n": 0}]),
    ([{"$match": {"city": "Nowhere"}}, {"$count": "n"}], [{"n": 0}]),
]


@pytest.mark.parametrize("pipeline,expected", AGGREGATE_CASES)
def test_aggregate(db, pipeline, expected):
    insert_all(db, [{"city": "Oslo", "a": 1}, {"city": "Bergen", "a": 3}, {"a": 2}, {"city": 5}])
    out = doc(db, "aggregate", pipeline=pipeline)
    assert out["result"] == expected and out["count"] == len(expected)


def test_sort_is_stable_over_missing_and_mixed_values(db):
    # Missing fields, mixed kinds and NaN compare equal to everything: the
    # sort keeps them in place and still orders the comparable neighbours.
    values = [3, "x", None, 1, float("nan"), 2, "a", 2.5]
    insert_all(db, [{"i": i} if v is None else {"i": i, "v": v} for i, v in enumerate(values)])
    for direction in (1, -1, 1.0):
        out = doc(db, "aggregate", pipeline=[{"$sort": {"v": direction}}])["result"]
        assert sorted(d["i"] for d in out) == list(range(len(values)))
    asc = [d["i"] for d in doc(db, "aggregate", pipeline=[{"$match": {"v": {"$gt": 0}}},
                                                        {"$sort": {"v": 1}}])["result"]]
    assert asc == [3, 5, 7, 0]
    desc = [d["i"] for d in doc(db, "aggregate", pipeline=[{"$match": {"v": {"$gt": 0}}},
                                                         {"$sort": {"v": -1.0}}])["result"]]
    assert desc == [3, 5, 7, 0]  # only a negative Integer means descending


def test_aggregate_skips_non_object_stages_and_an_empty_pipeline_lists_everything(db):
    insert_all(db, [{"a": 1}, {"a": 2}])
    assert strip_ids(doc(db, "aggregate", pipeline=[{"$match": {"a": 1}}, 5, "x"])["result"]) == [{"a": 1}]
    assert doc(db, "aggregate", pipeline=[])["count"] == 2


def test_stores_are_per_registry_and_shared_within_one():
    a, b = Session(), Session()
    doc(a, "insert", document={"k": 1})
    assert doc(a, "count")["count"] == 1
    assert doc(b, "count")["count"] == 0
