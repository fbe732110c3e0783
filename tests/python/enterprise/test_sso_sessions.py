"""SSOProvider sessions: the session dict both ways, the callbacks, the
awaitables against a loopback fake IdP, logout and refresh."""
import asyncio
import datetime
import gc
import json
import re
import threading
import time
from urllib.parse import parse_qs, urlsplit

import pytest

from net_kit import FakeHttpServer, Reply
from quorvel import _quorvel
from sso_idp import CLIENT_SECRET, config, discovery, id_token, ready_provider, token_response
from thread_support import steady_thread_count, thread_count


def session_dict(**changes):
    s = {"user": {"user_id": "u1", "email": "u1@example.test", "name": None, "roles": ["r"], "provider": "ab",
                  "attributes": {"k": "v"}},
         "token": "at-1", "expires_at": "2999-01-02T03:04:05Z", "idp_session_id": None, "refresh_token": "rt-1",
         "tokens": {"id_token": "idt-1", "access_token": "at-1"}}
    s.update(changes)
    return s


def user_with(**changes):
    u = dict(session_dict()["user"])
    u.update(changes)
    return u


def native_threads():
    """Threads Python did not start: the fake's connection threads and the
    executor's come and go on their own."""
    return thread_count() - threading.active_count()


@pytest.fixture
def idp():
    with FakeHttpServer() as server:
        yield server


# ---------------------------------------------------------------------------
# The session dict


def test_session_round_trip_and_expiry_forms():
    p = ready_provider()
    tr = token_response()
    tr.pop("expires_in")
    written = p.handle_callback(json.dumps(tr))
    assert list(written) == ["user", "token", "expires_at", "idp_session_id", "refresh_token", "tokens"]
    assert list(written["user"]) == ["user_id", "email", "name", "roles", "provider", "attributes"]
    assert written["tokens"] == {"id_token": tr["id_token"], "access_token": "at-1"}
    assert re.fullmatch(r"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\+00:00", written["expires_at"])
    # Reading back and writing again through a refresh that never refreshes
    # is not possible; validate/logout read it, and the fractions survive.
    cases = [("2025-01-02T03:04:05Z", "2025-01-02T03:04:05+00:00"),
             ("2025-01-02 03:04:05Z", "2025-01-02T03:04:05+00:00"),
             ("2025-01-02t05:04:05+02:00", "2025-01-02T03:04:05+00:00"),
             ("2025-01-02T03:04:05.5Z", "2025-01-02T03:04:05.500+00:00"),
             ("2025-01-02T03:04:05.000001Z", "2025-01-02T03:04:05.000001+00:00"),
             ("2025-01-02T03:04:05.000000001Z", "2025-01-02T03:04:05.000000001+00:00")]
    for given, shown in cases:
        assert _quorvel._sso_session_round_trip(session_dict(expires_at=given))["expires_at"] == shown


def test_session_round_trip_keeps_absent_values():
    back = _quorvel._sso_session_round_trip(session_dict(refresh_token=None, tokens=[1], idp_session_id=None))
    assert back["refresh_token"] is None and back["tokens"] == {"id_token": None, "access_token": "at-1"}
    full = session_dict(idp_session_id="n1", tokens={"id_token": "x", "access_token": "other"})
    back = _quorvel._sso_session_round_trip(full)
    assert back == dict(full, expires_at="2999-01-02T03:04:05+00:00", tokens={"id_token": "x", "access_token": "at-1"})
    assert _quorvel._sso_session_round_trip(back) == back
    ignored = _quorvel._sso_session_round_trip(session_dict(user=user_with(attributes="x", name=None)))
    assert ignored["user"]["attributes"] == {} and ignored["user"]["name"] is None


