"""The Zantoria object: construction from a URL or a ZantoriaConfig and its
failures, the redacted repr, the properties, close and what works after it,
pool status and the health check."""
import pytest
from express_support import model
from quorvel import _quorvel as q

FT = q.FieldType


def test_construction_keeps_the_url_out_of_the_repr():
    db = q.Zantoria("sqlite::memory:")
    assert repr(db) == 'Zantoria(url="[REDACTED]", models=0)'
    assert db.registered_models == [] and db._registered_models == [] and db.models == []
    db.close()


def test_in_memory_rule_pins_one_connection_only_with_auto_migrate():
    assert str(q.Zantoria("sqlite::memory:", auto_migrate=True).config.pool_size) == "PoolSize.fixed(1)"
    assert str(q.Zantoria("sqlite::memory:").config.pool_size) == "PoolSize.Auto"


@pytest.mark.parametrize("kwargs, param", [
    (dict(database_url=1), "database_url"),
    (dict(database_url="sqlite::memory:", config="sqlite::memory:"), "config"),
    (dict(database_url="sqlite::memory:", auto_migrate=1), "auto_migrate"),
    (dict(database_url="sqlite::memory:", test_mode=None), "test_mode"),
])
def test_wrong_argument_types_name_the_argument(kwargs, param):
    with pytest.raises(TypeError) as e:
        q.Zantoria(**kwargs)
    assert f"while processing '{param}'" in e.value.__notes__


def test_close_then_is_connected_and_health_are_false_and_close_again_is_none():
    db = q.Zantoria("sqlite::memory:")
    assert db.is_connected() is True and db.health_check() is True
    assert db.close() is None
    assert db.is_connected() is False and db.health_check() is False
    assert db.close() is None
    assert repr(db) == 'Zantoria(url="[REDACTED]", models=0)'


def test_unreachable_server_fails_to_connect():
    with pytest.raises(RuntimeError, match="^Zantoria connection failed: "):
        q.Zantoria("postgres://app:s3cret@127.0.0.1:1/app")


def test_subclassing_is_refused():
    with pytest.raises(TypeError):
        type("Sub", (q.Zantoria,), {})
