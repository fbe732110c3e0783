"""The security nodes from Python: AES-GCM beside python3-cryptography,
certificates made by it, masking, encoding, secret rotation, compliance,
hashing (Argon2 strings made by the Debian argon2 command included),
Ed25519 beside RFC 8032 and python3-nacl, threat scoring, sanitising and
behaviour analysis."""
import datetime
import hashlib
import json
import os
import re
import subprocess
import sys
import time

import pytest
from cryptography import x509
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import ec
from cryptography.hazmat.primitives.ciphers.aead import AESGCM
from cryptography.x509.oid import NameOID

from node_support import run


def fails(type_name, inputs, config=None):
    with pytest.raises(RuntimeError) as e:
        run(type_name, config or {}, inputs)
    return str(e.value)


# ---------------------------------------------------------------- encryption

KEY = bytes(range(32))


def test_encryption_equals_cryptography_and_round_trips():
    nonce = b"\x07" * 12
    for data, aad in [(b"hello world", b"hdr"), (b"x" * 1000, None), (b"", None)]:
        inputs = {"operation": "encrypt", "data": data, "key": KEY, "nonce": nonce}
        if aad is not None:
            inputs["aad"] = aad
        out = run("EncryptionNode", {}, inputs)
        assert out["result"] == AESGCM(KEY).encrypt(nonce, data, aad)
        assert out["nonce"] == nonce
        back = run("EncryptionNode", {}, {**inputs, "operation": "decrypt", "data": out["result"]})
        assert back["result"] == data
    assert len(run("EncryptionNode", {}, {"operation": "encrypt", "data": b"", "key": KEY})["result"]) == 16


def test_encryption_generated_nonce_and_string_key():
    out = run("EncryptionNode", {}, {"operation": "encrypt", "data": "abc", "key": "k" * 32})
    assert len(out["nonce"]) == 12
    assert AESGCM(b"k" * 32).decrypt(out["nonce"], out["result"], None) == b"abc"


@pytest.mark.parametrize("inputs,message", [
    ({"operation": "encrypt", "data": b"x", "key": b"k" * 31},
     "invalid input 'key': expected 32 bytes (AES-256), got 31 bytes"),
    ({"operation": "encrypt", "data": b"x", "key": b"k" * 33}, "got 33 bytes"),
    ({"operation": "Encrypt", "data": b"x", "key": KEY},
     "invalid input 'operation': expected encrypt or decrypt, got Encrypt"),
    ({"operation": "Encrypt", "data": b"x"}, "missing required input: key"),
    ({"operation": "encrypt", "data": b"x", "key": KEY, "nonce": b"n" * 11},
     "invalid input 'nonce': expected 12 bytes, got 11 bytes"),
    ({"operation": "encrypt", "data": b"x", "key": KEY, "nonce": 5},
     "invalid input 'nonce': expected Bytes or String, got Integer(5)"),
    ({"operation": "decrypt", "data": b"x" * 20, "key": KEY}, "missing required input: nonce"),
])
def test_encryption_refusals(inputs, message):
    assert message in fails("EncryptionNode", inputs)


@pytest.mark.parametrize("type_name,inputs", [
    ("EncryptionNode", {"operation": "encrypt", "data": b"x"}),
    ("SignatureVerificationNode", {"operation": "sign", "data": b"x"}),
])
def test_a_key_of_another_kind_is_refused_without_its_content(type_name, inputs):
    key = [173, 251, 199, 211] * 8
    message = fails(type_name, {**inputs, "key": key})
    assert "invalid input 'key': expected Bytes or String, got Array" in message
    assert "173" not in message and "251" not in message


def test_decryption_fails_whole_on_any_change():
    nonce = b"\x01" * 12
    sealed = AESGCM(KEY).encrypt(nonce, b"secret data", b"aad")
    tampered = bytes([sealed[0] ^ 1]) + sealed[1:]
    for inputs in [{"data": sealed},  # aad missing
                   {"data": tampered, "aad": b"aad"},
                   {"data": sealed[:10], "aad": b"aad"},
                   {"data": sealed, "aad": b"aad", "key": b"\x00" * 32}]:
        message = fails("EncryptionNode", {"operation": "decrypt", "key": KEY, "nonce": nonce, **inputs})
        assert "decryption failed (authentication failed or wrong key): " in message
        assert "secret" not in message


# --------------------------------------------------------------- certificate

