"""McpAuthenticator: construction, the bearer rules, API keys before the
JWT method, disable for good, and the empty JWT secret accepting nothing;
tokens signed by PyJWT."""
import threading

import jwt as pyjwt
import numpy as np
import pytest

from jwt_kit import SECRET
from quorvel import _quorvel as q

FAILED = "Authentication failed"
PASS = {"authenticated": True, "identity": None, "method": None}


# A fixed expiry, not one counted from now: the tokens are parameters, and
# every pytest worker must collect the same test ids.
FAR_FUTURE = 4_102_444_800  # 2100-01-01


def token(secret=SECRET, **claims):
    claims.setdefault("exp", FAR_FUTURE)
    return pyjwt.encode(claims, secret, algorithm="HS256")


def test_a_default_authenticator_passes_everything():
    auth = q.McpAuthenticator()
    assert auth.is_enabled() is False and repr(auth) == "McpAuthenticator(enabled=false)"
    for header in [None, "", "Bearer x", "garbage"]:
        assert auth.authenticate(header) == PASS
    assert auth.authenticate() == PASS
    assert list(auth.authenticate()) == ["authenticated", "identity", "method"]


KEYED = dict(enabled=True, api_keys=["k"])
BOTH = dict(enabled=True, api_keys=[], jwt_secret=SECRET, jwt_issuer="iss", jwt_audience="aud")


@pytest.mark.parametrize("settings, header, outcome", [
    (KEYED, "Bearer k", {"authenticated": True, "identity": None, "method": "api_key"}),
    (KEYED, "  Bearer k  ", {"authenticated": True, "identity": None, "method": "api_key"}),
    (KEYED, "bearer k", {"authenticated": True, "identity": None, "method": "api_key"}),
    (KEYED, "BEARER k", None),
    (KEYED, None, None),
    (KEYED, "Bearer ", None),
    (KEYED, "Bearer    ", None),
    (KEYED, "Bearer other", None),
    (KEYED, "k", None),
    (dict(enabled=True), "Bearer k", None),
    (dict(enabled=True), None, None),
    (BOTH, "Bearer " + token(sub="alice", iss="iss", aud="aud"),
     {"authenticated": True, "identity": "alice", "method": "jwt"}),
    (BOTH, "Bearer " + token(iss="iss", aud="aud"), {"authenticated": True, "identity": "anonymous", "method": "jwt"}),
    (BOTH, "Bearer " + token(sub="a", iss="other", aud="aud"), None),
    (BOTH, "Bearer " + token(sub="a", iss="iss", aud="other"), None),
    (BOTH, "Bearer " + token(sub="a", iss="iss", aud="aud", tenant_id=5), None),
    (BOTH, "Bearer " + token(secret="x" * 32, sub="a", iss="iss", aud="aud"), None),
    # The issuer alone configures nothing.
    (dict(enabled=True, jwt_issuer="iss"), "Bearer " + token(iss="iss"), None),
    # An empty secret would accept a token anyone can sign.
    (dict(enabled=True, jwt_secret=""), "Bearer " + token(secret="", sub="a"), None),
    (dict(enabled=np.bool_(True), api_keys=("k", "k2"), jwt_secret=SECRET), "Bearer k2",
     {"authenticated": True, "identity": None, "method": "api_key"}),
])
def test_authenticate(settings, header, outcome):
    auth = q.McpAuthenticator(**settings)
    assert auth.is_enabled() is True and repr(auth) == "McpAuthenticator(enabled=true)"
    if outcome is None:
        with pytest.raises(ValueError) as caught:
            auth.authenticate(header)
        assert str(caught.value) == FAILED
    else:
        assert auth.authenticate(header) == outcome


def test_disable_is_for_good():
    auth = q.McpAuthenticator(enabled=True, api_keys=["k"])
    with pytest.raises(ValueError):
        auth.authenticate("Bearer nope")
    assert auth.disable() is None
    assert auth.is_enabled() is False and repr(auth) == "McpAuthenticator(enabled=false)"
    assert auth.authenticate("Bearer nope") == PASS and auth.authenticate("Bearer k") == PASS
    assert not hasattr(auth, "enable")


@pytest.mark.parametrize("kwargs, name", [
    (dict(api_keys="k"), "api_keys"),
    (dict(api_keys=["k", 1]), "api_keys"),
    (dict(enabled=1), "enabled"),
    (dict(jwt_secret=b"s"), "jwt_secret"),
    (dict(jwt_issuer=1), "jwt_issuer"),
    (dict(jwt_audience=[]), "jwt_audience"),
])
def test_wrong_types_name_the_argument(kwargs, name):
    with pytest.raises(TypeError) as caught:
        q.McpAuthenticator(**kwargs)
    assert f"while processing '{name}'" in caught.value.__notes__
    with pytest.raises(TypeError):
        q.McpAuthenticator().authenticate(5)


def test_secrets_never_show():
    auth = q.McpAuthenticator(enabled=True, api_keys=["key-material"], jwt_secret=SECRET)
    shown = repr(auth) + str(dir(auth))
    assert "key-material" not in shown and SECRET not in shown


def test_many_threads_share_one_authenticator():
    auth = q.McpAuthenticator(enabled=True, api_keys=["k"], jwt_secret=SECRET)
    good = "Bearer " + token(sub="t")
    errors = []

    def run():
        for i in range(200):
            try:
                assert auth.authenticate("Bearer k")["method"] == "api_key"
                assert auth.authenticate(good)["identity"] == "t"
                with pytest.raises(ValueError):
                    auth.authenticate("Bearer bad%d" % i)
            except AssertionError as e:
                errors.append(e)

    threads = [threading.Thread(target=run) for _ in range(8)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert errors == []
