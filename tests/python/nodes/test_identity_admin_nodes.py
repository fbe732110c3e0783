"""One-time codes beside pyotp, sessions over repeated runs of one built
workflow, password rules, user records and security events, from Python."""
import random
import re
import uuid

import pyotp
import pytest

from node_support import build, run
from quorvel import _quorvel as q

RFC_SECRET = "GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ"


def fails(type_name, inputs, config=None):
    with pytest.raises(RuntimeError) as info:
        run(type_name, config, inputs)
    prefix = "workflow execution failed: node 'n' failed -> "
    assert str(info.value).startswith(prefix), str(info.value)
    return str(info.value)[len(prefix):]


def one_workflow(type_name, config=None):
    registry, workflow = build(type_name, config)
    runtime = q.Runtime(registry)
    return lambda inputs: runtime.execute(workflow, inputs)["results"]["n"]


# --- MFANode -------------------------------------------------------------------

def test_hotp_matches_the_reference_values_and_pyotp():
    expected = ["755224", "287082", "359152", "969429", "338314", "254676", "287922", "162583", "399871", "520489"]
    mfa = one_workflow("MFANode")
    for counter, code in enumerate(expected):
        assert mfa({"mode": "hotp_validate", "secret": RFC_SECRET, "code": code, "counter": counter}) == {
            "valid": True, "next_counter": counter + 1}
    assert mfa({"mode": "hotp_validate", "secret": RFC_SECRET, "code": "000000", "counter": 4}) == {
        "valid": False, "next_counter": 5}
    rng = random.Random(7)
    for _ in range(20):
        secret = pyotp.random_base32()
        counter = rng.randrange(0, 2**40)
        digits = rng.choice([6, 7, 8])
        code = pyotp.HOTP(secret, digits=digits).at(counter)
        spaced = "-".join(secret[i:i + 4] for i in range(0, len(secret), 4)).lower()
        out = mfa({"mode": "hotp_validate", "secret": spaced, "code": code, "counter": counter, "digits": digits})
        assert out["valid"] is True, (secret, counter, digits)


def test_totp_agrees_with_pyotp_both_ways():
    mfa = one_workflow("MFANode")
    for _ in range(10):
        secret = pyotp.random_base32()
        totp = pyotp.TOTP(secret)
        out = mfa({"mode": "totp_generate", "secret": secret})
        assert 1 <= out["time_remaining"] <= 30
        # A step boundary may fall between the two clocks' readings.
        assert totp.verify(out["code"], valid_window=1)
        assert mfa({"secret": secret, "code": totp.now()})["valid"] is True


def test_secret_and_range_refusals_name_the_input():
    assert fails("MFANode", {"mode": "totp_generate", "secret": RFC_SECRET + "="}) == (
        "invalid input 'secret': expected valid base32 characters, got invalid character '='")
    for extra, name in [({"period": 0}, "period"), ({"window": -1}, "window"), ({"window": 10**9}, "window"),
                        ({"digits": 10}, "digits")]:
        message = fails("MFANode", dict({"secret": RFC_SECRET, "code": "123456"}, **extra))
        assert message.startswith(f"invalid input '{name}'"), message


def test_backup_codes_round_trip():
    mfa = one_workflow("MFANode")
    out = mfa({"mode": "backup_generate"})
    assert len(out["backup_codes"]) == 10 and len(out["backup_hashes"]) == 10
    assert all(re.fullmatch(r"[1-9][0-9]{7}", c) for c in out["backup_codes"])
    code = out["backup_codes"][5]
    assert mfa({"mode": "backup_validate", "code": code, "backup_hashes": out["backup_hashes"]}) == {"valid": True}
    upper = [h.upper() for h in out["backup_hashes"]]
    assert mfa({"mode": "backup_validate", "code": code, "backup_hashes": upper}) == {"valid": False}


# --- SessionManagerNode --------------------------------------------------------