def make_cert(not_after, san=True, serial=0x80):
    key = ec.generate_private_key(ec.SECP256R1())
    name = x509.Name([x509.NameAttribute(NameOID.COUNTRY_NAME, "US"),
                      x509.NameAttribute(NameOID.ORGANIZATION_NAME, "Acme"),
                      x509.NameAttribute(NameOID.COMMON_NAME, "example.test")])
    builder = (x509.CertificateBuilder().subject_name(name).issuer_name(name).public_key(key.public_key())
               .serial_number(serial).not_valid_before(datetime.datetime(2020, 1, 1))
               .not_valid_after(not_after))
    if san:
        import ipaddress
        builder = builder.add_extension(x509.SubjectAlternativeName(
            [x509.DNSName("example.test"), x509.IPAddress(ipaddress.ip_address("127.0.0.1"))]), critical=False)
    cert = builder.sign(key, hashes.SHA256())
    return cert.public_bytes(serialization.Encoding.PEM).decode(), cert.public_bytes(serialization.Encoding.DER)


def test_certificate_fields():
    pem, der = make_cert(datetime.datetime(2099, 1, 1))
    outs = [run("CertificateNode", {}, {"operation": op, "certificate": pem + pem})
            for op in ("parse", "validate", "check_expiry")]
    assert outs[0] == outs[1] == outs[2]
    out = outs[0]
    assert out["subject"] == "C=US, O=Acme, CN=example.test"
    assert out["issuer"] == out["subject"]
    assert out["fingerprint"] == hashlib.sha256(der).hexdigest()
    assert out["serial"] == "80"
    assert out["san_entries"] == ["DNSName(example.test)", "IPAddress(7f:00:00:01)"]
    assert out["valid_from"] == 1577836800
    assert out["valid_until"] == 4070908800
    assert out["is_expired"] is False


def test_certificate_expiry_boundary_and_no_san():
    # notAfter one second ahead: still not expired once the second arrives
    # (equal is not expired); one second behind: expired.
    now = datetime.datetime.now(datetime.timezone.utc).replace(microsecond=0, tzinfo=None)
    pem_now, _ = make_cert(now + datetime.timedelta(seconds=1), san=False)
    pem_past, _ = make_cert(now - datetime.timedelta(seconds=1), san=False, serial=1)
    out = run("CertificateNode", {}, {"operation": "parse", "certificate": pem_now})
    assert out["is_expired"] is False and out["san_entries"] == []
    past = run("CertificateNode", {}, {"operation": "parse", "certificate": pem_past})
    assert past["is_expired"] is True and past["serial"] == "01"


@pytest.mark.parametrize("inputs,message", [
    ({"operation": "Parse"}, "missing required input: certificate"),
    ({"operation": "Parse", "certificate": "x"},
     "invalid input 'operation': expected parse, validate, or check_expiry, got Parse"),
    ({"operation": "parse", "certificate": "no pem here"}, "failed to parse PEM data: "),
    ({"operation": "parse", "certificate": "-----BEGIN CERTIFICATE-----\nAAAA\n-----END CERTIFICATE-----\n"},
     "failed to parse X.509 DER data: "),
])
def test_certificate_refusals(inputs, message):
    assert message in fails("CertificateNode", inputs)


# ------------------------------------------------------------------- masking

def test_masking_strategies():
    text = "pay 4111 1111 1111 1111 now"
    out = run("DataMaskingNode", {}, {"data": text})
    assert out == {"masked_data": "pay 4111" + "*" * 15 + " now", "fields_masked": ["credit_card"], "mask_count": 1}
    digest = hashlib.sha256(b"4111 1111 1111 1111").hexdigest()[:8]
    hashed = run("DataMaskingNode", {}, {"data": text + " and 4111 1111 1111 1111", "masking_strategy": "hash"})
    assert hashed["masked_data"] == f"pay [HASH:{digest}] now and [HASH:{digest}]"
    assert run("DataMaskingNode", {}, {"data": "ssn 123-45-6789", "masking_strategy": "full"})["masked_data"] == \
        "ssn " + "*" * 11
    assert run("DataMaskingNode", {}, {"data": text, "masking_strategy": 3})["masked_data"].startswith("pay 4111*")
    assert "expected full, partial, or hash, got FULL" in fails("DataMaskingNode",
                                                               {"data": "x", "masking_strategy": "FULL"})


def test_masking_selection_and_order():
    text = "card 4111 1111 1111 1111 call (555) 123-4567"
    only_phone = run("DataMaskingNode", {}, {"data": text, "patterns": ["phone", 7, "nope"]})
    assert only_phone == {"masked_data": "card 4111 1111 1111 1111 call (55" + "*" * 11,
                          "fields_masked": ["phone"], "mask_count": 1}
    assert run("DataMaskingNode", {}, {"data": text, "patterns": []})["masked_data"] == text
    both = run("DataMaskingNode", {}, {"data": text})
    assert both["fields_masked"] == ["credit_card", "phone"] and both["mask_count"] == 2


