"""bulk_create's roads under one contract. On PostgreSQL a batch of 4,096
items or more goes through COPY into a staging table and one INSERT ... SELECT, a
smaller one as a multi-row INSERT; on SQLite every batch is bound in place
to statements of a fixed number of rows. Whatever the road, the rows stored
and answered are the same, a refused batch leaves nothing and says what the
statements say, and the staging tables live only as long as the session."""
import datetime
import json
import sqlite3
import threading
import time

import pytest
from express_support import make_express_db, public_model
from quorvel import _quorvel as q

FT = q.FieldType
DC = q.DataClassification
# Under the COPY road's threshold, and well over it.
SMALL, LARGE = 40, 4500


def typed(native=False):
    """Every kind of field; `native`: PostgreSQL's own column types (JSONB,
    TIMESTAMPTZ), whose placeholders carry casts."""
    m = public_model("Typed", "typed", ("tx", FT.text()), ("n", FT.integer()), ("f", FT.float()),
                     ("b", FT.boolean()), ("meta", FT.json()), ("at", FT.timestamp()))
    m.field("email", FT.text(), nullable=True, unique=True, classification=DC.public())
    m.auto_timestamps()
    if native:
        m.pg_type_mode("native")
    return m


# Texts the COPY format writes as escapes, or that look like its own words.
TEXTS = ["tab\there", "line\nbreak", "cr\rhere", "back\\slash", "\\N", "", "it's \"quoted\"", "\u00e9\U0001F642",
         "x" * 5000]
FLOATS = [0.1, 0.30000000000000004, -0.0, 1e300, -2.5e-300, 3.0]
METAS = [{"a": [1, None], "t": "\t\n\\"}, [1, "two"], {}]


def item(i):
    """An item of every kind of value, some fields left out, some None."""
    out = {"tx": TEXTS[i % len(TEXTS)], "email": f"u{i}@example.com"}
    if i % 4 != 1:
        out["n"] = (-1) ** i * (2 ** 62 if i % 7 == 0 else i)
    if i % 5 != 2:
        out["f"] = FLOATS[i % len(FLOATS)]
    out["b"] = None if i % 6 == 3 else bool(i % 2)
    if i % 3 == 0:
        out["meta"] = METAS[i % len(METAS)]
    if i % 2 == 0:
        out["at"] = f"2024-0{1 + i % 9}-0{1 + i % 9}T10:20:30.123456+00:00"
    return out


def comparable(rows):
    """The rows without their generated keys and the write's own times, JSON
    read as values, times as instants."""
    out = []
    for r in rows:
        r = dict(r)
        r.pop("id")
        assert r.pop("created_at") and r.pop("updated_at")
        if isinstance(r.get("meta"), str):
            r["meta"] = json.loads(r["meta"])
        if isinstance(r.get("at"), str):
            r["at"] = datetime.datetime.fromisoformat(r["at"])
        out.append(r)
    return out


@pytest.fixture(params=["sqlite", "postgres", "postgres-native"])
def db(request, tmp_path):
    d = make_express_db(request.param.split("-")[0], tmp_path)
    d.native = request.param.endswith("native")
    yield d
    d.close()


@pytest.mark.parametrize("cls", ["ZantoriaExpress", "ZantoriaExpressSync"])
def test_every_road_stores_and_answers_the_same_rows(db, cls):
    e = getattr(q, cls)(db.url)
    try:
        e.register_model(typed(db.native))
        items = [item(i) for i in range(LARGE)]
        # The first SMALL items alone, then all of them again under other
        # emails: the rows must agree value for value, in item order.
        small = e.bulk_create("Typed", items[:SMALL])
        again = [dict(it, email="again" + it["email"]) for it in items]
        large = e.bulk_create("Typed", again)
        assert len(small) == SMALL and len(large) == LARGE
        assert [r.pop("email") for r in comparable(large)] == [it["email"] for it in again]
        want = comparable(small)
        got = comparable(large)[:SMALL]
        for r in want + got:
            r.pop("email")
        assert got == want
        assert [r["tx"] for r in large] == [it["tx"] for it in items]
        assert [r["n"] for r in large] == [it.get("n") for it in items]
        assert [r["f"] for r in large] == [it.get("f") for it in items]
        assert [r["b"] for r in large] == [it.get("b") for it in items]
        assert [comparable([r])[0]["meta"] for r in large] == [it.get("meta") for it in items]
        ids = [r["id"] for r in large]
        assert ids == sorted(ids) and ids[0] > max(r["id"] for r in small)
        # What was answered is what is stored.
        stored = {r["id"]: r for r in e.list("Typed", limit=10 * LARGE)}
        assert all(stored[r["id"]] == r for r in large)
    finally:
        e.close()