@pytest.mark.parametrize("session, exc, message", [
    ([], TypeError, "session must be a dict"),
    ({"user": 1}, KeyError, "session missing 'token'"),
    ({"token": "t"}, KeyError, "session missing 'expires_at'"),
    (session_dict(expires_at="2025-01-02"), ValueError, "invalid expires_at datetime: "),
    (session_dict(expires_at=None), TypeError, "'None' is not an instance of 'str'"),
    (session_dict(refresh_token=1), TypeError, None),
    (session_dict(tokens={"id_token": 1}), TypeError, None),
    (session_dict(user=None), TypeError, "session.user must be a dict"),
    ({k: v for k, v in session_dict().items() if k != "user"}, KeyError, "session missing 'user'"),
    (session_dict(user={"email": "e", "provider": "p"}), KeyError, "user missing 'user_id'"),
    (session_dict(user={"user_id": "u", "provider": "p"}), KeyError, "user missing 'email'"),
    (session_dict(user={"user_id": "u", "email": "e"}), KeyError, "user missing 'provider'"),
    (session_dict(user=user_with(roles=None)), TypeError, None),
    (session_dict(user=user_with(roles="admin")), TypeError, None),
    (session_dict(user=user_with(attributes={"k": 1})), TypeError, None),
])
def test_session_dict_refusals(session, exc, message):
    p = ready_provider()
    for method in (p.validate_session, p.logout_url, p.refresh_session, p.refresh_session_async):
        with pytest.raises(exc) as info:
            method(session)
        if message is not None:
            assert str(info.value.args[0]).startswith(message)


def test_validate_session():
    p = ready_provider()
    now = datetime.datetime.now(datetime.timezone.utc)
    past = (now - datetime.timedelta(seconds=1)).isoformat()
    future = (now + datetime.timedelta(hours=1)).isoformat()
    assert p.validate_session(session_dict(expires_at=future)) is True
    assert p.validate_session(session_dict(expires_at=past)) is False
    assert p.validate_session(session_dict(expires_at=future, token="")) is False
    assert p.validate_session(session_dict(expires_at=future, user=user_with(user_id=""))) is False


# ---------------------------------------------------------------------------
# Logout and refresh


def test_logout_url_sends_only_the_id_token():
    p = ready_provider(end_session="https://idp.test/logout")
    url = p.logout_url(session_dict())
    q = parse_qs(urlsplit(url).query)
    assert url.startswith("https://idp.test/logout?id_token_hint=idt-1&post_logout_redirect_uri=")
    assert q["post_logout_redirect_uri"] == ["https://app.test/cb"]
    bare = p.logout_url(session_dict(tokens=None))
    assert bare == "https://idp.test/logout?post_logout_redirect_uri=https%3A%2F%2Fapp.test%2Fcb"
    assert "at-1" not in url + bare and "rt-1" not in url + bare
    assert ready_provider().logout_url(session_dict()) is None
    assert _quorvel.SSOProvider(config()).logout_url(session_dict()) is None


def test_refresh_session_never_refreshes():
    p = ready_provider()
    with pytest.raises(RuntimeError) as info:
        p.refresh_session(session_dict(refresh_token=None))
    assert str(info.value) == ("session refresh failed: SSO session error: cannot refresh OIDC session without a "
                               "refresh token")
    with pytest.raises(RuntimeError, match="^session refresh failed: SSO session error: synchronous refresh_session"):
        p.refresh_session(session_dict())


def test_refresh_session_async_at_the_token_endpoint(idp):
    idp.script([Reply(200, {"access_token": "at-2", "token_type": "Bearer", "expires_in": 60})])
    p = ready_provider(token_endpoint=idp.url("/token"))
    renewed = asyncio.run(p.refresh_session_async(session_dict()))
    assert renewed["token"] == "at-2" and renewed["refresh_token"] == "rt-1"
    assert renewed["tokens"]["access_token"] == "at-2"
    form = parse_qs(idp.requests[0].body.decode())
    assert form["grant_type"] == ["refresh_token"] and form["refresh_token"] == ["rt-1"]
    with pytest.raises(RuntimeError, match="^SSO async session refresh failed: SSO session error: cannot refresh"):
        asyncio.run(p.refresh_session_async(session_dict(refresh_token=None)))


