"""OAuth2Client, OAuth2AuthRequest and OAuth2TokenResponse: the endpoint
rule at construction and revocation, the authorization request (PKCE pair,
state, query), the token, refresh and revocation forms against the test
kit's fake authorization server on the loopback, the reply rules, the
cache's expiry margin, the error classes and the redacting reprs."""
import base64
import hashlib
import os
import textwrap
import threading
import time
import urllib.parse

import pytest

from log_support import events_of, run_logged
from net_kit import FakeHttpServer, Reply
from quorvel import _quorvel as q

INSECURE = "insecure endpoint scheme: HTTPS required (set allow_insecure_localhost=true for tests)"
B64URL = set("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_")


@pytest.fixture
def fake():
    with FakeHttpServer() as server:
        yield server


def client(fake, **kw):
    kw.setdefault("allow_insecure_localhost", True)
    kw.setdefault("redirect_uri", "https://app.test/cb")
    return q.OAuth2Client("app 1", fake.url("/token"), **kw)


def form(request):
    return urllib.parse.parse_qsl(request.body.decode(), keep_blank_values=True)


def token_reply(**fields):
    body = {"access_token": "at-1"}
    body.update(fields)
    return Reply(200, body)


# ---------------------------------------------------------------------------
# Construction

@pytest.mark.parametrize("endpoint, allow, error", [
    ("https://as.test/token", False, None),
    ("https://10.0.0.1:8443/t", False, None),
    ("http://localhost:8080/token", True, None),
    ("http://127.0.0.1:9/t", True, None),
    ("http://[::1]:9/t", True, None),
    ("http://LOCALHOST/t", True, None),
    ("http://localhost:8080/token", False, INSECURE),
    ("http://as.test/token", False, INSECURE),
    ("http://as.test/token", True, INSECURE),
    ("http://10.0.0.1/t", True, INSECURE),
    ("ftp://localhost/t", True, INSECURE),
    ("not a url", False, "invalid endpoint: parse error: "),
    ("/token", True, "invalid endpoint: parse error: "),
])
def test_the_endpoint_rule_at_construction(endpoint, allow, error):
    if error is None:
        c = q.OAuth2Client("c", endpoint, allow_insecure_localhost=allow)
        assert c.token_endpoint == endpoint and c.client_id == "c"
        return
    with pytest.raises(ValueError) as e:
        q.OAuth2Client("c", endpoint, allow_insecure_localhost=allow)
    assert str(e.value).startswith(error) and (error != INSECURE or str(e.value) == INSECURE)
    # The authorization endpoint is judged alike.
    with pytest.raises(ValueError) as e:
        q.OAuth2Client("c", "https://as.test/token", authorization_endpoint=endpoint, allow_insecure_localhost=allow)
    assert str(e.value).startswith(error)


def test_redirect_uri_and_scopes_are_taken_unchecked():
    c = q.OAuth2Client("c", "https://as.test/t", authorization_endpoint="https://as.test/a",
                       redirect_uri="not even a url", scopes=("a", "b"))
    assert "redirect_uri=not+even+a+url" in c.build_authorization_request().authorization_url


@pytest.mark.parametrize("kw", [
    {"client_id": 5, "token_endpoint": "https://as.test/t"},
    {"client_id": "c", "token_endpoint": None},
    {"client_id": "c", "token_endpoint": "https://as.test/t", "scopes": "read"},
    {"client_id": "c", "token_endpoint": "https://as.test/t", "scopes": ["read", 1]},
    {"client_id": "c", "token_endpoint": "https://as.test/t", "client_secret": b"s"},
    {"client_id": "c", "token_endpoint": "https://as.test/t", "allow_insecure_localhost": 1},
])
def test_argument_types_are_refused_first(kw):
    with pytest.raises(TypeError):
        q.OAuth2Client(**kw)


def test_optional_arguments_are_keyword_only():
    with pytest.raises(TypeError):
        q.OAuth2Client("c", "https://as.test/t", "https://as.test/a")


