"""OAuth2 with PKCE, single sign-on presets, authentication step lists and
the directory node, from Python. The token endpoint is a plain loopback fake
whose replies are scripted; its bodies never echo what it was sent, so a
secret in a message or log line can only have come from the node."""
import base64
import hashlib
import json
import os
import re
import subprocess
import sys
import threading
from urllib.parse import parse_qsl, urlsplit

import pytest

from net_kit import FakeHttpServer, Reply
from node_support import build, run
from quorvel import _quorvel as q

HERE = os.path.dirname(os.path.abspath(__file__))
KIT = os.path.dirname(HERE)
B64URL = re.compile(r"^[A-Za-z0-9_-]+$")
PREFIX = "workflow execution failed: node 'n' failed -> "


def fails(type_name, inputs):
    with pytest.raises(RuntimeError) as info:
        run(type_name, {}, inputs)
    assert str(info.value).startswith(PREFIX), str(info.value)
    return str(info.value)[len(PREFIX):]


def s256(verifier):
    return base64.urlsafe_b64encode(hashlib.sha256(verifier.encode()).digest()).rstrip(b"=").decode()


def query_pairs(url):
    return parse_qsl(urlsplit(url).query, keep_blank_values=True)


AUTHORIZE = {"client_id": "app 1", "redirect_uri": "https://app.test/cb?x=1"}


# --- OAuth2Node: authorize ---------------------------------------------------------


def test_authorize_url_pairs_follow_the_given_query_and_the_challenge_is_s256():
    out = run("OAuth2Node", {}, {**AUTHORIZE, "auth_url": "https://as.test/authorize?x=1",
                                 "scopes": ["openid", 3, "email"]})
    assert set(out) == {"auth_url", "code_verifier", "state"}
    verifier, state = out["code_verifier"], out["state"]
    assert len(verifier) == 43 and B64URL.match(verifier)
    assert len(state) == 22 and B64URL.match(state)
    assert out["auth_url"] == (
        "https://as.test/authorize?x=1&response_type=code&client_id=app+1"
        "&redirect_uri=https%3A%2F%2Fapp.test%2Fcb%3Fx%3D1&state=" + state
        + "&code_challenge=" + s256(verifier) + "&code_challenge_method=S256&scope=openid+email")
    again = run("OAuth2Node", {}, {**AUTHORIZE, "auth_url": "https://as.test/authorize"})
    assert again["code_verifier"] != verifier and again["state"] != state


@pytest.mark.parametrize(
    "extra, last_pair",
    [({"scopes": []}, ("code_challenge_method", "S256")),
     ({"scopes": "openid"}, ("code_challenge_method", "S256")),
     ({"scopes": [1, None]}, ("code_challenge_method", "S256")),
     ({"scopes": ["", "a b"]}, ("scope", " a b"))],
)
def test_authorize_scope_pair_only_with_string_scopes(extra, last_pair):
    out = run("OAuth2Node", {}, {**AUTHORIZE, "auth_url": "https://as.test/a", **extra})
    assert query_pairs(out["auth_url"])[-1] == last_pair


def test_authorize_with_empty_state_host_only_url_and_non_string_mode():
    out = run("OAuth2Node", {}, {**AUTHORIZE, "auth_url": "https://as.test", "state": "", "mode": 7})
    assert out["state"] == ""
    assert out["auth_url"].startswith("https://as.test/?response_type=code&")
    assert ("state", "") in query_pairs(out["auth_url"])


@pytest.mark.parametrize(
    "inputs, message",
    [({"redirect_uri": "r", "auth_url": "https://a.test"}, "missing required input: client_id"),
     ({"client_id": "c", "mode": "Exchange"}, "missing required input: redirect_uri"),
     ({**AUTHORIZE, "mode": "Exchange"}, "invalid input 'mode': expected 'authorize' or 'exchange', got Exchange"),
     ({**AUTHORIZE, "mode": "AUTHORIZE"}, "invalid input 'mode': expected 'authorize' or 'exchange', got AUTHORIZE"),
     ({**AUTHORIZE}, "missing required input: auth_url"),
     ({**AUTHORIZE, "mode": "exchange", "code": "c", "token_url": "http://t.test"}, "missing required input: code_verifier")],
)
def test_oauth2_refusals(inputs, message):
    assert fails("OAuth2Node", inputs) == message


