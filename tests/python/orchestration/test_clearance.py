"""Clearance levels and the enforcer: grants only raise, an agent without an
entry reads as Public in checks and as None when asked, and one agent is
one entry whatever form its id is written in."""
import uuid

import pytest

from quorvel import _quorvel as q

A = "6f1c2e4a-8b3d-4c5e-9f70-112233445566"

# (text, name, value, str)
LEVELS = [
    ("public", "Public", 0, "public"),
    ("RESTRICTED", "Restricted", 1, "restricted"),
    ("Confidential", "Confidential", 2, "confidential"),
    ("secret", "Secret", 3, "secret"),
    ("TOPSECRET", "TopSecret", 4, "top_secret"),
    ("top_secret", "TopSecret", 4, "top_secret"),
]


@pytest.mark.parametrize("text, name, value, text_form", LEVELS)
def test_levels(text, name, value, text_form):
    level = q.OrchClearanceLevel(text)
    assert (level.name, level.value, str(level), repr(level)) == (
        name, value, text_form, f"OrchClearanceLevel('{name}')")


@pytest.mark.parametrize("text", ["Cosmic", "top-secret", "top secret", " secret", ""])
def test_unknown_levels(text):
    with pytest.raises(ValueError) as e:
        q.OrchClearanceLevel(text)
    assert str(e.value) == f"unknown clearance level: '{text}'"


def test_level_objects_compare_by_identity():
    a, b = q.OrchClearanceLevel("secret"), q.OrchClearanceLevel("SECRET")
    assert a != b and a.value == b.value


def test_grants_only_raise():
    e = q.OrchClearanceEnforcer()
    assert repr(e) == "OrchClearanceEnforcer(agents=0)"
    e.set_clearance(A, "secret")
    e.set_clearance(A, "public")
    assert e.get_clearance(A) == "Secret"
    e.set_clearance(A, "top_secret")
    assert e.get_clearance(A) == "TopSecret"
    e.set_clearance(A, e.get_clearance(A))  # a returned name reads back
    assert e.agent_count() == 1


# (granted level or None, required, allowed)
CHECKS = [
    (None, "public", True),
    (None, "restricted", False),
    ("confidential", "confidential", True),
    ("confidential", "Secret", False),
    ("top_secret", "restricted", True),
]


@pytest.mark.parametrize("granted, required, allowed", CHECKS)
def test_check_access(granted, required, allowed):
    e = q.OrchClearanceEnforcer()
    if granted:
        e.set_clearance(A, granted)
    assert e.check_access(A, required) is allowed
    assert e.agent_count() == (1 if granted else 0)
    if not granted:
        assert e.get_clearance(A) is None


def test_one_agent_in_five_forms_is_one_entry():
    e = q.OrchClearanceEnforcer()
    u = uuid.UUID(A)
    for form, level in zip((u.hex, A, "{" + A + "}", "urn:uuid:" + A, A.upper()),
                           ("public", "restricted", "confidential", "secret", "top_secret")):
        e.set_clearance(form, level)
    assert e.agent_count() == 1 and e.get_clearance(u.hex.upper()) == "TopSecret"
    assert repr(e) == "OrchClearanceEnforcer(agents=1)"


def test_order_of_refusals():
    e = q.OrchClearanceEnforcer()
    with pytest.raises(ValueError, match="^invalid UUID: "):
        e.set_clearance("nope", "cosmic")
    with pytest.raises(ValueError, match="^unknown clearance level: 'cosmic'$"):
        e.check_access(A, "cosmic")
    with pytest.raises(TypeError) as t:
        e.set_clearance(A, q.OrchClearanceLevel("secret"))
    assert t.value.__notes__ == ["while processing 'level'"]
    with pytest.raises(TypeError) as t:
        e.set_clearance(1, "cosmic")
    assert t.value.__notes__ == ["while processing 'agent_id'"]
    assert e.agent_count() == 0