@pytest.mark.parametrize("size", [SMALL, LARGE])
def test_a_unique_violation_anywhere_leaves_nothing_and_says_what_the_statements_say(db, size):
    e = q.ZantoriaExpressSync(db.url)
    try:
        e.register_model(typed(db.native))
        e.bulk_create("Typed", [{"tx": "first", "email": "taken@example.com"}])
        messages = []
        for at in (0, size // 2, size - 1):
            batch = [{"tx": f"r{i}", "email": f"r{i}@example.com"} for i in range(size)]
            batch[at]["email"] = "taken@example.com"
            with pytest.raises(RuntimeError) as info:
                e.bulk_create("Typed", batch)
            messages.append(str(info.value))
            assert e.count("Typed") == 1
        # Where the clash stands does not change the words.
        assert messages[0].startswith("bulk_create failed: ") and len(set(messages)) == 1
        # The connection, and its staging table, serve the next batch whole
        # and in order.
        rows = e.bulk_create("Typed", [{"tx": f"ok{i}", "email": f"ok{i}@example.com"} for i in range(size)])
        assert [r["tx"] for r in rows] == [f"ok{i}" for i in range(size)]
        assert e.count("Typed") == size + 1
    finally:
        e.close()


@pytest.mark.parametrize("native", [False, True])
def test_both_roads_refuse_alike(tmp_path, native):
    """PostgreSQL: a batch the COPY road takes fails with the statement road's
    error, item checks and server refusals alike."""
    d = make_express_db("postgres", tmp_path)
    e = q.ZantoriaExpressSync(d.url)
    try:
        e.register_model(typed(native))
        cases = [
            ("a text holding a NUL", {"tx": "a\x00b"}),
            ("a text the integer column refuses", {"n": "seven"}),
            ("a text the float column refuses", {"f": "x"}),
            ("a text the boolean column refuses", {"b": "maybe"}),
            ("an unknown field", {"nope": 1}),
        ]
        if native:
            cases += [("a malformed timestamp", {"at": "not a time"}), ("malformed JSON text", {"meta": "{"})]
        for what, bad in cases:
            failures = []
            for size in (SMALL, LARGE):
                batch = [{"tx": f"r{i}"} for i in range(size)]
                batch[0] = dict(batch[0], **bad)
                with pytest.raises(Exception) as info:
                    e.bulk_create("Typed", batch)
                failures.append((type(info.value), str(info.value)))
            assert failures[0] == failures[1], what
            assert e.count("Typed") == 0, what
    finally:
        e.close()
        d.close()


def test_staging_tables_end_with_their_session(tmp_path):
    d = make_express_db("postgres", tmp_path)
    try:
        def staging():
            return d.execute("SELECT count(*) FROM pg_class WHERE relname LIKE ? AND relpersistence = 't'",
                             ("qv_bulk_%",))[0][0]

        before = staging()
        e = q.ZantoriaExpressSync(d.url)
        e.register_model(typed())
        for _ in range(3):
            e.bulk_create("Typed", [{"tx": f"r{i}"} for i in range(LARGE)])
        # One table for the one shape, and no rows in it between calls.
        assert staging() == before + 1
        assert d.execute("SELECT count(*) FROM typed")[0][0] == 3 * LARGE
        e.close()
        deadline = time.monotonic() + 10
        while staging() != before and time.monotonic() < deadline:
            time.sleep(0.05)
        assert staging() == before
    finally:
        d.close()


def test_a_sqlite_batch_waits_out_another_writer(tmp_path):
    d = make_express_db("sqlite", tmp_path)
    e = q.ZantoriaExpressSync(d.url)
    try:
        e.register_model(typed())
        e.bulk_create("Typed", [{"tx": "warm"}])
        holder = sqlite3.connect(tmp_path / "express.db", isolation_level=None, check_same_thread=False)
        holder.execute("BEGIN IMMEDIATE")
        holder.execute("INSERT INTO typed (tx, created_at, updated_at) VALUES ('holder', 'now', 'now')")
        release = threading.Timer(1.0, lambda: holder.execute("COMMIT"))
        release.start()
        start = time.monotonic()
        rows = e.bulk_create("Typed", [{"tx": f"r{i}"} for i in range(1000)])
        waited = time.monotonic() - start
        release.join()
        holder.close()
        assert waited >= 0.9 and len(rows) == 1000
        assert e.count("Typed") == 1002
    finally:
        e.close()
        d.close()


def test_sqlite_statements_of_every_width_hold_the_whole_batch(tmp_path):
    """Rows per statement fall as columns rise (SQLite binds at most 32,766
    values a statement); a batch of any length lands whole, its last
    statement shorter."""
    d = make_express_db("sqlite", tmp_path)
    e = q.ZantoriaExpressSync(d.url)
    try:
        for width, count in [(1, 129), (3, 128), (300, 250), (300, 1)]:
            fields = [(f"c{k}", FT.text()) for k in range(width)]
            e.register_model(public_model(f"W{width}", f"w{width}", *fields))
            items = [{f"c{k}": (None if (i + k) % 5 == 0 else f"{i}.{k}") for k in range(width) if (i + k) % 7}
                     for i in range(count)]
            rows = e.bulk_create(f"W{width}", items)
            assert [[r[f"c{k}"] for k in range(width)] for r in rows] == [
                [it.get(f"c{k}") for k in range(width)] for it in items], (width, count)
            e.execute_raw_blocking(f"DELETE FROM w{width}")
    finally:
        e.close()
        d.close()


def random_batch(rng, round_no):
    """A model of random width and items of changing shapes: NULLs, absent
    fields, bytes with zero bytes in text fields, texts from empty to 1 MB
    (rarely), non-ASCII texts, integers at their bounds."""
    kinds = [rng.choice(("text", "integer", "float")) for _ in range(rng.randint(1, 40))]
    fields = [(f"f{k}", getattr(FT, kind)()) for k, kind in enumerate(kinds)]
    model = public_model(f"R{round_no}", f"r{round_no}", *fields)

    def value(kind):
        pick = rng.randrange(100)
        if pick < 15:
            return None
        if kind == "integer":
            return rng.choice((-2 ** 63, 2 ** 63 - 1, 0, rng.randrange(-10 ** 9, 10 ** 9)))
        if kind == "float":
            return rng.choice((-0.0, 1e300, rng.uniform(-1e6, 1e6)))
        if pick < 30:
            return bytes(rng.randrange(256) for _ in range(rng.randrange(0, 64)))
        if pick == 99:
            return "\u00e9" * (1 << 19)  # 1 MB of UTF-8
        return "".join(rng.choice("ab\0\t\u00e9\U0001F642") for _ in range(rng.randrange(0, 40)))

    items = []
    for _ in range(rng.choice((1, 127, 128, 129, 300))):
        items.append({f"f{k}": value(kind) for k, kind in enumerate(kinds) if rng.randrange(10)})
    return model, kinds, items


@pytest.mark.parametrize("cls", ["ZantoriaExpress", "ZantoriaExpressSync"])
def test_random_sqlite_batches_answer_and_store_every_value_as_given(tmp_path, cls):
    """Each value bound where it lies comes back, and is stored, as the item
    gave it: the answer's dicts by bulk_create, the stored rows after
    bulk_upsert of the same rows under their keys with new values."""
    import random

    rng = random.Random(206)
    d = make_express_db("sqlite", tmp_path)
    e = getattr(q, cls)(d.url)
    try:
        for round_no in range(6):
            model, kinds, items = random_batch(rng, round_no)
            e.register_model(model)
            name = f"R{round_no}"
            rows = e.bulk_create(name, items)
            assert len(rows) == len(items)
            for row, it in zip(rows, items):
                assert {k: v for k, v in row.items() if k != "id"} == {
                    f"f{k}": it.get(f"f{k}") for k in range(len(kinds))}
            stored = {r["id"]: r for r in e.list(name, limit=10 * len(items))}
            assert [stored[r["id"]] for r in rows] == rows
            if cls == "ZantoriaExpressSync":
                continue  # the blocking object has no bulk_upsert
            # The same keys again with another item's values: the fields it
            # gives are replaced, the ones it leaves out are kept.
            swapped = [dict(items[(i + 1) % len(items)], id=r["id"]) for i, r in enumerate(rows)]
            result = e.bulk_upsert(name, swapped)
            assert result["succeeded"] == len(items) and result["failed"] == 0
            after = {r["id"]: r for r in e.list(name, limit=10 * len(items))}
            for it in swapped:
                assert after[it["id"]] == {**stored[it["id"]], **it}
    finally:
        e.close()
        d.close()


TOP = 2 ** 63 - 1


@pytest.mark.parametrize("case", ["after trigger", "without rowid", "rowids at the top", "rowids crossing the top",
                                  "rowids below zero"])
def test_sqlite_batches_answer_what_they_inserted_however_the_table_hands_out_rowids(tmp_path, case):
    """A batch of several statements is read back by rowid only where that
    gives what RETURNING gives: a trigger's later change is not answered,
    a table without rowids and rowids drawn at random past the largest one
    still answer every row in item order."""
    d = make_express_db("sqlite", tmp_path)
    raw = sqlite3.connect(tmp_path / "express.db", isolation_level=None)
    if case == "without rowid":
        raw.execute("CREATE TABLE notes (id INTEGER PRIMARY KEY DEFAULT (abs(random() % 1000000000000)), "
                    "title TEXT, n INTEGER) WITHOUT ROWID")
    e = q.ZantoriaExpressSync(d.url)
    try:
        e.register_model(public_model("Note", "notes", ("title", FT.text()), ("n", FT.integer())))
        e.list("Note")  # the table exists from here on
        if case == "after trigger":
            raw.execute("CREATE TRIGGER notes_upper AFTER INSERT ON notes BEGIN "
                        "UPDATE notes SET title = upper(NEW.title) WHERE id = NEW.id; END")
        start = {"rowids at the top": TOP, "rowids crossing the top": TOP - 100, "rowids below zero": -5}.get(case)
        if start is not None:
            raw.execute("INSERT INTO notes (id, title, n) VALUES (?, 'seed', 0)", (start,))
        items = [{"title": f"note {i}", "n": i} for i in range(300)]
        rows = e.bulk_create("Note", items)
        assert [{"title": r["title"], "n": r["n"]} for r in rows] == items
        ids = [r["id"] for r in rows]
        assert len(set(ids)) == len(items) and start not in ids
        stored = {r["id"]: r for r in e.list("Note", limit=1000)}
        assert len(stored) == len(items) + (start is not None)
        if case == "after trigger":
            assert all(stored[r["id"]]["title"] == r["title"].upper() for r in rows)
        else:
            assert all(stored[r["id"]] == r for r in rows)
        if case == "rowids below zero":
            assert ids == list(range(-4, -4 + len(items)))
    finally:
        raw.close()
        e.close()
        d.close()


# Declared column types that store some bound values otherwise (SQLite's
# affinities), and keys that are not the rowid: the answer is what the
# table holds, however the batch came to know it.
STORED_AS = {
    "as declared": "id INTEGER PRIMARY KEY, title TEXT, n INTEGER, f REAL",
    "text into an integer column": "id INTEGER PRIMARY KEY, title INTEGER, n INTEGER, f REAL",
    "integer into a text column": "id INTEGER PRIMARY KEY, title TEXT, n VARCHAR(20), f REAL",
    "integer into a real column": "id INTEGER PRIMARY KEY, title TEXT, n DOUBLE, f REAL",
    "float into an integer column": "id INTEGER PRIMARY KEY, title TEXT, n INTEGER, f BIGINT",
    "numeric column": "id INTEGER PRIMARY KEY, title DECIMAL, n NUMERIC, f NUMERIC",
    "no declared types": "id INTEGER PRIMARY KEY, title, n, f",
    "key declared descending": "id INTEGER PRIMARY KEY DESC, title TEXT, n INTEGER, f REAL",
    "key not the rowid": "id BIGINT PRIMARY KEY, title TEXT, n INTEGER, f REAL",
}


@pytest.mark.parametrize("case", sorted(STORED_AS))
def test_sqlite_batches_answer_what_the_table_stored_whatever_its_declared_types(tmp_path, case):
    d = make_express_db("sqlite", tmp_path)
    raw = sqlite3.connect(tmp_path / "express.db", isolation_level=None)
    raw.execute(f"CREATE TABLE notes ({STORED_AS[case]})")
    e = q.ZantoriaExpressSync(d.url)
    try:
        e.register_model(public_model("Note", "notes", ("title", FT.text()), ("n", FT.integer()),
                                      ("f", FT.float())))
        # Texts that look like numbers, floats that are whole, NULLs.
        items = [{"title": ["123", "4.5", "note", "", "1e3"][i % 5], "n": i - 150 if i % 7 else None,
                  "f": [3.0, 0.25, -1e300, None][i % 4]} for i in range(300)]
        rows = e.bulk_create("Note", items)
        held = raw.execute("SELECT id, title, n, f FROM notes ORDER BY _rowid_").fetchall()
        assert [(r["id"], r["title"], r["n"], r["f"]) for r in rows] == held
        # A float field reads a whole number stored as an integer as a float.
        assert [{k: type(v) for k, v in r.items()} for r in rows] == [
            {"f": float if type(h[3]) is int else type(h[3]), "id": type(h[0]), "n": type(h[2]), "title": type(h[1])}
            for h in held]
        if case == "as declared":
            # Stored as given, the answer's texts are the items' own.
            assert all(r["title"] is it["title"] for r, it in zip(rows, items))
    finally:
        raw.close()
        e.close()
        d.close()


def test_sqlite_batch_answers_keep_only_the_items_own_equal_values(tmp_path):
    """An item changed under the batch, or a value of another type that the
    table stores alike, is never taken for the stored one."""
    d = make_express_db("sqlite", tmp_path)
    e = q.ZantoriaExpressSync(d.url)
    try:
        e.register_model(public_model("Note", "notes", ("title", FT.text()), ("n", FT.integer()),
                                      ("f", FT.float()), ("on", FT.boolean())))
        items = [{"title": f"t{i}", "n": 10 ** 6 + i, "f": 2.0, "on": i % 2 == 1} for i in range(200)]
        rows = e.bulk_create("Note", items)
        assert [type(r["on"]) for r in rows] == [bool] * 200 and [type(r["f"]) for r in rows] == [float] * 200
        assert all(r["n"] is it["n"] and r["title"] is it["title"] for r, it in zip(rows, items))
        assert [{k: r[k] for k in it} for r, it in zip(rows, items)] == items
    finally:
        e.close()
        d.close()


@pytest.mark.parametrize("seed", range(6))
def test_sqlite_batches_of_random_widths_answer_the_stored_rows(tmp_path, seed):
    """Random widths and counts (across the statement size), values left
    out, NULLs and texts of a megabyte: the answer is the table's rows."""
    import random

    rng = random.Random(seed)
    kinds = [("t", FT.text()), ("i", FT.integer()), ("f", FT.float()), ("b", FT.boolean())]
    fields = [(f"{k}{c}", t) for c, (k, t) in enumerate(rng.choice(kinds) for _ in range(rng.randint(1, 7)))]
    make = {"t": lambda: rng.choice(["", "é\U0001F642", "x" * rng.randint(0, 300), "12", "3.5"]),
            "i": lambda: rng.choice([0, -1, 2 ** 63 - 1, -2 ** 63, rng.randint(-1000, 1000)]),
            "f": lambda: rng.choice([0.0, -0.0, 1.5, 1e308, 2.0]), "b": lambda: rng.random() < 0.5}
    d = make_express_db("sqlite", tmp_path)
    e = q.ZantoriaExpressSync(d.url)
    try:
        e.register_model(public_model("Wide", "wide", *fields))
        items = []
        for i in range(rng.choice([1, 127, 128, 129, 300, 640])):
            it = {}
            for name, _ in fields:
                roll = rng.random()
                if roll < 0.1:
                    continue
                it[name] = None if roll < 0.2 else make[name[0]]()
            items.append(it)
        if fields[0][0].startswith("t"):
            items[rng.randrange(len(items))][fields[0][0]] = "\u00e9" * (1 << 19)  # a megabyte
        rows = e.bulk_create("Wide", items)
        stored = {r["id"]: r for r in e.list("Wide", limit=10_000)}
        assert len(rows) == len(items) == len(stored)
        assert rows == [stored[r["id"]] for r in rows]
        for r, it in zip(rows, items):
            assert {k: r[k] for k in it} == it
    finally:
        e.close()
        d.close()


def shape_model(name, case):
    """The model of a SHAPES case, all fields public and nullable."""
    kinds = {"t": FT.text(), "i": FT.integer(), "f": FT.float(), "b": FT.boolean(), "at": FT.timestamp()}
    fields, extra = SHAPES[case][0], SHAPES[case][2]
    m = public_model(name, name.lower(), *[(f, kinds[f.rstrip("0123456789")]) for f in fields],
                     soft="soft" in extra)
    if "default" in extra:
        m.field("d", FT.integer(), nullable=True, default_value=7, classification=DC.public())
    if "stamps" in extra:
        m.auto_timestamps()
    return m


# Each case: its fields (named by kind), the value of field f of item i,
# and what else the model has.
SHAPES = {
    "texts and integers": (["t", "i"], lambda f, i: f"n{i}" if f == "t" else i * 7 - 900, ()),
    "timestamps": (["t"], lambda f, i: f"row {i}", ("stamps",)),
    "soft delete and timestamps": (["t", "i"], lambda f, i: None if i % 3 == 0 else str(i) if f == "t" else i,
                                   ("stamps", "soft")),
    "a default left out": (["t"], lambda f, i: str(i), ("default",)),
    "NULLs and absent fields": (["t", "i", "f", "b"], lambda f, i: [None, ..., {"t": "x", "i": -3, "f": 2.5,
                                                                          "b": True}[f]][(i + "tifb".index(f)) % 3],
                                ()),
    "bytes in a text field": (["t"], lambda f, i: bytes([i % 256, 0, 255]) if i % 2 else b"", ()),
    "megabyte texts": (["t", "t2"], lambda f, i: ("\u00e9" if f == "t" else "m") * (1 << 19 if i % 50 == 0 else i),
                       ()),
    "non-ASCII": (["t"], lambda f, i: ["\u00e9\U0001F642", "\u4e2d\u6587", "a\u0000b", "\U0010FFFF"][i % 4], ()),
    "floats, whole and signed zeros": (["f"], lambda f, i: [-0.0, 0.0, 3.0, 0.1, -1e300, 2 ** 53 + 0.0][i % 6], ()),
    "booleans and integers in a float field": (["b", "f"], lambda f, i: bool(i % 2) if f == "b" else i, ()),
    "a given timestamp field": (["at"], lambda f, i: f"2024-01-0{1 + i % 9}T10:20:30+00:00", ("stamps",)),
}


def exact(row):
    """A row as the caller sees it: keys in order, each value's type and
    repr (which tells -0.0 from 0.0 and True from 1)."""
    return [(k, type(v).__name__, repr(v)) for k, v in row.items()]


@pytest.mark.parametrize("case", sorted(SHAPES))
def test_sqlite_batches_told_from_their_values_answer_what_a_read_back_answers(tmp_path, case):
    """The same items into a table that tells its rows from what it bound
    and into one whose no-op trigger keeps it on RETURNING: the answers are
    the same and are what a read of the stored rows gives, value for value
    and type for type."""
    fields, value, _ = SHAPES[case]
    items = []
    for i in range(300):
        it = {}
        for f in fields:
            v = value(f, i)
            if v is not ...:
                it[f] = v
        items.append(it)
    d = make_express_db("sqlite", tmp_path)
    raw = sqlite3.connect(tmp_path / "express.db", isolation_level=None)
    e = q.ZantoriaExpressSync(d.url)
    try:
        answers = {}
        for side in ("Told", "Read"):
            e.register_model(shape_model(side, case))
            e.list(side)  # the table exists from here on
            if side == "Read":
                raw.execute("CREATE TRIGGER read_same AFTER INSERT ON read BEGIN SELECT 1; END")
            answers[side] = e.bulk_create(side, items)
            stored = {r["id"]: r for r in e.list(side, limit=1000)}
            assert [exact(r) for r in answers[side]] == [exact(stored[r["id"]]) for r in answers[side]], side
        for r, it in zip(answers["Told"], items):
            assert {k: r[k] for k in it} == it
        stamps = ("created_at", "updated_at")
        assert [[c for c in exact(r) if c[0] not in stamps] for r in answers["Told"]] == \
               [[c for c in exact(r) if c[0] not in stamps] for r in answers["Read"]]
        if "stamps" in SHAPES[case][2]:
            # One time for the batch, every row's and both of its columns.
            assert len({(r["created_at"], r["updated_at"]) for r in answers["Told"]}) == 1
            assert answers["Told"][0]["created_at"] == answers["Told"][0]["updated_at"]
    finally:
        raw.close()
        e.close()
        d.close()


def test_a_negative_zero_into_a_real_column_is_answered_as_the_table_keeps_it(tmp_path):
    """A column of REAL affinity keeps a whole float as an integer, so -0.0
    is stored as 0.0: the answer says 0.0 too, not the sign it was given."""
    import math

    d = make_express_db("sqlite", tmp_path)
    raw = sqlite3.connect(tmp_path / "express.db", isolation_level=None)
    raw.execute("CREATE TABLE notes (id INTEGER PRIMARY KEY, title REAL, n INTEGER)")
    e = q.ZantoriaExpressSync(d.url)
    try:
        e.register_model(public_model("Note", "notes", ("title", FT.text()), ("n", FT.integer())))
        rows = e.bulk_create("Note", [{"title": [-0.0, 0.0, -2.5][i % 3], "n": i} for i in range(300)])
        held = raw.execute("SELECT title FROM notes ORDER BY _rowid_").fetchall()
        assert [math.copysign(1, r["title"]) for r in rows] == [math.copysign(1, h[0]) for h in held]
        assert [repr(r["title"]) for r in rows[:3]] == ["0.0", "0.0", "-2.5"]
    finally:
        raw.close()
        e.close()
        d.close()


@pytest.mark.parametrize("read_back", [False, True])
def test_sqlite_batch_answers_hold_the_items_objects_exactly_once_each(tmp_path, read_back):
    """The batch holds each value object while it runs and lets each go
    once: afterwards an object is referenced by the items and by the
    answer's rows that are it, no more and no less."""
    import sys

    d = make_express_db("sqlite", tmp_path)
    raw = sqlite3.connect(tmp_path / "express.db", isolation_level=None)
    e = q.ZantoriaExpressSync(d.url)
    try:
        e.register_model(public_model("Note", "notes", ("title", FT.text()), ("n", FT.integer())))
        e.list("Note")
        if read_back:
            raw.execute("CREATE TRIGGER notes_same AFTER INSERT ON notes BEGIN SELECT 1; END")
        title, n = "".join(["shared ", "title"]), 10 ** 30 // 10 ** 12
        items = [{"title": title, "n": n} for _ in range(300)]
        before = sys.getrefcount(title), sys.getrefcount(n)
        rows = e.bulk_create("Note", items)
        same = sum(r["title"] is title for r in rows), sum(r["n"] is n for r in rows)
        assert same == (300, 300)
        assert (sys.getrefcount(title), sys.getrefcount(n)) == (before[0] + same[0], before[1] + same[1])
        del rows
        assert (sys.getrefcount(title), sys.getrefcount(n)) == before
    finally:
        raw.close()
        e.close()
        d.close()
