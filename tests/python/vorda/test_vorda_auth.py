"""The authentication classes (VordaAuthPlugin, AuthGuard, RbacConfig,
AuthRateLimitConfig, ApiKeyConfig, EntAuthConfig), the plain settings
RateLimitConfig and SessionConfig, and a served Vorda that installs a
plugin: guards and permission grants over real requests, and no secret
or token in its log."""
import json
import os

import numpy
import pytest

from quorvel import _quorvel as q

from jwt_kit import SECRET
from log_support import run_logged
from serve_kit import SERVE_PRELUDE

HERE = os.path.dirname(os.path.abspath(__file__))


def jwt():
    return q.JwtConfig(secret=SECRET)


# -- the plugin ---------------------------------------------------------------------


def flags(p):
    return (p.has_jwt, p.has_rbac, p.has_api_key, p.has_rate_limit, p.layer_count)


def test_plugin_components_and_makers():
    rbac, keys, limit = q.RbacConfig(roles={"admin": ["*"]}), q.ApiKeyConfig(["k"]), q.AuthRateLimitConfig()
    cases = [
        (q.VordaAuthPlugin(), (False, False, False, False, 0)),
        (q.VordaAuthPlugin(jwt(), rbac, keys, limit), (True, True, True, True, 4)),
        (q.VordaAuthPlugin(api_key=keys), (False, False, True, False, 1)),
        (q.VordaAuthPlugin.basic_auth(jwt()), (True, False, False, False, 1)),
        (q.VordaAuthPlugin.saas_app(jwt(), rbac=rbac), (True, True, False, True, 3)),
        (q.VordaAuthPlugin.saas_app(jwt(), roles={"r": ["a.*"]}), (True, True, False, True, 3)),
    ]
    for plugin, expected in cases:
        assert flags(plugin) == expected
        assert plugin.name == "vorda-auth"
    assert repr(q.VordaAuthPlugin()) == "VordaAuthPlugin(jwt=false, rbac=false, api_key=false, rate_limit=false)"
    assert repr(cases[4][0]) == "VordaAuthPlugin(jwt=true, rbac=true, api_key=false, rate_limit=true)"


def test_plugin_refusals():
    with pytest.raises(ValueError) as e:
        q.VordaAuthPlugin.saas_app(jwt())
    assert str(e.value) == "either `rbac` or `roles` is required"
    with pytest.raises(ValueError) as e:
        q.VordaAuthPlugin.saas_app(jwt(), rbac=q.RbacConfig(), roles={})
    assert str(e.value) == "provide either `rbac` or `roles`, not both"
    for call in (lambda: q.VordaAuthPlugin(jwt=q.RbacConfig()),
                 lambda: q.VordaAuthPlugin(rate_limit=q.RateLimitConfig()),
                 lambda: q.VordaAuthPlugin.basic_auth(None),
                 lambda: q.VordaAuthPlugin.saas_app(jwt(), rbac={"r": ["p"]}),
                 lambda: q.VordaAuthPlugin.saas_app(jwt(), roles={"r": "p"}),
                 lambda: q.VordaAuthPlugin.saas_app(jwt(), roles={1: ["p"]})):
        with pytest.raises(TypeError):
            call()


def test_auth_rate_limit_config():
    c = q.AuthRateLimitConfig()
    assert (c.authenticated_rpm, c.anonymous_rpm, c.burst_size, c.retry_after_secs) == (1000, 60, 50, 60)
    assert q.AuthRateLimitConfig(retry_after_secs=0).retry_after_secs == 1
    assert repr(q.AuthRateLimitConfig(1, 2, 3, 4)) == \
        "AuthRateLimitConfig(authenticated_rpm=1, anonymous_rpm=2, burst_size=3, retry_after_secs=4)"
    assert q.AuthRateLimitConfig(4294967295).authenticated_rpm == 4294967295
    for kwargs, exc in [({"burst_size": -1}, OverflowError), ({"anonymous_rpm": 4294967296}, OverflowError),
                        ({"authenticated_rpm": 1.5}, TypeError)]:
        with pytest.raises(exc):
            q.AuthRateLimitConfig(**kwargs)


def test_api_key_config_keeps_counts_not_keys():
    c = q.ApiKeyConfig(["k1", "k1"])
    assert (c.header_name, c.query_param, c.key_count) == ("X-API-Key", None, 2)
    assert repr(c) == 'ApiKeyConfig(header_name="X-API-Key", query_param=None, key_count=2)'
    assert "k1" not in repr(c)
    d = q.ApiKeyConfig(("a", "b", "c"), header_name="X-Key", query_param="key")
    assert repr(d) == 'ApiKeyConfig(header_name="X-Key", query_param=Some("key"), key_count=3)'
    assert q.ApiKeyConfig([]).key_count == 0
    for args, kwargs in [(("key",), {}), (([1],), {}), ((["k"],), {"header_name": None}),
                         ((["k"],), {"query_param": 1})]:
        with pytest.raises(TypeError):
            q.ApiKeyConfig(*args, **kwargs)