@pytest.mark.parametrize("auth_url", ["plain words", "/authorize"])
def test_authorize_refuses_a_url_that_is_not_absolute(auth_url):
    message = fails("OAuth2Node", {**AUTHORIZE, "auth_url": auth_url})
    assert message.startswith("invalid input 'auth_url': expected valid URL, got "), message


def test_authorize_does_no_io():
    with FakeHttpServer() as fake:
        run("OAuth2Node", {}, {**AUTHORIZE, "auth_url": fake.url("/authorize"), "token_url": fake.url("/token"),
                               "code": "c", "code_verifier": "v"})
        assert fake.requests == []


# --- OAuth2Node: exchange ------------------------------------------------------------


def exchange(fake, **extra):
    inputs = {"mode": "exchange", "client_id": "cid", "redirect_uri": "https://app.test/cb", "code": "the code",
              "code_verifier": "ver-1", "token_url": fake.url("/token"), **extra}
    return run("OAuth2Node", {}, inputs)


def test_exchange_posts_the_form_in_order_and_reads_the_four_members():
    with FakeHttpServer() as fake:
        fake.script([Reply(200, {"access_token": "at", "refresh_token": "rt", "expires_in": -5, "token_type": "Bearer",
                                 "scope": "x", "id_token": "i"})])
        out = exchange(fake)
        assert out == {"access_token": "at", "refresh_token": "rt", "expires_in": -5, "token_type": "Bearer"}
        (request,) = fake.requests
        assert request.method == "POST" and request.path == "/token"
        assert request.header("content-type") == "application/x-www-form-urlencoded"
        assert request.header("authorization") is None
        assert request.body == (b"grant_type=authorization_code&code=the+code&redirect_uri=https%3A%2F%2Fapp.test%2Fcb"
                                b"&client_id=cid&client_secret=&code_verifier=ver-1")
        exchange(fake, client_secret="s&=")
        assert b"&client_secret=s%26%3D&" in fake.requests[1].body


@pytest.mark.parametrize(
    "body, outputs",
    [({"access_token": "at", "expires_in": 3600.5, "token_type": "Bearer"}, {"access_token": "at", "token_type": "Bearer"}),
     ({"access_token": "at", "expires_in": "3600"}, {"access_token": "at"}),
     ({"expires_in": 2 ** 63}, {}),
     ([{"access_token": "at"}], {}),
     ({}, {}),
     ({"error": "invalid_grant"}, {})],
)
def test_exchange_keeps_only_members_of_the_right_kind(body, outputs):
    with FakeHttpServer() as fake:
        fake.script([Reply(200, body)])
        assert exchange(fake) == outputs


def test_exchange_failures():
    with FakeHttpServer() as fake, FakeHttpServer() as elsewhere:
        fake.script([Reply(400, b'{"error": "invalid_grant"}', content_type="application/json")])
        assert fails_exchange(fake) == 'token exchange failed with status 400 Bad Request: {"error": "invalid_grant"}'
        fake.script([Reply(599, "odd")])
        assert fails_exchange(fake) == "token exchange failed with status 599 <unknown status code>: odd"
        fake.script([Reply(200, "not json", content_type="application/json")])
        assert fails_exchange(fake).startswith("failed to parse token response: ")
        # A redirect is answered as it is: nothing follows it to another origin.
        fake.script([Reply(302, "", location=elsewhere.url("/token"))])
        assert fails_exchange(fake) == "token exchange failed with status 302 Found: "
        assert elsewhere.requests == []


def fails_exchange(fake):
    with pytest.raises(RuntimeError) as info:
        exchange(fake)
    message = str(info.value)
    assert message.startswith(PREFIX + "node execution failed: "), message
    return message[len(PREFIX + "node execution failed: "):]


@pytest.mark.parametrize("token_url", ["ftp://127.0.0.1/token", "not a url"])
def test_exchange_refuses_other_schemes_and_bad_urls_before_any_io(token_url):
    message = fails("OAuth2Node", {"mode": "exchange", "client_id": "c", "redirect_uri": "r", "code": "x",
                                   "code_verifier": "v", "token_url": token_url})
    assert message.startswith("node execution failed: token exchange request failed: "), message


SECRETS = ["Cl1entS3cret", "AuthC0de77", "Ver1fierXyz", "Us3rInfo", "Pa55W0rd"]