def test_insecure_localhost_mode_warns_once_it_is_accepted():
    out, lines = run_logged(textwrap.dedent("""
        from quorvel import _quorvel as q
        q.OAuth2Client("app", "http://localhost:8080/token", allow_insecure_localhost=True, client_secret="s3cr3t")
        q.OAuth2Client("app2", "https://as.test/token")
        try:
            q.OAuth2Client("app3", "http://as.test/token", allow_insecure_localhost=True)
        except ValueError as e:
            print(e)
    """), level="warn")
    assert out.strip() == INSECURE
    warned = events_of(lines, "quorvel_mcp::auth::oauth2")
    assert len(warned) == 1
    assert "OAuth2Client: insecure-localhost mode \u2014 http://localhost permitted (test-only)" in warned[0]
    assert "client_id=app" in warned[0]
    assert not any("s3cr3t" in line for line in lines)


def test_the_runtime_threads_carry_the_oauth2_name():
    q.OAuth2Client("c", "https://as.test/t")
    names = set()
    for tid in os.listdir("/proc/self/task"):
        try:
            with open(f"/proc/self/task/{tid}/comm") as f:
                names.add(f.read().strip())
        except OSError:
            pass
    # Linux keeps 15 bytes of a thread's name.
    assert "quorvel-mcp-oauth2"[:15] in names


def test_reprs_escape_and_never_show_the_secret():
    c = q.OAuth2Client('a"b\\c\n', "https://as.test/t", client_secret="hunter2")
    assert repr(c) == 'OAuth2Client(client_id="a\\"b\\\\c\\n", token_endpoint="https://as.test/t")'


def test_the_records_have_no_constructor():
    for cls in (q.OAuth2TokenResponse, q.OAuth2AuthRequest):
        with pytest.raises(TypeError):
            cls()


# ---------------------------------------------------------------------------
# The authorization request

def auth_client(**kw):
    kw.setdefault("authorization_endpoint", "https://as.test/authorize")
    kw.setdefault("redirect_uri", "https://app.test/cb")
    return q.OAuth2Client("app 1", "https://as.test/token", **kw)


def test_missing_fields_of_the_authorization_request():
    with pytest.raises(ValueError) as e:
        q.OAuth2Client("c", "https://as.test/t", redirect_uri="https://app.test/cb").build_authorization_request()
    assert str(e.value) == "missing required field: authorization_endpoint"
    with pytest.raises(ValueError) as e:
        q.OAuth2Client("c", "https://as.test/t", authorization_endpoint="https://as.test/a").build_authorization_request()
    assert str(e.value) == "missing required field: redirect_uri"


def test_the_pkce_pair_and_state():
    c = auth_client()
    first, second = c.build_authorization_request(), c.build_authorization_request()
    for req in (first, second):
        assert len(req.verifier) == 43 and set(req.verifier) <= B64URL
        assert len(req.state) == 43 and set(req.state) <= B64URL
        query = urllib.parse.parse_qsl(urllib.parse.urlsplit(req.authorization_url).query)
        challenge = base64.urlsafe_b64encode(hashlib.sha256(req.verifier.encode()).digest()).rstrip(b"=").decode()
        assert query == [("response_type", "code"), ("client_id", "app 1"), ("redirect_uri", "https://app.test/cb"),
                         ("state", req.state), ("code_challenge", challenge), ("code_challenge_method", "S256")]
        assert req.authorization_url.startswith("https://as.test/authorize?response_type=code&client_id=app+1&")
    assert len({first.verifier, second.verifier, first.state, second.state}) == 4


@pytest.mark.parametrize("endpoint, scopes, tail", [
    ("https://as.test/authorize", None, "&code_challenge_method=S256"),
    ("https://as.test/authorize", [], "&code_challenge_method=S256"),
    ("https://as.test/authorize", ["read", "write"], "&code_challenge_method=S256&scope=read+write"),
    ("https://as.test/authorize?tenant=t1", ["a b"], "&code_challenge_method=S256&scope=a+b"),
])
def test_scopes_and_an_existing_query(endpoint, scopes, tail):
    url = auth_client(authorization_endpoint=endpoint, scopes=scopes).build_authorization_request().authorization_url
    assert url.endswith(tail)
    if "?tenant=t1" in endpoint:
        assert url.startswith("https://as.test/authorize?tenant=t1&response_type=code&")


