"""ResourceRegistry as Python sees it: always empty, countable, shut down at once."""
import pytest

from quorvel import _quorvel as q


@pytest.mark.parametrize("make", [
    lambda: q.ResourceRegistry(),
    lambda: q.ResourceRegistry(None),
    lambda: q.ResourceRegistry(0),
    lambda: q.ResourceRegistry(max_entries=10),
    lambda: q.ResourceRegistry(2**64 - 1),
])
def test_a_new_registry_is_empty(make):
    r = make()
    assert r.count() == 0 and len(r) == 0 and not r
    assert repr(r) == "ResourceRegistry(count=0)"


def test_shutdown_all_repeats():
    r = q.ResourceRegistry()
    for _ in range(3):
        assert r.shutdown_all() is None
        assert r.count() == 0


@pytest.mark.parametrize("arg,exc", [(-1, OverflowError), (2**64, OverflowError), ("10", TypeError), (1.0, TypeError)])
def test_max_entries_errors(arg, exc):
    with pytest.raises(exc) as e:
        q.ResourceRegistry(arg)
    assert e.value.__notes__ == ["while processing 'max_entries'"]


def test_signature_errors():
    with pytest.raises(TypeError, match=r"^ResourceRegistry.__new__\(\) takes from 0 to 1 positional arguments but 2 were given$"):
        q.ResourceRegistry(1, 2)
    with pytest.raises(TypeError, match=r"^ResourceRegistry.count\(\) takes 0 positional arguments but 1 was given$"):
        q.ResourceRegistry().count(1)
