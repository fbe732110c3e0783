"""The OvexError family: names, bases, docstrings and catching."""
import pytest

from quorvel import _quorvel as q

FAMILY = ["OvexValidationError", "OvexAuthorityError", "OvexEnvelopeError", "OvexConstraintError",
          "OvexDelegationError"]


def test_the_root_derives_from_exception_alone_and_each_subclass_from_the_root():
    assert q.OvexError.__bases__ == (Exception,)
    for name in ["OvexError"] + FAMILY:
        cls = getattr(q, name)
        assert (cls.__module__, cls.__name__) == ("_quorvel", name)
        assert cls.__doc__
        assert name in q.__all__
    for name in FAMILY:
        assert getattr(q, name).__bases__ == (q.OvexError,)
    assert not issubclass(q.OvexEnvelopeError, q.OvexAuthorityError)


@pytest.mark.parametrize("name", FAMILY)
def test_catching_the_root_catches_each_subclass(name):
    with pytest.raises(q.OvexError) as caught:
        raise getattr(q, name)("EmptyChain: ovex error (fingerprint=c35b, display_len=14)")
    assert type(caught.value) is getattr(q, name)
    assert str(caught.value) == "EmptyChain: ovex error (fingerprint=c35b, display_len=14)"


def test_the_family_comes_last_in_its_order():
    names = q.__all__
    at = names.index("OvexError")
    assert names[at:at + 6] == ["OvexError"] + FAMILY
