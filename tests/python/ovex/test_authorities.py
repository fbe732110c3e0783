"""OvexOrgId, OvexAgentId, OvexOrganizationalAuthority and
OvexAuthorityRegistry: construction and its refusals in order, the registry's
refusal of silent overwrites with its log events, and the registry under
several threads."""
import threading

import pytest

from quorvel import _quorvel as q
from log_support import events_of, run_logged
from thread_support import run_threads

KEY = "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a"
TARGET = "quorvel.ovex.authority_registry"


def auth(org="acme", key=KEY, caps=("llm_call", "tool_call")):
    return q.OvexOrganizationalAuthority(q.OvexOrgId(org), key, list(caps))


def test_identifiers():
    assert repr(q.OvexOrgId("acme-corp")) == "OvexOrgId('acme-corp')"
    assert repr(q.OvexAgentId("it's")) == "OvexAgentId('it's')"
    assert str(q.OvexOrgId(" ")) == " " and q.OvexOrgId("x").as_str() == "x" == q.OvexAgentId("x").as_str()
    with pytest.raises(ValueError, match="^organization ID must not be empty$"):
        q.OvexOrgId("")
    with pytest.raises(ValueError, match="^agent ID must not be empty$"):
        q.OvexAgentId("")
    with pytest.raises(TypeError):
        q.OvexOrgId(1)
    assert q.OvexOrgId("a") == q.OvexOrgId("a") and q.OvexOrgId("a") != q.OvexOrgId("A")
    assert q.OvexOrgId("a") != q.OvexAgentId("a") and not (q.OvexOrgId("a") == q.OvexAgentId("a"))
    assert q.OvexOrgId("acme") != "acme"
    with pytest.raises(TypeError):
        hash(q.OvexOrgId("a"))
    with pytest.raises(TypeError):
        q.OvexOrgId("a") < q.OvexOrgId("b")


def test_authority_fields_repr_and_equality():
    a = auth(key=KEY.upper(), caps=["tool_call", "tool_call"])
    assert (a.org_id, a.public_key_hex, a.capabilities) == ("acme", KEY.upper(), ["tool_call", "tool_call"])
    assert type(a.org_id) is str
    assert repr(auth()) == "OvexOrganizationalAuthority(org_id='acme', public_key=d75a9801...f707511a, capabilities=2)"
    assert auth(caps=[]) == auth() and auth(key="0" * 64) != auth() and auth("b") != auth()
    for caps in (None, [], ()):
        assert q.OvexOrganizationalAuthority(q.OvexOrgId("a"), KEY, caps).capabilities == []
    assert q.OvexOrganizationalAuthority(q.OvexOrgId("a"), KEY).capabilities == []
    assert auth().has_capability("llm_call") and not auth().has_capability("file_read")
    with pytest.raises(ValueError, match="^unknown capability: 'payments'$"):
        auth().has_capability("payments")
    with pytest.raises(TypeError):
        hash(auth())


@pytest.mark.parametrize("args, exc, message", [
    (("acme", KEY), TypeError, None),
    ((q.OvexOrgId("a"), 1), TypeError, None),
    ((q.OvexOrgId("a"), KEY, "llm_call"), TypeError, None),
    ((q.OvexOrgId("a"), KEY, 3), TypeError, None),
    ((q.OvexOrgId("a"), KEY[:63]), q.OvexValidationError, "public_key_hex must be 64 hex chars (32 bytes), got 63"),
    ((q.OvexOrgId("a"), "zz" + KEY[2:]), q.OvexValidationError, "public_key_hex is not valid hex"),
    # Bytes are counted: 32 two-byte characters pass the length, fail as hex.
    ((q.OvexOrgId("a"), "é" * 32), q.OvexValidationError, "public_key_hex is not valid hex"),
    ((q.OvexOrgId("a"), "é" * 64), q.OvexValidationError, "public_key_hex must be 64 hex chars (32 bytes), got 128"),
    ((q.OvexOrgId("a"), KEY, ["LLM_CALL"]), ValueError, "unknown capability: 'LLM_CALL'"),
    # The key is checked before the capabilities.
    ((q.OvexOrgId("a"), KEY[:10], ["nope"]), q.OvexValidationError, None),
])
def test_authority_refusals(args, exc, message):
    with pytest.raises(exc) as e:
        q.OvexOrganizationalAuthority(*args)
    if message is not None:
        assert str(e.value) == message


def test_from_chain():
    kp = q.OvexKeyPair.generate()
    chain = q.OvexTulmChain(kp)
    with pytest.raises(q.OvexAuthorityError, match="^chain has no genesis block — cannot derive authority$"):
        q.OvexOrganizationalAuthority.from_chain(chain)
    chain.set_genesis("acme")
    a = q.OvexOrganizationalAuthority.from_chain(chain)
    assert (a.org_id, a.public_key_hex) == ("acme", kp.public_key_hex())
    assert a.capabilities and all(isinstance(c, str) for c in a.capabilities)
    with pytest.raises(TypeError):
        q.OvexOrganizationalAuthority.from_chain(kp)
    # A failed sign_genesis consumes the chain.
    consumed = q.OvexTulmChain(kp)
    with pytest.raises(ValueError):
        consumed.sign_genesis()
    with pytest.raises(q.OvexAuthorityError, match="^chain consumed$"):
        q.OvexOrganizationalAuthority.from_chain(consumed)