@pytest.mark.parametrize("lead", ["", "\u00e9t\u00e9 \u0663\u0663\u0663-\u0664\u0664-\u0665\u0665\u0665\u0665 "])
def test_masking_matches_python_re(lead):
    # Without the lead the text is ASCII (the RE2 path); with it, the
    # Unicode path, whose \d and \b Python's re shares.
    patterns = [
        r"\b(\d{4})[- ]?(\d{4})[- ]?(\d{4})[- ]?(\d{4})\b", r"\b(\d{3})-(\d{2})-(\d{4})\b",
        r"\b([a-zA-Z0-9._%+-]+)@([a-zA-Z0-9.-]+\.[a-zA-Z]{2,})\b",
        r"(?:\+1)?[ -]?\(?(\d{3})\)?[ -]?(\d{3})[ -]?(\d{4})\b",
        r"\b(\d{1,3})\.(\d{1,3})\.(\d{1,3})\.(\d{1,3})\b", r"\b(sk-|pk-|key_|token_|bearer )[a-zA-Z0-9_-]{16,}\b"]
    text = lead + ("mail ann.lee@example.org, ip 999.999.999.999 or 10.1.2.3; key sk-" + "a" * 20 +
            " ssn 078-05-1120 phone +1 555 123 4567, card 5500-0000-0000-0004 x") * 3
    expected = text
    for p in patterns:
        # A full mask has one asterisk per byte of the match.
        expected = re.sub(p, lambda m: "*" * len(m.group(0).encode()), expected)
    assert run("DataMaskingNode", {}, {"data": text, "masking_strategy": "full"})["masked_data"] == expected


MASK_CHILD = r"""
import json, sys
from node_support import run
text = sys.stdin.read()
print(json.dumps(run("DataMaskingNode", {}, {"data": text, "patterns": ["email"], "masking_strategy": "full"})))
"""


@pytest.mark.parametrize("unit", ["1-", "a.", "x%"])
def test_masking_a_megabyte_of_near_addresses_completes(unit):
    # A run of local-part characters before a non-ASCII character and "@"
    # once took quadratic time (hours for a megabyte). In a child, so a
    # regression fails at the ceiling instead of hanging the suite.
    run_of = unit * 500_000
    text = run_of + "\u00e9@ and mail ann@example.org " + run_of + "@x.\u00e9"
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(os.path.abspath(p) for p in sys.path if p))
    child = subprocess.run([sys.executable, "-c", MASK_CHILD], input=text, capture_output=True, text=True,
                           timeout=30, env=env)
    assert child.returncode == 0, child.stderr
    out = json.loads(child.stdout)
    assert out["mask_count"] == 1 and out["fields_masked"] == ["email"]
    assert out["masked_data"] == text.replace("ann@example.org", "*" * 15)


def test_masking_partial_keeps_utf8_on_other_scripts_digits():
    arabic = "\u0664\u0661\u0661\u0661 \u0661\u0661\u0661\u0661 \u0661\u0661\u0661\u0661 \u0661\u0661\u0661\u0661"
    out = run("DataMaskingNode", {}, {"data": "x " + arabic, "patterns": ["credit_card"]})
    assert out["mask_count"] == 1
    n = len(arabic.encode())
    assert out["masked_data"] == "x \u0664\u0661" + "*" * (n - 4)


# ------------------------------------------------------------------ encoding

@pytest.mark.parametrize("encoding,data,expected", [
    ("html", '<a href="x">Tom & \'Jerry\'</a>', "&lt;a href=&quot;x&quot;&gt;Tom &amp; &#x27;Jerry&#x27;&lt;/a&gt;"),
    ("url", "a-b.c_d~e f", "a%2Db%2Ec%5Fd%7Ee%20f"),
    ("url", "é", "%C3%A9"),
    ("base64", "\x01", "AQ=="),
    ("base64url", "\x01", "AQ"),
    ("hex", "é", "c3a9"),
    ("json", 'a"b\\c\td\n\x01/é', '"a\\"b\\\\c\\td\\n\\u0001/é"'),
    ("json", "", '""'),
    ("hex", "", ""),
])
def test_output_encoding(encoding, data, expected):
    assert run("OutputEncodingNode", {}, {"data": data, "encoding": encoding}) == \
        {"encoded": expected, "encoding_used": encoding}


def test_output_encoding_refusals():
    assert "missing required input: data" in fails("OutputEncodingNode", {"encoding": "HTML"})
    assert "expected html, url, base64, base64url, hex, or json, got HTML" in \
        fails("OutputEncodingNode", {"data": "x", "encoding": "HTML"})


# ----------------------------------------------------------- secret rotation