def test_the_authorization_request_repr_redacts_the_verifier():
    req = auth_client().build_authorization_request()
    assert repr(req) == (f'OAuth2AuthRequest(authorization_url="{req.authorization_url}", verifier=\'<redacted>\', '
                         f'state="{req.state}")')
    assert req.verifier not in repr(req)


def test_verify_state():
    c = auth_client()
    assert c.verify_state("abc", "abc") is None
    assert c.verify_state("", "") is None
    for expected, actual in [("abc", "abd"), ("abc", "ab"), ("", "a"), ("abc", "ABC")]:
        with pytest.raises(ValueError) as e:
            c.verify_state(expected, actual)
        assert str(e.value) == "state parameter mismatch \u2014 possible CSRF / replay"
    with pytest.raises(TypeError):
        c.verify_state("a", None)


# ---------------------------------------------------------------------------
# Token exchanges

def test_redemption_without_redirect_uri_sends_nothing(fake):
    c = q.OAuth2Client("c", fake.url("/token"), allow_insecure_localhost=True)
    with pytest.raises(ValueError) as e:
        c.redeem_authorization_code("code", "verifier")
    assert str(e.value) == "missing required field: redirect_uri"
    assert fake.requests == []


@pytest.mark.parametrize("secret, fields", [
    (None, [("grant_type", "authorization_code"), ("code", "the code"), ("redirect_uri", "https://app.test/cb"),
            ("client_id", "app 1"), ("code_verifier", "v&=1")]),
    ("s3", [("grant_type", "authorization_code"), ("code", "the code"), ("redirect_uri", "https://app.test/cb"),
            ("client_id", "app 1"), ("code_verifier", "v&=1"), ("client_secret", "s3")]),
])
def test_the_redemption_form(fake, secret, fields):
    fake.script([token_reply(refresh_token="rt", scope="read", id_token="idt", token_type="DPoP", expires_in=10)])
    c = client(fake, client_secret=secret, scopes=["read", "write"])
    before = int(time.time())
    tok = c.redeem_authorization_code("the code", "v&=1")
    after = int(time.time())
    (sent,) = fake.requests
    assert (sent.method, sent.path) == ("POST", "/token")
    assert sent.header("content-type") == "application/x-www-form-urlencoded"
    assert form(sent) == fields
    assert (tok.access_token, tok.token_type, tok.expires_in, tok.refresh_token, tok.scope, tok.id_token) == \
        ("at-1", "DPoP", 10, "rt", "read", "idt")
    assert before + 10 <= tok.expires_at <= after + 10


def test_a_reply_with_the_access_token_alone(fake):
    fake.script([Reply(200, {"access_token": "only", "refresh_token": None, "extra": [1]})])
    before = int(time.time())
    tok = client(fake).redeem_authorization_code("c", "v")
    assert (tok.token_type, tok.expires_in, tok.refresh_token, tok.scope, tok.id_token) == \
        ("Bearer", 3600, None, None, None)
    assert before + 3600 <= tok.expires_at <= int(time.time()) + 3600


@pytest.mark.parametrize("reply, error, text", [
    (Reply(400, {"error": "invalid_grant", "error_description": "expired"}), RuntimeError,
     "token endpoint rejected request: status=400 oauth_error=invalid_grant"),
    (Reply(400, "<html>no</html>"), RuntimeError, "token endpoint rejected request: status=400 oauth_error=unknown_error"),
    (Reply(401, {"error": 7}), RuntimeError, "token endpoint rejected request: status=401 oauth_error=unknown_error"),
    (Reply(503, b""), RuntimeError, "token endpoint rejected request: status=503 oauth_error=unknown_error"),
    (Reply(200, "not json"), RuntimeError, "malformed token response: "),
    (Reply(200, {"token_type": "Bearer"}), RuntimeError, "malformed token response: "),
    (Reply(200, {"access_token": "a", "expires_in": -1}), RuntimeError, "malformed token response: "),
    (Reply(200, b"x" * (1024 * 1024 + 1), content_type="application/json"), RuntimeError, "transport error: "),
])
def test_refused_and_malformed_replies(fake, reply, error, text):
    fake.script([reply])
    with pytest.raises(error) as e:
        client(fake).refresh_token("rt")
    assert str(e.value).startswith(text)
    if not text.endswith(": "):
        assert str(e.value) == text