def test_ent_auth_config():
    c = q.EntAuthConfig()
    assert (c.jwt_secret_env, c.algorithms, c.required) == ("JWT_SECRET", ["HS256"], True)
    assert repr(c) == 'EntAuthConfig(jwt_secret_env="JWT_SECRET", algorithms=["HS256"], required=true)'
    d = q.EntAuthConfig("MY_KEY", algorithms=["RS256", "HS512"], required=False)
    assert repr(d) == 'EntAuthConfig(jwt_secret_env="MY_KEY", algorithms=["RS256", "HS512"], required=false)'
    d.algorithms.append("x")
    assert d.algorithms == ["RS256", "HS512"]
    for kwargs in ({"jwt_secret_env": None}, {"algorithms": "HS256"}, {"required": 1}):
        with pytest.raises(TypeError):
            q.EntAuthConfig(**kwargs)
    assert q.EntAuthConfig(required=numpy.bool_(False)).required is False


def test_rbac_config_copies_out():
    c = q.RbacConfig(roles={"admin": ["*"], "reader": ["users.read"]}, route_permissions={"GET /api/u": "users.read"})
    assert c.roles == {"admin": ["*"], "reader": ["users.read"]}
    assert c.route_permissions == {"GET /api/u": "users.read"}
    assert c.deny_by_default is True
    c.roles["admin"].append("x")
    assert c.roles["admin"] == ["*"]
    assert repr(c) == "RbacConfig(roles=2, route_permissions=1, deny_by_default=true)"
    assert repr(q.RbacConfig(deny_by_default=False)) == "RbacConfig(roles=0, route_permissions=0, deny_by_default=false)"
    for kwargs in ({"roles": {"a": "b"}}, {"route_permissions": {"a": ["b"]}}, {"deny_by_default": 0},
                   {"roles": [("a", ["b"])]}):
        with pytest.raises(TypeError):
            q.RbacConfig(**kwargs)


def test_auth_guard_makers():
    with pytest.raises(TypeError):
        q.AuthGuard()
    cases = [
        (q.AuthGuard.require_auth(), "RequireAuth"),
        (q.AuthGuard.require_role("admin"), 'RequireRole("admin")'),
        (q.AuthGuard.require_permission("users.read"), 'RequirePermission("users.read")'),
        (q.AuthGuard.require_any_role(["a", "b"]), 'RequireAnyRole(["a", "b"])'),
        (q.AuthGuard.require_all_permissions(("p",)), 'RequireAllPermissions(["p"])'),
        (q.AuthGuard.require_any_role([]), "RequireAnyRole([])"),
    ]
    for guard, text in cases:
        assert repr(guard) == text
    for call in (lambda: q.AuthGuard.require_any_role("admin"), lambda: q.AuthGuard.require_role(None),
                 lambda: q.AuthGuard.require_all_permissions([1])):
        with pytest.raises(TypeError):
            call()


def test_registration_methods_take_guards():
    v = q.Vorda()
    guard = q.AuthGuard.require_auth()
    v.handler("h", lambda d: d, guard=guard)
    v.register("r", lambda d: d, None, None, guard)
    v.endpoint("/e", [q.HttpMethod.get()], lambda d: d, guard=guard)
    router = q.VordaRouter(prefix="/x")
    router.handler("rh", lambda d: d, guard=guard)
    for call in (lambda: v.handler("bad", lambda d: d, guard="admin"),
                 lambda: v.endpoint("/bad", [q.HttpMethod.get()], lambda d: d, guard=q.RbacConfig()),
                 lambda: router.handler("bad", lambda d: d, guard=1)):
        with pytest.raises(TypeError):
            call()


def test_with_auth_refusals():
    v = q.Vorda()
    with pytest.raises(RuntimeError) as e:
        v.with_auth(q.VordaAuthPlugin.basic_auth(q.JwtConfig(secret="k" * 31)))
    assert "VordaAuthPlugin JWT validation failed: JWT secret too weak: must be at least 32 bytes for HS256" \
        in str(e.value)
    with pytest.raises(RuntimeError) as e:
        v.with_auth(q.VordaAuthPlugin(api_key=q.ApiKeyConfig([])))
    assert "VordaAuthPlugin API key config has no keys" in str(e.value)
    with pytest.raises(TypeError):
        v.with_auth(q.JwtConfig(secret=SECRET))
    assert v.with_auth(q.VordaAuthPlugin.basic_auth(jwt())) is None


# -- the plain settings ---------------------------------------------------------------


def test_rate_limit_config():
    assert repr(q.RateLimitConfig()) == "RateLimitConfig(max_requests=1000, window_secs=60)"
    zero = q.RateLimitConfig(0, 0)
    assert (zero.max_requests, zero.window_secs) == (0, 0)
    strict, standard = q.RateLimitConfig.strict(), q.RateLimitConfig.standard()
    assert (strict.max_requests, strict.window_secs, standard.max_requests) == (100, 60, 1000)
    assert q.RateLimitConfig(window_secs=2 ** 64 - 1).window_secs == 2 ** 64 - 1
    for kwargs, exc in [({"max_requests": -1}, OverflowError), ({"window_secs": "60"}, TypeError)]:
        with pytest.raises(exc):
            q.RateLimitConfig(**kwargs)


