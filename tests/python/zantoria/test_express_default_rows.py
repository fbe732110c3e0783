"""A record that sets no column (every field optional, none given) stores a
row of defaults on every road, as bulk_create always did, instead of an
INSERT with an empty column list that the databases refuse."""
from express_support import public_model
from quorvel import _quorvel as q

FT = q.FieldType


def test_a_record_of_no_columns_stores_a_row_of_defaults(outside_db):
    e = q.ZantoriaExpress(outside_db.url)
    try:
        e.register_model(public_model("Owned", "owned", ("name", FT.text())))
        created = e.create("Owned", {})
        assert created["name"] is None and isinstance(created["id"], int)
        upserted = e.bulk_upsert("Owned", [{}, {"name": "a"}, {}])
        assert (upserted["succeeded"], upserted["failed"], upserted["first_error"]) == (3, 0, None)
        assert e.bulk_create("Owned", [{}])[0]["name"] is None
        stored = outside_db.execute("SELECT name FROM owned ORDER BY id")
        assert [tuple(r)[0] for r in stored] == [None, None, "a", None, None]
    finally:
        e.close()
