"""OvexTsaConfig's request builder, token verifier and TSA exchange, against
tokens of `openssl ts -reply` (RSA, P-256 and P-384 signers of a test CA)."""
import datetime
import hashlib
import re
import socket

import pytest

from ovex_tsa_kit import FakeTsaServer, TsaKit
from quorvel import _quorvel as q

DIGEST = hashlib.sha256(b"block payload").digest()
REDACTED = re.compile(r"OvexError: ovex error \(fingerprint=[0-9a-f]{4}, display_len=\d+\)")


@pytest.fixture(scope="module")
def kit():
    k = TsaKit()
    yield k
    k.close()


@pytest.fixture(scope="module")
def stamped(kit):
    """A token over DIGEST from the RSA signer: (token, genTime, nonce)."""
    request, nonce = q.OvexTsaConfig("http://unused").build_timestamp_request(DIGEST)
    token, gen_time = kit.token(request)
    return token, gen_time, nonce


@pytest.fixture
def server(kit):
    s = FakeTsaServer(kit)
    yield s
    s.close()


def rfc3339(t, sep="T"):
    return t.strftime(f"%Y-%m-%d{sep}%H:%M:%SZ")


def pinned_to(kit, signer="rsa", **settings):
    """A verifier that trusts `signer` of the kit (the only kind that
    trusts any token offline)."""
    return q.OvexTsaConfig("http://unused", pinned_cert=kit.cert_der(signer), **settings)


def test_build_timestamp_request():
    tsa = q.OvexTsaConfig("http://127.0.0.1:1/tsr")
    der, nonce = tsa.build_timestamp_request(DIGEST)
    assert isinstance(der, bytes) and 62 <= len(der) <= 70 and der[0] == 0x30
    assert isinstance(nonce, int) and 0 <= nonce < 2**64
    assert DIGEST in der
    der2, nonce2 = tsa.build_timestamp_request(payload_hash=list(DIGEST))
    assert (der2, nonce2) != (der, nonce) and nonce2 != nonce


@pytest.mark.parametrize("length", [0, 31, 33])
def test_a_digest_of_another_length_is_refused_by_every_method(length, server):
    tsa = q.OvexTsaConfig(server.url())
    message = f"payload_hash must be exactly 32 bytes (SHA-256), got {length}"
    with pytest.raises(ValueError, match=re.escape(message) + "$"):
        tsa.build_timestamp_request(bytes(length))
    with pytest.raises(ValueError, match=re.escape(message) + "$"):
        tsa.verify_timestamp_token(b"x", bytes(length), "2026-01-15T10:30:00Z")
    with pytest.raises(ValueError, match=re.escape(message) + "$"):
        tsa.request_timestamp(bytes(length), "2026-01-15T10:30:00Z")
    assert server.requests == []  # nothing sent


def test_argument_types():
    tsa = q.OvexTsaConfig("http://127.0.0.1:1/tsr")
    with pytest.raises(TypeError) as e:
        tsa.build_timestamp_request("x" * 32)
    assert str(e.value) == "Can't extract `str` to `Vec`"
    assert e.value.__notes__ == ["while processing 'payload_hash'"]
    with pytest.raises(TypeError):
        tsa.verify_timestamp_token(b"x", DIGEST, 5)
    with pytest.raises(OverflowError):
        tsa.verify_timestamp_token(b"x", DIGEST, "2026-01-15T10:30:00Z", nonce=-1)
    with pytest.raises(TypeError):
        tsa.verify_timestamp_token(b"x", DIGEST, "2026-01-15T10:30:00Z", nonce="1")
    with pytest.raises(OverflowError):
        tsa.build_timestamp_request([256] * 32)


def test_issue_times_in_every_rfc3339_spelling(kit, stamped):
    token, gen_time, _ = stamped
    tsa = pinned_to(kit, gen_time_tolerance_secs=0)
    shifted = (gen_time + datetime.timedelta(hours=2)).strftime("%Y-%m-%dT%H:%M:%S+02:00")
    for text in (rfc3339(gen_time), rfc3339(gen_time, " "), rfc3339(gen_time, "t"), shifted,
                 rfc3339(gen_time).replace("Z", "z")):
        assert tsa.verify_timestamp_token(token, DIGEST, text) is True, text
    for text in ("2026-01-15", "not a date", ""):
        with pytest.raises(ValueError) as e:
            tsa.verify_timestamp_token(token, DIGEST, text)
        assert str(e.value).startswith("issued_at is not RFC 3339: ")
    # Checked before the exchange, which a closed port would fail otherwise.
    with pytest.raises(ValueError, match="^issued_at is not RFC 3339: "):
        q.OvexTsaConfig("http://127.0.0.1:1/tsr").request_timestamp(DIGEST, "2026-01-15")