def test_secret_rotation_by_age_and_form():
    now = int(time.time())
    out = run("SecretRotationNode", {}, {"secret_type": "api_key", "current_value": "v" * 40,
                                         "created_at": now - 90 * 86400})
    assert out["rotation_needed"] is True
    assert out["rotation_reason"] == "secret is 90 days old (max: 90)"
    assert len(out["new_value"]) == 40 and out["new_value"].startswith("quorvel_")
    assert re.fullmatch(r"quorvel_[A-Za-z0-9]{32}", out["new_value"])
    assert abs(out["expires_at"] - (now + 90 * 86400)) <= 2
    kept = run("SecretRotationNode", {}, {"secret_type": "api_key", "current_value": "v" * 40,
                                          "created_at": now - 90 * 86400 + 3600})
    assert kept == {"new_value": None, "rotation_needed": False, "rotation_reason": "no rotation needed",
                    "expires_at": kept["expires_at"]}
    both = run("SecretRotationNode", {}, {"secret_type": "password", "current_value": "short12345",
                                          "created_at": 0, "rotation_policy": {"min_length": 16}})
    assert both["rotation_reason"].endswith("; secret length 10 is below minimum 16")
    assert len(both["new_value"]) == 32
    long = run("SecretRotationNode", {}, {"secret_type": "jwt_secret", "current_value": "x",
                                          "rotation_policy": {"min_length": 48}})
    assert len(long["new_value"]) == 64 and re.fullmatch(r"[A-Za-z0-9_-]+", long["new_value"])
    special = run("SecretRotationNode", {}, {"secret_type": "x", "current_value": "abcé" * 10,
                                             "rotation_policy": {"require_special": True}})
    assert special["rotation_reason"] == "secret does not contain special characters"
    assert run("SecretRotationNode", {}, {"secret_type": "x", "current_value": "abc-" * 10,
                                          "rotation_policy": {"require_special": True}})["rotation_needed"] is False


def test_secret_rotation_saturates_and_bounds():
    out = run("SecretRotationNode", {}, {"secret_type": "x", "current_value": "v" * 40,
                                         "created_at": -2 ** 63, "rotation_policy": {"max_age_days": 2 ** 62}})
    assert out["expires_at"] == 2 ** 63 - 1
    assert out["rotation_reason"] == "no rotation needed"
    future = run("SecretRotationNode", {}, {"secret_type": "x", "current_value": "v" * 40,
                                            "created_at": 2 ** 63 - 1})
    assert future["rotation_needed"] is False
    for bad in (1_048_577, -1):
        message = fails("SecretRotationNode", {"secret_type": "x", "current_value": "v",
                                               "rotation_policy": {"min_length": bad}})
        assert "invalid input 'min_length'" in message


# ---------------------------------------------------------------- compliance

@pytest.mark.parametrize("data,regulations,violations,score", [
    ({"x": 1}, [], 0, 1.0),
    ({"email": "a@b.c"}, ["gdpr"], 3, 0.0),
    ({"email": "a", "consent_given": 1, "purpose": 1, "expires_at": 1}, ["gdpr"], 0, 1.0),
    ({"other": {"email": "a"}}, ["gdpr"], 0, 1.0),
    ({"patient_id": 1, "encrypted": False}, ["hipaa"], 2, 1 / 3),
    ({"note": "4111-1111-1111-1111", "card_number": "x", "cvv": 1}, ["pci_dss"], 3, 0.0),
    ({"ref": 4111111111111111}, ["pci_dss"], 1, 2 / 3),
    ({"revenue": 1, "modified_by": "a"}, ["sox", "gdpr"], 1, 5 / 6),
    ({"revenue": 1, "modified_by": "a", "approval_status": "ok"}, ["sox"], 0, 1.0),
])
def test_compliance(data, regulations, violations, score):
    out = run("ComplianceCheckNode", {}, {"data": data, "regulations": regulations})
    assert len(out["violations"]) == violations == len(out["recommendations"])
    assert out["compliant"] is (violations == 0)
    assert out["compliance_score"] == pytest.approx(score)


def test_compliance_refusals():
    assert "expected gdpr, pci_dss, hipaa, or sox, got GDPR" in \
        fails("ComplianceCheckNode", {"data": {}, "regulations": ["GDPR"]})
    assert fails("ComplianceCheckNode", {"data": {}, "regulations": [5]}).rstrip().endswith(
        "expected gdpr, pci_dss, hipaa, or sox, got")
    assert "missing required input: regulations" in fails("ComplianceCheckNode", {"data": {}})


# ------------------------------------------------------------------- hashing

ABC = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"


