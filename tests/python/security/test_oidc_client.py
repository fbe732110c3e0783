"""The OIDC client against a hostile or careless IdP: an ID token marking an
extension critical, and a token endpoint the client secret must not go to."""
import asyncio
import base64
import hashlib
import hmac
import json
import time

import pytest

from quorvel import _quorvel as q

ISSUER = "https://idp.test"
SECRET = "s3cr3t-client-value"


def provider(token_endpoint="https://idp.test/token"):
    p = q.SSOProvider({"protocol": "oidc", "provider_name": "ab", "client_id": "c", "client_secret": SECRET,
                       "redirect_uri": "https://app.test/cb", "issuer": ISSUER,
                       "attribute_mapping": {"user_id": "sub", "email": "email"}})
    p.set_oidc_discovery({"issuer": ISSUER, "authorization_endpoint": "https://idp.test/authorize",
                          "token_endpoint": token_endpoint, "jwks_uri": "https://idp.test/jwks"})
    return p


def b64(data):
    return base64.urlsafe_b64encode(data).rstrip(b"=").decode()


def hs256_id_token(header):
    now = int(time.time())
    claims = {"iss": ISSUER, "sub": "u1", "aud": "c", "exp": now + 600, "iat": now, "email": "u1@example.test"}
    signing_input = b64(json.dumps(header).encode()) + "." + b64(json.dumps(claims).encode())
    signature = hmac.new(SECRET.encode(), signing_input.encode(), hashlib.sha256).digest()
    return signing_input + "." + b64(signature)


def callback(id_token):
    return json.dumps({"access_token": "at-1", "token_type": "Bearer", "id_token": id_token, "expires_in": 60})


@pytest.mark.parametrize("crit", [["exp"], ["urn:example:unknown"], [], "b64"])
def test_an_id_token_with_a_crit_header_is_refused(crit):
    p = provider()
    plain = hs256_id_token({"alg": "HS256", "typ": "JWT"})
    assert p.handle_callback(callback(plain))["user"]["user_id"] == "u1"
    marked = hs256_id_token({"alg": "HS256", "typ": "JWT", "crit": crit, "urn:example:unknown": True})
    with pytest.raises(RuntimeError) as e:
        p.handle_callback(callback(marked))
    assert "critical extensions" in str(e.value)


@pytest.mark.parametrize("endpoint", [
    "http://idp.test/token",
    "ftp://idp.test/token",
    "ws://idp.test/token",
    "not a url",
    "//idp.test/token",
    "",
])
def test_the_client_secret_goes_only_to_https_or_loopback(endpoint):
    p = provider(endpoint)
    with pytest.raises(RuntimeError) as e:
        asyncio.run(p.handle_callback_async(json.dumps({"code": "k", "state": "s"}), "s"))
    assert "token endpoint must use https to carry client_secret" in str(e.value)