def test_an_unreachable_endpoint_is_a_transport_error_without_the_password():
    c = q.OAuth2Client("c", "http://user:hunter2@127.0.0.1:1/token", allow_insecure_localhost=True)
    with pytest.raises(RuntimeError) as e:
        c.refresh_token("rt")
    assert str(e.value).startswith("transport error: ")
    assert "hunter2" not in str(e.value)


@pytest.mark.parametrize("scopes, secret, fields", [
    (None, None, [("grant_type", "refresh_token"), ("refresh_token", "rt"), ("client_id", "app 1")]),
    (["read", "write"], None, [("grant_type", "refresh_token"), ("refresh_token", "rt"), ("client_id", "app 1"),
                               ("scope", "read write")]),
    (["read"], "s", [("grant_type", "refresh_token"), ("refresh_token", "rt"), ("client_id", "app 1"),
                     ("scope", "read"), ("client_secret", "s")]),
])
def test_the_refresh_form(fake, scopes, secret, fields):
    fake.script([token_reply()])
    tok = client(fake, scopes=scopes, client_secret=secret).refresh_token("rt")
    assert tok.refresh_token is None
    assert form(fake.requests[0]) == fields
    if scopes == ["read", "write"]:
        assert b"scope=read+write" in fake.requests[0].body


# ---------------------------------------------------------------------------
# Revocation

def test_revocation(fake):
    c = client(fake, client_secret="s")
    fake.route("/revoke", Reply(200, "ignored"))
    assert c.revoke_token(fake.url("/revoke"), "tok", "refresh_token") is None
    assert form(fake.requests[-1]) == [("token", "tok"), ("token_type_hint", "refresh_token"), ("client_id", "app 1"),
                                       ("client_secret", "s")]
    for status in (400, 503):
        fake.route("/revoke", Reply(status, {"error": "x"}))
        with pytest.raises(RuntimeError) as e:
            c.revoke_token(fake.url("/revoke"), "tok", "anything")
        assert str(e.value) == f"token endpoint rejected request: revocation status {status}"


def test_the_revocation_endpoint_rule(fake):
    strict = q.OAuth2Client("c", "https://as.test/token")
    local = f"http://localhost:{fake.port}/revoke"
    for c, url, text in [(strict, local, INSECURE), (client(fake), "http://as.test/revoke", INSECURE),
                         (strict, "::", "invalid endpoint: parse error: ")]:
        with pytest.raises(ValueError) as e:
            c.revoke_token(url, "t", "access_token")
        assert str(e.value).startswith(text)
    assert fake.requests == []
    fake.route("/revoke", Reply(200))
    assert client(fake).revoke_token(local, "t", "access_token") is None
    assert len(fake.requests) == 1


# ---------------------------------------------------------------------------
# The cache

def test_get_valid_token(fake):
    c = client(fake)
    with pytest.raises(ValueError) as e:
        c.get_valid_token("nobody")
    assert str(e.value) == "missing required field: cached token (call redeem_authorization_code first)"

    fake.script([token_reply(expires_in=65, refresh_token="rt-old")])
    fresh = c.redeem_authorization_code("c", "v")
    c.cache_token("K", fresh)
    got = c.get_valid_token("K")
    assert (got.access_token, got.expires_at) == ("at-1", fresh.expires_at)
    assert len(fake.requests) == 1
    # Keys are exact: another case is another key.
    with pytest.raises(ValueError):
        c.get_valid_token("k")

    # Due within 60 seconds: refreshed, the old refresh token kept.
    fake.script([token_reply(expires_in=60, refresh_token="rt-old"), token_reply(access_token="at-2", expires_in=60)])
    due = c.refresh_token("rt-old")
    c.cache_token("K", due)
    refreshed = c.get_valid_token("K")
    assert refreshed.access_token == "at-2" and refreshed.refresh_token == "rt-old"
    assert form(fake.requests[-1])[:2] == [("grant_type", "refresh_token"), ("refresh_token", "rt-old")]
    # What was stored is what came back (due again, so refreshed again).
    fake.script([token_reply(access_token="at-3", expires_in=3600)])
    assert c.get_valid_token("K").access_token == "at-3"
    assert fake.requests[-1].body.count(b"refresh_token=rt-old") == 1


