"""bulk_create reads plain dicts of plain values once, straight into SQLite's
statement parameters or PostgreSQL's COPY rows; any other list (a dict
subclass, a value of another kind, a key that is no plain str) is converted
record by record as before. Both must store, answer and refuse alike, so
every case here runs twice: once as plain dicts, once with every item a dict
subclass, which always takes the records road."""
import pytest
from express_support import make_express_db, public_model
from quorvel import _quorvel as q

FT = q.FieldType
DC = q.DataClassification


class Rec(dict):
    pass


def flat_model():
    m = public_model("Flat", "flat", ("age", FT.integer()), ("score", FT.float()), ("flag", FT.boolean()),
                     ("meta", FT.json()), ("raw", FT.text()))
    m.field("name", FT.text(), classification=DC.public())  # required
    return m


def tenant_model():
    return public_model("Owned", "owned", ("name", FT.text()), tenant=True)


def classified_model():
    m = public_model("Leveled", "leveled", ("name", FT.text()), ("classification_level", FT.integer()))
    m.row_classified()
    return m


def many(n, **extra):
    return [dict({"name": f"n{i}", "age": i, "score": i / 4, "flag": i % 2 == 0}, **extra) for i in range(n)]


def mixed_shapes(n):
    """Three shapes taking turns, keys in different orders, fields left out."""
    out = []
    for i in range(n):
        if i % 3 == 0:
            out.append({"name": f"a{i}", "age": i})
        elif i % 3 == 1:
            out.append({"age": -i, "flag": None, "name": f"b{i}"})
        else:
            out.append({"score": 1e300, "name": "", "raw": "tab\there \u00e9\U0001F642"})
    return out


def with_at(items, at, **changes):
    items = [dict(it) for it in items]
    items[at] = dict(items[at], **changes)
    return items


def without(items, at, key):
    items = [dict(it) for it in items]
    del items[at][key]
    return items


def dynamic_keys(n):
    """Equal keys that are distinct objects, item by item."""
    return [{"".join(["na", "me"]): f"d{i}", "".join(["a", "ge"]): i} for i in range(n)]


# (case, model, items, scope keyword arguments). Sizes straddle the 128-row
# statement so both the single statement and the read-back by rowid run.
CASES = [
    ("one item", "Flat", many(1), {}),
    ("a statement's worth", "Flat", many(128), {}),
    ("several statements", "Flat", many(300), {}),
    ("shapes taking turns", "Flat", mixed_shapes(301), {}),
    ("None, bools, extreme numbers", "Flat",
     with_at(many(200), 150, age=2 ** 63 - 1, score=-0.0, flag=None), {}),
    ("bytes and NUL in texts", "Flat", with_at(many(130), 129, raw=b"\x00\xff", name="a\x00b"), {}),
    ("a 1 MB text", "Flat", with_at(many(3), 1, raw="\u00e9" * (1 << 19)), {}),
    ("keys supplied", "Flat", [dict(it, id=1000 + i) for i, it in enumerate(many(200))], {}),
    ("keys equal but not the same objects", "Flat", dynamic_keys(200), {}),
    ("nested JSON values", "Flat", with_at(many(140), 70, meta={"a": [1, None]}), {}),
    ("an int past 64 bits", "Flat", with_at(many(140), 139, age=2 ** 64), {}),
    ("a text that is no UTF-8", "Flat", with_at(many(140), 100, name="\ud800"), {}),
    ("an item that is no dict", "Flat", many(140)[:90] + [("name", "x")] + many(10), {}),
    ("a key that is no str", "Flat", many(140) + [{1: "x", "name": "y"}], {}),
    ("an unknown field", "Flat", with_at(many(200), 199, nope=1), {}),
    ("a field that is not writable", "Flat", with_at(many(10), 3, created_at="x"), {}),
    ("a required field left out", "Flat", without(many(200), 170, "name"), {}),
    ("a required field None", "Flat", with_at(many(200), 170, name=None), {}),
    ("item 0 supplies the key, a later one not", "Flat",
     [dict(many(1)[0], id=5)] + many(150), {}),
    ("a later item supplies the key", "Flat", many(150) + [dict(many(1)[0], id=5)], {}),
    ("a key given as None is no key", "Flat", [dict(it, id=None) for it in many(150)], {}),
    ("a duplicate key", "Flat", [dict(it, id=7) for it in many(2)], {}),
    ("an empty list", "Flat", [], {}),
    ("items of no keys", "Flat", [{}, {}], {}),
    ("an item of the key alone", "Flat", [{"id": 3}], {}),
    ("a tenant merged in", "Owned", [{"name": f"o{i}", "tenant_id": "forged"} for i in range(140)],
     {"tenant_id": "t1"}),
    ("a classification merged in", "Leveled", [{"name": f"l{i}"} for i in range(140)],
     {"classification": DC.pii()}),
]