# ---------------------------------------------------------------------------
# Callbacks


def test_sync_callbacks():
    p = ready_provider()
    tr = token_response(nonce="n1")
    tr.pop("expires_in")
    plain = p.handle_callback(json.dumps(tr))
    checked = p.handle_callback_with_state(json.dumps(dict(tr, state="st")), "st", "n1")
    assert plain == checked and plain["user"]["user_id"] == "u1" and plain["token"] == "at-1"
    with pytest.raises(RuntimeError) as info:
        p.handle_callback_with_state(json.dumps(dict(tr, state="st")), "")
    assert str(info.value) == ("SSO callback failed: SSO authentication failed: expected state is empty; cannot "
                               "validate CSRF state")
    with pytest.raises(RuntimeError, match="OIDC state mismatch"):
        p.handle_callback_with_state(json.dumps(dict(tr, state="st")), "other")
    with pytest.raises(RuntimeError, match="^SSO callback failed: .*received an authorization code"):
        p.handle_callback(json.dumps({"code": "c0de", "state": "st"}))
    with pytest.raises(RuntimeError, match="nonce"):
        p.handle_callback_with_state(json.dumps(dict(tr, state="st")), "st", "wrong-nonce")


def test_async_callback_in_flight_guard():
    p = ready_provider()
    cb = json.dumps({"code": "c0de", "state": "right"})
    coro = p.handle_callback_async(cb, "wrong")
    assert asyncio.iscoroutine(coro) and not asyncio.iscoroutinefunction(p.handle_callback_async)
    message = ("cannot mutate SSOProvider configuration while an async callback is in flight; configure "
               "discovery/JWKS before calling handle_callback_async")
    with pytest.raises(RuntimeError, match=re.escape(message)):
        p.set_oidc_discovery(discovery())
    with pytest.raises(RuntimeError, match=re.escape(message)):
        p.set_oidc_jwks('{"keys": []}')

    async def await_it():
        return await coro

    with pytest.raises(RuntimeError, match="^SSO async callback failed: SSO authentication failed: OIDC state "
                                           "mismatch"):
        asyncio.run(await_it())
    del coro
    gc.collect()
    p.set_oidc_discovery(discovery())


def test_async_code_exchanges_each_seen_once(idp):
    tr = token_response()
    idp.script([Reply(200, tr)])
    p = ready_provider(token_endpoint=idp.url("/token"))
    logins = [p.login_url_with_pkce() for _ in range(32)]

    async def main():
        return await asyncio.gather(*[
            p.handle_callback_async(json.dumps({"code": f"code-{i}", "state": state}), state, None, verifier)
            for i, (_, state, verifier) in enumerate(logins)])

    sessions = asyncio.run(main())
    assert len(sessions) == 32 and all(s["token"] == "at-1" and s["user"]["user_id"] == "u1" for s in sessions)
    forms = [parse_qs(r.body.decode()) for r in idp.requests]
    assert sorted(f["code"][0] for f in forms) == sorted(f"code-{i}" for i in range(32))
    assert sorted(f["code_verifier"][0] for f in forms) == sorted(v for _, _, v in logins)
    assert all(f["grant_type"] == ["authorization_code"] and f["client_secret"] == [CLIENT_SECRET] for f in forms)


def test_provider_dropped_while_its_work_runs_lives_on(idp):
    idp.script([Reply(200, token_response(), delay=0.3)])
    p = ready_provider(token_endpoint=idp.url("/token"))

    async def main():
        coro = p.handle_callback_async(json.dumps({"code": "k", "state": "s"}), "s")
        task = asyncio.ensure_future(coro)
        await asyncio.sleep(0.05)
        return task

    async def run():
        nonlocal p
        task = await main()
        p = None
        gc.collect()
        return await task

    assert asyncio.run(run())["token"] == "at-1"