def test_sessions_live_with_the_built_workflow():
    sessions = one_workflow("SessionManagerNode")
    created = sessions({"mode": "create", "user_id": "u-1", "metadata": {"role": "admin"}, "ttl_seconds": 600})
    assert re.fullmatch(r"[A-Za-z0-9_-]{43}", created["token"])
    assert uuid.UUID(created["session_id"]).version == 4
    assert str(uuid.UUID(created["session_id"])) == created["session_id"]
    check = {"mode": "validate", "session_id": created["session_id"], "token": created["token"]}
    assert sessions(check) == {"valid": True, "user_id": "u-1", "metadata": {"role": "admin"},
                               "expires_at": created["expires_at"]}
    off = created["token"][:-1] + ("A" if created["token"][-1] != "A" else "B")
    assert sessions(dict(check, token=off)) == {"valid": False}
    # Another built workflow has its own store.
    assert one_workflow("SessionManagerNode")(check) == {"valid": False}

    dead = sessions({"mode": "create", "user_id": "u-2", "ttl_seconds": 0})
    assert sessions({"mode": "validate", "session_id": dead["session_id"], "token": dead["token"]}) == {"valid": False}
    assert sessions({"mode": "refresh", "session_id": dead["session_id"]}) == {"valid": False}
    assert sessions({"mode": "revoke", "session_id": dead["session_id"]}) == {"revoked": True}
    assert sessions({"mode": "revoke", "session_id": dead["session_id"]}) == {"revoked": False}
    assert sessions(check)["valid"] is True


# --- CredentialValidatorNode ---------------------------------------------------

@pytest.mark.parametrize("password, score, strength, issues", [
    ("", 0, "weak", 5),
    ("Aa1!bcdefg", 77, "very_strong", 0),
    ("Aa1!bcdef", 72, "strong", 0),
    ("Aa1!", 34, "fair", 1),
    ("Aa1!bcdefghijklmnopq", 100, "very_strong", 0),
    ("correct horse battery staple", 55, "strong", 2),
])
def test_password_scores(password, score, strength, issues):
    out = run("CredentialValidatorNode", inputs={"password": password})
    assert (out["score"], out["strength"], len(out["issues"]), out["valid"]) == (score, strength, issues, issues == 0)


def test_password_messages():
    assert run("CredentialValidatorNode", inputs={"password": ""})["issues"][0] == (
        "password must be at least 8 characters (got 0)")
    assert "password is too common" in run("CredentialValidatorNode", inputs={"password": "Password"})["issues"]


# --- UserManagementNode and SecurityEventNode ----------------------------------

def test_user_records():
    user = run("UserManagementNode", inputs={"operation": "create", "user_data": {"id": 7, "name": "a"}})["user"]
    assert uuid.UUID(user["id"]).version == 4
    assert user["name"] == "a"
    assert user["created_at"] == user["updated_at"] and user["created_at"].endswith("+00:00")
    updated = run("UserManagementNode", inputs={"operation": "update", "user_id": "u9",
                                                "user_data": {"id": "x", "updated_at": "old"}})["user"]
    assert updated["id"] == "u9" and updated["updated_at"] != "old"
    assert run("UserManagementNode", inputs={"operation": "list", "page": -2})["page"] == -2
    assert fails("UserManagementNode", {"operation": "READ"}) == (
        "invalid input 'operation': expected one of: create, read, update, delete, list, search, got READ")


def test_security_events():
    out = run("SecurityEventNode", inputs={"event_type": "login_failure", "severity": "Fatal"})
    assert out["propagated"] is True and out["alert_triggered"] is True
    assert run("SecurityEventNode", inputs={"event_type": "logout", "severity": "warning"})["alert_triggered"] is False
    assert fails("SecurityEventNode", {"event_type": "logout", "severity": " info"}) == (
        "invalid input 'severity': expected one of: info, warning, error, critical, got  info")
    with pytest.raises(RuntimeError) as info:
        build("SecurityEventNode", {"alert_threshold": "high"})
    assert str(info.value.__cause__) == (
        "invalid input 'severity': expected one of: info, warning, error, critical, got high")