@pytest.mark.parametrize("tolerance", [None, 0, 60])
def test_gen_time_exactly_the_tolerance_away_verifies(kit, stamped, tolerance):
    token, gen_time, _ = stamped
    tsa = pinned_to(kit, gen_time_tolerance_secs=tolerance)
    bound = 300 if tolerance is None else tolerance
    for sign in (1, -1):
        at = gen_time + sign * datetime.timedelta(seconds=bound)
        beyond = gen_time + sign * datetime.timedelta(seconds=bound + 1)
        assert tsa.verify_timestamp_token(token, DIGEST, rfc3339(at)) is True
        assert tsa.verify_timestamp_token(token, DIGEST, rfc3339(beyond)) is False


def test_nonce_digest_and_junk(kit, stamped):
    token, gen_time, nonce = stamped
    tsa = pinned_to(kit)
    at = rfc3339(gen_time)
    assert tsa.verify_timestamp_token(token, DIGEST, at, nonce) is True
    assert tsa.verify_timestamp_token(token_der=token, payload_hash=DIGEST, issued_at=at, nonce=None) is True
    assert tsa.verify_timestamp_token(token, DIGEST, at, (nonce + 1) % 2**64) is False
    assert tsa.verify_timestamp_token(token, hashlib.sha256(b"other").digest(), at) is False
    for bad in (token[:-1], token[: len(token) // 2], b"", b"\x30\x03\x02\x01\x00", bytes(range(200))):
        assert tsa.verify_timestamp_token(bad, DIGEST, at) is False
    flipped = bytearray(token)
    flipped[-10] ^= 0x01
    assert tsa.verify_timestamp_token(bytes(flipped), DIGEST, at) is False


@pytest.mark.parametrize("signer", ["rsa", "p256", "p384"])
def test_each_signer_kind_verifies_and_a_pin_binds_one_signer(kit, signer):
    tsa = q.OvexTsaConfig("http://unused")
    request, nonce = tsa.build_timestamp_request(DIGEST)
    token, gen_time = kit.token(request, signer)
    at = rfc3339(gen_time)
    # Unpinned, no signer is trusted.
    assert tsa.verify_timestamp_token(token, DIGEST, at, nonce) is False
    pinned = pinned_to(kit, signer)
    assert pinned.verify_timestamp_token(token, DIGEST, at, nonce) is True
    other = "p256" if signer != "p256" else "rsa"
    wrong_pin = q.OvexTsaConfig("http://unused", pinned_cert=kit.cert_der(other))
    assert wrong_pin.verify_timestamp_token(token, DIGEST, at, nonce) is False


def test_request_timestamp_returns_a_verified_token(kit, server, caplog):
    url = server.url()
    tsa = q.OvexTsaConfig(url)
    issued = rfc3339(datetime.datetime.now(datetime.timezone.utc))
    # The server answers from a thread of this process: the exchange must
    # not hold the interpreter lock.
    stamp = tsa.request_timestamp(DIGEST, issued)
    assert list(stamp) == ["tsa_response", "tsa_url", "verified"]
    assert stamp["verified"] is True and stamp["tsa_url"] == url
    assert isinstance(stamp["tsa_response"], bytes)
    assert tsa.verify_timestamp_token(stamp["tsa_response"], DIGEST, issued) is False  # unpinned
    assert pinned_to(kit).verify_timestamp_token(stamp["tsa_response"], DIGEST, issued) is True
    assert tsa.request_timestamp(payload_hash=list(DIGEST), issued_at=issued)["verified"] is True
    (headers, _) = server.requests
    assert headers["content-type"] == "application/timestamp-query"
    assert headers["accept"] == "application/timestamp-reply"


def closed_port():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


@pytest.mark.parametrize("fault", ["500", "reject", "closed", "stale"])
def test_exchange_failures_are_the_redacted_root_error(server, fault, caplog, capfd):
    secret = "tsa-Passw0rd-xyz"
    server.mode = fault
    url = f"http://tsauser:{secret}@127.0.0.1:{closed_port() if fault == 'closed' else server.port}/tsr"
    tsa = q.OvexTsaConfig(url)
    issued = "2020-01-01T00:00:00Z" if fault == "stale" else rfc3339(datetime.datetime.now(datetime.timezone.utc))
    with pytest.raises(q.OvexError) as e:
        tsa.request_timestamp(DIGEST, issued)
    assert type(e.value) is q.OvexError
    assert REDACTED.fullmatch(str(e.value)), str(e.value)
    assert secret not in repr(tsa) and repr(tsa) == "OvexTsaConfig()"
    assert all(secret not in r.getMessage() for r in caplog.records)
    out, err = capfd.readouterr()
    assert secret not in out and secret not in err