TABLES = {"Flat": (flat_model, "flat"), "Owned": (tenant_model, "owned"), "Leveled": (classified_model, "leveled")}


def outcome(e, d, model, items, scope):
    """What bulk_create answers or raises, and what the table then holds
    (read from outside, so no read rule of ours shapes it)."""
    try:
        if scope:
            rows = e.bulk_create_scoped(model, items, q.WriteScope(**scope))
        else:
            rows = e.bulk_create(model, items)
        answer = ("rows", rows)
    except Exception as exc:  # the very exception both roads must raise
        answer = (type(exc), str(exc))
    table = TABLES[model][1]
    stored = d.execute(f"SELECT * FROM {table} ORDER BY rowid")
    d.execute(f"DELETE FROM {table}")
    return answer, stored


@pytest.mark.parametrize("cls", ["ZantoriaExpress", "ZantoriaExpressSync"])
def test_plain_dicts_and_records_store_answer_and_refuse_alike(tmp_path, cls):
    # The blocking object has no scoped writer.
    cases = [c for c in CASES if cls == "ZantoriaExpress" or not c[3]]
    results = {}
    for road in ("plain", "records"):
        (tmp_path / road).mkdir()
        d = make_express_db("sqlite", tmp_path / road)
        e = getattr(q, cls)(d.url)
        try:
            for make, _ in TABLES.values():
                e.register_model(make())
            got = []
            for case, model, items, scope in cases:
                given = items if road == "plain" else [Rec(it) if isinstance(it, dict) else it for it in items]
                got.append(outcome(e, d, model, given, scope))
            results[road] = got
        finally:
            e.close()
            d.close()
    for (case, model, items, scope), plain, records in zip(cases, results["plain"], results["records"]):
        assert plain == records, case
        answer, stored = plain
        if answer[0] != "rows":
            assert stored == [], case
            continue
        rows = answer[1]
        assert len(rows) == len(items) == len(stored), case
        assert [r["id"] for r in rows] == [s[0] for s in stored], case
        for row, it in zip(rows, items):
            expected = {k: v for k, v in it.items() if k not in ("id", "meta") or (k == "id" and v is not None)}
            if "tenant_id" in scope:
                expected["tenant_id"] = scope["tenant_id"]
            assert {k: row[k] for k in expected} == expected, case


def test_bulk_create_reads_its_items_and_keeps_none_of_them(tmp_path):
    """The items are read, not changed or kept: the same list again stores
    the same values, and changing it afterwards changes nothing stored."""
    d = make_express_db("sqlite", tmp_path)
    e = q.ZantoriaExpressSync(d.url)
    try:
        e.register_model(flat_model())
        items = many(300)
        before = [dict(it) for it in items]
        first = e.bulk_create("Flat", items)
        assert items == before
        for it in items:
            it["name"] = "changed"
        assert [r[0] for r in d.execute("SELECT name FROM flat ORDER BY rowid")] == [it["name"] for it in before]
        second = e.bulk_create("Flat", items)
        assert [r["name"] for r in second] == ["changed"] * 300
        assert [r["id"] for r in second] == [r["id"] + 300 for r in first]
    finally:
        e.close()
        d.close()