def test_digests():
    out = run("HashingNode", {}, {"data": "abc", "algorithm": "sha256"})
    assert out == {"hash": ABC, "algorithm_used": "sha256", "matches": None}
    for algorithm in ("sha256", "sha512", "blake3"):
        a = run("HashingNode", {}, {"data": "abc", "algorithm": algorithm})["hash"]
        assert run("HashingNode", {}, {"data": "ab", "salt": "c", "algorithm": algorithm})["hash"] == a
    assert run("HashingNode", {}, {"data": "abc", "algorithm": "sha512"})["hash"] == hashlib.sha512(b"abc").hexdigest()
    assert run("HashingNode", {}, {"data": "abc", "algorithm": "sha256", "hash_to_verify": ABC})["matches"] is True
    assert run("HashingNode", {}, {"data": "abc", "algorithm": "sha256",
                                   "hash_to_verify": ABC.upper()}) == \
        {"hash": ABC.upper(), "algorithm_used": "sha256", "matches": False}
    for extra in ({}, {"hash_to_verify": ABC}):
        assert "invalid input 'algorithm': expected argon2id, blake3, sha256, or sha512, got SHA256" in \
            fails("HashingNode", {"data": "abc", "algorithm": "SHA256", **extra})
    assert "missing required input: data" in fails("HashingNode", {"data": b"abc", "algorithm": "sha256"})


def test_argon2id_hash_and_verify():
    first = run("HashingNode", {}, {"data": "pw", "algorithm": "argon2id"})["hash"]
    second = run("HashingNode", {}, {"data": "pw", "algorithm": "argon2id"})["hash"]
    assert first != second
    assert re.fullmatch(r"\$argon2id\$v=19\$m=19456,t=2,p=1\$[A-Za-z0-9+/]{22}\$[A-Za-z0-9+/]{43}", first)
    assert run("HashingNode", {}, {"data": "pw", "algorithm": "argon2id", "hash_to_verify": first})["matches"]
    assert not run("HashingNode", {}, {"data": "px", "algorithm": "argon2id", "hash_to_verify": first})["matches"]
    salted = run("HashingNode", {}, {"data": "pw", "algorithm": "argon2id", "salt": "c29tZXNhbHRzYWx0"})["hash"]
    assert salted.split("$")[4] == "c29tZXNhbHRzYWx0"
    assert salted == run("HashingNode", {}, {"data": "pw", "algorithm": "argon2id", "salt": "c29tZXNhbHRzYWx0"})["hash"]
    no_output = "$".join(first.split("$")[:5])
    assert run("HashingNode", {}, {"data": "pw", "algorithm": "argon2id", "hash_to_verify": no_output})["matches"] \
        is False


def test_argon2id_made_by_the_argon2_command_verifies():
    made = subprocess.run(["argon2", "somesaltsalt", "-id", "-m", "13", "-t", "3", "-p", "1", "-e"],
                          input=b"secret", capture_output=True, check=True).stdout.decode().strip()
    assert "m=8192,t=3" in made
    assert run("HashingNode", {}, {"data": "secret", "algorithm": "argon2id", "hash_to_verify": made})["matches"]
    assert not run("HashingNode", {}, {"data": "Secret", "algorithm": "argon2id", "hash_to_verify": made})["matches"]


@pytest.mark.parametrize("inputs,message", [
    ({"salt": "abc"}, "invalid salt for argon2id: "),
    ({"salt": "abcd"}, "argon2id hashing failed: "),
    ({"hash_to_verify": "plain"}, "invalid argon2id hash format: "),
    ({"hash_to_verify": "$argon2id$v=19$m=4194304,t=1,p=1$c29tZXNhbHQ$aGFzaGhhc2hoYXNoaGFzaA"},
     "argon2id verification error: "),
])
def test_argon2id_refusals(inputs, message):
    assert message in fails("HashingNode", {"data": "pw", "algorithm": "argon2id", **inputs})


# ------------------------------------------------------------------- ed25519

RFC8032 = [
    ("9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60",
     "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", "",
     "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b46bd25bf5f0595bbe24655141438e7a100b"),
    ("4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb",
     "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c", "72",
     "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da085ac1e43e15996e458f3613d0f11d8c387b2eaeb4302aeeb00d291612bb0c00"),
    ("c5aa8df43f9f837bedb7442f31dcb7b166d38535076f094b85ce3a2e0b4458f7",
     "fc51cd8e6218a1a38da47ed00230f0580816ed13ba3303ac5deb911548908025", "af82",
     "6291d657deec24024827e69c3abe01a30ce548a284743a445e3680d7db5ac3ac18ff9b538d16f290ae67f760984dc6594a7c15e9716ed28dc027beceea1ec40a"),
]