def test_registry_refuses_silent_overwrites():
    reg = q.OvexAuthorityRegistry()
    assert (len(reg), reg.list_orgs(), repr(reg)) == (0, [], "OvexAuthorityRegistry(authorities=0)")
    reg.register(auth())
    with pytest.raises(q.OvexAuthorityError) as e:
        reg.register(auth(key="0" * 64))
    assert str(e.value) == ("authority for org_id 'acme' already registered; use replace(force_replace=true) to "
                            "intentionally rotate")
    assert reg.lookup("acme").public_key_hex == KEY
    force = ("replace() refused for org_id 'acme' — pass force_replace=true to acknowledge that the existing "
             "authority will be overwritten")
    cases = [
        (("acme", auth()), {}, force),
        (("acme", auth("b")), {"force_replace": False}, force),
        (("acme", auth("b")), {"force_replace": True},
         "invalid configuration: replace() refused — authority.org_id='b' does not match org_id='acme' argument"),
        (("x", auth("x")), {"force_replace": True},
         "no existing authority for org_id 'x' — use register() for fresh inserts"),
    ]
    for args, kwargs, message in cases:
        with pytest.raises(q.OvexAuthorityError) as e:
            reg.replace(*args, **kwargs)
        assert str(e.value) == message
    assert "x" not in reg and len(reg) == 1
    reg.replace("acme", auth(key="0" * 64), force_replace=True)
    assert reg.lookup("acme").public_key_hex == "0" * 64


def test_registry_reads_and_refusals():
    reg = q.OvexAuthorityRegistry()
    for org in ("b", "a", "B"):
        reg.register(auth(org))
    assert reg.list_orgs() == ["B", "a", "b"] and repr(reg) == "OvexAuthorityRegistry(authorities=3)"
    first, second = reg.lookup("a"), reg.lookup("a")
    assert first is not second and first == second and first.capabilities == second.capabilities
    assert reg.lookup("zz") is None and "a" in reg and "A" not in reg
    assert reg.unregister("a") == auth("a") and reg.unregister("a") is None and "a" not in reg
    reg.register(auth("a"))
    empty = q.OvexValidationError
    for call in (lambda: reg.lookup(""), lambda: reg.unregister(""), lambda: "" in reg,
                 lambda: reg.replace("", auth("a"), force_replace=True), lambda: reg.replace("", auth("a"))):
        with pytest.raises(empty, match="^organization ID must not be empty$"):
            call()
    for call in (lambda: 1 in reg, lambda: reg.lookup(1), lambda: reg.register("acme"),
                 lambda: reg.replace("a", auth("a"), force_replace=1)):
        with pytest.raises(TypeError):
            call()


def test_registry_logs_hijack_attempts_and_rotations():
    body = """
from quorvel import _quorvel as q
k = "ab" * 32
reg = q.OvexAuthorityRegistry()
reg.register(q.OvexOrganizationalAuthority(q.OvexOrgId("acme"), k))
try:
    reg.register(q.OvexOrganizationalAuthority(q.OvexOrgId("acme"), k))
except q.OvexAuthorityError:
    pass
reg.replace("acme", q.OvexOrganizationalAuthority(q.OvexOrgId("acme"), k), force_replace=True)
"""
    _, lines = run_logged(body, level="info")
    assert events_of(lines, TARGET) == [
        f"WARN {TARGET}: register() refused — entry already exists; use replace(force_replace=true) for "
        "intentional rotation event=register.hijack_attempt org_id=acme",
        f"INFO {TARGET}: authority replaced via force_replace=true event=replace.ok org_id=acme",
    ]


def test_registry_from_eight_threads():
    reg = q.OvexAuthorityRegistry()
    keys = ["%02x" % t * 32 for t in range(8)]
    wins = [0] * 8
    torn = []

    def worker(t):
        for i in range(1000):
            org = f"org-{i % 40}"
            step = (i + t) % 3
            if step == 0:
                try:
                    reg.register(auth(org, keys[t]))
                    wins[t] += 1
                except q.OvexAuthorityError:
                    pass
            elif step == 1:
                found = reg.lookup(org)
                if found is not None and (found.org_id != org or found.public_key_hex not in keys
                                          or found.capabilities != ["llm_call", "tool_call"]):
                    torn.append(found)
            else:
                try:
                    reg.replace(org, auth(org, keys[t]), force_replace=True)
                except q.OvexAuthorityError:
                    pass

    run_threads(worker, 8)
    assert sum(wins) == 40 and torn == [] and len(reg) == 40