CHILD = r"""
import json, socket, sys, threading, time
sys.path.insert(0, sys.argv[1])
from quorvel import _quorvel as q
from net_kit import FakeHttpServer, Reply

def closed_port():
    s = socket.socket(); s.bind(("127.0.0.1", 0)); port = s.getsockname()[1]; s.close()
    return port

servers = {}
for case, reply in [("400", Reply(400, {"error": "invalid_grant"})), ("500", Reply(500, "server trouble")),
                    ("nonjson", Reply(200, "<html>", content_type="application/json")),
                    ("silent", Reply(silent=True))]:
    servers[case] = FakeHttpServer(); servers[case].script([reply])
targets = {case: "127.0.0.1:%d" % s.port for case, s in servers.items()}
targets["refused"] = "127.0.0.1:%d" % closed_port()

def one(case, out):
    url = "http://Us3rInfo:Pa55W0rd@%s/token" % targets[case]
    registry = q.NodeRegistry()
    b = q.WorkflowBuilder(); b.add_node("OAuth2Node", "n", {})
    inputs = {"mode": "exchange", "client_id": "cid", "redirect_uri": "https://app.test/cb", "code": "AuthC0de77",
              "code_verifier": "Ver1fierXyz", "client_secret": "Cl1entS3cret", "token_url": url}
    started = time.monotonic()
    try:
        q.Runtime(registry).execute(b.build(registry), inputs)
        out.append([case, "succeeded", 0])
    except RuntimeError as e:
        out.append([case, str(e) + " | " + str(e.__cause__), time.monotonic() - started])

out = []
threads = [threading.Thread(target=one, args=(c, out)) for c in targets]
for t in threads: t.start()
for t in threads: t.join()
sent = {case: [r.body.decode() for r in s.requests] for case, s in servers.items()}
for s in servers.values(): s.close()
print(json.dumps({"results": out, "sent": sent}))
"""


def test_exchange_failures_never_show_secrets_and_a_silent_endpoint_times_out():
    env = {k: v for k, v in os.environ.items() if k in ("PATH", "PYTHONPATH", "LD_LIBRARY_PATH")}
    env["QUORVEL_LOG"] = "debug"
    proc = subprocess.run([sys.executable, "-c", CHILD, KIT], env=env, capture_output=True, text=True, timeout=150)
    assert proc.returncode == 0, proc.stderr[-4000:]
    report = json.loads(proc.stdout)
    results = {case: (message, took) for case, message, took in report["results"]}
    assert set(results) == {"400", "500", "nonjson", "silent", "refused"}
    for case, (message, _) in results.items():
        assert message.startswith("workflow execution failed: node 'n' failed -> "), (case, message)
        for secret in SECRETS:
            assert secret not in message, (case, secret, message)
    for secret in SECRETS:
        assert secret not in proc.stderr, secret
    assert "token exchange request failed: " in results["refused"][0]
    assert "token exchange request failed: request timed out" in results["silent"][0]
    assert 25 < results["silent"][1] < 120
    assert "400 Bad Request" in results["400"][0] and "500 Internal Server Error" in results["500"][0]
    assert "failed to parse token response: " in results["nonjson"][0]
    # The secrets did reach the endpoint, in the body and nowhere else.
    assert "client_secret=Cl1entS3cret" in report["sent"]["400"][0]


# --- SSONode --------------------------------------------------------------------------

SSO = {"client_id": "cid", "redirect_uri": "https://app.test/cb"}


def test_github_defaults_and_fixed_pair_order():
    out = run("SSONode", {}, {**SSO, "provider": "github", "tenant": "ignored", "client_secret": "x"})
    assert set(out) == {"auth_url", "state", "token_url", "userinfo_url", "provider", "code_verifier"}
    assert out["auth_url"].startswith("https://github.com/login/oauth/authorize?response_type=code&")
    assert "&scope=read%3Auser+user%3Aemail&" in out["auth_url"]
    assert [k for k, _ in query_pairs(out["auth_url"])] == [
        "response_type", "client_id", "redirect_uri", "state", "scope", "code_challenge", "code_challenge_method"]
    assert dict(query_pairs(out["auth_url"]))["code_challenge"] == s256(out["code_verifier"])
    assert out["userinfo_url"].endswith("/user") and out["token_url"].endswith("/login/oauth/access_token")
    assert out["provider"] == "github" and len(out["state"]) == 22