def test_providers_made_and_dropped_leave_no_threads(idp):
    idp.script([Reply(200, token_response(), delay=0.05)])
    endpoint = idp.url("/token")
    asyncio.run(ready_provider(token_endpoint=endpoint).handle_callback_async(
        json.dumps({"code": "warm", "state": "s"}), "s"))
    steady_thread_count()  # an earlier test's thread still leaving would read as one gone
    before = native_threads()

    async def main():
        pending = []
        for i in range(1000):
            p = ready_provider(token_endpoint=endpoint)
            if i % 50 == 0:
                pending.append(asyncio.ensure_future(
                    p.handle_callback_async(json.dumps({"code": f"c{i}", "state": "s"}), "s")))
        return await asyncio.gather(*pending)

    assert len(asyncio.run(main())) == 20
    gc.collect()
    deadline = time.monotonic() + 10
    while native_threads() != before and time.monotonic() < deadline:
        time.sleep(0.05)
    assert native_threads() == before


def test_token_endpoint_over_plain_http_only_for_loopback():
    p = ready_provider(token_endpoint="http://idp.test/token")
    with pytest.raises(RuntimeError, match="token endpoint must use https to carry client_secret"):
        asyncio.run(p.handle_callback_async(json.dumps({"code": "k", "state": "s"}), "s"))


LOGGED_FLOWS = r"""
import asyncio, json, os, sys
sys.path.insert(0, os.environ["SSO_KIT"])
from net_kit import FakeHttpServer, Reply
from sso_idp import ready_provider, token_response
with FakeHttpServer() as idp:
    tr = token_response(access_token="at-secret-77", refresh_token="rt-secret-77")
    idp.script([Reply(200, tr)])
    p = ready_provider(token_endpoint=idp.url("/token"), end_session="https://idp.test/logout")
    url, state, verifier = p.login_url_with_pkce()
    s = asyncio.run(p.handle_callback_async(json.dumps({"code": "code-secret-77", "state": state}), state, None,
                                            verifier))
    asyncio.run(p.refresh_session_async(s))
    p.logout_url(s)
    p.handle_callback(json.dumps(tr))
    idp.script([Reply(400, {"error": "invalid_grant"})])
    try:
        asyncio.run(p.handle_callback_async(json.dumps({"code": "code-secret-78", "state": "x"}), "x"))
    except RuntimeError as e:
        print("ERR", e)
    print(json.dumps({"verifier": verifier, "id_token": tr["id_token"], "nonce_state": state}))
"""


def test_log_lines_hold_no_secret():
    import os

    from log_support import run_logged

    out, lines = run_logged(LOGGED_FLOWS, "trace", {"SSO_KIT": os.path.dirname(os.path.abspath(__file__))})
    values = json.loads(out.splitlines()[-1])
    assert "ERR SSO async callback failed" in out and "code-secret-78" not in out
    text = "\n".join(lines)
    assert lines, "the flows logged nothing"
    for secret in [CLIENT_SECRET, "at-secret-77", "rt-secret-77", "code-secret-77", "code-secret-78",
                   values["verifier"], values["id_token"], values["id_token"].split(".")[2]]:
        assert secret not in text


def test_the_loop_runs_while_an_exchange_waits(idp):
    idp.script([Reply(200, token_response(), delay=0.5)])
    p = ready_provider(token_endpoint=idp.url("/token"))

    async def main():
        ticks = 0
        task = asyncio.ensure_future(p.handle_callback_async(json.dumps({"code": "k", "state": "s"}), "s"))
        while not task.done():
            await asyncio.sleep(0.01)
            ticks += 1
        return ticks, task.result()

    ticks, session = asyncio.run(main())
    assert session["token"] == "at-1" and ticks >= 10