@pytest.mark.parametrize("seed,public,msg,sig", RFC8032)
def test_ed25519_rfc8032(seed, public, msg, sig):
    out = run("SignatureVerificationNode", {}, {"operation": "sign", "data": bytes.fromhex(msg),
                                                "key": bytes.fromhex(seed)})
    assert out == {"signature": bytes.fromhex(sig), "valid": True, "algorithm_used": "ed25519"}
    verify = {"operation": "verify", "data": bytes.fromhex(msg), "key": bytes.fromhex(public),
              "signature": bytes.fromhex(sig)}
    assert run("SignatureVerificationNode", {}, verify) == {"valid": True, "algorithm_used": "ed25519"}
    flipped = bytearray(bytes.fromhex(sig))
    flipped[5] ^= 1
    assert run("SignatureVerificationNode", {}, {**verify, "signature": bytes(flipped)})["valid"] is False


@pytest.mark.parametrize("inputs,message", [
    ({"operation": "sign", "key": b"k" * 31}, "invalid input 'key': expected 32-byte Ed25519 secret key, got 31 bytes"),
    ({"operation": "verify", "key": b"k" * 32, "signature": b"s" * 63},
     "invalid input 'signature': expected 64-byte Ed25519 signature, got 63 bytes"),
    ({"operation": "verify", "key": b"k" * 33, "signature": b"s" * 63}, "invalid input 'key'"),
    ({"operation": "verify", "key": b"k" * 31}, "missing required input: signature"),
    ({"operation": "Sign", "key": b"k" * 32}, "invalid input 'operation': expected sign or verify, got Sign"),
    ({"operation": "Sign", "key": b"k" * 32, "algorithm": "ED25519"}, "invalid input 'algorithm'"),
    ({"operation": "verify", "key": bytes.fromhex("02" + "00" * 31), "signature": b"s" * 64},
     "invalid Ed25519 public key: "),
])
def test_ed25519_refusals(inputs, message):
    assert message in fails("SignatureVerificationNode", {"data": b"abc", **inputs})


def test_ed25519_string_and_bytes_agree_and_integer_algorithm_defaults():
    key = bytes(32)
    a = run("SignatureVerificationNode", {}, {"operation": "sign", "data": "abc", "key": key, "algorithm": 5})
    b = run("SignatureVerificationNode", {}, {"operation": "sign", "data": b"abc", "key": key})
    assert a == b and a["algorithm_used"] == "ed25519"


def test_ed25519_beside_nacl_on_random_keys():
    import nacl.signing as nacl_signing
    from nacl.exceptions import BadSignatureError
    from quorvel import _quorvel as q
    registry = q.NodeRegistry()
    b = q.WorkflowBuilder()
    b.add_node("SignatureVerificationNode", "n", {})
    workflow = b.build(registry)
    runtime = q.Runtime(registry)

    def node(inputs):
        return runtime.execute(workflow, inputs)["results"]["n"]

    for i in range(10_000):
        seed = os.urandom(32)
        msg = os.urandom(i % 97)
        ref = nacl_signing.SigningKey(seed)
        sig = node({"operation": "sign", "data": msg, "key": seed})["signature"]
        assert sig == ref.sign(msg).signature
        public = bytes(ref.verify_key)
        if i % 3 == 0:
            sig = bytearray(sig)
            sig[i % 64] ^= 1 << (i % 8)
            sig = bytes(sig)
        elif i % 3 == 1 and msg:
            msg = bytes([msg[0] ^ 1]) + msg[1:]
        try:
            ref.verify_key.verify(msg, sig)
            expected = True
        except BadSignatureError:
            expected = False
        try:
            got = node({"operation": "verify", "data": msg, "key": public, "signature": sig})["valid"]
        except RuntimeError as e:
            got = str(e)
        assert got == expected, (i, seed.hex(), msg.hex(), sig.hex())


# -------------------------------------------------------------------- threat

def test_threat_defaults_and_ranges():
    out = run("ThreatDetectionNode", {}, {"request_data": {}})
    assert out == {"threat_level": "low", "score": 0.2, "recommended_action": "monitor", "indicators": [
        {"category": "ip_reputation", "description": "IP 0.0.0.0 matches suspicious range 0.*", "severity": 0.2}]}
    doc = run("ThreatDetectionNode", {}, {"request_data": {"ip": "198.51.100.7"}})
    assert [i["severity"] for i in doc["indicators"]] == [0.2, 0.15]
    assert doc["threat_level"] == "medium" and doc["recommended_action"] == "challenge"
    assert run("ThreatDetectionNode", {}, {"request_data": {"ip": "10.1.2.3"}})["indicators"] == []
    assert run("ThreatDetectionNode", {}, {"request_data": {}, "check_types": []})["threat_level"] == "none"
    assert run("ThreatDetectionNode", {}, {"request_data": {}, "check_types": ["xss"]})["indicators"] == []