def test_session_config():
    c = q.SessionConfig()
    assert (c.cookie_name, c.header_name, c.set_cookie, c.http_only, c.same_site, c.secure) == \
        ("vorda_session", "X-Session-Id", True, True, "Lax", False)
    assert repr(c) == "SessionConfig(cookie=vorda_session, secure=false)"
    assert repr(q.SessionConfig(cookie_name="sid", secure=True)) == "SessionConfig(cookie=sid, secure=true)"
    assert q.SessionConfig(same_site="Bogus").same_site == "Bogus"
    assert not hasattr(c, "cookie_path")
    for kwargs in ({"secure": 1}, {"cookie_name": None}, {"http_only": "yes"}):
        with pytest.raises(TypeError):
            q.SessionConfig(**kwargs)


# -- served ---------------------------------------------------------------------------

SERVED = SERVE_PRELUDE + f"""
import json
import httpx
sys.path.insert(0, {HERE!r})
from jwt_kit import SECRET

jwt = q.JwtConfig(secret=SECRET)
tokens = {{role: jwt.create_jwt({{"sub": "u-" + role, "role": role}}) for role in ("admin", "viewer", "reader")}}
out = {{"tokens": tokens}}

def statuses(port, names, token):
    headers = {{"Authorization": "Bearer " + token}} if token else {{}}
    with httpx.Client(timeout=30) as c:
        return [c.post(f"http://127.0.0.1:{{port}}/api/" + n, json={{}}, headers=headers).status_code for n in names]

# A guard on one handler, the plugin with JWT only.
v, port = bound()
v.with_auth(q.VordaAuthPlugin.basic_auth(jwt))
v.handler("admin_only", lambda d: {{"ok": True}}, guard=q.AuthGuard.require_role("admin"))
v.handler("anyone", lambda d: {{"ok": True}}, guard=q.AuthGuard.require_auth())
with served(v, port):
    out["guard"] = {{who: statuses(port, ["admin_only", "anyone"], tokens.get(who)) for who in ("none", "viewer", "admin")}}
    out["forged"] = statuses(port, ["anyone"], q.JwtConfig(secret="x" * 32).create_jwt({{"sub": "u"}}))
try:
    v.with_auth(q.VordaAuthPlugin.basic_auth(jwt))
except RuntimeError as e:
    out["after_start"] = str(e)

# Route permissions through the grant rule.
routes = {{"POST /api/a": "users.read", "POST /api/b": "users.admin.read", "POST /api/c": "users",
          "POST /api/d": "usersx.read", "POST /api/e": "users.write"}}
rbac = q.RbacConfig(roles={{"reader": ["users.*"], "viewer": ["users.read"], "admin": ["*"]}},
                    route_permissions=routes)
v, port = bound()
v.with_auth(q.VordaAuthPlugin(jwt=jwt, rbac=rbac))
for name in "abcde":
    v.handler(name, lambda d: {{"ok": True}})
with served(v, port):
    out["rbac"] = {{who: statuses(port, list("abcde"), tokens[who]) for who in ("reader", "viewer", "admin")}}

# API keys from the header or the query parameter.
v, port = bound()
v.with_auth(q.VordaAuthPlugin(api_key=q.ApiKeyConfig(["key-one-secret", "key-two-secret"], query_param="api_key")))
v.handler("k", lambda d: {{"ok": True}})
with served(v, port), httpx.Client(timeout=30) as c:
    url = f"http://127.0.0.1:{{port}}/api/k"
    out["api_key"] = [c.post(url, json={{}}).status_code,
                      c.post(url, json={{}}, headers={{"X-API-Key": "key-one-secreT"}}).status_code,
                      c.post(url, json={{}}, headers={{"X-API-Key": "key-one-secret"}}).status_code,
                      c.post(url + "?api_key=key-two-secret", json={{}}).status_code]
print(json.dumps(out))
"""


def test_served_guards_and_grants_and_a_clean_log():
    stdout, lines = run_logged(SERVED, level="debug")
    out = json.loads(stdout.strip().splitlines()[-1])
    assert out["guard"] == {"none": [401, 401], "viewer": [403, 200], "admin": [200, 200]}
    assert out["forged"] == [401]
    assert "no longer mutable" in out["after_start"]
    assert out["rbac"] == {
        "reader": [200, 200, 200, 403, 200],
        "viewer": [200, 403, 403, 403, 403],
        "admin": [200, 200, 200, 200, 200],
    }
    assert out["api_key"] == [401, 403, 200, 200]
    assert lines, "the child logged nothing at debug level"
    log = "\n".join(lines)
    assert SECRET not in log and "key-one-secret" not in log and "key-two-secret" not in log
    for token in out["tokens"].values():
        assert token not in log and token.split(".")[2] not in log