def test_a_due_token_without_refresh_token_stays_and_fails(fake):
    c = client(fake)
    fake.script([token_reply(expires_in=0)])
    c.cache_token("", c.redeem_authorization_code("c", "v"))
    for _ in range(2):
        with pytest.raises(ValueError) as e:
            c.get_valid_token("")
        assert str(e.value) == \
            "missing required field: refresh_token (cached access_token expired and no refresh available)"
    assert len(fake.requests) == 1


def test_a_failed_refresh_keeps_the_cached_token(fake):
    c = client(fake)
    fake.script([token_reply(expires_in=0, refresh_token="rt"), Reply(400, {"error": "invalid_grant"}),
                 token_reply(access_token="at-9", expires_in=3600)])
    c.cache_token("k", c.redeem_authorization_code("c", "v"))
    with pytest.raises(RuntimeError, match="oauth_error=invalid_grant$"):
        c.get_valid_token("k")
    assert c.get_valid_token("k").access_token == "at-9"


def test_cached_tokens_are_copies(fake):
    c = client(fake)
    fake.script([token_reply(expires_in=3600, scope="a")])
    tok = c.redeem_authorization_code("c", "v")
    c.cache_token("k", tok)
    got = c.get_valid_token("k")
    assert got is not tok and (got.access_token, got.scope, got.expires_at) == (tok.access_token, "a", tok.expires_at)
    with pytest.raises(TypeError):
        c.cache_token("k", "token")
    with pytest.raises(TypeError):
        c.cache_token(1, tok)


def test_concurrent_callers_share_one_client(fake):
    c = client(fake)
    fake.script([token_reply(expires_in=3600)])
    c.cache_token("k", c.redeem_authorization_code("c", "v"))
    got, errors = [], []

    def work():
        try:
            for _ in range(20):
                got.append(c.get_valid_token("k").access_token)
        except Exception as e:  # noqa: BLE001 (any failure is the finding)
            errors.append(e)

    threads = [threading.Thread(target=work) for _ in range(8)]
    for th in threads:
        th.start()
    for th in threads:
        th.join()
    assert errors == [] and got == ["at-1"] * 160
    assert len(fake.requests) == 1


# ---------------------------------------------------------------------------
# The token record

def test_is_expired_and_the_token_repr(fake):
    fake.script([token_reply(expires_in=3600, scope="read write", refresh_token="rt-secret"),
                 token_reply(expires_in=0)])
    long = client(fake).redeem_authorization_code("c", "v")
    now = int(time.time())
    assert long.is_expired() is False and long.is_expired(0) is False
    assert long.is_expired(long.expires_at - now + 5) is True
    assert long.is_expired(skew_secs=long.expires_at - now - 600) is False
    for bad, error in [(-1, OverflowError), (2 ** 64, OverflowError), ("1", TypeError), (1.0, TypeError)]:
        with pytest.raises(error):
            long.is_expired(bad)
    assert repr(long) == (f'OAuth2TokenResponse(token_type="Bearer", expires_in=3600, scope=Some("read write"), '
                          f'expires_at={long.expires_at}, refresh_token=<redacted>)')
    assert "at-1" not in repr(long) and "rt-secret" not in repr(long)
    now_token = client(fake).redeem_authorization_code("c", "v")
    assert now_token.is_expired(0) is True
    assert repr(now_token) == (f'OAuth2TokenResponse(token_type="Bearer", expires_in=0, scope=None, '
                               f'expires_at={now_token.expires_at}, refresh_token=None)')