def test_threat_attack_tables():
    attacks = {"check_types": ["attack_patterns"]}
    one = run("ThreatDetectionNode", {}, {"request_data": {"path": "/files/../../etc/passwd"}, **attacks})
    assert [i["description"] for i in one["indicators"]] == ["Path traversal pattern detected: ../"]
    xss = run("ThreatDetectionNode", {}, {"request_data": {"body": "<SCRIPT>alert(1)</SCRIPT>"}, **attacks})
    assert xss["indicators"][0]["description"] == "XSS pattern detected: <script>"
    sql = run("ThreatDetectionNode", {}, {"request_data": {"body": "x UNION SELECT y"}, **attacks})
    assert (sql["score"], sql["threat_level"], sql["recommended_action"]) == (0.3, "medium", "challenge")
    every = run("ThreatDetectionNode", {}, {"request_data": {"path": "/../", "body": "' or 1=1 <script> ; ls"},
                                            **attacks})
    assert (every["score"], every["threat_level"], every["recommended_action"]) == (1.0, "critical", "ban")
    assert len(every["indicators"]) == 4
    assert run("ThreatDetectionNode", {}, {"request_data": {"body": {"a": "<script>"}}, **attacks})["indicators"] == []


def test_threat_rate_window():
    ip = "203.0.113.%d" % (os.getpid() % 250)
    rate = {"check_types": ["rate_analysis"], "request_data": {"ip": ip}}
    outs = [run("ThreatDetectionNode", {"rate_threshold": 2}, rate) for _ in range(3)]
    assert outs[0]["indicators"] == [] and outs[1]["indicators"] == []
    assert outs[2]["indicators"][0]["description"] == f"High request rate from {ip}: 3 req/min (threshold: 2)"
    assert outs[2]["threat_level"] == "low"
    assert run("ThreatDetectionNode", {"rate_threshold": -1}, rate)["indicators"] == []
    assert run("ThreatDetectionNode", {"rate_threshold": 2.0}, rate)["indicators"] == []
    assert "missing required input: request_data" in fails("ThreatDetectionNode", {"request_data": "x"})


# ---------------------------------------------------------------- sanitising

@pytest.mark.parametrize("inputs,sanitized,notes", [
    ({"input": "<p>plain</p>", "sanitization_type": "html"}, "<p>plain</p>", []),
    ({"input": "<script>alert(1)</script>hello", "sanitization_type": "html"}, "hello",
     ["removed dangerous pattern: <script"]),
    ({"input": "<b onclick=x()>hi</b>", "sanitization_type": "html"}, "<b>hi</b>",
     ["removed dangerous pattern: onclick="]),
    ({"input": "<div style=color:red>x</div>", "sanitization_type": "html"}, "<div>x</div>",
     ["HTML tags stripped or modified"]),
    ({"input": '<a href="javascript:alert(1)">x</a>', "sanitization_type": "html"},
     '<a rel="noopener noreferrer">x</a>', ["removed dangerous pattern: javascript:"]),
    ({"input": "<b>x</b><i>y</i><script>z</script>", "sanitization_type": "html", "allow_tags": ["b", "script"]},
     "<b>x</b>y", ["removed dangerous pattern: <script"]),
    ({"input": "<style>p{}</style><p>a</p>", "sanitization_type": "html", "allow_tags": ["style", "p"]},
     "<p>a</p>", ["HTML tags stripped or modified"]),
    ({"input": "it's", "sanitization_type": "sql_safe"}, "it''s", ["single quote escaped"]),
    ({"input": "a_b%c_d", "sanitization_type": "sql_safe"}, "a\\_b\\%c\\_d", ["'_' escaped", "'%' escaped"]),
    ({"input": "1;2;3", "sanitization_type": "sql_safe"}, "123", ["semicolons removed"]),
    ({"input": "DROP TABLE users", "sanitization_type": "sql_safe"}, "DROP TABLE users",
     ["SQL injection pattern detected: drop table"]),
    ({"input": "../../etc/passwd", "sanitization_type": "filename"}, "etcpasswd",
     ["path traversal sequences removed", "path separators removed"]),
    ({"input": "report?.pdf", "sanitization_type": "filename"}, "report.pdf", ["illegal filename characters removed"]),
    ({"input": " .hidden. ", "sanitization_type": "filename"}, "hidden", []),
    ({"input": "....", "sanitization_type": "filename"}, "", ["path traversal sequences removed"]),
    ({"input": "JavaScript:alert(1)", "sanitization_type": "url"}, "", ["dangerous URL scheme blocked: JavaScript"]),
    ({"input": "a/b?c=1", "sanitization_type": "url"}, "a%2Fb%3Fc%3D1", ["unsafe URL characters encoded"]),
    ({"input": "abc123", "sanitization_type": "url"}, "abc123", []),
])
def test_sanitization(inputs, sanitized, notes):
    out = run("InputSanitizationNode", {}, inputs)
    assert out == {"sanitized": sanitized, "changes_made": sanitized != inputs["input"], "removed_elements": notes}