# Batches large enough for PostgreSQL's COPY road, each of them once as
# plain dicts and once as records: (case, items).
PG_ROWS = 4500
PG_CASES = [
    ("plain rows", many(PG_ROWS)),
    ("shapes taking turns", mixed_shapes(PG_ROWS)),
    ("None, bools, extreme numbers", with_at(many(PG_ROWS), 4000, age=-2 ** 63, score=-0.0, flag=None)),
    ("a float for an integer", with_at(many(PG_ROWS), 10, age=2.75)),
    ("a text for an integer", with_at(many(PG_ROWS), 4499, age="seven")),
    ("bytes in a text field", with_at(many(PG_ROWS), 7, raw=b"\x00\xff")),
    ("a NUL in a text", with_at(many(PG_ROWS), 4200, name="a\x00b")),
    ("a 1 MB text", with_at(many(PG_ROWS), 1, raw="\u00e9" * (1 << 19))),
    ("keys supplied", [dict(it, id=10 ** 6 + i) for i, it in enumerate(many(PG_ROWS))]),
    ("a duplicate key", [dict(it, id=7 if i in (5, 4400) else i + 100) for i, it in enumerate(many(PG_ROWS))]),
    ("nested JSON values", with_at(many(PG_ROWS), 70, meta={"a": [1, None]})),
    ("an unknown field", with_at(many(PG_ROWS), 4499, nope=1)),
    ("a required field left out", without(many(PG_ROWS), 3000, "name")),
    ("a required field None", with_at(many(PG_ROWS), 3000, name=None)),
    ("a later item supplies the key", many(PG_ROWS) + [dict(many(1)[0], id=5)]),
]


def test_plain_dicts_and_records_go_alike_through_postgres_copy(tmp_path):
    results = {}
    for road in ("plain", "records"):
        d = make_express_db("postgres", tmp_path)
        e = q.ZantoriaExpressSync(d.url)
        try:
            e.register_model(flat_model())
            got = []
            for case, items in PG_CASES:
                given = items if road == "plain" else [Rec(it) for it in items]
                try:
                    answer = ("rows", e.bulk_create("Flat", given))
                except Exception as exc:  # the very exception both roads must raise
                    answer = (type(exc), str(exc))
                stored = d.execute("SELECT * FROM flat ORDER BY id")
                d.execute("DELETE FROM flat")
                got.append((answer, stored))
            results[road] = got
        finally:
            e.close()
            d.close()
    for (case, items), plain, records in zip(PG_CASES, results["plain"], results["records"]):
        assert plain == records, case
        answer, stored = plain
        if answer[0] != "rows":
            assert stored == [], case
            continue
        rows = answer[1]
        assert len(rows) == len(items) == len(stored), case
        assert [r["id"] for r in rows] == [s[0] for s in stored], case
        for row, it in zip(rows, items):
            expected = {k: v for k, v in it.items() if k != "meta"}
            if isinstance(expected.get("age"), float):
                expected["age"] = int(expected["age"])
            assert {k: row[k] for k in expected} == expected, case


def upsert_outcome(e, d, model, items, scope):
    """What bulk_upsert answers or raises over a table that already holds
    some of the keys, and what the table then holds."""
    table = TABLES[model][1]
    seed = [{"name": "seed", "id": k} for k in ((3, 5, 7, 1000, 1001, 1150) if model == "Flat" else (3, 1000))]
    if scope:
        e.bulk_create_scoped(model, seed, q.WriteScope(**scope))
    else:
        e.bulk_create(model, seed)
    try:
        if scope:
            result = e.bulk_upsert_scoped(model, items, scope=q.WriteScope(**scope))
        else:
            result = e.bulk_upsert(model, items)
        answer = ("result", result)
    except Exception as exc:  # the very exception both roads must raise
        answer = (type(exc), str(exc))
    stored = d.execute(f"SELECT * FROM {table} ORDER BY rowid")
    d.execute(f"DELETE FROM {table}")
    return answer, stored


def test_plain_dicts_and_records_upsert_and_refuse_alike(tmp_path):
    """bulk_upsert binds plain dicts on SQLite from where it read them; the
    same cases as bulk_create's store, answer and refuse as records do."""
    results = {}
    for road in ("plain", "records"):
        (tmp_path / road).mkdir()
        d = make_express_db("sqlite", tmp_path / road)
        e = q.ZantoriaExpress(d.url)
        try:
            for make, _ in TABLES.values():
                e.register_model(make())
            got = []
            for case, model, items, scope in CASES:
                given = items if road == "plain" else [Rec(it) if isinstance(it, dict) else it for it in items]
                got.append(upsert_outcome(e, d, model, given, scope))
            results[road] = got
        finally:
            e.close()
            d.close()
    for (case, model, items, scope), plain, records in zip(CASES, results["plain"], results["records"]):
        assert plain == records, case
        answer, stored = plain
        if answer[0] == "result":
            assert answer[1]["succeeded"] == len(items), case
    # Not every case is refused: the upserts did run.
    assert sum(p[0][0] == "result" for p in results["plain"]) > len(CASES) // 2
