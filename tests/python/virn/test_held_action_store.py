"""The in-memory held-action store class."""
import pytest

from quorvel import _quorvel as q


def test_new_store_is_empty():
    store = q.VirnMemoryHeldActionStore()
    assert store.get(1) is None and store.get(action_id=0) is None
    assert store.list_all() == [] and store.list_pending() == []
    assert repr(store) == str(store) == "VirnMemoryHeldActionStore(actions=0)"
    assert q.VirnMemoryHeldActionStore.__text_signature__ == "()"


def test_argument_errors():
    store = q.VirnMemoryHeldActionStore()
    with pytest.raises(OverflowError):
        store.get(-1)
    with pytest.raises(TypeError) as e:
        store.get("1")
    assert "while processing 'action_id'" in e.value.__notes__
    with pytest.raises(TypeError):
        q.VirnMemoryHeldActionStore(1)
    with pytest.raises(TypeError):
        store.list_all(True)
    with pytest.raises(TypeError):
        type("Sub", (q.VirnMemoryHeldActionStore,), {})
