"""Keys and tokens for the JWT tests: PEM pairs and JSON Web Keys made with
python3-cryptography (made once per process: RSA generation is slow), a
key-set text, and tokens signed by PyJWT with any header."""
import functools
import json

import jwt as pyjwt
from cryptography.hazmat.primitives import serialization
from cryptography.hazmat.primitives.asymmetric import ec, rsa
from jwt.algorithms import ECAlgorithm, RSAAlgorithm

SECRET = "0123456789abcdef0123456789abcdef"  # 32 bytes


class Pair:
    def __init__(self, key):
        self.key = key
        self.private_pem = key.private_bytes(
            serialization.Encoding.PEM, serialization.PrivateFormat.PKCS8, serialization.NoEncryption()).decode()
        self.public = key.public_key()
        self.public_pem = self.public.public_bytes(
            serialization.Encoding.PEM, serialization.PublicFormat.SubjectPublicKeyInfo).decode()

    def jwk(self, kid=None, **members):
        algorithm = RSAAlgorithm if isinstance(self.key, rsa.RSAPrivateKey) else ECAlgorithm
        out = json.loads(algorithm.to_jwk(self.public))
        if kid is not None:
            out["kid"] = kid
        out.update(members)
        return out


@functools.lru_cache(maxsize=None)
def rsa_pair(bits=2048):
    return Pair(rsa.generate_private_key(public_exponent=65537, key_size=bits))


@functools.lru_cache(maxsize=None)
def ec_pair(name="p256"):
    curve = {"p256": ec.SECP256R1(), "p256-other": ec.SECP256R1(), "p384": ec.SECP384R1()}[name]
    return Pair(ec.generate_private_key(curve))


def key_set(*jwks):
    return json.dumps({"keys": list(jwks)})


def pkcs1_public_pem(pair):
    return pair.public.public_bytes(serialization.Encoding.PEM, serialization.PublicFormat.PKCS1).decode()


def signed(payload, key, algorithm, kid=None):
    headers = {"kid": kid} if kid is not None else None
    return pyjwt.encode(payload, key, algorithm=algorithm, headers=headers)


def b64(data):
    import base64
    return base64.urlsafe_b64encode(data).rstrip(b"=").decode()


def hand_made(header, payload, signature=b""):
    """A token put together by hand: any header, any signature bytes."""
    head = b64(json.dumps(header).encode())
    body = b64(json.dumps(payload).encode())
    return f"{head}.{body}.{b64(signature)}"


def hmac_signed(header, payload, key_bytes):
    """HS256 over any key bytes (PyJWT refuses a PEM text as an HMAC secret)."""
    import hashlib
    import hmac
    head = b64(json.dumps(header).encode())
    body = b64(json.dumps(payload).encode())
    mac = hmac.new(key_bytes, f"{head}.{body}".encode(), hashlib.sha256).digest()
    return f"{head}.{body}.{b64(mac)}"
