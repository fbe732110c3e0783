"""Offline time-stamp verification trusts a pinned signer alone: a token may
embed any certificate, one its forger made with two openssl commands
included. And a token has one encoding: the SignerInfo's signed attributes
and signature are read as the DER the signature covers."""
import datetime
import hashlib
import subprocess

import pytest

from log_support import events_of, run_logged
from quorvel import _quorvel as q

DIGEST = hashlib.sha256(b"block payload").digest()
UNTRUSTED = "no pinned TSA certificate: the timestamp's signer is not trusted"
TSA_CONFIG = ("[ tsa ]\ndefault_tsa = t\n[ t ]\nserial = {dir}/serial\ncrypto_device = builtin\n"
              "signer_digest = sha256\ndefault_policy = 1.2.3.4.1\ndigests = sha256\n"
              "ess_cert_id_chain = no\ness_cert_id_alg = sha256\n")


def sh(*args):
    subprocess.run(args, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


@pytest.fixture(scope="module")
def forged(tmp_path_factory):
    """A token over DIGEST from a self-signed certificate with the
    time-stamping usage: (token, its issue time, the certificate's DER)."""
    d = tmp_path_factory.mktemp("forger")
    (d / "serial").write_text("01\n")
    (d / "tsa.cnf").write_text(TSA_CONFIG.format(dir=d))
    request, _ = q.OvexTsaConfig("http://unused").build_timestamp_request(DIGEST)
    (d / "req.der").write_bytes(request)
    sh("openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
       "-keyout", str(d / "k.pem"), "-out", str(d / "c.pem"), "-days", "2", "-subj", "/CN=anyone",
       "-addext", "extendedKeyUsage=critical,timeStamping")
    sh("openssl", "ts", "-reply", "-config", str(d / "tsa.cnf"), "-queryfile", str(d / "req.der"),
       "-signer", str(d / "c.pem"), "-inkey", str(d / "k.pem"), "-token_out", "-out", str(d / "token.der"))
    sh("openssl", "x509", "-in", str(d / "c.pem"), "-outform", "DER", "-out", str(d / "c.der"))
    issued = datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%dT%H:%M:%SZ")
    return (d / "token.der").read_bytes(), issued, (d / "c.der").read_bytes()


def test_an_unpinned_verification_trusts_no_token(forged):
    token, issued, cert = forged
    assert q.OvexTsaConfig("https://tsa.test/tsr").verify_timestamp_token(token, DIGEST, issued) is False
    # The token is sound in every other respect: pinned, it verifies.
    pinned = q.OvexTsaConfig("https://tsa.test/tsr", pinned_cert=cert)
    assert pinned.verify_timestamp_token(token, DIGEST, issued) is True
    assert "pinned" in q.OvexTsaConfig.verify_timestamp_token.__doc__


def test_the_refusal_is_logged_at_warn(forged, tmp_path):
    token, issued, _ = forged
    (tmp_path / "t.der").write_bytes(token)
    body = (f"import hashlib\nfrom quorvel import _quorvel as q\n"
            f"t = open({str(tmp_path / 't.der')!r}, 'rb').read()\n"
            f"print(q.OvexTsaConfig('https://tsa.test/tsr').verify_timestamp_token("
            f"t, hashlib.sha256(b'block payload').digest(), {issued!r}))\n")
    out, lines = run_logged(body, "warn")
    assert out.strip() == "False"
    assert [line.split(": ", 1)[1] for line in events_of(lines, "ovex::rfc3161")] == [UNTRUSTED]
    assert lines[0].startswith("WARN ")


# ---- one encoding -------------------------------------------------------


def tlv(data, at):
    """(tag, content start, content end) of the DER value at `at`."""
    tag, first = data[at], data[at + 1]
    if first < 0x80:
        return tag, at + 2, at + 2 + first
    n = first & 0x7F
    length = int.from_bytes(data[at + 2:at + 2 + n], "big")
    return tag, at + 2 + n, at + 2 + n + length


def header(tag, length):
    if length < 0x80:
        return bytes([tag, length])
    raw = length.to_bytes((length.bit_length() + 7) // 8, "big")
    return bytes([tag, 0x80 | len(raw)]) + raw


def children(data, start, end):
    out = []
    while start < end:
        tag, cs, ce = tlv(data, start)
        out.append((tag, start, cs, ce))
        start = ce
    return out


def signer_info_path(token):
    """The (tag, start, content start, end) of ContentInfo, [0], SignedData,
    signerInfos and the SignerInfo, outermost first."""
    path = [(token[0], 0) + tlv(token, 0)[1:]]
    for pick in (lambda kids: kids[1], lambda kids: kids[0], lambda kids: kids[-1], lambda kids: kids[0]):
        _, _, cs, ce = path[-1]
        path.append(pick(children(token, cs, ce)))
    return path


def rebuild(token, path, new_inner):
    """The token with the innermost element of `path` replaced by the bytes
    `new_inner`, every enclosing length written anew."""
    data = new_inner
    for (tag, _, cs, ce), (_, inner_start, _, inner_end) in reversed(list(zip(path, path[1:]))):
        content = token[cs:inner_start] + data + token[inner_end:ce]
        data = header(tag, len(content)) + content
    return data


def signer_info_fields(token):
    path = signer_info_path(token)
    _, _, cs, ce = path[-1]
    return path, children(token, cs, ce)


def test_a_signature_as_a_constructed_octet_string_is_refused(forged):
    token, issued, cert = forged
    path, fields = signer_info_fields(token)
    tag, start, cs, ce = next(f for f in fields if f[0] == 0x04)
    constructed = header(0x24, ce - start) + token[start:ce]
    _, si_start, si_cs, si_ce = path[-1]
    si_content = token[si_cs:start] + constructed + token[ce:si_ce]
    mangled = rebuild(token, path, header(0x30, len(si_content)) + si_content)
    pinned = q.OvexTsaConfig("https://tsa.test/tsr", pinned_cert=cert)
    assert pinned.verify_timestamp_token(mangled, DIGEST, issued) is False
    assert pinned.verify_timestamp_token(rebuild(token, path, token[si_start:si_ce]), DIGEST, issued) is True


def test_signed_attributes_out_of_their_der_order_are_refused(forged):
    token, issued, cert = forged
    _, fields = signer_info_fields(token)
    _, start, cs, ce = next(f for f in fields if f[0] == 0xA0)
    attrs = [token[s:e] for _, s, _, e in children(token, cs, ce)]
    assert len(attrs) >= 3 and attrs == sorted(attrs, key=lambda a: a + bytes(max(map(len, attrs)) - len(a)))
    swapped = token[:cs] + b"".join(reversed(attrs)) + token[ce:]
    pinned = q.OvexTsaConfig("https://tsa.test/tsr", pinned_cert=cert)
    assert pinned.verify_timestamp_token(swapped, DIGEST, issued) is False
