"""ZantoriaExpress.execute_raw on every backend (express_db): rows as dicts,
positional "?" parameters from a list only, statements without rows, and the
one failure prefix of the raw path."""
import pytest
from express_support import public_model
from quorvel import _quorvel as q


@pytest.fixture
def ex(express_db):
    e = q.ZantoriaExpress(express_db.url)
    yield e
    e.close()


def test_rows_come_back_as_dicts_in_the_database_order(ex):
    assert ex.execute_raw("SELECT 1 AS n") == [{"n": 1}]
    assert ex.execute_raw("CREATE TABLE raw_t (id INTEGER PRIMARY KEY, name TEXT)") == []
    for params in (None, []):
        assert ex.execute_raw("INSERT INTO raw_t (id, name) VALUES (1, 'a')" if params is None else
                              "INSERT INTO raw_t (id, name) VALUES (2, 'b')", params) == []
    assert ex.execute_raw("INSERT INTO raw_t (id, name) VALUES (?, ?)", [3, "c"]) == []
    assert ex.execute_raw("SELECT id, name FROM raw_t ORDER BY id DESC") == [
        {"id": 3, "name": "c"}, {"id": 2, "name": "b"}, {"id": 1, "name": "a"}]
    # Bound in list order, not by any other rule.
    assert ex.execute_raw("SELECT name FROM raw_t WHERE id = ? OR name = ? ORDER BY id", params=[1, "c"]) == [
        {"name": "a"}, {"name": "c"}]


@pytest.mark.parametrize("params", [(1, 2), "12", {"a": 1}, 5])
def test_params_must_be_a_list(ex, params):
    with pytest.raises(TypeError) as info:
        ex.execute_raw("SELECT ? AS a, ? AS b", params)
    assert "'list'" in str(info.value)
    assert "while processing 'params'" in info.value.__notes__
    assert ex.execute_raw("SELECT ? AS a, ? AS b", [1, 2]) == [{"a": 1, "b": 2}]


def test_failures_carry_the_raw_prefix_and_never_a_tenant_class(ex):
    ex.register_model(public_model("Order", "orders", tenant=True))
    with pytest.raises(RuntimeError) as info:
        ex.execute_raw("SELECT * FROM no_such_table")
    assert type(info.value) is RuntimeError
    assert str(info.value).startswith("SQL execution failed: database error: ")
    with pytest.raises(TypeError) as info:
        ex.execute_raw(b"SELECT 1")
    assert "while processing 'sql'" in info.value.__notes__
    # A tenant model's table is plain SQL here: no tenant rule applies.
    assert ex.execute_raw("SELECT COUNT(*) AS n FROM orders") == [{"n": 0}]