def test_azure_tenant_and_google_paths():
    common = run("SSONode", {}, {**SSO, "provider": "azure_ad"})
    assert urlsplit(common["auth_url"]).path == "/common/oauth2/v2.0/authorize"
    assert common["token_url"].endswith("/common/oauth2/v2.0/token")
    tenant = run("SSONode", {}, {**SSO, "provider": "azure_ad", "tenant": "0f1e2d3c-aaaa-bbbb-cccc-123456789abc"})
    assert urlsplit(tenant["auth_url"]).path == "/0f1e2d3c-aaaa-bbbb-cccc-123456789abc/oauth2/v2.0/authorize"
    assert tenant["token_url"].endswith("/0f1e2d3c-aaaa-bbbb-cccc-123456789abc/oauth2/v2.0/token")
    # A tenant stays one path segment: it cannot add query pairs or a fragment.
    odd = run("SSONode", {}, {**SSO, "provider": "azure_ad", "tenant": "t?redirect_uri=x#f/.."})
    assert urlsplit(odd["auth_url"]).path == "/t%3Fredirect_uri=x%23f%2F../oauth2/v2.0/authorize"
    assert [k for k, _ in query_pairs(odd["auth_url"])][0] == "response_type"
    google = run("SSONode", {}, {**SSO, "provider": "google", "scopes": []})
    assert urlsplit(google["auth_url"]).path == "/o/oauth2/v2/auth"
    assert query_pairs(google["auth_url"])[4] == ("scope", "")
    assert google["userinfo_url"].endswith("/oauth2/v3/userinfo") and google["token_url"].endswith("/token")
    plain = run("SSONode", {}, {**SSO, "provider": "google", "scopes": "x", "state": "st"})
    assert query_pairs(plain["auth_url"])[3:5] == [("state", "st"), ("scope", "openid profile email")]


@pytest.mark.parametrize(
    "inputs, message",
    [({**SSO, "provider": "GitHub"}, "invalid input 'provider': expected 'github', 'google', or 'azure_ad', got GitHub"),
     ({**SSO, "provider": "azure"}, "invalid input 'provider': expected 'github', 'google', or 'azure_ad', got azure"),
     ({"redirect_uri": "r", "provider": "nope"}, "missing required input: client_id"),
     ({**SSO, "provider": 3}, "missing required input: provider")],
)
def test_sso_refusals(inputs, message):
    assert fails("SSONode", inputs) == message


# --- AuthFlowNode --------------------------------------------------------------------


def flow(steps, **extra):
    return run("AuthFlowNode", {}, {"steps": steps, **extra})


@pytest.mark.parametrize(
    "step, result",
    [({"type": "mfa_check", "params": {"code": "123456"}}, {"mfa_verified": True}),
     ({"type": "mfa_check", "params": {"code": "abcdef"}}, {"mfa_verified": True}),
     ({"type": "mfa_check", "params": {"code": "12345"}}, {"error": "MFA code must be at least 6 digits"}),
     ({"type": "mfa_check", "params": {"code": 123456}}, {"error": "MFA code is required"}),
     ({"type": "credential_check", "params": {}}, {"error": "username is required"}),
     ({"type": "credential_check", "params": {"username": "u", "password": ""}}, {"error": "password is required"}),
     ({"type": "credential_check", "params": {"username": "u", "password": "p"}}, {"authenticated": True, "username": "u"}),
     ({"type": "rate_limit_check"}, {"rate_limited": False, "remaining_attempts": 5}),
     ({"type": "rate_limit_check", "params": {"current_attempts": 5}}, {"error": "rate limit exceeded: 5 >= 5"}),
     ({"type": "rate_limit_check", "params": {"max_attempts": 3.0, "current_attempts": 4}},
      {"rate_limited": False, "remaining_attempts": 1}),
     # The difference wraps in two's complement.
     ({"type": "rate_limit_check", "params": {"max_attempts": 2 ** 63 - 1, "current_attempts": -1}},
      {"rate_limited": False, "remaining_attempts": -2 ** 63}),
     ({"type": "rate_limit_check", "params": {"max_attempts": -3, "current_attempts": -2 ** 63}},
      {"rate_limited": False, "remaining_attempts": 2 ** 63 - 3}),
     ({"type": "ip_check", "params": {"ip_address": "1.2.3.4", "blocked_ips": ["1.2.3.4 ", 7]}}, {"ip_allowed": True}),
     ({"type": "ip_check", "params": {"ip_address": "1.2.3.4", "blocked_ips": [1, "1.2.3.4"]}},
      {"error": "IP address 1.2.3.4 is blocked"}),
     ({"type": "ip_check", "params": {"ip_address": ""}}, {"error": "IP address is required"}),
     ({"type": "MFA_CHECK"}, {"error": "unknown auth step type: MFA_CHECK"})],
)
def test_each_step_type(step, result):
    out = flow([step])
    assert out["results"] == {"step_0": result}
    passed = "error" not in result
    assert out["authenticated"] is passed
    assert out["completed_steps"] == (["step_0"] if passed else [])
    assert out.get("failed_step") == (None if passed else "step_0")


