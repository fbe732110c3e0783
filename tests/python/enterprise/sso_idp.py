"""A fake OpenID provider for the SSOProvider tests: an RSA key made once,
ID tokens signed with it by python3-jwt, its key set as JSON, the provider
config and a discovery document pointing at a loopback token endpoint."""
import base64
import json
import time

import jwt
from cryptography.hazmat.primitives.asymmetric import rsa

ISSUER = "https://idp.test"
CLIENT_ID = "c"
CLIENT_SECRET = "s3cr3t-client-value"
REDIRECT = "https://app.test/cb"
KID = "k1"

_key = rsa.generate_private_key(public_exponent=65537, key_size=2048)


def _b64(n):
    raw = n.to_bytes((n.bit_length() + 7) // 8, "big")
    return base64.urlsafe_b64encode(raw).rstrip(b"=").decode()


def jwks_json():
    numbers = _key.public_key().public_numbers()
    return json.dumps({"keys": [{"kty": "RSA", "kid": KID, "use": "sig", "alg": "RS256",
                                 "n": _b64(numbers.n), "e": _b64(numbers.e)}]})


def config(**changes):
    c = {"protocol": "oidc", "provider_name": "ab", "client_id": CLIENT_ID, "client_secret": CLIENT_SECRET,
         "redirect_uri": REDIRECT, "issuer": ISSUER,
         "attribute_mapping": {"user_id": "sub", "email": "email"}}
    c.update(changes)
    return c


def discovery(token_endpoint="https://idp.test/token", end_session=None):
    d = {"issuer": ISSUER, "authorization_endpoint": "https://idp.test/authorize",
         "token_endpoint": token_endpoint, "jwks_uri": "https://idp.test/jwks"}
    if end_session:
        d["end_session_endpoint"] = end_session
    return d


def id_token(nonce=None, sub="u1", email="u1@example.test", **claims):
    now = int(time.time())
    body = {"iss": ISSUER, "sub": sub, "aud": CLIENT_ID, "exp": now + 600, "iat": now, "email": email}
    if nonce is not None:
        body["nonce"] = nonce
    body.update(claims)
    return jwt.encode(body, _key, algorithm="RS256", headers={"kid": KID})


def public_key():
    return _key.public_key()


def token_response(nonce=None, access_token="at-1", refresh_token="rt-1", **claims):
    r = {"access_token": access_token, "token_type": "Bearer", "id_token": id_token(nonce, **claims),
         "expires_in": 3600}
    if refresh_token is not None:
        r["refresh_token"] = refresh_token
    return r


def ready_provider(token_endpoint="https://idp.test/token", end_session=None, **changes):
    from quorvel import _quorvel

    p = _quorvel.SSOProvider(config(**changes))
    p.set_oidc_discovery(discovery(token_endpoint, end_session))
    p.set_oidc_jwks(jwks_json())
    return p