def test_sanitizing_refuses_deep_nesting_before_parsing():
    # The tree builder is quadratic in nesting depth: 100,000 nested divs
    # would take minutes. Stray end tags do not hide the start tags.
    ok = run("InputSanitizationNode", {}, {"input": "<div>" * 2048 + "x", "sanitization_type": "html"})
    assert ok["sanitized"].startswith("<div><div>")
    assert run("InputSanitizationNode", {}, {"input": "<li>" * 20000, "sanitization_type": "html"})["changes_made"]
    for deep in ["<div>" * 2049, "<div></x>" * 100_000, "<table><td>" * 5000]:
        message = fails("InputSanitizationNode", {"input": deep, "sanitization_type": "html"})
        assert "invalid input 'input': expected HTML whose elements nest at most 2048 deep" in message


def test_sanitized_html_never_opens_a_tag_from_text():
    out = run("InputSanitizationNode", {}, {"input": "<p title='\"><script>x</script>'>&lt;img src=x onerror=1&gt;</p>",
                                            "sanitization_type": "html"})
    from html.parser import HTMLParser

    class Tags(HTMLParser):
        seen = []

        def handle_starttag(self, tag, attrs):
            self.seen.append((tag, attrs))

    parser = Tags()
    parser.feed(out["sanitized"])
    assert parser.seen == [("p", [("title", '"><script>x</script>')])]
    assert "expected html, sql_safe, filename, or url, got HTML" in \
        fails("InputSanitizationNode", {"input": "x", "sanitization_type": "HTML"})


# ------------------------------------------------------------------ behaviour

def test_behaviour_rules():
    empty = run("BehaviorAnalysisNode", {}, {"session_data": {}})
    assert empty == {"risk_score": 0.0, "anomalies": [], "is_anomalous": False, "behavior_profile": {
        "user_id": "unknown", "total_actions": 0, "unique_ips": 0, "admin_actions": 0, "data_access_actions": 0,
        "anomaly_count": 0}}
    busy = run("BehaviorAnalysisNode", {}, {"session_data": {"actions": ["view"] * 41}, "baseline": {"avg_actions": 50}})
    assert busy["anomalies"] == ["High action frequency: 41 actions (baseline avg: 20)"]
    assert run("BehaviorAnalysisNode", {}, {"session_data": {"actions": ["view"] * 40}})["anomalies"] == []
    ips = run("BehaviorAnalysisNode", {}, {"session_data": {"user_id": "u1", "ip_addresses": ["1.1.1.1", "2.2.2.2"]}})
    assert ips["anomalies"] == ["Multiple IPs in session: 2 unique IPs detected for user u1"]
    night = run("BehaviorAnalysisNode", {}, {"session_data": {"timestamps": [71999, 7200]}, "baseline": {}})
    assert night["anomalies"] == ["Activity outside normal hours (hour 2, normal: 8-20)"]
    assert run("BehaviorAnalysisNode", {}, {"session_data": {"timestamps": [72000.5, 75600]},
                                            "baseline": {"normal_hour_end": 20.5}})["anomalies"] == \
        ["Activity outside normal hours (hour 21, normal: 8-20.5)"]
    assert run("BehaviorAnalysisNode", {}, {"session_data": {"timestamps": [7200]}})["anomalies"] == []
    export = run("BehaviorAnalysisNode", {}, {"session_data": {"actions": ["export_data"] * 11}})
    assert export["anomalies"] == ["Non-admin user (user) performed 11 admin action(s)",
                                   "High data access volume: 11 data operations (baseline avg: 5)"]
    assert export["risk_score"] == 0.5 and export["is_anomalous"] is False
    assert run("BehaviorAnalysisNode", {"anomaly_threshold": 0.4},
               {"session_data": {"actions": ["export_data"] * 11}})["is_anomalous"] is True
    assert run("BehaviorAnalysisNode", {"anomaly_threshold": 1},
               {"session_data": {"actions": ["export_data"] * 11}})["is_anomalous"] is False
    assert run("BehaviorAnalysisNode", {}, {"session_data": {"actions": ["delete_user"], "role": "admin"}})[
        "anomalies"] == []
    every = run("BehaviorAnalysisNode", {}, {"session_data": {
        "actions": ["export_data"] * 41, "ip_addresses": ["a", "b"], "timestamps": [0]}, "baseline": {}})
    assert len(every["anomalies"]) == 5 and every["risk_score"] == 1.0 and every["is_anomalous"] is True
    assert "missing required input: session_data" in fails("BehaviorAnalysisNode", {"session_data": []})