FAILING = {"name": "first", "type": "mfa_check", "params": {"code": "1"}}
PASSING = {"name": "second", "type": "ip_check", "params": {"ip_address": "::1"}}


@pytest.mark.parametrize(
    "steps, extra, completed, failed, result_names",
    [([FAILING, PASSING], {"stop_on_fail": False}, ["second"], "first", {"first", "second"}),
     ([FAILING, PASSING], {}, [], "first", {"first"}),
     ([FAILING, PASSING], {"stop_on_fail": "false"}, [], "first", {"first"}),
     ([FAILING, dict(FAILING, name="again")], {"stop_on_fail": False}, [], "again", {"first", "again"}),
     ([PASSING, PASSING], {}, ["second", "second"], None, {"second"}),
     ([PASSING, PASSING, {"type": "ip_check", "params": {"ip_address": "x"}}], {}, ["second", "second", "step_2"], None,
      {"second", "step_2"})],
)
def test_flow_order_and_stop_on_fail(steps, extra, completed, failed, result_names):
    out = flow(steps, **extra)
    assert out["completed_steps"] == completed
    assert out.get("failed_step") == failed
    assert set(out["results"]) == result_names
    assert out["authenticated"] is (failed is None)


@pytest.mark.parametrize(
    "inputs, message",
    [({}, "missing required input: steps"),
     ({"steps": {}}, "invalid input 'steps': expected array of step objects, got Object({})"),
     ({"steps": []}, "invalid input 'steps': expected non-empty array of step objects, got empty array "
                     "(an authentication flow must declare at least one step)"),
     ({"steps": [PASSING, "x"]}, "invalid input 'steps[1]': expected object with 'name' and 'type' fields, got String(\"x\")"),
     ({"steps": [FAILING, {"name": "n"}]}, "invalid input 'steps[1].type': expected string step type, got missing")],
)
def test_flow_refusals_come_before_any_step(inputs, message):
    assert fails("AuthFlowNode", inputs) == message


# --- DirectoryIntegrationNode -----------------------------------------------------------


def directory(inputs):
    return run("DirectoryIntegrationNode", {"any": "key"}, inputs)


def test_empty_directory_answers():
    assert directory({"operation": "authenticate", "dn": "uid=a", "password": "p"}) == {
        "success": True, "authenticated": False}
    assert directory({"operation": "search_users", "base_dn": ""}) == {"success": True, "users": []}
    assert directory({"operation": "get_groups", "user_dn": "uid=a"}) == {"success": True, "groups": []}
    assert directory({"operation": "sync_user", "user_dn": "uid=a"}) == {"success": False, "user": None}


@pytest.mark.parametrize(
    "inputs, message",
    [({"operation": 1}, "missing required input: operation"),
     ({"operation": "Authenticate"}, "invalid input 'operation': expected authenticate, search_users, get_groups, "
                                     "or sync_user, got Authenticate"),
     ({"operation": ""}, "invalid input 'operation': expected authenticate, search_users, get_groups, or sync_user, got "),
     ({"operation": "authenticate", "password": "p"}, "missing required input: dn"),
     ({"operation": "authenticate", "dn": "d"}, "missing required input: password"),
     ({"operation": "search_users", "filter": "(a=1)"}, "missing required input: base_dn"),
     ({"operation": "get_groups", "user_dn": 5}, "missing required input: user_dn"),
     ({"operation": "sync_user"}, "missing required input: user_dn"),
     ({"operation": "search_users", "base_dn": "dc=x", "filter": " \t\u3000"},
      "invalid input 'filter': expected a non-empty LDAP filter, e.g. \"(objectClass=*)\" (RFC 4515), got empty filter string")],
)
def test_directory_refusals(inputs, message):
    assert fails("DirectoryIntegrationNode", inputs) == message
